// nalvo-predict: drops new cases down a subtree of a grown tree read from the model file and
// writes, per case, its node, the outcome probabilities and, where its outcomes are known, its
// deviance; a summary goes to standard error. Every refusal is one line; a file named by
// --out appears under its name only when complete, and a kill leaves nothing behind.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>

#include "base/fatal_error.h"
#include "outfile/result_file.h"
#include "predict/cases.h"
#include "predict/model.h"
#include "predict/predict.h"

using namespace predict;

namespace {

const char* const kUsage =
    "usage: nalvo-predict [--model infor.json] [--threshold K | --rule min|1se] [--fit exact|growing] [--out FILE] "
    "(DATA | --csv FILE)";

struct Arguments {
  std::string model = "infor.json";
  std::string data;
  std::string csv;
  std::string out;
  long threshold = 0;
  Rule rule = Rule::kNone;
  std::optional<Fit> fit;
};

// Device and inode are compared, not names, so another spelling, a symbolic link or a hard link to
// the same file is recognised. A path that cannot be examined, such as an output not yet created
// or an empty name, gives false.
bool same_file(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

int run(int argc, char** argv) {
  Arguments a;
  std::string summary;
  CLI::App app{"Drops cases down a subtree of the tree in a model file and writes, per case, its terminal node, "
               "the predicted probability of every outcome and, where its outcomes are known, its deviance (CSV); "
               "a summary goes to standard error.",
               "nalvo-predict"};
  app.add_option("--model", a.model, "the model file of a run (default infor.json)");
  // A number outside the model's sequence is bad input, refused once the model is read.
  auto* threshold = app.add_option("--threshold", a.threshold, "use the subtree at threshold K (1, 2, ...)");
  std::string rule;
  app.add_option("--rule", rule,
                 "min: the threshold with the smallest cross-validated mean (the default when the model has "
                 "cross-validation rows; otherwise the grown tree); 1se: the one-standard-error rule")
      ->check(CLI::IsMember({"min", "1se"}))
      ->excludes(threshold);
  std::string fit;
  app.add_option("--fit", fit,
                 "exact: probabilities and deviances from each node's maximum-likelihood fit (the default where the "
                 "model file has it); growing: from the fit that grew the tree, scored as cross-validation scores it")
      ->check(CLI::IsMember({"exact", "growing"}));
  app.add_option("--out", a.out, "write the CSV to FILE (default: standard output)");
  auto* data = app.add_option("DATA", a.data, "data file in the layout of the run's data file (\"-\": standard input)");
  auto* csv = app.add_option("--csv", a.csv, "CSV file with the run's column names (for a model of a CSV run), in place of DATA")
                  ->excludes(data);
  data->excludes(csv);
  app.set_version_flag("--version", std::string("nalvo-predict ") + NALVO_VERSION);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::printf("%s\n%s", kUsage, app.help().c_str());
    return 0;
  } catch (const CLI::CallForVersion&) {
    std::printf("nalvo-predict %s\n", NALVO_VERSION);
    return 0;
  } catch (const CLI::ParseError& e) {
    throw PredictError{std::string(e.what()) + "; " + kUsage, 2};
  }
  if (a.data.empty() && a.csv.empty()) throw PredictError{std::string("the cases are needed: DATA or --csv FILE; ") + kUsage, 2};
  if (rule == "min") a.rule = Rule::kMin;
  if (rule == "1se") a.rule = Rule::kOneSe;
  if (fit == "exact") a.fit = Fit::kExact;
  if (fit == "growing") a.fit = Fit::kGrowing;
  if (!a.out.empty() && (same_file(a.out, a.model) || same_file(a.out, a.data) || same_file(a.out, a.csv)))
    throw PredictError{"--out \"" + a.out + "\" is an input file; it would be overwritten"};

  // The output's folder is tried before any work, so that an unwritable one is refused at once.
  outfile::ResultFile out;
  if (!a.out.empty()) {
    const std::string why = outfile::open_result(a.out, out);
    if (!why.empty()) throw PredictError{why};
  }
  try {
    PredictModel model = read_model(a.model);
    const Choice choice{threshold->count() > 0 ? std::optional<long>(a.threshold) : std::nullopt, a.rule, a.fit};
    // A threshold or fit the model cannot give is refused before the cases are read.
    choose_subtree(model, choice.threshold, choice.rule);
    resolve_fit(model, choice.fit);
    const CaseTable cases = a.csv.empty() ? read_data_file(a.data, model) : read_csv_cases(a.csv, model);
    complete_model(model);
    const Predictions r = predict::predict(model, cases, choice);
    if (a.out.empty()) {
      write_predictions(stdout, model, cases, r, "standard output");
      if (std::fflush(stdout) != 0) throw PredictError{std::string("cannot write standard output: ") + std::strerror(errno)};
    } else {
      write_predictions(out.stream, model, cases, r, "\"" + a.out + "\"");
      const std::string why = outfile::commit_result(out);
      if (!why.empty()) throw PredictError{why};
    }
    summary = summary_text(model, cases, r);
  } catch (...) {
    outfile::abandon_result(out);
    throw;
  }
  std::fputs(summary.c_str(), stderr);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const PredictError& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "nalvo-predict: %s\n", e.message.c_str());
    return e.status;
  } catch (const std::bad_alloc&) {
    std::fputs("nalvo-predict: out of memory\n", stderr);
    return 1;
  } catch (const FatalError& e) {
    // The engine's arrays stop with lines of their own; here they become one.
    std::string line = e.message;
    while (!line.empty() && line.back() == '\n') line.pop_back();
    for (char& c : line)
      if (c == '\n') c = ' ';
    if (line.find("allocation failure") != std::string::npos)
      std::fprintf(stderr, "nalvo-predict: out of memory (%s)\n", line.c_str());
    else
      std::fprintf(stderr, "nalvo-predict: internal error: %s\n", line.c_str());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "nalvo-predict: internal error: %s\n", e.what());
    return 1;
  }
}
