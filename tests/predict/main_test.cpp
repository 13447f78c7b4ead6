// The nalvo-predict program: the CSV and the summary on the small fixture, and every refusal
// one line with status 1 (2 for the command line) and nothing left under --out.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "predict/predict_fixture.h"

namespace {

namespace fs = std::filesystem;

// status is the exit code, or -1 when the command did not exit normally; out and err hold the full
// text of the two output streams.
struct Result {
  int status;
  std::string out, err;
};

// Runs the program through the shell from inside dir, so file names in args are relative to it and
// a model copied there as infor.json is found without --model. args goes in unquoted, which lets a
// test pass a redirection such as "- < new.txt". The captures out.txt and err.txt land in dir too,
// and the next run overwrites them.
Result run_predict(const fs::path& dir, const std::string& args) {
  const std::string cmd = "cd '" + dir.string() + "' && '" NALVO_PREDICT_EXE "' " + args + " > out.txt 2> err.txt";
  const int raw = std::system(cmd.c_str());
  // std::system returns a wait status, not an exit code, so it has to be unpacked before it is
  // compared. The -1 matches no status these tests expect.
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_text(dir / "out.txt"), read_text(dir / "err.txt")};
}

// Binary mode keeps the bytes as given, NULs included. The temporary stream is destroyed at the
// end of the statement, so the file is flushed and closed before a program run reads it.
void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

