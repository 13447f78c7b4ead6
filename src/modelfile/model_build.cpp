// Filling the model file's types from the engine's results. Every figure is the one the run
// used: the refitted nodes give growing's bits, and a missing entry's value is read from the
// recoded data rather than worked out again.
#include "modelfile/model_build.h"

#include <algorithm>
#include <cmath>

#include "model/count_record.h"
#include "model/pattern_moments.h"
#include "prune/cross_validation.h"
#include "tree/nominal_split.h"

namespace {

// The value missing entries of covariate e were recoded to (none: the covariate had none). An
// ordered covariate's missing entries lie below every observed value and its companion's above,
// so the smallest (largest) value of the recoded column is theirs.
bool missing_value(const DataSet& ds, int e, float& v) {
  // A covariate without missing entries leaves v as the caller set it, so missing_value means
  // something only beside a true has_missing_value.
  if (!ds.cov_missing[e]) return false;
  // A covariate split by categories holds its missing entries in the last one: with 4 categories,
  // numbered 0 to 3, v is 3.
  if (ds.catg[e] >= 2) {
    v = static_cast<float>(ds.catg[e] - 1);
    return true;
  }
  const FloatVec& x = ds.X[e];
  const bool companion = ds.companion_of[e] >= 0;
  v = companion ? ds.cov_max[e] : ds.cov_min[e];
  // The scan starts from the observed bound and moves outward. With observed values 2 to 9 and
  // missing entries recoded to 1, the minimum ends at 1; for a companion recoded to 10, the
  // maximum ends at 10.
  for (int i = 0; i < ds.n_obs; i++) v = companion ? std::max(v, x[i]) : std::min(v, x[i]);
  return true;
}

// c is a data-file column, not a covariate number. A companion shares its covariate's column and
// so gets the same kind.
CovKind kind_of_column(const DataSet& ds, int c) { return kind_of_code(ds.cflag[c]); }

// Expects a fresh m: n_read and outcome_column grow from their empty defaults while the columns
// are walked, and their current sizes serve as the next numbers.
void fill_run(ModelFile& m, const ModelRun& run, const DataSet& ds) {
  m.tool_version = NALVO_VERSION;
  m.data_file = run.data_file;
  if (run.csv != nullptr) {
    const CsvSettings& c = *run.csv;
    CsvRoles roles{c.file, c.outcomes, c.nominal, c.ordinal, c.ignore, std::nullopt};
    // An empty name is recorded as no value at all, which keeps "not asked for" apart from a name.
    if (!c.write_data.empty()) roles.write_data = c.write_data;
    m.csv = roles;
  }
  m.n_obs = ds.n_obs;
  m.n_out = ds.n_out;
  // Ignored columns count here too, so this can differ from ds.n_meas, which counts covariates in
  // use with their companions.
  m.n_meas = ds.n_columns - ds.n_out;
  m.column_codes.assign(ds.cflag.begin(), ds.cflag.begin() + ds.n_columns);
  m.has_missing = ds.has_missing != 0;
  m.missing_code = ds.missing_code;
  m.folds = run.folds;
  m.repetitions = run.repetitions;
  m.seed = run.seed;
  m.maxnodes = run.maxnodes;
  m.exact_fit = run.exact_fit;
  m.min_daughter = ds.min_daughter;
  const std::size_t n_cols = static_cast<std::size_t>(ds.n_columns);
  m.column_names.assign(n_cols, std::string());
  m.column_named.assign(n_cols, 0);
  m.covariate_of_column.assign(n_cols, -1);
  m.outcome_of_column.assign(n_cols, -1);
  // The sign of the code decides the role: codes -1, 2, 0, 1 give outcome_column {1},
  // covariate_of_column {-1, 0, -1, 1} and n_read 2. The column with code 0 keeps -1 in both maps.
  for (std::size_t c = 0; c < n_cols; c++) {
    const int code = ds.cflag[c];
    if (code < 0) {
      m.outcome_of_column[c] = static_cast<int>(m.outcome_column.size());
      m.outcome_column.push_back(static_cast<int>(c) + 1);
    } else if (code > 0) {
      m.covariate_of_column[c] = m.n_read++;
    }
    // A name list shorter than the columns leaves the rest with "" and column_named 0.
    if (run.column_names != nullptr && c < run.column_names->size()) {
      m.column_names[c] = (*run.column_names)[c];
      m.column_named[c] = 1;
    }
  }
  m.exhaustive = run.exhaustive;
  m.tree_counts = run.tree_counts;
}

void fill_covariates(ModelFile& m, const DataSet& ds) {
  for (int e = 0; e < ds.n_meas; e++) {
    ModelCovariate c;
    c.column = ds.col_map[e];
    c.kind = kind_of_column(ds, c.column);
    c.companion = ds.companion_of[e] >= 0;
    c.source = c.companion ? ds.companion_of[e] : e;
    c.has_missing_value = missing_value(ds, e, c.missing_value);
    c.min = ds.cov_min[e];
    c.max = ds.cov_max[e];
    // Anything below 2 categories is recorded as 0, the mark of an ordered split.
    c.categories = ds.catg[e] >= 2 ? ds.catg[e] : 0;
    m.covariates.push_back(c);
  }
}

// Reads the node's split value in one of two ways: as a category mask when the covariate has
// categories, else as a cut. Needs m.covariates filled and a node t that has a split.
ModelSplit split_of(const ModelFile& m, const DataSet& ds, const GrownTree& tree, int t) {
  ModelSplit s;
  const int v = tree.split_var[t];
  const float value = tree.split_value[t];
  const ModelCovariate& cov = m.covariates[static_cast<std::size_t>(v)];
  s.covariate = v;
  s.companion = cov.companion;
  s.nominal = ds.catg[v] >= 2;
  bool missing_left = false;
  if (s.nominal) {
    // The rule of the split itself: category k goes left when its bit of the mask is 1.
    s.side.assign(static_cast<std::size_t>(ds.catg[v]), 2);
    // side starts at 2 (right) throughout, and left categories are set to 1. A mask with bits 0
    // and 2 set over 4 categories gives left {0, 2}, right {1, 3} and side {1, 2, 1, 2}.
    for (int k = 0; k < ds.catg[v]; k++) {
      const bool left = category_goes_left(value, k);
      (left ? s.left_categories : s.right_categories).push_back(k);
      if (left) s.side[static_cast<std::size_t>(k)] = 1;
    }
    if (cov.has_missing_value) missing_left = category_goes_left(value, static_cast<int>(cov.missing_value));
  } else {
    s.cut = value;
    // A value equal to the cut goes left. With cut 4.5, missing entries recoded to 1 go left,
    // while a companion's recoded to 10 go right.
    if (cov.has_missing_value) missing_left = cov.missing_value <= value;
  }
  if (cov.has_missing_value) s.missing_goes = missing_left ? -1 : 1;
  return s;
}

void fill_nodes(ModelFile& m, const DataSet& ds, const GrownTree& tree) {
  const int q = ds.n_out;
  // Position of the pairs total in a node's record: 9 for q = 3. One of q and q + 3 is even, so
  // the division is exact.
  const int P = q * (q + 3) / 2;
  for (int t = 0; t < tree.n_nodes; t++) {
    const Count* counts = tree.node_counts[t].data();
    ModelNode n;
    n.parent = t == 0 ? -1 : tree.parent[t];
    // Depth is the number of steps up to node 0: a node whose parent is 1, itself a daughter of
    // the root, gets 2.
    for (int u = t; u != 0; u = tree.parent[u]) n.depth++;
    n.left = tree.left_daughter[t];
    n.cases = tree.node_size[t];
    n.deviance = tree.node_risk[t];
    // Node 0 is the root and nobody's daughter, so a left daughter of 0 can mark a terminal node.
    // split_of is called for split nodes alone, since it indexes the covariates by split_var.
    n.has_split = n.left != 0;
    if (n.has_split) n.split = split_of(m, ds, tree, t);
    n.ones.assign(counts, counts + q);
    n.pairs = counts[P];
    const float* theta = tree.models.node_theta[t].data();
    const int* kept = tree.models.node_kept[t].data();
    n.m = tree.models.n_kept[t];
    for (int o = 0; o < q; o++) n.kept.push_back(kept[o] != 0);
    // theta holds m main effects and then the association, m + 1 values. It stays empty when every
    // outcome was dropped.
    if (n.m > 0) {
      n.theta.assign(theta, theta + n.m + 1);
      n.has_association = true;
      n.association = theta[n.m];
    }
    n.norm_written = tree.models.norm_written[t] != 0;
    n.norm = tree.models.node_norm[t];
    n.log_norm = std::log(static_cast<double>(n.norm));
    // The rates as the fit computes the outcome means: single precision.
    const float nf = static_cast<float>(tree.node_size[t]);
    // The reader recomputes this same float division and refuses a rate that differs in any bit,
    // so the two expressions have to stay alike.
    for (int o = 0; o < q; o++) n.rates.push_back(nf > 0 ? static_cast<float>(counts[o]) / nf : 0.0f);
    n.probability.assign(tree.probabilities[t].begin(), tree.probabilities[t].begin() + q);
    if (static_cast<std::size_t>(t) < tree.exact.size()) {
      n.has_exact = true;
      n.exact = tree.exact[static_cast<std::size_t>(t)];
    }
    m.nodes.push_back(std::move(n));
  }
}

}  // namespace

