// CSV files with a header row of column names: read in full, checked, and turned into the
// equivalent plain data file, so that a CSV run is exactly the run of that file.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "run/run_options.h"

// What a CSV file turns into.
struct CsvData {
  std::vector<std::string> names;  // one per column, in file order
  std::vector<int> codes;          // the column code of every column
  std::string data_text;           // the equivalent data file, header to last row
  int has_missing = 0;             // the answers of the missing-data questions for that file
  std::string missing_code;        // a whole number, as text; empty when has_missing is 0
};

// Reads and checks settings.file. missing_code: the code of --missing (entries equal to it are
// missing too, as in a data file), empty: a whole number below every value of the file is
// chosen when the file has missing entries; no_missing: an empty or NA field is refused.
// Bad input ends the run with one line naming the row and the column (status 1).
CsvData read_csv(const CsvSettings& settings, const std::optional<std::string>& missing_code,
                 bool no_missing);
// The same from text already read; `file` names it in messages.
CsvData csv_from_text(const std::string& text, const std::string& file, const CsvSettings& settings,
                      const std::optional<std::string>& missing_code, bool no_missing);
// Writes data_text to `path` and the names, one per line, to `path` + ".names", each under a
// temporary name renamed into place.
void write_csv_twin(const CsvData& csv, const std::string& path);