TEST(PredictProgram, WritesTheCsvAndTheSummary) {
  ScratchDir dir;
  fs::copy_file(fixture_path("small.json"), dir.path / "infor.json");
  fs::copy_file(fixture_path("small.txt"), dir.path / "new.txt");
  const Result r = run_predict(dir.path, "--threshold 1 --out pred.csv new.txt");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  // Case 6 stops at internal node 1, so its node field is empty and stopped_at is filled instead.
  // Case 5 has unknown outcomes: it keeps its probabilities but its deviance stays empty. Cases in
  // the same node share their probabilities, while the deviance still varies with their outcomes,
  // as in cases 4 and 8.
  EXPECT_EQ(read_text(dir.path / "pred.csv"),
            "case,node,stopped_at,p_col1,p_col4,deviance\n"
            "1,3,,0.699999988,0.600000024,0.973876077\n"
            "2,2,,0.5,0.333333343,1.06471077\n"
            "3,3,,0.699999988,0.600000024,1.17387608\n"
            "4,4,,0.25,0,0.980829283\n"
            "5,4,,0.25,0,\n"
            "6,,1,0.5,0.333333343,1.20276297\n"
            "7,2,,0.5,0.333333343,1.06471077\n"
            "8,4,,0.25,0,2.07944159\n"
            "9,4,,0.25,0,2.07944159\n");
  EXPECT_NE(r.err.find("9 cases through the subtree at threshold 1\n"), std::string::npos) << r.err;
  // Cases 4, 5, 8 and 9 reach node 4, but case 5 adds no deviance: 0.980829283 + 2 x 2.07944159 =
  // 5.13971 over 3 cases.
  EXPECT_NE(r.err.find("  node 4: 4 cases, deviance 5.13971233 over 3\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("  node 1 (internal, stopped here): 1 case,"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("): 1 case\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("total deviance 10.6196489 over 8 cases with known outcomes\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("outcomes not known (probabilities written, deviance left empty): 1 case\n"), std::string::npos)
      << r.err;

  // The default: the smallest cross-validated mean; to standard output without --out.
  const Result d = run_predict(dir.path, "new.txt");
  ASSERT_EQ(d.status, 0) << d.err;
  // The inner find gives the end of the header and the outer one the end of the first row, so the
  // substring is exactly two lines. At threshold 2 node 1 is terminal: case 1 ends there, not at
  // node 3, and gets the values case 6 had when it stopped at node 1.
  EXPECT_EQ(d.out.substr(0, d.out.find('\n', d.out.find('\n') + 1) + 1),
            "case,node,stopped_at,p_col1,p_col4,deviance\n1,1,,0.5,0.333333343,1.20276297\n");
  EXPECT_NE(d.err.find("threshold 2 (the smallest cross-validated mean)"), std::string::npos) << d.err;
  // The cases from standard input.
  const Result piped = run_predict(dir.path, "- < new.txt");
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.out, d.out);
}

TEST(PredictProgram, RefusesBadInput) {
  ScratchDir dir;
  fs::copy_file(fixture_path("small.json"), dir.path / "infor.json");
  fs::copy_file(fixture_path("small.txt"), dir.path / "new.txt");
  write(dir.path / "other.json", "{\"format\": {\"name\": \"nalvo-model\", \"version\": 3}}");
  // The header counts cases, non-outcome columns and outcome columns; then comes one code per
  // column, -1 for an outcome, then the cases. Here the code of column 3 is 2 where the model's
  // run had 3.
  write(dir.path / "codes.txt", "1 3 2\n-1 1 2 -1 0\n1 5 0 1 7\n");
  write(dir.path / "header.txt", "1 4 2\n-1 1 3 -1 0 0\n1 5 0 1 7 0\n");
  write(dir.path / "inf.txt", "1 3 2\n-1 1 3 -1 0\n1 inf 0 1 7\n");
  write(dir.path / "outcome.txt", "1 3 2\n-1 1 3 -1 0\n2 5 0 1 7\n");
  write(dir.path / "short.txt", "2 3 2\n-1 1 3 -1 0\n1 5 0 1 7\n");
  write(dir.path / "long.txt", "1 3 2\n-1 1 3 -1 0\n1 5 0 1 7 8\n");
  // The explicit length 8 keeps the two NULs, which would otherwise end the string. Six bytes come
  // before them, so the first NUL is byte 7, counted from 1.
  write(dir.path / "zeros.txt", std::string("1 3 2\n\0\0", 8));
  // line is matched against the start of standard error: an entry ending in a newline fixes the
  // whole message, one without it just the beginning.
  struct Case {
    std::string args;
    int status;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"--model nothing.json new.txt", 1, "nalvo-predict: cannot open model file \"nothing.json\": No such file or directory\n"},
      {"--model other.json new.txt", 1, "nalvo-predict: other.json: format.version: version 3; this program reads versions 1 to 2\n"},
      {"--model new.txt new.txt", 1, "nalvo-predict: new.txt: the top level: not a model file (the document is not an object)\n"},
      {"--threshold 4 new.txt", 1, "nalvo-predict: --threshold 4: the model's pruning sequence has thresholds 1 to 3\n"},
      {"--threshold 0 new.txt", 1, "nalvo-predict: --threshold 0: the model's pruning sequence has thresholds 1 to 3\n"},
      {"--threshold x new.txt", 2, "nalvo-predict: Could not convert: --threshold = x"},
      {"codes.txt", 1, "nalvo-predict: data file \"codes.txt\", column code of column 3: 2; the model's run had 3\n"},
      {"header.txt", 1, "nalvo-predict: data file \"header.txt\", header: 4 non-outcome and 2 outcome columns; the model's run had 3 and 2\n"},
      {"inf.txt", 1, "nalvo-predict: data file \"inf.txt\", case 1, column 2: found \"inf\", expected a finite real number\n"},
      {"outcome.txt", 1, "nalvo-predict: data file \"outcome.txt\", case 1, column 1: found \"2\", expected an outcome, 0 or 1 or the missing code\n"},
      {"short.txt", 1, "nalvo-predict: data file \"short.txt\": the file ends after 1 complete cases"},
      {"long.txt", 1, "nalvo-predict: data file \"long.txt\": a token \"8\" follows the last of the 1 cases"},
      {"nothing.txt", 1, "nalvo-predict: cannot open data file \"nothing.txt\": No such file or directory\n"},
      {"--out new.txt new.txt", 1, "nalvo-predict: --out \"new.txt\" is an input file; it would be overwritten\n"},
      {"--threshold 1 --rule min new.txt", 2, "nalvo-predict: --threshold excludes --rule"},
      {"--rule best new.txt", 2, "nalvo-predict: --rule: best not in {min,1se}"},
      {"--frobnicate new.txt", 2, "nalvo-predict: The following argument was not expected: --frobnicate"},
      {"", 2, "nalvo-predict: the cases are needed: DATA or --csv FILE"},
      {"--csv new.txt", 1, "nalvo-predict: --csv new.txt: the model's run read a plain data file"},
      {"--csv new.txt new.txt", 2, "nalvo-predict: DATA excludes --csv"},
      {"--out nowhere/pred.csv new.txt", 1, "nalvo-predict: cannot write \"nowhere/pred.csv\": No such file or directory\n"},
      {"--out . new.txt", 1, "nalvo-predict: cannot write \".\": Is a directory\n"},
      {"zeros.txt", 1, "nalvo-predict: data file \"zeros.txt\": a NUL byte at byte 7, so this is not a text data file"},
  };
  for (const Case& c : cases) {
    // Rows that do not name --out themselves get one, so that a refusal which had already created
    // its output would show up as pred.csv in the folder.
    const std::string args = c.args.find("--out") == std::string::npos ? "--out pred.csv " + c.args : c.args;
    const Result r = run_predict(dir.path, args);
    EXPECT_EQ(r.status, c.status) << c.args << ": " << r.err;
    // rfind with position 0 can match at the start only, which makes this a starts-with test.
    EXPECT_EQ(r.err.rfind(c.line, 0), 0u) << c.args << ": " << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.args << ": " << r.err;
    EXPECT_FALSE(fs::exists(dir.path / "pred.csv")) << c.args;
    for (const auto& entry : fs::directory_iterator(dir.path))
      EXPECT_EQ(entry.path().filename().string().rfind("pred.csv", 0), std::string::npos) << c.args;
  }
  // Checked after all rows because one of them names new.txt as both input and output; that
  // refusal has to come before the file is opened for writing.
  EXPECT_EQ(read_text(dir.path / "new.txt"), read_text(fixture_path("small.txt")));
}

