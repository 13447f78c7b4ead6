// Root sort orders by the one-based heapsort, daughter orders filtered from the parent's,
// and the ranks that tie a node's case list to its orders.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include "base/fatal_error.h"
#include "base/thread_pool.h"
#include "tree/sort_orders.h"

namespace {
// A small seeded generator for the property tests.
struct Lcg {
  std::uint32_t s;
  int next(int bound) {
    s = s * 1664525u + 1013904223u;
    return static_cast<int>((s >> 8) % static_cast<std::uint32_t>(bound));
  }
};

// Row i of posi lists every case of `cases` exactly once, ascending in x, and the ranks
// point back into it.
void expect_order(const IntVec& row, const IntVec& cases, const FloatVec& x, const IntVec& rank) {
  const int n = static_cast<int>(cases.size());
  std::vector<int> got(row.begin(), row.begin() + n);
  std::vector<int> want(cases.begin(), cases.end());
  std::sort(got.begin(), got.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
  for (int p = 1; p < n; p++) EXPECT_LE(x[row[p - 1]], x[row[p]]) << "position " << p;
  for (int p = 0; p < n; p++) EXPECT_EQ(rank[row[p]], p);
}
}  // namespace

TEST(Sort2, FewerThanTwoElementsLeavesTheArraysAlone) {
  for (int m : {0, 1}) {
    FloatVec a{9, 5, 7};
    IntVec b{-1, 3, 4};
    sort2(m, a, b);
    EXPECT_EQ(a, (FloatVec{9, 5, 7}));
    EXPECT_EQ(b, (IntVec{-1, 3, 4}));
  }
}

TEST(Sort2, SortsOneBasedAndCompanionsMoveWithTheirValues) {
  Lcg g{7};
  for (int m = 2; m <= 41; m++) {
    for (int distinct : {2, 5, 1000}) {
      FloatVec a(m + 2);
      IntVec b(m + 2);
      a[0] = -100.0f;  // entry 0 and the entry after m are outside the sort
      b[0] = -1;
      a[m + 1] = -200.0f;
      b[m + 1] = -2;
      std::vector<std::pair<float, int>> want;
      for (int j = 1; j <= m; j++) {
        a[j] = static_cast<float>(g.next(distinct)) * 0.5f - 3.0f;
        b[j] = 100 + j;
        want.emplace_back(a[j], b[j]);
      }
      sort2(m, a, b);
      EXPECT_EQ(a[0], -100.0f);
      EXPECT_EQ(b[0], -1);
      EXPECT_EQ(a[m + 1], -200.0f);
      EXPECT_EQ(b[m + 1], -2);
      std::vector<std::pair<float, int>> got;
      for (int j = 1; j <= m; j++) {
        if (j > 1) {
          EXPECT_LE(a[j - 1], a[j]) << "m " << m;
        }
        got.emplace_back(a[j], b[j]);
      }
      std::sort(got.begin(), got.end());
      std::sort(want.begin(), want.end());
      EXPECT_EQ(got, want) << "m " << m;
    }
  }
}

TEST(MapDistx, FillsOrderedRowsOnlyWithOrdersAndRanks) {
  // Covariate 1 is nominal: its rows stay as they were.
  FMatrix X = matrix(3, 7);
  X[0] = {3, 1, 2, 1, 5, 3, 0};
  X[1] = {0, 1, 2, 0, 1, 2, 0};
  X[2] = {4, 4, 4, 4, 4, 4, 4};  // all equal: any order, ranks its positions
  IntVec catg{1, 3, 1};
  IMatrix posi = imatrix(3, 8);
  IMatrix rank = imatrix(3, 8);
  for (int c = 0; c < 8; c++) posi[1][c] = rank[1][c] = -7;
  map_distx(X, catg, 3, 7, posi, rank);
  IntVec all{0, 1, 2, 3, 4, 5, 6};
  expect_order(posi[0], all, X[0], rank[0]);
  expect_order(posi[2], all, X[2], rank[2]);
  EXPECT_EQ(posi[0][0], 6);
  EXPECT_EQ(posi[0][6], 4);
  for (int c = 0; c < 8; c++) {
    EXPECT_EQ(posi[1][c], -7);
    EXPECT_EQ(rank[1][c], -7);
  }
}

TEST(MapDistx, RootOfOneCase) {
  FMatrix X = matrix(1, 1);
  X[0] = {2.5f};
  IMatrix posi = imatrix(1, 2);
  IMatrix rank = imatrix(1, 2);
  posi[0][0] = -1;
  map_distx(X, IntVec{1}, 1, 1, posi, rank);
  EXPECT_EQ(posi[0][0], 0);
  EXPECT_EQ(rank[0][0], 0);
}

TEST(FindMaps, DaughtersKeepTheParentsOrderAndGetTheirOwnRanks) {
  // Parent of 12 cases with many ties; the left daughter is a scattered subset.
  FMatrix X = matrix(2, 12);
  X[0] = {2, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2};
  X[1] = {5, 4, 3, 2, 1, 0, 5, 4, 3, 2, 1, 0};
  IntVec catg{1, 1};
  IMatrix posi = imatrix(2, 13);
  IMatrix rank = imatrix(2, 13);
  map_distx(X, catg, 2, 12, posi, rank);
  const IMatrix parent = posi;

  IntVec left{0, 3, 4, 7, 8, 11};
  IntVec right{1, 2, 5, 6, 9, 10};
  IMatrix pl = imatrix(2, 7);
  IMatrix pr = imatrix(2, 7);
  find_maps(posi, rank, 12, left, 6, pl, catg, 2);
  find_maps(posi, rank, 12, right, 6, pr, catg, 2);
  for (int i = 0; i < 2; i++) {
    expect_order(pl[i], left, X[i], rank[i]);
    expect_order(pr[i], right, X[i], rank[i]);
    // The relative order of equal values is the parent's.
    for (const auto& [d, cases] : {std::pair{&pl, &left}, std::pair{&pr, &right}}) {
      std::vector<int> filtered;
      for (int p = 0; p < 12; p++)
        if (std::find(cases->begin(), cases->end(), parent[i][p]) != cases->end())
          filtered.push_back(parent[i][p]);
      EXPECT_EQ(std::vector<int>((*d)[i].begin(), (*d)[i].begin() + 6), filtered);
    }
  }
}

TEST(MapPartRoot, KeepsThePartsCasesInTheFullOrder) {
  // 40 cases with ties, a part of 25 numbered in an order of its own.
  Lcg g{7};
  FMatrix X = matrix(2, 40);
  for (int c = 0; c < 40; c++) {
    X[0][c] = static_cast<float>(g.next(6));
    X[1][c] = static_cast<float>(g.next(1000)) / 8.0f;
  }
  const IntVec catg{1, 1};
  const IMatrix full = full_data_order(X, catg, 2, 40);
  IntVec position(40, -1);
  IntVec part_cases;
  for (int c = 39; c >= 0; c--)
    if (c % 8 < 5) {
      position[c] = static_cast<int>(part_cases.size());
      part_cases.push_back(c);
    }
  const int n = static_cast<int>(part_cases.size());
  FMatrix Xp = matrix(2, n);
  for (int i = 0; i < 2; i++)
    for (int j = 0; j < n; j++) Xp[i][j] = X[i][part_cases[j]];
  IMatrix posi = imatrix(2, n + 1);
  IMatrix rank = imatrix(2, n + 1);
  map_part_root(PartOrder{full, position}, catg, 2, n, posi, rank);
  IntVec all(n);
  for (int j = 0; j < n; j++) all[j] = j;
  for (int i = 0; i < 2; i++) {
    expect_order(posi[i], all, Xp[i], rank[i]);
    // Equal values keep the full order's sequence.
    std::vector<int> filtered;
    for (int p = 0; p < 40; p++)
      if (position[full[i][p]] >= 0) filtered.push_back(position[full[i][p]]);
    EXPECT_EQ(std::vector<int>(posi[i].begin(), posi[i].begin() + n), filtered);
  }
  // A position table naming more cases than the tree has is a broken order.
  try {
    map_part_root(PartOrder{full, position}, catg, 2, n - 1, posi, rank);
    ADD_FAILURE() << "no stop";
  } catch (const FatalError& e) {
    EXPECT_NE(e.message.find("inconsistent sort order in map_part_root()"), std::string::npos);
  }
}

TEST(FindMaps, TwoCasesSharingARankStopTheRun) {
  FMatrix X = matrix(1, 4);
  X[0] = {1, 2, 3, 4};
  IMatrix posi = imatrix(1, 5);
  IMatrix rank = imatrix(1, 5);
  map_distx(X, IntVec{1}, 1, 4, posi, rank);
  rank[0][2] = rank[0][0];
  IMatrix pd = imatrix(1, 4);
  testing::internal::CaptureStdout();
  try {
    find_maps(posi, rank, 4, IntVec{0, 2, 3}, 3, pd, IntVec{1}, 1);
    ADD_FAILURE() << "no stop";
  } catch (const FatalError& e) {
    EXPECT_EQ(e.status, 1);
    EXPECT_NE(e.message.find("inconsistent sort order in find_maps()"), std::string::npos);
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "2 3 inconsistent numbers\n");
}

// Both daughters' orders from the cases' sides: what find_maps gives, on one thread and with a
// covariate per task, for subsets scattered over ties and for a side of one case.
TEST(SplitMaps, GiveFindMapsOrdersAndRanksOnEveryThreadCount) {
  Lcg g{3};
  const int n = 300;
  FMatrix X = matrix(3, n);
  for (int c = 0; c < n; c++) {
    X[0][c] = static_cast<float>(g.next(7));
    X[1][c] = static_cast<float>(g.next(1000)) / 4.0f;
    X[2][c] = static_cast<float>(g.next(4));
  }
  const IntVec catg{1, 4, 1};
  struct Case {
    const char* what;
    int every;  // case c goes left when c % every == 0
  } cases[] = {{"every third", 3}, {"one case left", n}, {"every other", 2}};
  for (const Case& k : cases) {
    IMatrix posi = imatrix(3, n + 1);
    IMatrix rank = imatrix(3, n + 1);
    map_distx(X, catg, 3, n, posi, rank);
    // A parent of its own order: the root's daughter with the cases in a scrambled list.
    IntVec left, right;
    std::vector<unsigned char> side(n, 0);
    for (int c = n - 1; c >= 0; c--) {
      const bool l = c % k.every == 0;
      side[static_cast<std::size_t>(c)] = l ? 1 : 0;
      (l ? left : right).push_back(c);
    }
    const int nl = static_cast<int>(left.size()), nr = static_cast<int>(right.size());
    IMatrix want_rank = rank;
    IMatrix want_l = imatrix(3, nl + 1), want_r = imatrix(3, nr + 1);
    find_maps(posi, want_rank, n, left, nl, want_l, catg, 3);
    find_maps(posi, want_rank, n, right, nr, want_r, catg, 3);
    for (int threads : {1, 2, 7}) {
      ThreadPool pool(threads);
      IMatrix got_rank = rank;
      IMatrix got_l = imatrix(3, nl + 1), got_r = imatrix(3, nr + 1);
      split_maps(posi, got_rank, n, side, got_l, nl, got_r, nr, catg, 3,
                 OrderThreads{threads > 1 ? &pool : nullptr, 0, false});
      for (int i : {0, 2}) {
        EXPECT_EQ(got_l[i], want_l[i]) << k.what << ", threads " << threads;
        EXPECT_EQ(got_r[i], want_r[i]) << k.what << ", threads " << threads;
        EXPECT_EQ(got_rank[i], want_rank[i]) << k.what << ", threads " << threads;
      }
    }
  }
}

// A side table that disagrees with the daughters' sizes is a broken order: the run stops.
TEST(SplitMaps, ASideTableOfOtherSizesStopsTheRun) {
  FMatrix X = matrix(1, 4);
  X[0] = {1, 2, 3, 4};
  IMatrix posi = imatrix(1, 5);
  IMatrix rank = imatrix(1, 5);
  map_distx(X, IntVec{1}, 1, 4, posi, rank);
  const std::vector<unsigned char> side{1, 1, 0, 1};
  IMatrix pl = imatrix(1, 3), pr = imatrix(1, 3);
  testing::internal::CaptureStdout();
  try {
    split_maps(posi, rank, 4, side, pl, 2, pr, 2, IntVec{1}, 1);
    ADD_FAILURE() << "no stop";
  } catch (const FatalError& e) {
    EXPECT_EQ(e.status, 1);
    EXPECT_NE(e.message.find("inconsistent sort order in split_maps()"), std::string::npos);
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "2 2 inconsistent numbers\n");
}

// The root's orders made one covariate per task are those of one thread, sorted afresh and
// taken from the data set's order; the data set's order counts each covariate's values.
TEST(MapDistx, OrdersOnThePoolAreThoseOfOneThread) {
  Lcg g{9};
  const int n = 500;
  FMatrix X = matrix(3, n);
  for (int c = 0; c < n; c++) {
    X[0][c] = static_cast<float>(g.next(50)) / 2.0f;
    X[1][c] = static_cast<float>(g.next(3));
    X[2][c] = static_cast<float>(g.next(100000));
  }
  const IntVec catg{1, 3, 1};
  IMatrix posi = imatrix(3, n + 1), rank = imatrix(3, n + 1);
  map_distx(X, catg, 3, n, posi, rank);
  IntVec runs;
  ThreadPool pool(4);
  const IMatrix full = full_data_order(X, catg, 3, n, &pool, &runs);
  EXPECT_EQ(runs[1], 0);
  std::set<float> values0(X[0].begin(), X[0].end()), values2(X[2].begin(), X[2].end());
  EXPECT_EQ(runs[0], static_cast<int>(values0.size()));
  EXPECT_EQ(runs[2], static_cast<int>(values2.size()));
  IntVec position(n);
  for (int c = 0; c < n; c++) position[c] = c;
  IMatrix posi_pool = imatrix(3, n + 1), rank_pool = imatrix(3, n + 1);
  map_distx(X, catg, 3, n, posi_pool, rank_pool, OrderThreads{&pool, 0, true});
  IMatrix posi_part = imatrix(3, n + 1), rank_part = imatrix(3, n + 1);
  map_part_root(PartOrder{full, position}, catg, 3, n, posi_part, rank_part, OrderThreads{&pool, 0, false});
  const auto first_n = [n](const IntVec& row) { return std::vector<int>(row.begin(), row.begin() + n); };
  for (int i : {0, 2}) {
    EXPECT_EQ(first_n(posi_pool[i]), first_n(posi[i]));
    EXPECT_EQ(first_n(rank_pool[i]), first_n(rank[i]));
    EXPECT_EQ(first_n(posi_part[i]), first_n(posi[i]));
    EXPECT_EQ(first_n(rank_part[i]), first_n(rank[i]));
  }
}
