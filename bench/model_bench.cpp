// The hot path of growing: the node fit on realistic nodes (outcomes sharing a latent cause,
// so that means and pair counts look like real data) for q = 2..8, and the pattern moments
// alone. Measures only; nothing here is a test.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "model/count_record.h"
#include "model/node_fit.h"
#include "model/pattern_moments.h"

namespace {

// A small deterministic generator, so that every run measures the same nodes.
struct Lcg {
  std::uint64_t state;
  double next() {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(state >> 11) / 9007199254740992.0;
  }
};

// n cases of q outcomes: each case has a latent level, and outcome t is 1 with a probability
// that rises with it, around its own base rate.
Record realistic_record(int q, int n, std::uint64_t seed) {
  Lcg gen{seed};
  IMatrix rows = imatrix(q + 1, n);
  for (int i = 0; i < n; ++i) {
    const double level = gen.next();
    int s = 0;
    for (int t = 0; t < q; ++t) {
      const double p = 0.15 + 0.5 * level + 0.05 * t / q;
      rows[t][i] = gen.next() < p ? 1 : 0;
      s += rows[t][i];
    }
    rows[q][i] = s * (s - 1) / 2;
  }
  Record r = rvector(cov_len(q));
  find_covmat(rows, q, 0, n, r.data());
  return r;
}

void BM_Entropy(benchmark::State& state) {
  const int q = static_cast<int>(state.range(0));
  const int n = 400;
  const Record r = realistic_record(q, n, 1000 + q);
  FitScratch s = make_fit_scratch(q);
  std::vector<float> theta(q + 1), means(q + 1);
  float norm = 0.0f;
  for (auto _ : state) {
    float v = entropy(r.data(), n, theta.data(), means.data(), norm, s);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_Entropy)->DenseRange(2, 8);

void BM_A_EY_EW(benchmark::State& state) {
  const int q = static_cast<int>(state.range(0));
  std::vector<float> theta(q + 1), E(q + 1);
  std::vector<int> pattern(q + 1);
  for (int j = 0; j < q; ++j) theta[j] = -0.8f + 0.1f * j;
  theta[q] = 0.3f;
  float A = 0.0f;
  for (auto _ : state) {
    bool capped = A_EY_EW(theta.data(), A, E.data(), q, pattern.data(), 1 << q);
    benchmark::DoNotOptimize(capped);
    benchmark::DoNotOptimize(A);
  }
  state.SetItemsProcessed(state.iterations() * (int64_t{1} << q));
}
BENCHMARK(BM_A_EY_EW)->DenseRange(2, 8)->Arg(12);

}  // namespace
