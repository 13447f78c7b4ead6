// Complete runs with 1, 2 and 7 threads on generated data with ordered, nominal and missing
// covariates: standard output, standard error, exit status and the report must be the same
// bytes, for complete runs of several repetitions and for runs a fold stops. Bad values of
// OMP_NUM_THREADS end the run with one line.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/scratch.h"

namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct RunResult {
  int status;
  std::string out, err, report;
};

// Runs nalvo in dir on data.txt with the given answers and OMP_NUM_THREADS (null: unset).
RunResult run_with_threads(const fs::path& dir, const std::string& answers, const char* threads) {
  {
    std::ofstream a(dir / "answers.txt");
    a << answers;
  }
  fs::remove(dir / "infor");
  std::string env = threads == nullptr ? "env -u OMP_NUM_THREADS"
                                       : "env OMP_NUM_THREADS='" + std::string(threads) + "'";
  std::string cmd = "cd '" + dir.string() + "' && " + env + " '" NALVO_EXE
                    "' < answers.txt > stdout.txt 2> stderr.txt";
  int raw = std::system(cmd.c_str());
  return RunResult{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1000, read_file(dir / "stdout.txt"),
                   read_file(dir / "stderr.txt"), read_file(dir / "infor")};
}

// A generated data set in a fresh folder: continuous, ordinal and nominal covariates (one of
// them with nine categories, so that its Gray-code walk is cut into several stretches), 5%
// missing entries and a planted tree, large enough that the root search runs on threads.
fs::path generated(const char* name, int cases, int outcomes) {
  fs::path dir = fs::path(test_scratch_dir()) / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::string cmd = "'" NALVO_GEN_EXE "' --cases " + std::to_string(cases) + " --outcomes " +
                    std::to_string(outcomes) +
                    " --continuous 2 --ordinal 1 --nominal 2 --levels 6 --categories 9"
                    " --missing-rate 0.05 --depth 3 --seed 31 --out '" +
                    dir.string() + "/' > /dev/null";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  return dir;
}

}  // namespace

TEST(Threads, EveryThreadCountGivesTheSameBytes) {
  struct Case {
    const char* what;
    int cases, outcomes;
    const char* answers;  // data file, missing code, folds, repetitions
    int status;
  } cases[] = {
      {"three repetitions of three folds", 2500, 3, "data.txt\n1\n-9\n3\n3\n", 0},
      {"four outcomes, two folds, two repetitions", 1500, 4, "data.txt\n1\n-9\n2\n2\n", 0},
      // One fold: the learning part is empty and the first fold tree stops the run.
      {"a fold that stops", 1500, 3, "data.txt\n1\n-9\n1\n2\n", 1},
  };
  for (const Case& c : cases) {
    fs::path dir = generated("nalvo_threads", c.cases, c.outcomes);
    RunResult one = run_with_threads(dir, c.answers, "1");
    ASSERT_EQ(one.status, c.status) << c.what << "\n" << one.err;
    EXPECT_NE(one.out.find("round 1\n========\ngrowing ...\n"), std::string::npos) << c.what;
    for (const char* threads : {"2", "7"}) {
      RunResult many = run_with_threads(dir, c.answers, threads);
      EXPECT_EQ(many.status, one.status) << c.what << ", threads " << threads;
      EXPECT_EQ(many.out, one.out) << c.what << ", threads " << threads;
      EXPECT_EQ(many.err, one.err) << c.what << ", threads " << threads;
      EXPECT_EQ(many.report, one.report) << c.what << ", threads " << threads;
    }
  }
}

TEST(Threads, BadThreadCountsEndTheRunWithOneLine) {
  fs::path dir = generated("nalvo_bad_threads", 200, 2);
  for (const char* bad : {"0", "-2", "abc", "4,2", " 3", "", "99999999"}) {
    RunResult r = run_with_threads(dir, "data.txt\n1\n-9\n2\n1\n", bad);
    EXPECT_EQ(r.status, 1) << "\"" << bad << "\"";
    EXPECT_EQ(r.out, "") << "\"" << bad << "\"";
    EXPECT_EQ(r.err, "nalvo: OMP_NUM_THREADS must be a whole number from 1 to 1024, not \"" +
                         std::string(bad) + "\"\n");
  }
  // Unset: the machine's count, and the same bytes as one thread.
  RunResult unset = run_with_threads(dir, "data.txt\n1\n-9\n2\n1\n", nullptr);
  RunResult one = run_with_threads(dir, "data.txt\n1\n-9\n2\n1\n", "1");
  EXPECT_EQ(unset.status, 0) << unset.err;
  EXPECT_EQ(unset.out, one.out);
  EXPECT_EQ(unset.report, one.report);
}

// 120 covariates of 3,000 cases do not fit one batch of the threaded bounded search: every
// batch after the first reuses the buffers of the one before, and must give the sequential
// run's bytes (model file and its search counts included).
TEST(Threads, BoundedSearchOverSeveralBatchesOfCovariates) {
  fs::path dir = fs::path(test_scratch_dir()) / "nalvo_batches";
  fs::remove_all(dir);
  fs::create_directories(dir);
  ASSERT_EQ(std::system(("'" NALVO_GEN_EXE "' --cases 3000 --continuous 120 --ordinal 0 --nominal 0 --seed 9"
                         " --out '" + dir.string() + "/' > /dev/null").c_str()),
            0);
  const RunResult one = run_with_threads(dir, "data.txt 0 2 0", "1");
  ASSERT_EQ(one.status, 0) << one.err;
  const std::string model = read_file(dir / "infor.json");
  const RunResult two = run_with_threads(dir, "data.txt 0 2 0", "2");
  EXPECT_EQ(two.status, 0) << two.err;
  EXPECT_EQ(two.out, one.out);
  EXPECT_EQ(two.err, one.err);
  EXPECT_EQ(two.report, one.report);
  EXPECT_EQ(read_file(dir / "infor.json"), model);
}
