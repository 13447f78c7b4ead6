// Everything a page or the text output is made from: the report, the model file when there is
// one (already checked against the report), the column names and the threshold whose subtree
// is shown first, with the reason it was chosen.
#pragma once

#include <string>
#include <vector>

#include "view/model_file.h"
#include "view/report_file.h"

enum class Choice { smallest_mean, one_se, asked, none };

struct ViewInput {
  const Report* report = nullptr;
  const Model* model = nullptr;      // nullptr: no model file
  std::string model_note;            // why there is no model file ("" when there is one)
  std::vector<std::string> names;    // data-file column names (index = column - 1); may be empty
  int threshold = 0;                 // the chosen subtree's threshold number; 0: the grown tree
  Choice choice = Choice::none;
  // Plain text for a terminal: names are shown visibly escaped, not wrapped in isolates.
  bool plain_text = false;
};

// The report's likelihood column is the value of the fit that grew the tree; without the model
// file that is the growing fit, the default.
inline std::string deviance_label(const ViewInput& v) {
  return v.model && v.model->exact_fit ? "deviance (exact fit)" : "deviance (growing fit)";
}
