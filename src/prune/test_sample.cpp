// Test-sample evaluation of a fold tree: held-out cases are dropped to terminal nodes, follow
// each cut up to the cut node, and are scored by minus their log-likelihood under the model
// fitted to the learning cases of the node that holds them.
#include "prune/test_sample.h"

#include <cmath>

#include "model/count_record.h"
#include "base/fatal_error.h"
#include "prune/pruning.h"
#include "tree/nominal_split.h"

void assign_test_sample(const FMatrix& xx1, int T, const IntVec& split_var, const FloatVec& split_value,
                        const IntVec& left_daughter, int N, const IntVec& catg, IntVec& test_node) {
  // The rules growing divides the learning cases by, so equal covariate values meet equal fates.
  // Every descent goes one level down a tree of N nodes, so T * N bounds all of them.
  const long bound = static_cast<long>(T) * N;
  long count = 0;
  for (int c = 0; c < T; c++) {
    int u = 0;
    while (u < N && left_daughter[u] != 0) {
      if (++count > bound) nrerror("count: out of bound");
      int e = split_var[u];
      float x = xx1[e][c];
      bool left;
      if (catg[e] < 2)
        left = x <= split_value[u];
      else
        left = category_goes_left(split_value[u], static_cast<int>(x));
      u = left ? left_daughter[u] : left_daughter[u] + 1;
    }
    test_node[c] = u;
  }
}

namespace {
void move_cases(int from, int target, IntVec& test_node, int T) {
  for (int c = 0; c < T; c++)
    if (test_node[c] == from) test_node[c] = target;
}
}  // namespace

void prune_daughters(int t, const IntVec& left_daughter, IntVec& in_tree, int target, IntVec& test_node,
                     int T) {
  int L = left_daughter[t];
  if (L == 0) return;
  // A descendant cut at an earlier threshold has left_daughter 0 and holds the cases moved to it.
  for (int d = L; d <= L + 1; d++) {
    in_tree[d] = 0;
    if (left_daughter[d] == 0)
      move_cases(d, target, test_node, T);
    else
      prune_daughters(d, left_daughter, in_tree, target, test_node, T);
  }
}

void prune_with_alpha1(int N, const FloatVec& node_risk, FloatVec& subtree_risk, IntVec& left_daughter,
                       const IntVec& parent, IntVec& test_node, int T, IntVec& n_leaves, float beta,
                       IntVec& in_tree) {
  // An absolute margin: link values of a fold tree that differ from the threshold only by
  // rounding are cut, and at threshold 0 so are branches whose gain is mere rounding noise.
  const double limit = static_cast<double>(beta) + 1e-7;
  bool any_cut;
  do {
    any_cut = false;
    for (int t = 0; t < N; t++) {
      if (in_tree[t] == 0 || n_leaves[t] <= 1) continue;
      if (link_value(t, node_risk, subtree_risk, n_leaves) <= limit) {
        prune_daughters(t, left_daughter, in_tree, t, test_node, T);
        update_parents(t, parent, node_risk, subtree_risk, n_leaves, N);
        left_daughter[t] = 0;
        any_cut = true;
      }
    }
  } while (any_cut);
}

