// Column layout and planted tree of a generated data set. The planted splits halve the range
// (or the category set) that reaches each node, so every split cuts its node's cases about in
// two, even where a covariate is used again below itself.
#include "gen/planted_tree.h"

#include <cstdio>

#include "gen/rng.h"

namespace {

// The layout has its own stream, so the rows of a data set do not depend on the column order.
constexpr std::uint64_t kLayoutStream = 0x6c61796f75742121ULL;

VarKind cov_kind(const GenLayout& layout, int j) { return layout.kind[layout.n_out + j]; }

struct Reach {  // the values of each covariate that can reach a node
  std::vector<int> lo, hi;
  std::vector<std::uint32_t> cats;
};

void plant(const GenOptions& o, const GenLayout& layout, const std::vector<int>& order, int node,
           Reach reach, PlantedTree& tree) {
  const int n_internal = static_cast<int>(tree.nodes.size());
  if (node >= n_internal) return;
  const int j = order[node % order.size()];
  PlantedNode& pn = tree.nodes[node];
  pn.cov = j;
  Reach left = reach, right = reach;
  if (cov_kind(layout, j) == VarKind::nominal) {
    // Every second category of those that arrive goes left: a split no single cut can make.
    std::uint32_t mask = 0;
    int rank = 0;
    for (int c = 0; c < o.categories; c++)
      if (reach.cats[j] >> c & 1u) {
        if (rank % 2 == 0) mask |= 1u << c;
        rank++;
      }
    pn.left_mask = mask;
    left.cats[j] = mask;
    right.cats[j] = reach.cats[j] & ~mask;
  } else {
    pn.cut = reach.lo[j] + (reach.hi[j] - reach.lo[j]) / 2;
    left.hi[j] = pn.cut;
    right.lo[j] = pn.cut + 1;
  }
  plant(o, layout, order, 2 * node + 1, left, tree);
  plant(o, layout, order, 2 * node + 2, right, tree);
}

std::string permille(int p) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%d.%03d", p / 1000, p % 1000);
  return buf;
}

const char* kind_name(VarKind k) {
  switch (k) {
    case VarKind::continuous:
      return "continuous";
    case VarKind::ordinal:
      return "ordinal";
    case VarKind::nominal:
      return "nominal";
    default:
      return "other";
  }
}

}  // namespace

GenLayout make_layout(const GenOptions& o) {
  GenLayout layout;
  layout.n_out = o.n_out;
  layout.n_cov = o.n_cont + o.n_ord + o.n_nom;
  layout.n_ignored = o.n_ignored;
  layout.kind.insert(layout.kind.end(), o.n_out, VarKind::outcome);
  layout.kind.insert(layout.kind.end(), o.n_cont, VarKind::continuous);
  layout.kind.insert(layout.kind.end(), o.n_ord, VarKind::ordinal);
  layout.kind.insert(layout.kind.end(), o.n_nom, VarKind::nominal);
  layout.kind.insert(layout.kind.end(), o.n_ignored, VarKind::ignored);
  const int n_var = static_cast<int>(layout.kind.size());
  layout.column_var.resize(n_var);
  for (int v = 0; v < n_var; v++) layout.column_var[v] = v;
  if (o.shuffle) {
    GenRng rng = make_gen_rng(o.seed ^ kLayoutStream);
    for (int i = n_var - 1; i > 0; i--) {
      int k = static_cast<int>(draw_below(rng, static_cast<std::uint64_t>(i) + 1));
      std::swap(layout.column_var[i], layout.column_var[k]);
    }
  }
  layout.var_column.resize(n_var);
  for (int c = 0; c < n_var; c++) layout.var_column[layout.column_var[c]] = c;
  return layout;
}

