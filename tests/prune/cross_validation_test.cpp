// The cross-validation driver: the fold layout along the permutation, the check of learning
// outcomes, the evaluation thresholds, the models kept per fold-tree node, and whole
// repetitions on generated data.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "model/count_record.h"
#include "base/fatal_error.h"
#include "base/thread_pool.h"
#include "prune/cross_validation.h"
#include "tree/sort_orders.h"
#include "tree/tree_fixtures.h"

namespace {

const IntVec kPerm13{8, 4, 3, 1, 2, 5, 0, 9, 7, 6};  // the first permutation of 10 from seed 13

// n cases, q outcomes, one covariate holding 10 * case + 0.5; outcome j of case a is bit j of a.
DataSet small_data(int n, int q) {
  DataSet ds;
  ds.n_obs = n;
  ds.n_meas = 1;
  ds.n_out = q;
  ds.X = matrix(1, n);
  ds.y = imatrix(q + 1, n);
  ds.catg = {1};
  ds.col_map = {q};
  for (int a = 0; a < n; a++) {
    ds.X[0][a] = 10.0f * a + 0.5f;
    int s = 0;
    for (int j = 0; j < q; j++) s += ds.y[j][a] = (a >> j) & 1;
    ds.y[q][a] = s * (s - 1) / 2;
  }
  return ds;
}

// The case numbers held by the first `cols` columns of a part, read back from the covariate.
IntVec cases_in(const FMatrix& X, int cols) {
  IntVec out;
  for (int k = 0; k < cols; k++) out.push_back(static_cast<int>(X[0][k] / 10.0f));
  return out;
}

}  // namespace

// On one thread and with the covariates' rows copied one per task (threads 3).
TEST(FormFold, TenCasesInThreeFolds) {
  DataSet ds = small_data(10, 2);
  FoldMatrices fm = make_fold_matrices(ds);
  struct Row {
    IntVec test, learn;
  } rows[] = {
      {{8, 4, 3}, {1, 2, 5, 0, 9, 7, 6}},
      {{1, 2, 5}, {8, 4, 3, 0, 9, 7, 6}},
      {{0, 9, 7}, {8, 4, 3, 1, 2, 5, 6}},  // position 9 (case 6) is never tested
  };
  ThreadPool pool(3);
  for (int i = 0; i < 6; i++) {
    SCOPED_TRACE(i < 3 ? "one thread" : "threads");
    const Row& row = rows[i % 3];
    for (int e = 0; e < ds.n_meas; e++)
      for (int k = 0; k < ds.n_obs; k++) fm.X1[e][k] = fm.xx1[e][k] = -1;
    form_fold(ds, kPerm13, 3, i % 3, fm, OrderThreads{i < 3 ? nullptr : &pool, 0, false});
    EXPECT_EQ(cases_in(fm.xx1, 3), row.test) << i;
    EXPECT_EQ(cases_in(fm.X1, 7), row.learn) << i;
    for (int k = 0; k < 7; k++) {
      int a = row.learn[k];
      for (int l = 0; l <= 2; l++) EXPECT_EQ(fm.yy[l][k], ds.y[l][a]);
    }
    for (int k = 0; k < 3; k++)
      for (int l = 0; l <= 2; l++) EXPECT_EQ(fm.yy1[l][k], ds.y[l][row.test[k]]);
  }
}

TEST(FormFold, MoreFoldsThanCasesLeavesEveryCaseLearning) {
  DataSet ds = small_data(10, 1);
  FoldMatrices fm = make_fold_matrices(ds);
  form_fold(ds, kPerm13, 10 / 12, 11, fm);
  EXPECT_EQ(cases_in(fm.X1, 10), kPerm13);
}

