// Prediction: the chosen subtree, the run's routing (missing entries take the value the run
// recoded them to, so a companion's cut sends them as it sent the learning cases), the node's
// probabilities under the chosen fit, and the deviance of cases with known outcomes.
#include "prediction/prediction.h"

#include <cmath>
#include <limits>

#include "model/count_record.h"
#include "model/exact_fit.h"
#include "modelfile/model_read.h"
#include "prune/test_sample.h"

namespace predict {

// An explicit threshold wins and `rule` is then not looked at; without one, cross-validation rows
// decide, and only a model without them falls back to the grown tree. Index 0 in `threshold`
// stands for that tree, so a real choice has to be 1 or more.
Subtree choose_subtree(const PredictModel& model, std::optional<long> threshold, Rule rule) {
  const int N = static_cast<int>(model.nodes.size());
  const int n_alp = static_cast<int>(model.pruning.size());
  Subtree s;
  if (threshold) {
    if (*threshold < 1 || *threshold > n_alp)
      throw PredictError{"--threshold " + std::to_string(*threshold) + ": the model's pruning sequence has thresholds 1 to " +
                         std::to_string(n_alp)};
    s.threshold = static_cast<int>(*threshold);
    s.description = "the subtree at threshold " + std::to_string(s.threshold);
  } else if (rule != Rule::kNone || model.has_cv) {
    if (!model.has_cv)
      throw PredictError{std::string("--rule ") + (rule == Rule::kMin ? "min" : "1se") +
                         ": the model has no cross-validation rows to choose by (the run made 0 repetitions)"};
    // kNone lands here too when the model has cross-validation rows, and takes best_min just as
    // kMin does.
    s.threshold = rule == Rule::kOneSe ? model.best_1se : model.best_min;
    // A stored 0 means no choice was recorded. It has to be refused here, because further down
    // threshold 0 selects the grown tree and the cases would be predicted from the wrong subtree
    // without a word.
    if (s.threshold == 0)
      throw PredictError{std::string("the model file has no ") +
                         (rule == Rule::kOneSe ? "one-standard-error choice" : "smallest-mean choice") +
                         " (a threshold where no test case was scored); give --threshold"};
    s.description = "the subtree at threshold " + std::to_string(s.threshold) +
                    (rule == Rule::kOneSe ? " (the one-standard-error rule)" : " (the smallest cross-validated mean)");
  } else {
    s.description = "the grown tree (no cross-validation rows)";
  }
  s.terminal.assign(static_cast<std::size_t>(N), 0);
  if (s.threshold == 0) {
    // Node 0 is the root and no node's daughter, so a left index of 0 marks a leaf.
    for (int t = 0; t < N; t++) s.terminal[t] = model.nodes[t].left == 0;
  } else {
    // Thresholds count from 1 and the sequence from 0: threshold 3 reads pruning[2]. Nodes below a
    // terminal keep 0, which does no harm since routing stops above them.
    for (int t : model.pruning[s.threshold - 1].terminals) s.terminal[t] = 1;
  }
  return s;
}

Prediction predict_cases(const PredictModel& model, const CaseTable& cases, const Subtree& subtree) {
  const long n = cases.n;
  // The run refuses a negative value in a nominal column; so does prediction, wherever it is.
  for (int e = 0; e < model.n_read; e++) {
    if (model.covariates[e].kind != CovKind::kNominal) continue;
    const FloatVec& x = cases.values[e];
    // The missing code may itself be negative: with code -9, a -9 passes and is dealt with during
    // routing, while a -1 is refused.
    for (long i = 0; i < n; i++)
      if (x[i] < 0 && !(cases.has_missing && x[i] == cases.missing_code))
        throw PredictError{cases.where + ", case " + std::to_string(i + 1) + ", column " +
                           std::to_string(model.covariates[e].column + 1) + ": a negative value in a nominal column"};
  }
  Prediction p;
  p.node.resize(static_cast<std::size_t>(n));
  p.stopped.assign(static_cast<std::size_t>(n), 0);
  p.reached.assign(model.nodes.size(), 0);
  for (long i = 0; i < n; i++) {
    int u = 0;
    bool stop = false;
    while (!subtree.terminal[u]) {
      const ModelNode& node = model.nodes[u];
      const ModelCovariate& cov = model.covariates[node.split.covariate];
      // A split's covariate number is not a column of the table; `source` gives the column it is
      // drawn from. The recoding below changes only this local copy, so covariates sharing a
      // column can each put their own value in place of a missing entry.
      float x = cases.values[cov.source][i];
      if (cases.has_missing && x == cases.missing_code) {
        // A column without missing entries in the learning data has no place for one.
        if (!cov.has_missing_value) {
          // The case stays at internal node u and is predicted by that node's model; leaving
          // before the count below keeps it from being counted there twice.
          stop = true;
          break;
        }
        x = cov.missing_value;
      }
      bool left;
      if (node.split.nominal) {
        // Categories beyond the run's count were never seen; one within it goes by the run's
        // mask, where a category not sent left goes right.
        if (!(x < static_cast<float>(cov.categories))) {
          // With 4 categories, 3 is routed and 4 stops here. The negated comparison also stops a
          // NaN, which would otherwise be converted to an index.
          stop = true;
          break;
        }
        const int k = static_cast<int>(x);
        left = node.split.side[k] == 1;
      } else {
        // A value equal to the cut goes left: with a cut of 2.5, 2.5 goes left and 2.6 right.
        left = x <= node.split.cut;
      }
      // Counts the nodes passed through; the node where the case ends is counted after the loop.
      // Each case thus adds one to every node on its path, and reached[0] equals n.
      p.reached[u]++;
      // Daughters are stored side by side, the right one directly after the left.
      u = left ? node.left : node.left + 1;
    }
    p.reached[u]++;
    p.node[i] = u;
    if (stop) {
      p.stopped[i] = 1;
      p.n_stopped++;
    }
  }
  return p;
}

namespace {
// Pairs of ones among the kept outcomes of one case.
long kept_pairs(const ModelNode& node, const signed char* y, int q) {
  long s = 0;
  for (int j = 0; j < q; j++)
    if (node.kept[j]) s += y[j];
  // Three ones give 3 * 2 / 2 = 3 pairs; none or a single one gives 0.
  return s * (s - 1) / 2;
}

// Copies the case's outcomes into y and gives up at the first unknown one, so y is only partly
// refilled when the result is false and must not be used then.
bool outcomes_known(const CaseTable& cases, long i, int q, signed char* y) {
  for (int j = 0; j < q; j++) {
    y[j] = cases.outcomes[j][i];
    if (y[j] < 0) return false;
  }
  return true;
}

// The weight of the smoothed independent rates in a boundary node's distribution.
double boundary_weight(const ModelNode& node) { return 0.5 / (static_cast<double>(node.cases) + 1); }

// log P of the kept outcomes' pattern of y under the smoothed independent rates.
double independent_log_probability(const ModelNode& node, const signed char* y, int q) {
  // Dropped outcomes are left out because exact_case_deviance has already charged them separately.
  double lp = 0;
  for (int j = 0; j < q; j++) {
    if (!node.kept[j]) continue;
    const double s = smoothed_rate(node, j);
    lp += std::log(y[j] ? s : 1 - s);
  }
  return lp;
}

DevianceSummary exact_summary(const PredictModel& model, const CaseTable& cases, const Prediction& p, DevianceSummary& d);
}  // namespace

double smoothed_rate(const ModelNode& node, int j) {
  // The halves keep the rate off 0 and 1, so its logarithms stay finite: in a node of 9 cases, 0
  // ones give 0.05 and 9 ones give 0.95.
  return (static_cast<double>(node.ones[static_cast<std::size_t>(j)]) + 0.5) / (static_cast<double>(node.cases) + 1);
}

std::vector<double> exact_probabilities(const ModelNode& node, int q) {
  std::vector<double> pr(static_cast<std::size_t>(q));
  // Off the boundary w is 0 and the mixture below reduces to the fit's own marginal. On it, a node
  // of 4 cases has w = 0.5 / 5 = 0.1.
  const double w = node.exact.boundary ? boundary_weight(node) : 0.0;
  for (int j = 0; j < q; j++) {
    const double s = smoothed_rate(node, j);
    pr[static_cast<std::size_t>(j)] =
        node.kept[j] ? (1 - w) * node.exact.probability[static_cast<std::size_t>(j)] + w * s : s;
  }
  return pr;
}

double exact_case_deviance(const ModelNode& node, const signed char* y, int q) {
  double d = 0;
  unsigned bits = 0;
  // Bit a belongs to the a-th kept outcome, not to outcome a. With outcomes 0 and 2 kept out of
  // three, y = 1, 0, 1 gives bits = 3.
  for (int j = 0, a = 0; j < q; j++) {
    if (node.kept[j]) {
      if (y[j]) bits |= 1u << a;
      a++;
    } else {
      const double s = smoothed_rate(node, j);
      d -= std::log(y[j] ? s : 1 - s);
    }
  }
  // With no outcome kept there is no pattern to look up, and the dropped outcomes' terms are the
  // whole deviance.
  if (node.m == 0) return d;
  const double lp = exact_log_probability(node.exact, bits);
  if (!node.exact.boundary) return d - lp;
  // log((1 - w) e^lp + w e^li), with lp = -inf off the face.
  const double w = boundary_weight(node);
  const double li = independent_log_probability(node, y, q) + std::log(w);
  const double lf = lp + std::log1p(-w);
  // Taking out the larger term keeps the exponent at or below 0, so it cannot overflow. With lp =
  // -inf, hi is li and the correction is log1p(0) = 0: for w = 0.1 and an independent probability
  // of 0.25 the mixture is 0.025 and its deviance about 3.69.
  const double hi = std::max(lf, li), lo = std::min(lf, li);
  return d - (hi + std::log1p(std::exp(lo - hi)));
}

namespace {
// Expects d.known and d.deviance already sized to the nodes and zeroed, as summarise_deviance
// leaves them.
DevianceSummary exact_summary(const PredictModel& model, const CaseTable& cases, const Prediction& p, DevianceSummary& d) {
  const int q = model.n_out;
  const std::size_t N = model.nodes.size();
  std::vector<double> sum(N, 0.0);
  std::vector<signed char> y(static_cast<std::size_t>(q));
  for (long i = 0; i < cases.n; i++) {
    if (!outcomes_known(cases, i, q, y.data())) continue;
    const int u = p.node[i];
    sum[u] += exact_case_deviance(model.nodes[u], y.data(), q);
    d.known[u]++;
    d.total_cases++;
  }
  for (std::size_t t = 0; t < N; t++) {
    if (d.known[t] == 0) continue;
    d.deviance[t] = static_cast<float>(sum[t]);
    // The total adds the rounded floats, not the doubles, so it agrees with the per-node figures
    // as reported.
    d.total = d.total + d.deviance[t];
  }
  return d;
}
}  // namespace

// Starts from the log normaliser and subtracts theta for each kept outcome that is 1, then the
// pair parameter once per pair of ones. With three kept outcomes and y = 1, 0, 1 that is log_norm
// - theta[0] - theta[2] - theta[3].
double case_deviance(const ModelNode& node, const signed char* y, int q) {
  double d = node.log_norm;
  if (node.m == 0) return d;
  int i = 0;
  for (int j = 0; j < q; j++) {
    if (!node.kept[j]) continue;
    // theta is packed over the kept outcomes, hence its own index i; the pair parameter follows at
    // position m.
    d -= static_cast<double>(y[j]) * static_cast<double>(node.theta[i]);
    i++;
  }
  return d - static_cast<double>(kept_pairs(node, y, q)) * static_cast<double>(node.theta[node.m]);
}

DevianceSummary summarise_deviance(const PredictModel& model, const CaseTable& cases, const Prediction& p, Fit fit) {
  const int q = model.n_out;
  const int N = static_cast<int>(model.nodes.size());
  DevianceSummary d;
  d.known.assign(static_cast<std::size_t>(N), 0);
  d.deviance.assign(static_cast<std::size_t>(N), 0.0f);
  if (fit == Fit::kExact) return exact_summary(model, cases, p, d);

  // The cases with known outcomes as a fold's test part, and every node's model as the fold
  // keeps it, so that the evaluation routine of the run scores them with the same operations.
  std::vector<signed char> y(static_cast<std::size_t>(q));
  // Counted in a pass of its own because the arrays below are sized by K; the filling pass must
  // skip exactly the same cases.
  long K = 0;
  for (long i = 0; i < cases.n; i++)
    if (outcomes_known(cases, i, q, y.data())) K++;
  IMatrix yy1 = imatrix(q + 1, K);
  IntVec test_node = ivector(K);
  std::vector<long> first(static_cast<std::size_t>(N), -1);
  long k = 0;
  for (long i = 0; i < cases.n; i++) {
    if (!outcomes_known(cases, i, q, y.data())) continue;
    int s = 0;
    for (int j = 0; j < q; j++) {
      yy1[j][k] = y[j];
      s += y[j];
    }
    // The extra row holds the pairs of ones over all q outcomes, dropped ones included, unlike
    // kept_pairs.
    yy1[q][k] = (s - 1) * s / 2;
    test_node[k] = p.node[i];
    // Keeps the case's number in the table, not its packed column k, since outcomes_known reads
    // the table.
    if (first[p.node[i]] < 0) first[p.node[i]] = i;
    d.known[p.node[i]]++;
    k++;
  }
  NodeModels models;
  models.node_theta = matrix(N, q + 1);
  models.node_norm = dvector(N);
  models.node_kept = imatrix(N, q);
  models.n_kept = ivector(N);
  for (int t = 0; t < N; t++) {
    const ModelNode& node = model.nodes[t];
    for (std::size_t i = 0; i < node.theta.size(); i++) models.node_theta[t][i] = node.theta[i];
    models.node_norm[t] = node.norm;
    for (int j = 0; j < q; j++) models.node_kept[t][j] = node.kept[j];
    models.n_kept[t] = node.m;
  }
  RecordMatrix records = rmatrix(N, cov_len(q));
  IntVec counts = ivector(N);
  FloatVec terms;
  test_sample_terms(yy1, test_node, static_cast<int>(K), N, q, models, records, counts, terms);
  std::size_t next = 0;
  for (int t = 0; t < N; t++) {
    if (counts[t] > 1) {
      // `terms` has entries only for nodes with more than one case, in node order. With counts 3,
      // 1, 0, 2, node 0 takes terms[0] and node 3 takes terms[1].
      d.deviance[t] = terms[next++];
    } else if (counts[t] == 1) {
      // The evaluation of a run leaves a node with a single test case out; here it counts.
      outcomes_known(cases, first[t], q, y.data());
      d.deviance[t] = static_cast<float>(case_deviance(model.nodes[t], y.data(), q));
    }
    if (counts[t] > 0) d.total = d.total + d.deviance[t];
  }
  d.total_cases = K;
  return d;
}

Predictions score(const PredictModel& model, const CaseTable& cases, const Subtree& subtree, Prediction routing,
                  Fit fit) {
  const int q = model.n_out;
  const std::size_t N = model.nodes.size(), Q = static_cast<std::size_t>(q);
  Predictions r;
  r.subtree = subtree;
  r.fit = fit;
  r.q = q;
  r.node_probability.assign(N * Q, 0.0);
  for (std::size_t t = 0; t < N; t++) {
    const ModelNode& node = model.nodes[t];
    if (fit == Fit::kExact) {
      const std::vector<double> pr = exact_probabilities(node, q);
      std::copy(pr.begin(), pr.end(), r.node_probability.begin() + static_cast<long>(t * Q));
    } else {
      for (std::size_t j = 0; j < Q; j++) r.node_probability[t * Q + j] = node.probability[j];
    }
  }
  const std::size_t n = static_cast<std::size_t>(cases.n);
  r.probability.resize(n * Q);
  // NaN stays for cases with an unknown outcome, so they cannot be mistaken for a deviance of 0.
  r.deviance.assign(n, std::numeric_limits<double>::quiet_NaN());
  std::vector<signed char> y(Q);
  for (std::size_t i = 0; i < n; i++) {
    const std::size_t u = static_cast<std::size_t>(routing.node[i]);
    std::copy(r.node_probability.begin() + static_cast<long>(u * Q), r.node_probability.begin() + static_cast<long>((u + 1) * Q),
              r.probability.begin() + static_cast<long>(i * Q));
    if (!outcomes_known(cases, static_cast<long>(i), q, y.data())) continue;
    const ModelNode& node = model.nodes[u];
    r.deviance[i] = fit == Fit::kExact ? exact_case_deviance(node, y.data(), q) : case_deviance(node, y.data(), q);
  }
  r.summary = summarise_deviance(model, cases, routing, fit);
  // Moved last, since the loop and the summary above still read the routing.
  r.routing = std::move(routing);
  return r;
}

Fit resolve_fit(const PredictModel& model, std::optional<Fit> chosen) {
  // The root alone is asked: exact fits are taken to be present for the whole file or not at all.
  const bool has_exact = !model.nodes.empty() && model.nodes[0].has_exact;
  if (chosen == Fit::kExact && !has_exact)
    throw PredictError{"--fit exact: the model file (version " + std::to_string(model.version) +
                       ") carries no exact fits; give --fit growing"};
  return chosen.value_or(has_exact ? Fit::kExact : Fit::kGrowing);
}

Predictions predict(const PredictModel& model, const CaseTable& cases, const Choice& choice) {
  const bool has_exact = !model.nodes.empty() && model.nodes[0].has_exact;
  const Fit fit = resolve_fit(model, choice.fit);
  const Subtree subtree = choose_subtree(model, choice.threshold, choice.rule);
  // Routing and scoring index these columns without checks of their own, so a mismatch has to be
  // refused before them.
  if (cases.values.size() != static_cast<std::size_t>(model.n_read) || cases.outcomes.size() != static_cast<std::size_t>(model.n_out))
    throw PredictError{cases.where + ": the table's columns are not the model's"};
  // The growing fit of more than 16 kept outcomes may leave its normaliser to be worked out.
  bool incomplete = false;
  // Written as a negation so that a NaN normaliser counts as incomplete too; nodes without kept
  // outcomes do not matter here.
  for (const ModelNode& node : model.nodes) incomplete = incomplete || (node.m > 0 && !(node.norm >= 1));
  Predictions r;
  if (fit == Fit::kGrowing && incomplete) {
    // The caller's model is const, so the normalisers are filled in on a copy. The result holds
    // its own vectors and outlives it.
    PredictModel completed = model;
    try {
      complete_normalisers(completed);
    } catch (const ModelFileError& e) {
      throw PredictError{e.message};
    }
    r = score(completed, cases, subtree, predict_cases(completed, cases, subtree), fit);
  } else {
    r = score(model, cases, subtree, predict_cases(model, cases, subtree), fit);
  }
  r.fit_defaulted = !choice.fit && !has_exact;
  return r;
}

}  // namespace predict
