// The run through the built executable: the banner and the prompts byte for byte, and a table
// of malformed data files and answers, each ending with one line on standard error, status 1
// and no report file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "support/scratch.h"

namespace {

// What one run leaves behind, copied into memory so the run's directory can be deleted before the
// test looks at it.
struct Outcome {
  int status = -1;
  std::string out, err;
  bool report = false;
};

// Returns an empty string when the file cannot be opened, so a missing file and an empty one look
// alike to the caller.
std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// The stream is flushed and closed when f goes out of scope, so the text is complete on disk
// before run_tool starts the shell that reads it.
void write_file(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary);
  f << text;
}

// Runs the tool in a fresh directory holding data.txt (unless data is null) with the answers
// on standard input.
Outcome run_tool(const char* data, const std::string& answers, bool report_dir = false) {
  // mkdtemp replaces the six X characters in place, which is why dir is a modifiable string and
  // holds the real name from the next line on.
  std::string dir = test_scratch_dir() + "nalvo_run_XXXXXX";
  // ADD_FAILURE is used because the fatal ASSERT macros only compile in functions returning void,
  // and this one returns an Outcome.
  if (!mkdtemp(dir.data())) ADD_FAILURE() << "mkdtemp";
  if (data) write_file(dir + "/data.txt", data);
  write_file(dir + "/answers", answers);
  // A directory named like the report file makes opening the report for writing fail while the
  // data and the answers stay good.
  if (report_dir) mkdir((dir + "/infor").c_str(), 0700);
  // The cd makes data.txt, infor and the redirected files resolve inside the fresh directory.
  // NALVO_EXE must expand to a string literal, since it is joined with its neighbours at compile
  // time, and its path must still be valid after the cd. The single quotes cover spaces in the
  // paths, but not a quote character.
  const std::string cmd = "cd '" + dir + "' && '" NALVO_EXE "' < answers > out 2> err";
  const int raw = std::system(cmd.c_str());
  Outcome o;
  // A shell that does not exit normally gives -1, which matches neither of the statuses the tests
  // expect, 0 and 1.
  o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  o.out = slurp(dir + "/out");
  o.err = slurp(dir + "/err");
  struct stat st {};
  // Only a regular file counts as a report, so the directory made for report_dir is not mistaken
  // for one. This has to be read before the rm below.
  o.report = stat((dir + "/infor").c_str(), &st) == 0 && S_ISREG(st.st_mode);
  std::system(("rm -rf '" + dir + "'").c_str());
  return o;
}

// Three cases, two non-outcome columns and one outcome column. The second line codes the columns:
// -1 an outcome, 1 a continuous covariate, 3 a nominal one. Each remaining line is a case, so
// column 2 runs from 2.5 to 4 and column 3 holds the categories 0, 1 and 2 once each, as the
// summary in kPrompts shows.
const char* const kGood = "3 2 1\n-1 1 3\n1 2.5 0\n0 3.5 1\n1 4 2\n";
// The prompts follow one another without the answers, because standard input is a file and nothing
// echoes it. The text from "3 2 1" to the outcome lines is the summary of kGood, so changing
// either constant means changing the other.
const char* const kPrompts =
    "***************************************************\n"
    "* This is a working-in-progress program for NALVO *\n"
    "* Written by the nalvo developers                 *\n"
    "* December 2026.                                  *\n"
    "***************************************************\n"
    "data filename ?\n"
    "Are there any missing data?\n"
    "3 2 1\n"
    "data in\n"
    "continuous 1: 2.500000 4.000000\n"
    "nominal 2: 1(0) 1(1) 1(2) \n"
    "2 covariates 1 outcomes\n"
    "outcome: 2 \n"
    "(0->1)(1->2)\n"
    "how many folds of cross validation?\n"
    "(Hint: enter 2 if you don't want to run too long. Don't go over 5)\n"
    "many times to repeat the cross validation procedures?\n"
    "(Hint: enter 1 for large data sets. 10 should be plenty for other cases.)\n";

}  // namespace

