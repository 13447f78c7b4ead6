// Cases from a CSV file with the run's column names, in any order. Fields follow the run's CSV
// rules (RFC 4180 quoting, LF or CRLF line ends, one leading byte-order mark, blanks around an
// unquoted field dropped, an empty field or an unquoted NA missing, a number as the run's token
// parser reads the whole field), so a case reads as the run read it. Unlike the run, an outcome
// may be unknown: its column absent, its field empty or NA, or the run's missing code.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>

#include "predict/cases.h"
#include "run/token_text.h"

namespace predict {

namespace {

struct Field {
  std::string text;
  bool quoted = false;
};

bool at_line_end(const std::string& s, std::size_t i) {
  return s[i] == '\n' || (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n');
}

long line_at(const std::string& s, std::size_t i) {
  long line = 1;
  for (std::size_t k = 0; k < i; k++) line += s[k] == '\n';
  return line;
}

// Text that no CSV reader of UTF-8 should guess at: UTF-16, two byte-order marks, NUL bytes,
// line ends of a lone CR. Returns the offset of the text after the byte-order mark.
std::size_t check_encoding(const std::string& s, const std::string& where) {
  if (s.size() >= 2 && ((s[0] == '\xFF' && s[1] == '\xFE') || (s[0] == '\xFE' && s[1] == '\xFF')))
    throw PredictError{where + ": the file is UTF-16 (it starts with a UTF-16 byte-order mark); save it as UTF-8"};
  const std::string bom = "\xEF\xBB\xBF";
  const std::size_t start = s.compare(0, 3, bom) == 0 ? 3 : 0;
  if (start == 3 && s.compare(3, 3, bom) == 0)
    throw PredictError{where + ": the file starts with two UTF-8 byte-order marks; save it with one at most"};
  if (const void* nul = std::memchr(s.data(), '\0', s.size())) {
    const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(nul) - s.data());
    throw PredictError{where + ", line " + std::to_string(line_at(s, at)) +
                       ": a NUL byte, so the file is not UTF-8 text (UTF-16 without a byte-order mark?); save it as UTF-8"};
  }
  for (std::size_t at = s.find('\r'); at != std::string::npos; at = s.find('\r', at + 1))
    if (at + 1 == s.size() || s[at + 1] != '\n')
      throw PredictError{where + ", line " + std::to_string(line_at(s, at)) +
                         ": a carriage return without a line feed; lines must end in LF or CRLF"};
  return start;
}

struct Cursor {
  const std::string& s;
  const std::string& where;
  std::size_t i;
  long line = 1;
};

// The next record into fields (reused), at most max_fields of them: a record with more is
// refused as soon as the field past the limit starts, so a long row costs no more than the
// header. Returns the number of fields, 0 at the end of the text.
std::size_t next_record(Cursor& cur, std::vector<Field>& fields, std::size_t max_fields, long& rec_line,
                        const std::string& too_many) {
  const std::string& s = cur.s;
  const std::size_t n = s.size();
  std::size_t& i = cur.i;
  while (i < n && at_line_end(s, i)) {
    i += s[i] == '\r' ? 2 : 1;
    cur.line++;
  }
  if (i >= n) return 0;
  rec_line = cur.line;
  std::size_t used = 0;
  for (;;) {
    if (used == max_fields)
      throw PredictError{cur.where + ", line " + std::to_string(rec_line) + ": " + too_many};
    if (used == fields.size()) fields.emplace_back();
    Field& f = fields[used];
    f.text.clear();
    f.quoted = false;
    auto field_at = [&] { return cur.where + ", line " + std::to_string(cur.line) + ", field " + std::to_string(used + 1); };
    if (i < n && s[i] == '"') {
      f.quoted = true;
      const long opened = cur.line;
      i++;
      for (;;) {
        if (i >= n)
          throw PredictError{cur.where + ", line " + std::to_string(opened) +
                             ": the file ends inside a quoted field opened on that line"};
        if (s[i] == '"') {
          if (i + 1 < n && s[i + 1] == '"') {
            f.text.push_back('"');
            i += 2;
            continue;
          }
          i++;
          break;
        }
        if (s[i] == '\n') cur.line++;
        f.text.push_back(s[i++]);
      }
      if (i < n && s[i] != ',' && !at_line_end(s, i))
        throw PredictError{field_at() + ": text after the closing quote of a quoted field"};
    } else {
      const std::size_t start = i;
      while (i < n && s[i] != ',' && !at_line_end(s, i)) {
        if (s[i] == '"')
          throw PredictError{field_at() +
                             ": a double quote inside an unquoted field (quote the whole field and double the quote)"};
        i++;
      }
      std::size_t b = start, e = i;
      while (b < e && (s[b] == ' ' || s[b] == '\t')) b++;
      while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) e--;
      f.text.assign(s, b, e - b);
    }
    used++;
    if (i < n && s[i] == ',') {
      i++;
      continue;
    }
    break;
  }
  if (i < n) {
    i += s[i] == '\r' ? 2 : 1;
    cur.line++;
  }
  return used;
}

bool is_missing(const Field& f) { return f.text.empty() || (!f.quoted && f.text == "NA"); }

}  // namespace

