// The curve: its lines, spread and minimum, the labels under it, and values that are not
// finite or all equal.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <regex>

#include "view/svg_figures.h"
#include "view_test_util.h"

using view_test::count;
using view_test::fixture;
using view_test::slurp;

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
  // Means 690, 650.5, 650.5: the tie goes to the smaller subtree, threshold 3.
  EXPECT_NE(svg1.find("class=\"minimum\" data-threshold=\"3\""), std::string::npos);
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

namespace {

struct Label {
  double x;
  std::string text;
};

// The tick labels of one row under the axis (y in the SVG's own coordinates).
std::vector<Label> tick_row(const std::string& svg, const std::string& y) {
  std::vector<Label> out;
  const std::regex tick("<text x=\"([0-9.]+)\" y=\"" + y + "\" class=\"tick\" text-anchor=\"middle\">([^<]*)</text>");
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), tick); it != std::sregex_iterator(); ++it)
    out.push_back({std::stod((*it)[1]), (*it)[2]});
  return out;
}

}  // namespace

// Each label column stands under its own point: threshold number, value and subtree size of
// the same threshold (a shift by one puts every value under the wrong point).
TEST(CvPlot, LabelsUnderTheCurveBelongToTheirPoint) {
  Report r = parse_report(slurp(fixture("mixed_3reps.infor")), "infor");
  const std::string svg = cv_plot_svg(r, summarize_cv(r));
  std::map<int, double> point_x;
  const std::regex point("<circle class=\"meanpoint\" cx=\"([0-9.]+)\" cy=\"[0-9.]+\" r=\"3\"><title>threshold (\\d+):");
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), point); it != std::sregex_iterator(); ++it)
    point_x[std::stoi((*it)[2])] = std::stod((*it)[1]);
  ASSERT_EQ(point_x.size(), 4u);
  // The rows stand at the heights of their row names.
  std::map<std::string, std::string> row_y;
  const std::regex name("<text x=\"[0-9.]+\" y=\"([0-9.]+)\" class=\"rowname\" text-anchor=\"end\">([^<]*)</text>");
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), name); it != std::sregex_iterator(); ++it)
    row_y[(*it)[2]] = (*it)[1];
  const auto numbers = tick_row(svg, row_y["threshold no."]), values = tick_row(svg, row_y["threshold"]),
             leaves = tick_row(svg, row_y["terminal nodes"]);
  ASSERT_EQ(numbers.size(), 4u);
  ASSERT_EQ(values.size(), 4u);
  ASSERT_EQ(leaves.size(), 4u);
  const char* value_text[] = {"0", "1.25", "4.5", "9.125"};
  const char* leaves_text[] = {"5", "4", "3", "1"};
  for (int k = 1; k <= 4; k++) {
    EXPECT_EQ(numbers[k - 1].text, std::to_string(k));
    EXPECT_DOUBLE_EQ(numbers[k - 1].x, point_x[k]) << k;
    EXPECT_DOUBLE_EQ(values[k - 1].x, point_x[k]) << k;
    EXPECT_DOUBLE_EQ(leaves[k - 1].x, point_x[k]) << k;
    EXPECT_EQ(values[k - 1].text, value_text[k - 1]);
    EXPECT_EQ(leaves[k - 1].text, leaves_text[k - 1]);
  }
}

// Equal deviances of any size get a readable axis; with nothing finite the message stands
// inside the frame.
TEST(CvPlot, EqualHugeValuesAndNothingFinite) {
  const std::string tree = slurp(fixture("root_2reps.infor"));
  const std::string head = tree.substr(0, tree.find("1th"));
  for (const char* row : {"10000000000000000.00 \n", "340282346638528859811704183484516925440.00 \n", "0.00 \n"}) {
    Report r = parse_report(head + "1th 0.000000: \n" + row + row, "infor");
    const std::string svg = cv_plot_svg(r, summarize_cv(r));
    EXPECT_EQ(svg.find("nan"), std::string::npos) << row;
    EXPECT_EQ(svg.find("inf"), std::string::npos) << row;
    EXPECT_LE(count(svg, "class=\"grid\""), 12) << row;
    EXPECT_GE(count(svg, "class=\"grid\""), 2) << row;
  }
  Report none = parse_report(head + "1th 0.000000: \n     nan \n     nan \n", "infor");
  const std::string svg = cv_plot_svg(none, summarize_cv(none));
  std::smatch frame, text;
  ASSERT_TRUE(std::regex_search(svg, frame, std::regex("<rect class=\"frame\" x=\"([0-9.]+)\" y=\"([0-9.]+)\" width=\"([0-9.]+)\" height=\"([0-9.]+)\"")));
  ASSERT_TRUE(std::regex_search(svg, text, std::regex("<text x=\"([0-9.]+)\" y=\"([0-9.]+)\"[^>]*>no finite deviance to plot")));
  const double fx = std::stod(frame[1]), fy = std::stod(frame[2]), fw = std::stod(frame[3]), fh = std::stod(frame[4]);
  EXPECT_GT(std::stod(text[1]), fx);
  EXPECT_LT(std::stod(text[1]), fx + fw);
  EXPECT_GT(std::stod(text[2]), fy);
  EXPECT_LT(std::stod(text[2]), fy + fh);
}
