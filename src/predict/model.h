// The model file as nalvo-predict needs it, read and checked by the model-file library: the
// run's data layout and missing-value recoding, every node's split and fitted model, and the
// pruning sequence with its subtrees.
#pragma once

#include <string>

#include "modelfile/model_file.h"
#include "prediction/case_table.h"

namespace predict {

// Reads and checks the model file at path. Throws PredictError naming the file and the field.
PredictModel read_model(const std::string& path);
// The same from the document's text; `where` names it in messages.
PredictModel parse_model(const std::string& text, const std::string& where);
// The normaliser of every node whose fit wrote none: once the cases are checked (see
// complete_normalisers). Throws PredictError.
void complete_model(PredictModel& model);

}  // namespace predict
