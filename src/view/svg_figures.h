// The cross-validated deviance against the threshold number, as inline SVG.
#pragma once

#include <string>
#include <vector>

#include "view/pruning_summary.h"
#include "view/report_file.h"

// Mean deviance per threshold number with each repetition faint, the band of one standard
// deviation around the mean (two or more repetitions) and the minimum marked. Needs at least
// one repetition.
std::string cv_plot_svg(const Report& r, const ReportCvStats& s);
