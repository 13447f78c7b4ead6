// The CSV reader: fields as RFC 4180 has them (commas, double quotes with "" inside, CRLF, LF
// or lone CR line ends), a header row of names, and the roles of the columns given by name. Every
// check is made before anything is written, and the data-file twin keeps the CSV's column
// order, so column numbers in later messages and in the report are the CSV's own. Memory is the
// text, its twin and the header's names: no row is held beyond the header's count of fields.
#include "run/csv_reader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "base/fatal_error.h"
#include "run/token_text.h"

namespace {

struct Field {
  std::string text;
  bool quoted = false;
};

struct CsvRecord {
  std::vector<Field> fields;  // the first fields of the record, at most the cap next_record was given
  std::size_t count = 0;      // every field of the record, kept or not
  long line = 0;              // the line the record starts on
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

// CRLF, LF and a lone CR (the line end of old Mac files) all end a line.
std::size_t line_end_length(const std::string& s, std::size_t i) {
  if (s[i] == '\n') return 1;
  if (s[i] != '\r') return 0;
  return i + 1 < s.size() && s[i + 1] == '\n' ? 2 : 1;
}

// Reads the next record, keeping at most `cap` of its fields (the header's names and the
// row's columns): a row of millions of fields beyond the header's is counted, not held. Every
// field is handed to `visit` (with its 0-based index) as soon as it is read.
template <class Visit>
bool next_record(CsvCursor& cur, CsvRecord& rec, std::size_t cap, Visit&& visit) {
  const std::string& s = *cur.text;
  const std::string& where = *cur.where;
  const std::size_t n = s.size();
  std::size_t& i = cur.i;
  while (i < n && line_end_length(s, i) > 0) {
    i += line_end_length(s, i);
    cur.line++;
  }
  if (i >= n) return false;
  rec.line = cur.line;
  std::size_t used = 0;
  Field spare;  // where the fields past the cap are read
  for (;;) {
    if (used < cap && used == rec.fields.size()) rec.fields.emplace_back();
    Field& f = used < cap ? rec.fields[used] : spare;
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
        // A CRLF inside quotes counts once, at its LF.
        if (s[i] == '\n' || (s[i] == '\r' && line_end_length(s, i) == 1)) cur.line++;
        f.text.push_back(s[i++]);
      }
      if (i < n && s[i] != ',' && line_end_length(s, i) == 0)
        input_error(where + ", line " + std::to_string(cur.line) + field_at() +
                    ": text after the closing quote of a quoted field");
    } else {
      const std::size_t start = i;
      while (i < n && s[i] != ',' && s[i] != '\n' && s[i] != '\r') {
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
    visit(f, used);
    used++;
    if (i < n && s[i] == ',') {
      i++;
      continue;
    }
    break;
  }
  if (rec.fields.size() > used) rec.fields.resize(used);
  rec.count = used;
  if (i < n) {  // at a line end
    i += line_end_length(s, i);
    cur.line++;
  }
  return true;
}

bool next_record(CsvCursor& cur, CsvRecord& rec, std::size_t cap) {
  return next_record(cur, rec, cap, [](const Field&, std::size_t) {});
}

// A file in another encoding than UTF-8 or ASCII reads as one odd name and ends at "no column
// named ..."; its marks say what it is before any name is read.
void check_encoding(const std::string& text, const std::string& where) {
  auto starts = [&](const char* mark, std::size_t len) { return text.compare(0, len, mark, len) == 0; };
  const char* kind = nullptr;
  if (starts("\xFF\xFE\0\0", 4) || starts("\0\0\xFE\xFF", 4))
    kind = "UTF-32 text (it starts with a UTF-32 byte order mark)";
  else if (starts("\xFF\xFE", 2) || starts("\xFE\xFF", 2))
    kind = "UTF-16 text (it starts with a UTF-16 byte order mark)";
  else if (starts("\xEF\xBB\xBF\xEF\xBB\xBF", 6))
    kind = "text that starts with two UTF-8 byte order marks, where one at most belongs";
  if (kind) input_error(where + ": the file is " + kind + "; save it as UTF-8 or ASCII text");
  // Without a mark, UTF-16 text of a Latin header has a NUL byte in every other place.
  const std::size_t header_end = std::min(text.find_first_of("\r\n"), text.size());
  const std::size_t nul = text.find('\0');
  if (nul < header_end)
    input_error(where + ", header: a NUL byte at byte " + std::to_string(nul + 1) +
                "; the file is not UTF-8 or ASCII text (UTF-16 text is; save it as UTF-8)");
}

// White space around a number, quoted or not, is layout: the twin gets the bare number, so each
// field is one token of its row there. The view ends before white space or the string's end, as
// the number parsers need.
std::string_view number_text(const Field& f) {
  const char* const blanks = " \t\r\n\v\f";
  const std::size_t b = f.text.find_first_not_of(blanks);
  if (b == std::string::npos) return std::string_view(f.text).substr(0, 0);
  const std::size_t e = f.text.find_last_not_of(blanks);
  return std::string_view(f.text).substr(b, e - b + 1);
}

bool is_missing(const Field& f) { return !f.quoted ? f.text.empty() || f.text == "NA" : f.text.empty(); }

}  // namespace

CsvData csv_from_text(const std::string& text, const std::string& file, const CsvSettings& settings,
                      const std::optional<std::string>& missing_code, bool no_missing) {
  const std::string where = "nalvo: CSV file \"" + file + "\"";
  check_encoding(text, where);
  CsvCursor cur(text, where);
  CsvData out;
  // The header is read twice: first to check every name as it comes (a header of millions of
  // empty names is refused at the first) and count them, then to keep them in a vector of
  // exactly that size; a sorted list of column numbers finds names and repeats.
  const CsvCursor header_start = cur;
  CsvRecord header;
  const bool any = next_record(cur, header, 0, [&](const Field& f, std::size_t c) {
    const std::string at = where + ", header, column " + std::to_string(c + 1);
    if (f.text.empty()) input_error(at + ": the column has no name");
    if (f.text.find_first_of("\r\n") != std::string::npos) input_error(at + ": a name holds a line break");
  });
  if (!any) input_error(where + ": the file is empty; a header row of column names is expected");
  const CsvCursor rows_start = cur;
  const std::size_t n_cols = header.count;
  out.names.reserve(n_cols);
  cur = header_start;
  next_record(cur, header, 0, [&](Field& f, std::size_t) { out.names.push_back(std::move(f.text)); });
  std::vector<std::size_t> by_name(n_cols);
  for (std::size_t c = 0; c < n_cols; c++) by_name[c] = c;
  std::stable_sort(by_name.begin(), by_name.end(),
                   [&](std::size_t a, std::size_t b) { return out.names[a] < out.names[b]; });
  // The repeat named is the one whose second use comes first in the header.
  std::size_t first = n_cols, second = n_cols;
  for (std::size_t k = 1; k < n_cols; k++)
    if (out.names[by_name[k]] == out.names[by_name[k - 1]] && by_name[k] < second &&
        (k < 2 || out.names[by_name[k - 2]] != out.names[by_name[k]])) {
      first = by_name[k - 1];
      second = by_name[k];
    }
  if (second < n_cols)
    input_error(where + ", header: the name " + quoted(out.names[first]) + " is used by columns " +
                std::to_string(first + 1) + " and " + std::to_string(second + 1));
  auto column_named = [&](const std::string& name) -> std::optional<std::size_t> {
    auto it = std::lower_bound(by_name.begin(), by_name.end(), name,
                               [&](std::size_t c, const std::string& n) { return out.names[c] < n; });
    if (it == by_name.end() || out.names[*it] != name) return std::nullopt;
    return *it;
  };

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
      const std::optional<std::size_t> found = column_named(name);
      if (!found)
        input_error(where + ": " + role.option + " names " + quoted(name) + ", and no column of the header has that name");
      const std::size_t c = *found;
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
  for (long r = 1; next_record(cur, rec, n_cols); r++) {
    if (r > INT_MAX) input_error(where + ": more rows than can be counted");
    n_rows = r;
    // Messages are built only when needed: these run once per field of a large file.
    auto row = [&] { return where + ", row " + std::to_string(r) + " (line " + std::to_string(rec.line) + ")"; };
    if (rec.count > n_cols)
      input_error(row() + ": " + std::to_string(rec.count) + " fields, the header names " +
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
      const std::string_view number = number_text(f);
      if (!parse_real_token(number.data(), number.size(), v)) {
        if (code == 0) continue;  // an ignored column may hold anything, an identifier say
        input_error(at() + ": found " + quoted(f.text) + ", expected a number (or an empty field or NA when missing)");
      }
      // The data file reader would stop on it with no row or column to name.
      if (code == 3 && v < 0 && !(given_code && v == *given_code))
        input_error(at() + ": found " + quoted(f.text) + ", a nominal column holds category numbers 0, 1, 2, ...");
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
  while (next_record(cur, rec, n_cols)) {
    for (std::size_t c = 0; c < n_cols; c++) {
      const Field& f = rec.fields[c];
      const std::string_view number = number_text(f);
      float v = 0;
      if (out.codes[c] == 0 && (is_missing(f) || !parse_real_token(number.data(), number.size(), v)))
        t += "0";  // read and dropped by the run; only a number can stand there
      else if (is_missing(f))
        t += code_text;
      else
        t += number;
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
