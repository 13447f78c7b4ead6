// The run's CSV reader: the text by the field rules of run/csv_text.h, then the roles of the
// columns given by name. Every check is made before anything is written, and the data-file twin
// keeps the CSV's column order, so column numbers in later messages and in the report are the
// CSV's own. Memory is the text, its twin and the header's names.
#include "run/csv_reader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "base/fatal_error.h"
#include "run/csv_text.h"
#include "run/token_text.h"

namespace {

CsvData csv_data(const std::string& text, const std::string& file, const CsvSettings& settings,
                 const std::optional<std::string>& missing_code, bool no_missing) {
  const std::string where = "nalvo: CSV file \"" + file + "\"";
  CsvCursor cur = csv_cursor(text, where);
  CsvData out;
  CsvHeader header = read_csv_header(cur);
  const CsvCursor rows_start = cur;
  const std::size_t n_cols = header.names.size();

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
      const std::optional<std::size_t> found = header.column(name);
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
  for (long r = 1; next_csv_row(cur, header, r, rec); r++) {
    if (r > INT_MAX) input_error(where + ": more rows than can be counted");
    n_rows = r;
    for (std::size_t c = 0; c < n_cols; c++) {
      const CsvField& f = rec.fields[c];
      // Messages are built only when needed: this runs once per field of a large file.
      auto at = [&] { return csv_row_where(cur, r, rec) + ", column " + quoted(header.names[c]); };
      const int code = out.codes[c];
      if (code < 0) {
        if (f.text != "0" && f.text != "1")
          input_error(at() + ": found " + quoted(f.text) + ", expected an outcome, 0 or 1" +
                      (csv_is_missing(f) ? " (an outcome cannot be missing)" : ""));
        continue;
      }
      if (csv_is_missing(f)) {
        if (code == 0) continue;
        if (no_missing) input_error(at() + ": an empty or NA entry, and --no-missing says there are none");
        any_missing = true;
        continue;
      }
      float v = 0;
      const std::string_view number = csv_number_text(f);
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
  for (long r = 1; next_csv_row(cur, header, r, rec); r++) {
    for (std::size_t c = 0; c < n_cols; c++) {
      const CsvField& f = rec.fields[c];
      const std::string_view number = csv_number_text(f);
      float v = 0;
      if (out.codes[c] == 0 && (csv_is_missing(f) || !parse_real_token(number.data(), number.size(), v)))
        t += "0";  // read and dropped by the run; only a number can stand there
      else if (csv_is_missing(f))
        t += code_text;
      else
        t += number;
      t += c + 1 < n_cols ? " " : "\n";
    }
  }
  out.names = std::move(header.names);
  return out;
}

}  // namespace

CsvData csv_from_text(const std::string& text, const std::string& file, const CsvSettings& settings,
                      const std::optional<std::string>& missing_code, bool no_missing) {
  try {
    return csv_data(text, file, settings, missing_code, no_missing);
  } catch (const CsvError& e) {
    input_error(e.line);
  }
}

CsvData read_csv(const CsvSettings& settings, const std::optional<std::string>& missing_code, bool no_missing) {
  std::string text;
  try {
    text = read_csv_file(settings.file, "nalvo: ");
  } catch (const CsvError& e) {
    input_error(e.line);
  }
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
