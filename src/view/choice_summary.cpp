// The sentence about the choice.
#include "view/choice_summary.h"

#include <algorithm>
#include <cmath>

#include "view/html_text.h"

ReportCvStats view_summary(const ViewInput& v) {
  ReportCvStats s = summarize_cv(*v.report);
  const int b = v.model ? v.model->best_min : 0;
  if (b > 0 && b <= static_cast<int>(s.mean.size()) && std::isfinite(s.mean[b - 1])) s.best = b;
  return s;
}

std::vector<int> within_of_minimum(const ReportCvStats& s, double margin) {
  std::vector<int> out;
  if (s.best == 0 || !std::isfinite(margin)) return out;
  const double limit = s.mean[s.best - 1] + margin;
  for (int k = 1; k <= static_cast<int>(s.mean.size()); k++)
    if (std::isfinite(s.mean[k - 1]) && s.mean[k - 1] <= limit) out.push_back(k);
  return out;
}

std::string threshold_list(const std::vector<int>& k) {
  std::vector<std::string> runs;
  for (std::size_t i = 0; i < k.size();) {
    std::size_t j = i;
    while (j + 1 < k.size() && k[j + 1] == k[j] + 1) j++;
    // Two neighbours read better as two items than as a range.
    if (j == i + 1) j = i;
    runs.push_back(j == i ? std::to_string(k[i]) : std::to_string(k[i]) + " to " + std::to_string(k[j]));
    i = j + 1;
  }
  if (k.empty()) return "no threshold";
  // A scattered set of many thresholds is summarised rather than listed.
  if (runs.size() > 8)
    return std::to_string(k.size()) + " thresholds from " + std::to_string(k.front()) + " to " + std::to_string(k.back());
  std::string s = k.size() == 1 ? "threshold " : "thresholds ";
  for (std::size_t i = 0; i < runs.size(); i++) s += (i == 0 ? "" : i + 1 == runs.size() ? " and " : ", ") + runs[i];
  return s;
}

namespace {

std::string leaves_range(const Report& r, const std::vector<int>& k) {
  int lo = r.leaves[k.front()], hi = lo;
  for (int t : k) lo = std::min(lo, r.leaves[t]), hi = std::max(hi, r.leaves[t]);
  return lo == hi ? count_of(lo, "terminal node", "terminal nodes") : std::to_string(lo) + " to " + std::to_string(hi) + " terminal nodes";
}

// `others`: the thresholds near the minimum, the minimum itself left out.
std::string near_clause(const Report& r, const std::vector<int>& others, const std::string& measure, double margin) {
  const std::string m = measure + " (" + fixed(margin, 2) + ")";
  if (others.empty()) return "no other threshold has a mean within one " + m + " of it";
  const bool one = others.size() == 1;
  return threshold_list(others) + " (" + leaves_range(r, others) +
         (one ? ") has a mean" : ") have means") + " within one " + m + " of it";
}

std::vector<int> without(std::vector<int> k, int best) {
  std::erase(k, best);
  return k;
}

}  // namespace

std::string choice_sentence(const ViewInput& v, const ReportCvStats& s) {
  const Report& r = *v.report;
  if (s.reps == 0) return "The report has no cross-validation rows, so no subtree is recommended.";
  if (s.best == 0) return "No threshold has a finite mean cross-validated deviance, so no subtree is recommended.";
  std::string h = "The smallest mean cross-validated deviance is " + fixed(s.mean[s.best - 1], 3) + " at threshold " +
                  std::to_string(s.best) + " (" + count_of(r.leaves[s.best], "terminal node", "terminal nodes") + ")";
  const double sd = s.reps >= 2 ? s.sd[s.best - 1] : std::nan("");
  const double se = v.model && !v.model->se.empty() ? v.model->se[s.best - 1] : std::nan("");
  const std::vector<int> by_sd = without(within_of_minimum(s, sd), s.best), by_se = without(within_of_minimum(s, se), s.best);
  std::vector<std::string> clauses;
  if (std::isfinite(sd)) clauses.push_back(near_clause(r, by_sd, "standard deviation over the repetitions", sd));
  if (std::isfinite(se)) clauses.push_back(near_clause(r, by_se, "per-case standard error", se));
  const bool clear = by_sd.empty() && by_se.empty();
  if (clauses.empty()) {
    h += "; with " + std::string(s.reps == 1 ? "one repetition" : "these repetitions") +
         " and no model file there is no spread to judge how clear-cut that is.";
  } else {
    h += clear ? " and is clear-cut: " : ", but the choice is not clear-cut: ";
    h += clauses[0] + (clauses.size() > 1 ? std::string(clear ? ", and " : "; ") + clauses[1] : "") + ".";
  }
  if (v.model && v.model->best_1se > 0)
    h += " The one-standard-error rule chooses threshold " + std::to_string(v.model->best_1se) + " (" +
         count_of(r.leaves[v.model->best_1se], "terminal node", "terminal nodes") + ").";
  return h;
}

std::string choice_phrase(const ViewInput& v) {
  switch (v.choice) {
    case Choice::smallest_mean: return "the smallest mean cross-validated deviance";
    case Choice::one_se: return "the one-standard-error rule";
    case Choice::asked: return "the threshold asked for (--threshold " + std::to_string(v.threshold) + ")";
    case Choice::none: break;
  }
  return "no choice (no cross-validated deviance): the grown tree";
}
