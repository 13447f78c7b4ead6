// The data file reader on small files: the summary lines byte for byte, the routing of columns
// by their codes, pair counts, and files large enough that tokens straddle the read blocks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "base/fatal_error.h"
#include "run/data_reader.h"

namespace {

// These tests feed short data texts and scripted answers to input() through temporary files, then
// compare the captured summary and the filled DataSet with values worked out by hand. read_data()
// does each run, and Read carries its results back: the two captured streams, the data set and a
// copy of its column map. When input() throws, no Read comes back and the FatalError itself
// reaches the test.
struct Read {
  std::string out;
  std::string err;
  DataSet ds;
  IntVec col_map;
};

// The rewind puts the position back at the start, without which the reader would begin at the end
// of the text. The temporary file disappears when the caller closes it.
std::FILE* file_with(const std::string& text) {
  std::FILE* f = std::tmpfile();
  std::fwrite(text.data(), 1, text.size(), f);
  std::rewind(f);
  return f;
}

// Runs input() on the data text with the given answers, capturing standard output and error.
Read read_data(const std::string& data, const std::string& answers) {
  std::FILE* d = file_with(data);
  std::FILE* a = file_with(answers);
  Read r;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  try {
    input(d, "test.txt", a, r.ds);
    r.col_map = r.ds.col_map;
  } catch (const FatalError& e) {
    std::fflush(stdout);
    // Both captures must end before the rethrow: googletest allows one capturer per stream at a
    // time, so a capture left open would abort the next test that starts one.
    testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    std::fclose(d);
    std::fclose(a);
    throw;
  }
  std::fflush(stdout);
  std::fflush(stderr);
  r.err = testing::internal::GetCapturedStderr();
  r.out = testing::internal::GetCapturedStdout();
  std::fclose(d);
  std::fclose(a);
  return r;
}

}  // namespace

