// The cross-validation driver: per repetition one permutation of the cases, V folds of
// consecutive permutation positions, and per fold a tree grown on the learning part and scored
// on the test part at one threshold per entry of the pruning sequence.
#include "prune/cross_validation.h"

#include <cmath>
#include <string>

#include "model/count_record.h"
#include "model/pattern_moments.h"
#include "base/fatal_error.h"
#include "base/output.h"
#include "tree/grow.h"

namespace {
// Preset in the normaliser before a fit; every normaliser the fit writes is at least 1.
constexpr float kNoNormaliser = -1.0f;
}  // namespace

FoldMatrices make_fold_matrices(const DataSet& ds, int n_folds) {
  // A fold's trees and test cases never read past their own parts: on 10^6 cases the parts
  // sized so take half the memory of two full copies.
  const int test = n_folds > 0 ? ds.n_obs / n_folds : ds.n_obs;
  const int learn = n_folds > 0 ? ds.n_obs - test : ds.n_obs;
  FoldMatrices f;
  f.X1 = matrix(ds.n_meas, learn);
  f.xx1 = matrix(ds.n_meas, test);
  f.yy = imatrix(ds.n_out + 1, learn);
  f.yy1 = imatrix(ds.n_out + 1, test);
  f.position = ivector(ds.n_obs);
  return f;
}

void form_fold(const DataSet& ds, const IntVec& perm, int c, int fold, FoldMatrices& fm,
               const OrderThreads& threads) {
  const int n = ds.n_obs, q = ds.n_out;
  const long first = static_cast<long>(c) * fold, last = first + c;
  int j = 0;
  for (int k = 0; k < n; k++) {
    const int a = perm[k];
    if (first <= k && k < last) {
      const int col = static_cast<int>(k - first);
      for (int l = 0; l <= q; l++) fm.yy1[l][col] = ds.y[l][a];
      fm.position[a] = -1;
      continue;
    }
    for (int l = 0; l <= q; l++) fm.yy[l][j] = ds.y[l][a];
    fm.position[a] = j;
    for (int l = 0; l < q; l++) {
      if (fm.yy[l][j] != 0 && fm.yy[l][j] != 1) {
        print_out("%d %d %d %d %d\n", l, a, j, fm.yy[l][j], ds.y[l][a]);
        stop_run(-1);
      }
    }
    j++;
  }
  // Learning column j of permutation position k: k before the test part, k - c after it.
  const auto copy_row = [&](int e) {
    const FloatVec& x = ds.X[e];
    FloatVec& learn = fm.X1[e];
    FloatVec& test = fm.xx1[e];
    for (long k = 0; k < first; k++) learn[k] = x[perm[k]];
    for (long k = first; k < last; k++) test[k - first] = x[perm[k]];
    for (long k = last; k < n; k++) learn[k - c] = x[perm[k]];
  };
  if (threads.pool == nullptr || threads.pool->n_threads < 2) {
    for (int e = 0; e < ds.n_meas; e++) copy_row(e);
    return;
  }
  TaskGroup rows;
  {
    GroupJoin join{*threads.pool, rows, threads.self, true};
    for (int e = 0; e < ds.n_meas; e++)
      submit_task(*threads.pool, rows, [&copy_row, e](int) { copy_row(e); }, true, threads.ahead);
  }
  if (rows.error) std::rethrow_exception(rows.error);
}

float evaluation_threshold(const PruneSeq& seq, int i) {
  // With alpha = 0, 2, 8, 18, 50 the results are 0, 4, 12, 18, 50: entry 1 gives sqrt(2 * 8) = 4,
  // while entries 3 and 4 are returned unchanged. Entry 0 takes the zero exit below because its
  // product is 0.
  if (i < seq.n_alp - 2) {
    float p = seq.alpha[i] * seq.alpha[i + 1];
    if (p <= 0) return 0;
    return static_cast<float>(std::sqrt(static_cast<double>(p)));
  }
  return seq.alpha[i];
}

