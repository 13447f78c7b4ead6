// Options of the generator: defaults, both spellings of a value, the output paths, and the
// refusal of every bad value with one line naming the option.
#include "gen/gen_options.h"

#include <gtest/gtest.h>

namespace {
GenCommand parse(std::vector<std::string> args) { return parse_gen_options(args); }
}  // namespace

// Outcomes, folds, repetitions and shuffling get values other than their defaults, so an option
// that is accepted but not stored shows up here.
TEST(GenOptions, ParsesEveryOptionInBothSpellings) {
  GenCommand c = parse({"--cases",
                        "2000",
                        "--out=runs/a",
                        "--outcomes",
                        "4",
                        "--continuous=0",
                        "--ordinal",
                        "1",
                        "--nominal",
                        "6",
                        "--categories",
                        "25",
                        "--levels",
                        "2",
                        "--ignored",
                        "3",
                        "--depth",
                        "3",
                        "--missing-rate",
                        "0.05",
                        "--missing-code",
                        "99",
                        "--seed",
                        "18446744073709551615",
                        "--folds",
                        "10",
                        "--reps",
                        "0",
                        "--data-name",
                        "x.dat",
                        "--no-shuffle"});
  // A refused command line ends the test here and prints its message, before fields that mean
  // nothing are compared.
  ASSERT_EQ(c.error, "");
  const GenOptions& o = c.options;
  EXPECT_EQ(o.n_cases, 2000);
  EXPECT_EQ(o.out, "runs/a");
  EXPECT_EQ(o.n_out, 4);
  EXPECT_EQ(o.n_cont, 0);
  EXPECT_EQ(o.n_ord, 1);
  EXPECT_EQ(o.n_nom, 6);
  EXPECT_EQ(o.categories, 25);
  EXPECT_EQ(o.levels, 2);
  EXPECT_EQ(o.n_ignored, 3);
  EXPECT_EQ(o.depth, 3);
  // The rate is kept in whole parts per million: 0.05 * 1000000 = 50000.
  EXPECT_EQ(o.missing_ppm, 50000);
  EXPECT_EQ(o.missing_code, 99);
  // This is 2^64 - 1, the largest unsigned 64-bit value; the refusal test below passes one more.
  EXPECT_EQ(o.seed, 18446744073709551615ULL);
  EXPECT_EQ(o.n_folds, 10);
  EXPECT_EQ(o.n_reps, 0);
  EXPECT_EQ(o.data_name, "x.dat");
  EXPECT_FALSE(o.shuffle);
}

TEST(GenOptions, DefaultsAreThreeOutcomesAndEightMixedCovariates) {
  GenCommand c = parse({"--cases", "1", "--out", "d/"});
  ASSERT_EQ(c.error, "");
  const GenOptions& o = c.options;
  EXPECT_EQ(o.n_out, 3);
  // Only the sum is pinned, so the split among the three kinds can change without failing this
  // test.
  EXPECT_EQ(o.n_cont + o.n_ord + o.n_nom, 8);
  EXPECT_EQ(o.missing_ppm, 0);
  EXPECT_EQ(o.n_folds, 5);
  EXPECT_EQ(o.n_reps, 1);
  EXPECT_TRUE(o.shuffle);
  // Help is asked for without --cases or --out, and the flag must be set all the same.
  EXPECT_TRUE(parse({"--help"}).help);
}

TEST(GenOptions, PathsOfThePrefixAndTheFolderForms) {
  GenOptions o;
  // Without a trailing slash the text is a prefix: the endings are appended to it, folder stays
  // empty, and data_name drops the leading "runs/".
  o.out = "runs/big";
  GenPaths p = gen_paths(o);
  EXPECT_EQ(p.folder, "");
  EXPECT_EQ(p.data_file, "runs/big.txt");
  EXPECT_EQ(p.answers_file, "runs/big-answers.txt");
  EXPECT_EQ(p.data_name, "big.txt");

  // The trailing slash alone selects the folder form, where both files get fixed names inside the
  // folder.
  o.out = "runs/big/";
  p = gen_paths(o);
  EXPECT_EQ(p.folder, "runs/big/");
  EXPECT_EQ(p.data_file, "runs/big/data.txt");
  EXPECT_EQ(p.answers_file, "runs/big/answers.txt");
  EXPECT_EQ(p.data_name, "data.txt");

  // An explicit name comes back unchanged, even when it points outside the output folder.
  o.data_name = "../elsewhere.txt";
  EXPECT_EQ(gen_paths(o).data_name, "../elsewhere.txt");
}

TEST(GenOptions, RefusesBadOptionsWithOneLineNamingThem) {
  struct Case {
    std::vector<std::string> extra;
    const char* must_mention;
  };
  // Several rows sit just past a limit: 26 categories are refused here while 25 pass above. The
  // last row gives only --out, yet the message must name --data-name: the file name derived from
  // the prefix has 32 characters plus ".txt", 36 in all, the same length as the refused row of
  // x's.
  const Case cases[] = {
      {{"--cases", "0"}, "--cases"},
      {{"--cases", "50000001"}, "--cases"},
      {{"--cases", "12x"}, "--cases"},
      {{"--cases", " 5"}, "--cases"},
      {{"--outcomes", "0"}, "--outcomes"},
      {{"--outcomes", "31"}, "--outcomes"},
      {{"--continuous", "-1"}, "--continuous"},
      {{"--categories", "1"}, "--categories"},
      {{"--categories", "26"}, "--categories"},
      {{"--levels", "26"}, "--levels"},
      {{"--depth", "4"}, "--depth"},
      {{"--missing-rate", "0.95"}, "--missing-rate"},
      {{"--missing-rate", "-0.1"}, "--missing-rate"},
      {{"--missing-rate", "nan"}, "--missing-rate"},
      {{"--missing-code", "3"}, "--missing-code"},
      {{"--missing-code", "-9.5"}, "--missing-code"},
      {{"--seed", "-1"}, "--seed"},
      {{"--seed", "18446744073709551616"}, "--seed"},
      {{"--folds", "1"}, "--folds"},
      {{"--reps", "-1"}, "--reps"},
      {{"--data-name", "a b"}, "--data-name"},
      {{"--data-name", std::string(36, 'x')}, "--data-name"},
      {{"--bogus", "1"}, "--bogus"},
      {{"--seed"}, "--seed"},
      {{"--continuous", "0", "--ordinal", "0", "--nominal", "0"}, "covariate"},
      {{"--out", "a-folder-name-that-is-rather-long/abcdefghijklmnopqrstuvwxyz012345"},
       "--data-name"},
  };
  for (const Case& c : cases) {
    // These options are complete on their own, so the error has to come from the extra ones. They
    // are appended last, so a row with --cases or --out repeats the option, and the later value
    // must be the one judged.
    std::vector<std::string> args = {"--cases", "100", "--out", "d/"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    GenCommand cmd = parse(args);
    EXPECT_NE(cmd.error.find(c.must_mention), std::string::npos) << c.extra[0] << ": " << cmd.error;
    EXPECT_EQ(cmd.error.find('\n'), std::string::npos) << cmd.error;
  }
  // Each call leaves out one of the two required options, and the message must name the absent
  // one.
  EXPECT_NE(parse({"--out", "d/"}).error.find("--cases"), std::string::npos);
  EXPECT_NE(parse({"--cases", "5"}).error.find("--out"), std::string::npos);
}
