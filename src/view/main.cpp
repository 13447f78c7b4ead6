// nalvo-view: turns a report file, and the model file beside it when there is one, into one
// HTML page or, with --text, the chosen subtree's rules on standard output. Every refusal is one
// line on standard error.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <new>
#include <string>

#include "outfile/result_file.h"
#include "view/choice_summary.h"
#include "view/column_names.h"
#include "view/html_page.h"
#include "view/model_file.h"
#include "view/pruning_summary.h"
#include "view/report_file.h"
#include "view/view_input.h"

namespace {

namespace fs = std::filesystem;

// Drives the program from the command line to one output. The arguments are parsed first, then the
// report, the model and the names are read and checked against each other, and one subtree is
// picked before anything is rendered. The result goes either to a file or, as text, to standard
// output. Failures travel up as ViewError, which carries the message and the exit status, and main
// alone turns them into a line on standard error.
const char* const kUsage =
    "usage: nalvo-view [--model FILE] [--names FILE] [--rule min|1se] [--threshold K] [--text] [--out report.html] "
    "[infor]";

struct Arguments {
  std::string report = "infor";
  std::string model;
  std::string names;
  std::string out = "report.html";
  std::string rule;  // empty: the one-standard-error rule where the model file has its choice
  // 0 means not given; parsing accepts nothing below 1, so the two cannot be confused.
  int threshold = 0;
  bool text = false;
  bool help = false;
};

// Status 2 marks a mistake in the command line; the usage text follows the reason in the same
// message.
[[noreturn]] void usage_error(const std::string& what) { throw ViewError{what + "; " + kUsage, 2}; }

Arguments parse_arguments(int argc, char** argv) {
  Arguments a;
  // Needed because a.report already holds its default name, so its content cannot tell whether one
  // was given.
  bool have_report = false;
  for (int i = 1; i < argc; i++) {
    std::string arg = argv[i];
    // Advances the loop's own i, so the value is not read again as an argument. The next argument
    // is taken whatever it looks like: after --names, "--text" is a file name.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage_error(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--help" || arg == "-h") {
      // Parsing goes on after this, so a wrong option later in the line is still refused.
      a.help = true;
    } else if (arg == "--names") {
      a.names = value();
    } else if (arg == "--model") {
      a.model = value();
    } else if (arg == "--out") {
      a.out = value();
    } else if (arg == "--text") {
      a.text = true;
    } else if (arg == "--rule") {
      a.rule = value();
      if (a.rule != "min" && a.rule != "1se") usage_error("--rule " + a.rule + ": \"min\" or \"1se\" is expected");
    } else if (arg == "--threshold") {
      std::string v = value();
      char* end = nullptr;
      errno = 0;
      long k = std::strtol(v.c_str(), &end, 10);
      // Each test catches a different input: "" leaves end on the terminator, "12x" leaves it on
      // the x, and a number too big for long sets errno, which is why errno is cleared first. The
      // upper limit keeps the cast to int exact.
      if (v.empty() || *end != '\0' || errno != 0 || k < 1 || k > 1000000000)
        usage_error("--threshold " + v + ": a threshold number (1, 2, ...) is expected");
      a.threshold = static_cast<int>(k);
    } else if (arg.size() > 1 && arg[0] == '-') {
      // A lone "-" is too short to match here and is taken as the report's name.
      usage_error("unknown option " + arg);
    } else if (have_report) {
      usage_error("more than one report file given");
    } else {
      a.report = arg;
      have_report = true;
    }
  }
  return a;
}

bool same_file(const std::string& a, const std::string& b) {
  std::error_code ec;
  // Compares the files themselves, not the spelling, so "infor" and "./infor" match, as does a
  // link to it. An empty b stands for an option not given, and an output that does not exist yet
  // matches nothing.
  return !b.empty() && fs::exists(a, ec) && fs::exists(b, ec) && fs::equivalent(a, b, ec);
}

// A failed write never leaves a half page under the name asked for, nor removes an older page;
// a kill leaves nothing behind.
void write_page(const std::string& path, const std::string& page) {
  outfile::ResultFile f;
  std::string why = outfile::open_result(path, f);
  if (!why.empty()) throw ViewError{why};
  // Cleared so that the value handed to write_failure cannot be left over from an earlier call.
  errno = 0;
  if (std::fwrite(page.data(), 1, page.size(), f.stream) != page.size()) {
    why = outfile::write_failure(f, errno);
    // The reason is fetched before the file is abandoned, since both work on the same f.
    outfile::abandon_result(f);
    throw ViewError{why};
  }
  why = outfile::commit_result(f);
  if (!why.empty()) throw ViewError{why};
}