void fit_fold_nodes(const TreeArrays& T, int N, int q, FitScratch& fs, NodeModels& models) {
  models.node_theta = matrix(N, q + 1);
  models.node_norm = dvector(N);
  models.node_kept = imatrix(N, q);
  models.n_kept = ivector(N);
  models.norm_written = ivector(N);
  FloatVec means = dvector(q + 1);
  if (fs.exact) models.exact.resize(static_cast<std::size_t>(N));
  for (int t = 0; t < N; t++) {
    if (fs.exact) models.exact[static_cast<std::size_t>(t)] = exact_fit(T.node_counts[t].data(), T.node_size[t], q);
    const Count* counts = T.node_counts[t].data();
    const long n_t = T.node_size[t];
    int m = 0;
    for (int j = 0; j < q; j++) {
      models.node_kept[t][j] = outcome_kept(counts[j], n_t) ? 1 : 0;
      m += models.node_kept[t][j];
    }
    models.n_kept[t] = m;
    float& norm = models.node_norm[t];
    norm = kNoNormaliser;
    float* theta = models.node_theta[t].data();
    entropy(counts, n_t, theta, means.data(), norm, fs);
    models.norm_written[t] = norm != kNoNormaliser ? 1 : 0;
    if (norm != kNoNormaliser) continue;
    // The fit wrote no normaliser: every outcome was constant, or the decomposition failed
    // and theta holds the start values. Score under the model as it stands then.
    if (m == 0) {
      norm = std::ldexp(1.0f, q);
    } else {
      float A = 0;
      A_EY_EW(theta, A, fs.NMY.data(), m, fs.itmp.data(), fs.N2);
      norm = A;
    }
  }
}

namespace {
void grow_fold_tree(FoldMatrices& fm, int n_learn, const DataSet& ds, TreeArrays& T,
                    SplitScratch& sp, FitScratch& fs) {
  // The learning cases' orders come from the data set's, when the driver has kept it.
  const PartOrder part{ds.order, fm.position};
  // The orders cover all cases, so position must already describe this fold: form_fold has to run
  // first. Without stored orders a null pointer is passed.
  grow_large_tree(fm.X1, fm.yy, n_learn, ds, T, sp, fs, ds.order.size() > 0 ? &part : nullptr);
  print_out("done\n");
}

// The node of the pruned tree that holds the cases of each node of the unpruned one: itself
// while it is in the tree, else its parent's holder (a daughter is numbered after its parent,
// and the nearest ancestor still in the tree is the cut node its cases were moved to).
void record_holders(const TreeArrays& T, int N, IntVec& holder) {
  for (int u = 0; u < N; u++) holder[u] = T.in_tree[u] != 0 || u == 0 ? u : holder[T.parent[u]];
}

// The thresholds' terms on the pool, thresholds cut into stretches of consecutive ones: each
// stretch rebuilds the test cases' nodes at its thresholds from the unpruned assignment and
// the holders, with test records of its own, and writes only its thresholds' entries, so
// every entry is the one the sequential loop computes.
void score_thresholds_on_pool(const FoldMatrices& fm, std::vector<FloatVec>& terms, int n_test,
                              int N, int q, const NodeModels& models,
                              const std::vector<IntVec>& holders, const IntVec& unpruned,
                              std::vector<TermMoments>* case_terms,
                              const std::vector<double>& log_norm, const OrderThreads& threads,
                              int record_len) {
  const int n_alp = static_cast<int>(holders.size());
  const int n_stretches = n_alp < threads.pool->n_threads ? n_alp : threads.pool->n_threads;
  const auto stretch = [&](int k) {
    IntVec test_node = ivector(n_test);
    RecordMatrix records = rmatrix(N, record_len);
    IntVec counts = ivector(N);
    for (int i = static_cast<int>(static_cast<long>(n_alp) * k / n_stretches);
         i < static_cast<long>(n_alp) * (k + 1) / n_stretches; i++) {
      const IntVec& holder = holders[static_cast<std::size_t>(i)];
      // A node out of range is left as it is, for the terms to refuse as they always have.
      for (int c = 0; c < n_test; c++) {
        const int u = unpruned[c];
        test_node[c] = u >= 0 && u < N ? holder[u] : u;
      }
      test_sample_terms(fm.yy1, test_node, n_test, N, q, models, records, counts,
                        terms[static_cast<std::size_t>(i)]);
      if (case_terms != nullptr)
        add_case_terms(fm.yy1, test_node, n_test, q, models, log_norm, counts,
                       (*case_terms)[static_cast<std::size_t>(i)]);
    }
  };
  TaskGroup group;
  {
    GroupJoin join{*threads.pool, group, threads.self, true};
    for (int k = 0; k < n_stretches; k++)
      submit_task(*threads.pool, group, [&stretch, k](int) { stretch(k); }, true, threads.ahead);
  }
  if (group.error) std::rethrow_exception(group.error);
}

// The grown fold tree in T scored either into cv_deviance directly or into per-threshold terms
// kept for later. case_terms, when given, receives per threshold the moments of the fold's
// per-case terms. With `threads` (terms only), the thresholds' terms are computed on the pool
// once every threshold is pruned; the pruning itself stays in threshold order.
void score_grown_tree(FoldMatrices& fm, FloatVec* cv_deviance, std::vector<FloatVec>* terms,
                      int n_test, const DataSet& ds, TreeArrays& T, FitScratch& fs,
                      const PruneSeq& seq, std::vector<TermMoments>* case_terms,
                      FloatVec& subtree_risk, IntVec& n_leaves, IntVec& test_node,
                      const OrderThreads& threads = {}) {
  const int N = T.n_nodes;

  NodeModels models;
  fit_fold_nodes(T, N, ds.n_out, fs, models);
  assign_test_sample(fm.xx1, n_test, T.split_var, T.split_value, T.left_daughter, N, ds.catg, test_node);
  for (int t = 0; t < T.MAXNODES; t++) T.in_tree[t] = 1;
  find_rT(T.left_daughter, T.node_risk, N, subtree_risk, n_leaves);

  if (terms != nullptr) terms->assign(static_cast<std::size_t>(seq.n_alp), FloatVec());
  std::vector<double> log_norm;
  if (case_terms != nullptr) {
    case_terms->assign(static_cast<std::size_t>(seq.n_alp), TermMoments());
    log_norm.resize(static_cast<std::size_t>(N));
    for (int t = 0; t < N; t++) log_norm[static_cast<std::size_t>(t)] = std::log(static_cast<double>(models.node_norm[t]));
  }
  const bool on_pool = terms != nullptr && threads.pool != nullptr && threads.pool->n_threads > 1 && seq.n_alp > 1;
  IntVec unpruned;
  std::vector<IntVec> holders;
  if (on_pool) {
    unpruned = test_node;
    holders.assign(static_cast<std::size_t>(seq.n_alp), IntVec());
  }
  for (int i = 0; i < seq.n_alp; i++) {
    float beta = evaluation_threshold(seq, i);
    prune_with_alpha1(N, T.node_risk, subtree_risk, T.left_daughter, T.parent, test_node, n_test,
                      n_leaves, beta, T.in_tree);
    if (on_pool) {
      IntVec& holder = holders[static_cast<std::size_t>(i)];
      holder = ivector(N);
      record_holders(T, N, holder);
      continue;
    }
    if (terms != nullptr)
      test_sample_terms(fm.yy1, test_node, n_test, N, ds.n_out, models, T.test_records,
                        T.test_counts, (*terms)[i]);
    else
      test_sample_lkh(fm.yy1, test_node, n_test, (*cv_deviance)[i], N, ds.n_out, models,
                      T.test_records, T.test_counts);
    if (case_terms != nullptr)
      add_case_terms(fm.yy1, test_node, n_test, ds.n_out, models, log_norm, T.test_counts,
                     (*case_terms)[static_cast<std::size_t>(i)]);
  }
  if (on_pool)
    score_thresholds_on_pool(fm, *terms, n_test, N, ds.n_out, models, holders, unpruned, case_terms,
                             log_norm, threads, cov_len(ds.n_out));
}

// A fold grown and scored (see score_grown_tree).
void score_fold(FoldMatrices& fm, int n_learn, FloatVec* cv_deviance,
                std::vector<FloatVec>* terms, int n_test, const DataSet& ds, TreeArrays& T,
                SplitScratch& sp, FitScratch& fs, const PruneSeq& seq,
                std::vector<TermMoments>* case_terms) {
  // Sized by capacity because the tree's node count is known only after it has grown.
  FloatVec subtree_risk = dvector(T.MAXNODES);
  IntVec n_leaves = ivector(T.MAXNODES);
  IntVec test_node = ivector(n_test);
  grow_fold_tree(fm, n_learn, ds, T, sp, fs);
  score_grown_tree(fm, cv_deviance, terms, n_test, ds, T, fs, seq, case_terms, subtree_risk,
                   n_leaves, test_node);
}
}  // namespace

