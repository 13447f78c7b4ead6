// The sentence about the choice.
#include "view/choice_summary.h"

#include <cmath>

#include "view/html_text.h"

// Starts from the statistics of the report's rows and replaces only best. The model's threshold is
// taken when it lies within the means and its mean is finite; with 12 means, a best_min of 0 or 13
// leaves the report's own minimum in place.
ReportCvStats view_summary(const ViewInput& v) {
  ReportCvStats s = summarize_cv(*v.report);
  const int b = v.model ? v.model->best_min : 0;
  if (b > 0 && b <= static_cast<int>(s.mean.size()) && std::isfinite(s.mean[b - 1])) s.best = b;
  return s;
}

// Thresholds count from 1, so 0 can stand for no choice. The upper bound lets callers index the
// report's thresholds with the result minus 1.
int one_se_choice(const ViewInput& v) {
  if (!v.model) return 0;
  const int b = v.model->best_1se;
  return b > 0 && b <= static_cast<int>(v.report->thresholds.size()) ? b : 0;
}

// NaN covers a missing model as well as a k outside the stored errors, 0 included, so callers need
// only one isfinite test.
double se_at(const ViewInput& v, int k) {
  if (!v.model || k < 1 || k > static_cast<int>(v.model->se.size())) return std::nan("");
  return v.model->se[k - 1];
}

// A choice of asked or none also yields the smallest mean here, so the headline can name another
// subtree than the one shown.
Choice headline_rule(const ViewInput& v) {
  // The default is the rule nalvo-predict applies by default, so that the page recommends the
  // subtree a prediction without options uses.
  return v.choice == Choice::one_se ? Choice::one_se : Choice::smallest_mean;
}

namespace {

std::string terminal_nodes(int n) { return count_of(n, "terminal node", "terminal nodes"); }

}  // namespace

std::string choice_sentence(const ViewInput& v, const ReportCvStats& s) {
  const Report& r = *v.report;
  // Both early returns must precede the lookups below, which read the means at s.best - 1.
  if (s.reps == 0) return "The report has no cross-validation rows, so no subtree is recommended.";
  if (s.best == 0) return "No threshold has a finite mean cross-validated deviance, so no subtree is recommended.";
  const int bm = s.best, b1 = one_se_choice(v);
  const double mm = s.mean[bm - 1], se = se_at(v, bm);
  std::string h;
  if (headline_rule(v) == Choice::one_se) {
    // Means are indexed from threshold 1 at slot 0, while leaves has the grown tree at slot 0;
    // hence b1 - 1 for one and b1 for the other.
    const double m1 = s.mean[b1 - 1];
    h = "Recommended: the subtree at threshold " + std::to_string(b1) + " (" + terminal_nodes(r.leaves[b1]) +
        ", mean cross-validated deviance " + fixed(m1, 3) + "), by the one-standard-error rule: the fewest terminal "
        "nodes among the subtrees whose mean is at most the smallest mean plus one per-case standard error (" +
        fixed(mm, 3) + " + " + fixed(se, 2) + " = " + fixed(mm + se, 3) + ").";
    // The alternative's gain is the difference of the two means: 212.100 against 210.500 prints as
    // 1.600 lower.
    if (b1 != bm)
      h += " Alternative: the smallest mean, " + fixed(mm, 3) + " at threshold " + std::to_string(bm) + " (" +
           terminal_nodes(r.leaves[bm]) + "), " + fixed(m1 - mm, 3) + " lower, less than one per-case standard error.";
    else
      h += " It has the smallest mean too: no subtree with fewer terminal nodes comes that close.";
    return h;
  }
  h = "Recommended: the subtree at threshold " + std::to_string(bm) + " (" + terminal_nodes(r.leaves[bm]) +
      "), by the smallest mean cross-validated deviance (" + fixed(mm, 3) + ").";
  // The order of the tests matters: a b1 above 0 implies a model, so the last two branches only
  // tell a missing model file from one without a usable choice.
  if (b1 > 0 && b1 != bm)
    h += " Alternative: the one-standard-error rule's subtree at threshold " + std::to_string(b1) + " (" +
         terminal_nodes(r.leaves[b1]) + ", mean " + fixed(s.mean[b1 - 1], 3) + ", " + fixed(s.mean[b1 - 1] - mm, 3) +
         " above the smallest mean, within one per-case standard error, " + fixed(se, 2) + ").";
  else if (b1 > 0)
    h += " The one-standard-error rule chooses the same subtree.";
  else if (!v.model)
    h += " Without the model file there is no per-case standard error, so the one-standard-error rule cannot be applied.";
  else
    h += " The model file has no one-standard-error choice: it has no per-case standard error at the smallest mean.";
  return h;
}

// Returns an empty string without a best threshold, since both figures are read there. The spread
// needs two repetitions; the standard error sentence is added only when se_at gives a finite
// number.
std::string yardstick_sentences(const ViewInput& v, const ReportCvStats& s) {
  if (s.best == 0) return "";
  const std::string at = " at threshold " + std::to_string(s.best);
  std::string h;
  if (s.reps >= 2)
    h = "The spread over repetitions (standard deviation " + fixed(s.sd[s.best - 1], 2) + at +
        ") measures how much the mean moves when the same cases are dealt into other folds; it does not measure how "
        "much another sample of cases would change it.";
  else
    h = "With one repetition there is no spread over repetitions.";
  const double se = se_at(v, s.best);
  if (std::isfinite(se))
    h += " The per-case standard error (" + fixed(se, 2) + at +
         ") measures how much the mean would move with another sample of as many cases: it comes from the variation "
         "of the held-out cases' own deviance terms, and it is the yardstick of the one-standard-error rule.";
  return h;
}
// The none case, like a value outside the enumeration, leaves the switch and gets the phrase after
// it. The result is plain text, which the page escapes itself.
std::string choice_phrase(const ViewInput& v) {
  switch (v.choice) {
    case Choice::smallest_mean: return "the smallest mean cross-validated deviance";
    case Choice::one_se: return "the one-standard-error rule";
    case Choice::asked: return "the threshold asked for (--threshold " + std::to_string(v.threshold) + ")";
    case Choice::none: break;
  }
  return "no choice (no cross-validated deviance): the grown tree";
}
