// The report page: one self-contained HTML document (inline CSS and SVG, nothing fetched)
// with the summary, the pruning table, the cross-validation curve, the per-repetition minima
// and the tree drawn at the recommended threshold and at a threshold the user asks for.
#pragma once

#include <string>
#include <vector>

#include "view/report_file.h"

struct PageOptions {
  std::vector<std::string> names;  // data-file column names; empty: columns by number
  int threshold = 0;               // threshold number to draw besides the minimum; 0: none
};

std::string render_page(const Report& r, const PageOptions& o);
