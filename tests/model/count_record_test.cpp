// The count record: its layout on small cases, additivity over ranges, the covariance matrix,
// the 64-bit slots, the two fatal paths, and the block addition against its straightforward form.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "model/count_record.h"
#include "model/reference_fit.h"
#include "base/fatal_error.h"

namespace {

// Input rows for the given cases: q outcome rows, then each case's pair count.
IMatrix rows_of(const std::vector<std::vector<int>>& cases, int q) {
  IMatrix rows = imatrix(q + 1, static_cast<long>(cases.size()));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    int s = 0;
    for (int t = 0; t < q; ++t) {
      rows[t][i] = cases[i][t];
      s += cases[i][t];
    }
    rows[q][i] = s * (s - 1) / 2;
  }
  return rows;
}

IMatrix random_rows(int q, int n, unsigned seed) {
  std::mt19937 gen(seed);
  std::vector<std::vector<int>> cases(n, std::vector<int>(q));
  for (auto& c : cases)
    for (auto& y : c) y = static_cast<int>(gen() % 3 == 0);
  return rows_of(cases, q);
}

}  // namespace

TEST(CountRecord, LayoutOfWorkedExamples) {
  IMatrix one = rows_of({{1, 1, 0}}, 3);
  Record r3 = rvector(cov_len(3));
  find_covmat(one, 3, 0, 1, r3.data());
  EXPECT_EQ(r3, (Record{1, 1, 0, 1, 1, 0, 1, 0, 0, 1, 1, 1, 0, 1}));

  IMatrix three = rows_of({{1, 1}, {1, 0}, {0, 0}}, 2);
  Record r2 = rvector(cov_len(2));
  find_covmat(three, 2, 0, 3, r2.data());
  EXPECT_EQ(r2, (Record{2, 1, 2, 1, 1, 1, 1, 1, 1}));

  FMatrix M = matrix(4, 4);
  M[0][0] = 99.0f;
  convert_covmat1(r2.data(), M, 2, 3);
  const float third = 1.0f / 3.0f, sixth = 1.0f / 6.0f;
  const float want[3][3] = {{third, sixth, sixth}, {sixth, third, third}, {sixth, third, third}};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_FLOAT_EQ(M[i + 1][j + 1], want[i][j]) << i << "," << j;
  EXPECT_EQ(M[0][0], 99.0f);  // row and column 0 are not touched
}

TEST(CountRecord, RecordsAreAdditiveOverRanges) {
  for (int q : {1, 2, 4, 7}) {
    const int n = 50, len = cov_len(q);
    IMatrix rows = random_rows(q, n, 100 + q);
    Record whole = rvector(len), left = rvector(len), rest = rvector(len);
    find_covmat(rows, q, 0, n, whole.data());
    find_covmat(rows, q, 0, 20, left.data());
    find_covmat(rows, q, 20, n, rest.data());
    Record acc = left;
    moveToLeft(acc.data(), rows, q, 20, n);
    EXPECT_EQ(acc, whole) << "q=" << q;
    for (int c = 0; c < len; ++c) EXPECT_EQ(whole[c] - left[c], rest[c]) << "q=" << q;
    // The pair total equals the sum of the pair_count row.
    Count pcs = 0;
    for (int i = 0; i < n; ++i) pcs += rows[q][i];
    EXPECT_EQ(whole[q * (q + 3) / 2], pcs);
    // An empty range adds nothing.
    Record before = acc;
    moveToLeft(acc.data(), rows, q, 7, 7);
    EXPECT_EQ(acc, before);
    Record empty = rvector(len);
    find_covmat(rows, q, 5, 5, empty.data());
    EXPECT_EQ(empty, Record(len, 0));
  }
}

TEST(CountRecord, CovarianceMatchesDirectComputation) {
  const int q = 4, n = 37;
  IMatrix rows = random_rows(q, n, 7);
  Record r = rvector(cov_len(q));
  find_covmat(rows, q, 0, n, r.data());
  FMatrix M = matrix(q + 2, q + 2);
  convert_covmat1(r.data(), M, q, n);
  for (int a = 0; a <= q; ++a)
    for (int b = 0; b <= q; ++b) {
      double ma = 0, mb = 0, cab = 0;
      for (int i = 0; i < n; ++i) ma += rows[a][i], mb += rows[b][i];
      ma /= n, mb /= n;
      for (int i = 0; i < n; ++i) cab += (rows[a][i] - ma) * (rows[b][i] - mb);
      EXPECT_NEAR(M[a + 1][b + 1], cab / (n - 1), 1e-6) << a << "," << b;
      EXPECT_EQ(M[a + 1][b + 1], M[b + 1][a + 1]);
    }
}

TEST(CountRecord, SingleCaseAndNoPairsGiveZeros) {
  const int q = 3;
  FMatrix M = matrix(q + 2, q + 2);
  Record r = rvector(cov_len(q));
  find_covmat(rows_of({{1, 0, 1}}, q), q, 0, 1, r.data());
  convert_covmat1(r.data(), M, q, 1);
  for (int i = 1; i <= q + 1; ++i)
    for (int j = 1; j <= q + 1; ++j) EXPECT_EQ(M[i][j], 0.0f);

  find_covmat(rows_of({{1, 0, 0}, {0, 1, 0}, {0, 0, 0}, {0, 0, 1}}, q), q, 0, 4, r.data());
  EXPECT_EQ(r[q * (q + 3) / 2], 0);
  convert_covmat1(r.data(), M, q, 4);
  for (int i = 1; i <= q + 1; ++i) {
    EXPECT_EQ(M[i][q + 1], 0.0f);
    EXPECT_EQ(M[q + 1][i], 0.0f);
  }
  EXPECT_GT(M[1][1], 0.0f);
}

