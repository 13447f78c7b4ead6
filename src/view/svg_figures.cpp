// Inline SVG of the tree and of the cross-validation curve. The tree keeps the layout of the
// grown tree at every threshold, so that drawings at two thresholds can be compared node by
// node: left daughters left of right ones, each parent centred above its two daughters.
#include "view/svg_figures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "view/column_names.h"
#include "view/html_text.h"

namespace {

std::string num(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

std::string short_number(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.4g", v);
  return buf;
}

std::size_t char_count(const std::string& s) {
  std::size_t n = 0;
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

std::string text_at(double x, double y, const std::string& cls, const std::string& content,
                    const std::string& anchor = "middle") {
  return "<text x=\"" + num(x) + "\" y=\"" + num(y) + "\" class=\"" + cls + "\" text-anchor=\"" + anchor + "\">" +
         html_escape(content) + "</text>\n";
}

}  // namespace

std::string split_label(const TreeRow& row, const std::vector<std::string>& names, std::size_t name_max) {
  const std::string name = shorten(column_name(names, row.var), name_max);
  if (row.nominal) return "right: " + name + " in {" + row.categories + "}";
  return "left: " + name + " <= " + trim_zeros(row.cut);
}

std::string tree_svg(const Report& r, const std::vector<std::string>& names, int k) {
  const int n = static_cast<int>(r.nodes.size());
  std::vector<int> depth(n, 0);
  int max_depth = 0;
  for (int t = 0; t < n; t++) {
    const TreeRow& row = r.nodes[t];
    if (row.terminal()) continue;
    depth[row.left] = depth[row.left + 1] = depth[t] + 1;
    max_depth = std::max(max_depth, depth[t] + 1);
  }

  // Long column names are shortened in the box (the tooltip has them whole); the split value
  // never is.
  const std::size_t name_max = 24;
  std::vector<std::vector<std::string>> lines(n);
  std::vector<std::string> titles(n);
  std::size_t longest = 0;
  for (int t = 0; t < n; t++) {
    const TreeRow& row = r.nodes[t];
    lines[t] = {"node " + std::to_string(t), std::to_string(row.cases) + " cases", "deviance " + fixed(row.deviance, 2)};
    titles[t] = lines[t][0] + "\n" + lines[t][1] + "\n" + lines[t][2];
    if (!row.terminal()) {
      lines[t].push_back(split_label(row, names, name_max));
      titles[t] += "\n" + split_label(row, names);
    }
    for (const auto& l : lines[t]) longest = std::max(longest, char_count(l));
  }
  const double char_w = 6.6, line_h = 15, pad = 8, gap = 14, margin = 10;
  const double box_w = std::max(longest * char_w + 2 * pad, 110.0);
  const double full_h = 4 * line_h + 10, level = full_h + 36;

  // Compact layout: each subtree is summarised by its horizontal extent at every level below
  // its root (relative to the root's centre), and a right subtree is pushed only as far from
  // its left sibling as the deepest common level needs. Daughters have larger numbers than
  // their parent, so one backward pass sees every subtree before its parent.
  std::vector<std::vector<std::pair<double, double>>> contour(n);
  std::vector<double> offset(n, 0);  // centre relative to the parent's centre
  for (int t = n - 1; t >= 0; t--) {
    contour[t] = {{-box_w / 2, box_w / 2}};
    if (r.nodes[t].terminal()) continue;
    const int L = r.nodes[t].left, R = L + 1;
    double d = 0;
    for (std::size_t i = 0; i < std::min(contour[L].size(), contour[R].size()); i++)
      d = std::max(d, contour[L][i].second - contour[R][i].first + gap);
    offset[L] = -d / 2;
    offset[R] = d / 2;
    for (std::size_t i = 0; i < std::max(contour[L].size(), contour[R].size()); i++) {
      double lo = INFINITY, hi = -INFINITY;
      for (int c : {L, R})
        if (i < contour[c].size()) {
          lo = std::min(lo, contour[c][i].first + offset[c]);
          hi = std::max(hi, contour[c][i].second + offset[c]);
        }
      contour[t].push_back({lo, hi});
    }
    std::vector<std::pair<double, double>>().swap(contour[L]);
    std::vector<std::pair<double, double>>().swap(contour[R]);
  }
  double lo = 0, hi = 0;
  for (const auto& [a, b] : contour[0]) lo = std::min(lo, a), hi = std::max(hi, b);
  std::vector<double> centre(n, 0);
  centre[0] = margin - lo;
  for (int t = 0; t < n; t++)
    if (!r.nodes[t].terminal())
      for (int c : {r.nodes[t].left, r.nodes[t].left + 1}) centre[c] = centre[t] + offset[c];

  auto box_h = [&](int t) { return lines[t].size() * line_h + 10; };
  auto left_x = [&](int t) { return centre[t] - box_w / 2; };
  auto top_y = [&](int t) { return margin + depth[t] * level; };
  const double width = 2 * margin + hi - lo;
  const double height = 2 * margin + max_depth * level + full_h;

  std::string out = "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"tree\" width=\"" + num(width) +
                    "\" height=\"" + num(height) + "\" viewBox=\"0 0 " + num(width) + " " + num(height) + "\">\n";
  for (int t = 0; t < n; t++) {
    const TreeRow& row = r.nodes[t];
    if (row.terminal()) continue;
    for (int d : {row.left, row.left + 1}) {
      bool faded = k > 0 && !in_subtree(r, d, k);
      out += "<line class=\"edge" + std::string(faded ? " faded" : "") + "\" x1=\"" + num(left_x(t) + box_w / 2) +
             "\" y1=\"" + num(top_y(t) + box_h(t)) + "\" x2=\"" + num(left_x(d) + box_w / 2) + "\" y2=\"" +
             num(top_y(d)) + "\"/>\n";
    }
  }
  for (int t = 0; t < n; t++) {
    const TreeRow& row = r.nodes[t];
    bool faded = k > 0 && !in_subtree(r, t, k);
    bool cut = k > 0 && !faded && r.cut_at[t] != 0 && r.cut_at[t] <= k;
    std::string cls = std::string("node ") + (row.terminal() ? "terminal" : "internal") + (cut ? " cut" : "") +
                      (faded ? " faded" : "");
    std::string title = titles[t];
    if (cut) title += "\ncut at threshold " + std::to_string(r.cut_at[t]) + ": a terminal node of this subtree";
    if (faded) title += "\npruned away at threshold " + std::to_string(r.removed_at[t]);
    out += "<g class=\"" + cls + "\" data-node=\"" + std::to_string(t) + "\">\n<title>" + html_escape(title) +
           "</title>\n";
    out += "<rect x=\"" + num(left_x(t)) + "\" y=\"" + num(top_y(t)) + "\" width=\"" + num(box_w) + "\" height=\"" +
           num(box_h(t)) + "\" rx=\"" + (row.terminal() ? "10" : "2") + "\"/>\n";
    for (std::size_t j = 0; j < lines[t].size(); j++)
      out += text_at(left_x(t) + box_w / 2, top_y(t) + 5 + line_h * (j + 1) - 3,
                     j == 0 ? "label" : (j == 3 ? "split" : "info"), lines[t][j]);
    out += "</g>\n";
  }
  out += "</svg>\n";
  return out;
}

std::string cv_plot_svg(const Report& r, const CvSummary& s) {
  const int n = static_cast<int>(r.thresholds.size());
  const double width = 780, height = 400, ml = 110, mr = 24, mt = 24, mb = 92;
  const double pw = width - ml - mr, ph = height - mt - mb;
  // Points stay clear of the frame, so the first label does not run into the row names.
  const double inset = 24;
  auto x_of = [&](int k) { return n == 1 ? ml + pw / 2 : ml + inset + (k - 1) * (pw - 2 * inset) / (n - 1); };

  double lo = INFINITY, hi = -INFINITY;
  auto take = [&](double v) {
    if (std::isfinite(v)) lo = std::min(lo, v), hi = std::max(hi, v);
  };
  for (const auto& row : r.cv)
    for (double v : row) take(v);
  for (int k = 0; k < n; k++)
    if (std::isfinite(s.sd[k])) take(s.mean[k] - s.sd[k]), take(s.mean[k] + s.sd[k]);
  bool any = std::isfinite(lo);
  if (!any) lo = 0, hi = 1;
  if (hi - lo < 1e-9 * std::max(1.0, std::fabs(hi))) lo -= 1, hi += 1;
  double raw = (hi - lo) / 5, mag = std::pow(10.0, std::floor(std::log10(raw))), step = mag;
  for (double m : {1.0, 2.0, 5.0, 10.0})
    if (m * mag >= raw) {
      step = m * mag;
      break;
    }
  lo = std::floor(lo / step) * step;
  hi = std::ceil(hi / step) * step;
  auto y_of = [&](double v) { return mt + (hi - v) / (hi - lo) * ph; };
  const int decimals = std::max(0, -static_cast<int>(std::floor(std::log10(step))));

  std::string out = "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"cvplot\" width=\"" + num(width) +
                    "\" height=\"" + num(height) + "\" viewBox=\"0 0 " + num(width) + " " + num(height) + "\">\n";
  for (double v = lo; v <= hi + step / 2; v += step) {
    out += "<line class=\"grid\" x1=\"" + num(ml) + "\" x2=\"" + num(ml + pw) + "\" y1=\"" + num(y_of(v)) +
           "\" y2=\"" + num(y_of(v)) + "\"/>\n";
    out += text_at(ml - 8, y_of(v) + 4, "tick", fixed(v, decimals), "end");
  }
  out += "<rect class=\"frame\" x=\"" + num(ml) + "\" y=\"" + num(mt) + "\" width=\"" + num(pw) + "\" height=\"" +
         num(ph) + "\"/>\n";
  out += "<text class=\"axis\" transform=\"translate(18," + num(mt + ph / 2) +
         ") rotate(-90)\" text-anchor=\"middle\">cross-validated deviance</text>\n";
  if (!any) out += text_at(ml + pw / 2, mt + ph / 2, "axis", "no finite deviance to plot");

  // Polylines over the runs of consecutive finite points.
  auto polyline = [&](const std::string& cls, const std::vector<double>& v) {
    std::string res, pts;
    for (int k = 1; k <= n + 1; k++) {
      if (k <= n && std::isfinite(v[k - 1])) {
        pts += num(x_of(k)) + "," + num(y_of(v[k - 1])) + " ";
        continue;
      }
      if (!pts.empty()) res += "<polyline class=\"" + cls + "\" points=\"" + pts + "\"/>\n";
      pts.clear();
    }
    return res;
  };

  if (s.reps >= 2) {
    std::string upper, lower;
    auto flush = [&] {
      if (!upper.empty()) out += "<polygon class=\"spread\" points=\"" + upper + lower + "\"/>\n";
      upper.clear();
      lower.clear();
    };
    for (int k = 1; k <= n; k++) {
      double m = s.mean[k - 1], d = s.sd[k - 1];
      if (!std::isfinite(m) || !std::isfinite(d)) {
        flush();
        continue;
      }
      upper += num(x_of(k)) + "," + num(y_of(m + d)) + " ";
      lower = num(x_of(k)) + "," + num(y_of(m - d)) + " " + lower;
    }
    flush();
  }
  for (int rep = 0; rep < s.reps; rep++) out += polyline("rep", r.cv[rep]);
  out += polyline("mean", s.mean);
  for (int k = 1; k <= n; k++)
    if (std::isfinite(s.mean[k - 1]))
      out += "<circle class=\"meanpoint\" cx=\"" + num(x_of(k)) + "\" cy=\"" + num(y_of(s.mean[k - 1])) +
             "\" r=\"3\"><title>threshold " + std::to_string(k) + ": mean " + fixed(s.mean[k - 1], 3) +
             "</title></circle>\n";
  if (s.best > 0) {
    double x = x_of(s.best), y = y_of(s.mean[s.best - 1]);
    out += "<circle class=\"minimum\" data-threshold=\"" + std::to_string(s.best) + "\" cx=\"" + num(x) +
           "\" cy=\"" + num(y) + "\" r=\"8\"/>\n";
    // Below the point: the minimum of the mean has the mean line above it on both sides.
    const char* anchor = x > ml + pw - 60 ? "end" : (x < ml + 60 ? "start" : "middle");
    out += text_at(x, std::min(y + 24, mt + ph - 6), "minlabel", "minimum at " + std::to_string(s.best), anchor);
  }

  // Three rows of labels under the axis, read through the row names on the left.
  const int every = std::max(1, (n + 11) / 12);
  const double y0 = mt + ph + 18;
  const char* rows[] = {"threshold no.", "threshold", "terminal nodes"};
  for (int j = 0; j < 3; j++) out += text_at(ml - 8, y0 + 16 * j, "rowname", rows[j], "end");
  for (int k = 1; k <= n; k++) {
    // The last threshold is labelled too unless it would crowd the label before it.
    bool last = k == n && (k - 1) % every >= (every + 1) / 2;
    if ((k - 1) % every != 0 && !last) continue;
    double x = x_of(k);
    out += "<line class=\"tickmark\" x1=\"" + num(x) + "\" x2=\"" + num(x) + "\" y1=\"" + num(mt + ph) + "\" y2=\"" +
           num(mt + ph + 5) + "\"/>\n";
    out += text_at(x, y0, "tick", std::to_string(k));
    out += text_at(x, y0 + 16, "tick", short_number(r.thresholds[k - 1].value));
    out += text_at(x, y0 + 32, "tick", std::to_string(subtree_leaves(r, k)));
  }
  out += text_at(ml + pw / 2, y0 + 56, "axis", "threshold of the pruning sequence");
  out += "</svg>\n";
  return out;
}