TEST(FormFold, LearningOutcomeOtherThanZeroOrOneStops) {
  DataSet ds = small_data(10, 2);
  ds.y[0][8] = 2;  // case 8: a test case of fold 0, a learning case (column 0) of fold 1
  FoldMatrices fm = make_fold_matrices(ds);
  testing::internal::CaptureStdout();
  form_fold(ds, kPerm13, 3, 0, fm);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  testing::internal::CaptureStdout();
  try {
    form_fold(ds, kPerm13, 3, 1, fm);
    ADD_FAILURE();
  } catch (const FatalError& e) {
    EXPECT_EQ(e.status, -1);
    EXPECT_EQ(e.message, "");
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "0 8 0 2 2\n");
}

TEST(CrossValid, LearningOutcomeCheckStopsBeforeTheFirstTree) {
  // Through a whole repetition: case 5 is learning column 2 of fold 0.
  DataSet ds = small_data(10, 2);
  ds.y[1][5] = 2;
  FoldMatrices fm = make_fold_matrices(ds);
  TreeArrays T = make_tree_arrays(20, cov_len(2));
  SplitScratch sp = make_split_scratch(cov_len(2));
  FitScratch fs = make_fit_scratch(2);
  PruneSeq seq{FloatVec{0, 0}, 1};
  RanState rs;
  int seed = 13;
  testing::internal::CaptureStdout();
  try {
    cross_valid(ds, seed, rs, 3, T, sp, fs, seq, fm);
    ADD_FAILURE();
  } catch (const FatalError& e) {
    EXPECT_EQ(e.status, -1);
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "1 5 2 2 2\n");
}

TEST(EvaluationThreshold, GeometricMeansExceptTheLastTwo) {
  struct Row {
    FloatVec alpha;
    FloatVec want;
  } rows[] = {
      {{0, 1, 4, 9, 16}, {0, 2, 6, 9, 16}},
      {{0}, {0}},
      {{0, 3.5f}, {0, 3.5f}},
      {{0, 2, 8}, {0, 2, 8}},
      {{0, 2, 3, 5}, {0, static_cast<float>(std::sqrt(6.0)), 3, 5}},
  };
  for (const Row& row : rows) {
    PruneSeq seq{row.alpha, static_cast<int>(row.alpha.size())};
    for (int i = 0; i < seq.n_alp; i++)
      EXPECT_EQ(evaluation_threshold(seq, i), row.want[i]) << "n_alp " << seq.n_alp << ", i " << i;
  }
}

// The models kept per node: which outcomes the fit kept, its compacted parameters, and a
// normaliser also where the fit wrote none; then the deviance of test cases under them.
TEST(FitFoldNodes, KeepsWhatEachFitEstimated) {
  const int q = 2;
  // Node 0: outcome 0 always 0, outcome 1 in 30 of 100. Node 1: all (0,0). Node 2: 25 of each
  // pattern. Node 3: outcome 0 always 1, outcome 1 in 30 of 100.
  std::vector<std::vector<std::pair<int, int>>> nodes = {
      {{0, 70}, {2, 30}}, {{0, 40}}, {{0, 25}, {1, 25}, {2, 25}, {3, 25}}, {{1, 70}, {3, 30}}};
  TreeArrays T = make_tree_arrays(4, cov_len(q));
  for (std::size_t t = 0; t < nodes.size(); t++) {
    int n = 0;
    for (auto [bits, count] : nodes[t]) n += count;
    IMatrix rows = imatrix(q + 1, n);
    int i = 0;
    for (auto [bits, count] : nodes[t])
      for (int c = 0; c < count; c++, i++) {
        rows[0][i] = bits & 1;
        rows[1][i] = bits >> 1;
        rows[2][i] = rows[0][i] * rows[1][i];
      }
    find_covmat(rows, q, 0, n, T.node_counts[t].data());
    T.node_size[t] = n;
  }
  FitScratch fs = make_fit_scratch(q);
  NodeModels models;
  fit_fold_nodes(T, 4, q, fs, models);

  EXPECT_EQ(models.n_kept, (IntVec{1, 0, 2, 1}));
  EXPECT_EQ(models.node_kept[0], (IntVec{0, 1}));
  EXPECT_EQ(models.node_kept[3], (IntVec{0, 1}));
  const double logit = std::log(0.3 / 0.7);
  EXPECT_NEAR(models.node_theta[0][0], logit, 1e-5);
  EXPECT_NEAR(models.node_norm[0], 2 * (1 + 3.0 / 7), 1e-5);
  EXPECT_EQ(models.node_norm[1], 4.0f);  // every outcome dropped: 2^q
  EXPECT_NEAR(models.node_norm[2], 4.0, 1e-6);
  // Outcome 0 constant at 1 drops out of the pair count as well: the same model as node 0.
  EXPECT_NEAR(models.node_theta[3][0], logit, 1e-5);
  EXPECT_NEAR(models.node_norm[3], 2 * (1 + 3.0 / 7), 1e-5);

  // Test cases (1,1) and (0,1) at node 0, and two (1,1) at node 3: outcome 1 once each
  // per case, no pairs among kept outcomes, so D = 2 ln A - 2 theta for both nodes.
  IMatrix yy1 = imatrix(q + 1, 4);
  int cases[4][2] = {{1, 1}, {0, 1}, {1, 1}, {1, 1}};
  for (int c = 0; c < 4; c++) {
    yy1[0][c] = cases[c][0];
    yy1[1][c] = cases[c][1];
    yy1[2][c] = cases[c][0] * cases[c][1];
  }
  float D = 0;
  test_sample_lkh(yy1, IntVec{0, 0, 3, 3}, 4, D, 4, q, models, T.node_counts, T.node_size);
  const double per_node = 2 * std::log(2 * (1 + 3.0 / 7)) - 2 * logit;
  EXPECT_NEAR(D, 2 * per_node, 1e-4);
}

