// Cases from columns in memory, checked as the readers check a file's.
#include "prediction/case_table.h"

#include <cmath>
#include <limits>

namespace predict {

// Works in two passes: the first matches each given column to one of the run's and checks its
// size, the second converts the values in the run's column order. The order in which the columns
// are given therefore does not matter.
CaseTable case_table(const PredictModel& model, const std::vector<CaseColumn>& columns, const std::string& where) {
  const int n_cols = model.n_meas + model.n_out;
  CaseTable t;
  t.where = where;
  // The run's code where it had one, so that routing recodes as the run did; else a value no
  // finite entry equals.
  t.has_missing = true;
  // Minus infinity is free to serve as the code because every value not flagged missing is checked
  // to be finite.
  t.missing_code = model.has_missing ? model.missing_code : -std::numeric_limits<float>::infinity();
  std::vector<const CaseColumn*> of_column(static_cast<std::size_t>(n_cols), nullptr);
  bool sized = false;
  for (const CaseColumn& c : columns) {
    int col = c.column;
    const std::string label = col > 0 ? "column " + std::to_string(col) : "column \"" + c.name + "\"";
    // Number 0 means look up by name, and the first named column that matches wins. A negative
    // number skips the search and fails the range check below.
    if (col == 0) {
      for (int k = 0; k < n_cols && col == 0; k++)
        if (model.column_named[k] && model.column_names[k] == c.name) col = k + 1;
      if (col == 0) throw PredictError{where + ": " + label + ": the run had no column of that name"};
    }
    if (col < 1 || col > n_cols)
      throw PredictError{where + ": " + label + ": the run's columns are 1 to " + std::to_string(n_cols)};
    const int code = model.column_codes[col - 1];
    if (code == 0) throw PredictError{where + ": " + label + ": the run ignored this column"};
    // Also catches one column given once by number and once by name.
    if (of_column[col - 1] != nullptr) throw PredictError{where + ": " + label + ": given twice"};
    if (!c.missing.empty() && c.missing.size() != c.values.size())
      throw PredictError{where + ": " + label + ": " + std::to_string(c.missing.size()) + " missing flags for " +
                         std::to_string(c.values.size()) + " values"};
    // The first column sets the number of cases, even when it is empty; the flag is needed because
    // n = 0 is then a real size.
    if (!sized) {
      t.n = static_cast<long>(c.values.size());
      sized = true;
    } else if (static_cast<long>(c.values.size()) != t.n) {
      throw PredictError{where + ": " + label + ": " + std::to_string(c.values.size()) + " values where the first column has " +
                         std::to_string(t.n)};
    }
    of_column[col - 1] = &c;
  }
  t.values.assign(static_cast<std::size_t>(model.n_read), FloatVec());
  // Every outcome starts as unknown, so an outcome column that was not given needs no further
  // work.
  t.outcomes.assign(static_cast<std::size_t>(model.n_out),
                    std::vector<signed char>(static_cast<std::size_t>(t.n), -1));
  for (int k = 0; k < n_cols; k++) {
    const CaseColumn* c = of_column[k];
    const int e = model.covariate_of_column[k], j = model.outcome_of_column[k];
    const std::string label = "column " + std::to_string(k + 1);
    // Only a covariate is indispensable; an outcome or an ignored column may be absent.
    if (c == nullptr) {
      if (e >= 0) throw PredictError{where + ": " + label + ": a covariate of the run, needed to route the cases"};
      continue;
    }
    for (long i = 0; i < t.n; i++) {
      // An empty flag vector means that nothing is missing. The value of a flagged entry is not
      // checked, so it may be NaN.
      const bool missing = !c->missing.empty() && c->missing[i] != 0;
      const double x = c->values[i];
      const std::string at = where + ", case " + std::to_string(i + 1) + ", " + label;
      if (!missing && !std::isfinite(x)) throw PredictError{at + ": a value that is not finite (flag it missing)"};
      if (j >= 0) {
        if (!missing && x != 0 && x != 1) throw PredictError{at + ": an outcome is 0 or 1"};
        t.outcomes[j][i] = missing ? -1 : static_cast<signed char>(x);
        continue;
      }
      const float v = missing ? t.missing_code : static_cast<float>(x);
      // Tested on the double: 1e39 is finite there but exceeds the largest float, about 3.4e38.
      if (!missing && !(std::fabs(x) <= static_cast<double>(std::numeric_limits<float>::max())))
        throw PredictError{at + ": beyond single precision"};
      // Compared after narrowing to float, as the value will be stored, so a double that merely
      // rounds to the code is refused too. Otherwise a real value would pass for a missing one.
      if (!missing && model.has_missing && v == t.missing_code)
        throw PredictError{at + ": the run's missing code as a value (flag it missing)"};
      t.values[e].push_back(v);
    }
  }
  return t;
}

}  // namespace predict
