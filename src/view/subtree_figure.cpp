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

std::string association_text(const ModelNode& m) {
  return m.has_association ? "assoc. " + fixed(m.association, 3) + " \xC2\xB7 odds ratio " + fixed(std::exp(m.association), 3)
                           : "assoc. not fitted";
}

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
    measure("deviance " + fixed(r.nodes[t].deviance, 2));
    if (v.model) measure(association_text(v.model->nodes[t]));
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
    out += text_at(tx, ty, "info", "deviance " + fixed(row.deviance, 2));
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
      out += text_at(tx, ty, "assoc", association_text(m));
    }
    out += "</g>\n";
  }
  out += "</svg>\n";
  return out;
}