// A whole repetition recomputed by hand: 40 cases are too few to split, so every fold tree is
// its root, a Bernoulli model for one outcome at the learning rate; the fold deviance is minus
// the test cases' log-likelihood under that rate. The generator goes on to the next repetition.
TEST(CrossValid, RootOnlyFoldsAgainstTheBernoulliDeviance) {
  const int n = 40, V = 4, c = n / V;
  DataSet ds = small_data(n, 1);
  for (int a = 0; a < n; a++) ds.y[0][a] = (a * 7) % 5 < 2;
  FoldMatrices fm = make_fold_matrices(ds);
  TreeArrays T = make_tree_arrays(80, cov_len(1));
  SplitScratch sp = make_split_scratch(cov_len(1));
  FitScratch fs = make_fit_scratch(1);
  PruneSeq seq{FloatVec{0, 0}, 1};
  RanState rs, oracle_rs;
  int seed = 13, oracle_seed = 13;
  for (int rep = 0; rep < 2; rep++) {
    IntVec perm = ran2(oracle_seed, n, oracle_rs);
    double want = 0;
    for (int i = 0; i < V; i++) {
      int ones_learn = 0, ones_test = 0;
      for (int k = 0; k < n; k++) {
        bool test = c * i <= k && k < c * (i + 1);
        (test ? ones_test : ones_learn) += ds.y[0][perm[k]];
      }
      double p = ones_learn / static_cast<double>(n - c);
      want -= ones_test * std::log(p) + (c - ones_test) * std::log(1 - p);
    }
    testing::internal::CaptureStdout();
    FloatVec got = cross_valid(ds, seed, rs, V, T, sp, fs, seq, fm);
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_NEAR(got[0], want, 1e-4 * want) << "repetition " << rep + 1;
    EXPECT_EQ(out,
              "growing ...\ndone\n1 of 4-fold CVs finished\ngrowing ...\ndone\n2 of 4-fold CVs finished\n"
              "growing ...\ndone\n3 of 4-fold CVs finished\ngrowing ...\ndone\n4 of 4-fold CVs finished\n");
  }
  EXPECT_EQ(seed, 1);
}

