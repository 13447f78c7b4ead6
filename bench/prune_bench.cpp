// The fold permutation of a cross-validation repetition at the case counts of the end-to-end
// benchmark. Measures only; nothing here is a test.
#include <benchmark/benchmark.h>

#include "prune/random.h"

namespace {

// The generator's state carries over from one permutation to the next, as from one repetition
// of a run to the next.
void BM_Ran2(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  RanState st;
  int seed = 13;
  for (auto _ : state) {
    IntVec p = ran2(seed, n, st);
    benchmark::DoNotOptimize(p.data());
  }
  state.counters["cases/s"] =
      benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Ran2)->Arg(2000)->Arg(20000)->Arg(200000)->Unit(benchmark::kMillisecond);

}  // namespace