// Copies the first N entries of T's arrays, refits every node from its record, then derives each
// outcome's probability and the exact fits. The copies keep the grown tree apart from what is done
// to T afterwards.
GrownTree keep_grown_tree(const TreeArrays& T, const DataSet& ds, FitScratch& fs) {
  const int N = T.n_nodes, q = ds.n_out;
  GrownTree g;
  g.n_nodes = N;
  g.split_var = IntVec(T.split_var.begin(), T.split_var.begin() + N);
  g.left_daughter = IntVec(T.left_daughter.begin(), T.left_daughter.begin() + N);
  g.parent = IntVec(T.parent.begin(), T.parent.begin() + N);
  g.node_size = IntVec(T.node_size.begin(), T.node_size.begin() + N);
  g.split_value = FloatVec(T.split_value.begin(), T.split_value.begin() + N);
  g.node_risk = FloatVec(T.node_risk.begin(), T.node_risk.begin() + N);
  g.node_counts.rows.assign(T.node_counts.rows.begin(), T.node_counts.rows.begin() + N);
  // The fits growing made, again: the fit is a function of the record alone.
  fit_fold_nodes(T, N, q, fs, g.models);
  g.probabilities = matrix(N, q);
  FloatVec E = dvector(q + 2);
  IntVec pattern = ivector(q + 2);
  for (int t = 0; t < N; t++) {
    const Count* counts = T.node_counts[t].data();
    const float nf = static_cast<float>(T.node_size[t]);
    const int m = g.models.n_kept[t];
    // With no kept outcome there is no model to evaluate. E then still holds an earlier node's
    // means, but the loop below reads E for kept outcomes only.
    if (m > 0) {
      float A = 0;
      A_EY_EW(g.models.node_theta[t].data(), A, E.data(), m, pattern.data(), fs.N2, fs.expo.data());
    }
    // E is packed over the kept outcomes, so i advances only on those. With kept {1, 0, 1},
    // outcome 0 takes E[0], outcome 1 its rate and outcome 2 E[1].
    for (int o = 0, i = 0; o < q; o++) {
      if (g.models.node_kept[t][o])
        g.probabilities[t][o] = E[i++];
      else
        g.probabilities[t][o] = nf > 0 ? static_cast<float>(counts[o]) / nf : 0.0f;
    }
  }
  // A tree grown with the exact fit has them already; a fit is a function of the record alone.
  if (g.models.exact.size() == static_cast<std::size_t>(N)) {
    g.exact = g.models.exact;
  } else {
    g.exact.reserve(static_cast<std::size_t>(N));
    for (int t = 0; t < N; t++) g.exact.push_back(exact_fit(T.node_counts[t].data(), T.node_size[t], q));
  }
  return g;
}

