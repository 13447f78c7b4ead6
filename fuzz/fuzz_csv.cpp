// Fuzz target of the CSV reader: arbitrary bytes as a CSV file, with the columns' roles taken
// from a line in front of it, then the data-file twin it makes through the data file reader as
// the run reads it. Every refusal must be one line with status 1, and the twin of an accepted
// file must be a data file of the CSV's rows and columns.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "base/fatal_error.h"
#include "fuzz_common.h"
#include "run/csv_reader.h"
#include "run/data_reader.h"

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

void require_one_line(const FatalError& e) {
  if (e.message.find('\n') + 1 != e.message.size()) std::fprintf(stderr, "message: [%s]\n", e.message.c_str());
  require(e.status == 1 && !e.message.empty() && e.message.back() == '\n');
  require(e.message.find('\n') == e.message.size() - 1);
}

std::vector<std::string> names_of(const std::string& list) {
  std::vector<std::string> out;
  if (list == "-") return out;
  std::stringstream s(list);
  for (std::string name; std::getline(s, name, ',');) out.push_back(name);
  return out;
}

// The roles line: outcomes, nominal, ordinal, ignored columns (comma lists, "-" for none), the
// missing code ("-" for none) and "strict" for --no-missing. Without one: outcome "y".
struct Roles {
  CsvSettings settings;
  std::optional<std::string> missing_code;
  bool no_missing = false;
};

Roles roles_of(const std::string& line) {
  Roles r;
  std::stringstream s(line);
  std::string word;
  std::vector<std::string>* lists[] = {&r.settings.outcomes, &r.settings.nominal, &r.settings.ordinal,
                                       &r.settings.ignore};
  for (auto* list : lists)
    if (s >> word) *list = names_of(word);
  if (s >> word && word != "-") r.missing_code = word;
  if (s >> word) r.no_missing = word == "strict";
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!std::freopen("/dev/null", "w", stdout)) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const fuzz::Split in = fuzz::split_input(bytes, size);
  const bool has_roles = std::memchr(bytes, '\0', size) != nullptr;
  const Roles roles = has_roles ? roles_of(in.answers) : roles_of("y");
  CsvData csv;
  try {
    csv = csv_from_text(in.data, "fuzz.csv", roles.settings, roles.missing_code, roles.no_missing);
  } catch (const FatalError& e) {
    require_one_line(e);
    return 0;
  }
  require(!csv.names.empty() && csv.names.size() == csv.codes.size());
  require(csv.has_missing == 0 || !csv.missing_code.empty());
  // Every row of the twin is one line of one token per column, single blanks between them.
  std::size_t lines = 0;
  for (std::size_t pos = 0; pos < csv.data_text.size(); lines++) {
    const std::size_t end = csv.data_text.find('\n', pos);
    require(end != std::string::npos);
    const std::string row = csv.data_text.substr(pos, end - pos);
    if (lines >= 1) {
      std::size_t tokens = 1;
      for (std::size_t k = 0; k < row.size(); k++) {
        require(static_cast<unsigned char>(row[k]) > ' ' || (row[k] == ' ' && k > 0 && k + 1 < row.size() && row[k + 1] != ' '));
        tokens += row[k] == ' ';
      }
      require(tokens == csv.names.size());
    }
    pos = end + 1;
  }
  require(lines >= 3);
  // The twin goes through the data file reader as the run hands it over.
  const std::string answers = std::to_string(csv.has_missing) + "\n" + csv.missing_code + "\n";
  std::FILE* data = fuzz::memory_stream(csv.data_text);
  std::FILE* ans = fuzz::memory_stream(answers);
  require(data && ans);
  try {
    DataSet ds;
    input(data, "fuzz.csv", ans, ds);
    int n_out = 0;
    for (int c : csv.codes) n_out += c < 0;
    require(ds.n_out == n_out);
  } catch (const FatalError& e) {
    // The data file reader checks what a CSV cannot say (category numbers, outcome counts).
    require_one_line(e);
  }
  std::fclose(data);
  std::fclose(ans);
  return 0;
}
