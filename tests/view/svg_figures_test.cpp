// The drawings: split labels, which nodes are faded or marked as cut at a threshold, a layout
// without overlapping boxes, and the curve's lines, spread and minimum.
#include <gtest/gtest.h>

#include <map>
#include <regex>

#include "view/svg_figures.h"
#include "view_test_util.h"

using view_test::count;
using view_test::fixture;
using view_test::slurp;

namespace {

struct Box {
  std::string cls;
  double x, y, w, h;
};

// The node groups of a tree drawing, by node number.
std::map<int, Box> boxes(const std::string& svg) {
  std::map<int, Box> out;
  const std::regex group("<g class=\"([^\"]*)\" data-node=\"(\\d+)\">");
  const std::regex rect("<rect x=\"([-0-9.]+)\" y=\"([-0-9.]+)\" width=\"([0-9.]+)\" height=\"([0-9.]+)\"");
  for (std::size_t p = svg.find("<g class="); p != std::string::npos; p = svg.find("<g class=", p + 1)) {
    std::string head = svg.substr(p, svg.find('\n', p) - p);
    std::string r = view_test::between(svg, "<rect", "/>", p);
    std::smatch g, b;
    r = "<rect" + r;
    if (!std::regex_search(head, g, group) || !std::regex_search(r, b, rect)) continue;
    out[std::stoi(g[2])] = {g[1], std::stod(b[1]), std::stod(b[2]), std::stod(b[3]), std::stod(b[4])};
  }
  return out;
}

bool has_class(const Box& b, const std::string& c) { return (" " + b.cls + " ").find(" " + c + " ") != std::string::npos; }

}  // namespace

TEST(SplitLabel, OrderedGoesLeftNominalListsTheRight) {
  Report r = parse_report(slurp(fixture("mixed_3reps.infor")), "infor");
  const std::vector<std::string> names = {"age", "colour", "score"};
  EXPECT_EQ(split_label(r.nodes[1], names), "left: score <= 12.57");
  EXPECT_EQ(split_label(r.nodes[2], names), "right: colour in {1,3}");
  EXPECT_EQ(split_label(r.nodes[6], {}), "left: var 3 <= 5");
}

TEST(TreeSvg, FadesWhatTheThresholdPrunesAway) {
  Report r = parse_report(slurp(fixture("mixed_3reps.infor")), "infor");
  const auto at3 = boxes(tree_svg(r, {}, 3));
  ASSERT_EQ(at3.size(), 11u);
  for (const auto& [t, b] : at3) {
    EXPECT_EQ(has_class(b, "faded"), t >= 5) << "node " << t;
    EXPECT_EQ(has_class(b, "cut"), t == 2 || t == 3) << "node " << t;
    EXPECT_EQ(has_class(b, "terminal"), r.nodes[t].terminal()) << "node " << t;
  }
  const std::string grown = tree_svg(r, {}, 0);
  EXPECT_EQ(count(grown, "faded"), 0);
  EXPECT_EQ(count(grown, " cut"), 0);
  EXPECT_EQ(count(grown, "<line class=\"edge"), 10);
}

TEST(TreeSvg, LayoutKeepsBoxesApartAndDaughtersBelowInOrder) {
  for (const char* f : {"mixed_3reps.infor", "nominal_1rep.infor", "root_2reps.infor"}) {
    Report r = parse_report(slurp(fixture(f)), f);
    const auto b = boxes(tree_svg(r, {"age", "a much longer column name than the others", "x", "y"}, 0));
    ASSERT_EQ(b.size(), r.nodes.size()) << f;
    for (const auto& [s, bs] : b)
      for (const auto& [t, bt] : b)
        if (s < t && bs.y == bt.y) {
          EXPECT_TRUE(bs.x + bs.w <= bt.x || bt.x + bt.w <= bs.x) << f << ": " << s << " " << t;
        }
    for (int t = 0; t < static_cast<int>(r.nodes.size()); t++) {
      if (r.nodes[t].terminal()) continue;
      const Box &p = b.at(t), &l = b.at(r.nodes[t].left), &rt = b.at(r.nodes[t].left + 1);
      EXPECT_GT(l.y, p.y + p.h);
      EXPECT_LT(l.x, rt.x);
    }
  }
}

TEST(CvPlot, RepetitionsSpreadAndMinimum) {
  Report r = parse_report(slurp(fixture("mixed_3reps.infor")), "infor");
  const std::string svg = cv_plot_svg(r, summarize_cv(r));
  EXPECT_EQ(count(svg, "<polyline class=\"rep\""), 3);
  EXPECT_EQ(count(svg, "<polyline class=\"mean\""), 1);
  EXPECT_EQ(count(svg, "<polygon class=\"spread\""), 1);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(svg, m, std::regex("<circle class=\"minimum\" data-threshold=\"3\" cx=\"[0-9.]+\" cy=\"([0-9.]+)\"")));
  const double marked = std::stod(m[1]);
  // The marked point is the lowest mean point drawn (largest y on the screen).
  const std::regex point("<circle class=\"meanpoint\" cx=\"[0-9.]+\" cy=\"([0-9.]+)\"");
  double lowest = 0;
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), point); it != std::sregex_iterator(); ++it)
    lowest = std::max(lowest, std::stod((*it)[1]));
  EXPECT_DOUBLE_EQ(marked, lowest);

  Report one = parse_report(slurp(fixture("nominal_1rep.infor")), "b");
  const std::string svg1 = cv_plot_svg(one, summarize_cv(one));
  EXPECT_EQ(count(svg1, "class=\"spread\""), 0);
  EXPECT_NE(svg1.find("class=\"minimum\" data-threshold=\"2\""), std::string::npos);
}

TEST(CvPlot, ValuesThatAreNotFiniteBreakTheLines) {
  Report r = parse_report(slurp(fixture("mixed_0reps.infor")) + "  120.00      nan   110.00   130.00 \n"
                                                                  "  121.00   115.00   111.00   131.00 \n", "infor");
  const std::string svg = cv_plot_svg(r, summarize_cv(r));
  EXPECT_EQ(count(svg, "<polyline class=\"rep\""), 3);   // 1 + 2 runs, 1 run
  EXPECT_EQ(count(svg, "<polyline class=\"mean\""), 2);  // the mean at threshold 2 is nan
  EXPECT_EQ(count(svg, "<polygon class=\"spread\""), 2);
  EXPECT_EQ(svg.find("nan,"), std::string::npos);
}
