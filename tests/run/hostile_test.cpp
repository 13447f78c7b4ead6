// Hostile but valid data through the built executable: each file is one the tool must run to
// a defined end without a crash. Files are small and repetitions 0 or 1, so the table stays
// fast under the sanitizers.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "model/node_fit.h"
#include "tool_run.h"

namespace {

using tool_run::Outcome;

// A data file: the header, the codes, then row(i) for every case i.
std::string data_file(int n, int n_meas, int q, const std::string& codes,
                      const std::function<std::string(int)>& row) {
  std::string s = std::to_string(n) + " " + std::to_string(n_meas) + " " + std::to_string(q) + "\n" + codes + "\n";
  for (int i = 0; i < n; i++) s += row(i) + "\n";
  return s;
}

Outcome run_data(const std::string& data, const std::string& answers) {
  const std::string dir = tool_run::make_dir();
  tool_run::write_file(dir + "/data.txt", data);
  Outcome o = tool_run::run_in(dir, "data.txt " + answers);
  tool_run::remove_dir(dir);
  return o;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream s(text);
  for (std::string line; std::getline(s, line);) lines.push_back(line);
  return lines;
}

// The shape of a complete report: the tree table, the empty line, the pruning listing, and
// `reps` rows of one "%8.2f " field per threshold. Returns the number of tree nodes.
int check_report(const Outcome& o, int reps, const std::string& name) {
  EXPECT_TRUE(o.has_report) << name;
  EXPECT_EQ(o.report.find("nan"), std::string::npos) << name << "\n" << o.report;
  const std::vector<std::string> lines = lines_of(o.report);
  std::size_t i = 2;
  EXPECT_GE(lines.size(), 4u) << name;
  if (lines.size() < 4) return 0;
  EXPECT_EQ(lines[0], "                daugther-nodes   split   split") << name;
  while (i < lines.size() && !lines[i].empty()) i++;
  const int nodes = static_cast<int>(i) - 2;
  EXPECT_GE(nodes, 1) << name;
  i++;
  int n_alp = 0;
  while (i < lines.size() && lines[i].starts_with(std::to_string(n_alp + 1) + "th ")) {
    n_alp++;
    i++;
  }
  EXPECT_GE(n_alp, 1) << name;
  EXPECT_EQ(lines.size() - i, static_cast<std::size_t>(reps)) << name << "\n" << o.report;
  for (; i < lines.size(); i++) EXPECT_EQ(lines[i].size(), 9u * n_alp) << name << ": " << lines[i];
  return nodes;
}

// Outcomes of case i that depend on a value through a threshold, so a tree can split.
std::string outcomes_for(bool high, int i) { return high ? (i % 5 ? "1 1" : "0 1") : (i % 5 ? "0 0" : "1 0"); }

}  // namespace

