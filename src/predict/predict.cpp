// Prediction: the chosen subtree, the run's routing (missing entries take the value the run
// recoded them to, so a companion's cut sends them as it sent the learning cases), the node's
// probabilities, and the deviance of cases with known outcomes as a fold's test cases are
// scored.
#include "predict/predict.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>

#include "model/count_record.h"
#include "prune/test_sample.h"

namespace predict {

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
    s.threshold = rule == Rule::kOneSe ? model.best_1se : model.best_min;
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
    for (int t = 0; t < N; t++) s.terminal[t] = model.nodes[t].left == 0;
  } else {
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
      float x = cases.values[cov.source][i];
      if (cases.has_missing && x == cases.missing_code) {
        // A column without missing entries in the learning data has no place for one.
        if (!cov.has_missing_value) {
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
          stop = true;
          break;
        }
        const int k = static_cast<int>(x);
        left = node.split.side[k] == 1;
      } else {
        left = x <= node.split.cut;
      }
      p.reached[u]++;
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
  return s * (s - 1) / 2;
}

bool outcomes_known(const CaseTable& cases, long i, int q, signed char* y) {
  for (int j = 0; j < q; j++) {
    y[j] = cases.outcomes[j][i];
    if (y[j] < 0) return false;
  }
  return true;
}
}  // namespace

double case_deviance(const ModelNode& node, const signed char* y, int q) {
  double d = node.log_norm;
  if (node.m == 0) return d;
  int i = 0;
  for (int j = 0; j < q; j++) {
    if (!node.kept[j]) continue;
    d -= static_cast<double>(y[j]) * static_cast<double>(node.theta[i]);
    i++;
  }
  return d - static_cast<double>(kept_pairs(node, y, q)) * static_cast<double>(node.theta[node.m]);
}

