// Dropping cases down a subtree of the model's tree: the subtree a threshold or a rule chooses,
// each case's node by the run's own routing, the outcome probabilities of that node's model,
// and the deviance of the cases whose outcomes are known.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "predict/cases.h"
#include "predict/model.h"

namespace predict {

enum class Rule { kNone, kMin, kOneSe };

struct Subtree {
  int threshold = 0;          // from 1; 0 for the grown tree
  std::string description;    // for the summary
  std::vector<char> terminal; // per node: 1 when the case stops there
};

// threshold: from 1, or none; rule: kNone takes the smallest mean where the model has
// cross-validation rows and the grown tree otherwise.
Subtree choose_subtree(const PredictModel& model, std::optional<long> threshold, Rule rule);

struct Prediction {
  std::vector<int> node;       // per case: the node whose model predicts it
  std::vector<char> stopped;   // per case: 1 when it stopped at an internal node of the subtree
  std::vector<long> reached;   // per node: cases that reached it (passed through or stopped)
  long n_stopped = 0;
};

// Routes every case. Throws PredictError for a value the run would have refused.
Prediction predict_cases(const PredictModel& model, const CaseTable& cases, const Subtree& subtree);

// Minus the log-likelihood of one case's outcomes (0/1, q entries) under a node's model: the
// kept outcomes' terms and the normaliser, which carries log 2 for every dropped outcome.
double case_deviance(const ModelNode& node, const signed char* y, int q);

struct DevianceSummary {
  std::vector<long> known;     // per node: cases with known outcomes it predicts
  std::vector<float> deviance; // per node: their deviance, as a fold's test cases are scored
  float total = 0;             // sum over nodes in node order
  long total_cases = 0;
};

// The deviance of the cases with known outcomes, node by node from their count record by the
// rule the test-sample evaluation of a run uses (a node with one case: that case's term).
DevianceSummary summarise_deviance(const PredictModel& model, const CaseTable& cases, const Prediction& p);

// The CSV: a header row, then one row per case. A failed write throws PredictError naming
// `target` and the cause.
void write_predictions(std::FILE* out, const PredictModel& model, const CaseTable& cases, const Prediction& p,
                       const std::string& target = "the output");
// The summary lines for standard error.
std::string summary_text(const PredictModel& model, const CaseTable& cases, const Subtree& subtree,
                         const Prediction& p, const DevianceSummary& d);

}  // namespace predict
