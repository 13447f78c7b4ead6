// Reader of the report file "infor": the tree table, the pruning listing and the rows of
// cross-validated deviances, checked line by line so that a damaged or foreign file is refused
// with the file name and line number instead of being drawn wrongly.
#pragma once

#include <string>
#include <vector>

// Every refusal of the viewer: one line, without the program name, and the exit status.
struct ViewError {
  std::string message;
  int status = 1;
};

struct TreeRow {
  int line = 0;             // line of the report it was read from
  long long cases = 0;
  int left = 0;             // 0 for a terminal node; the right daughter is left + 1
  int var = 0;              // 1-based data-file column of the split
  bool nominal = false;
  std::string cut;          // ordered split: the cut as written ("%f")
  std::string categories;   // nominal split: the categories sent right, as written ("0,2")
  double deviance = 0;
  bool terminal() const { return left == 0; }
};

struct ThresholdLine {
  int line = 0;
  std::string value_text;   // as written ("%f")
  double value = 0;
  std::vector<int> cut;     // nodes cut at this threshold, in the order listed
};

struct Report {
  std::string file;
  std::vector<TreeRow> nodes;             // index = node number
  std::vector<ThresholdLine> thresholds;  // at least one
  std::vector<std::vector<double>> cv;    // one row per repetition, one value per threshold
  // Per node, from the pruning listing: the threshold number (from 1) at which the node was cut,
  // and the one at which it was pruned away below a cut node; 0 when that never happens.
  std::vector<int> cut_at;
  std::vector<int> removed_at;
  // Terminal nodes of the grown tree (entry 0) and of the subtree at every threshold k (entry k).
  std::vector<int> leaves;
  std::vector<int> depth;  // per node, 0 for the root
};

// Parses the whole text of a report; `file` names it in messages. Throws ViewError.
Report parse_report(const std::string& text, const std::string& file);
// Reads and parses a report file. Throws ViewError.
Report read_report(const std::string& path);