PlantedTree make_planted_tree(const GenOptions& o, const GenLayout& layout) {
  PlantedTree tree;
  tree.depth = o.depth;
  const int n_leaves = 1 << o.depth;
  tree.nodes.resize(n_leaves - 1);

  // The split covariates take the kinds in turn (continuous, nominal, ordinal, ...), so a
  // depth-2 tree on the default covariates splits on one of each kind.
  std::vector<int> order;
  const int first[3] = {0, o.n_cont + o.n_ord, o.n_cont};
  const int count[3] = {o.n_cont, o.n_nom, o.n_ord};
  for (int i = 0; static_cast<int>(order.size()) < layout.n_cov; i++)
    for (int k = 0; k < 3; k++)
      if (i < count[k]) order.push_back(first[k] + i);

  Reach root;
  root.lo.assign(layout.n_cov, 0);
  root.hi.assign(layout.n_cov, 0);
  root.cats.assign(layout.n_cov, 0);
  for (int j = 0; j < layout.n_cov; j++) {
    switch (cov_kind(layout, j)) {
      case VarKind::continuous:
        root.hi[j] = kThousandths - 1;
        break;
      case VarKind::ordinal:
        root.lo[j] = 1;
        root.hi[j] = o.levels;
        break;
      default:
        root.cats[j] = (1u << o.categories) - 1u;
        break;
    }
  }
  plant(o, layout, order, 0, root, tree);

  // Leaves from left to right get the chance of a 1 rising from 0.15 to 0.85 (falling for the
  // odd outcomes), and sibling leaves differ in association as well.
  tree.leaves.resize(n_leaves);
  for (int l = 0; l < n_leaves; l++) {
    int a = n_leaves > 1 ? 150 + 700 * l / (n_leaves - 1) : 500;
    PlantedLeaf& leaf = tree.leaves[l];
    for (int k = 0; k < o.n_out; k++) leaf.p_permille.push_back(k % 2 == 0 ? a : 1000 - a);
    leaf.share_permille = l % 2 == 0 ? 100 : 500;
  }
  return tree;
}

int planted_leaf(const PlantedTree& tree, const GenLayout& layout, const std::vector<int>& v) {
  const int n_internal = static_cast<int>(tree.nodes.size());
  int node = 0;
  while (node < n_internal) {
    const PlantedNode& pn = tree.nodes[node];
    bool left = cov_kind(layout, pn.cov) == VarKind::nominal ? (pn.left_mask >> v[pn.cov] & 1u) != 0
                                                             : v[pn.cov] <= pn.cut;
    node = 2 * node + (left ? 1 : 2);
  }
  return node - n_internal;
}

std::string describe_planted_tree(const PlantedTree& tree, const GenLayout& layout) {
  // Covariates as the tool numbers them: from 1, in data-file order.
  std::vector<int> file_rank(layout.n_cov);
  int rank = 0;
  for (int v : layout.column_var)
    if (v >= layout.n_out && v < layout.n_out + layout.n_cov) file_rank[v - layout.n_out] = ++rank;

  std::string s = "planted tree of depth " + std::to_string(tree.depth) +
                  " (covariates numbered from 1 in file order, columns from 0):\n";
  char buf[256];
  const int n_internal = static_cast<int>(tree.nodes.size());
  for (int i = 0; i < n_internal; i++) {
    const PlantedNode& pn = tree.nodes[i];
    VarKind k = cov_kind(layout, pn.cov);
    std::string rule;
    if (k == VarKind::nominal) {
      rule = "categories";
      for (int c = 0; c < 32; c++)
        if (pn.left_mask >> c & 1u) rule += " " + std::to_string(c);
    } else {
      rule = "values <= " + (k == VarKind::continuous ? permille(pn.cut) : std::to_string(pn.cut));
    }
    std::snprintf(
        buf, sizeof buf,
        "  node %d: covariate %d (column %d, %s): %s go to node %d, the others to node %d\n", i,
        file_rank[pn.cov], layout.var_column[layout.n_out + pn.cov], kind_name(k), rule.c_str(),
        2 * i + 1, 2 * i + 2);
    s += buf;
  }
  for (std::size_t l = 0; l < tree.leaves.size(); l++) {
    std::snprintf(buf, sizeof buf, "  node %d = leaf %zu: P(outcome = 1)",
                  n_internal + static_cast<int>(l), l);
    s += buf;
    for (int p : tree.leaves[l].p_permille) s += " " + permille(p);
    s += ", shared draw " + permille(tree.leaves[l].share_permille) + "\n";
  }
  return s;
}