TEST(Run, BannerPromptsAndSummaryComeFirst) {
  // The answers are the file name, 0 for no missing data (so no missing value is asked for), 2
  // folds and 0 repetitions.
  Outcome o = run_tool(kGood, "data.txt\n0\n2\n0\n");
  EXPECT_EQ(o.status, 0) << o.err;
  // Only the beginning of the output is compared; what follows the last prompt is left open.
  // Output shorter than kPrompts fails too, since substr then returns less text.
  EXPECT_EQ(o.out.substr(0, std::string(kPrompts).size()), kPrompts);
  EXPECT_TRUE(o.report);
  std::istringstream banner(o.out);
  std::string line;
  // getline drops the newline, so 51 is the visible width of the box. The loop also stops if there
  // are fewer than five lines, a case the prefix comparison above already catches.
  for (int i = 0; i < 5 && std::getline(banner, line); i++) EXPECT_EQ(line.size(), 51u) << line;
}

TEST(Run, AFileNameOfAnyLengthIsAccepted) {
  // 200 characters stay below the usual limit of 255 for one path component, so the file can
  // really be created.
  const std::string name(200, 'n');
  std::string dir = test_scratch_dir() + "nalvo_long_XXXXXX";
  ASSERT_TRUE(mkdtemp(dir.data()));
  write_file(dir + "/" + name, kGood);
  // The long-named file lies outside the run's own directory, so its full path is given as the
  // answer. Spaces separate answers as well as newlines do.
  Outcome o = run_tool(kGood, dir + "/" + name + " 0 2 0\n");
  std::system(("rm -rf '" + dir + "'").c_str());
  EXPECT_EQ(o.status, 0) << o.err;
  // 5000 characters exceed what the system accepts, so the open itself fails. The message must
  // still repeat the whole name, which shows that the tool does not cut it.
  const std::string missing(5000, 'x');
  o = run_tool(nullptr, missing + " 0 2 0\n");
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("nalvo: cannot open data file \"" + missing + "\": File name too long"), std::string::npos);
}

