// A fitted run as the model file "infor.json" records it: the run's inputs, the data-file
// columns and the covariates in use, every node of the grown tree (split, counts, fitted model),
// the pruning sequence with its subtrees and the cross-validation figures. The run's writer
// fills these types from the engine's results (model_build.h) and writes them
// (model_write.h); the one reader (model_read.h) fills them from a file and checks them.
// docs/model-file.md describes the format.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "model/exact_fit.h"
#include "numeric/arrays.h"
#include "tree/tree_store.h"

// The format version this library writes, and the oldest it reads.
constexpr int kModelFormatVersion = 2;
constexpr int kOldestModelFormatVersion = 1;

// The largest model file the readers take and the run writes: a stream that goes on past it is
// not a model file, and a run that would write more ends with one line instead.
constexpr long long kMaxModelFileBytes = 1LL << 30;

// A refusal of the reader: one line naming the file and the field.
struct ModelFileError {
  std::string message;
};

enum class CovKind { kContinuous, kOrdinal, kNominal };

// A covariate in use, in the tool's numbering (covariates read from the file first, in column
// order, then the companions).
struct ModelCovariate {
  int column = 0;          // data-file column, from 0 (the file counts from 1)
  CovKind kind = CovKind::kContinuous;
  int source = 0;          // the covariate read from the file whose values it takes (itself, or
                           // the covariate a companion accompanies)
  bool companion = false;
  bool has_missing_value = false;
  float missing_value = 0;  // the value the run recoded missing entries to
  float min = 0, max = 0;   // observed, before recoding
  int categories = 0;       // >= 2: split as nominal over categories 0..categories-1; else ordered
};

struct ModelSplit {
  int covariate = 0;
  bool companion = false;
  bool nominal = false;
  float cut = 0;                          // ordered: values up to the cut go left
  std::vector<int> left_categories;       // nominal
  std::vector<int> right_categories;
  std::vector<signed char> side;          // nominal, per category: 1 left, 2 right
  int missing_goes = 0;                   // -1 left, 1 right, 0 the covariate has no missing entries
};

struct ModelNode {
  int parent = -1;
  int depth = 0;
  int left = 0;           // 0 for a terminal node of the grown tree; the right daughter is left + 1
  long long cases = 0;
  double deviance = 0;    // the report's likelihood column (a float); NaN where the file holds null
  bool has_split = false;
  ModelSplit split;
  std::vector<long long> ones;  // q: ones of every outcome among the node's cases
  long long pairs = 0;
  // The fitted model.
  std::vector<char> kept;       // q
  int m = 0;                    // kept outcomes
  FloatVec theta;               // m main effects (kept outcomes in order), then the association
  bool has_association = false;
  double association = 0;       // theta[m] when there is one
  bool norm_written = false;    // the fit wrote its normaliser
  float norm = 0;               // the normaliser the deviance is scored with (0 until known)
  double log_norm = 0;          // its logarithm
  FloatVec rates;               // q: S_j / n in single precision
  FloatVec probability;         // q: E[b_j] of a kept outcome, the rate of a dropped one
  // The maximum-likelihood fit of the same record ("exact_fit"): what the page and the
  // predictions use. Its kept outcomes are the growing fit's. On the boundary theta and
  // log_norm are the fit on the face, whose direction tells the patterns of probability 0.
  bool has_exact = false;       // false only in files of version 1
  ExactFit exact;
};

struct ModelThreshold {
  float alpha = 0;
  IntVec cut;        // nodes cut at this threshold, in the report's order
  IntVec terminals;  // terminal nodes of the subtree at this threshold, increasing
};

// The column roles of a run that read a CSV file, by name.
struct CsvRoles {
  std::string file;
  std::vector<std::string> outcomes, nominal, ordinal, ignore;
  std::optional<std::string> write_data;
};

struct ModelFile {
  std::string file;                       // the file read (in messages); empty when built by a run
  int version = kModelFormatVersion;
  std::string tool_version;
  // The run.
  std::string data_file;
  std::optional<CsvRoles> csv;            // set when the run read a CSV file
  int n_obs = 0, n_meas = 0, n_out = 0;   // the data file's header (n_meas: non-outcome columns)
  IntVec column_codes;                    // n_meas + n_out, file order
  bool has_missing = false;
  float missing_code = 0;
  int folds = 0, repetitions = 0, seed = 0, maxnodes = 0;
  bool exact_fit = false;                 // the run grew, pruned and cross-validated with the exact fit
  int min_daughter = 61;                  // least cases in each daughter of a split
  // The columns, per data-file column (index = column - 1).
  std::vector<std::string> column_names;  // "" where the data carry no names
  std::vector<char> column_named;         // 1 where the file holds a name
  IntVec covariate_of_column;             // covariate read from it, or -1
  IntVec outcome_of_column;               // outcome number, or -1
  IntVec outcome_column;                  // per outcome, its data-file column from 1
  // The covariates in use, companions last.
  int n_read = 0;                         // covariates read from the file
  std::vector<ModelCovariate> covariates;
  std::vector<ModelNode> nodes;
  std::vector<ModelThreshold> pruning;
  std::vector<int> terminal_count;        // per threshold: its subtree's terminal nodes
  // Cross-validation: one row per repetition; mean, sd and se per threshold, NaN where the file
  // holds null; thresholds from 1, 0 where there is no choice.
  std::vector<FloatVec> rows;
  std::vector<double> mean, sd, se;
  bool has_cv = false;
  int best_min = 0, best_1se = 0;
  // The split search.
  bool exhaustive = false;
  std::vector<SearchCounts> tree_counts;  // the grown tree, then the fold trees

  bool any_name() const;
};

const char* kind_name(CovKind k);
CovKind kind_of_code(int code);
