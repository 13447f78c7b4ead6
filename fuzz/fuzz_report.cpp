// Fuzz target of the viewer's report reader: arbitrary bytes as the text of "infor". A refusal
// is one line; an accepted report must hold a tree whose daughters exist, a complete pruning
// listing and rows of one value per threshold, as the page relies on.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "view/report_file.h"

namespace {
void require(bool ok) {
  if (!ok) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(bytes), size);
  Report r;
  try {
    r = parse_report(text, "infor");
  } catch (const ViewError& e) {
    require(e.status == 1 && !e.message.empty() && e.message.find('\n') == std::string::npos);
    return 0;
  }
  const std::size_t n = r.nodes.size();
  require(n >= 1 && !r.thresholds.empty());
  require(r.cut_at.size() == n && r.removed_at.size() == n && r.depth.size() == n);
  require(r.leaves.size() == r.thresholds.size() + 1);
  for (std::size_t t = 0; t < n; t++) {
    const TreeRow& row = r.nodes[t];
    if (row.terminal()) continue;
    require(row.left > static_cast<int>(t) && static_cast<std::size_t>(row.left) + 1 < n);
    require(r.depth[row.left] == r.depth[t] + 1);
  }
  for (int leaves : r.leaves) require(leaves >= 1 && static_cast<std::size_t>(leaves) <= n);
  for (const auto& row : r.cv) require(row.size() == r.thresholds.size());
  return 0;
}
