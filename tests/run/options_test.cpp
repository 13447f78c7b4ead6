// The command line of the built executable: options give the same run as the same answers
// piped in, every refusal of the command line is one line, the usage and status 2 before
// anything is read, and the refusals made before the data are read.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "run/progress_line.h"
#include "tool_run.h"

namespace {

using tool_run::slurp;
using tool_run::write_file;

// What one run leaves behind. `report` is filled only when `has_report` is true, so a missing
// report can be told from an empty one.
struct ToolRun {
  int status = -1;
  std::string out, err, report;
  bool has_report = false;
};

// Runs nalvo with `args` in dir, `answers` on standard input.
ToolRun run_args(const std::string& dir, const std::string& args, const std::string& answers,
             const std::string& env = "") {
  write_file(dir + "/answers", answers);
  ToolRun r;
  // `args` goes to the shell unquoted, so the quotes inside a case are the shell's: `--seed ''`
  // passes an empty token and `'my data.txt'` a single one. `env` stands before the executable as
  // an assignment and so holds for this one command.
  r.status = tool_run::shell("cd '" + dir + "' && " + env + " '" NALVO_EXE "' " + args + " < answers > out 2> err");
  r.out = slurp(dir + "/out");
  r.err = slurp(dir + "/err");
  struct stat st {};
  // Only a regular file counts, so a folder named infor is no report. An infor left by an earlier
  // run in the same folder does count: a caller that needs a fresh one removes it first.
  r.has_report = stat((dir + "/infor").c_str(), &st) == 0 && S_ISREG(st.st_mode);
  if (r.has_report) r.report = slurp(dir + "/infor");
  return r;
}

// Gives each test a folder with its own copy of the example data, so tests can add or overwrite
// files there. gtest calls TearDown even after a failed ASSERT in the test body.
class Options : public testing::Test {
 protected:
  void SetUp() override {
    dir = tool_run::make_dir();
    write_file(dir + "/data.txt", slurp(NALVO_EXAMPLES "/data.txt"));
  }
  void TearDown() override { tool_run::remove_dir(dir); }
  std::string dir;
};

TEST_F(Options, GiveTheBytesOfTheSameAnswersPipedIn) {
  // The reference for the cases below. The answers are the data file, 1 for missing data, their
  // code -9, 4 folds and 2 repetitions; `--missing -9` stands for both the 1 and the -9.
  const ToolRun piped = run_args(dir, "", "data.txt\n1\n-9\n4\n2\n");
  ASSERT_EQ(piped.status, 0) << piped.err;
  ASSERT_TRUE(piped.has_report);
  EXPECT_EQ(piped.err, "");
  struct Case {
    const char* args;
    const char* answers;  // what the options leave to standard input
  } cases[] = {
      {"--data data.txt --missing -9 --folds 4 --repetitions 2", ""},
      {"--data data.txt", "1 -9 4 2"},
      {"--missing -9 --repetitions 2", "data.txt 4"},
      {"--folds=4 --data=data.txt", "1\n-9\n2\n"},
      {"--data data.txt --missing -9 --folds 4 --repetitions 2 --threads 3 --seed 13", ""},
      {"--threads 1", "data.txt 1 -9 4 2"},
      {"--data 'my data.txt' --missing -9 --folds 4 --repetitions 2", ""},  // a name no answer can give
  };
  write_file(dir + "/my data.txt", slurp(dir + "/data.txt"));
  for (const Case& c : cases) {
    // Without this, a run that wrote no report would be compared through the report of the case
    // before it.
    std::remove((dir + "/infor").c_str());
    const ToolRun r = run_args(dir, c.args, c.answers);
    EXPECT_EQ(r.status, 0) << c.args << "\n" << r.err;
    EXPECT_EQ(r.err, "") << c.args;
    EXPECT_EQ(r.out, piped.out) << c.args;
    EXPECT_EQ(r.report, piped.report) << c.args;
  }
  // --no-missing is the answer 0; the option wins over OMP_NUM_THREADS, even a bad one.
  std::string full = slurp(dir + "/data.txt");
  // Turns each " -9" into " 1", so "0 -9 3" becomes "0 1 3". The loop ends because the replacement
  // never contains the text searched for.
  for (std::size_t at; (at = full.find(" -9")) != std::string::npos;) full.replace(at, 3, " 1");
  write_file(dir + "/full.txt", full);
  const ToolRun zero = run_args(dir, "", "full.txt 0 4 2");
  ASSERT_EQ(zero.status, 0) << zero.err;
  const ToolRun no_missing = run_args(dir, "--no-missing --threads 2", "full.txt 4 2", "OMP_NUM_THREADS=junk");
  EXPECT_EQ(no_missing.status, 0) << no_missing.err;
  EXPECT_EQ(no_missing.out, zero.out);
  EXPECT_EQ(no_missing.report, zero.report);
}

TEST_F(Options, SeedChangesOnlyTheFolds) {
  const ToolRun a = run_args(dir, "--data data.txt --missing -9 --folds 4 --repetitions 2", "");
  const ToolRun b = run_args(dir, "--data data.txt --missing -9 --folds 4 --repetitions 2 --seed 7", "");
  ASSERT_EQ(a.status, 0);
  ASSERT_EQ(b.status, 0) << b.err;
  // The tree table and the pruning listing come before the first permutation is drawn; the
  // two rows after them differ.
  auto without_rows = [](const std::string& report) {
    // `end` starts on the report's last newline and steps back one newline per row: in "A\nb\nc\n"
    // it goes from 5 to 3 to 1, leaving "A\n". This needs a report that ends in a newline and has
    // more than two lines.
    std::size_t end = report.size() - 1;
    for (int k = 0; k < 2; k++) end = report.rfind('\n', end - 1);
    return report.substr(0, end + 1);
  };
  EXPECT_EQ(without_rows(a.report), without_rows(b.report));
  // Both runs write to the same folder, so infor.json is that of the second run, the one with seed
  // 7.
  EXPECT_NE(slurp(dir + "/infor.json").find("\"seed\": 7,"), std::string::npos);
  EXPECT_NE(a.report, b.report);
  EXPECT_EQ(a.out, b.out);
}

TEST_F(Options, RefusalsAreOneLineAndTheUsageBeforeAnythingIsRead) {
  const char* cases[] = {
      "data.txt",
      "--bogus",
      "--folds",
      "--folds x",
      "--folds 0",
      "--folds 0x5",
      "--repetitions -1",
      "--threads 0",
      "--threads 2000",
      "--seed -1",
      "--seed 99999",
      // An empty token is no number, whatever the option.
      "--seed ''",
      "--folds ''",
      "--threads ''",
      "--min-daughter ''",
      "--min-daughter 0",
      "--out ''",
      "--wait --wait",
      "--data data.txt --data data.txt",
      "--folds 4 --folds 5",
      "--no-missing --no-missing",
      "--no-missing=1",
      "--data data.txt --csv data.csv --outcomes a",
      "--missing -9 --no-missing",
      "--missing nan",
      "--missing",
      "--outcomes a",
      "--csv data.csv",
      "--csv data.csv --outcomes a,,b",
      "--csv data.csv --outcomes a --nominal x --nominal y",
      "--write-data twin.txt",
  };
  for (const char* args : cases) {
    // Standard input holds a complete set of answers, so a refusal cannot come from an answer that
    // is lacking.
    const ToolRun r = run_args(dir, args, "data.txt 1 -9 4 2");
    EXPECT_EQ(r.status, 2) << args;
    EXPECT_EQ(r.out, "") << args;
    EXPECT_FALSE(r.has_report) << args;
    const std::size_t nl = r.err.find('\n');
    // This has to be an ASSERT: with `nl` at npos, `nl + 1` wraps to 0 and the checks below would
    // look at the first line instead of the second.
    ASSERT_NE(nl, std::string::npos) << args;
    EXPECT_EQ(r.err.rfind("nalvo: ", 0), 0u) << args << ": " << r.err;
    EXPECT_EQ(r.err.compare(nl + 1, 7, "usage: "), 0) << args << ": " << r.err;
    // The second newline must be the last character, which makes the output exactly two lines.
    EXPECT_EQ(r.err.find('\n', nl + 1), r.err.size() - 1) << args << ": " << r.err;
  }
  // 39 is the length of the expected line with its newline, so the whole message is compared and
  // the usage after it is left out. The 61 below works the same way.
  EXPECT_EQ(run_args(dir, "--folds 4 --folds 5", "").err.substr(0, 39), "nalvo: --folds is given more than once\n");
  EXPECT_EQ(run_args(dir, "--seed ''", "").err.substr(0, 61),
            "nalvo: --seed \"\": a whole number from 0 to 54773 is expected\n");
}

TEST_F(Options, HelpAndVersion) {
  const ToolRun help = run_args(dir, "--help", "");
  EXPECT_EQ(help.status, 0);
  for (const char* option : {"--data", "--csv", "--outcomes", "--missing", "--no-missing", "--folds",
                             "--repetitions", "--threads", "--seed", "--write-data", "--version",
                             "--min-daughter", "--out", "--wait"})
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  const ToolRun version = run_args(dir, "--version", "");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, std::string("nalvo ") + NALVO_VERSION + "\n");
  EXPECT_FALSE(help.has_report || version.has_report);
}

