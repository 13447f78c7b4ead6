// Cases from a CSV file with the run's column names: the run's own CSV reader turns it into the
// equivalent data file with the run's column roles and missing code, its columns are put in the
// run's order by name, and the data file reader takes it from there.
#include <cstdio>
#include <cstring>
#include <map>

#include "base/fatal_error.h"
#include "predict/cases.h"
#include "run/csv_reader.h"
#include "run/token_text.h"

namespace predict {

namespace {
// The CSV reader's lines are the run's: they start with its name.
std::string as_own_line(std::string line) {
  const std::string prefix = "nalvo: ";
  if (line.rfind(prefix, 0) == 0) line.erase(0, prefix.size());
  while (!line.empty() && line.back() == '\n') line.pop_back();
  return line;
}

// The space-separated tokens of one line of the equivalent data file.
std::vector<std::string_view> split_line(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at <= line.size()) {
    std::size_t end = line.find(' ', at);
    if (end == std::string_view::npos) end = line.size();
    out.push_back(line.substr(at, end - at));
    at = end + 1;
  }
  return out;
}
}  // namespace

CaseTable read_csv_cases(const std::string& path, const PredictModel& model) {
  const std::string where = "CSV file \"" + path + "\"";
  if (!model.csv)
    throw PredictError{"--csv " + path + ": the model's run read a plain data file, so its columns have no names; "
                       "give the cases as a data file in its layout"};
  CsvSettings settings;
  settings.file = path;
  settings.outcomes = model.csv->outcomes;
  settings.nominal = model.csv->nominal;
  settings.ordinal = model.csv->ordinal;
  settings.ignore = model.csv->ignore;
  // Empty fields are the run's missing entries; without a code in the run, the reader picks one
  // below every value, and such entries have no place in the tree.
  std::optional<std::string> code;
  if (model.has_missing) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(model.missing_code));
    code = buf;
  }
  CsvData csv;
  try {
    csv = read_csv(settings, code, false);
  } catch (const FatalError& e) {
    throw PredictError{as_own_line(e.message)};
  }

  const int n_cols = model.n_meas + model.n_out;
  std::map<std::string, int> column_of;
  for (std::size_t c = 0; c < csv.names.size(); c++) column_of.emplace(csv.names[c], static_cast<int>(c));
  std::vector<int> from(static_cast<std::size_t>(n_cols));
  for (int c = 0; c < n_cols; c++) {
    auto it = column_of.find(model.column_names[c]);
    if (it == column_of.end())
      throw PredictError{where + ": no column \"" + shown_token(model.column_names[c]) + "\", which the run had"};
    from[c] = it->second;
    column_of.erase(it);
  }
  if (!column_of.empty())
    throw PredictError{where + ": the column \"" + shown_token(column_of.begin()->first) +
                       "\" was not in the run's data; the cases need the run's columns only"};

  // The equivalent data file with its columns in the run's order: header, codes, rows.
  const std::string& in = csv.data_text;
  std::string text;
  text.reserve(in.size() + 1);
  std::size_t at = 0;
  for (int line = 0; at < in.size(); line++) {
    std::size_t end = in.find('\n', at);
    if (end == std::string::npos) end = in.size();
    const std::string_view row(in.data() + at, end - at);
    if (line == 0) {
      text.append(row);
    } else {
      const std::vector<std::string_view> tok = split_line(row);
      if (tok.size() != static_cast<std::size_t>(n_cols)) throw PredictError{where + ": internal error: a row of the equivalent data"};
      for (int c = 0; c < n_cols; c++) {
        if (c > 0) text += ' ';
        text.append(tok[from[c]]);
      }
    }
    text += '\n';
    at = end + 1;
  }
  std::FILE* f = fmemopen(text.data(), text.size(), "rb");
  if (f == nullptr) throw PredictError{where + ": " + std::strerror(errno)};
  CaseTable cases;
  try {
    cases = read_data_stream(f, where, model);
  } catch (...) {
    std::fclose(f);
    throw;
  }
  std::fclose(f);
  if (!model.has_missing && csv.has_missing) {
    cases.has_missing = true;
    cases.missing_code = std::strtof(csv.missing_code.c_str(), nullptr);
  }
  return cases;
}

}  // namespace predict
