// The words for nodes and names: names isolated from the surrounding text on the page (a
// right-to-left name or one holding direction controls cannot reorder a rule), shown escaped in
// plain text, the condition that leads from a node to each daughter, the rule of a node (one
// interval or set per covariate along its path) and the fitted association.
#pragma once

#include <string>
#include <vector>

#include "view/view_input.h"

// Control characters, direction controls and bytes that are not UTF-8 written visibly
// ("\u202E", "\x00"), so a name shows what it holds.
std::string visible(const std::string& s);
// `visible(s)` between FIRST STRONG ISOLATE and POP DIRECTIONAL ISOLATE.
std::string isolate(const std::string& s);
// The name of the 1-based data-file column, visible, shortened to `max` characters and, unless
// `isolated` is false, isolated; "var N" without a name.
std::string column_label(const std::vector<std::string>& names, int var, std::size_t max = 0, bool isolated = true);
// The name of outcome j (from 0), isolated unless v.plain_text: its column's name, or
// "outcome j+1 (column c)"; with a `max`, the name shortened or "outcome j+1".
std::string outcome_label(const ViewInput& v, int j, std::size_t max = 0);
// The condition cases meet to go from `parent` to its daughter on `side` (0 left, 1 right).
std::string condition(const ViewInput& v, int parent, int side, std::size_t name_max = 0);
// The rule of `node`: per covariate, in the order the path from the root meets it, one interval
// ("2 < age <= 6") or one set of categories, "(... or missing)" when missing entries pass every
// condition on it; joined by " and ", "all cases" for the root. A rule of more than
// kMaxPathConditions covariates keeps the last ones and says how many come before them.
constexpr std::size_t kMaxPathConditions = 64;
std::string path_of(const ViewInput& v, const std::vector<int>& parent, int node);
// The association of node's exact fit and its odds ratio, "assoc. 0.2 \u00B7 odds ratio 1.221",
// four significant digits, an odds ratio beyond 10^6 (or below 10^-6) written as a bound. On the
// boundary it is said in words from the fit's face ("outcome B occurs here only with outcome A:
// the association is unbounded"); a name_max gives the short form of a card ("assoc. unbounded:
// B only with A"). A model file without exact fits shows the growing fit's, so labelled.
std::string association_text(const ViewInput& v, int node, std::size_t name_max = 0);
// Parent of every node of the report's tree (-1 for the root).
std::vector<int> parents(const Report& r);
