// Runs of the tool built with the allocation hook: one allocation made to fail at sampled points
// over a whole run, at one thread and at four, and memory running out for good. Every run ends
// with status 0 and the complete output, or with status 1, one message and a prefix of the
// sequential run's standard output: no signal, no sanitizer report, no hang.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/scratch.h"

namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct ToolRun {
  int status;  // -1: a signal (a hang is killed by the timeout)
  std::string out, err, report, model;
};

ToolRun run_tool(const fs::path& dir, const std::string& exe, const std::string& env) {
  const std::string cmd = "cd '" + dir.string() + "' && exec timeout -s KILL 120 env " + env +
                          " '" + exe + "' < answers.txt > out.txt 2> err.txt";
  const int raw = std::system(cmd.c_str());
  ToolRun r;
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  if (r.status == 137) r.status = -1;
  r.out = read_file(dir / "out.txt");
  r.err = read_file(dir / "err.txt");
  r.report = read_file(dir / "infor");
  r.model = read_file(dir / "infor.json");
  return r;
}

bool reports_a_fault(const std::string& err) {
  for (const char* sign : {"runtime error", "Sanitizer", "terminate called", "internal error"})
    if (err.find(sign) != std::string::npos) return true;
  return false;
}

// Whether the last line of err says that memory ran out (with the size asked for, where known).
bool ends_with_memory_line(const std::string& err) {
  const std::size_t start = err.size() >= 2 ? err.rfind('\n', err.size() - 2) : std::string::npos;
  const std::string last = err.substr(start == std::string::npos ? 0 : start + 1);
  if (last == "nalvo: out of memory\n") return true;
  const std::string sized = "nalvo: out of memory: ";
  const std::string tail = " bytes were asked for\n";
  return last.rfind(sized, 0) == 0 && last.size() > sized.size() + tail.size() &&
         last.compare(last.size() - tail.size(), tail.size(), tail) == 0;
}

// 1,500 cases, 3 folds, 2 repetitions, nominal and missing covariates.
class AllocFailure : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new fs::path(fs::path(test_scratch_dir()) / "alloc_failure");
    fs::create_directories(*dir_);
    const std::string cmd = "'" NALVO_GEN_EXE "' --cases 1500 --folds 3 --reps 2 --seed 7"
                            " --nominal 2 --categories 6 --missing-rate 0.03 --out '" +
                            dir_->string() + "/' > /dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const ToolRun ref = run_tool(*dir_, NALVO_EXE, "OMP_NUM_THREADS=1");
    ASSERT_EQ(ref.status, 0) << ref.err;
    reference_ = new ToolRun(ref);
  }
  static void TearDownTestSuite() {
    delete dir_;
    delete reference_;
  }

  // Checks one run against the sequential run: a complete run is that run to the byte, its
  // search counts in the model file included (a failure inside the run changed nothing); a
  // stopped one says that memory ran out. `what` names it.
  static void expect_clean_end(const ToolRun& r, const std::string& what) {
    EXPECT_FALSE(reports_a_fault(r.err)) << what << ":\n" << r.err;
    if (r.status == 0) {
      EXPECT_EQ(r.out, reference_->out) << what;
      EXPECT_EQ(r.report, reference_->report) << what;
      EXPECT_EQ(r.model, reference_->model) << what;
      return;
    }
    EXPECT_EQ(r.status, 1) << what << ":\n" << r.err;
    EXPECT_TRUE(ends_with_memory_line(r.err)) << what << ":\n" << r.err;
    EXPECT_EQ(r.out, reference_->out.substr(0, r.out.size())) << what << ": not a prefix";
  }

  // Fails each of `points` allocations, spread over the run's count, once.
  static void sweep(int threads, int points) {
    const std::string t = "OMP_NUM_THREADS=" + std::to_string(threads);
    const ToolRun counted = run_tool(*dir_, NALVO_FAULTS_EXE, t + " NALVO_COUNT_ALLOC=1");
    ASSERT_EQ(counted.status, 0) << counted.err;
    ASSERT_EQ(counted.out, reference_->out);
    const std::size_t at = counted.err.rfind("allocations: ");
    ASSERT_NE(at, std::string::npos);
    const long total = std::atol(counted.err.c_str() + at + 13);
    ASSERT_GT(total, 1000);
    int stopped = 0;
    for (int i = 0; i < points; i++) {
      // Evenly spread, with an odd offset so that the points fall on every kind of allocation.
      const long n = 1 + (static_cast<long>(i) * total) / points + (i * 37) % 101;
      const ToolRun r = run_tool(*dir_, NALVO_FAULTS_EXE, t + " NALVO_FAIL_ALLOC=" + std::to_string(n));
      expect_clean_end(r, "allocation " + std::to_string(n) + " of " + std::to_string(total) +
                              ", " + std::to_string(threads) + " threads");
      if (r.status == 1) stopped++;
    }
    EXPECT_GT(stopped, points / 2);  // the points did hit the run
  }

  static fs::path* dir_;
  static ToolRun* reference_;
};

fs::path* AllocFailure::dir_ = nullptr;
ToolRun* AllocFailure::reference_ = nullptr;

}  // namespace

TEST_F(AllocFailure, OneThread) { sweep(1, 24); }

TEST_F(AllocFailure, FourThreads) { sweep(4, 80); }

TEST_F(AllocFailure, FifteenThreads) { sweep(15, 30); }

// Memory running out for good, from early (the banner not yet out) to late (inside the folds),
// also with far more threads asked for than memory allows: status 1 and one message.
TEST_F(AllocFailure, MemoryRunningOut) {
  // The late points are fractions of the one-thread run's allocations, which the search's
  // buffers and the bounded search's skipped fits make a matter of the code, not of the data.
  const ToolRun counted = run_tool(*dir_, NALVO_FAULTS_EXE, "OMP_NUM_THREADS=1 NALVO_COUNT_ALLOC=1");
  ASSERT_EQ(counted.status, 0) << counted.err;
  const std::size_t at = counted.err.rfind("allocations: ");
  ASSERT_NE(at, std::string::npos);
  const long total = std::atol(counted.err.c_str() + at + 13);
  ASSERT_GT(total, 1000);
  for (const char* threads : {"1", "4", "1024"})
    for (long from : {1L, 40L, 400L, total / 3, total * 9 / 10}) {
      const ToolRun r = run_tool(*dir_, NALVO_FAULTS_EXE,
                             std::string("OMP_NUM_THREADS=") + threads + " NALVO_FAIL_ALLOC=" +
                                 std::to_string(from) + "+");
      const std::string what = std::to_string(from) + "+ with " + threads + " threads";
      ASSERT_EQ(r.status, 1) << what << ":\n" << r.err;
      expect_clean_end(r, what);
      // Threads that could not be started are said first.
      std::string err = r.err;
      if (err.rfind("nalvo: warning: the system would not start ", 0) == 0) err.erase(0, err.find('\n') + 1);
      const bool out_of_memory = err == "nalvo: out of memory\n" ||
                                 err.rfind("Numerical Recipes run-time error ...\n", 0) == 0;
      EXPECT_TRUE(out_of_memory) << what << ":\n" << r.err;
      EXPECT_TRUE(ends_with_memory_line(err)) << what << ":\n" << r.err;
    }
  // The first failure a std::string's: main's own handler speaks.
  const ToolRun early = run_tool(*dir_, NALVO_FAULTS_EXE, "OMP_NUM_THREADS=1 NALVO_FAIL_ALLOC=1+");
  EXPECT_EQ(early.err, "nalvo: out of memory\n");
}
