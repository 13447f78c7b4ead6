// The report page: one self-contained HTML document (inline CSS and SVG, nothing fetched):
// the summary and what it means for the choice, the chosen subtree drawn alone with what every
// node holds and its rules, the cross-validation curve and tables, and the grown tree folded
// as an outline. The text output carries the choice and the rules for a terminal or a log.
#pragma once

#include <string>

#include "view/view_input.h"

std::string render_page(const ViewInput& v);
std::string render_text(const ViewInput& v);
