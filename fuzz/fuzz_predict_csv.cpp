// Fuzz target of nalvo-predict's CSV reader: the first byte picks the model (a CSV run with a
// missing code, two outcomes, ordinal, nominal and ignored columns; or one without missing
// entries and three outcomes), the rest is the CSV file, on through routing, the deviance
// summary and the CSV. Every refusal must be a PredictError of one line.
#include <cstdint>

#include "fuzz_predict_common.h"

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
    return 0;
  }
  fuzz::predict_all(model, cases);
  return 0;
}
