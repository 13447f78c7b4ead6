// The field rules of a CSV file, for every reader of one (the run's and nalvo-predict's): RFC
// 4180 fields (commas, double quotes with "" inside), CRLF, LF or lone CR line ends, one UTF-8
// byte order mark at most, other encodings refused, a header of distinct non-empty names, rows
// of exactly the header's count of fields. What a column means is the caller's business.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A refusal of the text: one line without its newline, starting with the `where` it was given.
// Each reader turns it into its own kind of stop.
struct CsvError {
  std::string line;
};

struct CsvField {
  std::string text;  // unquoted: without the blanks around it; quoted: as between the quotes
  bool quoted = false;
};

struct CsvRecord {
  std::vector<CsvField> fields;  // the first fields of the record, at most as many as the header's
  long line = 0;                 // the line the record starts on
};

// Walks the text record by record; `where` ("CSV file "name"", with a program's prefix) starts
// every message. Both must outlive it. A copy marks a place to read from again.
struct CsvCursor {
  const std::string* text = nullptr;
  const std::string* where = nullptr;
  std::size_t i = 0;
  long line = 1;
};

struct CsvHeader {
  std::vector<std::string> names;   // in file order
  std::vector<std::size_t> by_name;  // column numbers sorted by name, for finding names
  // The column of that name, if any.
  std::optional<std::size_t> column(const std::string& name) const;
};

// The file whole. Reading stops early once the bytes read show an encoding that is refused, so
// `/dev/zero` costs one block. Messages start with `prefix` ("nalvo: " or nothing).
std::string read_csv_file(const std::string& path, const std::string& prefix);
// Checks the encoding and starts a cursor after the byte order mark.
CsvCursor csv_cursor(const std::string& text, const std::string& where);
// Reads the header; refuses an empty file, an empty name, a name holding a line break and a
// name used twice. Memory is the names, however many empty fields the line holds.
CsvHeader read_csv_header(CsvCursor& cur);
// Reads the next row into `rec` (false at the end of the text); refuses a row with more or fewer
// fields than the header, naming it as row `row`. A row longer than the header is counted, never
// held.
bool next_csv_row(CsvCursor& cur, const CsvHeader& header, long row, CsvRecord& rec);
// "<where>, row R (line L)", the start of every message about a row.
std::string csv_row_where(const CsvCursor& cur, long row, const CsvRecord& rec);

// An empty field, or an unquoted NA.
bool csv_is_missing(const CsvField& f);
// The field as a number is read: blanks around it, quoted or not, are layout. The view ends
// before white space or at the end of the field's string, as the token parsers need.
std::string_view csv_number_text(const CsvField& f);