void find_rcv(FoldMatrices& fm, int n_learn, FloatVec& cv_deviance, int n_test, const DataSet& ds,
              TreeArrays& T, SplitScratch& sp, FitScratch& fs, const PruneSeq& seq,
              std::vector<TermMoments>* case_terms) {
  // The deviance is added to what cv_deviance already holds, so the caller zeroes it before the
  // first fold.
  score_fold(fm, n_learn, &cv_deviance, nullptr, n_test, ds, T, sp, fs, seq, case_terms);
}

void find_rcv_terms(FoldMatrices& fm, int n_learn, std::vector<FloatVec>& terms, int n_test,
                    const DataSet& ds, TreeArrays& T, SplitScratch& sp, FitScratch& fs,
                    const PruneSeq& seq, std::vector<TermMoments>* case_terms) {
  score_fold(fm, n_learn, nullptr, &terms, n_test, ds, T, sp, fs, seq, case_terms);
}

void merge_fold_case_terms(const std::vector<TermMoments>& fold, std::vector<TermMoments>& repetition) {
  // Lets an empty repetition take its size from the first fold merged; entries already present are
  // kept.
  if (repetition.size() < fold.size()) repetition.resize(fold.size());
  for (std::size_t i = 0; i < fold.size(); i++) merge_terms(repetition[i], fold[i]);
}