// m2 is used as the sum of squared deviations from the mean: n = 4 and m2 = 12 give a variance of
// 4 and a standard error of sqrt(4 * 4) = 4.
std::vector<double> repetition_se(const std::vector<TermMoments>& terms) {
  std::vector<double> se(terms.size(), std::nan(""));
  for (std::size_t k = 0; k < terms.size(); k++) {
    const TermMoments& m = terms[k];
    if (m.n < 2) continue;
    const double s2 = m.m2 / static_cast<double>(m.n - 1);
    se[k] = std::sqrt(static_cast<double>(m.n) * s2);
  }
  return se;
}

std::vector<IntVec> subtree_terminals(const IntVec& left_daughter, int n_nodes,
                                      const std::vector<IntVec>& pruned_nodes, int n_alp) {
  // cut is kept across thresholds, so the subtree of threshold k reflects the cuts of all
  // thresholds up to k.
  std::vector<char> cut(static_cast<std::size_t>(n_nodes), 0);
  std::vector<IntVec> result;
  for (int k = 0; k < n_alp; k++) {
    const IntVec& list = pruned_nodes[static_cast<std::size_t>(k)];
    // Entry 0 of a list is its length: {2, 5, 3} cuts nodes 5 and 3.
    for (int i = 1; i <= list[0]; i++) cut[static_cast<std::size_t>(list[i])] = 1;
    // Walk down from the root; a cut node ends its branch as a terminal node.
    IntVec terminals;
    std::vector<int> stack{0};
    while (!stack.empty()) {
      const int t = stack.back();
      stack.pop_back();
      const int L = left_daughter[t];
      // With left daughters {1, 3, 0, 0, 0} and no cut, the terminal nodes are 2, 3 and 4; cutting
      // node 1 leaves 1 and 2, and nodes 3 and 4 are not reached.
      if (L == 0 || cut[static_cast<std::size_t>(t)]) {
        terminals.push_back(t);
        continue;
      }
      stack.push_back(L + 1);
      stack.push_back(L);
    }
    // The reader compares this list entry by entry with one it builds in increasing order.
    std::sort(terminals.begin(), terminals.end());
    result.push_back(std::move(terminals));
  }
  return result;
}

