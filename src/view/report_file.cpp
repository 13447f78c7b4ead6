// Reader of the report file: splits it into lines, recognises the three sections by their
// layout and checks each row, including that the pruning listing only cuts internal nodes of
// the subtree that is left at each threshold.
#include "view/report_file.h"

#include "view/bounded_read.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

namespace {

// The text is cut into these records before any row is interpreted, so the parsers see tokens only
// and never search for line ends. The number counts from 1 and goes into every refusal, and the
// raw text is kept for messages that quote a whole line. Data then flows one way: records become
// nodes, nodes are checked as a tree, the pruning listing marks them, and the leaf counts are
// derived last.
struct Line {
  int number;
  std::vector<std::string> tokens;
  std::string text;
};

// Never returns, so code after a failed check may rely on the condition that was checked. The exit
// status is left at ViewError's default of 1.
[[noreturn]] void fail(const std::string& file, int line, const std::string& what) {
  throw ViewError{file + ":" + std::to_string(line) + ": " + what};
}

// Runs of spaces and tabs count as one separator, so no token is ever empty. A blank line gives an
// empty vector, which parse_report uses to find the end of the tree table.
std::vector<std::string> split_tokens(const std::string& s) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) i++;
    std::size_t j = i;
    while (j < s.size() && s[j] != ' ' && s[j] != '\t') j++;
    if (j > i) out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

