// Assembles the report page from the parsed report and the derived pruning and
// cross-validation figures. Every text from a file passes through html_escape.
#include "view/html_page.h"

#include <map>

#include "view/html_text.h"
#include "view/pruning_summary.h"
#include "view/svg_figures.h"

namespace {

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
svg .edge { stroke: #777; stroke-width: 1.2; }
svg .node rect { stroke-width: 1.5; }
svg .node.internal rect { fill: #ffffff; stroke: #1565c0; }
svg .node.terminal rect { fill: #e8f5e9; stroke: #2e7d32; }
svg .node.cut rect { fill: #fff3e0; stroke: #e65100; stroke-width: 2; stroke-dasharray: 5 3; }
svg .faded { opacity: 0.2; }
svg text.label { font-weight: bold; }
svg text.split { fill: #0d47a1; }
svg .grid { stroke: #eee; }
svg .frame { fill: none; stroke: #999; }
svg .tickmark { stroke: #999; }
svg text.rowname { fill: #666; font-style: italic; }
svg .rep { fill: none; stroke: #555; stroke-opacity: 0.55; stroke-width: 1; }
svg .mean { fill: none; stroke: #1565c0; stroke-width: 2.5; }
svg .meanpoint { fill: #1565c0; }
svg .spread { fill: #90caf9; fill-opacity: 0.4; stroke: none; }
svg .minimum { fill: none; stroke: #c62828; stroke-width: 2.5; }
svg text.minlabel { fill: #c62828; font-weight: bold; }
)";

std::string cell(const std::string& cls, const std::string& text) {
  return "<td class=\"" + cls + "\">" + text + "</td>";
}

std::string node_list(const std::vector<int>& nodes) {
  if (nodes.empty()) return "none";
  std::string s;
  for (int t : nodes) s += (s.empty() ? "" : ", ") + std::to_string(t);
  return s;
}

std::string sd_text(const CvSummary& s, int k) { return s.reps < 2 ? "n/a" : fixed(s.sd[k - 1], 3); }

std::string summary(const Report& r, const CvSummary& s) {
  const int n_alp = static_cast<int>(r.thresholds.size());
  std::string h = "<h2>Summary</h2>\n<table class=\"summary\">\n";
  h += "<tr><th>nodes of the grown tree</th><td id=\"n-nodes\">" + std::to_string(r.nodes.size()) + "</td></tr>\n";
  h += "<tr><th>terminal nodes of the grown tree</th><td id=\"n-terminal\">" + std::to_string(subtree_leaves(r, 0)) +
       "</td></tr>\n";
  h += "<tr><th>thresholds of the pruning sequence</th><td id=\"n-thresholds\">" + std::to_string(n_alp) + "</td></tr>\n";
  h += "<tr><th>cross-validation repetitions</th><td id=\"n-reps\">" + std::to_string(s.reps) + "</td></tr>\n";
  if (s.best > 0)
    h += "<tr><th>smallest mean cross-validated deviance</th><td id=\"best\">threshold " + std::to_string(s.best) +
         " (" + html_escape(r.thresholds[s.best - 1].value_text) + "): " + fixed(s.mean[s.best - 1], 3) + ", subtree of " +
         std::to_string(subtree_leaves(r, s.best)) + " terminal nodes</td></tr>\n";
  h += "</table>\n";
  if (s.reps == 0)
    h += "<p class=\"note\" id=\"no-cv\">The report has no rows of cross-validated deviances (0 repetitions): "
         "the page has no curve and no recommended subtree.</p>\n";
  else if (s.best == 0)
    h += "<p class=\"note\" id=\"no-minimum\">No threshold has a finite mean cross-validated deviance: "
         "the page has no recommended subtree.</p>\n";
  return h;
}

std::string pruning_table(const Report& r, const CvSummary& s) {
  std::string h = "<h2>Pruning sequence</h2>\n";
  h += "<p>Each threshold cuts the listed nodes: their branches are pruned and they become terminal nodes. "
       "The subtree at a threshold results from the cuts of that threshold and of every threshold before it; "
       "its number of terminal nodes is counted from the tree table.</p>\n";
  h += "<div class=\"scroll\"><table id=\"pruning\">\n<tr><th>threshold no.</th><th>threshold</th><th>nodes cut</th>"
       "<th>terminal nodes</th>";
  for (int rep = 1; rep <= s.reps; rep++) h += "<th>rep. " + std::to_string(rep) + "</th>";
  if (s.reps > 0) h += "<th>mean</th><th>std. dev.</th>";
  h += "</tr>\n";
  for (int k = 1; k <= static_cast<int>(r.thresholds.size()); k++) {
    const ThresholdLine& th = r.thresholds[k - 1];
    h += "<tr data-threshold=\"" + std::to_string(k) + "\"" + (k == s.best ? " class=\"best\"" : "") + ">";
    h += cell("k", std::to_string(k)) + cell("alpha", html_escape(th.value_text)) + cell("cut", node_list(th.cut)) +
         cell("leaves", std::to_string(subtree_leaves(r, k)));
    for (const auto& row : r.cv) h += cell("rep", fixed(row[k - 1], 2));
    if (s.reps > 0) h += cell("mean", fixed(s.mean[k - 1], 3)) + cell("sd", sd_text(s, k));
    h += "</tr>\n";
  }
  h += "</table></div>\n";
  if (s.reps > 0)
    h += "<p class=\"rule\" id=\"rules\">Mean and standard deviation are taken over the repetitions at each threshold; "
         "the standard deviation is the sample standard deviation (divisor: repetitions &minus; 1), not available (n/a) "
         "with a single repetition. The minimum is the smallest mean; when several thresholds share it, the first "
         "one (the smallest threshold number) is taken. The same rule gives each repetition's own minimum.</p>\n";
  return h;
}

std::string curve(const Report& r, const CvSummary& s) {
  std::string h = "<h2>Cross-validated deviance</h2>\n";
  if (s.reps == 0) return h + "<p class=\"note\">No curve: the report has no cross-validation rows.</p>\n";
  h += "<div class=\"scroll\" id=\"curve\">\n" + cv_plot_svg(r, s) + "</div>\n";
  h += "<p class=\"legend\"><span class=\"key\" style=\"background:#1565c0\"></span>mean over the repetitions";
  if (s.reps >= 2) h += "<span class=\"key\" style=\"background:#90caf9\"></span>mean &plusmn; one standard deviation";
  h += "<span class=\"key\" style=\"background:#bbb\"></span>each repetition";
  h += "<span class=\"key\" style=\"border:2px solid #c62828;border-radius:50%;width:8px;height:8px\"></span>minimum of the mean</p>\n";
  return h;
}

std::string repetition_minima(const Report& r, const CvSummary& s) {
  if (s.reps == 0) return "";
  std::string h = "<h2>Minimum of each repetition</h2>\n<table id=\"rep-minima\">\n<tr><th>repetition</th>"
                  "<th>threshold no.</th><th>threshold</th><th>deviance</th><th>terminal nodes</th></tr>\n";
  std::map<int, int> chosen;
  for (int rep = 1; rep <= s.reps; rep++) {
    int k = s.rep_best[rep - 1];
    h += "<tr data-rep=\"" + std::to_string(rep) + "\">" + cell("rep", std::to_string(rep));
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
    h += (first ? "" : ", ") + std::string("threshold ") + std::to_string(k) + " in " + std::to_string(count) + " of " +
         std::to_string(s.reps);
    first = false;
  }
  if (chosen.empty()) h += "none";
  h += ".</p>\n";
  return h;
}

std::string tree_section(const Report& r, const PageOptions& o, int k, const std::string& id, const std::string& heading,
                         const std::string& why) {
  std::string h = "<h2>" + heading + "</h2>\n<section id=\"" + id + "\" data-threshold=\"" + std::to_string(k) + "\">\n";
  h += "<p>" + why + "</p>\n";
  if (k > 0) {
    std::vector<int> faded, cut;
    for (int t = 0; t < static_cast<int>(r.nodes.size()); t++) {
      if (!in_subtree(r, t, k))
        faded.push_back(t);
      else if (r.cut_at[t] != 0 && r.cut_at[t] <= k)
        cut.push_back(t);
    }
    h += "<p>Subtree at threshold " + std::to_string(k) + " (" + html_escape(r.thresholds[k - 1].value_text) + "): " +
         std::to_string(subtree_leaves(r, k)) + " terminal nodes. Cut, now terminal (dashed): <span class=\"cut-list\">" +
         node_list(cut) + "</span>. Pruned away (faded): <span class=\"faded-list\">" + node_list(faded) + "</span>.</p>\n";
  }
  h += "<p class=\"legend\"><span class=\"key\" style=\"border:1.5px solid #1565c0\"></span>internal node"
       "<span class=\"key\" style=\"background:#e8f5e9;border:1.5px solid #2e7d32\"></span>terminal node";
  if (k > 0)
    h += "<span class=\"key\" style=\"background:#fff3e0;border:2px dashed #e65100\"></span>cut: terminal in this subtree"
         "<span class=\"key\" style=\"background:#ddd;opacity:0.5\"></span>pruned away";
  h += " &mdash; an ordered split sends the cases with values up to the cut left; a nominal split lists the "
       "categories sent right.</p>\n";
  h += "<div class=\"scroll\">\n" + tree_svg(r, o.names, k) + "</div>\n</section>\n";
  return h;
}

}  // namespace

std::string render_page(const Report& r, const PageOptions& o) {
  const CvSummary s = summarize_cv(r);
  std::string h = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>Tree report: " +
                  html_escape(r.file) + "</title>\n<style>" + kStyle + "</style>\n</head>\n<body>\n";
  h += "<h1>Classification tree report</h1>\n<p class=\"source\">from the report file <code>" + html_escape(r.file) +
       "</code></p>\n";
  h += summary(r, s) + pruning_table(r, s) + curve(r, s) + repetition_minima(r, s);
  if (s.best > 0)
    h += tree_section(r, o, s.best, "tree-best", "Tree at the minimum (threshold " + std::to_string(s.best) + ")",
                      "The grown tree with the nodes pruned away at the threshold of the smallest mean cross-validated "
                      "deviance drawn faded: the recommended subtree is what stands out.");
  if (o.threshold > 0 && o.threshold != s.best)
    h += tree_section(r, o, o.threshold, "tree-chosen", "Tree at threshold " + std::to_string(o.threshold),
                      "The grown tree with the nodes pruned away at the threshold asked for (--threshold " +
                          std::to_string(o.threshold) + ") drawn faded.");
  if (o.threshold > 0 && o.threshold == s.best)
    h += "<p class=\"note\">The threshold asked for (--threshold " + std::to_string(o.threshold) +
         ") is the threshold of the minimum, drawn above.</p>\n";
  if (s.best == 0 && o.threshold == 0)
    h += tree_section(r, o, 0, "tree-grown", "The grown tree", "The tree as grown, before pruning; nothing is faded.");
  h += "</body>\n</html>\n";
  return h;
}
