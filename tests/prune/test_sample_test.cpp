// Test-sample evaluation on hand-built fold trees: where test cases land, how cuts move them,
// and the deviance of the nodes that hold them, including nodes whose fit dropped outcomes.
#include <gtest/gtest.h>

#include <cmath>

#include "model/count_record.h"
#include "base/fatal_error.h"
#include "prune/pruning.h"
#include "prune/test_sample.h"

namespace {

// Tree 0 -> (1, 2), 1 -> (3, 4), 3 -> (5, 6): the numbering of growth.
struct FoldTree {
  IntVec left_daughter{1, 3, 0, 5, 0, 0, 0};
  IntVec parent{0, 0, 0, 1, 1, 3, 3};
  IntVec in_tree = IntVec(7, 1);
  FloatVec node_risk;
  FloatVec subtree_risk = FloatVec(7);
  IntVec n_leaves = IntVec(7);
  explicit FoldTree(FloatVec risk) : node_risk(risk) {
    find_rT(left_daughter, node_risk, 7, subtree_risk, n_leaves);
  }
  void cut_at(float beta, IntVec& test_node) {
    prune_with_alpha1(7, node_risk, subtree_risk, left_daughter, parent, test_node,
                      static_cast<int>(test_node.size()), n_leaves, beta, in_tree);
  }
};

// Models for N nodes of q outcomes, every outcome kept, normaliser 1.
NodeModels plain_models(int N, int q) {
  NodeModels m;
  m.node_theta = matrix(N, q + 1);
  m.node_norm = FloatVec(N, 1.0f);
  m.node_kept = imatrix(N, q);
  m.n_kept = IntVec(N, q);
  for (int t = 0; t < N; t++)
    for (int j = 0; j < q; j++) m.node_kept[t][j] = 1;
  return m;
}

// Test outcomes in columns, with their pair counts.
IMatrix outcomes(int q, const std::vector<std::vector<int>>& cases) {
  IMatrix y = imatrix(q + 1, static_cast<long>(cases.size()));
  for (std::size_t c = 0; c < cases.size(); c++) {
    int s = 0;
    for (int j = 0; j < q; j++) {
      y[j][c] = cases[c][j];
      s += cases[c][j];
    }
    y[q][c] = s * (s - 1) / 2;
  }
  return y;
}

// The scoring steps of a node: the logarithm term rounded once, each term's difference rounded.
float node_deviance(int n_t, float A, const std::vector<std::pair<double, float>>& terms) {
  float d = static_cast<float>(n_t * std::log(static_cast<double>(A)));
  for (auto [S, theta] : terms) d = static_cast<float>(static_cast<double>(d) - S * static_cast<double>(theta));
  return d;
}

}  // namespace

TEST(AssignTestSample, FollowsTheSplitRules) {
  // Root on ordered covariate 0 at 1.5; node 1 on nominal covariate 1 with categories {0, 2} left.
  IntVec ld{1, 3, 0, 0, 0}, split_var{0, 1, 0, 0, 0}, catg{1, 4};
  FloatVec split_value{1.5f, 5.0f, 0, 0, 0};
  FMatrix xx1 = matrix(2, 5);
  float cases[5][2] = {{1.5f, 2}, {1.5f, 1}, {1.5000001f, 0}, {-3, 3}, {0, 0}};
  for (int c = 0; c < 5; c++) xx1[0][c] = cases[c][0], xx1[1][c] = cases[c][1];
  IntVec test_node(5, -1);
  assign_test_sample(xx1, 5, split_var, split_value, ld, 5, catg, test_node);
  // Equal to the cut goes left; category 3, absent from the mask, goes right.
  EXPECT_EQ(test_node, (IntVec{3, 4, 2, 4, 3}));
}

TEST(AssignTestSample, RunawayDescentIsFatal) {
  IntVec ld{1, 1, 0}, split_var{0, 0, 0}, catg{1};
  FloatVec split_value{1, 1, 0};
  FMatrix xx1 = matrix(1, 2);
  IntVec test_node(2);
  try {
    assign_test_sample(xx1, 2, split_var, split_value, ld, 3, catg, test_node);
    FAIL();
  } catch (const FatalError& e) {
    EXPECT_NE(e.message.find("\ncount: out of bound\n"), std::string::npos);
  }
}

