// The page against the report it was made from. The test reads the report on its own (plain
// tokens, no use of the viewer's reader), recomputes subtree sizes, means, standard deviations,
// minima and pruned nodes its own way, and compares them with what the page states.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <functional>
#include <regex>
#include <set>
#include <sstream>

#include "view/column_names.h"
#include "view/html_page.h"
#include "view/model_file.h"
#include "view/node_text.h"
#include "view/pruning_summary.h"
#include "view_test_util.h"

using view_test::between;
using view_test::count;
using view_test::fixture;
using view_test::slurp;

namespace {

// The report as plain tokens.
struct Plain {
  // Indexed by node number, so the report must list its nodes in order from 0. Columns by
  // position: 1 cases, 2 left daughter, 4 split variable, 5 cut or category set, 6 deviance.
  std::vector<std::vector<std::string>> rows;  // tree table rows
  // cuts[j] holds the nodes cut at threshold j + 1; thresholds are numbered from 1 everywhere else
  // in these checks.
  std::vector<std::vector<int>> cuts;          // per threshold
  // cv[r][k - 1] is the deviance of repetition r + 1 at threshold k.
  std::vector<std::vector<double>> cv;         // per repetition
};

// Splits on whitespace alone, so a category set such as {1,3} stays one token and keeps its place
// among the columns.
std::vector<std::string> tokens(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> t;
  for (std::string s; in >> s;) t.push_back(s);
  return t;
}

// Parses by position: two heading lines, node rows up to the first blank line, then the threshold
// lines, and last one row of numbers per repetition.
Plain read_plain(const std::string& text) {
  Plain p;
  std::istringstream in(text);
  std::string line;
  std::getline(in, line);
  std::getline(in, line);
  while (std::getline(in, line) && !line.empty()) p.rows.push_back(tokens(line));
  while (std::getline(in, line)) {
    auto t = tokens(line);
    // A threshold line starts with a number joined to "th", such as "1th". Once a repetition row
    // has been read, every later line counts as a repetition too.
    if (!t.empty() && t[0].size() > 2 && t[0].substr(t[0].size() - 2) == "th" && p.cv.empty()) {
      std::vector<int> c;
      // Token 0 is the label and token 1 the threshold's value with its colon; in "1th 0.000000:
      // 0" the cut nodes therefore start at token 2.
      for (std::size_t i = 2; i < t.size(); i++) c.push_back(std::stoi(t[i]));
      p.cuts.push_back(c);
    } else {
      std::vector<double> row;
      for (const auto& s : t) row.push_back(std::stod(s));
      p.cv.push_back(row);
    }
  }
  return p;
}

// 0 marks a terminal node. That is unambiguous because node 0 is the root and can be nobody's
// daughter.
int left_of(const Plain& p, int t) { return std::stoi(p.rows[t][2]); }

// Nodes reached from the root without going below a node cut at threshold 1..k.
std::set<int> reached(const Plain& p, int k, int* leaves = nullptr) {
  std::set<int> cut, seen;
  // Cuts accumulate: the subtree at k lacks whatever thresholds 1 to k removed, and k = 0 leaves
  // the tree as grown.
  for (int j = 0; j < k; j++) cut.insert(p.cuts[j].begin(), p.cuts[j].end());
  int n_leaves = 0;
  // A std::function rather than a plain auto lambda, because the body has to call itself by name.
  std::function<void(int)> walk = [&](int t) {
    seen.insert(t);
    // A cut node is itself kept and becomes a leaf; only the nodes below it are lost. A cut listed
    // below an earlier one is never visited.
    if (left_of(p, t) == 0 || cut.count(t)) {
      n_leaves++;
      return;
    }
    walk(left_of(p, t));
    // The right daughter is taken to be numbered directly after the left, so column 3 of the row
    // is not read.
    walk(left_of(p, t) + 1);
  };
  walk(0);
  if (leaves) *leaves = n_leaves;
  return seen;
}

// Terminal nodes of the subtree at threshold k, with 0 standing for the grown tree.
int leaves_at(const Plain& p, int k) {
  int n;
  reached(p, k, &n);
  return n;
}

// k counts from 1. At least one repetition is needed, since the sum is divided by their number;
// check_page skips this call when there are none.
double mean_at(const Plain& p, int k) {
  double s = 0;
  for (const auto& row : p.cv) s += row[k - 1];
  return s / p.cv.size();
}

// Of equal means, the subtree with fewer terminal nodes.
int simplest_min(const Plain& p, const std::vector<double>& v) {
  // Starts at threshold 1 and moves on only for a strictly smaller value, or an equal one with
  // strictly fewer leaves, so a full tie keeps the lowest threshold.
  int best = 1;
  for (int k = 2; k <= static_cast<int>(v.size()); k++)
    if (v[k - 1] < v[best - 1] || (v[k - 1] == v[best - 1] && leaves_at(p, k) < leaves_at(p, best))) best = k;
  return best;
}

// The class attribute must match in full and directly follow the tag name; a cell with further
// attributes is not found.
std::string cell(const std::string& row, const std::string& cls) {
  return between(row, "<td class=\"" + cls + "\">", "</td>");
}

// Returns the first matching row without its closing tag, or an empty string when there is none,
// which callers use to check that a row is absent.
std::string table_row(const std::string& page, const std::string& attr, int k) {
  // The closing quote belongs to the search text, so that looking for row 1 does not stop at row
  // 10.
  const std::string open = "<tr " + attr + "=\"" + std::to_string(k) + "\"";
  std::size_t a = page.find(open);
  return a == std::string::npos ? "" : page.substr(a, page.find("</tr>", a) - a);
}

// Declared ahead because expected_condition uses it before its definition.
std::string trimmed_cut(std::string cut);

// Names must arrive already HTML-escaped, and var counts from 1. A name from the names file is
// wrapped in Unicode isolates (U+2068 and U+2069) so its writing direction cannot affect the text
// around it; the "var 3" form has none.
std::string expected_name(const std::vector<std::string>& names, int var) {
  return names.empty() ? "var " + std::to_string(var) : "\u2068" + names[var - 1] + "\u2069";
}

// The condition from node `parent` to its daughter on `side`, as the page writes it escaped
// (without the model file a nominal split's left categories are not known).
std::string expected_condition(const Plain& p, int parent, int side, const std::vector<std::string>& names) {
  // The split is stored with the parent, so the daughter's condition is read from the parent's
  // row.
  const auto& row = p.rows[parent];
  const std::string name = expected_name(names, std::stoi(row[4]));
  // A leading brace marks a nominal split. The listed categories go to the right daughter (side
  // 1), so the left one reads "not in".
  if (row[5][0] == '{') return name + (side == 1 ? " in " : " not in ") + row[5];
  return name + (side == 0 ? " &lt;= " : " &gt; ") + trimmed_cut(row[5]);
}

std::string trimmed_cut(std::string cut) {
  // Works only on text with a decimal point: "45.500000" becomes "45.5", and "1.000000" first
  // becomes "1." and then loses its point. A whole number such as "10" would lose a digit that
  // counts.
  cut.erase(cut.find_last_not_of('0') + 1);
  if (cut.back() == '.') cut.pop_back();
  return cut;
}

// The rule of node t as the page writes it escaped: per column, in the order the path meets it,
// the tightest bounds of its cuts or the categories its sets leave (no "or missing" without the
// model file).
std::string expected_rule(const Plain& p, const std::vector<int>& parent, int t, const std::vector<std::string>& names) {
  // What the path has said so far about one column. The bounds are kept as numbers for comparing
  // and as text for printing; have_in tells "no set seen yet" from a set that has been narrowed to
  // nothing.
  struct Column {
    std::string key;
    double lo = -INFINITY, hi = INFINITY;
    std::string lo_text, hi_text;
    bool have_in = false;
    std::set<std::string> in, out;
  };
  std::vector<int> chain;
  // Climbs from t to the root, whose parent is -1, and inserts at the front so the conditions run
  // from the root down. For the root itself the chain stays empty.
  for (int c = t; parent[c] >= 0; c = parent[c]) chain.insert(chain.begin(), c);
  std::vector<Column> columns;
  for (int c : chain) {
    const auto& row = p.rows[parent[c]];
    const bool nominal = row[5][0] == '{', left = c == left_of(p, parent[c]);
    // The last letter keeps nominal and ordered splits apart and is dropped again when the name is
    // looked up.
    const std::string key = row[4] + (nominal ? "n" : "o");
    auto it = std::find_if(columns.begin(), columns.end(), [&](const Column& x) { return x.key == key; });
    // New columns go to the end, which gives the rule the order in which the path first meets
    // them.
    if (it == columns.end()) it = columns.insert(columns.end(), Column{key});
    if (nominal) {
      std::set<std::string> cats;
      std::stringstream list(row[5].substr(1, row[5].size() - 2));
      for (std::string k; std::getline(list, k, ',');) cats.insert(k);
      if (left) {
        // Going left excludes the listed categories, and exclusions from several splits add up.
        it->out.insert(cats.begin(), cats.end());
      } else if (it->have_in) {
        // Going right again on the same column keeps only what both sets share: {1,3,5} followed
        // by {3,5} leaves {3,5}.
        std::erase_if(it->in, [&](const std::string& k) { return !cats.count(k); });
      } else {
        // The first set is taken whole, since intersecting it with the still empty one would leave
        // nothing.
        it->in = cats;
        it->have_in = true;
      }
    } else if (left && std::stod(row[5]) < it->hi) {
      // Only a lower cut tightens the upper bound: going left at 45.5 and then at 30 gives "<=
      // 30", in either order.
      it->hi = std::stod(row[5]);
      it->hi_text = trimmed_cut(row[5]);
    } else if (!left && std::stod(row[5]) > it->lo) {
      // The mirror case: going right, only a higher cut tightens the lower bound.
      it->lo = std::stod(row[5]);
      it->lo_text = trimmed_cut(row[5]);
    }
  }
  std::string rule;
  for (const Column& x : columns) {
    const std::string name = expected_name(names, std::stoi(x.key.substr(0, x.key.size() - 1)));
    std::string s;
    if (x.key.back() == 'n') {
      std::set<std::string> shown = x.in;
      // Exclusions are taken out of the included set: in {1,3,5} with 3 excluded prints as "in
      // {1,5}". Without an included set, the exclusions themselves are listed as "not in".
      for (const auto& k : x.out) shown.erase(k);
      std::string list;
      for (const auto& k : x.have_in ? shown : x.out) list += (list.empty() ? "" : ",") + k;
      s = name + (x.have_in ? " in {" : " not in {") + list + "}";
    } else if (!x.lo_text.empty() && !x.hi_text.empty()) {
      // The lower bound is strict and the upper is not, because a case equal to the cut goes left.
      s = x.lo_text + " &lt; " + name + " &lt;= " + x.hi_text;
    } else {
      s = name + (x.hi_text.empty() ? " &gt; " + x.lo_text : " &lt;= " + x.hi_text);
    }
    rule += (rule.empty() ? "" : " and ") + s;
  }
  // Only the root has no conditions, and so an empty rule.
  return rule.empty() ? "all cases" : rule;
}

// Checks the drawing of the subtree at k: exactly its nodes, its terminal nodes as leaves with
// nothing below them, each card's cases, deviance and the condition leading to it; then the
// rules table, one row per terminal node with the whole path.
void check_subtree_section(const Plain& p, const std::string& page, int k, const std::vector<std::string>& names) {
  const std::string section = between(page, "<section id=\"subtree\"", "</section>");
  // ASSERT leaves only this helper, not the calling test; the checks below would mean little on an
  // empty section.
  ASSERT_FALSE(section.empty());
  EXPECT_EQ(between(section, "data-threshold=\"", "\""), std::to_string(k));
  const int n = static_cast<int>(p.rows.size());
  std::set<int> cut;
  for (int j = 0; j < k; j++) cut.insert(p.cuts[j].begin(), p.cuts[j].end());
  const std::set<int> kept = reached(p, k);
  EXPECT_EQ(count(section, "<g class=\"node"), static_cast<int>(kept.size()));
  // The report gives daughters only, so the upward links are rebuilt here; the root keeps -1,
  // which ends the climb in expected_rule.
  std::vector<int> parent(n, -1);
  for (int t = 0; t < n; t++)
    if (left_of(p, t)) parent[left_of(p, t)] = parent[left_of(p, t) + 1] = t;
  int internal = 0, leaves = 0;
  const std::string rules = between(page, "<table class=\"rules\" id=\"rules-table\">", "</table>");
  for (int t : kept) {
    const auto& row = p.rows[t];
    // Includes the closing quote and bracket, so node 1 cannot match node 10.
    const std::string head = "data-node=\"" + std::to_string(t) + "\">";
    std::size_t at = section.find(head);
    ASSERT_NE(at, std::string::npos) << "node " << t;
    // The opening tag lies before the match, so its class is read by searching backwards from
    // there.
    const std::string cls = section.substr(section.rfind("<g class=\"", at), at - section.rfind("<g class=\"", at));
    const std::string group = section.substr(at, section.find("</g>", at) - at);
    // Leaf in this subtree, which includes nodes that have daughters in the grown tree but are cut
    // by threshold k.
    const bool leaf = left_of(p, t) == 0 || cut.count(t);
    (leaf ? leaves : internal)++;
    EXPECT_EQ(cls.find("leaf") != std::string::npos, leaf) << "node " << t << " at threshold " << k;
    EXPECT_NE(group.find(">node " + std::to_string(t) + ": " + row[1] + " cases</text>"), std::string::npos) << "node " << t;
    // Half a unit of the second decimal allows for the page's rounding; the extra 1e-9 covers
    // floating-point error at the boundary.
    EXPECT_NEAR(std::stod(between(group, ">deviance (growing fit) ", "</text>")), std::stod(row[6]), 0.005 + 1e-9) << "node " << t;
    const std::string cond = between(group, "class=\"cond\">", "</text>");
    if (t == 0) {
      EXPECT_EQ(cond, "all cases");
    } else {
      EXPECT_EQ(cond, expected_condition(p, parent[t], t == left_of(p, parent[t]) ? 0 : 1, names)) << "node " << t;
    }
    const std::string rule_row = table_row(rules, "data-node", t);
    // An internal node must have no rules row, just as a leaf must have one.
    EXPECT_EQ(rule_row.empty(), !leaf) << "node " << t;
    if (leaf) {
      EXPECT_EQ(cell(rule_row, "rule"), expected_rule(p, parent, t, names)) << "node " << t;
      EXPECT_EQ(cell(rule_row, "cases"), row[1]);
    }
  }
  // Each internal node is joined to two daughters, so a missing or stray edge changes the count.
  EXPECT_EQ(count(section, "<path class=\"edge\""), 2 * internal);
  EXPECT_EQ(count(rules, "<tr data-node="), leaves);

  // The outline of the grown tree: every node, those the subtree lacks grey.
  const std::string outline = between(page, "<div class=\"outline\">", "</details>");
  // Counts against n, not the kept nodes: the outline shows the whole grown tree whichever
  // threshold is drawn.
  EXPECT_EQ(count(outline, "<div class=\"o "), n);
  for (int t = 0; t < n; t++) {
    const std::size_t at = outline.find("data-node=\"" + std::to_string(t) + "\"");
    ASSERT_NE(at, std::string::npos);
    const std::string cls = outline.substr(outline.rfind("<div class=\"o ", at), at - outline.rfind("<div class=\"o ", at));
    EXPECT_EQ(cls.find("s-pruned") != std::string::npos, !kept.count(t)) << "node " << t;
  }
}

// Everything the page states, checked against the report.
void check_page(const std::string& report_text, const std::string& page, const std::vector<std::string>& escaped_names,
                int threshold) {
  const Plain p = read_plain(report_text);
  const int n = static_cast<int>(p.rows.size()), n_alp = static_cast<int>(p.cuts.size());
  const int reps = static_cast<int>(p.cv.size());
  EXPECT_EQ(between(page, "<td id=\"n-nodes\">", "</td>"), std::to_string(n));
  // Threshold 0 applies no cuts, so this is the leaf count of the grown tree.
  EXPECT_EQ(between(page, "<td id=\"n-terminal\">", "</td>"), std::to_string(leaves_at(p, 0)));
  EXPECT_EQ(between(page, "<td id=\"n-thresholds\">", "</td>"), std::to_string(n_alp));
  EXPECT_EQ(between(page, "<td id=\"n-reps\">", "</td>"), std::to_string(reps));

  std::vector<double> means;
  for (int k = 1; k <= n_alp; k++) {
    const std::string row = table_row(page, "data-threshold", k);
    ASSERT_FALSE(row.empty()) << "threshold " << k;
    EXPECT_EQ(cell(row, "leaves"), std::to_string(leaves_at(p, k))) << "threshold " << k;
    std::string cut;
    for (int t : p.cuts[k - 1]) cut += (cut.empty() ? "" : ", ") + std::to_string(t);
    EXPECT_EQ(cell(row, "cut"), cut.empty() ? "none" : cut);
    EXPECT_EQ(count(row, "<td class=\"rep\">"), reps);
    if (reps == 0) {
      EXPECT_EQ(cell(row, "mean"), "");
      // Leaves means empty when there are no repetitions; the later use of it is guarded by the
      // same condition.
      continue;
    }
    means.push_back(mean_at(p, k));
    // Half a unit of the third decimal, the rounding allowed for a printed mean.
    EXPECT_NEAR(std::stod(cell(row, "mean")), means.back(), 0.0005 + 1e-9) << "threshold " << k;
    if (reps == 1) {
      // With one repetition the divisor, repetitions minus 1, would be zero, so no number may be
      // shown.
      EXPECT_EQ(cell(row, "sd"), "n/a");
    } else {
      double sq = 0;
      for (const auto& r : p.cv) sq += (r[k - 1] - means.back()) * (r[k - 1] - means.back());
      EXPECT_NEAR(std::stod(cell(row, "sd")), std::sqrt(sq / (reps - 1)), 0.0005 + 1e-9) << "threshold " << k;
    }
  }
  // No row may follow the last threshold of the report.
  EXPECT_EQ(table_row(page, "data-threshold", n_alp + 1), "");

  if (reps == 0) {
    EXPECT_NE(page.find("id=\"no-cv\""), std::string::npos);
    EXPECT_EQ(page.find("<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"cvplot\""), std::string::npos);
  } else {
    const int best = simplest_min(p, means);
    EXPECT_EQ(count(page, "<tr data-threshold=\"" + std::to_string(best) + "\" class=\"best\">"), 1);
    // Together with the check above, this shows that the marked row is the right one and that
    // nothing else on the page carries the mark.
    EXPECT_EQ(count(page, "class=\"best\""), 1);
    EXPECT_EQ(between(page, "<td id=\"best\">threshold ", " "), std::to_string(best));
    EXPECT_NE(page.find("<circle class=\"minimum\" data-threshold=\"" + std::to_string(best) + "\""), std::string::npos);
    EXPECT_NE(page.find("the one with the fewest terminal nodes is taken"), std::string::npos);
    EXPECT_NE(page.find("sample standard deviation (divisor: repetitions &minus; 1)"), std::string::npos);
    for (int r = 1; r <= reps; r++)
      EXPECT_EQ(cell(table_row(page, "data-rep", r), "k"), std::to_string(simplest_min(p, p.cv[r - 1]))) << "repetition " << r;
  }
  // A threshold of 0 means none was asked for: the page then shows the smallest mean's subtree, or
  // the whole grown tree when there are no repetitions.
  const int shown = threshold > 0 ? threshold : reps > 0 ? simplest_min(p, means) : 0;
  check_subtree_section(p, page, shown, escaped_names);
}

// The page of a report alone, the subtree chosen as nalvo-view chooses it.
std::string page_of(const Report& r, int threshold, const std::vector<std::string>& names = {}) {
  ViewInput v;
  v.report = &r;
  v.names = names;
  v.model_note = "no model file";
  // This is the viewer's own summary, not simplest_min, so check_page compares two separate
  // computations of the best threshold.
  const ReportCvStats s = summarize_cv(r);
  v.threshold = threshold > 0 ? threshold : s.best;
  // Must agree with the threshold set above, since the choice tells the page why that subtree is
  // shown.
  v.choice = threshold > 0 ? Choice::asked : s.best > 0 ? Choice::smallest_mean : Choice::none;
  return render_page(v);
}

}  // namespace

