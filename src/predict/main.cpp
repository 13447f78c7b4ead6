// nalvo-predict: drops new cases down a subtree of a grown tree read from the model file and
// writes, per case, its node, the outcome probabilities and, where its outcomes are known, its
// deviance; a summary goes to standard error. Every refusal is one line; a file named by
// --out is written under a temporary name and renamed into place only when complete.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include <CLI/CLI.hpp>

#include "predict/cases.h"
#include "predict/model.h"
#include "predict/predict.h"

using namespace predict;

namespace {

const char* const kUsage =
    "usage: nalvo-predict [--model infor.json] [--threshold K | --rule min|1se] [--out FILE] (DATA | --csv FILE)";

struct Arguments {
  std::string model = "infor.json";
  std::string data;
  std::string csv;
  std::string out;
  long threshold = 0;
  Rule rule = Rule::kNone;
};

bool same_file(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Writes the CSV under a temporary name beside path and renames it into place.
void write_output_file(const std::string& path, const PredictModel& model, const CaseTable& cases,
                       const Prediction& p) {
  std::string tmpl = path + ".XXXXXX";
  const int fd = mkstemp(tmpl.data());
  if (fd < 0) throw PredictError{"cannot write \"" + path + "\": " + std::strerror(errno)};
  std::FILE* f = fdopen(fd, "wb");
  if (f == nullptr) {
    close(fd);
    unlink(tmpl.c_str());
    throw PredictError{"cannot write \"" + path + "\": " + std::strerror(errno)};
  }
  try {
    write_predictions(f, model, cases, p);
  } catch (...) {
    std::fclose(f);
    unlink(tmpl.c_str());
    throw;
  }
  const bool ok = std::fflush(f) == 0 && fsync(fileno(f)) == 0;
  const int err = errno;
  if (std::fclose(f) != 0 || !ok) {
    unlink(tmpl.c_str());
    throw PredictError{"cannot write \"" + path + "\": " + std::strerror(err)};
  }
  // mkstemp makes the file private; the result gets the usual permissions.
  const mode_t mask = umask(0);
  umask(mask);
  chmod(tmpl.c_str(), 0666 & ~mask);
  if (std::rename(tmpl.c_str(), path.c_str()) != 0) {
    const int e = errno;
    unlink(tmpl.c_str());
    throw PredictError{"cannot write \"" + path + "\": " + std::strerror(e)};
  }
}

int run(int argc, char** argv) {
  Arguments a;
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
  if (!a.out.empty() && (same_file(a.out, a.model) || same_file(a.out, a.data) || same_file(a.out, a.csv)))
    throw PredictError{"--out \"" + a.out + "\" is an input file; it would be overwritten"};

  PredictModel model = read_model(a.model);
  const Subtree subtree =
      choose_subtree(model, threshold->count() > 0 ? std::optional<long>(a.threshold) : std::nullopt, a.rule);
  const CaseTable cases = a.csv.empty() ? read_data_file(a.data, model) : read_csv_cases(a.csv, model);
  complete_model(model);
  const Prediction p = predict_cases(model, cases, subtree);
  const DevianceSummary d = summarise_deviance(model, cases, p);
  if (a.out.empty()) {
    write_predictions(stdout, model, cases, p);
    if (std::fflush(stdout) != 0) throw PredictError{"write error on standard output"};
  } else {
    write_output_file(a.out, model, cases, p);
  }
  std::fputs(summary_text(model, cases, subtree, p, d).c_str(), stderr);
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
  } catch (const std::exception& e) {
    std::fprintf(stderr, "nalvo-predict: internal error: %s\n", e.what());
    return 1;
  }
}
