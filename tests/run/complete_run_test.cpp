// The complete run through the built executable, on data generated here: reproducible reports,
// one "%8.2f " value per threshold in every cross-validation row, a report replaced by a
// second run, no repetition at all, and more folds than cases.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/scratch.h"

namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream s(text);
  for (std::string line; std::getline(s, line);) out.push_back(line);
  return out;
}

// A data file of n cases: two outcomes whose rates change with the first covariate (continuous)
// and the second (nominal, three categories), so that a large sample grows a tree.
void write_data(const fs::path& p, int n) {
  std::mt19937 gen(11);
  auto u = [&] { return static_cast<double>(gen()) / 4294967296.0; };
  std::ofstream out(p);
  out << n << " 2 2\n-1 -1 1 3\n";
  for (int i = 0; i < n; i++) {
    double x = u();
    int k = static_cast<int>(gen() % 3);
    double p0 = x < 0.5 ? 0.2 : 0.8, p1 = k == 1 ? 0.75 : 0.3;
    int y0 = u() < p0, y1 = u() < (y0 ? p1 + 0.1 : p1);
    char row[64];
    std::snprintf(row, sizeof row, "%d %d %.3f %d\n", y0, y1, x, k);
    out << row;
  }
}

struct RunResult {
  int status;
  std::string out, err, report;
};

RunResult run_nalvo(const fs::path& dir, int folds, int reps) {
  {
    std::ofstream answers(dir / "answers.txt");
    answers << "data.txt\n0\n" << folds << "\n" << reps << "\n";
  }
  std::string cmd = "cd '" + dir.string() + "' && '" NALVO_EXE "' < answers.txt > stdout.txt 2> stderr.txt";
  int raw = std::system(cmd.c_str());
  RunResult r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1000, read_file(dir / "stdout.txt"),
        read_file(dir / "stderr.txt"), read_file(dir / "infor")};
  return r;
}

fs::path fresh_dir(const char* name) {
  fs::path dir = fs::path(test_scratch_dir()) / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// The pruning listing's thresholds and the rows after it.
struct Report {
  int n_alp = 0;
  std::vector<std::string> rows;
};

Report parse(const std::string& text) {
  std::vector<std::string> lines = lines_of(text);
  Report r;
  std::size_t i = 0;
  while (i < lines.size() && !lines[i].empty()) i++;  // the tree table ends at the empty line
  for (i++; i < lines.size(); i++) {
    if (lines[i].rfind(std::to_string(r.n_alp + 1) + "th ", 0) == 0)
      r.n_alp++;
    else
      r.rows.push_back(lines[i]);
  }
  return r;
}

// Exactly n values, each written with "%8.2f ".
void expect_row_of(const std::string& row, int n) {
  ASSERT_EQ(row.size(), static_cast<std::size_t>(9 * n)) << row;
  for (int k = 0; k < n; k++) {
    std::string field = row.substr(9 * k, 9);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%8.2f ", std::strtod(field.c_str(), nullptr));
    EXPECT_EQ(field, buf) << row;
  }
}

}  // namespace

TEST(CompleteRun, ReproducibleRowsOfOneValuePerThreshold) {
  fs::path dir = fresh_dir("nalvo_complete_run");
  write_data(dir / "data.txt", 800);
  RunResult first = run_nalvo(dir, 3, 2);
  ASSERT_EQ(first.status, 0) << first.err;
  Report rep = parse(first.report);
  EXPECT_GT(rep.n_alp, 1) << "the generated data should grow a tree";
  ASSERT_EQ(rep.rows.size(), 2u);
  for (const std::string& row : rep.rows) expect_row_of(row, rep.n_alp);
  EXPECT_NE(first.out.find("3-fold CV will be repeated 2 times and it can take a while ... \n"
                           "round 1\n========\ngrowing ...\ndone\n1 of 3-fold CVs finished\n"),
            std::string::npos);
  EXPECT_NE(first.out.find("3 of 3-fold CVs finished\nround 2\n========\n"), std::string::npos);

  // The same answers in the same directory: the report is replaced by an identical one.
  RunResult second = run_nalvo(dir, 3, 2);
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.report, first.report);
  EXPECT_EQ(second.out, first.out);
}

TEST(CompleteRun, NoRepetitionLeavesTheTableAndTheListingOnly) {
  fs::path dir = fresh_dir("nalvo_no_repetition");
  write_data(dir / "data.txt", 300);
  RunResult r = run_nalvo(dir, 3, 0);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("3-fold CV will be repeated 0 times and it can take a while ... \n"), std::string::npos);
  EXPECT_EQ(r.out.find("round"), std::string::npos);
  Report rep = parse(r.report);
  EXPECT_GE(rep.n_alp, 1);
  EXPECT_TRUE(rep.rows.empty());
  EXPECT_EQ(r.err, "");
}

TEST(CompleteRun, MoreFoldsThanCasesGivesZeroDeviancesAndAWarning) {
  fs::path dir = fresh_dir("nalvo_more_folds");
  write_data(dir / "data.txt", 20);
  RunResult r = run_nalvo(dir, 25, 1);
  ASSERT_EQ(r.status, 0) << r.err;
  Report rep = parse(r.report);
  ASSERT_EQ(rep.rows.size(), 1u);
  std::string zeros;
  for (int k = 0; k < rep.n_alp; k++) zeros += "    0.00 ";
  EXPECT_EQ(rep.rows[0], zeros);
  EXPECT_NE(r.out.find("25 of 25-fold CVs finished\n"), std::string::npos);
  EXPECT_NE(r.err.find("warning"), std::string::npos);
}