CvSummary summarise_cv(const std::vector<FloatVec>& cv_rows,
                       const std::vector<std::vector<TermMoments>>& case_terms, int n_alp,
                       const std::vector<IntVec>& terminals) {
  CvSummary s;
  const std::size_t K = static_cast<std::size_t>(n_alp);
  const double nan = std::nan("");
  s.mean.assign(K, nan);
  s.sd.assign(K, nan);
  s.se.assign(K, nan);
  const std::size_t R = cv_rows.size();
  // Without repetitions every figure stays NaN and both choices stay -1.
  if (R == 0) return s;
  for (std::size_t k = 0; k < K; k++) {
    double sum = 0;
    // One NaN row entry makes the threshold's mean NaN, which takes the threshold out of both
    // choices below.
    for (const FloatVec& row : cv_rows) sum += static_cast<double>(row[k]);
    const double mean = sum / static_cast<double>(R);
    s.mean[k] = mean;
    // Divides by R - 1: rows of 10 and 14 give mean 12 and sd sqrt(8 / 1), about 2.83. A single
    // repetition leaves NaN.
    if (R > 1) {
      double ss = 0;
      for (const FloatVec& row : cv_rows) {
        const double d = static_cast<double>(row[k]) - mean;
        ss += d * d;
      }
      s.sd[k] = std::sqrt(ss / static_cast<double>(R - 1));
    }
  }
  // Standard errors need one set of terms per repetition; otherwise se stays NaN and no
  // one-standard-error choice is made.
  if (case_terms.size() == R) {
    std::vector<double> total(K, 0.0);
    for (const std::vector<TermMoments>& rep : case_terms) {
      const std::vector<double> se = repetition_se(rep);
      // A NaN from any repetition, or a threshold its terms do not reach, carries through the sum
      // into se.
      for (std::size_t k = 0; k < K; k++) total[k] += k < se.size() ? se[k] : nan;
    }
    for (std::size_t k = 0; k < K; k++) s.se[k] = total[k] / static_cast<double>(R);
  }
  auto leaves = [&](int k) { return terminals[static_cast<std::size_t>(k)].size(); };
  for (std::size_t k = 0; k < K; k++) {
    if (!std::isfinite(s.mean[k])) continue;
    const int i = static_cast<int>(k);
    if (s.best_min < 0) {
      s.best_min = i;
      continue;
    }
    const double best = s.mean[static_cast<std::size_t>(s.best_min)];
    // Of equal means the smaller subtree: the data prefer neither, and it is the simpler one.
    if (s.mean[k] < best || (s.mean[k] == best && leaves(i) < leaves(s.best_min))) s.best_min = i;
  }
  if (s.best_min >= 0 && std::isfinite(s.se[static_cast<std::size_t>(s.best_min)])) {
    // With a smallest mean of 3 and a standard error of 0.5 the limit is 3.5, so a mean of 3.4
    // with 2 leaves beats the smallest mean's subtree with 3. The smallest mean itself passes, so
    // a choice is found here. Equal leaf counts keep the earlier threshold.
    const double limit = s.mean[static_cast<std::size_t>(s.best_min)] + s.se[static_cast<std::size_t>(s.best_min)];
    for (std::size_t k = 0; k < K; k++) {
      if (!std::isfinite(s.mean[k]) || !(s.mean[k] <= limit)) continue;
      if (s.best_1se < 0 || leaves(static_cast<int>(k)) < leaves(s.best_1se)) s.best_1se = static_cast<int>(k);
    }
  }
  return s;
}

