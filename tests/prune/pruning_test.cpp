// Weakest-link pruning on hand-built trees: the threshold sequence, the lists of cut nodes and
// their listing, the aggregates, and the stops; then invariants over generated trees.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "base/fatal_error.h"
#include "prune/pruning.h"
#include "support/scratch.h"

namespace {

// A tree given by left_daughter and node_risk; parents derived, in_tree sized like the run's.
struct Tree {
  IntVec left_daughter, parent, in_tree;
  FloatVec node_risk;
  int N;
  Tree(IntVec ld, FloatVec risk) : left_daughter(ld), node_risk(risk), N(static_cast<int>(ld.size())) {
    parent.assign(N + 2, 0);
    in_tree.assign(N + 2, 0);
    for (int t = 0; t < N; t++)
      if (ld[t]) parent[ld[t]] = parent[ld[t] + 1] = t;
  }
};

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Pruned {
  PruneSeq seq;
  std::vector<IntVec> lists;
  std::string listing;
};

Pruned run_prune(Tree& tr) {
  std::string path = test_scratch_dir() + "pruning_test_infor";
  std::remove(path.c_str());
  Pruned p;
  testing::internal::CaptureStdout();
  ReportFile report = open_report(path, "a");
  p.lists = prune(tr.parent, tr.left_daughter, tr.node_risk, tr.N, tr.in_tree, p.seq, report);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "pruning ...\ndone\n");
  p.listing = read_file(path);
  std::remove(path.c_str());
  return p;
}

IntVec list_of(const Pruned& p, int k) { return IntVec(p.lists[k].begin() + 1, p.lists[k].end()); }

bool descends_from(const Tree& tr, int node, int ancestor) {
  while (node != 0) {
    node = tr.parent[node];
    if (node == ancestor) return true;
  }
  return false;
}

}  // namespace