int run(int argc, char** argv) {
  Arguments a = parse_arguments(argc, argv);
  if (a.help) {
    std::printf(
        "%s\nWrites one self-contained HTML page (default report.html) from the report file (default infor)\n"
        "and the model file beside it (the report's name with .json added: infor.json).\n"
        "--model FILE: the model file, when it is elsewhere.\n"
        "--names FILE: one name per data-file column, one per line (names in the model file are used otherwise).\n"
        "--rule min|1se: the subtree recommended and shown first: by the one-standard-error rule (needs the model\n"
        "  file; the default wherever the model file has its choice) or by the smallest mean cross-validated deviance\n"
        "  (the default otherwise).\n"
        "--threshold K: show the subtree at threshold number K first.\n"
        "--text: write the chosen subtree's rules on standard output instead of the page.\n",
        kUsage);
    return 0;
  }
  // For the default report this gives "infor.json".
  const std::string model_path = a.model.empty() ? a.report + ".json" : a.model;
  // Done before any file is read; with --text no file is written, so there is nothing to replace.
  if (!a.text)
    for (auto [path, what] : {std::pair{a.report, "report file"}, std::pair{model_path, "model file"},
                              std::pair{a.names, "names file"}})
      if (same_file(a.out, path))
        throw ViewError{"--out " + a.out + " names the " + std::string(what) + " \"" + path +
                            "\"; the page would replace it",
                        2};
  Report report = read_report(a.report);
  Model model;
  ViewInput v;
  // v points to report and model, both locals of this function, so it must not outlive this call.
  v.report = &report;
  std::error_code ec;
  // A path given with --model is read even if nothing is there, so a mistyped name does not
  // quietly count as no model; only the default path may be absent.
  if (!a.model.empty() || fs::exists(model_path, ec)) {
    model = read_model(model_path);
    check_model_matches(model, report);
    v.model = &model;
  } else {
    v.model_note = "No model file (" + model_path + ") was found beside the report: the report comes from a run that "
                   "stopped early or from an earlier version, so what the nodes hold (rates of the outcomes, the "
                   "fitted association) cannot be shown.";
  }
  if (!a.names.empty()) {
    v.names = read_column_names(a.names);
    // The number of columns is known only from the model, so without one just the coverage check
    // below applies.
    if (v.model && v.names.size() != v.model->column_names.size())
      throw ViewError{a.names + ": " + std::to_string(v.names.size()) + " names, but the data file has " +
                      std::to_string(v.model->column_names.size()) + " columns (model file " + model.file + ")"};
    check_names_cover(v.names, a.names, report);
  } else if (v.model && v.model->any_name()) {
    v.names = v.model->column_names;
  }
  const int n_alp = static_cast<int>(report.thresholds.size());
  // Can be checked only now that the report is read: with 3 thresholds, 3 passes and 4 is refused.
  if (a.threshold > n_alp)
    throw ViewError{"--threshold " + std::to_string(a.threshold) + ": " + a.report + " has thresholds 1 to " +
                        std::to_string(n_alp),
                    2};
  const ReportCvStats s = view_summary(v);
  // A threshold asked for by number wins over --rule when both are given.
  if (a.threshold > 0) {
    v.threshold = a.threshold;
    v.choice = Choice::asked;
  } else if (a.rule == "1se") {
    if (!v.model) throw ViewError{"--rule 1se needs the model file, and " + model_path + " was not found", 2};
    // Thresholds count from 1, so 0 is free to mean that no choice exists.
    if (v.model->best_1se == 0)
      throw ViewError{"--rule 1se: " + model.file + " has no one-standard-error choice (no repetitions, or no "
                      "standard error at the smallest mean)", 2};
    v.threshold = v.model->best_1se;
    v.choice = Choice::one_se;
  } else if (s.best > 0) {
    v.threshold = s.best;
    v.choice = Choice::smallest_mean;
  }
  if (a.text) {
    const std::string t = render_text(v);
    // fwrite may only fill the buffer, so a full disk can show first at the flush; both are
    // tested. EIO stands in when a failure leaves errno at 0.
    errno = 0;
    if (std::fwrite(t.data(), 1, t.size(), stdout) != t.size() || std::fflush(stdout) != 0)
      throw ViewError{std::string("cannot write to standard output: ") + std::strerror(errno ? errno : EIO)};
    return 0;
  }
  write_page(a.out, render_page(v));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const ViewError& e) {
    // Pushes out buffered output first, so that it comes before the error line where both streams
    // share a terminal.
    std::fflush(stdout);
    std::fprintf(stderr, "nalvo-view: %s\n", e.message.c_str());
    return e.status;
  } catch (const std::bad_alloc&) {
    // Must be caught before std::exception, its base class, which would otherwise take it.
    std::fputs("nalvo-view: out of memory\n", stderr);
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "nalvo-view: internal error: %s\n", e.what());
    return 1;
  }
}