TEST(Run, BadInputEndsWithOneLineStatusOneAndNoReport) {
  // Each row is one complete run with a single thing wrong. Positions and counts in the messages
  // follow from the data: the header "3 2 1" promises 2 + 1 = 3 column codes, so "-1 1" ends after
  // 2 of the 3. In the nominal row only 0 and 25 occur, but the largest value implies categories 0
  // to 25, which is 26 and over the limit of 25. The value 1e39 is rejected because it exceeds the
  // range of a float.
  struct Row {
    const char* name;
    const char* data;  // null: no data file
    const char* answers;
    // Searched for as a part of standard error, so a row may give the full line or just the piece
    // that tells its case apart.
    const char* message;
  } rows[] = {
      // The data file name and the missing-data answers.
      {"no answers at all", kGood, "", "nalvo: standard input: the answers end before the data file name"},
      {"no such file", nullptr, "data.txt 0 2 1", "nalvo: cannot open data file \"data.txt\": No such file or directory"},
      {"missing-data answer not a number", kGood, "data.txt yes 2 1",
       "nalvo: standard input: the answer for the missing-data question is \"yes\", expected a whole number"},
      {"answers end before the missing-data answer", kGood, "data.txt", "the answers end before the missing-data question"},
      {"missing code not a number", kGood, "data.txt 1 abc 2 1", "the answer for the missing value is \"abc\", expected a finite number"},
      {"missing code not finite", kGood, "data.txt 1 nan 2 1", "the answer for the missing value is \"nan\", expected a finite number"},
      {"missing code infinite", kGood, "data.txt 1 1e39 2 1", "the answer for the missing value is \"1e39\""},
      {"answers end before the missing code", kGood, "data.txt 1", "the answers end before the missing value"},
      {"data file is a directory", kGood, ". 0 2 1", "nalvo: data file \".\": read error: Is a directory"},
      // The header.
      {"header ends early", "3 2", "data.txt 0 2 1", "nalvo: data file \"data.txt\": the file ends in the header, before the number of outcome columns"},
      {"empty file", "", "data.txt 0 2 1", "the file ends in the header, before the number of cases"},
      {"no cases", "0 1 1\n1 -1\n", "data.txt 0 2 1",
       "nalvo: data file \"data.txt\", header: found \"0\", expected the number of cases (a whole number of at least 1)"},
      {"negative column count", "3 -1 1\n", "data.txt 0 2 1", "header: found \"-1\", expected the number of non-outcome columns (a whole number of at least 0)"},
      {"no outcomes", "3 1 0\n1\n", "data.txt 0 2 1", "header: found \"0\", expected the number of outcome columns (a whole number of at least 1)"},
      {"header not an integer", "3.0 1 1\n", "data.txt 0 2 1", "header: found \"3.0\", expected the number of cases"},
      {"header beyond int", "99999999999 1 1\n", "data.txt 0 2 1", "header: found \"99999999999\""},
      {"31 outcomes", "1 1 31\n", "data.txt 0 2 1", "header: 31 outcome columns; at most 30 are allowed"},
      {"more columns than can be indexed", "3 2000000000 1\n", "data.txt 0 2 1",
       "header: 2000000000 non-outcome columns are more than can be indexed"},
      // The column codes.
      {"header promises a billion columns", "3 1000000000 1\n-1 1\n", "data.txt 0 2 1",
       "the file ends in the column codes, after 2 of the 1000000001 codes the header promises"},
      {"codes end early", "3 2 1\n-1 1\n", "data.txt 0 2 1", "the file ends in the column codes, after 2 of the 3 codes the header promises"},
      {"code not an integer", "3 2 1\n-1 x 1\n", "data.txt 0 2 1", "column code of column 2: found \"x\", expected a whole number"},
      {"outcome count differs", "3 2 1\n-1 -1 1\n", "data.txt 0 2 1",
       "the column codes mark 2 outcome columns (negative codes), the header promises 1"},
      {"no covariate column", "2 1 1\n-1 0\n1 5\n0 6\n", "data.txt 0 2 1", "no covariate column (code 1 or more); a tree needs at least one"},
      // The rows.
      {"outcome not an integer", "2 1 1\n-1 1\n1.0 2\n0 3\n", "data.txt 0 2 1",
       "nalvo: data file \"data.txt\", case 1, column 1: found \"1.0\", expected an outcome, 0 or 1"},
      {"outcome 2", "2 1 1\n1 -1\n2 0\n3 2\n", "data.txt 0 2 1", "case 2, column 2: found \"2\", expected an outcome, 0 or 1"},
      {"outcome -1", "2 1 1\n1 -1\n2 -1\n3 0\n", "data.txt 0 2 1", "case 1, column 2: found \"-1\", expected an outcome, 0 or 1"},
      {"covariate not a number", "2 1 1\n1 -1\n2 0\nabc 1\n", "data.txt 0 2 1", "case 2, column 1: found \"abc\", expected a finite real number"},
      {"covariate read in part", "2 1 1\n1 -1\n2,5 0\n3 1\n", "data.txt 0 2 1", "case 1, column 1: found \"2,5\", expected a finite real number"},
      {"covariate infinite", "2 1 1\n1 -1\ninf 0\n3 1\n", "data.txt 0 2 1", "case 1, column 1: found \"inf\""},
      {"covariate overflows", "2 1 1\n1 -1\n1e39 0\n3 1\n", "data.txt 0 2 1", "case 1, column 1: found \"1e39\""},
      {"covariate not a number (nan)", "2 1 1\n1 -1\n2 0\nnan 1\n", "data.txt 0 2 1", "case 2, column 1: found \"nan\""},
      {"ignored column not a number", "2 2 1\n1 0 -1\n2 x 0\n3 4 1\n", "data.txt 0 2 1",
       "case 1, column 2: found \"x\", expected a finite real number (ignored column)"},
      {"unprintable token", "2 1 1\n1 -1\n2\x01\x02 0\n3 1\n", "data.txt 0 2 1", "case 1, column 1: found \"2??\""},
      {"file ends inside a row", "3 1 1\n1 -1\n1 0\n2 1\n3\n", "data.txt 0 2 1",
       "the file ends after 2 complete cases, in case 3 before column 2; the header promises 3 cases of 2 columns"},
      {"header promises two billion cases", "2000000000 1 1\n1 -1\n1 0\n2 1\n3 0\n", "data.txt 0 2 1",
       "the file ends after 3 complete cases, in case 4 before column 1; the header promises 2000000000 cases of 2 columns"},
      {"tokens after the last row", "2 1 1\n1 -1\n1 0\n2 1\n3 0\n", "data.txt 0 2 1",
       "a token \"3\" follows the last of the 2 cases the header promises; the header's counts and the rows disagree"},
      // Covariate preparation.
      {"every entry missing", "2 2 1\n1 1 -1\n1 -9 0\n2 -9 1\n", "data.txt 1 -9 2 1",
       "nalvo: data file \"data.txt\", covariate 2 (column 2): every entry equals the missing value"},
      {"26 nominal categories", "2 1 1\n3 -1\n0 0\n25 1\n", "data.txt 0 2 1", "nominal covariate 1 (column 1): more than 25 categories"},
      {"absurd ordinal table", "2 1 1\n2 -1\n0 0\n5e6 1\n", "data.txt 0 2 1",
       "ordinal covariate 1 (column 1): largest value 5e+06 would need a count table of more than 1000000 slots"},
      // The cross-validation answers.
      {"fold count not a number", kGood, "data.txt 0 two 1",
       "the answer for the number of folds of cross validation is \"two\", expected a whole number"},
      {"fold count 0", kGood, "data.txt 0 0 1", "the number of folds of cross validation must be at least 1, not 0"},
      {"fold count beyond int", kGood, "data.txt 0 99999999999 1", "is \"99999999999\", expected a whole number"},
      {"answers end before the fold count", kGood, "data.txt 0", "the answers end before the number of folds of cross validation"},
      {"negative repetitions", kGood, "data.txt 0 2 -1", "the number of repetitions of cross validation cannot be negative, not -1"},
      {"repetitions not a number", kGood, "data.txt 0 2 1.5", "the answer for the number of repetitions of cross validation is \"1.5\""},
      {"answers end before the repetitions", kGood, "data.txt 0 2", "the answers end before the number of repetitions of cross validation"},
  };
  // The checks are EXPECT, not ASSERT, so one failing row does not hide the rows after it; r.name
  // in the output tells which row failed.
  for (const Row& r : rows) {
    Outcome o = run_tool(r.data, r.answers);
    EXPECT_EQ(o.status, 1) << r.name;
    EXPECT_NE(o.err.find(r.message), std::string::npos) << r.name << ": " << o.err;
    // The first newline must be the last character, which means exactly one line. With empty text
    // both sides would equal npos, so the message check above is what rules out silence.
    EXPECT_EQ(o.err.find('\n'), o.err.size() - 1) << r.name << ": " << o.err;
    EXPECT_FALSE(o.report) << r.name;
  }
}

