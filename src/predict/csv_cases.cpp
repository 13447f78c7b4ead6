// Cases from a CSV file with the run's column names, in any order. The text is read by the
// run's own CSV field rules (run/csv_text.h), so a case reads as the run read it; what is this
// reader's own is the columns' roles, taken from the model. Unlike the run, an outcome may be
// unknown: its column absent, its field empty or NA, or the run's missing code.
#include <cmath>
#include <limits>
#include <map>

#include "predict/cases.h"
#include "run/csv_text.h"
#include "run/token_text.h"

namespace predict {

namespace {

CaseTable cases_of(const std::string& text, const std::string& where, const PredictModel& model) {
  const int n_cols = model.n_meas + model.n_out;
  CsvCursor cur = csv_cursor(text, where);

  std::map<std::string, int> model_column;
  for (int c = 0; c < n_cols; c++) model_column.emplace(model.column_names[c], c);

  // The header: every name one of the run's columns (each once, by the field rules).
  const CsvHeader header = read_csv_header(cur);
  const std::size_t n_fields = header.names.size();
  std::vector<int> column_of_field(n_fields);
  std::vector<int> field_of_column(static_cast<std::size_t>(n_cols), -1);
  for (std::size_t k = 0; k < n_fields; k++) {
    const std::string& name = header.names[k];
    auto it = model_column.find(name);
    if (it == model_column.end())
      throw PredictError{where + ": the column " + quoted(name) +
                         " was not in the run's data; the cases need the run's columns only"};
    column_of_field[k] = it->second;
    field_of_column[it->second] = static_cast<int>(k);
  }
  // Outcome columns may be left out (outcomes not known); every other column of the run is needed.
  for (int c = 0; c < n_cols; c++)
    if (field_of_column[c] < 0 && model.outcome_of_column[c] < 0)
      throw PredictError{where + ": no column " + quoted(model.column_names[c]) + ", which the run had"};

  CaseTable cases;
  cases.where = where;
  cases.values.assign(static_cast<std::size_t>(model.n_read), FloatVec());
  cases.outcomes.assign(static_cast<std::size_t>(model.n_out), std::vector<signed char>());
  // Without a code in the run, a missing entry gets one that no finite value can equal.
  const float code = model.has_missing ? model.missing_code : -std::numeric_limits<float>::infinity();
  bool any_missing = false;
  CsvRecord rec;
  for (long r = 1; next_csv_row(cur, header, r, rec); r++) {
    for (std::size_t k = 0; k < n_fields; k++) {
      const CsvField& f = rec.fields[k];
      const int c = column_of_field[k];
      auto at = [&] { return csv_row_where(cur, r, rec) + ", column " + quoted(header.names[k]); };
      float v = 0;
      const std::string_view number_text = csv_number_text(f);
      const bool number = !csv_is_missing(f) && parse_real_token(number_text.data(), number_text.size(), v);
      if (const int o = model.outcome_of_column[c]; o >= 0) {
        signed char y;
        if (f.text == "0" || f.text == "1")
          y = static_cast<signed char>(f.text[0] - '0');
        else if (csv_is_missing(f) || (model.has_missing && number && v == model.missing_code))
          y = -1;
        else
          throw PredictError{at() + ": found " + quoted(f.text) +
                             ", expected an outcome, 0 or 1 (or an empty field or NA where it is not known)"};
        cases.outcomes[o].push_back(y);
        continue;
      }
      const int e = model.covariate_of_column[c];
      if (e < 0) continue;  // an ignored column may hold anything, an identifier say
      if (csv_is_missing(f)) {
        any_missing = true;
        v = code;
      } else if (!number) {
        throw PredictError{at() + ": found " + quoted(f.text) +
                           ", expected a number (or an empty field or NA when missing)"};
      }
      cases.values[e].push_back(v);
    }
    cases.n = r;
  }
  if (cases.n == 0) throw PredictError{where + ": the file has a header row and no data rows"};
  // An outcome column left out is unknown in every case.
  for (auto& y : cases.outcomes)
    if (y.empty()) y.assign(static_cast<std::size_t>(cases.n), -1);
  cases.has_missing = model.has_missing || any_missing;
  cases.missing_code = code;
  return cases;
}

}  // namespace

CaseTable csv_cases_from_text(const std::string& text, const std::string& where, const PredictModel& model) {
  try {
    return cases_of(text, where, model);
  } catch (const CsvError& e) {
    throw PredictError{e.line};
  }
}

CaseTable read_csv_cases(const std::string& path, const PredictModel& model) {
  if (!model.csv)
    throw PredictError{"--csv " + path + ": the model's run read a plain data file, so its columns have no names; "
                       "give the cases as a data file in its layout"};
  std::string text;
  try {
    text = read_csv_file(path, "");
  } catch (const CsvError& e) {
    throw PredictError{e.line};
  }
  return csv_cases_from_text(text, "CSV file \"" + path + "\"", model);
}

}  // namespace predict
