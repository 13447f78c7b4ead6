// The cross-validated deviance against the threshold number, as inline SVG.
#pragma once

#include <cmath>
#include <string>
#include <vector>

#include "view/pruning_summary.h"
#include "view/report_file.h"

// What the one-standard-error rule adds to the curve: the per-case standard error at the
// smallest mean (NaN: none) and the threshold the rule chooses (0: none).
struct CurveMarks {
  double se = std::nan("");
  int one_se = 0;
};

// Mean deviance per threshold number with each repetition faint, the band of one standard
// deviation around the mean (two or more repetitions), the minimum marked and, with `marks`, the
// line one per-case standard error above the minimum and the one-standard-error choice. Needs at
// least one repetition.
std::string cv_plot_svg(const Report& r, const ReportCvStats& s, const CurveMarks& marks = {});
