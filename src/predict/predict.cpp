// nalvo-predict's CSV and summary from the prediction library's results.
#include "predict/predict.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>

namespace predict {

namespace {
// to_chars writes no terminator, hence the append up to r.ptr. 24 bytes hold any 64-bit value with
// its sign.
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
// A name with a comma, a quote or a line break is quoted and its own quotes doubled: a"b becomes
// "a""b". Other names pass unchanged.
std::string csv_field(const std::string& name) {
  if (name.find_first_of(",\"\n\r") == std::string::npos) return name;
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}
// A short write that leaves errno at 0 is reported as an I/O error. The stream may still hold data
// after a successful call, so the caller must flush or commit it to learn of late failures.
void flush(std::FILE* out, std::string& buf, const std::string& target) {
  errno = 0;
  if (!buf.empty() && std::fwrite(buf.data(), 1, buf.size(), out) != buf.size())
    throw PredictError{"cannot write " + target + ": " + std::strerror(errno ? errno : EIO)};
  buf.clear();
}
}  // namespace

void write_predictions(std::FILE* out, const PredictModel& model, const CaseTable& cases, const Predictions& r,
                       const std::string& target) {
  const int q = model.n_out;
  const int N = static_cast<int>(model.nodes.size());
  const Prediction& p = r.routing;
  std::string buf = "case,node,stopped_at";
  // The inverse of outcome_of_column, giving the column of each outcome: {-1, 1, 0} turns into {2,
  // 1}. The probabilities are stored by outcome, so the header has to follow that order too.
  IntVec outcome_column(static_cast<std::size_t>(q));
  for (int c = 0; c < model.n_meas + model.n_out; c++)
    if (model.outcome_of_column[c] >= 0) outcome_column[model.outcome_of_column[c]] = c;
  for (int j = 0; j < q; j++) {
    const std::string& name = model.column_names[outcome_column[j]];
    buf += ",";
    // The prefix is added before quoting, so that the quotes enclose the whole field. An unnamed
    // outcome takes its column number counted from 1: index 4 gives p_col5.
    buf += csv_field(name.empty() ? "p_col" + std::to_string(outcome_column[j] + 1) : "p_" + name);
  }
  buf += ",deviance\n";
  // A node's probabilities are the same for all its cases, and so is the deviance of each
  // outcome pattern: both are formatted once.
  std::vector<std::string> probs(static_cast<std::size_t>(N));
  for (int t = 0; t < N; t++)
    for (int j = 0; j < q; j++) {
      // Every number brings its own leading comma, so the text can follow the stopped_at field
      // directly.
      probs[t] += ",";
      append_real(probs[t], r.node_probability[static_cast<std::size_t>(t) * static_cast<std::size_t>(q) + j]);
    }
  // The cache needs 2^q strings per node, 256 at q = 8. Beyond that it would outgrow its use, and
  // each deviance is formatted on its own.
  const bool cache = q <= 8;
  std::vector<std::string> dev_text(cache ? static_cast<std::size_t>(N) << q : 0);
  for (long i = 0; i < cases.n; i++) {
    const int u = p.node[i];
    append_int(buf, i + 1);
    buf += ',';
    // Exactly one of the two fields is filled. Case 3 ending at terminal node 7 starts "3,7,";
    // stopped at internal node 7 it starts "3,,7".
    if (!p.stopped[i]) append_int(buf, u);
    buf += ',';
    if (p.stopped[i]) append_int(buf, u);
    buf += probs[u];
    buf += ',';
    const double dev = r.deviance[static_cast<std::size_t>(i)];
    // NaN marks a case without a deviance; its last field stays empty.
    if (!std::isnan(dev)) {
      if (cache) {
        std::size_t pattern = 0;
        // Outcome j becomes bit j: outcomes 1, 0, 1 give pattern 5, and at node 2 with q = 3 the
        // index is 2 * 8 + 5 = 21. This needs outcomes of 0 or 1. An unknown one, -1, would set
        // every higher bit and lead outside dev_text, so such a case must carry a NaN deviance.
        for (int j = 0; j < q; j++) pattern |= static_cast<std::size_t>(cases.outcomes[j][i]) << j;
        std::string& text = dev_text[(static_cast<std::size_t>(u) << q) | pattern];
        // An empty string means not formatted yet, as append_real always writes something.
        if (text.empty()) append_real(text, dev);
        buf += text;
      } else {
        append_real(buf, dev);
      }
    }
    buf += '\n';
    // Output leaves in pieces of about 1 MiB, so memory does not grow with the number of cases.
    if (buf.size() > (1u << 20)) flush(out, buf, target);
  }
  flush(out, buf, target);
}

namespace {
// The lines every fit shares: the subtree, the cases and deviance per node, the total.
std::string routing_summary(const PredictModel& model, const CaseTable& cases, const Subtree& subtree,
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
    // Counted in a pass of its own, because the heading comes before the node lines.
    if (!subtree.terminal[t]) continue;
    n_terminal++;
  }
  s += "cases per node (" + std::to_string(n_terminal) + " terminal nodes):\n";
  std::vector<long> stopped_at(static_cast<std::size_t>(N), 0);
  for (long i = 0; i < cases.n; i++)
    if (p.stopped[i]) stopped_at[p.node[i]]++;
  for (int t = 0; t < N; t++) {
    // A terminal node is listed even with no cases, an internal one only if some case stopped
    // there.
    if (!subtree.terminal[t] && stopped_at[t] == 0) continue;
    const long here = subtree.terminal[t] ? p.reached[t] : stopped_at[t];
    s += "  node " + std::to_string(t) + (subtree.terminal[t] ? "" : " (internal, stopped here)") + ": " +
         cases_text(here);
    if (d.known[t] > 0) s += ", deviance " + real(d.deviance[t]) + " over " + std::to_string(d.known[t]);
    s += "\n";
  }
  s += "stopped at an internal node (a category the learning data did not have, or a missing entry where "
       "they had none): " + cases_text(p.n_stopped) + "\n";
  // unknown counts cases with at least one outcome missing, partly those among them with another
  // one known. With three outcomes, one missing adds to both, three missing to unknown only.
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
}  // namespace

// After the shared lines comes one on the fit. A growing fit used by default, for want of exact
// fits in the model file, is told apart from one that was asked for.
std::string summary_text(const PredictModel& model, const CaseTable& cases, const Predictions& r) {
  std::string s = routing_summary(model, cases, r.subtree, r.routing, r.summary);
  if (r.fit == Fit::kExact)
    s += "probabilities and deviances from the exact fit (constant outcomes at (ones + 0.5) / (n + 1); boundary nodes "
         "mixed with weight 0.5 / (n + 1) of those rates)\n";
  else if (r.fit_defaulted)
    s += "probabilities and deviances from the growing fit: the model file (version " + std::to_string(model.version) +
         ") carries no exact fits\n";
  else
    s += "probabilities and deviances from the growing fit, as cross-validation scores it\n";
  return s;
}


}  // namespace predict
