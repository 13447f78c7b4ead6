// Inline SVG of the cross-validation curve.
#include "view/svg_figures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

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

std::string text_at(double x, double y, const std::string& cls, const std::string& content,
                    const std::string& anchor = "middle") {
  return "<text x=\"" + num(x) + "\" y=\"" + num(y) + "\" class=\"" + cls + "\" text-anchor=\"" + anchor + "\">" +
         html_escape(content) + "</text>\n";
}

constexpr int kMaxMeanPoints = 400;

}  // namespace

std::string cv_plot_svg(const Report& r, const ReportCvStats& s, const CurveMarks& marks) {
  const int n = static_cast<int>(r.thresholds.size());
  const double width = 1000, height = 420, ml = 110, mr = 24, mt = 24, mb = 92;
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
  const bool se_line = s.best > 0 && std::isfinite(marks.se);
  if (se_line) take(s.mean[s.best - 1] + marks.se);
  bool any = std::isfinite(lo);
  if (!any) lo = 0, hi = 1;
  // Equal values get a band around them relative to their size: adding 1 to 1e16 changes nothing.
  if (hi - lo < 1e-9 * std::max(1.0, std::fabs(hi))) {
    const double pad = std::max(1.0, std::fabs(hi) * 1e-6);
    lo -= pad, hi += pad;
  }
  double raw = (hi - lo) / 5, mag = std::pow(10.0, std::floor(std::log10(raw))), step = mag;
  for (double m : {1.0, 2.0, 5.0, 10.0})
    if (m * mag >= raw) {
      step = m * mag;
      break;
    }
  lo = std::floor(lo / step) * step;
  hi = std::ceil(hi / step) * step;
  const int ticks = static_cast<int>(std::lround((hi - lo) / step));
  auto y_of = [&](double v) { return mt + (hi - v) / (hi - lo) * ph; };
  // Steps of 1e-300 and 1e300 alike give a decimal count well within int.
  const int decimals = std::clamp(-static_cast<int>(std::floor(std::log10(step))), 0, 12);

  std::string out = "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"cvplot\" width=\"" + num(width) +
                    "\" height=\"" + num(height) + "\" viewBox=\"0 0 " + num(width) + " " + num(height) + "\">\n";
  for (int i = 0; i <= ticks; i++) {
    const double v = lo + i * step;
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
    // The band's lower edge runs backwards; its points are kept and joined at the end of a run.
    std::string upper;
    std::vector<std::string> lower;
    auto flush = [&] {
      if (!upper.empty()) {
        out += "<polygon class=\"spread\" points=\"" + upper;
        for (auto it = lower.rbegin(); it != lower.rend(); ++it) out += *it;
        out += "\"/>\n";
      }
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
      lower.push_back(num(x_of(k)) + "," + num(y_of(m - d)) + " ");
    }
    flush();
  }
  for (int rep = 0; rep < s.reps; rep++) out += polyline("rep", r.cv[rep]);
  out += polyline("mean", s.mean);
  // Points of their own only while they stay apart; the line carries the mean beyond that.
  for (int k = 1; k <= n && n <= kMaxMeanPoints; k++)
    if (std::isfinite(s.mean[k - 1]))
      out += "<circle class=\"meanpoint\" cx=\"" + num(x_of(k)) + "\" cy=\"" + num(y_of(s.mean[k - 1])) +
             "\" r=\"3\"><title>threshold " + std::to_string(k) + ": mean " + fixed(s.mean[k - 1], 3) +
             "</title></circle>\n";
  if (s.best > 0) {
    double x = x_of(s.best), y = y_of(s.mean[s.best - 1]);
    out += "<circle class=\"minimum\" data-threshold=\"" + std::to_string(s.best) + "\" cx=\"" + num(x) +
           "\" cy=\"" + num(y) + "\" r=\"8\"/>\n";
    // Labelled at the top of the frame with a line down to the point: below the point the label
    // would run into the axis when the minimum lies at the bottom, as it usually does.
    const char* anchor = x > ml + pw - 60 ? "end" : (x < ml + 60 ? "start" : "middle");
    out += "<line class=\"minline\" x1=\"" + num(x) + "\" x2=\"" + num(x) + "\" y1=\"" + num(mt + 18) + "\" y2=\"" +
           num(y - 8) + "\"/>\n";
    out += text_at(x, mt + 14, "minlabel", "minimum at " + std::to_string(s.best), anchor);
  }
  if (se_line) {
    const double y = y_of(s.mean[s.best - 1] + marks.se);
    out += "<line class=\"seline\" x1=\"" + num(ml) + "\" x2=\"" + num(ml + pw) + "\" y1=\"" + num(y) + "\" y2=\"" +
           num(y) + "\"/>\n";
    out += text_at(ml + pw - 6, y - 5, "selabel", "minimum + one per-case standard error", "end");
  }
  if (marks.one_se > 0 && marks.one_se <= n && std::isfinite(s.mean[marks.one_se - 1])) {
    const double x = x_of(marks.one_se), y = y_of(s.mean[marks.one_se - 1]);
    out += "<rect class=\"onese\" data-threshold=\"" + std::to_string(marks.one_se) + "\" x=\"" + num(x - 7) +
           "\" y=\"" + num(y - 7) + "\" width=\"14\" height=\"14\"/>\n";
    // A second row of labels, so that it never covers the minimum's.
    const char* anchor = x > ml + pw - 90 ? "end" : (x < ml + 90 ? "start" : "middle");
    out += "<line class=\"oneseline\" x1=\"" + num(x) + "\" x2=\"" + num(x) + "\" y1=\"" + num(mt + 36) + "\" y2=\"" +
           num(y - 7) + "\"/>\n";
    out += text_at(x, mt + 32, "oneselabel", "one-SE choice at " + std::to_string(marks.one_se), anchor);
  }

  // Three rows of labels under the axis, read through the row names on the left.
  // Labels every `every` thresholds, far enough apart for the widest label of the three rows.
  std::size_t widest = 1;
  for (int k = 1; k <= n; k++)
    widest = std::max({widest, std::to_string(k).size(), short_number(r.thresholds[k - 1].value).size(),
                       std::to_string(r.leaves[k]).size()});
  const double spacing = n > 1 ? (pw - 2 * inset) / (n - 1) : pw;
  const int every = std::max(1, static_cast<int>(std::ceil((widest * 7.0 + 14) / spacing)));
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
    out += text_at(x, y0 + 32, "tick", std::to_string(r.leaves[k]));
  }
  out += text_at(ml + pw / 2, y0 + 56, "axis", "threshold of the pruning sequence");
  out += "</svg>\n";
  return out;
}
