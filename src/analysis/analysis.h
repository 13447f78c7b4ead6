// The engine as one call: a table in memory and the settings in, the whole result out: the
// report's text, the standard-output lines, the model file's text and the fitted run in the
// model file's types.
// Nothing here ends the process or touches state another analysis could see: two analyses run
// one after the other or at once on different threads give what two separate runs give.
//
// The program asks the number of folds after it has printed the data summary, so the call
// comes in two steps, prepare then analyse, with the one-call form on top.
#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "analysis/error.h"
#include "analysis/table.h"
#include "modelfile/model_file.h"
#include "numeric/data_set.h"
#include "run/run_options.h"

namespace nalvo {

// Where the standard-output lines go: kept in the result (and in an Error's `output`), or
// printed to standard output as they are made, as the program prints them.
enum class OutputMode { keep, print };

// The node fit: the iteration growing uses, or the exact maximum.
enum class Fit { growing, exact };

// The report "infor": kept as text in Analysis::report, or written to a file section by
// section (a stopped analysis leaves the sections and rows written before the stop).
struct ReportSink {
  std::string path;  // empty: kept in memory
  // Called once, just before the file is first opened for writing (the program removes the
  // model file of an earlier run there, so that it never sits beside the new report).
  std::function<void()> before_writing;
};

// How far an analysis has come: nodes of the large tree, folds written of folds_total.
struct Progress {
  int nodes = 0;
  long folds_done = 0;
  long folds_total = 0;
};

// The largest seed: beyond it the generator's state would go below 0.
constexpr int kMaxSeed = 54773;

struct Settings {
  int folds = 5;
  int repetitions = 1;
  int seed = 13;  // start of the generator stream of the fold permutations, 0 to kMaxSeed
  // 0: as the program chooses (OMP_NUM_THREADS, else the hardware threads). The count changes
  // the time only, never a byte of the result. When the system will not start them all (memory
  // for their stacks, a process limit), the analysis runs on fewer and says so in a warning.
  int threads = 1;
  Fit fit = Fit::growing;
  // The least number of cases in each daughter of a split.
  int min_daughter = kMinDaughterCases;
  // Every admitted candidate split scored; otherwise those whose bounds show they cannot win
  // are skipped, with the same result.
  bool exhaustive = false;
  // Called on the calling thread after every node of the large tree and every fold written.
  std::function<void(const Progress&)> progress;
  // The program's progress line on standard error while the tree grows and the folds run,
  // drawn only when standard error is a terminal.
  bool progress_line = false;
  // Polled before every node search and every fold; once true, the analysis ends with an
  // Error of kind cancelled. Must outlive the call.
  const std::atomic<bool>* cancel = nullptr;
  OutputMode output = OutputMode::keep;
  ReportSink report;
  // Folds of fewer than 2 test cases make every cross-validated deviance 0: refused when set,
  // otherwise a warning, as the program has it.
  bool refuse_small_folds = true;
};

// A table checked and turned into the run's data set, and what that printed. The program
// fills one from its own readers.
struct Prepared {
  DataSet data;
  std::string output;  // the covariate lines and the data summary (OutputMode::keep)
  std::vector<std::string> warnings;  // one line each, as the program writes them on standard error
  std::string source;
  std::vector<std::string> column_names;  // one per column, or empty when the table has none
  std::optional<CsvSettings> csv;
};

struct Analysis {
  std::string output;      // standard output from "growing ..." to the last fold (OutputMode::keep)
  std::string report;      // the report "infor", byte for byte (when kept in memory)
  std::string model_file;  // the model file "infor.json", byte for byte
  std::vector<std::string> warnings;
  // The fitted run as the model file records it: the columns and covariates, every node of
  // the grown tree with its split and fitted model, the pruning sequence with each subtree's
  // terminal nodes, the cross-validation rows and figures.
  ModelFile model;
  // The chosen subtree, an index of model.pruning: the smallest cross-validated mean, or 0
  // (the grown tree) without cross-validation, as the predictor chooses by default.
  int chosen = 0;
};

// Checks the table and prepares its covariates. Throws Error: bad_input for a table that cannot
// be analysed, fatal for what covariate preparation refuses, as the program does.
Prepared prepare(const Table& table, OutputMode output = OutputMode::keep);
// Grows, prunes and cross-validates. The prepared data are copied; the second form uses them up.
Analysis analyse(const Prepared& prepared, const Settings& settings);
Analysis analyse(Prepared&& prepared, const Settings& settings);
// Both steps; the result's output starts with the prepared lines.
Analysis analyse(const Table& table, const Settings& settings);

}  // namespace nalvo
