// The exact fits of every node of the end-to-end benchmark's 20,000-case large tree, to set
// beside the cost of a whole run. Measures only; nothing here is a test.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>

#include "bench_data.h"
#include "model/count_record.h"
#include "model/exact_fit.h"
#include "tree/grow.h"

namespace {

void BM_ExactFitsOfTree(benchmark::State& state) {
  BenchShape shape;
  shape.outcomes = static_cast<int>(state.range(0));
  const DataSet ds = generated_data(shape);
  const int len = cov_len(ds.n_out);
  const int maxnodes = static_cast<int>(std::min(2L * ds.n_obs, 200L));
  TreeArrays T = make_tree_arrays(maxnodes, len);
  SplitScratch sp = make_split_scratch(len);
  FitScratch fs = make_fit_scratch(ds.n_out);
  {
    QuietStdout quiet;
    grow_large_tree(ds.X, ds.y, ds.n_obs, ds, T, sp, fs);
  }
  // One scratch and result for all, as a thread of the search holds them.
  ExactScratch scratch;
  ExactFit f;
  for (auto _ : state)
    for (int t = 0; t < T.n_nodes; ++t) {
      exact_fit(T.node_counts[t].data(), T.node_size[t], ds.n_out, scratch, f);
      benchmark::DoNotOptimize(f.value);
    }
  state.SetLabel(std::to_string(T.n_nodes) + " nodes");
}
BENCHMARK(BM_ExactFitsOfTree)->ArgName("q")->Arg(3)->Arg(4)->Unit(benchmark::kMicrosecond);

}  // namespace