CaseTable csv_cases_from_text(const std::string& text, const std::string& where, const PredictModel& model) {
  const int n_cols = model.n_meas + model.n_out;
  Cursor cur{text, where, check_encoding(text, where)};

  std::map<std::string, int> model_column;
  for (int c = 0; c < n_cols; c++) model_column.emplace(model.column_names[c], c);

  // The header: every name one of the run's columns, each once.
  std::vector<Field> header;
  long line = 0;
  const std::size_t n_fields =
      next_record(cur, header, static_cast<std::size_t>(n_cols) + 1, line,
                  "the header names more columns than the run had (" + std::to_string(n_cols) + ")");
  if (n_fields == 0) throw PredictError{where + ": the file is empty; a header row of column names is expected"};
  std::vector<int> column_of_field(n_fields);
  std::vector<int> field_of_column(static_cast<std::size_t>(n_cols), -1);
  for (std::size_t k = 0; k < n_fields; k++) {
    const std::string& name = header[k].text;
    const std::string at = where + ", header, column " + std::to_string(k + 1);
    if (name.empty()) throw PredictError{at + ": the column has no name"};
    auto it = model_column.find(name);
    if (it != model_column.end() && field_of_column[it->second] >= 0)
      throw PredictError{where + ", header: the name " + quoted(name) + " is used by columns " +
                         std::to_string(field_of_column[it->second] + 1) + " and " + std::to_string(k + 1)};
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
  std::vector<Field> rec;
  const std::string too_many = "more fields than the header's " + std::to_string(n_fields) + " columns";
  for (long r = 1;; r++) {
    const std::size_t got = next_record(cur, rec, n_fields, line, too_many);
    if (got == 0) break;
    auto row = [&] { return where + ", row " + std::to_string(r) + " (line " + std::to_string(line) + ")"; };
    if (got < n_fields)
      throw PredictError{row() + ": the row ends after column " + quoted(header[got - 1].text) + ", " +
                         std::to_string(got) + " of the " + std::to_string(n_fields) + " fields"};
    for (std::size_t k = 0; k < n_fields; k++) {
      const Field& f = rec[k];
      const int c = column_of_field[k];
      auto at = [&] { return row() + ", column " + quoted(header[k].text); };
      float v = 0;
      const bool number = !is_missing(f) && parse_real_token(f.text.c_str(), f.text.size(), v);
      if (const int o = model.outcome_of_column[c]; o >= 0) {
        signed char y;
        if (f.text == "0" || f.text == "1")
          y = static_cast<signed char>(f.text[0] - '0');
        else if (is_missing(f) || (model.has_missing && number && v == model.missing_code))
          y = -1;
        else
          throw PredictError{at() + ": found " + quoted(f.text) +
                             ", expected an outcome, 0 or 1 (or an empty field or NA where it is not known)"};
        cases.outcomes[o].push_back(y);
        continue;
      }
      const int e = model.covariate_of_column[c];
      if (e < 0) continue;  // an ignored column may hold anything, an identifier say
      if (is_missing(f)) {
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

CaseTable read_csv_cases(const std::string& path, const PredictModel& model) {
  const std::string where = "CSV file \"" + path + "\"";
  if (!model.csv)
    throw PredictError{"--csv " + path + ": the model's run read a plain data file, so its columns have no names; "
                       "give the cases as a data file in its layout"};
  errno = 0;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) throw PredictError{"cannot open " + where + ": " + std::strerror(errno)};
  std::string text;
  char buf[1 << 16];
  std::size_t got;
  bool text_like = true;
  while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) {
    // A NUL byte is refused before the rest is read, so an endless device stops at once.
    if (std::memchr(buf, '\0', got) != nullptr) {
      text.append(buf, got);
      text_like = false;
      break;
    }
    text.append(buf, got);
  }
  const bool failed = std::ferror(f);
  const int err = errno;
  std::fclose(f);
  if (failed) throw PredictError{where + ": read error: " + std::strerror(err ? err : EIO)};
  if (!text_like) check_encoding(text, where);
  return csv_cases_from_text(text, where, model);
}

}  // namespace predict
