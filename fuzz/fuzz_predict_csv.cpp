// Fuzz target of nalvo-predict's CSV reader: the first byte picks the model (a CSV run with a
// missing code, two outcomes, ordinal, nominal and ignored columns; or one without missing
// entries and three outcomes), the rest is the CSV file, on through routing, the deviance
// summary and the CSV. Every refusal must be a PredictError of one line. The run's reader gets
// the same text with the model's roles: a file it accepts with the run's columns must read here
// with the same values.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <sstream>

#include "base/fatal_error.h"
#include "fuzz_predict_common.h"
#include "run/csv_reader.h"

namespace {

void agree_with_run(const predict::PredictModel& model, const std::string& text, const predict::CaseTable* cases) {
  CsvSettings settings;
  settings.outcomes = model.csv->outcomes;
  settings.nominal = model.csv->nominal;
  settings.ordinal = model.csv->ordinal;
  settings.ignore = model.csv->ignore;
  std::optional<std::string> code;
  if (model.has_missing) code = std::to_string(static_cast<long>(model.missing_code));  // whole in both models
  CsvData d;
  try {
    d = csv_from_text(text, "fuzz", settings, code, false);
  } catch (const FatalError&) {
    return;
  }
  std::vector<std::string> run_names = d.names, model_names = model.column_names;
  std::sort(run_names.begin(), run_names.end());
  std::sort(model_names.begin(), model_names.end());
  if (run_names != model_names) return;  // a column the run takes as continuous is not the model's
  fuzz::require(cases != nullptr);
  std::istringstream twin(d.data_text);
  std::string line;
  std::getline(twin, line);
  std::getline(twin, line);
  long i = 0;
  for (; std::getline(twin, line); i++) {
    fuzz::require(i < cases->n);
    std::istringstream tokens(line);
    std::string token;
    for (std::size_t k = 0; tokens >> token; k++) {
      const auto at = std::find(model.column_names.begin(), model.column_names.end(), d.names[k]);
      const std::size_t c = static_cast<std::size_t>(at - model.column_names.begin());
      if (const int o = model.outcome_of_column[c]; o >= 0) {
        fuzz::require(cases->outcomes[o][i] == (token == "1"));
      } else if (const int e = model.covariate_of_column[c]; e >= 0) {
        const float v = cases->values[e][i];
        if (d.has_missing && token == d.missing_code)
          fuzz::require(v == cases->missing_code);
        else
          fuzz::require(v == std::strtof(token.c_str(), nullptr));
      }
    }
  }
  fuzz::require(i == cases->n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  static const predict::PredictModel with_missing = fuzz::load_model("csv_missing.json");
  static const predict::PredictModel plain = fuzz::load_model("csv_plain.json");
  if (size == 0) return 0;
  const predict::PredictModel& model = bytes[0] & 1 ? plain : with_missing;
  const std::string text(reinterpret_cast<const char*>(bytes) + 1, size - 1);
  predict::CaseTable cases;
  try {
    cases = predict::csv_cases_from_text(text, "fuzz", model);
  } catch (const predict::PredictError& e) {
    fuzz::require(e.status == 1 && !e.message.empty() && e.message.find('\n') == std::string::npos);
    agree_with_run(model, text, nullptr);
    return 0;
  }
  agree_with_run(model, text, &cases);
  fuzz::predict_all(model, cases);
  return 0;
}
