// The chosen subtree drawn alone, left to right: the root at the left, every terminal node of
// the subtree in a column of its own depth with nothing drawn below it, each node a card with
// the condition that leads to it, its cases and deviance and, with the model file, a bar and
// percentage per outcome and the fitted association.
#pragma once

#include <string>

#include "view/view_input.h"

// Colour of outcome j in the bars and the legend.
std::string outcome_colour(int j);
// The subtree at v.threshold (0: the grown tree).
std::string subtree_svg(const ViewInput& v);
// The drawing's width in pixels; the page scales it down to a narrower window.
constexpr double kOverviewWidth = 1340;
// The whole subtree at v.threshold at a glance, in the page's width: its splits top down, each
// terminal node a column of cells coloured by its outcome rates and linked to its rule
// (#rule-N), the split conditions where there is room. Needs at least one terminal node.
std::string subtree_overview_svg(const ViewInput& v);
// Nodes of the subtree at threshold k in depth-first order, left daughters first.
std::vector<int> subtree_preorder(const Report& r, int k);
