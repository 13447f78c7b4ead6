// Assembles the report page from the parsed report and the derived pruning and
// cross-validation figures. Every text from a file passes through html_escape.
#include "view/html_page.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "view/choice_summary.h"
#include "view/html_text.h"
#include "view/node_text.h"
#include "view/pruning_summary.h"
#include "view/subtree_figure.h"
#include "view/svg_figures.h"

namespace {

// Inserted verbatim into the style element, without escaping. The class names tie it to the
// strings built below, such as s-leaf and s-pruned in the outline, best in the pruning table and
// mini for the rate bars, so a rename has to be made in both places.
const char* const kStyle = R"(
body { font-family: system-ui, -apple-system, "Segoe UI", Roboto, Arial, sans-serif; margin: 24px; color: #222; }
h1 { font-size: 1.5em; margin-bottom: 0.2em; }
h2 { font-size: 1.2em; margin-top: 1.6em; border-bottom: 1px solid #ddd; padding-bottom: 0.2em; }
p.source { color: #666; margin-top: 0; }
p.note { background: #fff8e1; border-left: 4px solid #f9a825; padding: 6px 10px; }
p.rule { color: #444; font-size: 0.92em; }
table { border-collapse: collapse; font-size: 0.92em; }
th, td { border: 1px solid #ccc; padding: 3px 8px; text-align: right; }
th { background: #f3f3f3; }
td.cut { text-align: left; }
table.summary th { text-align: left; }
tr.best td { background: #fff3cd; font-weight: bold; }
.scroll { overflow-x: auto; border: 1px solid #eee; padding: 4px; }
.legend span.key { display: inline-block; width: 14px; height: 10px; margin: 0 4px 0 12px; vertical-align: middle; }
svg text { font-family: system-ui, Arial, sans-serif; font-size: 12px; fill: #222; }
p.choice { background: #e3f2fd; border-left: 4px solid #1565c0; padding: 6px 10px; }
svg.subtree rect.card { stroke-width: 1.4; }
svg.subtree .node.internal rect.card { fill: #ffffff; stroke: #1565c0; }
svg.subtree .node.leaf rect.card { fill: #f1f8e9; stroke: #2e7d32; }
svg.subtree .edge { fill: none; stroke: #777; stroke-width: 1.2; }
svg.subtree text.cond { fill: #0d47a1; font-weight: bold; }
svg.subtree text.label { font-weight: bold; }
svg.subtree rect.barframe { fill: #eeeeee; stroke: none; }
svg.subtree text.rate, svg.subtree text.assoc { font-size: 11.5px; }
table.rules td.rule, table.rules th.rule { text-align: left; max-width: 800px; }
.outline { font-size: 0.9em; line-height: 1.5; }
.outline .o { white-space: nowrap; border-left: 3px solid transparent; }
.outline .o .c { color: #0d47a1; font-weight: bold; }
.outline .o.s-leaf { border-left-color: #2e7d32; background: #f1f8e9; }
.outline .o.s-pruned { color: #666; }
.outline .o.s-pruned .c { color: #5c6b7a; }
.outline .st { color: #555; font-style: italic; }
.mini { display: inline-block; width: 40px; height: 8px; background: #eee; margin: 0 2px 0 8px; vertical-align: middle; }
.mini > span { display: block; height: 8px; }
details > summary { cursor: pointer; font-weight: bold; margin: 0.6em 0; }
svg text.label { font-weight: bold; }
svg .grid { stroke: #eee; }
svg.overview .edge, svg.overview .stem { fill: none; stroke: #888; stroke-width: 1; }
svg.overview .stem { stroke: #ccc; }
svg.overview circle.split { fill: #1565c0; }
svg.overview circle.leafmark { fill: #2e7d32; }
svg.overview text.splitlabel { font-size: 11px; fill: #0d47a1; paint-order: stroke; stroke: #fff; stroke-width: 3px; }
svg.overview rect.cell { stroke: #fff; stroke-width: 0.5; }
svg.overview rect.hit { fill: transparent; }
svg.overview a.leaf:hover rect.hit { fill: #fff3cd; }
svg.overview text.pct { font-size: 10.5px; fill: #222; }
svg.overview text.pct.light { fill: #fff; }
svg.overview text.leafno { font-size: 9.5px; fill: #555; }
tr:target td { background: #fff3cd; }
svg .frame { fill: none; stroke: #999; }
svg .tickmark { stroke: #999; }
svg text.rowname { fill: #666; font-style: italic; }
svg .rep { fill: none; stroke: #555; stroke-opacity: 0.55; stroke-width: 1; }
svg .mean { fill: none; stroke: #1565c0; stroke-width: 2.5; }
svg .meanpoint { fill: #1565c0; }
svg .spread { fill: #90caf9; fill-opacity: 0.4; stroke: none; }
svg .minimum { fill: none; stroke: #c62828; stroke-width: 2.5; }
svg text.minlabel { fill: #c62828; font-weight: bold; }
svg .minline { stroke: #c62828; stroke-width: 1; stroke-dasharray: 3 3; }
svg .seline { stroke: #2e7d32; stroke-width: 1.5; stroke-dasharray: 6 4; }
svg text.selabel, svg text.oneselabel { fill: #2e7d32; font-weight: bold; paint-order: stroke; stroke: #fff; stroke-width: 4px; }
svg .onese { fill: none; stroke: #2e7d32; stroke-width: 2.5; }
svg .oneseline { stroke: #2e7d32; stroke-width: 1; stroke-dasharray: 3 3; }
)";

// Tables and the outline stop at this many rows; the page says what it leaves out.
constexpr int kMaxTableRows = 20000;

// Puts text in as it stands, so a caller passing text that came from a file must escape it first.
// Numbers and fixed phrases are passed directly.
std::string cell(const std::string& cls, const std::string& text) {
  return "<td class=\"" + cls + "\">" + text + "</td>";
}

// Nodes 4 and 9 give "4, 9"; an empty list gives the word none, so the table cell is not left
// blank.
std::string node_list(const std::vector<int>& nodes) {
  if (nodes.empty()) return "none";
  std::string s;
  for (int t : nodes) s += (s.empty() ? "" : ", ") + std::to_string(t);
  return s;
}

// The sample deviation divides by the repetitions minus 1 and so does not exist for a single one.
// k counts from 1.
std::string sd_text(const ReportCvStats& s, int k) { return s.reps < 2 ? "n/a" : fixed(s.sd[k - 1], 3); }

// Builds the table of key figures. The rows for the minimum and for the one-standard-error choice
// appear only when those exist, and a note below the table says why when there is no minimum.
std::string summary(const ViewInput& v, const ReportCvStats& s) {
  const Report& r = *v.report;
  const int n_alp = static_cast<int>(r.thresholds.size());
  std::string h = "<h2>Summary</h2>\n<table class=\"summary\">\n";
  h += "<tr><th>nodes of the grown tree</th><td id=\"n-nodes\">" + std::to_string(r.nodes.size()) + "</td></tr>\n";
  // Threshold 0 stands for the grown tree before any cut, so this counts all of its terminal
  // nodes.
  h += "<tr><th>terminal nodes of the grown tree</th><td id=\"n-terminal\">" + std::to_string(subtree_leaves(r, 0)) +
       "</td></tr>\n";
  h += "<tr><th>thresholds of the pruning sequence</th><td id=\"n-thresholds\">" + std::to_string(n_alp) + "</td></tr>\n";
  h += "<tr><th>cross-validation repetitions</th><td id=\"n-reps\">" + std::to_string(s.reps) + "</td></tr>\n";
  if (v.model) {
    // How the tree was grown: both change the tree, so a reader comparing runs needs them.
    h += "<tr><th>node fit that grew the tree</th><td id=\"fit\">" +
         std::string(v.model->exact_fit ? "exact (maximum likelihood)" : "growing (the method's iteration)") + "</td></tr>\n";
    h += "<tr><th>least cases in each daughter of a split</th><td id=\"min-daughter\">" +
         std::to_string(v.model->min_daughter) + "</td></tr>\n";
  }
  // The threshold is printed as the report wrote it, through value_text, not reformatted from a
  // number. That text comes from a file and is escaped.
  if (s.best > 0)
    h += "<tr><th>smallest mean cross-validated deviance</th><td id=\"best\">threshold " + std::to_string(s.best) +
         " (" + html_escape(r.thresholds[s.best - 1].value_text) + "): " + fixed(s.mean[s.best - 1], 3) + ", subtree of " +
         count_of(subtree_leaves(r, s.best), "terminal node", "terminal nodes") + "</td></tr>\n";
  // one_se_choice checks b1 against the thresholds only. The mean at b1 is read too, hence the
  // further test that the rows gave a minimum at all.
  if (const int b1 = one_se_choice(v); b1 > 0 && s.best > 0)
    h += "<tr><th>one-standard-error choice</th><td id=\"best-1se\">threshold " + std::to_string(b1) + " (" +
         html_escape(r.thresholds[b1 - 1].value_text) + "): " + fixed(s.mean[b1 - 1], 3) + ", subtree of " +
         count_of(subtree_leaves(r, b1), "terminal node", "terminal nodes") + "</td></tr>\n";
  h += "</table>\n";
  // The two notes exclude each other: without repetitions best would be 0 as well, so the missing
  // rows must be tested first to give the right reason.
  if (s.reps == 0)
    h += "<p class=\"note\" id=\"no-cv\">The report has no rows of cross-validated deviances (0 repetitions): "
         "the page has no curve and no recommended subtree.</p>\n";
  else if (s.best == 0)
    h += "<p class=\"note\" id=\"no-minimum\">No threshold has a finite mean cross-validated deviance: "
         "the page has no recommended subtree.</p>\n";
  return h;
}

// One row per threshold, with a column per repetition and then mean and deviation. The header and
// the row cells are built separately and must keep the same columns in the same order.
std::string pruning_table(const Report& r, const ReportCvStats& s) {
  std::string h = "<h2>Pruning sequence</h2>\n";
  h += "<p>Each threshold cuts the listed nodes: their branches are pruned and they become terminal nodes. "
       "The subtree at a threshold results from the cuts of that threshold and of every threshold before it; "
       "its number of terminal nodes is counted from the tree table.</p>\n";
  h += "<div class=\"scroll\"><table id=\"pruning\">\n<tr><th>threshold no.</th><th>threshold</th><th>nodes cut</th>"
       "<th>terminal nodes</th>";
  // The header counts s.reps while the rows below walk r.cv, so the two must agree or the columns
  // would shift.
  for (int rep = 1; rep <= s.reps; rep++) h += "<th>rep. " + std::to_string(rep) + "</th>";
  if (s.reps > 0) h += "<th>mean</th><th>std. dev.</th>";
  h += "</tr>\n";
  const int n_alp = static_cast<int>(r.thresholds.size());
  // With 25000 thresholds and the minimum at 23000, rows 1 to 20000 are written and then row
  // 23000. The loop has to run to the end because the minimum may lie anywhere.
  for (int k = 1; k <= n_alp; k++) {
    // A listing of more thresholds than a page can hold keeps its first rows and the minimum.
    if (k > kMaxTableRows && k != s.best) continue;
    const ThresholdLine& th = r.thresholds[k - 1];
    // A best of 0 marks no row, since k starts at 1.
    h += "<tr data-threshold=\"" + std::to_string(k) + "\"" + (k == s.best ? " class=\"best\"" : "") + ">";
    h += cell("k", std::to_string(k)) + cell("alpha", html_escape(th.value_text)) + cell("cut", node_list(th.cut)) +
         cell("leaves", std::to_string(subtree_leaves(r, k)));
    for (const auto& row : r.cv) h += cell("rep", fixed(row[k - 1], 2));
    if (s.reps > 0) h += cell("mean", fixed(s.mean[k - 1], 3)) + cell("sd", sd_text(s, k));
    h += "</tr>\n";
  }
  h += "</table></div>\n";
  // Uses the same limit as the loop, so the note appears exactly when the table can have left rows
  // out.
  if (n_alp > kMaxTableRows)
    h += "<p class=\"note\">The table shows the first " + std::to_string(kMaxTableRows) + " of the " +
         std::to_string(n_alp) + " thresholds and the one of the minimum; the report file lists them all.</p>\n";
  // The rule explains the mean and deviation columns and is therefore left out along with them.
  if (s.reps > 0)
    h += "<p class=\"rule\" id=\"rules\">Mean and standard deviation are taken over the repetitions at each threshold; "
         "the standard deviation is the sample standard deviation (divisor: repetitions &minus; 1), not available (n/a) "
         "with a single repetition. The minimum is the smallest mean; when several thresholds share it, the one "
         "with the fewest terminal nodes is taken. The same rule gives each repetition's own minimum.</p>\n";
  return h;
}

// Returns early without repetitions, so the plot is drawn only from at least one row of deviances.
std::string curve(const ViewInput& v, const ReportCvStats& s) {
  const Report& r = *v.report;
  std::string h = "<h2>Cross-validated deviance</h2>\n";
  if (s.reps == 0) return h + "<p class=\"note\">No curve: the report has no cross-validation rows.</p>\n";
  // s.best may still be 0 here, when no mean is finite; se_at then returns NaN and the mark for
  // the standard error counts as absent.
  const CurveMarks marks{se_at(v, s.best), one_se_choice(v)};
  h += "<div class=\"scroll\" id=\"curve\">\n" + cv_plot_svg(r, s, marks) + "</div>\n";
  h += "<p class=\"legend\"><span class=\"key\" style=\"background:#1565c0\"></span>mean over the repetitions";
  // The legend lists the spread band only when two repetitions make a deviation possible.
  if (s.reps >= 2) h += "<span class=\"key\" style=\"background:#90caf9\"></span>mean &plusmn; one standard deviation";
  h += "<span class=\"key\" style=\"background:#bbb\"></span>each repetition";
  h += "<span class=\"key\" style=\"border:2px solid #c62828;border-radius:50%;width:8px;height:8px\"></span>minimum of the mean";
  // The same marks object went to the plot, so the legend's two optional entries are decided by
  // the very values the plot received.
  if (std::isfinite(marks.se))
    h += "<span class=\"key\" style=\"border-top:2px dashed #2e7d32;height:0\"></span>minimum + one per-case standard error";
  if (marks.one_se > 0)
    h += "<span class=\"key\" style=\"border:2px solid #2e7d32;width:8px;height:8px\"></span>one-standard-error choice";
  h += "</p>\n";
  return h;
}

// One table row per repetition with its own minimum, then a sentence counting how often each
// threshold was chosen. Wide agreement between the repetitions shows there as one large count.
std::string repetition_minima(const Report& r, const ReportCvStats& s) {
  if (s.reps == 0) return "";
  std::string h = "<h2>Minimum of each repetition</h2>\n<table id=\"rep-minima\">\n<tr><th>repetition</th>"
                  "<th>threshold no.</th><th>threshold</th><th>deviance</th><th>terminal nodes</th></tr>\n";
  // The map keeps its keys sorted, so the sentence lists thresholds in ascending order. Minima at
  // 5, 3 and 5 read as threshold 3 in 1 of 3, threshold 5 in 2 of 3.
  std::map<int, int> chosen;
  for (int rep = 1; rep <= s.reps; rep++) {
    int k = s.rep_best[rep - 1];
    h += "<tr data-rep=\"" + std::to_string(rep) + "\">" + cell("rep", std::to_string(rep));
    // 0 means this repetition has no minimum. It must leave before the lookups at k - 1, and it is
    // not counted, so the counts in the sentence can add up to less than the number of
    // repetitions.
    if (k == 0) {
      h += "<td class=\"k\">none</td><td></td><td></td><td></td></tr>\n";
      continue;
    }
    chosen[k]++;
    h += cell("k", std::to_string(k)) + cell("alpha", html_escape(r.thresholds[k - 1].value_text)) +
         cell("dev", fixed(r.cv[rep - 1][k - 1], 2)) + cell("leaves", std::to_string(subtree_leaves(r, k))) + "</tr>\n";
  }
  h += "</table>\n<p id=\"stability\">Thresholds of the repetitions' minima: ";
  bool first = true;
  for (auto [k, count] : chosen) {
    // The explicit std::string is needed: the conditional yields a plain character pointer, and
    // two of those cannot be joined with a plus sign.
    h += (first ? "" : ", ") + std::string("threshold ") + std::to_string(k) + " in " + std::to_string(count) + " of " +
         std::to_string(s.reps);
    first = false;
  }
  // Reached with an empty map when no repetition had a minimum, so the sentence still ends
  // properly.
  if (chosen.empty()) h += "none";
  h += ".</p>\n";
  return h;
}

// Outcome names and rates come from the model file, so without it there is nothing to explain and
// the legend is empty.
std::string legend(const ViewInput& v) {
  if (!v.model) return "";
  std::string h = "<p class=\"legend\" id=\"outcome-legend\">Outcomes:";
  // The colour depends on the outcome's index alone, and the outline's bars ask outcome_colour
  // with the same index, so key and bars match.
  for (int j = 0; j < v.model->n_out; j++)
    h += "<span class=\"key\" style=\"background:" + outcome_colour(j) + "\"></span>" + html_escape(outcome_label(v, j));
  h += "<br>Each node shows the observed rate of every outcome among its cases (bar and percentage), its deviance and "
       "the association parameter (assoc.) of its maximum-likelihood fit, with its exponential: the odds ratio of any pair "
       "of outcomes given the others; where some outcome patterns never occur in a node the association has no finite "
       "estimate, and the node says which patterns.</p>\n";
  return h;
}

// Gives one cell per outcome, or nothing without a model; rules_table drops the outcome headers
// under the same condition, which keeps the columns aligned. A rate of 0.253 becomes 25.3%.
std::string rates_cells(const ViewInput& v, int t) {
  std::string h;
  if (!v.model) return h;
  for (double rate : v.model->nodes[t].rates) h += cell("rate", fixed(100 * rate, 1) + "%");
  return h;
}

// Above this many nodes the drawing of the shown subtree would be a poster, not a figure: the
// rules table and the outline carry it instead.
constexpr std::size_t kMaxDrawnNodes = 1999;
// The outline lists at most this many nodes; the page says how many it leaves out.
constexpr std::size_t kMaxOutlineNodes = kMaxTableRows;

// order is the shown subtree in preorder and parent the parent of each node, from which path_of
// builds the conditions from the root. Rows therefore follow the order of the walk, not the node
// numbers.
std::string rules_table(const ViewInput& v, const std::vector<int>& order, const std::vector<int>& parent) {
  const Report& r = *v.report;
  std::string h = "<h2>Rules of the shown subtree</h2>\n<p>One row per terminal node: the conditions its cases meet on "
                  "the way from the root, its cases, the observed rate of every outcome among them, and its deviance under the fit that grew the tree.</p>\n<div class=\"scroll\"><table class=\"rules\" id=\"rules-table\">\n"
                  "<tr><th>node</th><th class=\"rule\">rule</th><th>cases</th>";
  if (v.model)
    for (int j = 0; j < v.model->n_out; j++) h += "<th>" + html_escape(outcome_label(v, j, 14)) + "</th>";
  h += "<th>" + deviance_label(v) + "</th></tr>\n";
  std::size_t rows = 0;
  for (int t : order) {
    // Whether a node is terminal depends on the threshold shown: a node that splits in the grown
    // tree counts as terminal once that threshold or an earlier one cuts it.
    if (!terminal_in_subtree(r, t, v.threshold)) continue;
    // The comparison uses the count before the increment. With the limit at 20000, the 20001st
    // terminal node ends the loop and leaves rows at 20001, which triggers the note below; exactly
    // 20000 rows end normally and give no note.
    if (rows++ == kMaxOutlineNodes) break;
    // The id is formed from the node number and serves as the link target of that node's rule; the
    // style sheet highlights the row a link has jumped to.
    h += "<tr data-node=\"" + std::to_string(t) + "\" id=\"rule-" + std::to_string(t) + "\">" + cell("node", std::to_string(t)) +
         cell("rule", html_escape(path_of(v, parent, t))) + cell("cases", std::to_string(r.nodes[t].cases)) +
         rates_cells(v, t) + cell("dev", fixed(r.nodes[t].deviance, 2)) + "</tr>\n";
  }
  h += "</table></div>\n";
  if (rows > kMaxOutlineNodes)
    h += "<p class=\"note\">The table stops after " + std::to_string(kMaxOutlineNodes) + " of the " +
         std::to_string(r.leaves[v.threshold]) + " terminal nodes; nalvo-view --text lists them all.</p>\n";
  return h;
}

// Without a recommendation the whole grown tree would be drawn; beyond a small tree the outline
// of the grown tree, shown open, reads better.
bool outline_instead(const ViewInput& v, const std::vector<int>& order) {
  // Applies only when nothing was chosen. A grown tree of 31 nodes (16 terminal) is still drawn,
  // while one of 33 is left to the outline; a chosen subtree is never turned away here, whatever
  // its size.
  return v.choice == Choice::none && order.size() > 31;
}

// The whole shown subtree in the window's width, above everything else that is long. Beyond this
// many terminal nodes a column would be narrower than a pixel.
constexpr int kMaxOverviewLeaves = 1000;

// Returns nothing for a tree that is a lone root, which has no split to show, and for one with
// more terminal nodes than the limit. The rest of the page does not depend on this section.
std::string overview_section(const ViewInput& v) {
  const Report& r = *v.report;
  const int leaves = r.leaves[v.threshold];
  if (leaves < 2 || leaves > kMaxOverviewLeaves) return "";
  const std::string what = v.choice == Choice::none ? "The grown tree" :
                           v.choice == Choice::asked ? "The subtree at threshold " + std::to_string(v.threshold) :
                                                       "The recommended subtree";
  std::string h = "<h2>" + what + " at a glance</h2>\n<section id=\"overview\">\n";
  h += "<p class=\"rule\">Its " + std::to_string(leaves) + " terminal nodes side by side, in the order of the rules "
       "below; each split is labelled, where there is room, with the condition of its left branch (resting the pointer "
       "on a split shows both)";
  // The sentence is left open above and closed by the next piece, so this part can be dropped
  // without a model and the punctuation still fits.
  if (v.model) h += ". Under each terminal node a cell per outcome, the deeper its colour the higher the outcome's rate";
  h += ". A terminal node links to its rule.</p>\n" + subtree_overview_svg(v) + "</section>\n";
  return h;
}

// Puts together the heading, how the subtree was chosen, the legend, a drawing or the reason for
// its absence, and finally the rules table, which is appended in every case.
std::string subtree_section(const ViewInput& v, const std::vector<int>& order, const std::vector<int>& parent) {
  const Report& r = *v.report;
  const int k = v.threshold;
  std::string title = v.choice == Choice::none ? "The grown tree" :
                      (v.choice == Choice::asked ? "Subtree at threshold " : "Recommended subtree: threshold ") + std::to_string(k);
  std::string h = "<h2>" + title + "</h2>\n<section id=\"subtree\" data-threshold=\"" + std::to_string(k) + "\">\n";
  // Without a choice the threshold is not looked up. Any other choice must come with a threshold
  // of at least 1, because the text reads r.thresholds at k - 1.
  if (v.choice == Choice::none)
    h += "<p>No subtree is recommended without cross-validated deviances, so this is the grown tree";
  else
    h += "<p>Chosen by " + html_escape(choice_phrase(v)) + "; threshold " + html_escape(r.thresholds[k - 1].value_text);
  // Continues the sentence that either branch above left unfinished, so neither of them may end
  // with a full stop.
  h += ": " + std::to_string(order.size()) + " nodes, " + std::to_string(r.leaves[k]) +
       " terminal nodes (rounded corners, green). Each node's first line is the condition its cases meet; an ordered "
       "split sends the values up to the cut to the upper daughter.</p>\n";
  h += legend(v);
  // Three outcomes: a drawing for at most 1999 nodes, a pointer to the open outline for a larger
  // grown tree without a choice, and otherwise the note that there are too many nodes. The second
  // is tested before the third, so a huge grown tree gets the note about the outline.
  if (order.size() <= kMaxDrawnNodes && !outline_instead(v, order))
    h += "<div class=\"scroll\" id=\"subtree-figure\">\n" + subtree_svg(v) + "</div>\n";
  else if (outline_instead(v, order))
    h += "<p class=\"note\">The grown tree has " + std::to_string(order.size()) + " nodes: the outline below, open, "
         "shows them better than a drawing would.</p>\n";
  else
    h += "<p class=\"note\">The subtree has " + std::to_string(order.size()) + " nodes, too many to draw; its rules "
         "follow and the outline below lists every node.</p>\n";
  h += "</section>\n";
  return h + rules_table(v, order, parent);
}

// Lists every node of the grown tree, not just the shown subtree, and marks for each whether the
// shown subtree keeps it, ends at it or has pruned it away.
std::string outline(const ViewInput& v, const std::vector<int>& parent) {
  const Report& r = *v.report;
  const int k = v.threshold;
  // Threshold 0 gives the whole tree in preorder, so each node is followed directly by its own
  // branches and the indentation reads as a tree.
  const std::vector<int> order = subtree_preorder(r, 0);
  const std::vector<int>& depth = r.depth;
  // Asks the same question of the same node list as subtree_section, so the outline is open
  // exactly when that section tells the reader it is.
  const bool open = outline_instead(v, subtree_preorder(r, v.threshold));
  std::string h = std::string("<h2>The grown tree</h2>\n<details id=\"grown-tree\"") + (open ? " open" : "") + "><summary>All " + std::to_string(r.nodes.size()) +
                  " nodes of the grown tree as an outline (" + count_of(r.leaves[0], "terminal node", "terminal nodes") +
                  "); the shown subtree's terminal nodes are marked green, nodes it prunes away are grey"
                  "</summary>\n<div class=\"outline\">\n";
  std::size_t listed = 0;
  for (int t : order) {
    // The limit counts all nodes listed. The note at the end compares the full node count with the
    // same limit, so a tree of exactly 20000 nodes is complete and gets no note.
    if (listed++ == kMaxOutlineNodes) break;
    const TreeRow& row = r.nodes[t];
    const bool in = in_subtree(r, t, k), leaf = terminal_in_subtree(r, t, k);
    // A terminal node of the shown subtree also lies in it, so leaf must be tested first or it
    // would get the class of an inner node.
    std::string cls = leaf ? "s-leaf" : in ? "s-in" : "s-pruned";
    // Beyond 40 levels the indentation stops growing; the depth is written out instead.
    h += "<div class=\"o " + cls + "\" data-node=\"" + std::to_string(t) + "\" style=\"padding-left:" +
         std::to_string(4 + 18 * std::min(depth[t], 40)) + "px\">";
    // The padding is 4 + 18 * 3 = 58 px at depth 3 and stays at 724 px from depth 40 on, so a node
    // at depth 57 is told apart only by this prefix.
    if (depth[t] > 40) h += "(depth " + std::to_string(depth[t]) + ") ";
    const int p = parent[t];
    // The root has a negative parent and no condition. For other nodes the condition belongs to
    // the parent's split, with side 0 for its left daughter and 1 for the right one.
    h += "<span class=\"c\">" + html_escape(p < 0 ? "all cases" : condition(v, p, t == r.nodes[p].left ? 0 : 1)) +
         "</span> &middot; node " + std::to_string(t) + " &middot; " + count_of(row.cases, "case", "cases") + " &middot; " + deviance_label(v) + " " +
         fixed(row.deviance, 2);
    if (v.model)
      for (std::size_t j = 0; j < v.model->nodes[t].rates.size(); j++) {
        const double rate = v.model->nodes[t].rates[j];
        // The width must be a valid percentage, so a rate that is not finite gives 0 and the
        // others are held between 0 and 1. The finite test is needed because clamp would hand a
        // NaN through. The printed figure beside the bar uses the rate as stored.
        const double w = std::isfinite(rate) ? std::clamp(rate, 0.0, 1.0) * 100 : 0;
        h += "<span class=\"mini\"><span style=\"width:" + fixed(w, 1) + "%;background:" +
             outcome_colour(static_cast<int>(j)) + "\"></span></span>" + fixed(100 * rate, 1) + "%";
      }
    std::string status;
    // Tests in this order: pruned away, cut here although it splits in the grown tree, terminal in
    // the grown tree itself. A node that still splits in the shown subtree gets no status.
    if (!in) status = "pruned away at threshold " + std::to_string(r.removed_at[t]);
    else if (leaf && !row.terminal()) status = "cut at threshold " + std::to_string(r.cut_at[t]) + ": terminal in the shown subtree";
    else if (leaf) status = "terminal";
    if (!status.empty()) h += " <span class=\"st\">" + status + "</span>";
    h += "</div>\n";
  }
  h += "</div>\n";
  if (order.size() > kMaxOutlineNodes)
    h += "<p class=\"note\">The outline stops after " + std::to_string(kMaxOutlineNodes) + " of the " +
         std::to_string(order.size()) + " nodes.</p>\n";
  return h + "</details>\n";
}

}  // namespace

// Computes the statistics once and hands them to the sections, so the headline, the summary, the
// curve and the tables agree on the same minimum. The sections return finished markup and are
// joined in reading order.
std::string render_page(const ViewInput& v) {
  const Report& r = *v.report;
  const ReportCvStats s = view_summary(v);
  std::string h = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>Tree report: " +
                  html_escape(r.file) + "</title>\n<style>" + kStyle + "</style>\n</head>\n<body>\n";
  h += "<h1>Classification tree report</h1>\n<p class=\"source\">from the report file <code>" + html_escape(r.file) +
       "</code>";
  if (v.model) h += " and the model file <code>" + html_escape(v.model->file) + "</code>";
  h += "</p>\n";
  // model_note carries the explanation for a missing model file; the sections that need the model
  // then leave their parts out by themselves.
  if (!v.model) h += "<p class=\"note\" id=\"no-model\">" + html_escape(v.model_note) + "</p>\n";
  // The choice and the whole subtree come first: they are what the page is read for.
  if (s.reps > 0) {
    // The sentence functions return plain text that render_text prints as well, so escaping
    // happens here once. Markup added inside those functions would show up as literal characters
    // on the page.
    h += "<p class=\"choice\" id=\"choice\">" + html_escape(choice_sentence(v, s)) + "</p>\n";
    if (s.best > 0) h += "<p class=\"rule\" id=\"yardsticks\">" + html_escape(yardstick_sentences(v, s)) + "</p>\n";
  }
  h += overview_section(v);
  h += summary(v, s);
  // Parents and the preorder of the shown subtree are worked out once and passed on, so the
  // figure's text and the rules table speak of the same nodes.
  const std::vector<int> parent = parents(r);
  const std::vector<int> order = subtree_preorder(r, v.threshold);
  h += subtree_section(v, order, parent);
  h += curve(v, s) + pruning_table(r, s) + repetition_minima(r, s);
  h += outline(v, parent);
  h += "</body>\n</html>\n";
  return h;
}

// The plain-text counterpart of the page: the same choice and yardstick sentences, then one entry
// per terminal node of the shown subtree.
std::string render_text(const ViewInput& in) {
  // Works on a copy so that plain_text can be set without changing the caller's input. The flag
  // has to be set before v is passed to any function that words text.
  ViewInput v = in;
  v.plain_text = true;
  const Report& r = *v.report;
  const ReportCvStats s = view_summary(v);
  std::string t = "report " + visible(r.file) + (v.model ? ", model file " + visible(v.model->file) : "") + "\n";
  if (!v.model) t += v.model_note + "\n";
  t += choice_sentence(v, s) + "\n";
  if (s.best > 0) t += yardstick_sentences(v, s) + "\n";
  const int k = v.threshold;
  // The conditional evaluates only one side, so r.thresholds is not read at k - 1 when nothing was
  // chosen.
  t += (v.choice == Choice::none ? std::string("the grown tree") : "subtree at threshold " + std::to_string(k) + " (" +
                                                                        r.thresholds[k - 1].value_text + ")") +
       ", chosen by " + choice_phrase(v) + ": " + count_of(r.leaves[k], "terminal node", "terminal nodes") + "\n";
  const std::vector<int> parent = parents(r);
  // There is no row limit here, unlike in the page's rules table, whose closing note sends the
  // reader to this output for the full list.
  for (int node : subtree_preorder(r, k)) {
    if (!terminal_in_subtree(r, node, k)) continue;
    t += "\nnode " + std::to_string(node) + ": " + path_of(v, parent, node) + "\n  " +
         count_of(r.nodes[node].cases, "case", "cases") + ", " + deviance_label(v) + " " + fixed(r.nodes[node].deviance, 2);
    // Rates and association need the model file; without it the entry ends after the deviance.
    if (v.model) {
      for (int j = 0; j < v.model->n_out; j++)
        t += (j == 0 ? "; rates " : ", ") + outcome_label(v, j) + " " + fixed(100 * v.model->nodes[node].rates[j], 1) + "%";
      t += "; " + association_text(v, node);
    }
    t += "\n";
  }
  return t;
}