// Runs that complete with status 0 and a full report; some print a warning line first.
TEST(Hostile, ValidButAwkwardDataRunsToTheEnd) {
  struct Case {
    std::string name;
    std::string data;
    std::string answers;
    int reps;
    std::string err;  // standard error, whole
    int min_nodes, max_nodes;
  };
  const std::string few_tests =
      "nalvo: warning: 2 folds of 1 case leave fewer than 2 test cases per fold, so every "
      "cross-validated deviance will be 0\n";
  std::vector<Case> cases = {
      {"one case", "1 1 1\n-1 1\n1 5\n", "0 2 1", 1, few_tests, 1, 1},
      {"q = 1", data_file(200, 1, 1, "1 -1", [](int i) { return std::to_string(i % 50) + " " + (i % 50 < 25 ? "1" : "0"); }),
       "0 2 1", 1, "", 3, 199},
      {"every covariate constant",
       data_file(200, 2, 2, "-1 1 3 -1", [](int i) { return std::string(i % 3 ? "1" : "0") + " 7.5 2 " + (i % 2 ? "1" : "0"); }),
       "0 2 1", 1, "", 1, 1},
      {"every outcome 0", data_file(200, 1, 2, "-1 -1 1", [](int i) { return "0 0 " + std::to_string(i); }), "0 2 1", 1, "", 1, 1},
      {"every outcome 1", data_file(200, 1, 2, "-1 -1 1", [](int i) { return "1 1 " + std::to_string(i); }), "0 2 1", 1, "", 1, 1},
      {"V equal to n", data_file(10, 1, 1, "1 -1", [](int i) { return std::to_string(i) + (i % 2 ? " 1" : " 0"); }),
       "0 10 1", 1,
       "nalvo: warning: 10 folds of 10 cases leave fewer than 2 test cases per fold, so every cross-validated deviance "
       "will be 0\n",
       1, 1},
      {"V greater than n", data_file(10, 1, 1, "1 -1", [](int i) { return std::to_string(i) + (i % 2 ? " 1" : " 0"); }),
       "0 11 1", 1,
       "nalvo: warning: 11 folds of 10 cases leave fewer than 2 test cases per fold, so every cross-validated deviance "
       "will be 0\n",
       1, 1},
      // Two test cases per fold, exactly or with cases left over: no warning.
      {"n div V exactly 2", data_file(10, 1, 1, "1 -1", [](int i) { return std::to_string(i) + (i % 2 ? " 1" : " 0"); }),
       "0 5 1", 1, "", 1, 1},
      {"n div V 2 with a remainder", data_file(11, 1, 1, "1 -1", [](int i) { return std::to_string(i) + (i % 2 ? " 1" : " 0"); }),
       "0 5 1", 1, "", 1, 1},
      {"huge and negative values in ordered columns",
       data_file(200, 2, 2, "1 -1 2 -1",
                 [](int i) {
                   const bool high = i >= 100;
                   const std::string big = high ? (i % 2 ? "1e30" : "3e38") : (i % 2 ? "-1e30" : "-3.4e38");
                   const std::string a = outcomes_for(high, i);
                   return big + " " + a.substr(0, 1) + " " + std::to_string(-(i % 7)) + " " + a.substr(2);
                 }),
       "0 2 1", 1, "", 3, 199},
      {"duplicated rows", data_file(240, 1, 2, "-1 1 -1", [](int i) {
         const int v = (i / 2) % 60;  // every row twice in a row, and the pattern four times
         const std::string a = outcomes_for(v >= 30, v);
         return a.substr(0, 1) + " " + std::to_string(v) + " " + a.substr(2);
       }), "0 2 1", 1, "", 3, 199},
      {"nominal covariate with 25 categories",
       data_file(110, 1, 1, "3 -1", [](int i) { return std::to_string(i % 25) + (i % 25 < 12 ? " 1" : " 0"); }),
       "0 2 1", 1, "", 1, 1},
  };
  for (const Case& c : cases) {
    Outcome o = run_data(c.data, c.answers);
    EXPECT_EQ(o.status, 0) << c.name << ": " << o.err;
    EXPECT_EQ(o.err, c.err) << c.name;
    const int nodes = check_report(o, c.reps, c.name);
    EXPECT_GE(nodes, c.min_nodes) << c.name << "\n" << o.report;
    EXPECT_LE(nodes, c.max_nodes) << c.name << "\n" << o.report;
  }
}

TEST(Hostile, SummaryLinesOfAwkwardColumns) {
  struct Case {
    const char* name;
    std::string data;
    const char* answers;
    const char* lines;  // a run of summary lines expected on standard output
  } cases[] = {
      // 1e30 as a float prints in full with "%f".
      {"huge values", "3 1 1\n1 -1\n1e30 0\n-1e30 1\n-2.5 0\n", "0 2 0",
       "continuous 1: -1000000015047466219876688855040.000000 1000000015047466219876688855040.000000\n"},
      // Observed -3..3, missing -9 recoded to -4: slots 0..4 count only the values 0..3, the
      // negative and the recoded entries have no slot; the companion holds the missing at 4.
      {"ordinal with negative values and missing entries",
       "8 1 1\n2 -1\n-3 0\n-1 1\n0 0\n-9 1\n1 0\n2 1\n3 0\n-9 1\n", "1 -9 2 0",
       "ordinal 1: 1(0) 1(1) 1(2) 1(3) 0(4) \n2 covariates 1 outcomes\n"},
      // The missing code is one for the whole file: 0 is missing in the nominal column too,
      // and becomes its own last category.
      {"missing code observed in another column",
       "6 2 1\n1 3 -1\n0 0 1\n2.5 1 0\n0 2 1\n3 0 0\n4 1 1\n5 2 0\n", "1 0 2 0",
       "continuous 1: 2.500000 5.000000\nnominal 2: 0(0) 2(1) 2(2) 2(3) \n3 covariates 1 outcomes\n"},
      {"nominal covariate with 25 categories", data_file(50, 1, 1, "3 -1", [](int i) { return std::to_string(i % 25) + " 1"; }),
       "0 2 0",
       "nominal 1: 2(0) 2(1) 2(2) 2(3) 2(4) 2(5) 2(6) 2(7) 2(8) 2(9) 2(10) 2(11) 2(12) 2(13) 2(14) 2(15) 2(16) "
       "2(17) 2(18) 2(19) 2(20) 2(21) 2(22) 2(23) 2(24) \n"},
  };
  for (const Case& c : cases) {
    Outcome o = run_data(c.data, c.answers);
    EXPECT_EQ(o.status, 0) << c.name << ": " << o.err;
    EXPECT_NE(o.out.find(c.lines), std::string::npos) << c.name << "\n" << o.out;
    check_report(o, 0, c.name);
  }
}

