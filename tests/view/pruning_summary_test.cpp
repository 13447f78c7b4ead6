// Subtree sizes along the pruning listing and the statistics of the cross-validated
// deviances, against values worked out by hand for the fixtures.
#include <gtest/gtest.h>

#include <cmath>

#include "view/pruning_summary.h"
#include "view_test_util.h"

using view_test::fixture;
using view_test::slurp;

TEST(Subtrees, TerminalNodesAndMembershipPerThreshold) {
  Report r = parse_report(slurp(fixture("mixed_3reps.infor")), "mixed");
  // Grown tree: 4 5 7 8 9 10; then node 6 cut, node 3, node 2, and finally 1 and the root.
  const int leaves[] = {6, 5, 4, 3, 1};
  for (int k = 0; k <= 4; k++) EXPECT_EQ(subtree_leaves(r, k), leaves[k]) << "threshold " << k;
  EXPECT_TRUE(in_subtree(r, 6, 2));
  EXPECT_TRUE(terminal_in_subtree(r, 6, 2));
  EXPECT_FALSE(in_subtree(r, 6, 3));
  EXPECT_FALSE(terminal_in_subtree(r, 3, 1));
  EXPECT_TRUE(in_subtree(r, 0, 4));
  EXPECT_TRUE(terminal_in_subtree(r, 0, 4));
}

TEST(CvStatistics, MeanSampleDeviationAndMinimaWithTheirTieRule) {
  ReportCvStats s = summarize_cv(parse_report(slurp(fixture("mixed_3reps.infor")), "mixed"));
  ASSERT_EQ(s.reps, 3);
  EXPECT_NEAR(s.mean[0], (120.5 + 118.0 + 121.25) / 3, 1e-12);
  EXPECT_NEAR(s.mean[2], 108.25, 1e-12);
  // Threshold 3: deviations -0.25 1.25 -1.0, squares sum to 2.625, over n - 1 = 2.
  EXPECT_NEAR(s.sd[2], std::sqrt(2.625 / 2), 1e-12);
  EXPECT_EQ(s.best, 3);
  // Repetition 2 reaches 109.50 at thresholds 2 and 3: the subtree with fewer terminal nodes counts.
  EXPECT_EQ(s.rep_best, (std::vector<int>{3, 3, 3}));

  ReportCvStats one = summarize_cv(parse_report(slurp(fixture("nominal_1rep.infor")), "b"));
  EXPECT_TRUE(std::isnan(one.sd[0]));
  EXPECT_EQ(one.best, 3);  // means 690 650.5 650.5: of the equal two, the smaller subtree

  ReportCvStats none = summarize_cv(parse_report(slurp(fixture("mixed_0reps.infor")), "a"));
  EXPECT_EQ(none.reps, 0);
  EXPECT_EQ(none.best, 0);
  EXPECT_TRUE(none.mean.empty());
}

TEST(CvStatistics, MinimumSkipsValuesThatAreNotFiniteAndTiesGoToFewerTerminalNodes) {
  const double nan = std::nan(""), inf = INFINITY;
  struct Case {
    std::vector<double> v;
    std::vector<int> leaves;  // entry 0: the grown tree
    int best;
  } cases[] = {{{3, 1, 1, 2}, {9, 7, 5, 3, 1}, 3},  {{3, 1, 1, 2}, {9, 7, 5, 5, 1}, 2},  {{1, 5, 1}, {5, 4, 3, 1}, 3},
               {{nan, 5, 4}, {4, 3, 2, 1}, 3},    {{nan, nan}, {3, 2, 1}, 0},         {{inf, 7}, {3, 2, 1}, 2},
               {{-inf, 7}, {3, 2, 1}, 2},         {{}, {1}, 0},                       {{4}, {2, 1}, 1}};
  for (const Case& c : cases) EXPECT_EQ(simplest_minimum(c.v, c.leaves), c.best);
}
