// Reader of the model file "infor.json" written beside the report: what every node holds
// (rates of the outcomes, the fitted association), the column names, the subtree chosen by the
// one-standard-error rule and the per-case standard errors. The viewer takes the tree's shape
// from the report and this file only once it has checked that the two belong together.
#pragma once

#include <string>
#include <vector>

#include "view/report_file.h"

struct ModelSplit {
  bool nominal = false;
  bool companion = false;
  double cut = 0;                       // ordered split: values up to the cut go left
  std::vector<int> left_categories;     // nominal split
  std::vector<int> right_categories;
  int missing_goes = 0;                 // -1 left, 1 right, 0 the covariate has no missing entries
};

struct ModelNode {
  long long cases = 0;
  double deviance = 0;                  // NaN where the file holds null
  int left = 0;                         // 0 for a terminal node, as in the report
  bool has_split = false;
  ModelSplit split;
  std::vector<double> rates;            // observed rate of every outcome (q entries)
  bool has_association = false;
  double association = 0;               // fitted association parameter
};

struct Model {
  std::string file;
  int n_out = 0;
  int repetitions = 0;
  // Per data-file column (index = column - 1): its name ("" when the data carry none) and, for an
  // outcome column, the outcome number (from 0), else -1.
  std::vector<std::string> column_names;
  std::vector<int> column_outcome;
  std::vector<int> outcome_column;      // per outcome, its 1-based data-file column
  std::vector<ModelNode> nodes;
  std::vector<int> terminal_count;      // per threshold (index = threshold - 1)
  std::vector<double> se;               // per threshold; empty with 0 repetitions
  int best_min = 0, best_1se = 0;       // threshold numbers; 0 when there is none
  bool any_name() const;
};

// Parses a model file; `file` names it in messages. Throws ViewError.
Model parse_model(const std::string& text, const std::string& file);
Model read_model(const std::string& path);
// Refuses a model file that was not written by the run that wrote the report: the node count,
// every node's cases, daughters and deviance, the thresholds and the repetitions must agree.
void check_model_matches(const Model& m, const Report& r);