// Tests the half-open range [from, to). An empty range is refused, which is how "", "-" and
// ".500000" fail in the number parsers.
bool all_digits(const std::string& s, std::size_t from, std::size_t to) {
  if (from >= to) return false;
  for (std::size_t i = from; i < to; i++)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

// A decimal integer within [lo, hi].
bool parse_int(const std::string& s, long long lo, long long hi, long long& out) {
  std::size_t start = (!s.empty() && s[0] == '-') ? 1 : 0;
  // LLONG_MAX has 19 digits, so longer text is refused outright. A 19-digit number can still
  // overflow, which the errno test below catches.
  if (!all_digits(s, start, s.size()) || s.size() > 19) return false;
  // strtoll sets errno on overflow but does not clear it on success, so a value left by an earlier
  // call would reject a good number.
  errno = 0;
  long long v = std::strtoll(s.c_str(), nullptr, 10);
  if (errno != 0 || v < lo || v > hi) return false;
  out = v;
  return true;
}

// The INT_MAX bound makes the narrowing cast lossless. Whether the node exists is not tested here:
// check_tree does that for daughters and apply_cut for listed nodes.
bool parse_node_number(const std::string& s, int& out) {
  long long v;
  if (!parse_int(s, 0, INT_MAX, v)) return false;
  out = static_cast<int>(v);
  return true;
}

// A real written with printf's "%f" family: an optional sign, digits, a point and exactly
// `decimals` digits; or one of the words printf writes for values that are not finite.
bool parse_fixed(const std::string& s, int decimals, double& out) {
  static const char* const words[] = {"nan", "-nan", "inf", "-inf"};
  for (const char* w : words)
    if (s == w) {
      out = std::strtod(s.c_str(), nullptr);
      return true;
    }
  std::size_t start = (!s.empty() && s[0] == '-') ? 1 : 0;
  std::size_t point = s.find('.');
  // With six decimals, "-0.500000" has its digits starting at 1 and its point at 2, and 9 - 2 - 1
  // = 6 characters follow the point. Checking the shape first keeps out exponents, hexadecimal and
  // trailing text that strtod would accept or ignore.
  if (point == std::string::npos || !all_digits(s, start, point) ||
      s.size() - point - 1 != static_cast<std::size_t>(decimals) ||
      !all_digits(s, point + 1, s.size()))
    return false;
  out = std::strtod(s.c_str(), nullptr);
  return true;
}

// "{0,2,3}": increasing category numbers separated by commas; "{}" is read as no category.
bool parse_categories(const std::string& s, std::string& inner) {
  if (s.size() < 2 || s.front() != '{' || s.back() != '}') return false;
  inner = s.substr(1, s.size() - 2);
  // Starting below zero lets category 0 come first, while the comparison with the previous number
  // refuses both duplicates and descending numbers.
  long long previous = -1;
  std::size_t i = 0;
  while (i < inner.size()) {
    std::size_t j = inner.find(',', i);
    if (j == std::string::npos) j = inner.size();
    long long k;
    if (!parse_int(inner.substr(i, j - i), 0, INT_MAX, k) || k <= previous) return false;
    previous = k;
    if (j == inner.size()) break;
    i = j + 1;
    // After "0," the next item would start at the end of the text, and the loop would end as if
    // the list were complete.
    if (i == inner.size()) return false;  // a trailing comma
  }
  return true;
}

std::string quoted(const std::string& s) {
  const std::size_t max = 40;
  return "\"" + (s.size() > max ? s.substr(0, max) + "..." : s) + "\"";
}

// Each ordinal takes the same ending, so "1th" and "12th" are tags with numbers 1 and 12, while
// "th" and "0th" are not. The number is set only when the result is true.
bool is_threshold_tag(const std::string& s, long long& number) {
  return s.size() > 2 && s.compare(s.size() - 2, 2, "th") == 0 &&
         parse_int(s.substr(0, s.size() - 2), 1, INT_MAX, number);
}

TreeRow parse_tree_row(const Report& r, const Line& l) {
  const std::string& f = r.file;
  // The row is appended only after this function returns, so the current size is the number this
  // row must carry. That keeps the index in r.nodes equal to the node number.
  const int i = static_cast<int>(r.nodes.size());
  const auto& t = l.tokens;
  if (t.size() != 7)
    fail(f, l.number,
         "a row of the tree table has 7 fields (node, cases, left, right, var, value, likelihood); "
         "this one has " + std::to_string(t.size()));
  TreeRow row;
  row.line = l.number;
  long long v;
  if (!parse_int(t[0], 0, INT_MAX, v)) fail(f, l.number, "node number " + quoted(t[0]) + " is not a number");
  if (v != i) fail(f, l.number, "node " + t[0] + " where node " + std::to_string(i) + " was expected");
  if (!parse_int(t[1], 0, LLONG_MAX, row.cases))
    fail(f, l.number, "number of cases " + quoted(t[1]) + " is not a count");
  int right;
  if (!parse_node_number(t[2], row.left)) fail(f, l.number, "left daughter " + quoted(t[2]) + " is not a node number");
  if (!parse_node_number(t[3], right)) fail(f, l.number, "right daughter " + quoted(t[3]) + " is not a node number");
  // Only the left daughter is stored. This check and the next prove that the right one is 0 for a
  // terminal node and left + 1 otherwise, which later code relies on when it computes the right
  // daughter.
  if (row.left == 0 && right != 0)
    fail(f, l.number, "node " + t[0] + " has no left daughter but right daughter " + t[3]);
  // Compared as long long: a left daughter of INT_MAX has no right daughter within int.
  if (row.left != 0 && (row.left <= i || static_cast<long long>(right) != static_cast<long long>(row.left) + 1))
    fail(f, l.number, "node " + t[0] + " has daughters " + t[2] + " and " + t[3] +
                          "; daughters are numbered after their parent, the right one next to the left one");
  // The remaining fields are checked on terminal rows too, so a terminal node also needs a valid
  // column and split value.
  if (!parse_int(t[4], 1, INT_MAX, v)) fail(f, l.number, "column number " + quoted(t[4]) + " is not a number from 1 up");
  row.var = static_cast<int>(v);
  if (!t[5].empty() && t[5][0] == '{') {
    row.nominal = true;
    if (!parse_categories(t[5], row.categories))
      fail(f, l.number, "category set " + quoted(t[5]) + " is not a list of increasing category numbers");
  } else {
    // The number is parsed only to validate it; the row keeps the written text, so the cut can be
    // shown without being rounded again.
    double cut;
    if (!parse_fixed(t[5], 6, cut)) fail(f, l.number, "split value " + quoted(t[5]) + " is neither a number with six decimals nor a category set");
    row.cut = t[5];
  }
  if (!parse_fixed(t[6], 6, row.deviance))
    fail(f, l.number, "likelihood " + quoted(t[6]) + " is not a number with six decimals");
  return row;
}

// Daughters must exist, and every node but the root must be the daughter of exactly one node.
void check_tree(const Report& r) {
  const int n = static_cast<int>(r.nodes.size());
  std::vector<int> parent(n, -1);
  for (int i = 0; i < n; i++) {
    const TreeRow& row = r.nodes[i];
    if (row.terminal()) continue;
    // Both daughters must lie in the table, so left + 1 may be at most n - 1. In a table of 5
    // nodes, left = 3 passes and left = 4 is refused because node 5 does not exist. This also
    // keeps the indexing below and in set_depths within bounds.
    if (row.left >= n - 1)
      fail(r.file, row.line, "node " + std::to_string(i) + " has daughters " + std::to_string(row.left) + " and " +
                                 std::to_string(row.left + 1) + ", but the tree table ends at node " +
                                 std::to_string(n - 1));
    for (int d : {row.left, row.left + 1}) {
      if (parent[d] >= 0)
        fail(r.file, row.line, "node " + std::to_string(d) + " is a daughter of both node " +
                                   std::to_string(parent[d]) + " and node " + std::to_string(i));
      parent[d] = i;
    }
  }
  // The root is skipped because it has no parent. No row can claim it, since parse_tree_row
  // requires daughters to be numbered above their parent.
  for (int i = 1; i < n; i++)
    if (parent[i] < 0) fail(r.file, r.nodes[i].line, "node " + std::to_string(i) + " is not the daughter of any node");
}

// Daughters come after their parent, so one forward pass sets every depth.
void set_depths(Report& r) {
  // Needs a tree that check_tree has accepted, because it writes to both daughters without a
  // bounds test.
  r.depth.assign(r.nodes.size(), 0);
  for (std::size_t t = 0; t < r.nodes.size(); t++)
    if (!r.nodes[t].terminal()) r.depth[r.nodes[t].left] = r.depth[r.nodes[t].left + 1] = r.depth[t] + 1;
}

// A listed node must still be in the subtree left by the earlier thresholds and still have
// its daughters there.
void apply_cut(Report& r, const Line& l, int node, int threshold) {
  const int n = static_cast<int>(r.nodes.size());
  const std::string what = "node " + std::to_string(node);
  if (node >= n) fail(r.file, l.number, what + " is cut, but the tree has only " + std::to_string(n) + " nodes");
  if (r.nodes[node].terminal()) fail(r.file, l.number, what + " is cut, but it is a terminal node of the tree");
  // The order of nodes on a line matters. If node 1 lies below node 0, "1 0" is accepted, but in
  // "0 1" node 1 is already removed when its turn comes and the line is refused.
  if (r.cut_at[node]) fail(r.file, l.number, what + " is cut again (it was cut at threshold " + std::to_string(r.cut_at[node]) + ")");
  if (r.removed_at[node])
    fail(r.file, l.number, what + " is cut, but it was pruned away at threshold " + std::to_string(r.removed_at[node]));
  // The cut node itself is not marked as removed: it stays in the subtree as a terminal node, and
  // only its descendants get removed_at.
  r.cut_at[node] = threshold;
  std::vector<int> stack = {node};
  while (!stack.empty()) {
    int t = stack.back();
    stack.pop_back();
    int left = r.nodes[t].left;
    if (left == 0) continue;
    // Below a node cut earlier everything is removed already, so the walk stops there.
    for (int d : {left, left + 1})
      if (!r.removed_at[d]) {
        // The first threshold that removes a node is kept and never overwritten, so each node is
        // pushed at most once over the whole listing.
        r.removed_at[d] = threshold;
        stack.push_back(d);
      }
  }
}

void parse_threshold_line(Report& r, const Line& l) {
  const auto& t = l.tokens;
  // The line is appended only at the end, so its number is the current count plus one. It matches
  // the tag that parse_report has already compared.
  const int k = static_cast<int>(r.thresholds.size()) + 1;
  ThresholdLine th;
  th.line = l.number;
  if (t.size() < 2 || t[1].size() < 2 || t[1].back() != ':' ||
      !parse_fixed(t[1].substr(0, t[1].size() - 1), 6, th.value))
    fail(r.file, l.number, "a threshold line reads \"" + std::to_string(k) +
                               "th\", the threshold with six decimals and a colon, then the nodes cut");
  th.value_text = t[1].substr(0, t[1].size() - 1);
  // A line without nodes is accepted and leaves the subtree as it was.
  for (std::size_t j = 2; j < t.size(); j++) {
    int node;
    if (!parse_node_number(t[j], node)) fail(r.file, l.number, quoted(t[j]) + " is not a node number");
    apply_cut(r, l, node, k);
    th.cut.push_back(node);
  }
  r.thresholds.push_back(std::move(th));
}

// Pruning goes on until the root is cut (every threshold after the first cuts a node, so the
// count of thresholds never stops it first): a listing that leaves the root with daughters was
// cut short between two of its lines.
void check_listing_complete(const Report& r) {
  // A tree that is only a root has nothing to cut and is complete at once. Otherwise the caller
  // must have read at least one threshold, since the failure below takes its line number from the
  // last one.
  if (r.nodes[0].terminal() || r.cut_at[0] != 0) return;
  int leaves = 0;
  for (std::size_t t = 0; t < r.nodes.size(); t++)
    leaves += r.removed_at[t] == 0 && (r.nodes[t].terminal() || r.cut_at[t] != 0);
  fail(r.file, r.thresholds.back().line,
       "the pruning listing is cut short: after its last threshold the tree still has " + std::to_string(leaves) +
           " terminal nodes, and a complete listing ends with the root cut");
}

// A node is a terminal node of the subtrees from the threshold that makes it one (0 for a
// terminal node of the grown tree) up to the one that prunes it away: one difference array
// gives every subtree's count in time linear in nodes plus thresholds.
void count_leaves(Report& r) {
  const std::size_t n_alp = r.thresholds.size();
  // Take root 0 with daughters 1 and 2, node 1 with daughters 3 and 4, and three thresholds
  // cutting nothing, then 1, then 0. The changes are 3, 0, -1, -1, -1, and their running sums give
  // 3, 3, 2, 1 leaves for k = 0 to 3. The extra last entry takes the decrements of nodes that are
  // never removed.
  std::vector<long long> change(n_alp + 2, 0);
  for (std::size_t t = 0; t < r.nodes.size(); t++) {
    // A node cut and then removed at the same threshold has equal ends, so its two changes cancel
    // and it is never counted.
    std::size_t from = r.nodes[t].terminal() ? 0 : static_cast<std::size_t>(r.cut_at[t]);
    if (!r.nodes[t].terminal() && r.cut_at[t] == 0) continue;
    std::size_t to = r.removed_at[t] == 0 ? n_alp + 1 : static_cast<std::size_t>(r.removed_at[t]);
    change[from]++;
    change[to]--;
  }
  r.leaves.assign(n_alp + 1, 0);
  long long running = 0;
  for (std::size_t k = 0; k <= n_alp; k++) r.leaves[k] = static_cast<int>(running += change[k]);
}

void parse_cv_row(Report& r, const Line& l) {
  const auto& t = l.tokens;
  const std::size_t want = r.thresholds.size();
  long long number;
  // A tag reaching this point is out of place, for example after the first row of deviances. It is
  // tested before the field count so that the message names the real problem.
  if (!t.empty() && is_threshold_tag(t[0], number))
    fail(r.file, l.number, "threshold line " + quoted(t[0]) + " where threshold line \"" +
                               std::to_string(want + 1) + "th\" or a row of cross-validated deviances was expected");
  if (t.size() != want)
    fail(r.file, l.number, "a row of cross-validated deviances has one value per threshold (" + std::to_string(want) +
                               "); this one has " + std::to_string(t.size()));
  std::vector<double> row(want);
  for (std::size_t j = 0; j < want; j++)
    if (!parse_fixed(t[j], 2, row[j]))
      fail(r.file, l.number, "deviance " + quoted(t[j]) + " is not a number with two decimals");
  r.cv.push_back(std::move(row));
}

}  // namespace

