// Fuzz target of nalvo-predict's data file reader: arbitrary bytes as the cases of a model of a
// data-file run (missing code -9, a nominal covariate, an ignored column), on through routing,
// the deviance summary and the CSV. Every refusal must be a PredictError of one line.
#include <cstdint>
#include <cstdio>

#include "fuzz_common.h"
#include "fuzz_predict_common.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  static const predict::PredictModel model = fuzz::load_model("data.json");
  const std::string text(reinterpret_cast<const char*>(bytes), size);
  std::FILE* f = fuzz::memory_stream(text);
  fuzz::require(f != nullptr);
  predict::CaseTable cases;
  bool read = false;
  try {
    cases = predict::read_data_stream(f, "fuzz", model);
    read = true;
  } catch (const predict::PredictError& e) {
    fuzz::require(e.status == 1 && !e.message.empty() && e.message.find('\n') == std::string::npos);
  }
  std::fclose(f);
  if (read) fuzz::predict_all(model, cases);
  return 0;
}
