// nalvo-predict's side of the model file: the library's refusals become the program's.
#include "predict/model.h"

#include "modelfile/model_read.h"

namespace predict {

PredictModel read_model(const std::string& path) {
  try {
    return read_model_file(path);
  } catch (const ModelFileError& e) {
    throw PredictError{e.message};
  }
}

PredictModel parse_model(const std::string& text, const std::string& where) {
  try {
    return parse_model_file(text, where);
  } catch (const ModelFileError& e) {
    throw PredictError{e.message};
  }
}

void complete_model(PredictModel& model) {
  try {
    complete_normalisers(model);
  } catch (const ModelFileError& e) {
    throw PredictError{e.message};
  }
}

}  // namespace predict