TEST(HtmlPage, StatesWhatTheReportHolds) {
  struct Case {
    const char* file;
    // 0 leaves the choice of subtree to the cross-validation results.
    int threshold;
  } cases[] = {{"mixed_3reps.infor", 0}, {"mixed_3reps.infor", 2}, {"mixed_3reps.infor", 3}, {"mixed_0reps.infor", 0},
               {"mixed_0reps.infor", 4}, {"nominal_1rep.infor", 1}, {"root_2reps.infor", 1}};
  for (const Case& c : cases) {
    // The checks fail inside shared helpers, so the trace is what names the file and threshold
    // concerned.
    SCOPED_TRACE(std::string(c.file) + " --threshold " + std::to_string(c.threshold));
    const std::string text = slurp(fixture(c.file));
    check_page(text, page_of(parse_report(text, c.file), c.threshold), {}, c.threshold);
  }
}

TEST(HtmlPage, NamesFromTheFileAreEscaped) {
  const std::string text = slurp(fixture("mixed_3reps.infor"));
  // The report's label carries markup too, so that its escaping is tested along with that of the
  // names.
  const Report r = parse_report(text, "<b>infor</b>");
  const std::string page = page_of(r, 0, read_column_names(fixture("names.txt")));
  // Written out by hand rather than produced by the viewer's escaping, which is what is being
  // tested.
  const std::vector<std::string> escaped = {"age", "&lt;colour &amp; &quot;shade&quot;&gt;", "score"};
  check_page(text, page, escaped, 0);
  EXPECT_NE(page.find("\u2068&lt;colour &amp; &quot;shade&quot;&gt;\u2069 in {1,3}"), std::string::npos);
  EXPECT_NE(page.find("\u2068score\u2069 &lt;= 12.57"), std::string::npos);
  EXPECT_EQ(page.find("<colour"), std::string::npos);
  // Holds only while the page uses no such tag of its own.
  EXPECT_EQ(page.find("<b>"), std::string::npos);
  EXPECT_NE(page.find("&lt;b&gt;infor&lt;/b&gt;"), std::string::npos);
}

