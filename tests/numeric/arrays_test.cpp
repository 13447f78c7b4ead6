// The allocators and the fatal-error routine.
#include <gtest/gtest.h>

#include "numeric/arrays.h"
#include "base/fatal_error.h"

// Checks nrerror and the allocators through the FatalError they throw, whose status and text can
// be compared without ending the test process. Bad sizes must reach the caller by that same route,
// while zero sizes are valid.
TEST(Nrerror, WritesThreeLinesAndStatusOne) {
  try {
    nrerror("error in allocate posi");
    FAIL();
  } catch (const FatalError& e) {
    EXPECT_EQ(e.status, 1);
    EXPECT_EQ(e.message,
              "Numerical Recipes run-time error ...\nerror in allocate posi\n...now exiting to system...\n");
  }
}

// The routine adds its own newline after the text, so one already there gives two in a row.
TEST(Nrerror, TrailingNewlineLeavesAnEmptyLine) {
  try {
    nrerror("error in find_covmat()\n");
    FAIL();
  } catch (const FatalError& e) {
    EXPECT_EQ(e.message,
              "Numerical Recipes run-time error ...\nerror in find_covmat()\n\n...now exiting to system...\n");
  }
}

TEST(Allocators, ZeroElementsIsNotAFailure) {
  EXPECT_TRUE(dvector(0).empty());
  EXPECT_TRUE(ivector(0).empty());
  EXPECT_EQ(matrix(0, 5).size(), 0u);
  // Three rows of no columns still count as three rows.
  EXPECT_EQ(imatrix(3, 0).size(), 3u);
}

TEST(Allocators, FailureGoesThroughNrerrorWithTheAllocatorsMessage) {
  struct Row {
    const char* name;
    void (*call)();
    const char* message;
  } rows[] = {
      {"dvector", [] { dvector(-1); }, "allocation failure in dvector()"},
      {"ivector", [] { ivector(-1); }, "allocation failure in ivector()"},
      {"matrix", [] { matrix(-1, 2); }, "error in matrix"},
      {"imatrix", [] { imatrix(2, -1); }, "error in imatrix"},
      {"huge dvector", [] { dvector(1L << 62); }, "allocation failure in dvector()"},
  };
  for (const Row& row : rows) {
    try {
      row.call();
      // Unlike FAIL, this does not return, so the remaining rows still run.
      ADD_FAILURE() << row.name;
    } catch (const FatalError& e) {
      EXPECT_EQ(e.status, 1) << row.name;
      // The newlines on both sides require the message to fill a whole line.
      EXPECT_NE(e.message.find(std::string("\n") + row.message + "\n"), std::string::npos) << row.name;
    }
  }
}

TEST(Allocators, MatrixRowsAreSeparateBlocks) {
  FMatrix m = matrix(3, 4);
  m[1] = dvector(7);  // a row replaced by a block of its own
  EXPECT_EQ(m[0].size(), 4u);
  EXPECT_EQ(m[1].size(), 7u);
  // The rows now have lengths 4, 7 and 4, so freeing must not depend on equal rows.
  free_matrix(m, 3);
  EXPECT_EQ(m.size(), 0u);
}