// The order matters: fill_nodes reads the covariates that fill_covariates recorded. The tree must
// carry the left daughters from before pruning, because subtree_terminals applies the cuts to them
// itself.
ModelFile fitted_model(const ModelRun& run, const DataSet& ds, const GrownTree& tree,
                       const PruneSeq& seq, const std::vector<IntVec>& pruned_nodes,
                       const std::vector<FloatVec>& cv_rows,
                       const std::vector<std::vector<TermMoments>>& case_terms) {
  ModelFile m;
  fill_run(m, run, ds);
  fill_covariates(m, ds);
  fill_nodes(m, ds, tree);
  const std::vector<IntVec> terminals = subtree_terminals(tree.left_daughter, tree.n_nodes, pruned_nodes, seq.n_alp);
  for (int k = 0; k < seq.n_alp; k++) {
    ModelThreshold th;
    th.alpha = seq.alpha[k];
    const IntVec& list = pruned_nodes[static_cast<std::size_t>(k)];
    // Skips the length in entry 0 and takes that many node numbers, leaving out whatever follows
    // them.
    th.cut.assign(list.begin() + 1, list.begin() + 1 + list[0]);
    th.terminals = terminals[static_cast<std::size_t>(k)];
    // Counted before th is moved into the list, which would leave its vector without dependable
    // contents.
    m.terminal_count.push_back(static_cast<int>(th.terminals.size()));
    m.pruning.push_back(std::move(th));
  }
  // Each row is shortened to the thresholds of the pruning sequence, as rows may be longer.
  for (const FloatVec& row : cv_rows) m.rows.emplace_back(row.begin(), row.begin() + seq.n_alp);
  m.has_cv = !cv_rows.empty();
  if (m.has_cv) {
    const CvSummary s = summarise_cv(cv_rows, case_terms, seq.n_alp, terminals);
    m.mean = s.mean;
    m.sd = s.sd;
    m.se = s.se;
    // From thresholds counted from 0 to the file's count from 1; -1, no choice, becomes 0.
    m.best_min = s.best_min + 1;
    m.best_1se = s.best_1se + 1;
  }
  return m;
}
