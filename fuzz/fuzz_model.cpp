// Fuzz target of the model-file reader: arbitrary bytes as a model file. Every refusal must be a
// ModelFileError; a file it accepts must write back to a text that it reads again, to the same
// text (the writer and the reader agree on everything the file holds).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "modelfile/model_read.h"
#include "modelfile/model_write.h"

namespace {

// Normalisers the fit did not write take 2^q patterns each: skipped where that is slow for a
// valid reason.
constexpr int kNormaliserMaxOutcomes = 12;

void require(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  ModelFile m;
  try {
    m = parse_model_file(text, "fuzz.json");
  } catch (const ModelFileError& e) {
    require(!e.message.empty() && e.message.find('\n') == std::string::npos);
    return 0;
  }
  const std::string again = model_file_text(m).text;
  try {
    const ModelFile back = parse_model_file(again, "again.json");
    require(model_file_text(back).text == again);
  } catch (const ModelFileError&) {
    std::abort();
  }
  if (m.n_out <= kNormaliserMaxOutcomes) {
    try {
      complete_normalisers(m);
    } catch (const ModelFileError& e) {
      require(e.message.find('\n') == std::string::npos);
    }
  }
  return 0;
}