TEST(HtmlPage, SelfContained) {
  const std::string page = page_of(parse_report(slurp(fixture("mixed_3reps.infor")), "infor"), 0);
  // rfind with position 0 can match only at the start, so this tests how the page begins.
  EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u);
  // Plain "http:" cannot be on the list, because the SVG namespace name starts with it.
  for (const char* outside : {"<script", "<link", "src=", "@import", "url(", "https:"})
    EXPECT_EQ(page.find(outside), std::string::npos) << outside;
  EXPECT_EQ(count(page, "<svg "), 3);  // the overview, the cards and the curve
}

// A repetition whose row is all nan, a name that would reverse the text after it, and the
// rates of the model file in the page's cards, rules and outline.
TEST(HtmlPage, NanRowsHostileNamesAndNodeContents) {
  std::string text = slurp(fixture("mixed_3reps.infor"));
  // Overwrites four numbers, one per threshold, with four nans in the same width. If the fixture's
  // row changed, find would fail and replace would throw.
  text.replace(text.find("  118.00"), std::string("  118.00   109.50   109.50   131.00 ").size(),
               "     nan      nan      nan      nan ");
  const Report r = parse_report(text, "infor");
  const Model m = read_model(fixture("mixed_3reps.infor.json"));
  ViewInput v;
  v.report = &r;
  v.model = &m;
  // Three covariate names, then three outcome names. The first ends in a right-to-left override
  // (U+202E) and the second is in Hebrew letters.
  v.names = {"age\u202E", "\u05E6\u05D1\u05E2", "score", "out 1", "out 2", "out 3"};
  v.threshold = 3;
  v.choice = Choice::asked;
  const std::string page = render_page(v);
  // With nothing but nan in its row, repetition 2 has no minimum and must not name a threshold.
  EXPECT_NE(page.find("<tr data-rep=\"2\"><td class=\"rep\">2</td><td class=\"k\">none</td>"), std::string::npos);
  EXPECT_EQ(page.find("nan,"), std::string::npos);
  // The override is shown, not obeyed, and the names are isolated from the rule around them.
  EXPECT_EQ(page.find("\u202E"), std::string::npos);
  // The override appears as the six visible characters of its escape, inside the isolates.
  EXPECT_NE(page.find("<td class=\"rule\">\u2068age\\u202E\u2069 &gt; 45.5</td>"), std::string::npos);
  EXPECT_NE(page.find("\u2068\u05E6\u05D1\u05E2\u2069 in {1,3}"), std::string::npos);
  // Rates of node 3 in its card, its rules row and the outline; the legend names the outcomes.
  const std::string rules_row = table_row(page, "data-node", 3);
  EXPECT_NE(rules_row.find("<td class=\"rate\">25.0%</td><td class=\"rate\">20.0%</td><td class=\"rate\">40.0%</td>"),
            std::string::npos);
  EXPECT_NE(page.find("odds ratio of any pair of outcomes given the others"), std::string::npos);
  EXPECT_EQ(count(between(page, "<p class=\"legend\" id=\"outcome-legend\">", "</p>"), "class=\"key\""), 3);
  EXPECT_NE(page.find("\u2068out 2\u2069"), std::string::npos);
  // Eleven nodes with one small rate for each of the three outcomes.
  EXPECT_EQ(count(between(page, "<div class=\"outline\">", "</details>"), "class=\"mini\""), 11 * 3);
}

