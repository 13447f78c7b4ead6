// What the page and the text output say about the choice of a subtree: the thresholds whose
// mean cross-validated deviance is within one standard deviation over the repetitions, and
// within one per-case standard error, of the smallest mean, in one sentence.
#pragma once

#include <string>
#include <vector>

#include "view/pruning_summary.h"
#include "view/view_input.h"

// The statistics of the report's rows; with the model file, its smallest mean (taken over the
// rows at full precision, where two thresholds can tie at the report's two decimals) decides.
ReportCvStats view_summary(const ViewInput& v);
// Thresholds (from 1) whose mean is finite and at most the smallest mean plus `margin`.
std::vector<int> within_of_minimum(const ReportCvStats& s, double margin);
// "threshold 4", "thresholds 3, 5 to 9 and 12", or for many scattered ones "40 thresholds from 3 to 96".
std::string threshold_list(const std::vector<int>& k);
std::string choice_sentence(const ViewInput& v, const ReportCvStats& s);
// How the shown subtree was chosen, as a phrase ("the smallest mean cross-validated deviance").
std::string choice_phrase(const ViewInput& v);
