// nalvo-predict's output: the CSV of the predictions and the summary. The computing part is the
// prediction library's (prediction/prediction.h).
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "predict/cases.h"
#include "predict/model.h"
#include "prediction/prediction.h"

namespace predict {

// The CSV: a header row, then one row per case: its node, the probabilities and, where its
// outcomes are known, its deviance under the predictions' fit. A failed write throws
// PredictError naming `target` and the cause.
void write_predictions(std::FILE* out, const PredictModel& model, const CaseTable& cases, const Predictions& r,
                       const std::string& target = "the output");
// The summary lines for standard error.
std::string summary_text(const PredictModel& model, const CaseTable& cases, const Predictions& r);

}  // namespace predict