// Sequences of hand-built trees. Trees with nodes 0..6 follow the numbering of growth.
TEST(Prune, ThresholdsAndListsOfHandBuiltTrees) {
  struct Row {
    const char* name;
    IntVec ld;
    FloatVec risk;
    std::vector<float> alpha;
    std::vector<IntVec> lists;
    const char* listing;
  } rows[] = {
      {"root only", {0}, {5.0f}, {0}, {{}}, "\n1th 0.000000: \n"},
      {"split without gain is cut at 0", {1, 0, 0}, {10, 6, 4}, {0}, {{0}}, "\n1th 0.000000: 0 \n"},
      {"split that loses is cut at 0, the root later",
       {1, 3, 0, 0, 0}, {20, 6, 4, 3.5f, 3}, {0, 10}, {{1}, {0}},
       "\n1th 0.000000: 1 \n2th 10.000000: 0 \n"},
      // g(1) = g(2) = 2, g(0) = 5 on the whole tree, 11 once 1 and 2 are cut.
      {"equal link values share a threshold, in sweep order",
       {1, 3, 5, 0, 0, 0, 0}, {21, 4, 6, 1, 1, 2, 2}, {0, 2, 11}, {{}, {1, 2}, {0}},
       "\n1th 0.000000: \n2th 2.000000: 1 2 \n3th 11.000000: 0 \n"},
      // g(0) = 1 is the smallest after threshold 0: the root goes first and takes every node.
      {"root with the weakest link", {1, 3, 0, 5, 0, 0, 0}, {7, 19, 1, 12, 1, 1, 1}, {0, 1}, {{}, {0}},
       "\n1th 0.000000: \n2th 1.000000: 0 \n"},
      // g(3) = 0.5 is cut first; then g(1) = (19 - 4) / 1 = 15 > g(0) = (20 - 5) / 2 = 7.5.
      {"weak inner branch, then the root removes the rest",
       {1, 3, 0, 5, 0, 0, 0}, {20, 19, 1, 2.5f, 1.5f, 1, 1}, {0, 0.5f, 7.5f}, {{}, {3}, {0}},
       "\n1th 0.000000: \n2th 0.500000: 3 \n3th 7.500000: 0 \n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Tree tr(row.ld, row.risk);
    Pruned p = run_prune(tr);
    ASSERT_EQ(p.seq.n_alp, static_cast<int>(row.alpha.size()));
    for (int k = 0; k < p.seq.n_alp; k++) {
      EXPECT_EQ(p.seq.alpha[k], row.alpha[k]) << k;
      EXPECT_EQ(list_of(p, k), row.lists[k]) << k;
    }
    EXPECT_EQ(p.listing, row.listing);
    EXPECT_EQ(tr.left_daughter[0], 0);
    EXPECT_EQ(tr.in_tree[0], 1);
    for (int t = 1; t < tr.N; t++) EXPECT_EQ(tr.in_tree[t], 0) << t;
  }
}

TEST(Prune, ListingIsAppendedAfterWhatTheFileHolds) {
  std::string path = test_scratch_dir() + "pruning_append_infor";
  {
    std::ofstream out(path);
    out << "tree table\n";
  }
  Tree tr({1, 0, 0}, {10, 3, 4});
  PruneSeq seq;
  testing::internal::CaptureStdout();
  ReportFile report = open_report(path, "a");
  prune(tr.parent, tr.left_daughter, tr.node_risk, tr.N, tr.in_tree, seq, report);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(read_file(path), "tree table\n\n1th 0.000000: \n2th 3.000000: 0 \n");
  std::remove(path.c_str());
}

TEST(FindAlpha, OnlyTheRootIsRaisedToZero) {
  // Root, node 1 split, node 2 terminal; leaves 2, 3, 4.
  struct Row {
    FloatVec risk;
    float want;
  } rows[] = {
      {{6, 3, 3, 1, 1}, 0.5f},   // g(0) = 0.5 < g(1) = 1
      {{4, 3, 3, 1, 1}, 0.0f},   // g(0) = -0.5 is raised to 0; g(1) = 1
      {{8, 1, 3, 1, 1}, -1.0f},  // g(1) = -1 is taken as it is
      // (6.1f - 5) / 2 in double, then rounded to single precision
      {{6.1f, 4, 3, 1, 1}, static_cast<float>((static_cast<double>(6.1f) - 5.0) / 2.0)},
  };
  for (const Row& row : rows) {
    Tree tr({1, 3, 0, 0, 0}, row.risk);
    FloatVec sub(5);
    IntVec leaves(5);
    find_rT(tr.left_daughter, tr.node_risk, tr.N, sub, leaves);
    for (int t = 0; t < 5; t++) tr.in_tree[t] = 1;
    EXPECT_EQ(find_alpha(5, tr.node_risk, sub, leaves, tr.in_tree), row.want) << row.risk[0];
  }
}

TEST(FindAlpha, TerminalRootStopsWithStatusMinusOne) {
  FloatVec risk{1}, sub{1};
  IntVec leaves{1}, in_tree{1};
  try {
    find_alpha(1, risk, sub, leaves, in_tree);
    FAIL();
  } catch (const FatalError& e) {
    EXPECT_EQ(e.status, -1);
    EXPECT_EQ(e.message, "");
  }
}

TEST(PruneWithAlpha, RelativeToleranceAndTheMoreThanOneFlag) {
  // g(1) = 2 exactly; a threshold just below 2 still cuts it, one further below does not.
  struct Row {
    float alpha;
    IntVec cut;
    int flag;
  } rows[] = {
      {2.0f, {1}, 1},
      {std::nextafter(2.0f, 0.0f), {1}, 1},
      {1.9999995f, {}, 1},
      {100.0f, {0}, 0},
  };
  for (const Row& row : rows) {
    Tree tr({1, 3, 0, 0, 0}, {100, 4, 3, 1, 1});
    for (int t = 0; t < 5; t++) tr.in_tree[t] = 1;
    FloatVec sub(5);
    IntVec leaves(5);
    find_rT(tr.left_daughter, tr.node_risk, tr.N, sub, leaves);
    int flag = -1;
    IntVec list = prune_with_alpha(5, tr.node_risk, sub, tr.left_daughter, tr.parent, leaves, row.alpha,
                                   tr.in_tree, flag);
    EXPECT_EQ(IntVec(list.begin() + 1, list.end()), row.cut) << row.alpha;
    EXPECT_EQ(list[0], static_cast<int>(row.cut.size()));
    EXPECT_EQ(flag, row.flag) << row.alpha;
  }
}

TEST(UpdateParents, RecomputesAncestorsAndIgnoresStaleParentsAboveN) {
  Tree tr({1, 3, 0, 0, 0}, {20, 9, 5, 2, 3});
  FloatVec sub(5);
  IntVec leaves(5);
  find_rT(tr.left_daughter, tr.node_risk, tr.N, sub, leaves);
  EXPECT_EQ(leaves[0], 3);
  EXPECT_EQ(sub[0], 10.0f);
  tr.parent.resize(6);
  tr.parent[5] = 2;  // left over from an earlier, larger tree
  update_parents(1, tr.parent, tr.node_risk, sub, leaves, 5);
  EXPECT_EQ(leaves[1], 1);
  EXPECT_EQ(sub[1], 9.0f);
  EXPECT_EQ(leaves[0], 2);
  EXPECT_EQ(sub[0], 14.0f);

  // Node 2 of a three-node tree: its sibling is below it even though parent[3] matches.
  Tree small({1, 0, 0}, {10, 3, 4});
  small.parent[3] = 0;
  FloatVec s3(3);
  IntVec l3(3);
  find_rT(small.left_daughter, small.node_risk, 3, s3, l3);
  update_parents(2, small.parent, small.node_risk, s3, l3, 3);
  EXPECT_EQ(s3[0], 7.0f);
}

TEST(UpdateParents, MissingSiblingIsFatal) {
  IntVec parent{7, 0, 5};
  FloatVec risk{3, 1, 1}, sub{2, 1, 1};
  IntVec leaves{2, 1, 1};
  try {
    update_parents(1, parent, risk, sub, leaves, 3);
    FAIL();
  } catch (const FatalError& e) {
    EXPECT_EQ(e.status, 1);
    EXPECT_NE(e.message.find("\nerror in update_parents\n"), std::string::npos);
  }
}

TEST(ClearDaughters, RemovesDescendantsOnlyAndKeepsTheirLinks) {
  Tree tr({1, 3, 0, 5, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0});
  for (int t = 0; t < 7; t++) tr.in_tree[t] = 1;
  clear_daughters(1, tr.left_daughter, tr.in_tree);
  EXPECT_EQ(tr.in_tree, (IntVec{1, 1, 1, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(tr.left_daughter, (IntVec{1, 3, 0, 5, 0, 0, 0}));
}

// Generated trees: thresholds strictly increase, every node is listed at most once, no node is
// listed once one of its ancestors has been cut, and the last threshold cuts the root.
TEST(Prune, InvariantsOverGeneratedTrees) {
  std::mt19937 gen(5);
  for (int trial = 0; trial < 300; trial++) {
    // Grow breadth-first: each node is split with probability 0.6 while slots remain.
    int cap = 3 + 2 * static_cast<int>(gen() % 40);
    IntVec ld(1, 0);
    for (int t = 0; t < static_cast<int>(ld.size()); t++) {
      if (static_cast<int>(ld.size()) + 2 > cap || gen() % 10 >= 6) continue;
      ld[t] = static_cast<int>(ld.size());
      ld.push_back(0);
      ld.push_back(0);
    }
    int N = static_cast<int>(ld.size());
    FloatVec risk(N);
    // Risks from the leaves up: a parent's risk is its daughters' plus a gain, sometimes negative,
    // with few distinct values so that ties occur.
    for (int t = N - 1; t >= 0; t--) {
      if (ld[t] == 0) risk[t] = static_cast<float>(1 + gen() % 50);
      else risk[t] = risk[ld[t]] + risk[ld[t] + 1] + static_cast<float>(static_cast<int>(gen() % 12) - 2);
    }
    Tree tr(ld, risk);
    Tree orig = tr;
    Pruned p = run_prune(tr);
    SCOPED_TRACE(trial);
    ASSERT_GE(p.seq.n_alp, 1);
    EXPECT_EQ(p.seq.alpha[0], 0.0f);
    for (int k = 1; k < p.seq.n_alp; k++) {
      EXPECT_GT(p.seq.alpha[k], p.seq.alpha[k - 1]);
      EXPECT_GE(p.lists[k][0], 1);
    }
    std::vector<int> cut_at(N, -1);
    for (int k = 0; k < p.seq.n_alp; k++)
      for (int i = 1; i <= p.lists[k][0]; i++) {
        int t = p.lists[k][i];
        ASSERT_EQ(cut_at[t], -1) << "node " << t << " listed twice";
        EXPECT_NE(orig.left_daughter[t], 0);
        for (int a = 0; a < N; a++)
          if (cut_at[a] >= 0 && descends_from(orig, t, a)) ADD_FAILURE() << t << " below cut " << a;
        cut_at[t] = k;
      }
    if (N > 1) {
      EXPECT_EQ(cut_at[0], p.seq.n_alp - 1);
    }
    EXPECT_EQ(tr.left_daughter[0], 0);
  }
}
