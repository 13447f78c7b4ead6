// Covariate preparation on hand-made columns: category counts, recoding of missing entries,
// companion columns, the per-covariate lines, and the columns that are refused.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "base/fatal_error.h"
#include "run/covariates.h"

namespace {

// A data set whose covariate j has column code codes[j] and sits in file column j + 1.
DataSet with_columns(const std::vector<int>& codes, const std::vector<FloatVec>& columns) {
  // Needs at least one column, since the number of cases is read from columns[0], and columns of
  // equal length. The single -1 in front stands for the one outcome, which takes file column 1.
  DataSet ds;
  ds.n_obs = static_cast<int>(columns[0].size());
  ds.n_meas = static_cast<int>(columns.size());
  ds.n_out = 1;
  ds.cflag.push_back(-1);
  for (int code : codes) ds.cflag.push_back(code);
  // Twice the rows, because a covariate with missing entries can get a companion column behind the
  // given ones. Three covariates leave rows 3 to 5 free for that; n_meas still counts only the
  // given columns.
  ds.X.rows.assign(2 * columns.size(), FloatVec());
  for (std::size_t j = 0; j < columns.size(); j++) ds.X.rows[j] = columns[j];
  ds.col_map.assign(2 * columns.size() + 2, 0);
  ds.catg.assign(2 * columns.size() + 2, 0);
  // The map counts file columns from 0 while the messages count from 1: covariate 0 maps to 1 and
  // is reported as "covariate 1 (column 2)".
  for (std::size_t j = 0; j < columns.size(); j++) ds.col_map[j] = static_cast<int>(j) + 1;
  return ds;
}

// Returns what enlarge_data prints and leaves the prepared columns in ds. A thrown error is passed
// on after the capture has ended, because gtest allows one stdout capture at a time and the next
// call would abort on an open one.
std::string prepare(DataSet& ds, int has_missing, float code) {
  testing::internal::CaptureStdout();
  try {
    enlarge_data(has_missing, code, ds, "d.txt");
  } catch (...) {
    std::fflush(stdout);
    testing::internal::GetCapturedStdout();
    throw;
  }
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

// Gives the message of the FatalError, or a text that matches no expected message, so that an
// accepted column fails the caller's comparison readably.
std::string refusal(DataSet& ds, int has_missing, float code) {
  try {
    prepare(ds, has_missing, code);
  } catch (const FatalError& e) {
    EXPECT_EQ(e.status, 1);
    return e.message;
  }
  return "(not refused)";
}

}  // namespace

// The rows put the missing entry first, last, twice in front and in the middle. As -9 lies below
// every other value, a minimum that took it in would be -9 instead of the one listed.
TEST(FindMinMax, FlagsAMissingEntryWhereverItIs) {
  struct Row {
    FloatVec col;
    int flag;
    float mn, mx;
  } rows[] = {
      {{-9, 3, 1, 2}, 1, 1, 3},
      {{3, 1, 2, -9}, 1, 1, 3},
      {{-9, -9, 2, 5}, 1, 2, 5},
      {{2, -9, 5}, 1, 2, 5},
      {{4, 2, 6}, 0, 2, 6},
  };
  for (const Row& r : rows) {
    float mn = 0, mx = 0;
    // Starts at a value that is neither answer, so a flag left unset fails the comparison.
    int flag = -1;
    EXPECT_TRUE(find_min_max(r.col, static_cast<int>(r.col.size()), mn, mx, -9, flag, 1));
    EXPECT_EQ(flag, r.flag);
    EXPECT_EQ(mn, r.mn);
    EXPECT_EQ(mx, r.mx);
  }
  float mn = 0, mx = 0;
  int flag = -1;
  EXPECT_TRUE(find_min_max(FloatVec{-9, 4}, 2, mn, mx, -9, flag, 0));  // no missing data: -9 is a value
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(mn, -9);
  // With no observed entry there is no range to give, and the result is false, for one case as for
  // several.
  EXPECT_FALSE(find_min_max(FloatVec{-9, -9, -9}, 3, mn, mx, -9, flag, 1));
  EXPECT_FALSE(find_min_max(FloatVec{-9}, 1, mn, mx, -9, flag, 1));
}

TEST(EnlargeData, NominalCategoriesAndTheMissingCategory) {
  // Values are cut to whole categories, so 2.9 counts as 2; catg is the largest category plus one.
  DataSet plain = with_columns({3}, {{0, 1, 2, 2.9f, 1}});
  EXPECT_EQ(prepare(plain, 0, 0), "nominal 1: 1(0) 2(1) 2(2) \n");
  EXPECT_EQ(plain.catg[0], 3);
  EXPECT_EQ(plain.n_meas, 1);

  // Missing entries become a category of their own after the largest: 2 is the largest here, so
  // both turn into 3 and catg grows from 3 to 4.
  DataSet missing = with_columns({3}, {{0, -9, 1, 2, -9}});
  EXPECT_EQ(prepare(missing, 1, -9), "nominal 1: 1(0) 1(1) 1(2) 2(3) \n");
  EXPECT_EQ(missing.catg[0], 4);
  EXPECT_EQ(missing.X[0], (FloatVec{0, 3, 1, 2, 3}));
  EXPECT_EQ(missing.n_meas, 1);  // no companion for a nominal covariate

  DataSet zeros = with_columns({3}, {{0, 0, 0}});
  EXPECT_EQ(prepare(zeros, 0, 0), "nominal 1: 3(0) \n");
  EXPECT_EQ(zeros.catg[0], 1);  // treated as ordered from here on

  // The widest nominal column accepted: categories 0 to 24 make 25, though 1, 2 and 4 to 23 are
  // empty.
  DataSet widest = with_columns({3}, {{0, 24, 3}});
  prepare(widest, 0, 0);
  EXPECT_EQ(widest.catg[0], 25);
}

TEST(EnlargeData, OrdinalWithMissingEntriesGetsACompanion) {
  // The observed range is 1 to 4. Missing entries become 0 (min - 1) in the column itself and 5
  // (max + 1) in the companion, so a split can send them to either end. The printed counts are
  // those of the first form, with an empty slot kept for 5.
  DataSet ds = with_columns({2}, {{1, 2, -9, 3, 4, -9}});
  EXPECT_EQ(prepare(ds, 1, -9), "ordinal 1: 2(0) 1(1) 1(2) 1(3) 1(4) 0(5) \n");
  EXPECT_EQ(ds.n_meas, 2);
  EXPECT_EQ(ds.X[0], (FloatVec{1, 2, 0, 3, 4, 0}));
  EXPECT_EQ(ds.X[1], (FloatVec{1, 2, 5, 3, 4, 5}));
  EXPECT_EQ(ds.col_map[1], ds.col_map[0]);
  EXPECT_EQ(ds.catg[0], 1);
  EXPECT_EQ(ds.catg[1], 1);
}

TEST(EnlargeData, OrdinalEntriesWithoutASlotAreNotCounted) {
  // -0.5 truncates to 0 and is counted there; -1 and the missing entry (recoded to -3) have no slot.
  DataSet ds = with_columns({2}, {{-2, -1, -0.5f, 1, -9}});
  EXPECT_EQ(prepare(ds, 1, -9), "ordinal 1: 1(0) 1(1) 0(2) \n");
  DataSet none = with_columns({2}, {{-5, -3, -2}});
  EXPECT_EQ(prepare(none, 0, 0), "ordinal 1: \n");
  // These values are far outside the range of int, where a conversion would be undefined; the line
  // still ends after its prefix.
  DataSet far = with_columns({2}, {{-1e30f, -3e29f}});
  EXPECT_EQ(prepare(far, 0, 0), "ordinal 1: \n");
}

TEST(EnlargeData, ContinuousPrintsTheObservedRangeAndCompanionsFollowInOrder) {
  // Code 5 is handled as continuous, like code 1. Companions are appended in covariate order: row
  // 3 belongs to covariate 1 and row 4 to covariate 3, while the nominal one between them gets
  // none.
  DataSet ds = with_columns({1, 3, 5}, {{2.5f, -9, 7, 4}, {0, 1, -9, 1}, {-9, 1, 1, 2}});
  EXPECT_EQ(prepare(ds, 1, -9),
            "continuous 1: 2.500000 7.000000\n"
            "nominal 2: 1(0) 2(1) 1(2) \n"
            "continuous 3: 1.000000 2.000000\n");
  ASSERT_EQ(ds.n_meas, 5);
  EXPECT_EQ(ds.X[0], (FloatVec{2.5f, 1.5f, 7, 4}));
  EXPECT_EQ(ds.X[3], (FloatVec{2.5f, 8, 7, 4}));
  EXPECT_EQ(ds.X[2], (FloatVec{0, 1, 1, 2}));
  EXPECT_EQ(ds.X[4], (FloatVec{3, 1, 1, 2}));
  EXPECT_EQ(ds.col_map[3], 1);
  EXPECT_EQ(ds.col_map[4], 3);
}

// From 2^24 on, min - 1 and max + 1 round back to min and max in single precision: the missing
// entries then go to the next float beyond, never onto the observed extremes.
TEST(EnlargeData, MissingEntriesStayApartFromLargeExtremes) {
  const float inf = std::numeric_limits<float>::infinity();
  // Near 1e8 neighbouring floats are 8 apart, so 1e8 - 1 rounds back to 1e8. The second column
  // does the same with a negative minimum, where the next float down is larger in magnitude.
  DataSet ds = with_columns({1, 1}, {{1e8f, -9, 100000008.0f, 123456792.0f}, {-9, -3e7f, 5, 4e7f}});
  prepare(ds, 1, -9);
  ASSERT_EQ(ds.n_meas, 4);
  EXPECT_EQ(ds.X[0][1], std::nextafter(1e8f, -inf));
  EXPECT_LT(ds.X[0][1], 1e8f);
  EXPECT_EQ(ds.X[2][1], std::nextafter(123456792.0f, inf));
  EXPECT_GT(ds.X[2][1], 123456792.0f);
  EXPECT_EQ(ds.X[1][0], std::nextafter(-3e7f, -inf));
  EXPECT_EQ(ds.X[3][0], std::nextafter(4e7f, inf));
  // Below 2^24 the rule is min - 1 and max + 1 as ever.
  DataSet small = with_columns({1}, {{16777000.0f, -9, 3}});
  prepare(small, 1, -9);
  EXPECT_EQ(small.X[0][1], 2.0f);
  EXPECT_EQ(small.X[1][1], 16777001.0f);
}

TEST(EnlargeData, WithoutMissingDataNothingIsAdded) {
  // With the missing-data answer 0, -9 is an ordinary value, so neither column gets a companion.
  DataSet ds = with_columns({1, 2}, {{-9, 1}, {-9, 2}});
  prepare(ds, 0, -9);
  EXPECT_EQ(ds.n_meas, 2);
}

TEST(EnlargeData, RefusedColumnsAreNamed) {
  // The limits are tried from just outside: 24 alone would pass, but missing entries add a 26th
  // category, and an ordinal 1e6 needs slots 0 to 1000000, one too many. Some rows hold just a
  // part of the message.
  struct Row {
    int code;
    FloatVec col;
    const char* message;
  } rows[] = {
      {1, {-9, -9}, "nalvo: data file \"d.txt\", covariate 1 (column 2): every entry equals the missing value"},
      {3, {-9}, "nalvo: data file \"d.txt\", covariate 1 (column 2): every entry equals the missing value"},
      {3, {0, 25}, "nalvo: data file \"d.txt\", nominal covariate 1 (column 2): more than 25 categories (largest value 25)"},
      {3, {0, 24, -9}, "nalvo: data file \"d.txt\", nominal covariate 1 (column 2): more than 25 categories (largest value 24, and missing entries)"},
      {3, {0, 1e30f}, "more than 25 categories (largest value 1e+30)"},
      {2, {0, 1e6f}, "nalvo: data file \"d.txt\", ordinal covariate 1 (column 2): largest value 1e+06 would need a count table of more than 1000000 slots"},
      {2, {0, 3e38f}, "ordinal covariate 1 (column 2): largest value 3e+38"},
  };
  for (const Row& r : rows) {
    DataSet ds = with_columns({r.code}, {r.col});
    const std::string message = refusal(ds, 1, -9);
    EXPECT_NE(message.find(r.message), std::string::npos) << message;
    // The first line break is also the last character: one line, properly ended.
    EXPECT_EQ(message.find('\n'), message.size() - 1) << message;
  }
  DataSet ok = with_columns({2}, {{0, 999999}});
  prepare(ok, 0, 0);  // a table of exactly 10^6 slots is allowed
}

TEST(EnlargeData, NegativeNominalValuesGoThroughNrerrorAfterThePrefix) {
  // Captured by hand because prepare drops the text when an error is thrown, and here the prefix
  // printed before the refusal is checked too. The -1 is not the missing code -9, so it counts as
  // a negative category.
  DataSet ds = with_columns({3}, {{0, -1, 2}});
  testing::internal::CaptureStdout();
  try {
    enlarge_data(1, -9, ds, "d.txt");
    ADD_FAILURE();
  } catch (const FatalError& e) {
    EXPECT_EQ(e.message,
              "Numerical Recipes run-time error ...\nnegative numbers are used for nominal variable\n"
              "...now exiting to system...\n");
  }
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "nominal 1: ");
  DataSet missing = with_columns({3}, {{0, -9, 2}});
  EXPECT_EQ(prepare(missing, 1, -9), "nominal 1: 1(0) 0(1) 1(2) 1(3) \n");  // a negative code is fine
}