// Rules over very many columns keep their last conditions and say how many come before.
TEST(HtmlPage, DeepPathsAreShortened) {
  std::string text = "                daugther-nodes   split   split\n"
                     "node # \t cases \t left \t right \t var # \t value\t likelihood \n";
  // A chain of 100 splits over nodes 0 to 200: each even node below 200 has the leaf i + 1 on its
  // left and the next split i + 2 on its right.
  const int n_int = 100;
  for (int i = 0; i <= 2 * n_int; i++) {
    const bool internal = i % 2 == 0 && i < 2 * n_int;
    // Variable i / 2 + 1 gives each split a column of its own (node 0 var 1, node 198 var 100), so
    // no two conditions can merge into one.
    text += std::to_string(i) + " \t 10 \t " + (internal ? std::to_string(i + 1) + " \t " + std::to_string(i + 2) : "0 \t 0") +
            " \t " + std::to_string(i / 2 + 1) + " 1.000000 \t 5.000000\n";
  }
  text += "\n1th 0.000000: 0 \n";
  const Report r = parse_report(text, "infor");
  ViewInput v;
  v.report = &r;
  // Node 200 lies at the end of the chain, reached by going right 100 times, so its full rule has
  // 100 conditions of the form "var k > 1".
  const std::string path = path_of(v, parents(r), 2 * n_int);
  // 100 conditions less the 36 counted ones leaves 64 shown, starting with var 37.
  EXPECT_EQ(path.rfind("(36 earlier conditions) and var 37 > 1 and var 38 > 1 and ", 0), 0u) << path;
  // The notice and 64 conditions make 65 parts, joined by 64 "and"s.
  EXPECT_EQ(count(path, " and "), 64);
}

