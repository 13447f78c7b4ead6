// The CSV field rules. Memory is the text and one record: a record's fields past the cap its
// reader gives are counted in a spare field, never held, so a row of millions of empty fields
// costs no more than the header.
#include "run/csv_text.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "run/token_text.h"

namespace {

[[noreturn]] void refuse(std::string line) { throw CsvError{std::move(line)}; }

// CRLF, LF and a lone CR (the line end of old Mac files) all end a line.
std::size_t line_end_length(const std::string& s, std::size_t i) {
  if (s[i] == '\n') return 1;
  if (s[i] != '\r') return 0;
  return i + 1 < s.size() && s[i + 1] == '\n' ? 2 : 1;
}

// Reads the next record, a line with nothing on it being none, keeping at most `cap` of its
// fields in `fields` (reused from record to record). Every field is handed to `visit` (with its
// 0-based index) as soon as it is read. Returns the record's count of fields, 0 at the end.
template <class Visit>
std::size_t next_record(CsvCursor& cur, std::vector<CsvField>& fields, long& rec_line, std::size_t cap,
                        Visit&& visit) {
  const std::string& s = *cur.text;
  const std::string& where = *cur.where;
  const std::size_t n = s.size();
  std::size_t& i = cur.i;
  while (i < n && line_end_length(s, i) > 0) {
    i += line_end_length(s, i);
    cur.line++;
  }
  if (i >= n) return 0;
  rec_line = cur.line;
  std::size_t used = 0;
  CsvField spare;
  for (;;) {
    if (used < cap && used == fields.size()) fields.emplace_back();
    CsvField& f = used < cap ? fields[used] : spare;
    f.text.clear();
    f.quoted = false;
    auto field_at = [&] { return where + ", line " + std::to_string(cur.line) + ", field " + std::to_string(used + 1); };
    if (i < n && s[i] == '"') {
      f.quoted = true;
      const long opened = cur.line;
      i++;
      for (;;) {
        if (i >= n)
          refuse(where + ", line " + std::to_string(opened) + ": the file ends inside a quoted field opened on that line");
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
        refuse(field_at() + ": text after the closing quote of a quoted field");
    } else {
      const std::size_t start = i;
      while (i < n && s[i] != ',' && s[i] != '\n' && s[i] != '\r') {
        if (s[i] == '"')
          refuse(field_at() + ": a double quote inside an unquoted field (quote the whole field and double the quote)");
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
  if (fields.size() > std::min(used, cap)) fields.resize(std::min(used, cap));
  if (i < n) {  // at a line end
    i += line_end_length(s, i);
    cur.line++;
  }
  return used;
}

// What the marks at the start say the text is, when that is a refused encoding.
const char* refused_mark(const std::string& text) {
  auto starts = [&](const char* mark, std::size_t len) { return text.compare(0, len, mark, len) == 0; };
  if (starts("\xFF\xFE\0\0", 4) || starts("\0\0\xFE\xFF", 4)) return "UTF-32 text (it starts with a UTF-32 byte order mark)";
  if (starts("\xFF\xFE", 2) || starts("\xFE\xFF", 2)) return "UTF-16 text (it starts with a UTF-16 byte order mark)";
  if (starts("\xEF\xBB\xBF\xEF\xBB\xBF", 6))
    return "text that starts with two UTF-8 byte order marks, where one at most belongs";
  return nullptr;
}

// A file in another encoding than UTF-8 or ASCII reads as one odd name and ends at "no column
// named ..."; its marks say what it is before any name is read.
void check_encoding(const std::string& text, const std::string& where) {
  if (const char* kind = refused_mark(text))
    refuse(where + ": the file is " + kind + "; save it as UTF-8 or ASCII text");
  // Without a mark, UTF-16 text of a Latin header has a NUL byte in every other place.
  const std::size_t header_end = std::min(text.find_first_of("\r\n"), text.size());
  const std::size_t nul = text.find('\0');
  if (nul < header_end)
    refuse(where + ", header: a NUL byte at byte " + std::to_string(nul + 1) +
           "; the file is not UTF-8 or ASCII text (UTF-16 text is; save it as UTF-8)");
}

}  // namespace

std::optional<std::size_t> CsvHeader::column(const std::string& name) const {
  auto it = std::lower_bound(by_name.begin(), by_name.end(), name,
                             [&](std::size_t c, const std::string& n) { return names[c] < n; });
  if (it == by_name.end() || names[*it] != name) return std::nullopt;
  return *it;
}

std::string read_csv_file(const std::string& path, const std::string& prefix) {
  const std::string where = prefix + "CSV file \"" + path + "\"";
  errno = 0;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) refuse(prefix + "cannot open CSV file \"" + path + "\": " + std::strerror(errno));
  std::string text;
  char buf[1 << 16];
  std::size_t got;
  // The header is scanned for a NUL byte as it comes in, up to its first line end.
  std::size_t scanned = 0;
  bool header_read = false;
  bool refused = false;
  errno = 0;
  while (!refused && (got = std::fread(buf, 1, sizeof buf, f)) > 0) {
    text.append(buf, got);
    refused = refused_mark(text) != nullptr;
    for (; !refused && !header_read && scanned < text.size(); scanned++) {
      refused = text[scanned] == '\0';
      header_read = text[scanned] == '\r' || text[scanned] == '\n';
    }
  }
  const int err = errno;
  const bool failed = std::ferror(f);
  std::fclose(f);
  if (failed) refuse(where + ": read error: " + (err ? std::strerror(err) : "unknown error"));
  return text;
}

CsvCursor csv_cursor(const std::string& text, const std::string& where) {
  check_encoding(text, where);
  CsvCursor cur;
  cur.text = &text;
  cur.where = &where;
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) cur.i = 3;
  return cur;
}

CsvHeader read_csv_header(CsvCursor& cur) {
  const std::string& where = *cur.where;
  // Read twice: first to check every name as it comes (a header of millions of empty names is
  // refused at the first) and count them, then to keep them in a vector of exactly that size.
  const CsvCursor start = cur;
  std::vector<CsvField> none;
  long line = 0;
  const std::size_t n_cols = next_record(cur, none, line, 0, [&](const CsvField& f, std::size_t c) {
    const std::string at = where + ", header, column " + std::to_string(c + 1);
    if (f.text.empty()) refuse(at + ": the column has no name");
    if (f.text.find_first_of("\r\n") != std::string::npos) refuse(at + ": a name holds a line break");
  });
  if (n_cols == 0) refuse(where + ": the file is empty; a header row of column names is expected");
  CsvHeader h;
  h.names.reserve(n_cols);
  cur = start;
  next_record(cur, none, line, 0, [&](CsvField& f, std::size_t) { h.names.push_back(std::move(f.text)); });
  h.by_name.resize(n_cols);
  for (std::size_t c = 0; c < n_cols; c++) h.by_name[c] = c;
  std::stable_sort(h.by_name.begin(), h.by_name.end(),
                   [&](std::size_t a, std::size_t b) { return h.names[a] < h.names[b]; });
  // The repeat named is the one whose second use comes first in the header.
  std::size_t first = n_cols, second = n_cols;
  for (std::size_t k = 1; k < n_cols; k++)
    if (h.names[h.by_name[k]] == h.names[h.by_name[k - 1]] && h.by_name[k] < second &&
        (k < 2 || h.names[h.by_name[k - 2]] != h.names[h.by_name[k]])) {
      first = h.by_name[k - 1];
      second = h.by_name[k];
    }
  if (second < n_cols)
    refuse(where + ", header: the name " + quoted(h.names[first]) + " is used by columns " + std::to_string(first + 1) +
           " and " + std::to_string(second + 1));
  return h;
}

bool next_csv_row(CsvCursor& cur, const CsvHeader& header, long row, CsvRecord& rec) {
  const std::size_t n_cols = header.names.size();
  const std::size_t count = next_record(cur, rec.fields, rec.line, n_cols, [](const CsvField&, std::size_t) {});
  if (count == 0) return false;
  if (count > n_cols)
    refuse(csv_row_where(cur, row, rec) + ": " + std::to_string(count) + " fields, the header names " +
           std::to_string(n_cols) + " columns");
  if (count < n_cols)
    refuse(csv_row_where(cur, row, rec) + ": the row ends after column " + quoted(header.names[count - 1]) + ", " +
           std::to_string(count) + " of the " + std::to_string(n_cols) + " fields");
  return true;
}

std::string csv_row_where(const CsvCursor& cur, long row, const CsvRecord& rec) {
  return *cur.where + ", row " + std::to_string(row) + " (line " + std::to_string(rec.line) + ")";
}

bool csv_is_missing(const CsvField& f) { return f.text.empty() || (!f.quoted && f.text == "NA"); }

std::string_view csv_number_text(const CsvField& f) {
  const char* const blanks = " \t\r\n\v\f";
  const std::size_t b = f.text.find_first_not_of(blanks);
  if (b == std::string::npos) return std::string_view(f.text).substr(0, 0);
  const std::size_t e = f.text.find_last_not_of(blanks);
  return std::string_view(f.text).substr(b, e - b + 1);
}