void test_sample_terms(const IMatrix& yy1, const IntVec& test_node, int T, int N, int q,
                       const NodeModels& models, RecordMatrix& test_records, IntVec& test_counts,
                       FloatVec& terms) {
  terms.clear();
  const int len = cov_len(q);
  const int P = q * (q + 3) / 2;
  for (int t = 0; t < N; t++) {
    for (int s = 0; s < len; s++) test_records[t][s] = 0;
    test_counts[t] = 0;
  }
  for (int c = 0; c < T; c++) {
    int u = test_node[c];
    if (u < 0 || u >= N) nrerror("node # out of range");
    add_case(test_records[u].data(), yy1, q, c);
    test_counts[u]++;
  }

  if (!models.exact.empty()) {
    // Each node's cases summed in test order in double, rounded once per node.
    std::vector<double> sum(static_cast<std::size_t>(N), 0.0);
    for (int c = 0; c < T; c++) {
      const int u = test_node[c];
      if (test_counts[u] > 1) sum[static_cast<std::size_t>(u)] += exact_case_deviance(models.exact[static_cast<std::size_t>(u)], yy1, q, c);
    }
    for (int t = 0; t < N; t++)
      if (test_counts[t] > 1) terms.push_back(static_cast<float>(sum[static_cast<std::size_t>(t)]));
    return;
  }
  for (int t = 0; t < N; t++) {
    const int n_t = test_counts[t];
    if (n_t <= 1) continue;
    Count* rec = test_records[t].data();
    set_pair_total(rec, q);

    // Scored under the model the node's fit estimated: its kept outcomes only, with the
    // parameters compacted in outcome order and the association after them. A dropped
    // outcome contributes only through the normaliser's factor 2 per dropped outcome.
    const float* theta = models.node_theta[t].data();
    const int* kept = models.node_kept[t].data();
    const int m = models.n_kept[t];
    float d = static_cast<float>(n_t * std::log(static_cast<double>(models.node_norm[t])));
    if (m > 0) {
      int i = 0;
      for (int j = 0; j < q; j++) {
        if (!kept[j]) continue;
        d = static_cast<float>(static_cast<double>(d) -
                               static_cast<double>(rec[j]) * static_cast<double>(theta[i]));
        i++;
      }
      Count pairs = 0;
      if (m == q) {
        pairs = rec[P];
      } else {
        // Pairs of ones among kept outcomes only: the off-diagonal triangle slots of kept pairs.
        int slot = q;
        for (int j = 0; j < q; j++)
          for (int k = j; k < q; k++, slot++)
            if (k > j && kept[j] && kept[k]) pairs += rec[slot];
      }
      d = static_cast<float>(static_cast<double>(d) -
                             static_cast<double>(pairs) * static_cast<double>(theta[m]));
    }
    terms.push_back(d);
  }
}

void test_sample_lkh(const IMatrix& yy1, const IntVec& test_node, int T, float& D, int N, int q,
                     const NodeModels& models, RecordMatrix& test_records, IntVec& test_counts) {
  FloatVec terms;
  test_sample_terms(yy1, test_node, T, N, q, models, test_records, test_counts, terms);
  // One single-precision addition per scored node, in node order, into the running entry.
  for (float d : terms) D = D + d;
}

void add_term(TermMoments& m, double d) {
  m.n++;
  const double delta = d - m.mean;
  m.mean += delta / static_cast<double>(m.n);
  m.m2 += delta * (d - m.mean);
}

void merge_terms(TermMoments& into, const TermMoments& from) {
  if (from.n == 0) return;
  if (into.n == 0) {
    into = from;
    return;
  }
  const double na = static_cast<double>(into.n), nb = static_cast<double>(from.n);
  const double n = na + nb;
  const double delta = from.mean - into.mean;
  into.mean += delta * (nb / n);
  into.m2 += from.m2 + delta * delta * (na * nb / n);
  into.n += from.n;
}

void add_case_terms(const IMatrix& yy1, const IntVec& test_node, int T, int q, const NodeModels& models,
                    const std::vector<double>& log_norm, const IntVec& test_counts, TermMoments& moments) {
  for (int c = 0; c < T; c++) {
    const int u = test_node[c];
    if (test_counts[u] <= 1) continue;
    if (!models.exact.empty()) {
      add_term(moments, exact_case_deviance(models.exact[static_cast<std::size_t>(u)], yy1, q, c));
      continue;
    }
    const float* theta = models.node_theta[u].data();
    const int* kept = models.node_kept[u].data();
    const int m = models.n_kept[u];
    double d = log_norm[static_cast<std::size_t>(u)];
    if (m > 0) {
      int i = 0;
      long sum = 0, squares = 0;
      for (int j = 0; j < q; j++) {
        if (!kept[j]) continue;
        const long y = yy1[j][c];
        d -= static_cast<double>(y) * static_cast<double>(theta[i]);
        sum += y;
        squares += y * y;
        i++;
      }
      // The pairs of ones among the kept outcomes: all of the case's pairs when none is dropped.
      const double pairs = m == q ? static_cast<double>(yy1[q][c]) : 0.5 * static_cast<double>(sum * sum - squares);
      d -= pairs * static_cast<double>(theta[m]);
    }
    add_term(moments, d);
  }
}

double exact_case_deviance(const ExactFit& f, const IMatrix& yy1, int q, int c) {
  const double log2 = std::log(2.0);
  unsigned bits = 0;
  for (int j = 0, a = 0; j < q; j++)
    if (f.kept[static_cast<std::size_t>(j)]) bits |= static_cast<unsigned>(yy1[j][c] != 0) << a++;
  const double dropped = static_cast<double>(q - f.m) * log2;
  if (!exact_on_support(f, bits)) return dropped + static_cast<double>(f.m) * log2;
  return dropped - exact_log_probability(f, bits);
}
