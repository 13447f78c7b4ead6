// What the command line sets for a run: answers given in place of the prompts, the thread
// count, the seed, and a CSV file with the columns' roles given by name. With none of them set
// the run is the interactive one.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "numeric/data_set.h"

// A CSV file as the data, and what the command line said about its columns.
struct CsvSettings {
  std::string file;
  std::vector<std::string> outcomes, nominal, ordinal, ignore;  // column names, as given
  std::string write_data;  // where to write the equivalent data file; empty: not written
};

struct RunOptions {
  // Answers of the prompts; an empty one is read from standard input.
  std::optional<std::string> data_file, missing_code, folds, reps;
  bool no_missing = false;     // the missing-data question answered with 0
  int threads = 0;             // 0: OMP_NUM_THREADS, else the machine's hardware threads
  int seed = 13;               // start of the generator stream of the fold permutations
  // Every admitted candidate split scored; otherwise (the default) the candidates whose bounds
  // show they cannot win are skipped, with the same trees, report and output.
  bool exhaustive = false;
  // The node fit of the whole run: the growing fit (the default), or the exact
  // maximum-likelihood fit (--fit exact).
  bool exact_fit = false;
  std::optional<CsvSettings> csv;
  // Where the run writes: a folder, or the report's name; empty: "infor" in the working folder.
  std::string out;
  // Another run writing the same report: wait for it to end instead of refusing to start.
  bool wait = false;
  // The least number of cases in each daughter of a split.
  int min_daughter = kMinDaughterCases;
};
