// The viewer's side of the model file: the library reads and checks it; this file pairs it with
// its report.
#include "view/model_file.h"

#include <cmath>

#include "modelfile/model_read.h"
#include "view/html_text.h"

// Turns the library's model-file errors into ViewError, so callers handle one error type, and
// decides whether a parsed model and a parsed report describe the same tree. The two loaders
// differ only in taking text or a path. The check runs on their result and returns quietly on
// agreement or throws at the first difference.
Model parse_model(const std::string& text, const std::string& file) {
  try {
    return parse_model_file(text, file);
  } catch (const ModelFileError& e) {
    throw ViewError{e.message};
  }
}

Model read_model(const std::string& path) {
  try {
    return read_model_file(path);
  } catch (const ModelFileError& e) {
    throw ViewError{e.message};
  }
}

namespace {

// The report prints the float with "%f": the two agree to the report's six decimals and to
// the float's own precision (a relative 2^-23), whichever is coarser.
bool same_deviance(double model, double report) {
  // NaN equals nothing and inf - inf is NaN, so the tolerance test below would reject such pairs;
  // two non-finite values count as equal whatever their kind.
  if (!std::isfinite(model) || !std::isfinite(report)) return !std::isfinite(model) && !std::isfinite(report);
  // For a report value of 1000000 the tolerance is 0.000001 + 0.12; near 0 the first term rules.
  return std::fabs(model - report) <= 1e-6 + std::fabs(report) * 1.2e-7;
}

}  // namespace

void check_model_matches(const Model& m, const Report& r) {
  const std::string pair = m.file + " does not belong to " + r.file + ": ";
  // Always throws, so the code after a failed test never runs.
  auto refuse = [&](const std::string& what) { throw ViewError{pair + what}; };
  // Must come first: the loop below indexes both node lists with one counter.
  if (m.nodes.size() != r.nodes.size())
    refuse("the tree has " + std::to_string(r.nodes.size()) + " nodes in the report and " +
           std::to_string(m.nodes.size()) + " in the model file");
  for (std::size_t t = 0; t < r.nodes.size(); t++) {
    const TreeRow& a = r.nodes[t];
    const ModelNode& b = m.nodes[t];
    const std::string node = "node " + std::to_string(t) + " ";
    if (a.cases != b.cases)
      refuse(node + "has " + std::to_string(a.cases) + " cases in the report and " + std::to_string(b.cases) +
             " in the model file");
    // The right daughter is always left + 1, so comparing the left one suffices; 0 means terminal,
    // which must go with having no split.
    if (a.left != b.left || (b.left != 0) != b.has_split)
      refuse(node + "has other daughters in the report than in the model file");
    if (!same_deviance(b.deviance, a.deviance))
      refuse(node + "has deviance " + fixed(a.deviance, 6) + " in the report and " + fixed(b.deviance, 6) +
             " in the model file");
  }
  if (m.terminal_count.size() != r.thresholds.size())
    refuse("the report lists " + std::to_string(r.thresholds.size()) + " thresholds and the model file " +
           std::to_string(m.terminal_count.size()));
  // leaves[0] is the grown tree, so terminal_count[0] pairs with leaves[1].
  for (std::size_t k = 0; k < r.thresholds.size(); k++)
    if (m.terminal_count[k] != r.leaves[k + 1])
      refuse("the subtree at threshold " + std::to_string(k + 1) + " has " + std::to_string(r.leaves[k + 1]) +
             " terminal nodes in the report and " + std::to_string(m.terminal_count[k]) + " in the model file");
  if (m.rows.size() != r.cv.size())
    refuse("the report has " + std::to_string(r.cv.size()) + " cross-validation rows and the model file " +
           std::to_string(m.rows.size()));
}
