// Command-line options of the data generator: what data set to write and where, checked in full
// before anything is written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct GenOptions {
  std::int64_t n_cases = -1;     // required, --cases
  int n_out = 3;                 // binary outcomes, 1..30
  int n_cont = 3;                // continuous covariates, values 0.000..9.999
  int n_ord = 3;                 // ordinal covariates, values 1..levels
  int n_nom = 2;                 // nominal covariates, values 0..categories-1
  int categories = 4;            // categories of every nominal covariate, 2..25
  int levels = 5;                // levels of every ordinal covariate, 2..25
  int n_ignored = 0;             // columns coded 0
  int depth = 2;                 // depth of the planted tree, 0..3 (0: no structure)
  std::int64_t missing_ppm = 0;  // chance of a missing covariate entry, parts per million
  int missing_code = -9;         // written for a missing entry; outside every value's range
  std::uint64_t seed = 1;
  int n_folds = 5;
  int n_reps = 1;
  bool shuffle = true;    // interleave the columns; off: outcomes first, then by kind
  std::string out;        // required, --out: a prefix, or a folder when it ends in '/'
  std::string data_name;  // name written to the answers file; default: the file's own
};

struct GenCommand {
  bool help = false;  // --help: print gen_usage() and write nothing
  GenOptions options;
  std::string error;  // one line saying what is wrong; empty when the options are good
};

// args: the command line without the program name.
GenCommand parse_gen_options(const std::vector<std::string>& args);
std::string gen_usage();

// Where the two files go, and the data file name that the answers file gives the tool (the
// tool opens it relative to the folder it runs in, so by default the bare file name).
struct GenPaths {
  std::string folder;  // to be created first; empty in the prefix form
  std::string data_file;
  std::string answers_file;
  std::string data_name;
};
GenPaths gen_paths(const GenOptions& options);
