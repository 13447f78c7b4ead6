// The two drawings of the page as inline SVG: the grown tree with the nodes a threshold
// prunes away faded, and the cross-validated deviance against the threshold number.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "view/pruning_summary.h"
#include "view/report_file.h"

// The split of an internal node as the page writes it (not escaped): "left: age <= 12.57" for
// an ordered split, "right: colour in {1,3}" for a nominal one (the categories sent right).
// A column name longer than `name_max` characters is shortened.
std::string split_label(const TreeRow& row, const std::vector<std::string>& names, std::size_t name_max = SIZE_MAX);

// The tree drawn at threshold k (1..n): nodes pruned away at k are faded and nodes cut at or
// before k are marked as the new terminal nodes; k = 0 draws the grown tree as it is.
std::string tree_svg(const Report& r, const std::vector<std::string>& names, int k);

// Mean deviance per threshold number with each repetition faint, the band of one standard
// deviation around the mean (two or more repetitions) and the minimum marked. Needs at least
// one repetition.
std::string cv_plot_svg(const Report& r, const CvSummary& s);
