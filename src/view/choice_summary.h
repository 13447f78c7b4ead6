// What the page and the text output say about the choice of a subtree: the recommended one with
// its rule, the alternative, and what the two yardsticks of the cross-validated deviance measure.
#pragma once

#include <string>
#include <vector>

#include "view/pruning_summary.h"
#include "view/view_input.h"

// The statistics of the report's rows; with the model file, its smallest mean (taken over the
// rows at full precision, where two thresholds can tie at the report's two decimals) decides.
ReportCvStats view_summary(const ViewInput& v);
// The model file's one-standard-error choice, 0 without one.
int one_se_choice(const ViewInput& v);
// The model file's per-case standard error at threshold k; NaN without one.
double se_at(const ViewInput& v, int k);
// The rule the headline recommends by: the one chosen (smallest mean or one standard error), and
// otherwise the one-standard-error rule wherever the model file carries its choice.
Choice headline_rule(const ViewInput& v);
// The headline: the recommended subtree with the rule that chose it, and the other rule's pick as
// the alternative with its figures.
std::string choice_sentence(const ViewInput& v, const ReportCvStats& s);
// What the spread over repetitions and the per-case standard error measure, with their figures.
std::string yardstick_sentences(const ViewInput& v, const ReportCvStats& s);
// How the shown subtree was chosen, as a phrase ("the smallest mean cross-validated deviance").
std::string choice_phrase(const ViewInput& v);
