// Whole runs with the exact fit at several thread counts: a daughter's fit starts from its
// node's, and every thread count must still give the same report, standard output and model
// file, its search counts included.
#include <gtest/gtest.h>

#include <string>

#include "run/tool_run.h"

namespace {

struct ExactRun {
  int status = -1;
  std::string out, err, report, model;
};

ExactRun run_exact(const std::string& dir, const char* threads) {
  ExactRun r;
  r.status = tool_run::shell("cd '" + dir + "' && rm -f infor infor.json && '" NALVO_EXE
                             "' --fit exact --threads " + threads + " < answers.txt > out 2> err");
  r.out = tool_run::slurp(dir + "/out");
  r.err = tool_run::slurp(dir + "/err");
  r.report = tool_run::slurp(dir + "/infor");
  r.model = tool_run::slurp(dir + "/infor.json");
  return r;
}

class ExactThreads : public testing::TestWithParam<const char*> {};

TEST_P(ExactThreads, SameRunAtEveryThreadCount) {
  const std::string dir = tool_run::make_dir();
  ASSERT_EQ(tool_run::shell("'" NALVO_GEN_EXE "' " + std::string(GetParam()) + " --out '" + dir +
                            "/' > /dev/null"),
            0);
  const ExactRun one = run_exact(dir, "1");
  ASSERT_EQ(one.status, 0) << one.err;
  for (const char* threads : {"2", "7"}) {
    const ExactRun r = run_exact(dir, threads);
    EXPECT_EQ(r.status, one.status) << threads;
    EXPECT_EQ(r.out, one.out) << threads;
    EXPECT_EQ(r.err, one.err) << threads;
    EXPECT_EQ(r.report, one.report) << threads;
    EXPECT_EQ(r.model, one.model) << threads;
  }
  tool_run::shell("rm -rf '" + dir + "'");
}

INSTANTIATE_TEST_SUITE_P(
    DataSets, ExactThreads,
    testing::Values("--cases 3000 --outcomes 3 --continuous 3 --ordinal 1 --nominal 2 --missing-rate 0.02 --depth 3 --folds 4 --reps 1 --seed 5",
                    "--cases 1500 --outcomes 5 --continuous 2 --nominal 1 --depth 2 --folds 3 --reps 2 --seed 9"));

}  // namespace
