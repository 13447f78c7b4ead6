// Captured output: a thread's lines go to its buffer while it captures, captures nest, other
// threads keep writing where they did, and held lines are written through print_out.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "base/output.h"

TEST(Output, CapturesAreHeldPerThreadAndNest) {
  std::string outer, inner, other;
  std::string* before = capture_output(&outer);
  print_out("%d of %d-fold CVs finished\n", 1, 5);
  std::string* previous = capture_output(&inner);
  EXPECT_EQ(previous, &outer);
  print_out("growing ...\n");
  std::thread t([&] {
    capture_output(&other);
    print_out("done\n");
    capture_output(nullptr);
  });
  t.join();
  capture_output(previous);
  print_held(inner);
  print_held(std::string());
  EXPECT_EQ(capture_output(before), &outer);
  EXPECT_EQ(outer, "1 of 5-fold CVs finished\ngrowing ...\n");
  EXPECT_EQ(inner, "growing ...\n");
  EXPECT_EQ(other, "done\n");
}

TEST(Output, WithoutCaptureLinesGoToStandardOutput) {
  testing::internal::CaptureStdout();
  print_out("round %d\n", 2);
  print_held("========\n");
  flush_out();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "round 2\n========\n");
}
