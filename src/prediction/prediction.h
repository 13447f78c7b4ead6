// Prediction on the model file's types, without files: the subtree a threshold or a rule
// chooses, each case dropped down it by the run's own routing, the outcome probabilities of its
// node under the exact fit (or the growing fit), and the deviance of cases whose outcomes are
// known. nalvo-predict reads and writes around these; a binding calls `predict`.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "prediction/case_table.h"

namespace predict {

enum class Rule { kNone, kMin, kOneSe };

// Which node fit gives the probabilities: the maximum-likelihood fit the model file carries
// (exact_fit), or the fit that grew the tree, scored as cross-validation scores it.
enum class Fit { kExact, kGrowing };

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

// Minus the log-likelihood of one case's outcomes (0/1, q entries) under a node's growing fit:
// the kept outcomes' terms and the normaliser, which carries log 2 for every dropped outcome.
double case_deviance(const ModelNode& node, const signed char* y, int q);

// The exact fit's rule. An outcome constant in the node (dropped) has the smoothed rate
// (ones + 1/2) / (n + 1), independent of the others. The kept outcomes' pattern has the fit's
// probability; on the boundary, where the fit gives patterns off its face probability 0, the
// face's distribution is mixed with weight w = 1/2 / (n + 1) of the independent smoothed rates,
// so that every pattern keeps a finite deviance. The probabilities written are the marginals
// of that distribution.
double smoothed_rate(const ModelNode& node, int j);
std::vector<double> exact_probabilities(const ModelNode& node, int q);
// Minus the log of the probability of the pattern y (0/1, q entries) under exact_probabilities'
// distribution.
double exact_case_deviance(const ModelNode& node, const signed char* y, int q);

struct DevianceSummary {
  std::vector<long> known;     // per node: cases with known outcomes it predicts
  std::vector<float> deviance; // per node: their deviance
  float total = 0;             // sum over nodes in node order
  long total_cases = 0;
};

// The deviance of the cases with known outcomes, node by node. The growing fit's: from each
// node's count record by the rule the test-sample evaluation of a run uses (a node with one case:
// that case's term), the cross-validation's floats. The exact fit's: the sum of the cases'
// exact_case_deviance in double, then a float per node.
DevianceSummary summarise_deviance(const PredictModel& model, const CaseTable& cases, const Prediction& p,
                                   Fit fit = Fit::kGrowing);

struct Choice {
  std::optional<long> threshold;  // from 1
  Rule rule = Rule::kNone;
  // None: the exact fit where the model file has it (version 2), else the growing fit.
  std::optional<Fit> fit;
};

struct Predictions {
  Subtree subtree;
  Fit fit = Fit::kExact;
  bool fit_defaulted = false;      // no fit was chosen and the file had no exact fits
  Prediction routing;
  int q = 0;
  std::vector<double> node_probability;  // N * q: the probabilities written for a case of each node
  std::vector<double> probability;       // n * q, case by case
  std::vector<double> deviance;          // n: minus the log-probability of its pattern; NaN where an outcome is unknown
  DevianceSummary summary;
};

// The fit a choice gives on this model: the exact fit by default where the file has it. Throws
// PredictError for the exact fit of a file without exact fits.
Fit resolve_fit(const PredictModel& model, std::optional<Fit> chosen);

// Everything nalvo-predict writes, for cases in memory. Throws PredictError (a threshold or rule
// the model cannot give, --fit exact on a file without exact fits, a value the run would refuse).
Predictions predict(const PredictModel& model, const CaseTable& cases, const Choice& choice);
// The probabilities and the pattern rule of one fit, node by node and case by case, for a routing
// already made.
Predictions score(const PredictModel& model, const CaseTable& cases, const Subtree& subtree, Prediction routing,
                  Fit fit);

}  // namespace predict