// A failed write names the file and the cause; hidden names of an earlier writer that was
// killed are gone after the next run.
TEST(PredictProgram, WriteFailuresAndLeftovers) {
  ScratchDir dir;
  fs::copy_file(fixture_path("small.json"), dir.path / "infor.json");
  fs::copy_file(fixture_path("small.txt"), dir.path / "new.txt");
  // run_predict sends standard output to out.txt, so this command is built by hand. Writes to
  // /dev/full fail with "No space left on device".
  const std::string cmd = "cd '" + dir.path.string() + "' && '" NALVO_PREDICT_EXE "' new.txt > /dev/full 2> err.txt";
  const int raw = std::system(cmd.c_str());
  EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 1);
  EXPECT_EQ(read_text(dir.path / "err.txt"), "nalvo-predict: cannot write standard output: No space left on device\n");

  // The hidden name of a writer that is gone.
  const pid_t child = fork();
  // _exit leaves the forked copy of the test process without running its exit handlers or flushing
  // stdio buffers inherited from the parent.
  if (child == 0) _exit(0);
  // Reaping matters: until then the ended child still holds its process id and could pass for a
  // living writer.
  waitpid(child, nullptr, 0);
  const std::string stale = ".pred.csv." + std::to_string(child) + ".part";
  write(dir.path / stale, "1,2,");
  const Result r = run_predict(dir.path, "--out pred.csv new.txt");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(fs::exists(dir.path / stale));
  EXPECT_TRUE(fs::exists(dir.path / "pred.csv"));
}

}  // namespace