TEST_F(Options, EarlyRefusalsLeaveEarlierFilesAlone) {
  // The report is a folder: refused before the data are read.
  ASSERT_EQ(mkdir((dir + "/infor").c_str(), 0755), 0);
  ToolRun r = run_args(dir, "--data data.txt", "1 -9 4 2");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "nalvo: cannot write report file \"infor\": Is a directory\n");
  // With the file name given as an option, this question would come next; its absence shows that
  // the run stopped before asking.
  EXPECT_EQ(r.out.find("Are there any missing data?"), std::string::npos);
  // The folder has to go before a regular file can be written under the same name.
  tool_run::remove_dir(dir + "/infor");

  // The data file is the report file: an earlier report (and its model file) stay as they were.
  write_file(dir + "/infor", slurp(dir + "/data.txt"));
  write_file(dir + "/infor.json", "{}");
  // The link's target is relative to the folder it lies in. The three names below all reach the
  // same file, so comparing the spelling of the names would not be enough to refuse them.
  ASSERT_EQ(symlink("infor", (dir + "/link.txt").c_str()), 0);
  for (const char* name : {"infor", "link.txt", "./infor"}) {
    r = run_args(dir, "", std::string(name) + " 1 -9 4 2");
    EXPECT_EQ(r.status, 1) << name;
    EXPECT_NE(r.err.find("is the report file \"infor\""), std::string::npos) << r.err;
    EXPECT_EQ(slurp(dir + "/infor"), slurp(dir + "/data.txt"));
    EXPECT_EQ(slurp(dir + "/infor.json"), "{}");
  }
}

