// The column layout and the planted tree: the columns are a permutation of the variables, and
// every planted split cuts the cases that reach it about in half, also where a covariate is
// reused below itself, so that every leaf holds a share of the cases.
#include "gen/planted_tree.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "gen/rng.h"

namespace {
GenOptions options(int cont, int ord, int nom, int depth) {
  GenOptions o;
  o.n_cases = 1;
  o.out = "x/";
  o.n_cont = cont;
  o.n_ord = ord;
  o.n_nom = nom;
  o.depth = depth;
  o.n_ignored = 2;
  o.levels = 8;
  o.categories = 8;
  return o;
}
}  // namespace

TEST(Layout, ColumnsArePermutationOfTheVariablesAndTheSeedMixesThem) {
  GenOptions o = options(3, 3, 2, 2);
  GenLayout a = make_layout(o);
  ASSERT_EQ(a.column_var.size(), 3u + 8u + 2u);
  for (std::size_t c = 0; c < a.column_var.size(); c++)
    EXPECT_EQ(a.var_column[a.column_var[c]], static_cast<int>(c));
  std::vector<int> sorted = a.column_var;
  std::sort(sorted.begin(), sorted.end());
  for (std::size_t v = 0; v < sorted.size(); v++) EXPECT_EQ(sorted[v], static_cast<int>(v));

  o.seed = 2;
  EXPECT_NE(make_layout(o).column_var, a.column_var);
  o.shuffle = false;
  GenLayout plain = make_layout(o);
  for (std::size_t c = 0; c < plain.column_var.size(); c++)
    EXPECT_EQ(plain.column_var[c], static_cast<int>(c));
  EXPECT_EQ(plain.kind[3], VarKind::continuous);
  EXPECT_EQ(plain.kind[6], VarKind::ordinal);
  EXPECT_EQ(plain.kind[9], VarKind::nominal);
  EXPECT_EQ(plain.kind[11], VarKind::ignored);
}

TEST(PlantedTree, DefaultTreeSplitsOnOneCovariateOfEachKind) {
  GenOptions o = options(3, 3, 2, 2);
  o.levels = 5;
  o.categories = 4;
  GenLayout layout = make_layout(o);
  PlantedTree t = make_planted_tree(o, layout);
  ASSERT_EQ(t.nodes.size(), 3u);
  ASSERT_EQ(t.leaves.size(), 4u);
  EXPECT_EQ(t.nodes[0].cov, 0);  // continuous
  EXPECT_EQ(t.nodes[0].cut, 4999);
  EXPECT_EQ(t.nodes[1].cov, 6);              // nominal
  EXPECT_EQ(t.nodes[1].left_mask, 0b0101u);  // categories 0 and 2: no single cut separates them
  EXPECT_EQ(t.nodes[2].cov, 3);              // ordinal
  EXPECT_EQ(t.nodes[2].cut, 3);
  // Leaves differ in every outcome's chance, sibling leaves in association too.
  for (int l = 1; l < 4; l++)
    for (int k = 0; k < 3; k++)
      EXPECT_GE(std::abs(t.leaves[l].p_permille[k] - t.leaves[l - 1].p_permille[k]), 200);
  EXPECT_NE(t.leaves[0].share_permille, t.leaves[1].share_permille);
}

TEST(PlantedTree, EveryLeafHoldsItsShareWhateverCovariatesAreReused) {
  struct Case {
    int cont, ord, nom, depth;
  };
  const Case cases[] = {{1, 0, 0, 3}, {0, 1, 0, 3}, {0, 0, 1, 3},    {1, 1, 1, 3},
                        {3, 3, 2, 3}, {1, 0, 0, 1}, {0, 0, 0 + 1, 0}};
  for (const Case& c : cases) {
    GenOptions o = options(c.cont, c.ord, c.nom, c.depth);
    GenLayout layout = make_layout(o);
    PlantedTree t = make_planted_tree(o, layout);
    const int n_leaves = 1 << c.depth;
    ASSERT_EQ(t.leaves.size(), static_cast<std::size_t>(n_leaves));
    std::vector<int> count(n_leaves, 0);
    GenRng rng = make_gen_rng(7);
    std::vector<int> v(layout.n_cov);
    const int n = 16000;
    for (int i = 0; i < n; i++) {
      for (int j = 0; j < layout.n_cov; j++) {
        VarKind k = layout.kind[layout.n_out + j];
        v[j] = k == VarKind::continuous ? static_cast<int>(draw_below(rng, 10000))
               : k == VarKind::ordinal  ? 1 + static_cast<int>(draw_below(rng, 8))
                                        : static_cast<int>(draw_below(rng, 8));
      }
      int leaf = planted_leaf(t, layout, v);
      ASSERT_GE(leaf, 0);
      ASSERT_LT(leaf, n_leaves);
      count[leaf]++;
    }
    // With 8 levels or categories each halving is exact, so each leaf expects n / n_leaves.
    for (int l = 0; l < n_leaves; l++)
      EXPECT_NEAR(count[l], n / n_leaves, 0.15 * n / n_leaves)
          << c.cont << c.ord << c.nom << " depth " << c.depth << " leaf " << l;
  }
}

TEST(PlantedTree, DescriptionNamesCovariatesAsTheToolNumbersThem) {
  GenOptions o = options(1, 0, 1, 1);
  o.shuffle = false;  // columns: 3 outcomes, continuous, nominal, 2 ignored
  GenLayout layout = make_layout(o);
  std::string d = describe_planted_tree(make_planted_tree(o, layout), layout);
  EXPECT_NE(d.find("node 0: covariate 1 (column 3, continuous): values <= 4.999 go to node 1"),
            std::string::npos)
      << d;
  EXPECT_NE(d.find("node 2 = leaf 1: P(outcome = 1) 0.850 0.150 0.850, shared draw 0.500"),
            std::string::npos)
      << d;
}
