// Layout: terminal nodes take successive rows in depth-first order, an internal node sits
// midway between its first and last daughter, and columns are depths; so the drawing's height
// grows with the terminal nodes and its width with the depth, and it never opens on empty space.
#include "view/subtree_figure.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "view/html_text.h"
#include "view/node_text.h"
#include "view/pruning_summary.h"

namespace {

std::string num(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

std::string text_at(double x, double y, const std::string& cls, const std::string& content) {
  return "<text x=\"" + num(x) + "\" y=\"" + num(y) + "\" class=\"" + cls + "\">" + html_escape(content) + "</text>\n";
}

std::size_t char_count(const std::string& s) {
  std::size_t n = 0;
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

constexpr std::size_t kNameMax = 22;

std::string card_label(const Report& r, int t) { return "node " + std::to_string(t) + ": " + count_of(r.nodes[t].cases, "case", "cases"); }

}  // namespace

std::string outcome_colour(int j) {
  static const char* const colours[] = {"#1f77b4", "#d62728", "#2ca02c", "#9467bd", "#ff7f0e",
                                        "#8c564b", "#e377c2", "#17becf", "#7f7f7f", "#bcbd22"};
  return colours[j % 10];
}

std::vector<int> subtree_preorder(const Report& r, int k) {
  std::vector<int> order, stack = {0};
  while (!stack.empty()) {
    int t = stack.back();
    stack.pop_back();
    order.push_back(t);
    if (terminal_in_subtree(r, t, k)) continue;
    stack.push_back(r.nodes[t].left + 1);
    stack.push_back(r.nodes[t].left);
  }
  return order;
}

std::string subtree_svg(const ViewInput& v) {
  const Report& r = *v.report;
  const int k = v.threshold;
  const int n = static_cast<int>(r.nodes.size());
  const int q = v.model ? v.model->n_out : 0;
  const std::vector<int> order = subtree_preorder(r, k);

  const double line_h = 15, pad = 6, col_gap = 24, row_gap = 10, margin = 8, char_w = 6.6, bar_w = 60;
  const int lines = 3 + q + (v.model ? 1 : 0);  // condition, node and cases, deviance, outcomes, association
  const double card_h = lines * line_h + 2 * pad;
  const std::vector<int> parent = parents(r);
  // Cards are as wide as the longest line of any card (conditions and names shortened), so a
  // subtree of a few levels fits a window.
  std::size_t longest = 0;
  auto measure = [&](const std::string& s, std::size_t extra = 0) { longest = std::max(longest, char_count(s) + extra); };
  for (int t : order) {
    const int p = parent[t];
    measure(p < 0 ? "all cases" : condition(v, p, t == r.nodes[p].left ? 0 : 1, kNameMax));
    measure(card_label(r, t), card_label(r, t).size() / 8);  // bold
    measure(deviance_label(v) + " " + fixed(r.nodes[t].deviance, 2));
    if (v.model) measure(association_text(v, t, 14));
  }
  for (int j = 0; j < q; j++) measure(outcome_label(v, j, 14), 17);  // the bar, "100.0% " and the name
  const double card_w = std::max(140.0, longest * char_w + 2 * pad);
  std::vector<int> depth(n, 0);
  std::vector<double> y(n, 0);
  int max_depth = 0, leaves = 0;
  for (int t : order) {
    if (!terminal_in_subtree(r, t, k)) {
      depth[r.nodes[t].left] = depth[r.nodes[t].left + 1] = depth[t] + 1;
      continue;
    }
    max_depth = std::max(max_depth, depth[t]);
    y[t] = margin + leaves++ * (card_h + row_gap);
  }
  // Daughters have larger numbers than their parent: one backward pass places every parent.
  for (auto it = order.rbegin(); it != order.rend(); ++it)
    if (!terminal_in_subtree(r, *it, k)) y[*it] = (y[r.nodes[*it].left] + y[r.nodes[*it].left + 1]) / 2;
  auto x_of = [&](int t) { return margin + depth[t] * (card_w + col_gap); };
  const double width = 2 * margin + (max_depth + 1) * card_w + max_depth * col_gap;
  const double height = 2 * margin + leaves * (card_h + row_gap) - row_gap;

  // A drawing a little wider than a 1400-pixel window is scaled to fit it; a much wider one keeps
  // its size (scaled further its text would not be readable) and scrolls.
  const bool fit = width <= 1750;
  std::string out = "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"subtree\" width=\"" + num(width) +
                    "\" height=\"" + num(height) + "\" viewBox=\"0 0 " + num(width) + " " + num(height) + "\"" +
                    (fit ? " style=\"max-width:100%;height:auto\"" : "") + ">\n";
  for (int t : order) {
    if (terminal_in_subtree(r, t, k)) continue;
    for (int d : {r.nodes[t].left, r.nodes[t].left + 1}) {
      const double x1 = x_of(t) + card_w, y1 = y[t] + card_h / 2, x2 = x_of(d), y2 = y[d] + card_h / 2;
      out += "<path class=\"edge\" d=\"M" + num(x1) + "," + num(y1) + " H" + num(x1 + col_gap / 2) + " V" + num(y2) +
             " H" + num(x2) + "\"/>\n";
    }
  }
  for (int t : order) {
    const bool leaf = terminal_in_subtree(r, t, k);
    const TreeRow& row = r.nodes[t];
    const double x = x_of(t), top = y[t];
    out += "<g class=\"node " + std::string(leaf ? "leaf" : "internal") + "\" data-node=\"" + std::to_string(t) + "\">\n";
    out += "<title>" + html_escape(path_of(v, parent, t)) + "</title>\n";
    out += "<rect class=\"card\" x=\"" + num(x) + "\" y=\"" + num(top) + "\" width=\"" + num(card_w) + "\" height=\"" + num(card_h) +
           "\" rx=\"" + (leaf ? "8" : "2") + "\"/>\n";
    double ty = top + pad + line_h - 3;
    const double tx = x + pad;
    const int p = parent[t];
    out += text_at(tx, ty, "cond", p < 0 ? "all cases" : condition(v, p, t == r.nodes[p].left ? 0 : 1, kNameMax));
    ty += line_h;
    out += text_at(tx, ty, "label", card_label(r, t));
    ty += line_h;
    out += text_at(tx, ty, "info", deviance_label(v) + " " + fixed(row.deviance, 2));
    if (v.model) {
      const ModelNode& m = v.model->nodes[t];
      for (int j = 0; j < q; j++) {
        ty += line_h;
        const double rate = m.rates[j];
        const double w = std::isfinite(rate) ? std::clamp(rate, 0.0, 1.0) * bar_w : 0;
        out += "<rect class=\"barframe\" x=\"" + num(tx) + "\" y=\"" + num(ty - 9) + "\" width=\"" + num(bar_w) +
               "\" height=\"9\"/>\n";
        out += "<rect class=\"bar\" data-outcome=\"" + std::to_string(j) + "\" x=\"" + num(tx) + "\" y=\"" +
               num(ty - 9) + "\" width=\"" + num(w) + "\" height=\"9\" fill=\"" + outcome_colour(j) + "\"/>\n";
        out += text_at(tx + bar_w + 6, ty, "rate", fixed(100 * rate, 1) + "% " + outcome_label(v, j, 14));
      }
      ty += line_h;
      out += text_at(tx, ty, "assoc", association_text(v, t, 14));
    }
    out += "</g>\n";
  }
  out += "</svg>\n";
  return out;
}

// Top down, the terminal nodes side by side along the whole width: their order is the cards'
// and the rules', and their outcome rates form a strip of coloured cells under them, so the
// drawing's size depends on neither the leaves' count nor the depth.
std::string subtree_overview_svg(const ViewInput& v) {
  const Report& r = *v.report;
  const int k = v.threshold;
  const int q = v.model ? v.model->n_out : 0;
  const std::vector<int> order = subtree_preorder(r, k), parent = parents(r);
  const int n = static_cast<int>(r.nodes.size());
  std::vector<int> leaf_order;
  std::vector<int> depth(n, 0);
  int max_depth = 0;
  for (int t : order) {
    if (terminal_in_subtree(r, t, k)) {
      leaf_order.push_back(t);
      max_depth = std::max(max_depth, depth[t]);
    } else {
      depth[r.nodes[t].left] = depth[r.nodes[t].left + 1] = depth[t] + 1;
    }
  }
  const int leaves = static_cast<int>(leaf_order.size());
  const double width = kOverviewWidth, label_w = q ? 118 : 8, right = 8, top = 20;
  const double slot = (width - label_w - right) / leaves;
  const double level = max_depth ? std::min(46.0, 280.0 / max_depth) : 0;
  const double cell_h = q <= 4 ? 18 : std::max(9.0, 72.0 / q);
  const double strip_top = top + max_depth * level + 10;
  const bool numbered = slot >= std::to_string(n - 1).size() * 5.8 + 4, percents = slot >= 30 && cell_h >= 14;
  const double height = strip_top + q * cell_h + (numbered ? 18 : 4);

  std::vector<double> x(n, 0);
  for (int i = 0; i < leaves; i++) x[leaf_order[i]] = label_w + (i + 0.5) * slot;
  // Daughters come after their parent in the order: one backward pass places every parent.
  for (auto it = order.rbegin(); it != order.rend(); ++it)
    if (!terminal_in_subtree(r, *it, k)) x[*it] = (x[r.nodes[*it].left] + x[r.nodes[*it].left + 1]) / 2;
  // The leaves under a node are consecutive: first[t]..last[t].
  std::vector<int> first(n, 0), last(n, 0);
  for (int i = 0; i < leaves; i++) first[leaf_order[i]] = last[leaf_order[i]] = i;
  for (auto it = order.rbegin(); it != order.rend(); ++it)
    if (!terminal_in_subtree(r, *it, k)) first[*it] = first[r.nodes[*it].left], last[*it] = last[r.nodes[*it].left + 1];
  auto y_of = [&](int t) { return top + depth[t] * level; };

  std::string out = "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"overview\" width=\"" + num(width) + "\" height=\"" +
                    num(height) + "\" viewBox=\"0 0 " + num(width) + " " + num(height) +
                    "\" style=\"max-width:100%;height:auto\">\n";
  for (int t : order) {
    if (terminal_in_subtree(r, t, k)) {
      out += "<path class=\"stem\" d=\"M" + num(x[t]) + "," + num(y_of(t)) + " V" + num(strip_top) + "\"/>\n";
      continue;
    }
    const double yc = y_of(t) + level;
    for (int d : {r.nodes[t].left, r.nodes[t].left + 1})
      out += "<path class=\"edge\" d=\"M" + num(x[t]) + "," + num(y_of(t)) + " V" + num(yc - level / 2) + " H" + num(x[d]) +
             " V" + num(yc) + "\"/>\n";
  }
  // A split is labelled with its left branch's condition where the branches under it leave room,
  // kept over them: the ranges of two nodes of one depth never overlap, so neither do their labels.
  for (int t : order) {
    if (terminal_in_subtree(r, t, k)) continue;
    out += "<circle class=\"split\" cx=\"" + num(x[t]) + "\" cy=\"" + num(y_of(t)) + "\" r=\"3\"><title>" +
           html_escape("node " + std::to_string(t) + ": left " + condition(v, t, 0) + ", right " + condition(v, t, 1)) +
           "</title></circle>\n";
    const std::string label = condition(v, t, 0, 16);
    const double w = char_count(label) * 6.0 + 8, lo = label_w + first[t] * slot, hi = label_w + (last[t] + 1) * slot;
    if (level >= 14 && w <= hi - lo)
      out += "<text class=\"splitlabel\" x=\"" + num(std::clamp(x[t], lo + w / 2, hi - w / 2)) + "\" y=\"" +
             num(y_of(t) - 5) + "\" text-anchor=\"middle\">" + html_escape(label) + "</text>\n";
  }
  for (int j = 0; j < q; j++)
    out += "<text class=\"rowname\" x=\"" + num(label_w - 6) + "\" y=\"" + num(strip_top + j * cell_h + cell_h / 2 + 4) +
           "\" text-anchor=\"end\">" + html_escape(outcome_label(v, j, 16)) + "</text>\n";
  for (int t : leaf_order) {
    const double x0 = x[t] - slot / 2;
    std::string tip = "node " + std::to_string(t) + ": " + path_of(v, parent, t) + "; " + std::to_string(r.nodes[t].cases) + " cases";
    for (int j = 0; j < q; j++) tip += (j ? ", " : "; ") + outcome_label(v, j) + " " + fixed(100 * v.model->nodes[t].rates[j], 1) + "%";
    out += "<a href=\"#rule-" + std::to_string(t) + "\" class=\"leaf\" data-node=\"" + std::to_string(t) + "\"><title>" +
           html_escape(tip) + "</title>\n";
    out += "<rect class=\"hit\" x=\"" + num(x0) + "\" y=\"" + num(y_of(t) - 4) + "\" width=\"" + num(slot) + "\" height=\"" +
           num(height - y_of(t) + 4) + "\"/>\n";
    out += "<circle class=\"leafmark\" cx=\"" + num(x[t]) + "\" cy=\"" + num(y_of(t)) + "\" r=\"" + num(std::min(4.0, slot / 3)) + "\"/>\n";
    for (int j = 0; j < q; j++) {
      const double rate = v.model->nodes[t].rates[j];
      const double a = std::isfinite(rate) ? std::clamp(rate, 0.0, 1.0) : 0;
      const double cy = strip_top + j * cell_h;
      out += "<rect class=\"cell\" data-outcome=\"" + std::to_string(j) + "\" x=\"" + num(x0) + "\" y=\"" + num(cy) +
             "\" width=\"" + num(slot) + "\" height=\"" + num(cell_h) + "\" fill=\"" + outcome_colour(j) +
             "\" fill-opacity=\"" + fixed(0.06 + 0.94 * a, 2) + "\"/>\n";
      if (percents)
        out += "<text class=\"pct" + std::string(a > 0.55 ? " light" : "") + "\" x=\"" + num(x[t]) + "\" y=\"" +
               num(cy + cell_h / 2 + 4) + "\" text-anchor=\"middle\">" + fixed(100 * rate, 0) + "%</text>\n";
    }
    if (numbered)
      out += "<text class=\"leafno\" x=\"" + num(x[t]) + "\" y=\"" + num(strip_top + q * cell_h + 13) +
             "\" text-anchor=\"middle\">" + std::to_string(t) + "</text>\n";
    out += "</a>\n";
  }
  out += "</svg>\n";
  return out;
}