Report parse_report(const std::string& text, const std::string& file) {
  Report r;
  r.file = file;
  if (text.empty()) throw ViewError{file + ": the file is empty; a report starts with the tree table"};
  check_text(text, file, "report file", true);

  // One line is held at a time, so a large foreign file is refused at its first line rather
  // than after all of it is split into tokens.
  std::size_t pos = 0;
  int line_no = 0;
  const int n_lines = static_cast<int>(std::count(text.begin(), text.end(), '\n')) + (text.back() != '\n');
  auto next_line = [&](Line& l) {
    if (pos >= text.size()) return false;
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    l.text.assign(text, pos, end - pos);
    if (!l.text.empty() && l.text.back() == '\r') l.text.pop_back();
    l.tokens = split_tokens(l.text);
    l.number = ++line_no;
    pos = end + 1;
    return true;
  };

  const std::vector<std::string> header1 = {"daugther-nodes", "split", "split"};
  const std::vector<std::string> header2 = {"node", "#", "cases", "left", "right", "var", "#", "value", "likelihood"};
  Line l;
  next_line(l);
  if (l.tokens != header1)
    fail(file, 1, "not a report file: the first line is not the header of the tree table");
  if (text.back() != '\n')
    fail(file, n_lines, "the report is cut short: its last line has no line end (the run stopped while writing it)");
  const bool second = next_line(l);
  if (!second || l.tokens != header2)
    fail(file, 2, !second ? "the report is cut short after the first header line"
                          : "not a report file: the second line is not the header of the tree table");

  bool more = next_line(l);
  for (; more && !l.tokens.empty(); more = next_line(l)) r.nodes.push_back(parse_tree_row(r, l));
  if (r.nodes.empty())
    fail(file, more ? l.number : n_lines,
         more ? "the tree table has no rows" : "the report is cut short: the tree table has no rows");
  check_tree(r);
  set_depths(r);
  if (!more)
    fail(file, n_lines,
         "the report is cut short: the tree table is not followed by the pruning listing "
         "(the run stopped before pruning was finished)");
  const int blank = l.number;

  r.cut_at.assign(r.nodes.size(), 0);
  r.removed_at.assign(r.nodes.size(), 0);
  while (next_line(l)) {
    long long number = 0;
    bool tagged = !l.tokens.empty() && is_threshold_tag(l.tokens[0], number);
    if (l.tokens.empty())
      fail(file, l.number, r.cv.empty() ? "empty line inside the pruning listing" : "empty line among the cross-validation rows");
    if (r.thresholds.empty() && !tagged)
      fail(file, l.number, "the pruning listing starts with the line of threshold 1 (\"1th ...\"); found " + quoted(std::as_const(l.text)));
    if (tagged && r.cv.empty() && number == static_cast<long long>(r.thresholds.size()) + 1) {
      parse_threshold_line(r, l);
      continue;
    }
    if (tagged && r.cv.empty())
      fail(file, l.number, "threshold line " + quoted(std::as_const(l.tokens[0])) + " where \"" +
                               std::to_string(r.thresholds.size() + 1) + "th\" was expected");
    if (r.cv.empty()) check_listing_complete(r);
    parse_cv_row(r, l);
  }
  if (r.thresholds.empty())
    fail(file, blank, "the report is cut short: the pruning listing after this empty line is missing");
  if (r.cv.empty()) check_listing_complete(r);
  count_leaves(r);
  return r;
}

Report read_report(const std::string& path) {
  return parse_report(read_text_file(path, "report file", true), path);
}