// One recommendation with its rule and the other rule's pick as the alternative, the curve's
// marks of the one-standard-error rule, and what each yardstick measures.
TEST(HtmlPage, OneRecommendationTheAlternativeAndTheRulesMarks) {
  const Report r = read_report(fixture("mixed_3reps.infor"));
  const Model same = read_model(fixture("mixed_3reps.infor.json"));
  Model apart = same;
  apart.se[2] = 25;  // the smallest mean (threshold 3) plus 25 admits the root alone, threshold 4
  // Set by hand to match the changed error: 108.250 + 25 = 133.250 is above the root's mean of
  // 130.417, so the rule moves from threshold 3 to 4.
  apart.best_1se = 4;
  struct Case {
    const Model* model;
    Choice choice;
    std::vector<std::string> says;
    bool marks;
  } cases[] = {
      {&apart, Choice::one_se,
       {"Recommended: the subtree at threshold 4 (1 terminal node, mean cross-validated deviance 130.417), by the "
        "one-standard-error rule: the fewest terminal nodes among the subtrees whose mean is at most the smallest mean "
        "plus one per-case standard error (108.250 + 25.00 = 133.250). Alternative: the smallest mean, 108.250 at "
        "threshold 3 (3 terminal nodes), 22.167 lower, less than one per-case standard error.",
        "The per-case standard error (25.00 at threshold 3) measures"},
       true},
      {&apart, Choice::smallest_mean,
       {"Recommended: the subtree at threshold 3 (3 terminal nodes), by the smallest mean cross-validated deviance "
        "(108.250). Alternative: the one-standard-error rule&#39;s subtree at threshold 4 (1 terminal node, mean 130.417, "
        "22.167 above the smallest mean, within one per-case standard error, 25.00)."},
       true},
      {&same, Choice::one_se, {"(3 terminal nodes, mean cross-validated deviance 108.250), by the one-standard-error rule", "It has the smallest mean too"}, true},
      {nullptr, Choice::smallest_mean,
       {"by the smallest mean cross-validated deviance (108.250). Without the model file there is no per-case standard "
        "error, so the one-standard-error rule cannot be applied."},
       false},
  };
  for (const Case& c : cases) {
    ViewInput v;
    v.report = &r;
    v.model = c.model;
    v.choice = c.choice;
    // The drawn subtree has to fit the choice being explained; 3 is the threshold of the smallest
    // mean. The one-standard-error cases all come with a model, so the pointer is not null there.
    v.threshold = c.choice == Choice::one_se ? c.model->best_1se : 3;
    const std::string page = render_page(v);
    const std::string headline = between(page, "<p class=\"choice\" id=\"choice\">", "</p>");
    for (const std::string& s : c.says)
      EXPECT_NE((headline + between(page, "<p class=\"rule\" id=\"yardsticks\">", "</p>")).find(s), std::string::npos)
          << s << "\n" << headline;
    // However many rules are described, the headline may recommend only once.
    EXPECT_EQ(count(headline, "Recommended:"), 1);
    EXPECT_NE(page.find("The spread over repetitions (standard deviation 1.15 at threshold 3) measures how much the "
                        "mean moves when the same cases are dealt into other folds"),
              std::string::npos);
    const std::string curve = between(page, "<div class=\"scroll\" id=\"curve\">", "</div>");
    EXPECT_NE(curve.find("<circle class=\"minimum\" data-threshold=\"3\""), std::string::npos);
    // The line and the marked point of the one-standard-error rule need the model file, so the
    // case without one expects neither.
    EXPECT_EQ(count(curve, "<line class=\"seline\""), c.marks ? 1 : 0);
    EXPECT_EQ(count(curve, "<rect class=\"onese\" data-threshold=\"" + std::to_string(c.model ? c.model->best_1se : 0) + "\""),
              c.marks ? 1 : 0);
    EXPECT_EQ(page.find("id=\"best-1se\"") != std::string::npos, c.marks);
  }
}