TEST(Run, NegativeNominalValuesEndThroughTheFatalErrorRoutine) {
  // The first column is a nominal covariate (code 3) whose first entry is -1. This case is kept
  // out of the table because its message has three lines, so the whole text is compared.
  Outcome o = run_tool("2 1 1\n3 -1\n-1 0\n2 1\n", "data.txt 0 2 1");
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "Numerical Recipes run-time error ...\nnegative numbers are used for nominal variable\n"
                   "...now exiting to system...\n");
  // The output stops in the middle of a line: the label of the covariate is written, but no
  // category count follows it.
  EXPECT_TRUE(o.out.ends_with("data in\nnominal 1: "));
  EXPECT_FALSE(o.report);
}

TEST(Run, AReportFileThatCannotBeOpenedIsNamed) {
  // Data and answers are good, so the directory in place of the report file is the only cause of
  // failure.
  Outcome o = run_tool(kGood, "data.txt 0 2 0", /*report_dir=*/true);
  EXPECT_EQ(o.status, 1);
  // The file name and the system's reason are looked for separately, which leaves the rest of the
  // wording free.
  EXPECT_NE(o.err.find("infor"), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("Is a directory"), std::string::npos) << o.err;
  EXPECT_EQ(o.err.find('\n'), o.err.size() - 1) << o.err;
}