// Each node fit enumerates 2^q outcome patterns: from 13 outcomes on the run warns at the
// start, and still runs.
TEST(Hostile, ManyOutcomesWarnAndRun) {
  for (int q : {12, 13, 16}) {
    std::string codes = "1";
    for (int l = 0; l < q; l++) codes += " -1";
    const std::string data = data_file(20, 1, q, codes, [q](int i) {
      std::string row = std::to_string(i);
      for (int l = 0; l < q; l++) row += (i + l) % 3 ? " 0" : " 1";
      return row;
    });
    Outcome o = run_data(data, "0 2 0");
    EXPECT_EQ(o.status, 0) << q << ": " << o.err;
    if (q < 13) {
      EXPECT_EQ(o.err, "") << q;
    } else {
      char line[200];
      std::snprintf(line, sizeof line,
                    "nalvo: warning: %d outcomes: each node fit enumerates 2^%d = %ld outcome patterns, so the run "
                    "can take hours\n",
                    q, q, 1L << q);
      EXPECT_EQ(o.err, line);
      // The warning comes right after the header is echoed, before any row is read.
      EXPECT_NE(o.out.find("20 1 " + std::to_string(q) + "\n"), std::string::npos);
    }
    check_report(o, 0, "q = " + std::to_string(q));
  }
}

// Awkward files that are refused, each with one line and status 1.
TEST(Hostile, RefusedAtPreparation) {
  // 24 observed categories and missing entries make 25, the most a nominal covariate can have;
  // one more observed category is refused.
  const std::string ok = data_file(30, 1, 1, "3 -1", [](int i) { return (i == 29 ? std::string("-9") : std::to_string(i % 24)) + " 1"; });
  Outcome o = run_data(ok, "1 -9 2 0");
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.out.find(" 1(24) \n"), std::string::npos) << o.out;
  const std::string over = data_file(30, 1, 1, "3 -1", [](int i) { return (i == 29 ? std::string("-9") : std::to_string(i % 25)) + " 1"; });
  o = run_data(over, "1 -9 2 0");
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err,
            "nalvo: data file \"data.txt\", nominal covariate 1 (column 1): more than 25 categories (largest value 24, "
            "and missing entries); categories are 0 to 24\n");
  EXPECT_FALSE(o.has_report);
}