TEST(CountRecord, SlotsHoldSumsBeyond32Bits) {
  // 200,000 cases with all 15 outcomes at 1: the sum of squared pair counts is 2,205,000,000,
  // past 2^31, and every variance is exactly 0.
  const int q = 15, n = 200000;
  IMatrix rows = imatrix(q + 1, n);
  for (int t = 0; t < q; ++t) rows[t].assign(n, 1);
  rows[q].assign(n, 105);
  Record r = rvector(cov_len(q));
  find_covmat(rows, q, 0, n, r.data());
  const int P = q * (q + 3) / 2;
  EXPECT_EQ(r[P], Count{21000000});
  EXPECT_EQ(r[P + q + 1], Count{2205000000});
  FMatrix M = matrix(q + 2, q + 2);
  convert_covmat1(r.data(), M, q, n);
  for (int i = 1; i <= q + 1; ++i)
    for (int j = 1; j <= q + 1; ++j) EXPECT_EQ(M[i][j], 0.0f);
}

// Products of two sums past 2^63 (30 outcomes and about 7 million cases all 1 give pair totals
// above 3.04e9): exact, so the entry is the double of the exact difference.
TEST(CountRecord, CovarianceEntryProductsBeyond64Bits) {
  struct Row {
    Count products, a, b;
    long n;
  } rows[] = {{Count{3045000000}, Count{3045000000}, Count{3045000000}, 7000000},
              {Count{9000000000000000000}, Count{4000000000}, Count{4000000000}, 2},
              {Count{5}, Count{-4000000000}, Count{3000000000}, 3}};
  for (const Row& r : rows) {
    const long double exact = static_cast<long double>(r.a) * static_cast<long double>(r.b);
    float want = static_cast<float>(static_cast<double>(r.products) -
                                    static_cast<double>(exact) / static_cast<double>(r.n));
    want = want / static_cast<float>(r.n - 1);
    EXPECT_EQ(covariance_entry(r.products, r.a, r.b, r.n), want) << r.a << " * " << r.b;
  }
}

TEST(CountRecord, FatalPaths) {
  const int q = 2;
  Record r = rvector(cov_len(q));
  IMatrix rows = rows_of({{1, 0}}, q);
  try {
    find_covmat(rows, q, 0, 0, r.data());
    FAIL();
  } catch (const FatalError& e) {
    EXPECT_EQ(e.status, 1);
    EXPECT_NE(e.message.find("error in find_covmat()\n"), std::string::npos);
  }
  FMatrix M = matrix(q + 2, q + 2);
  try {
    convert_covmat1(r.data(), M, q, 0);
    FAIL();
  } catch (const FatalError& e) {
    EXPECT_EQ(e.status, -1);
    EXPECT_TRUE(e.message.empty());
  }
}

// moveToLeft and find_covmat add without a temporary record; against the straightforward form
// kept in the tests (build the block's record, then add it slot by slot), every slot equal, on
// random 0/1 case sets for q = 1..8 in which some outcomes are constant at 0 or at 1, on
// random ranges (empty ones included) added to a record that already holds other cases, and on
// outcome values beyond 0/1, where the pair total is still the triangle sum less the singles.
TEST(CountRecord, BlockAdditionMatchesStraightforwardForm) {
  std::mt19937 gen(23);
  for (int q = 1; q <= 8; ++q)
    for (int rep = 0; rep < 30; ++rep) {
      const int n = 1 + static_cast<int>(gen() % 1000);
      std::vector<std::vector<int>> cases(n, std::vector<int>(q));
      // Each outcome: constant 0, constant 1, or 1 with its own rate.
      std::vector<int> kind(q);
      for (auto& k : kind) k = static_cast<int>(gen() % 4);
      const bool wide = rep % 6 == 5;  // values 0..3, and a pair count column of its own
      for (auto& c : cases)
        for (int t = 0; t < q; ++t)
          c[t] = wide ? static_cast<int>(gen() % 4)
                      : kind[t] == 0 ? 0 : kind[t] == 1 ? 1 : static_cast<int>(gen() % kind[t] == 0);
      IMatrix rows = rows_of(cases, q);
      if (wide)
        for (int i = 0; i < n; ++i) rows[q][i] = static_cast<int>(gen() % 50) - 10;
      const int len = cov_len(q);

      Record whole_new = rvector(len), whole_ref = rvector(len);
      for (auto& c : whole_new) c = 12345;  // find_covmat overwrites every slot
      find_covmat(rows, q, 0, n, whole_new.data());
      reference::build_record(rows, q, 0, n, whole_ref.data());
      ASSERT_EQ(whole_new, whole_ref) << "q=" << q << " n=" << n;

      Record acc_new = rvector(len), acc_ref = rvector(len);
      for (int c = 0; c < len; ++c) acc_new[c] = acc_ref[c] = static_cast<Count>(gen() % 1000);
      for (int step = 0; step < 20; ++step) {
        const int start = static_cast<int>(gen() % (n + 1));
        const int size = step % 4 == 0 ? 0 : step % 4 == 1 ? 1 : static_cast<int>(gen() % 50);
        const int end = std::min(n, start + size);
        moveToLeft(acc_new.data(), rows, q, start, end);
        reference::moveToLeft(acc_ref.data(), rows, q, start, end);
        ASSERT_EQ(acc_new, acc_ref) << "q=" << q << " n=" << n << " range " << start << ".."
                                    << end;
      }
    }
}