TEST(PruneWithAlpha1, AbsoluteToleranceAtThresholdZero) {
  // Leaves sum to 0.5 below the root; the root's gain is one or two units of 2^-24.
  struct Row {
    float root;
    bool cut;
  } rows[] = {{0.5f, true}, {0.5f + 0x1p-24f, true}, {0.5f + 0x1p-23f, false}};
  for (const Row& row : rows) {
    IntVec ld{1, 0, 0}, parent{0, 0, 0}, in_tree{1, 1, 1}, leaves(3), test_node{1, 2};
    FloatVec risk{row.root, 0.25f, 0.25f}, sub(3);
    find_rT(ld, risk, 3, sub, leaves);
    prune_with_alpha1(3, risk, sub, ld, parent, test_node, 2, leaves, 0.0f, in_tree);
    EXPECT_EQ(ld[0] == 0, row.cut) << row.root;
    EXPECT_EQ(test_node, row.cut ? IntVec({0, 0}) : IntVec({1, 2}));
  }
}

TEST(PruneWithAlpha1, CasesFollowEveryCutUpToTheCutNode) {
  // g(3) = 1, g(1) = 3 after that, g(0) = 10 after that.
  FoldTree tr({25, 13, 2, 6, 4, 2, 3});
  IntVec test_node{5, 6, 4, 2, 5};
  tr.cut_at(0.0f, test_node);
  EXPECT_EQ(test_node, (IntVec{5, 6, 4, 2, 5}));
  tr.cut_at(1.5f, test_node);
  EXPECT_EQ(test_node, (IntVec{3, 3, 4, 2, 3}));
  EXPECT_EQ(tr.in_tree, (IntVec{1, 1, 1, 1, 1, 0, 0}));
  // Node 1's cut takes the cases moved to node 3 at the earlier threshold.
  tr.cut_at(3.0f, test_node);
  EXPECT_EQ(test_node, (IntVec{1, 1, 1, 2, 1}));
  EXPECT_EQ(tr.in_tree, (IntVec{1, 1, 1, 0, 0, 0, 0}));
  tr.cut_at(1000.0f, test_node);
  EXPECT_EQ(test_node, IntVec(5, 0));
  EXPECT_EQ(tr.n_leaves[0], 1);
}

TEST(PruneWithAlpha1, RootOnlyTreeCutsNothing) {
  IntVec ld{0}, parent{0}, in_tree{1}, leaves(1), test_node{0, 0, 0};
  FloatVec risk{4}, sub(1);
  find_rT(ld, risk, 1, sub, leaves);
  prune_with_alpha1(1, risk, sub, ld, parent, test_node, 3, leaves, 0.0f, in_tree);
  EXPECT_EQ(test_node, (IntVec{0, 0, 0}));
  EXPECT_EQ(in_tree[0], 1);
}

TEST(TestSampleLkh, TwoCasesOfTwoOutcomes) {
  // (1,1) and (1,0): S = 2, 1; triangle 2, 1, 1; PT = 1; D = 2 ln A - 2 t0 - t1 - t2.
  const int q = 2;
  IMatrix y = outcomes(q, {{1, 1}, {1, 0}});
  NodeModels models = plain_models(1, q);
  models.node_theta[0] = {0.5f, -0.25f, 0.75f};
  models.node_norm[0] = 3.5f;
  RecordMatrix records = rmatrix(1, cov_len(q));
  records[0][3] = 99;  // stale learning record: rebuilt, not added to
  IntVec counts{57};
  float D = 1.25f;
  test_sample_lkh(y, IntVec{0, 0}, 2, D, 1, q, models, records, counts);
  EXPECT_EQ(records[0], (Record{2, 1, 2, 1, 1, 1, 1, 1, 1}));
  EXPECT_EQ(counts[0], 2);
  float d = node_deviance(2, 3.5f, {{2, 0.5f}, {1, -0.25f}, {1, 0.75f}});
  EXPECT_EQ(D, 1.25f + d);
  // It accumulates: a second call at the same threshold adds the same amount again.
  test_sample_lkh(y, IntVec{0, 0}, 2, D, 1, q, models, records, counts);
  EXPECT_EQ(D, (1.25f + d) + d);
}