// Streams that never end a token are refused once the token is longer than any number (or
// any path), before it is held in full; each row is a stop of its own, one line and status 1.
TEST(Hostile, EndlessTokensAreRefused) {
  if (access("/dev/zero", R_OK) != 0) GTEST_SKIP() << "no /dev/zero";
  struct Case {
    const char* name;
    std::string data;     // written as data.txt
    std::string command;  // how the tool is started in the directory
    std::string message;
  } cases[] = {
      {"data file /dev/zero", "", "echo '/dev/zero 0 2 0' | '" NALVO_EXE "'",
       "nalvo: data file \"/dev/zero\", header: found a token of more than 65536 characters; no number is that long\n"},
      {"answers from /dev/zero", "", "'" NALVO_EXE "' < /dev/zero",
       "nalvo: standard input: the answer for the data file name is longer than 1048576 characters\n"},
      {"a 70,000-digit value", "3 1 1\n1 -1\n" + std::string(70000, '1') + " 0\n",
       "echo 'data.txt 0 2 0' | '" NALVO_EXE "'",
       "nalvo: data file \"data.txt\", case 1, column 1: found a token of more than 65536 characters; no number is "
       "that long\n"},
      {"a 2 MB column code", "3 1 1\n" + std::string(2 << 20, '7') + " -1\n",
       "echo 'data.txt 0 2 0' | '" NALVO_EXE "'",
       "nalvo: data file \"data.txt\", column code of column 1: found a token of more than 65536 characters; no "
       "number is that long\n"},
  };
  for (const Case& c : cases) {
    const std::string dir = tool_run::make_dir();
    tool_run::write_file(dir + "/data.txt", c.data);
    const int status = tool_run::shell("cd '" + dir + "' && " + c.command + " > out 2> err");
    const std::string err = tool_run::slurp(dir + "/err");
    struct stat st {};
    const bool report = stat((dir + "/infor").c_str(), &st) == 0;
    tool_run::remove_dir(dir);
    EXPECT_EQ(status, 1) << c.name;
    EXPECT_EQ(err, c.message) << c.name;
    EXPECT_FALSE(report) << c.name;
  }
}

// Memory follows the rows that arrive, not the header: a pipe carrying a header of two billion
// cases and 200,000 columns, then a single row, is refused as truncated without reserving a
// block per column. Measured on the tool's own process (the shell execs it).
TEST(Hostile, APipedFileReservesByItsRowsNotByItsHeader) {
  const std::string dir = tool_run::make_dir();
  const int k = 200000;
  std::string data = "2000000000 " + std::to_string(k) + " 1\n";
  for (int c = 0; c < k; c++) data += "1 ";
  data += "-1\n";
  for (int c = 0; c <= k; c++) data += "0 ";
  tool_run::write_file(dir + "/source", data);
  tool_run::write_file(dir + "/answers", "pipe 0 2 0\n");
  ASSERT_EQ(mkfifo((dir + "/pipe").c_str(), 0600), 0);
  long rss_kb = 0;
  const int status = tool_run::run_measured(
      dir, "{ cat source > pipe & exec '" NALVO_EXE "' < answers > out 2> err; }", rss_kb);
  const std::string err = tool_run::slurp(dir + "/err");
  tool_run::remove_dir(dir);
  EXPECT_EQ(status, 1);
  EXPECT_NE(err.find("the file ends after 1 complete cases, in case 2 before column 1"), std::string::npos) << err;
  // One page per column alone would be 800 MB; the row itself takes under 1 MB.
  EXPECT_LT(rss_kb, 300L * 1024) << "peak resident kilobytes";
}

// The table of repetition rows grows as repetitions finish: a count of 2^31 - 1 takes no memory
// ahead. Standard output on a full device stops the run after a few repetitions.
TEST(Hostile, ARepetitionCountTakesNoMemoryAhead) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  const std::string dir = tool_run::make_dir();
  tool_run::write_file(dir + "/data.txt", "4 1 1\n1 -1\n1 0\n2 1\n3 0\n4 1\n");
  tool_run::write_file(dir + "/answers", "data.txt 0 2 2147483647\n");
  long rss_kb = 0;
  const int status = tool_run::run_measured(dir, "exec '" NALVO_EXE "' < answers > /dev/full 2> err", rss_kb);
  const std::string err = tool_run::slurp(dir + "/err");
  tool_run::remove_dir(dir);
  EXPECT_EQ(status, 1);
  EXPECT_TRUE(err.ends_with("nalvo: cannot write to standard output: No space left on device\n")) << err;
  // 24 bytes per repetition up front would be 51 GB.
  EXPECT_LT(rss_kb, 300L * 1024) << "peak resident kilobytes";
}

// The node fit's pattern table is scratch for speed: with many outcomes it stops growing at 2^20
// patterns instead of taking 12 * 2^q bytes (12 GB at the 30 outcomes the reader allows).
TEST(Hostile, TheFitScratchDoesNotGrowAsTwoToTheQ) {
  EXPECT_EQ(make_fit_scratch(3).expo.size(), 3u * 8);
  EXPECT_LE(make_fit_scratch(22).expo.size(), 3u << 20);
}