TEST(FindRcvTerms, KeptTermsAddUpToWhatFindRcvAdds) {
  // A fold of 300 learning cases grows a tree; its terms, added in order into a running row,
  // give find_rcv's row bit for bit, also on top of an earlier fold's contribution.
  DataSet ds = small_data(400, 2);
  for (int a = 0; a < 400; a++) {
    ds.y[0][a] = (a % 7 < 3) != (a > 200) ? 1 : 0;
    ds.y[1][a] = (a % 5 < 2) ? 1 : 0;
    ds.y[2][a] = ds.y[0][a] * ds.y[1][a];
  }
  const int len = cov_len(2);
  TreeArrays T = make_tree_arrays(200, len);
  SplitScratch sp = make_split_scratch(len);
  FitScratch fs = make_fit_scratch(2);
  FoldMatrices fm = make_fold_matrices(ds);
  PruneSeq seq{{0, 0.5f, 2.0f, 7.0f}, 4};
  IntVec perm(400);
  for (int a = 0; a < 400; a++) perm[a] = (a * 37) % 400;
  testing::internal::CaptureStdout();
  form_fold(ds, perm, 100, 1, fm);
  FloatVec direct{0.3f, 1.7f, -2.1f, 5.5f};
  FloatVec replayed = direct;
  find_rcv(fm, 300, direct, 100, ds, T, sp, fs, seq);
  std::vector<FloatVec> terms;
  find_rcv_terms(fm, 300, terms, 100, ds, T, sp, fs, seq);
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(terms.size(), 4u);
  EXPECT_GT(terms[0].size(), 1u) << "the fold tree should have more than the root";
  add_fold_terms(terms, replayed);
  for (int i = 0; i < 4; i++) EXPECT_EQ(std::memcmp(&direct[i], &replayed[i], sizeof(float)), 0) << i;
}

TEST(FindRcvTerms, FoldTreesFromTheDataSetsOrderAgreeWithSortedOnes) {
  // Long runs of equal values: the order among them differs between the two ways, nothing
  // that is written may.
  DataSet ds = mixed_data(1500, 3, 4);
  const int len = cov_len(ds.n_out);
  const PruneSeq seq{{0, 0.5f, 2.0f, 7.0f}, 4};
  IntVec perm(1500);
  for (int a = 0; a < 1500; a++) perm[a] = (a * 611) % 1500;
  for (int fold = 0; fold < 3; fold++) {
    TreeArrays grown[2] = {make_tree_arrays(200, len), make_tree_arrays(200, len)};
    std::vector<FloatVec> terms[2];
    for (int way = 0; way < 2; way++) {
      ds.order = way == 0 ? IMatrix{} : full_data_order(ds.X, ds.catg, ds.n_meas, ds.n_obs);
      SplitScratch sp = make_split_scratch(len);
      FitScratch fs = make_fit_scratch(ds.n_out);
      FoldMatrices fm = make_fold_matrices(ds);
      testing::internal::CaptureStdout();
      form_fold(ds, perm, 500, fold, fm);
      find_rcv_terms(fm, 1000, terms[way], 500, ds, grown[way], sp, fs, seq);
      testing::internal::GetCapturedStdout();
    }
    const TreeArrays& a = grown[0];
    const TreeArrays& b = grown[1];
    ASSERT_EQ(a.n_nodes, b.n_nodes) << "fold " << fold;
    EXPECT_GT(a.n_nodes, 3) << "fold " << fold;
    for (int t = 0; t < a.n_nodes; t++) {
      EXPECT_EQ(a.split_var[t], b.split_var[t]) << "fold " << fold << ", node " << t;
      EXPECT_EQ(std::memcmp(&a.split_value[t], &b.split_value[t], sizeof(float)), 0) << t;
      EXPECT_EQ(std::memcmp(&a.node_risk[t], &b.node_risk[t], sizeof(float)), 0) << t;
      EXPECT_EQ(a.left_daughter[t], b.left_daughter[t]) << t;
    }
    ASSERT_EQ(terms[0].size(), terms[1].size());
    for (std::size_t i = 0; i < terms[0].size(); i++) {
      ASSERT_EQ(terms[0][i].size(), terms[1][i].size());
      for (std::size_t k = 0; k < terms[0][i].size(); k++)
        EXPECT_EQ(std::memcmp(&terms[0][i][k], &terms[1][i][k], sizeof(float)), 0) << i << " " << k;
    }
  }
}
