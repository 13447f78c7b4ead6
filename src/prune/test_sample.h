// Scoring a fold tree with its held-out cases: dropping them down the tree, cutting the tree at
// a threshold while moving them up to the cut nodes, and their deviance under the models fitted
// to the learning cases of the terminal nodes that hold them.
#pragma once

#include <vector>

#include "model/exact_fit.h"
#include "numeric/arrays.h"

// The fitted model of every node of a fold tree, kept for scoring its test cases.
// Filled by the cross-validation driver right after the fold tree is grown.
struct NodeModels {
  FMatrix node_theta;  // N rows of q+1: main effects of the kept outcomes in order, then the association
  FloatVec node_norm;  // N: the normaliser of the fitted model
  IMatrix node_kept;   // N rows of q: 1 when the fit kept outcome j (its mean over the learning cases strictly between 0 and 1)
  IntVec n_kept;       // N: number of kept outcomes m; the association sits at node_theta[t][m]
  IntVec norm_written; // N: 1 when the fit wrote node_norm itself, 0 when it was set for scoring
  // N when the tree was grown with the exact fit, else empty: test cases are then scored by
  // exact_case_deviance under these fits.
  std::vector<ExactFit> exact;
};

// Minus the log-probability of test case c of yy1 (q outcome rows) under an exact fit: its
// pattern of the kept outcomes under the fit, and an even chance for each dropped outcome, the
// rule the growing fit's scoring follows. A pattern off the fit's support (probability 0 in the
// limit the fit reaches) is scored an even chance for every outcome, as a constant outcome is:
// the learning cases say nothing of it, and one held-out case must not make a fold's deviance
// infinite.
double exact_case_deviance(const ExactFit& f, const IMatrix& yy1, int q, int c);

// Count, mean and sum of squared deviations of per-case deviance terms, in double precision.
struct TermMoments {
  long n = 0;
  double mean = 0, m2 = 0;
};
// Adds one term (Welford's update).
void add_term(TermMoments& m, double d);
// Adds the terms summarised in `from` to `into` (the pairwise update; exact copy into an empty one).
void merge_terms(TermMoments& into, const TermMoments& from);


// Places every test case at a terminal node of the unpruned fold tree, by the rules of the
// split itself (catg < 2 ordered, otherwise nominal).
void assign_test_sample(const FMatrix& xx1, int T, const IntVec& split_var, const FloatVec& split_value,
                        const IntVec& left_daughter, int N, const IntVec& catg, IntVec& test_node);
// Cuts every branch whose link value is at most beta + 1e-7 and moves the test cases below a
// cut node to it.
void prune_with_alpha1(int N, const FloatVec& node_risk, FloatVec& subtree_risk, IntVec& left_daughter,
                       const IntVec& parent, IntVec& test_node, int T, IntVec& n_leaves, float beta,
                       IntVec& in_tree);
// Removes every descendant of t and moves the test cases of removed terminal nodes to target.
void prune_daughters(int t, const IntVec& left_daughter, IntVec& in_tree, int target, IntVec& test_node,
                     int T);
// Adds to D the deviance of the test cases at the nodes holding at least two of them. The test
// records and counts are rebuilt in test_records and test_counts (N entries each).
void test_sample_lkh(const IMatrix& yy1, const IntVec& test_node, int T, float& D, int N, int q,
                     const NodeModels& models, RecordMatrix& test_records, IntVec& test_counts);
// The terms test_sample_lkh adds to D, one per node holding at least two test cases, in node
// order: a fold on another thread keeps them, and they are added in the run's order later.
void test_sample_terms(const IMatrix& yy1, const IntVec& test_node, int T, int N, int q,
                       const NodeModels& models, RecordMatrix& test_records, IntVec& test_counts,
                       FloatVec& terms);
// The deviance terms of single test cases: every test case held by a node with at least two
// test cases (test_counts, as test_sample_terms leaves them) adds minus its log-likelihood under
// that node's model, by the rule test_sample_terms uses for dropped outcomes, in double
// precision; log_norm[t] is the logarithm of node t's normaliser. Cases in test order.
void add_case_terms(const IMatrix& yy1, const IntVec& test_node, int T, int q, const NodeModels& models,
                    const std::vector<double>& log_norm, const IntVec& test_counts, TermMoments& moments);