DevianceSummary summarise_deviance(const PredictModel& model, const CaseTable& cases, const Prediction& p) {
  const int q = model.n_out;
  const int N = static_cast<int>(model.nodes.size());
  DevianceSummary d;
  d.known.assign(static_cast<std::size_t>(N), 0);
  d.deviance.assign(static_cast<std::size_t>(N), 0.0f);

  // The cases with known outcomes as a fold's test part, and every node's model as the fold
  // keeps it, so that the evaluation routine of the run scores them with the same operations.
  std::vector<signed char> y(static_cast<std::size_t>(q));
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
    yy1[q][k] = (s - 1) * s / 2;
    test_node[k] = p.node[i];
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

namespace {
void append_int(std::string& s, long v) {
  char b[24];
  auto r = std::to_chars(b, b + sizeof b, v);
  s.append(b, r.ptr);
}
void append_real(std::string& s, double v) {
  char b[40];
  const int len = std::snprintf(b, sizeof b, "%.9g", v);
  s.append(b, static_cast<std::size_t>(len));
}
std::string csv_field(const std::string& name) {
  if (name.find_first_of(",\"\n\r") == std::string::npos) return name;
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}
void flush(std::FILE* out, std::string& buf, const std::string& target) {
  errno = 0;
  if (!buf.empty() && std::fwrite(buf.data(), 1, buf.size(), out) != buf.size())
    throw PredictError{"cannot write " + target + ": " + std::strerror(errno ? errno : EIO)};
  buf.clear();
}
}  // namespace

void write_predictions(std::FILE* out, const PredictModel& model, const CaseTable& cases, const Prediction& p,
                       const std::string& target) {
  const int q = model.n_out;
  const int N = static_cast<int>(model.nodes.size());
  std::string buf = "case,node,stopped_at";
  IntVec outcome_column(static_cast<std::size_t>(q));
  for (int c = 0; c < model.n_meas + model.n_out; c++)
    if (model.outcome_of_column[c] >= 0) outcome_column[model.outcome_of_column[c]] = c;
  for (int j = 0; j < q; j++) {
    const std::string& name = model.column_names[outcome_column[j]];
    buf += ",";
    buf += csv_field(name.empty() ? "p_col" + std::to_string(outcome_column[j] + 1) : "p_" + name);
  }
  buf += ",deviance\n";
  // A node's probabilities are the same for all its cases, and so is the deviance of each
  // outcome pattern: both are formatted once.
  std::vector<std::string> probs(static_cast<std::size_t>(N));
  for (int t = 0; t < N; t++)
    for (int j = 0; j < q; j++) {
      probs[t] += ",";
      append_real(probs[t], model.nodes[t].probability[j]);
    }
  const bool cache = q <= 8;
  std::vector<std::string> dev_text(cache ? static_cast<std::size_t>(N) << q : 0);
  std::vector<signed char> y(static_cast<std::size_t>(q));
  for (long i = 0; i < cases.n; i++) {
    const int u = p.node[i];
    append_int(buf, i + 1);
    buf += ',';
    if (!p.stopped[i]) append_int(buf, u);
    buf += ',';
    if (p.stopped[i]) append_int(buf, u);
    buf += probs[u];
    buf += ',';
    if (outcomes_known(cases, i, q, y.data())) {
      if (cache) {
        std::size_t pattern = 0;
        for (int j = 0; j < q; j++) pattern |= static_cast<std::size_t>(y[j]) << j;
        std::string& text = dev_text[(static_cast<std::size_t>(u) << q) | pattern];
        if (text.empty()) append_real(text, case_deviance(model.nodes[u], y.data(), q));
        buf += text;
      } else {
        append_real(buf, case_deviance(model.nodes[u], y.data(), q));
      }
    }
    buf += '\n';
    if (buf.size() > (1u << 20)) flush(out, buf, target);
  }
  flush(out, buf, target);
}

std::string summary_text(const PredictModel& model, const CaseTable& cases, const Subtree& subtree,
                         const Prediction& p, const DevianceSummary& d) {
  const int N = static_cast<int>(model.nodes.size());
  auto cases_text = [](long k) { return std::to_string(k) + (k == 1 ? " case" : " cases"); };
  std::string s = "nalvo-predict: " + cases_text(cases.n) + " through " + subtree.description + "\n";
  auto real = [](double v) {
    char b[40];
    std::snprintf(b, sizeof b, "%.9g", v);
    return std::string(b);
  };
  std::string nodes;
  int n_terminal = 0;
  for (int t = 0; t < N; t++) {
    if (!subtree.terminal[t]) continue;
    n_terminal++;
  }
  s += "cases per node (" + std::to_string(n_terminal) + " terminal nodes):\n";
  std::vector<long> stopped_at(static_cast<std::size_t>(N), 0);
  for (long i = 0; i < cases.n; i++)
    if (p.stopped[i]) stopped_at[p.node[i]]++;
  for (int t = 0; t < N; t++) {
    if (!subtree.terminal[t] && stopped_at[t] == 0) continue;
    const long here = subtree.terminal[t] ? p.reached[t] : stopped_at[t];
    s += "  node " + std::to_string(t) + (subtree.terminal[t] ? "" : " (internal, stopped here)") + ": " +
         cases_text(here);
    if (d.known[t] > 0) s += ", deviance " + real(d.deviance[t]) + " over " + std::to_string(d.known[t]);
    s += "\n";
  }
  s += "stopped at an internal node (a category the learning data did not have, or a missing entry where "
       "they had none): " + cases_text(p.n_stopped) + "\n";
  long unknown = 0, partly = 0;
  for (long i = 0; i < cases.n; i++) {
    int missing = 0;
    for (int j = 0; j < model.n_out; j++) missing += cases.outcomes[j][i] < 0;
    unknown += missing > 0;
    partly += missing > 0 && missing < model.n_out;
  }
  s += "outcomes not known (probabilities written, deviance left empty): " + cases_text(unknown);
  if (partly > 0) s += ", " + std::to_string(partly) + " of them with some outcomes known";
  s += "\n";
  s += "total deviance " + real(d.total) + " over " + cases_text(d.total_cases) + " with known outcomes\n";
  return s;
}

}  // namespace predict
