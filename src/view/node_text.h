// The words for nodes and names: names isolated from the surrounding text (a right-to-left name
// or one holding direction controls cannot reorder a rule), the condition that leads from a
// node to each daughter, and the path of conditions from the root.
#pragma once

#include <string>
#include <vector>

#include "view/view_input.h"

// Control characters, direction controls and bytes that are not UTF-8 written visibly
// ("\u202E", "\x00"), so a name shows what it holds.
std::string visible(const std::string& s);
// `visible(s)` between FIRST STRONG ISOLATE and POP DIRECTIONAL ISOLATE.
std::string isolate(const std::string& s);
// The isolated name of the 1-based data-file column, shortened to `max` characters; "var N"
// without a name.
std::string column_label(const std::vector<std::string>& names, int var, std::size_t max = 0);
// The isolated name of outcome j (from 0): its column's name, or "outcome j+1 (column c)"; with
// a `max`, the name shortened or "outcome j+1".
std::string outcome_label(const ViewInput& v, int j, std::size_t max = 0);
// The condition cases meet to go from `parent` to its daughter on `side` (0 left, 1 right).
std::string condition(const ViewInput& v, int parent, int side, std::size_t name_max = 0);
// Conditions from the root to `node`, joined by " and "; "all cases" for the root. A path of
// more than kMaxPathConditions keeps the last ones and says how many come before them.
constexpr std::size_t kMaxPathConditions = 64;
std::string path_of(const ViewInput& v, const std::vector<int>& parent, int node);
// Parent of every node of the report's tree (-1 for the root).
std::vector<int> parents(const Report& r);
