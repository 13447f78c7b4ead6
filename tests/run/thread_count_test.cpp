// The thread count: the machine's by default, OMP_NUM_THREADS as given when set, and one line
// with status 1 for a value that is not a whole number from 1 to the limit.
#include <gtest/gtest.h>

#include "numeric/arrays.h"
#include "base/fatal_error.h"
#include "run/thread_count.h"

TEST(ThreadCount, MachineOrVariable) {
  struct Row {
    const char* omp;
    unsigned hardware;
    int want;
  } rows[] = {
      {nullptr, 15, 15}, {nullptr, 0, 1},  {nullptr, 5000, kMaxThreads},
      {"1", 15, 1},      {"7", 2, 7},      {"0015", 4, 15},
      {"1024", 8, 1024},
      // The digit 9 is a digit like the others, at every place.
      {"9", 2, 9},       {"19", 2, 19},    {"99", 2, 99},  {"909", 2, 909}, {"1009", 2, 1009},
  };
  for (const Row& r : rows)
    EXPECT_EQ(thread_count(r.omp, r.hardware), r.want) << (r.omp ? r.omp : "unset");
}

TEST(ThreadCount, BadValuesEndTheRun) {
  for (const char* bad : {"", "0", "-1", "+2", "2.5", "4,2", "3 ", "x", "1025", "1029", "9999", "999999", "9999999", "99999999999",
                          "99999999999999999999", "184467440737095516160"}) {
    try {
      thread_count(bad, 8);
      ADD_FAILURE() << "\"" << bad << "\"";
    } catch (const FatalError& e) {
      EXPECT_EQ(e.status, 1);
      EXPECT_EQ(e.message, "nalvo: OMP_NUM_THREADS must be a whole number from 1 to 1024, not \"" +
                               std::string(bad) + "\"\n");
    }
  }
}