TEST(Input, OutcomesFirstThenCovariatesPrintsTheMapping) {
  Read r = read_data(
      "4 2 2\n"
      "-1 -1 1 3\n"
      "1 0 2.5 0\n"
      "0 0 3.5 1\n"
      "1 1 4 2\n"
      "0 1 1 1\n",
      "0\n");
  // The outcome line sums each outcome column: 1+0+1+0 and 0+0+1+1 both give 2. The last line maps
  // covariate index to file column, both counted from 0.
  EXPECT_EQ(r.out,
            "Are there any missing data?\n"
            "4 2 2\n"
            "data in\n"
            "continuous 1: 1.000000 4.000000\n"
            "nominal 2: 1(0) 2(1) 1(2) \n"
            "2 covariates 2 outcomes\n"
            "outcome: 2 2 \n"
            "(0->2)(1->3)\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.ds.n_obs, 4);
  EXPECT_EQ(r.ds.n_meas, 2);
  EXPECT_EQ(r.ds.n_out, 2);
  EXPECT_EQ(r.ds.X.size(), 2u);
  EXPECT_EQ(r.ds.X[0], (FloatVec{2.5f, 3.5f, 4.0f, 1.0f}));
  EXPECT_EQ(r.ds.y[0], (IntVec{1, 0, 1, 0}));
  // The entry after the outcomes counts pairs of outcomes that are both 1, so only the third case,
  // with 1 1, gets a 1.
  EXPECT_EQ(r.ds.y[2], (IntVec{0, 0, 1, 0}));  // pair counts
  EXPECT_EQ(r.ds.catg[0], 1);
  EXPECT_EQ(r.ds.catg[1], 3);
  EXPECT_EQ(r.col_map[0], 2);
  EXPECT_EQ(r.col_map[1], 3);
  // The codes stay in file order, one per column, with a 0 after the last.
  EXPECT_EQ(r.ds.cflag, (IntVec{-1, -1, 1, 3, 0}));
}

TEST(Input, IgnoredColumnCountsInTheColumnNumbersAndCodeSevenIsContinuous) {
  // Columns: covariate (7), ignored, four outcomes with different negative codes, covariate (2).
  Read r = read_data(
      "3 3 4\n"
      "7 0 -1 -2 -1 -5 2\n"
      "0.5 99 1 1 0 1 3\n"
      "1.5 98 0 0 0 0 1\n"
      "2.5 97 1 0 0 0 2\n",
      "0\n");
  // The header's 3 counts the ignored column, while the summary reports the 2 covariates kept.
  // Covariate 0 sits in column 0, and such an unchanged position is not printed, so only 1->6
  // appears.
  EXPECT_EQ(r.out,
            "Are there any missing data?\n"
            "3 3 4\n"
            "data in\n"
            "continuous 1: 0.500000 2.500000\n"
            "ordinal 2: 0(0) 1(1) 1(2) 1(3) \n"
            "2 covariates 4 outcomes\n"
            "outcome: 2 1 0 1 \n"
            "(1->6)\n");
  EXPECT_EQ(r.ds.y[4], (IntVec{3, 0, 0}));  // outcomes 1 1 0 1 give 3; one or none give 0
  EXPECT_EQ(r.ds.X[1], (FloatVec{3, 1, 2}));
}

TEST(Input, CovariatesFirstPrintAnEmptyMappingLine) {
  Read r = read_data("2 2 1\n1 1 -1\n1 2 0\n3 4 1\n", "0\n");
  EXPECT_TRUE(r.out.ends_with("data in\ncontinuous 1: 1.000000 3.000000\ncontinuous 2: 2.000000 4.000000\n"
                              "2 covariates 1 outcomes\noutcome: 1 \n\n"))
      << r.out;
}

TEST(Input, MissingCodeWithCompanionsRaisesTheCovariateCount) {
  Read r = read_data(
      "5 2 1\n"
      "1 2 -1\n"
      "2.5 1 0\n"
      "-9 2 1\n"
      "7 -9 1\n"
      "3 4 0\n"
      "-9 3 1\n",
      "1\n-9\n");
  // The ranges and the codes for missing entries come from observed values only. Ordinal slot 0
  // holds the missing entry recoded one below the minimum 1; slot 5 is the companion's code and
  // stays empty here.
  EXPECT_EQ(r.out,
            "Are there any missing data?\n"
            "Enter the missing value\n"
            "5 2 1\n"
            "data in\n"
            "continuous 1: 2.500000 7.000000\n"
            "ordinal 2: 1(0) 1(1) 1(2) 1(3) 1(4) 0(5) \n"
            "4 covariates 1 outcomes\n"
            "outcome: 3 \n"
            "(2->0)(3->1)\n");
  ASSERT_EQ(r.ds.X.size(), 4u);
  // Missing entries become 2.5 - 1 = 1.5 in the covariate and 7 + 1 = 8 in its companion, so they
  // sort below or above every observed value.
  EXPECT_EQ(r.ds.X[0], (FloatVec{2.5f, 1.5f, 7, 3, 1.5f}));
  EXPECT_EQ(r.ds.X[2], (FloatVec{2.5f, 8, 7, 3, 8}));
  EXPECT_EQ(r.ds.X[3], (FloatVec{1, 2, 5, 4, 3}));
}

TEST(Input, WithoutMissingDataTheCodeIsNeverAskedNorUsed) {
  Read r = read_data("2 1 1\n1 -1\n-9 0\n3 1\n", "0\n");
  EXPECT_EQ(r.out.find("Enter the missing value"), std::string::npos);
  // With the answer 0, -9 is an ordinary value and becomes the minimum.
  EXPECT_NE(r.out.find("continuous 1: -9.000000 3.000000\n1 covariates"), std::string::npos);
}

TEST(Input, RealTokensAreReadAsStrtofReadsThem) {
  // Halfway between 1 and the next float, plus a little: strtof rounds up, a read through a
  // double rounds to the double halfway point and then to even (1).
  Read r = read_data("5 1 1\n1 -1\n1.0000000596046447753906250000001 0\n0x1p-2 1\n1e-50 0\n+3 1\n-0 1\n", "0\n");
  EXPECT_EQ(r.ds.X[0][0], std::nextafter(1.0f, 2.0f));
  EXPECT_EQ(r.ds.X[0][1], 0.25f);
  EXPECT_EQ(r.ds.X[0][2], 0.0f);  // an underflow is kept as strtof gives it
  EXPECT_EQ(r.ds.X[0][3], 3.0f);
}

TEST(Input, ManyOutcomesWarnOnceAfterTheHeader) {
  std::string codes, row;
  for (int l = 0; l < 13; l++) {
    codes += "-1 ";
    row += "1 ";
  }
  Read r = read_data("1 1 13\n" + codes + "1\n" + row + "0\n", "0\n");
  EXPECT_EQ(r.err, "nalvo: warning: 13 outcomes: each node fit enumerates 2^13 = 8192 outcome patterns, so the run can take hours\n");
  // All 13 outcomes are 1, which makes 13 * 12 / 2 = 78 pairs.
  EXPECT_EQ(r.ds.y[13][0], 78);
  // Dropping one "-1 " and one "1 " leaves 12 outcomes, the largest count without a warning.
  Read fewer = read_data("1 1 12\n" + codes.substr(3) + "1\n" + row.substr(2) + "0\n", "0\n");
  EXPECT_EQ(fewer.err, "");
}

TEST(Input, TokensAcrossReadBlocksAreReadWhole) {
  // About 3 MB with tokens of varied length, so block ends fall inside tokens and separators.
  const int n = 150000;
  std::string text = std::to_string(n) + " 2 1\n1 0 -1\n";
  for (int i = 0; i < n; i++) {
    text += std::to_string(i) + ".25\t";
    // Tabs, runs of up to seven spaces and mixed line ends vary the row lengths. This middle
    // column has code 0, so its tokens must be skipped without shifting the outcome.
    text += std::string(static_cast<std::size_t>(i % 7), ' ') + std::to_string(i % 1000) + " ";
    text += (i % 3 == 0 ? "1\n" : "0\r\n");
  }
  Read r = read_data(text, "0\n");
  ASSERT_EQ(r.ds.X[0].size(), static_cast<std::size_t>(n));
  int wrong = 0;
  for (int i = 0; i < n; i++) {
    // Values up to 149999.25 fit a float exactly, so a token cut or joined at a block end would
    // show as a different number.
    if (r.ds.X[0][i] != std::strtof((std::to_string(i) + ".25").c_str(), nullptr)) wrong++;
    if (r.ds.y[0][i] != (i % 3 == 0 ? 1 : 0)) wrong++;
  }
  EXPECT_EQ(wrong, 0);
}

TEST(Input, HugeHeaderOnAShortFileIsRefusedAsTruncated) {
  try {
    read_data("2000000000 1 1\n1 -1\n1 0\n2 1\n3 0\n", "0\n");
    FAIL();
  } catch (const FatalError& e) {
    EXPECT_EQ(e.status, 1);
    EXPECT_EQ(e.message,
              "nalvo: data file \"test.txt\": the file ends after 3 complete cases, in case 4 before column 1; "
              "the header promises 2000000000 cases of 2 columns\n");
  }
}