void add_fold_terms(const std::vector<FloatVec>& terms, FloatVec& cv_deviance) {
  // Entry i receives the fold's terms one by one in node order, exactly the additions the
  // sequential fold makes; entries do not interact, so the thresholds may go in any order.
  for (std::size_t i = 0; i < terms.size() && i < cv_deviance.size(); i++)
    for (float d : terms[i]) cv_deviance[i] = cv_deviance[i] + d;
}

void prepare_fold_worker(FoldWorker& w, const DataSet& ds, int maxnodes, SearchThreads* threads,
                         int self, int n_folds) {
  if (w.ready) return;
  const int len = cov_len(ds.n_out);
  w.T = make_tree_arrays(maxnodes, len);
  w.fs = make_fit_scratch(ds.n_out);
  if (threads != nullptr) w.fs.exact = threads->exact_fit;
  w.sp = make_split_scratch(len);
  w.fm = make_fold_matrices(ds, n_folds);
  if (threads != nullptr) {
    w.T.cancel = threads->cancel;
    w.search = make_parallel_search(*threads, self, ds.n_meas);
    w.sp.parallel = &w.search;
    if (threads->bound_table != nullptr) {
      w.bounded.table = threads->bound_table;
      w.sp.bounded = &w.bounded;
    }
  }
  w.ready = true;
}

void grow_fold(const DataSet& ds, const IntVec& perm, int fold, int n_folds, FoldWorker& w,
               FoldOutcome& outcome) {
  std::string* previous = capture_output(&outcome.out);
  try {
    const int n = ds.n_obs;
    const int c = n / n_folds;
    // Its rows go to the pool when the fold is large enough for its root to be searched there.
    form_fold(ds, perm, c, fold, w.fm, order_threads(w.sp, n - c));
    grow_fold_tree(w.fm, n - c, ds, w.T, w.sp, w.fs);
    outcome.search = w.T.search;
  } catch (...) {
    outcome.error = std::current_exception();
  }
  capture_output(previous);
}

void score_grown_fold(const DataSet& ds, int fold, int n_folds, const PruneSeq& seq,
                      FoldWorker& w, FoldOutcome& outcome) {
  std::string* previous = capture_output(&outcome.out);
  try {
    const int c = ds.n_obs / n_folds;
    FloatVec subtree_risk = dvector(w.T.MAXNODES);
    IntVec n_leaves = ivector(w.T.MAXNODES);
    IntVec test_node = ivector(c);
    // A large test part's thresholds are scored on the pool: on 10^6 cases one fold's took
    // a third of a second on one thread while the next fold waited for its worker.
    score_grown_tree(w.fm, nullptr, &outcome.terms, c, ds, w.T, w.fs, seq,
                     outcome.want_case_terms ? &outcome.case_terms : nullptr, subtree_risk,
                     n_leaves, test_node, order_threads(w.sp, c));
    print_out("%d of %d-fold CVs finished\n", fold + 1, n_folds);
  } catch (...) {
    outcome.error = std::current_exception();
  }
  capture_output(previous);
}

FloatVec cross_valid(const DataSet& ds, int& seed, RanState& rs, int n_folds, TreeArrays& T,
                     SplitScratch& sp, FitScratch& fs, const PruneSeq& seq, FoldMatrices& fm,
                     std::vector<TermMoments>* case_terms,
                     std::vector<SearchCounts>* fold_counts) {
  const int n = ds.n_obs;
  const int c = n / n_folds;
  FloatVec cv_deviance = dvector(seq.n_alp);
  for (int i = 0; i < seq.n_alp; i++) cv_deviance[i] = 0;
  IntVec perm = ran2(seed, n, rs);
  if (case_terms != nullptr) case_terms->assign(static_cast<std::size_t>(seq.n_alp), TermMoments());
  std::vector<TermMoments> fold_terms;
  for (int i = 0; i < n_folds; i++) {
    check_cancelled(T.cancel);
    form_fold(ds, perm, c, i, fm);
    find_rcv(fm, n - c, cv_deviance, c, ds, T, sp, fs, seq, case_terms ? &fold_terms : nullptr);
    if (fold_counts != nullptr) fold_counts->push_back(T.search);
    if (case_terms != nullptr) merge_fold_case_terms(fold_terms, *case_terms);
    print_out("%d of %d-fold CVs finished\n", i + 1, n_folds);
    if (fm.progress) {
      fm.progress->folds.fetch_add(1, std::memory_order_relaxed);
      fm.progress->folds_written++;
      if (fm.progress->on_step) fm.progress->on_step(*fm.progress);
    }
  }
  return cv_deviance;
}
