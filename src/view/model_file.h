// The model file "infor.json" beside the report, read by the model-file library: what every
// node holds (rates of the outcomes, the fitted association), the column names, the subtree
// chosen by the one-standard-error rule and the per-case standard errors. The viewer takes the
// tree's shape from the report and this file only once it has checked that the two belong
// together.
#pragma once

#include <string>

#include "modelfile/model_file.h"
#include "view/report_file.h"

using Model = ModelFile;

// Parses a model file; `file` names it in messages. Throws ViewError.
Model parse_model(const std::string& text, const std::string& file);
Model read_model(const std::string& path);
// Refuses a model file that was not written by the run that wrote the report: the node count,
// every node's cases, daughters and deviance, the thresholds and the repetitions must agree.
void check_model_matches(const Model& m, const Report& r);