TEST_F(Options, ByteOrderMarksAndTheMissingDataAnswer) {
  const ToolRun plain = run_args(dir, "", "data.txt 1 -9 4 2");
  ASSERT_EQ(plain.status, 0);
  write_file(dir + "/bom.txt", "\xEF\xBB\xBF" + slurp(dir + "/data.txt"));
  // The first literal is split after \xBF because a hex escape takes in every hex digit that
  // follows, and the b of bom.txt is one. In the second form the mark stands alone on a line
  // before the name.
  for (const char* answers : {"\xEF\xBB\xBF" "bom.txt 1 -9 4 2", "\xEF\xBB\xBF\nbom.txt 1 -9 4 2"}) {
    const ToolRun r = run_args(dir, "", answers);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.report, plain.report);
  }
  const ToolRun yes = run_args(dir, "", "data.txt yes 4 2");
  EXPECT_EQ(yes.status, 1);
  EXPECT_NE(yes.err.find("enter 1 for yes, 0 for no"), std::string::npos) << yes.err;
}

TEST_F(Options, NominalValuesThatAreNotWholeNumbersAreWarnedOnce) {
  // Column 3 is nominal with 3 categories and holds two fractions, 0.5 and 1.5, but only the first
  // is reported. The fractions in the ordered column 2 draw no warning.
  write_file(dir + "/frac.txt",
             "4 2 1\n-1 1 3\n0 1.5 0.5\n1 2.5 1.5\n0 3.5 1\n1 4.5 2\n");
  const ToolRun r = run_args(dir, "--data frac.txt --no-missing --folds 2 --repetitions 0", "");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err,
            "nalvo: warning: data file \"frac.txt\", nominal covariate 2 (column 3): value 0.5 in case 1 is "
            "not a whole number; values are truncated to their category\n");
}

TEST(ProgressText, GrowingAndTheEstimateOfTimeLeft) {
  EXPECT_EQ(progress_text(ProgressPhase::growing, 37, 0, 0, 12.2), "nalvo: growing the tree: 37 nodes, 0:12 elapsed");
  // The time left is the elapsed time per finished fold times the folds to go: 75 s / 5 * 15 = 225
  // s, or 3:45.
  EXPECT_EQ(progress_text(ProgressPhase::cross_validation, 0, 5, 20, 75),
            "nalvo: cross-validation: 5 of 20 folds, 1:15 elapsed, about 3:45 left");
  // With no fold finished there is no rate to work from, so the estimate is left out.
  EXPECT_EQ(progress_text(ProgressPhase::cross_validation, 0, 0, 20, 3),
            "nalvo: cross-validation: 0 of 20 folds, 0:03 elapsed");
  // From one hour on, the hours get a field of their own: 4000 s is 1:06:40, and one fold of two
  // leaves as much again.
  EXPECT_EQ(progress_text(ProgressPhase::cross_validation, 0, 1, 2, 4000),
            "nalvo: cross-validation: 1 of 2 folds, 1:06:40 elapsed, about 1:06:40 left");
}

}  // namespace
