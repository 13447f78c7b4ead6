// The hot path of growing: the node fit on realistic nodes (outcomes sharing a latent cause,
// so that means and pair counts look like real data) for q = 2..8, and the pattern moments
// alone. Measures only; nothing here is a test.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "model/count_record.h"
#include "model/node_fit.h"
#include "model/pattern_moments.h"
#include "numeric/float_exp.h"
#include "numeric/small_matrix.h"
#include "numeric/svd.h"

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
// that rises with it, around its own base rate. With `constant` set, outcome 0 is always 0
// and outcome 1 always 1, so that the fit drops two outcomes (one of them at 1).
IMatrix realistic_rows(int q, int n, std::uint64_t seed, bool constant = false) {
  Lcg gen{seed};
  IMatrix rows = imatrix(q + 1, n);
  for (int i = 0; i < n; ++i) {
    const double level = gen.next();
    int s = 0;
    for (int t = 0; t < q; ++t) {
      const double p = 0.15 + 0.5 * level + 0.05 * t / q;
      rows[t][i] = gen.next() < p ? 1 : 0;
      if (constant && t < 2) rows[t][i] = t;
      s += rows[t][i];
    }
    rows[q][i] = s * (s - 1) / 2;
  }
  return rows;
}

Record realistic_record(int q, int n, std::uint64_t seed, bool constant = false) {
  const IMatrix rows = realistic_rows(q, n, seed, constant);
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

// Nodes in which two outcomes are constant (one at 0, one at 1): the fit runs with m = q - 2
// outcome bits over all 2^q pattern numbers.
void BM_EntropyDropped(benchmark::State& state) {
  const int q = static_cast<int>(state.range(0));
  const int n = 400;
  const Record r = realistic_record(q, n, 2000 + q, true);
  FitScratch s = make_fit_scratch(q);
  std::vector<float> theta(q + 1), means(q + 1);
  float norm = 0.0f;
  for (auto _ : state) {
    float v = entropy(r.data(), n, theta.data(), means.data(), norm, s);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_EntropyDropped)->DenseRange(4, 8, 2);

// The ordered search's pattern: a sweep over 1000 sorted positions, adding blocks of
// range(1) cases to the left record and scoring nothing.
void BM_MoveToLeft(benchmark::State& state) {
  const int q = static_cast<int>(state.range(0));
  const int block = static_cast<int>(state.range(1));
  const int n = 1000;
  const IMatrix rows = realistic_rows(q, n, 3000 + q);
  Record acc = rvector(cov_len(q));
  for (auto _ : state) {
    for (auto& c : acc) c = 0;
    for (int start = 0; start < n; start += block)
      moveToLeft(acc.data(), rows, q, start, start + block < n ? start + block : n);
    benchmark::DoNotOptimize(acc.data());
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_MoveToLeft)->ArgsProduct({{3, 8}, {1, 10}});

void BM_A_EY_EW(benchmark::State& state) {
  const int q = static_cast<int>(state.range(0));
  std::vector<float> theta(q + 1), E(q + 1);
  std::vector<int> pattern(q + 1);
  std::vector<float> table(std::size_t{3} << q);
  for (int j = 0; j < q; ++j) theta[j] = -0.8f + 0.1f * j;
  theta[q] = 0.3f;
  float A = 0.0f;
  for (auto _ : state) {
    bool capped = A_EY_EW(theta.data(), A, E.data(), q, pattern.data(), 1 << q, table.data());
    benchmark::DoNotOptimize(capped);
    benchmark::DoNotOptimize(A);
  }
  state.SetItemsProcessed(state.iterations() * (int64_t{1} << q));
}
BENCHMARK(BM_A_EY_EW)->DenseRange(2, 8)->Arg(12);

// A fit with dropped outcomes: m outcome bits, every one of the 2^q pattern numbers visited.
void BM_A_EY_EW_Dropped(benchmark::State& state) {
  const int q = static_cast<int>(state.range(0));
  const int m = static_cast<int>(state.range(1));
  std::vector<float> theta(m + 1), E(m + 1);
  std::vector<int> pattern(m + 1);
  std::vector<float> table(std::size_t{3} << q);
  for (int j = 0; j < m; ++j) theta[j] = -0.8f + 0.1f * j;
  theta[m] = 0.3f;
  float A = 0.0f;
  for (auto _ : state) {
    bool capped = A_EY_EW(theta.data(), A, E.data(), m, pattern.data(), 1 << q, table.data());
    benchmark::DoNotOptimize(capped);
    benchmark::DoNotOptimize(A);
  }
  state.SetItemsProcessed(state.iterations() * (int64_t{1} << q));
}
BENCHMARK(BM_A_EY_EW_Dropped)->ArgsProduct({{8}, {2, 4, 6}});

// The decomposition of the two daughters' covariance matrices side by side, as a split's
// scoring makes it: 64 splits of realistic nodes of 60 to 1,950 cases at varied cut points,
// every outcome varying (k = q + 1). Each pair is decomposed from a fresh copy.
template <int Q>
void BM_SvdPair(benchmark::State& state) {
  constexpr int K = Q + 1;
  std::vector<SmallMatrix<K>> left, right;
  Lcg gen{77};
  FMatrix M = matrix(Q + 2, Q + 2);
  const auto covariance = [&](const IMatrix& rows, int start, int end) {
    Record r = rvector(cov_len(Q));
    find_covmat(rows, Q, start, end, r.data());
    convert_covmat1(r.data(), M, Q, end - start);
    SmallMatrix<K> a{};
    for (int i = 1; i <= K; ++i)
      for (int j = 1; j <= K; ++j) a[i][j] = M[i][j];
    return a;
  };
  for (int p = 0; p < 64; ++p) {
    const int n = 60 + 30 * p;
    const IMatrix rows = realistic_rows(Q, n, 5000 + p);
    const int cut = 20 + static_cast<int>(gen.next() * (n - 40));
    left.push_back(covariance(rows, 0, cut));
    right.push_back(covariance(rows, cut, n));
  }
  for (auto _ : state) {
    for (std::size_t p = 0; p < left.size(); ++p) {
      SmallMatrix<K> a0 = left[p], a1 = right[p];
      SmallColumnMatrix<K> v0, v1;
      float w0[K + 1], w1[K + 1];
      int s0 = 0, s1 = 0;
      svd_values_v_pair<K>(a0, w0, v0, s0, a1, w1, v1, s1);
      benchmark::DoNotOptimize(w0);
      benchmark::DoNotOptimize(w1);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(left.size()));
}
BENCHMARK(BM_SvdPair<2>);
BENCHMARK(BM_SvdPair<4>);
BENCHMARK(BM_SvdPair<8>);

}  // namespace

// The exponentials of one moments call at four outcomes (16 patterns): the block form against
// the library call per value that it replaces.
std::vector<float> exponents_of_a_fit(int n) {
  std::vector<float> x(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) x[static_cast<std::size_t>(i)] = -6.0f + 0.43f * static_cast<float>(i % 23);
  return x;
}

void BM_ExpBlock(benchmark::State& state) {
  const std::vector<float> x = exponents_of_a_fit(16);
  std::vector<float> out(16);
  for (auto _ : state) {
    exp_to_float(x.data(), out.data(), 16);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_ExpBlock);

void BM_ExpLibrary(benchmark::State& state) {
  const std::vector<float> x = exponents_of_a_fit(16);
  std::vector<float> out(16);
  for (auto _ : state) {
    for (int i = 0; i < 16; ++i)
      out[static_cast<std::size_t>(i)] = static_cast<float>(std::exp(static_cast<double>(x[static_cast<std::size_t>(i)])));
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_ExpLibrary);
