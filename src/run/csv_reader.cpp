// The CSV reader: fields as RFC 4180 has them (commas, double quotes with "" inside, CRLF or
// LF line ends), a header row of names, and the roles of the columns given by name. Every
// check is made before anything is written, and the data-file twin keeps the CSV's column
// order, so column numbers in later messages and in the report are the CSV's own.
#include "run/csv_reader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>

#include "base/fatal_error.h"
#include "run/token_text.h"

namespace {

struct Field {
  std::string text;
  bool quoted = false;
};

struct CsvRecord {
  std::vector<Field> fields;
  long line = 0;  // the line the record starts on
};

// Walks the text record by record; a line with nothing on it is no record. The fields of
// the current record are reused from one record to the next, so no record is held after it.
struct CsvCursor {
  const std::string* text;
  const std::string* where;
  std::size_t i = 0;
  long line = 1;
  CsvCursor(const std::string& t, const std::string& w) : text(&t), where(&w) {
    if (t.compare(0, 3, "\xEF\xBB\xBF") == 0) i = 3;
  }
};

bool at_line_end(const std::string& s, std::size_t i) {
  return s[i] == '\n' || (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n');
}

bool next_record(CsvCursor& cur, CsvRecord& rec) {
  const std::string& s = *cur.text;
  const std::string& where = *cur.where;
  const std::size_t n = s.size();
  std::size_t& i = cur.i;
  while (i < n && at_line_end(s, i)) {
    i += s[i] == '\r' ? 2 : 1;
    cur.line++;
  }
  if (i >= n) return false;
  rec.line = cur.line;
  std::size_t used = 0;
  for (;;) {
    if (used == rec.fields.size()) rec.fields.emplace_back();
    Field& f = rec.fields[used];
    f.text.clear();
    f.quoted = false;
    auto field_at = [used] { return ", field " + std::to_string(used + 1); };
    if (i < n && s[i] == '"') {
      f.quoted = true;
      const long opened = cur.line;
      i++;
      for (;;) {
        if (i >= n)
          input_error(where + ", line " + std::to_string(opened) +
                      ": the file ends inside a quoted field opened on that line");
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
        input_error(where + ", line " + std::to_string(cur.line) + field_at() +
                    ": text after the closing quote of a quoted field");
    } else {
      const std::size_t start = i;
      while (i < n && s[i] != ',' && !at_line_end(s, i)) {
        if (s[i] == '"')
          input_error(where + ", line " + std::to_string(cur.line) + field_at() +
                      ": a double quote inside an unquoted field (quote the whole field and double the quote)");
        i++;
      }
      // Blanks around an unquoted field are layout, not part of a name or a number.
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
  rec.fields.resize(used);
  if (i < n) {  // at a line end
    i += s[i] == '\r' ? 2 : 1;
    cur.line++;
  }
  return true;
}

bool is_missing(const Field& f) { return !f.quoted ? f.text.empty() || f.text == "NA" : f.text.empty(); }

}  // namespace

CsvData csv_from_text(const std::string& text, const std::string& file, const CsvSettings& settings,
                      const std::optional<std::string>& missing_code, bool no_missing) {
  const std::string where = "nalvo: CSV file \"" + file + "\"";
  CsvCursor cur(text, where);
  CsvRecord header;
  if (!next_record(cur, header)) input_error(where + ": the file is empty; a header row of column names is expected");
  const CsvCursor rows_start = cur;

  CsvData out;
  const std::size_t n_cols = header.fields.size();
  std::map<std::string, std::size_t> column_of;
  for (std::size_t c = 0; c < n_cols; c++) {
    const std::string& name = header.fields[c].text;
    const std::string at = where + ", header, column " + std::to_string(c + 1);
    if (name.empty()) input_error(at + ": the column has no name");
    if (name.find_first_of("\r\n") != std::string::npos) input_error(at + ": a name holds a line break");
    auto [it, fresh] = column_of.emplace(name, c);
    if (!fresh)
      input_error(where + ", header: the name " + quoted(name) + " is used by columns " +
                  std::to_string(it->second + 1) + " and " + std::to_string(c + 1));
    out.names.push_back(name);
  }

  // Roles by name; every column without one is continuous.
  out.codes.assign(n_cols, 1);
  std::vector<const char*> role_of(n_cols, nullptr);
  const struct {
    const std::vector<std::string>* names;
    const char* option;
    int code;
  } roles[] = {{&settings.outcomes, "--outcomes", -1},
               {&settings.nominal, "--nominal", 3},
               {&settings.ordinal, "--ordinal", 2},
               {&settings.ignore, "--ignore", 0}};
  for (const auto& role : roles) {
    for (const std::string& name : *role.names) {
      auto it = column_of.find(name);
      if (it == column_of.end())
        input_error(where + ": " + role.option + " names " + quoted(name) + ", and no column of the header has that name");
      const std::size_t c = it->second;
      if (role_of[c] != nullptr)
        input_error(where + ": the column " + quoted(name) + " is given twice, in " + role_of[c] + " and in " +
                    role.option);
      role_of[c] = role.option;
      out.codes[c] = role.code;
    }
  }
  int n_out = 0, n_covariates = 0;
  for (int code : out.codes) {
    n_out += code < 0;
    n_covariates += code > 0;
  }
  if (n_out == 0) input_error(where + ": no outcome column; name the 0/1 columns with --outcomes");
  if (n_covariates == 0) input_error(where + ": every column is an outcome or ignored; a tree needs at least one covariate");

  std::optional<float> given_code;
  if (missing_code) {
    float v = 0;
    if (!parse_real_token(missing_code->c_str(), missing_code->size(), v))
      input_error("nalvo: the missing value \"" + shown_token(*missing_code) + "\" is not a finite number");
    given_code = v;
  }

  // The rows, checked; numbers keep their text, so the twin reads exactly what was checked.
  bool any_missing = false;
  double least = 0;  // outcomes are 0 or 1, so no code above -1 is ever chosen
  long n_rows = 0;
  CsvRecord rec;
  for (long r = 1; next_record(cur, rec); r++) {
    if (r > INT_MAX) input_error(where + ": more rows than can be counted");
    n_rows = r;
    // Messages are built only when needed: these run once per field of a large file.
    auto row = [&] { return where + ", row " + std::to_string(r) + " (line " + std::to_string(rec.line) + ")"; };
    if (rec.fields.size() > n_cols)
      input_error(row() + ": " + std::to_string(rec.fields.size()) + " fields, the header names " +
                  std::to_string(n_cols) + " columns");
    if (rec.fields.size() < n_cols)
      input_error(row() + ": the row ends after column " + quoted(out.names[rec.fields.size() - 1]) + ", " +
                  std::to_string(rec.fields.size()) + " of the " + std::to_string(n_cols) + " fields");
    for (std::size_t c = 0; c < n_cols; c++) {
      const Field& f = rec.fields[c];
      auto at = [&] { return row() + ", column " + quoted(out.names[c]); };
      const int code = out.codes[c];
      if (code < 0) {
        if (f.text != "0" && f.text != "1")
          input_error(at() + ": found " + quoted(f.text) + ", expected an outcome, 0 or 1" +
                      (is_missing(f) ? " (an outcome cannot be missing)" : ""));
        continue;
      }
      if (is_missing(f)) {
        if (code == 0) continue;
        if (no_missing) input_error(at() + ": an empty or NA entry, and --no-missing says there are none");
        any_missing = true;
        continue;
      }
      float v = 0;
      if (!parse_real_token(f.text.c_str(), f.text.size(), v)) {
        if (code == 0) continue;  // an ignored column may hold anything, an identifier say
        input_error(at() + ": found " + quoted(f.text) + ", expected a number (or an empty field or NA when missing)");
      }
      if (v < least) least = v;
    }
  }

  if (n_rows == 0) input_error(where + ": the file has a header row and no data rows");

  std::string code_text;
  if (given_code) {
    code_text = *missing_code;
    out.has_missing = 1;
  } else if (any_missing) {
    const double code = std::floor(least) - 1;
    if (!(static_cast<float>(code) < static_cast<float>(least)) || code < -1e15)
      input_error(where + ": no whole number below every value of the file can stand for the missing entries; give one with --missing");
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.0f", code);
    code_text = buf;
    out.has_missing = 1;
  }
  out.missing_code = code_text;

  std::string& t = out.data_text;
  t = std::to_string(n_rows) + " " + std::to_string(n_cols - n_out) + " " + std::to_string(n_out) + "\n";
  for (std::size_t c = 0; c < n_cols; c++) t += std::to_string(out.codes[c]) + (c + 1 < n_cols ? " " : "\n");
  // Second pass, over rows already checked: the missing code is known only after the first.
  cur = rows_start;
  while (next_record(cur, rec)) {
    for (std::size_t c = 0; c < n_cols; c++) {
      const Field& f = rec.fields[c];
      float v = 0;
      if (out.codes[c] == 0 && (is_missing(f) || !parse_real_token(f.text.c_str(), f.text.size(), v)))
        t += "0";  // read and dropped by the run; only a number can stand there
      else if (is_missing(f))
        t += code_text;
      else
        t += f.text;
      t += c + 1 < n_cols ? " " : "\n";
    }
  }
  return out;
}

CsvData read_csv(const CsvSettings& settings, const std::optional<std::string>& missing_code, bool no_missing) {
  errno = 0;
  std::FILE* f = std::fopen(settings.file.c_str(), "rb");
  if (!f) input_error("nalvo: cannot open CSV file \"" + settings.file + "\": " + std::strerror(errno));
  std::string text;
  char buf[1 << 16];
  std::size_t got;
  while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, got);
  const bool failed = std::ferror(f);
  std::fclose(f);
  if (failed) input_error("nalvo: CSV file \"" + settings.file + "\": read error");
  return csv_from_text(text, settings.file, settings, missing_code, no_missing);
}

namespace {
void write_whole(const std::string& path, const std::string& text) {
  const std::string tmp = path + ".tmp" + std::to_string(getpid());
  errno = 0;
  std::FILE* f = std::fopen(tmp.c_str(), "wb");
  if (!f) input_error("nalvo: cannot write \"" + path + "\": " + std::strerror(errno));
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  ok = std::fflush(f) == 0 && ok;
  const int err = errno;
  ok = std::fclose(f) == 0 && ok;
  if (!ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
    const int e = ok ? errno : err;
    std::remove(tmp.c_str());
    input_error("nalvo: cannot write \"" + path + "\": " + std::strerror(e ? e : EIO));
  }
}
}  // namespace

void write_csv_twin(const CsvData& csv, const std::string& path) {
  std::string names;
  for (const std::string& n : csv.names) names += n + "\n";
  write_whole(path, csv.data_text);
  write_whole(path + ".names", names);
}
