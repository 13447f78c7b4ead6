// Fuzz target of the input side: arbitrary bytes as the data file and as the answers to the
// missing-data questions, through the reader and covariate preparation, and for small enough
// data on through growing the large tree. Every refusal must be a FatalError; anything else
// (a crash, a sanitizer report, a broken invariant of the prepared data) is a fault.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzz_common.h"
#include "model/count_record.h"
#include "model/node_fit.h"
#include "base/fatal_error.h"
#include "run/data_reader.h"
#include "tree/grow.h"
#include "tree/tree_store.h"

namespace {

// Growing is skipped where it would be slow for a valid reason: the node fit enumerates 2^q
// patterns, the nominal search walks 2^(K-1) subsets, and every case is scanned per cut.
constexpr int kGrowMaxOutcomes = 8;
constexpr int kGrowMaxCases = 3000;
constexpr int kGrowMaxCategories = 16;
constexpr long kGrowMaxCells = 60000;  // cases times covariate columns

void require(bool ok) {
  if (!ok) std::abort();
}

// What every later stage relies on after preparation.
void check_prepared(const DataSet& ds) {
  require(ds.n_obs >= 1 && ds.n_out >= 1 && ds.n_meas >= 1);
  require(ds.X.size() == static_cast<std::size_t>(ds.n_meas));
  require(ds.y.size() == static_cast<std::size_t>(ds.n_out) + 1);
  const int n_cols = static_cast<int>(ds.cflag.size()) - 1;
  for (int j = 0; j < ds.n_meas; j++) {
    require(ds.X[j].size() == static_cast<std::size_t>(ds.n_obs));
    require(ds.col_map[j] >= 0 && ds.col_map[j] < n_cols && ds.cflag[ds.col_map[j]] > 0);
    const int K = ds.catg[j];
    require(K >= 1 && K <= 25);
    for (float v : ds.X[j]) {
      require(std::isfinite(v));
      if (K >= 2) require(v >= 0 && static_cast<int>(v) < K);
    }
  }
  for (int l = 0; l <= ds.n_out; l++) require(ds.y[l].size() == static_cast<std::size_t>(ds.n_obs));
  for (int i = 0; i < ds.n_obs; i++) {
    int s = 0;
    for (int l = 0; l < ds.n_out; l++) {
      require(ds.y[l][i] == 0 || ds.y[l][i] == 1);
      s += ds.y[l][i];
    }
    require(ds.y[ds.n_out][i] == s * (s - 1) / 2);
  }
}

bool small_enough_to_grow(const DataSet& ds) {
  if (ds.n_out > kGrowMaxOutcomes || ds.n_obs > kGrowMaxCases) return false;
  if (static_cast<long>(ds.n_obs) * ds.n_meas > kGrowMaxCells) return false;
  for (int j = 0; j < ds.n_meas; j++)
    if (ds.catg[j] > kGrowMaxCategories) return false;
  return true;
}

void grow(const DataSet& ds) {
  const int maxnodes = ds.n_obs > 100 ? 200 : 2 * ds.n_obs;
  const int len = cov_len(ds.n_out);
  TreeArrays tree = make_tree_arrays(maxnodes, len);
  FitScratch fit = make_fit_scratch(ds.n_out);
  SplitScratch split = make_split_scratch(len);
  grow_large_tree(ds.X, ds.y, ds.n_obs, ds, tree, split, fit);

  require(tree.n_nodes >= 1 && tree.n_nodes < maxnodes + 1 && tree.node_size[0] == ds.n_obs);
  for (int t = 0; t < tree.n_nodes; t++) {
    // A deviance is never negative (a fit of 0 gives -0) and never NaN.
    require(tree.node_risk[t] >= 0);
    const int L = tree.left_daughter[t];
    if (L == 0) continue;
    require(L > t && L + 1 < tree.n_nodes);
    require(tree.node_size[L] > 60 && tree.node_size[L + 1] > 60);
    require(tree.node_size[L] + tree.node_size[L + 1] == tree.node_size[t]);
    require(tree.split_var[t] >= 0 && tree.split_var[t] < ds.n_meas);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The run's prompts and summary lines would drown the fuzzer's own output.
  if (!std::freopen("/dev/null", "w", stdout)) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const fuzz::Split in = fuzz::split_input(bytes, size);
  std::FILE* data = fuzz::memory_stream(in.data);
  std::FILE* answers = fuzz::memory_stream(in.answers);
  require(data && answers);
  DataSet ds;
  bool read = false;
  try {
    input(data, "fuzz.txt", answers, ds);
    read = true;
  } catch (const FatalError& e) {
    require(e.status == 1 && !e.message.empty() && e.message.back() == '\n');
  }
  std::fclose(data);
  std::fclose(answers);
  if (!read) return 0;
  check_prepared(ds);
  if (!small_enough_to_grow(ds)) return 0;
  try {
    grow(ds);
  } catch (const FatalError& e) {
    // The node fit has fatal checks of its own that data can reach; the consistency checks
    // of the sort orders and the searches must never fire on prepared data.
    for (const char* broken : {"find_maps", "ord_best_split", "catg_best_split"})
      require(e.message.find(broken) == std::string::npos);
  }
  return 0;
}
