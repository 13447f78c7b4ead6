// The whole pipeline against stored results: a small generated data set (tests/data/golden, made
// by `nalvo-gen --cases 700 --outcomes 3 --nominal 1 --ordinal 1 --continuous 2 --missing-rate
// 0.05 --depth 2 --seed 21 --folds 4 --reps 2`) is run by the program, and its report and standard
// output must be the stored ones byte for byte, at one thread and at four. A change that is meant
// to change them replaces the stored files with the new run's, in the same commit. The model
// file is left to its own tests.
#include <gtest/gtest.h>

#include <string>

#include "tool_run.h"

namespace {

using tool_run::slurp;

TEST(Golden, ReportAndStandardOutputAreTheStoredOnes) {
  const std::string golden = NALVO_TEST_DATA "/golden/";
  for (const char* threads : {"1", "4"}) {
    const std::string dir = tool_run::make_dir();
    tool_run::write_file(dir + "/data.txt", slurp(golden + "data.txt"));
    tool_run::write_file(dir + "/answers", slurp(golden + "answers.txt"));
    const int status = tool_run::shell("cd '" + dir + "' && OMP_NUM_THREADS=" + threads + " '" NALVO_EXE
                                       "' < answers > out 2> err");
    EXPECT_EQ(status, 0) << threads << " threads";
    EXPECT_EQ(slurp(dir + "/err"), "") << threads << " threads";
    EXPECT_EQ(slurp(dir + "/infor"), slurp(golden + "infor")) << threads << " threads";
    EXPECT_EQ(slurp(dir + "/out"), slurp(golden + "stdout")) << threads << " threads";
    tool_run::remove_dir(dir);
  }
}

}  // namespace