TEST(TestSampleLkh, NodesWithFewerThanTwoCasesAddNothing) {
  const int q = 2;
  IMatrix y = outcomes(q, {{1, 1}, {0, 1}, {1, 0}});
  NodeModels models = plain_models(3, q);
  for (int t = 0; t < 3; t++) models.node_norm[t] = 5.0f;
  RecordMatrix records = rmatrix(3, cov_len(q));
  IntVec counts(3);
  float D = 0;
  // One case at node 1, two at node 2, none at node 0.
  test_sample_lkh(y, IntVec{1, 2, 2}, 3, D, 3, q, models, records, counts);
  EXPECT_EQ(counts, (IntVec{0, 1, 2}));
  EXPECT_EQ(D, node_deviance(2, 5.0f, {{1, 0}, {1, 0}, {0, 0}}));
  float before = D;
  test_sample_lkh(y, IntVec{0, 1, 2}, 3, D, 3, q, models, records, counts);
  EXPECT_EQ(D, before);
}

TEST(TestSampleLkh, NodeOutsideTheTreeIsFatal) {
  IMatrix y = outcomes(1, {{1}});
  NodeModels models = plain_models(2, 1);
  RecordMatrix records = rmatrix(2, cov_len(1));
  IntVec counts(2);
  float D = 0;
  for (int bad : {-1, 2}) {
    try {
      test_sample_lkh(y, IntVec{bad}, 1, D, 2, 1, models, records, counts);
      ADD_FAILURE() << bad;
    } catch (const FatalError& e) {
      EXPECT_NE(e.message.find("\nnode # out of range\n"), std::string::npos);
    }
  }
}

TEST(TestSampleLkh, DroppedOutcomesScoreUnderTheKeptModel) {
  // q = 3; the node's fit kept outcomes 0 and 2. Cases (1,1,1), (0,1,1), (1,0,0): S = 2, 2, 2;
  // pairs of ones among outcomes 0 and 2 only: S_02 = 1 (all outcomes would give 4).
  const int q = 3;
  IMatrix y = outcomes(q, {{1, 1, 1}, {0, 1, 1}, {1, 0, 0}});
  NodeModels models = plain_models(2, q);
  models.node_kept[0] = {1, 0, 1};
  models.n_kept[0] = 2;
  models.node_theta[0] = {0.4f, -0.7f, 1.3f, 1e30f};  // position 3 was not written by the fit
  models.node_norm[0] = 6.25f;
  // Node 1: every outcome dropped; its normaliser is 2^q and no parameter is read.
  models.node_kept[1] = {0, 0, 0};
  models.n_kept[1] = 0;
  models.node_theta[1] = {1e30f, 1e30f, 1e30f, 1e30f};
  models.node_norm[1] = 8.0f;
  RecordMatrix records = rmatrix(2, cov_len(q));
  IntVec counts(2);
  float D = 0;
  test_sample_lkh(y, IntVec{0, 0, 0}, 3, D, 2, q, models, records, counts);
  EXPECT_EQ(D, node_deviance(3, 6.25f, {{2, 0.4f}, {2, -0.7f}, {1, 1.3f}}));

  D = 0;
  test_sample_lkh(y, IntVec{1, 1, 0}, 3, D, 2, q, models, records, counts);
  EXPECT_EQ(D, static_cast<float>(2 * std::log(8.0)));
  EXPECT_NEAR(D, 2 * 3 * std::log(2.0), 1e-5);
}

TEST(TestSampleTerms, OneTermPerScoredNodeInNodeOrder) {
  // Nodes 0 and 2 hold two cases each, node 1 one: two terms, node 0's first; they are what
  // test_sample_lkh adds, one addition per node.
  const int q = 2;
  IMatrix y = outcomes(q, {{1, 1}, {0, 1}, {1, 0}, {1, 1}, {0, 0}});
  NodeModels models = plain_models(3, q);
  for (int t = 0; t < 3; t++) models.node_norm[t] = 2.0f + static_cast<float>(t);
  models.node_theta[2] = {0.3f, -0.7f, 0.1f};
  RecordMatrix records = rmatrix(3, cov_len(q));
  IntVec counts(3);
  const IntVec nodes{0, 2, 1, 0, 2};
  FloatVec terms{42.0f};  // replaced, not appended to
  test_sample_terms(y, nodes, 5, 3, q, models, records, counts, terms);
  ASSERT_EQ(terms.size(), 2u);
  EXPECT_EQ(terms[0], node_deviance(2, 2.0f, {{2, 0}, {2, 0}, {2, 0}}));
  EXPECT_EQ(terms[1], node_deviance(2, 4.0f, {{0, 0.3f}, {1, -0.7f}, {0, 0.1f}}));
  float D = 0.1f;
  test_sample_lkh(y, nodes, 5, D, 3, q, models, records, counts);
  EXPECT_EQ(D, (0.1f + terms[0]) + terms[1]);
}
