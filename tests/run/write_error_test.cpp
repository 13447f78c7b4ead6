// A report or a standard output that cannot be written in full ends the run with one line on
// standard error and status 1, never 0: a full device behind "infor" or behind standard output,
// and the checked writes of the report file on their own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "base/fatal_error.h"
#include "run/report.h"
#include "tool_run.h"

namespace {

using tool_run::Outcome;

const char* const kData = "3 2 1\n-1 1 3\n1 2.5 0\n0 3.5 1\n1 4 2\n";
const char* const kAnswers = "data.txt 0 2 1\n";

bool have_dev_full() { return access("/dev/full", W_OK) == 0; }

}  // namespace

TEST(WriteError, AReportOnAFullDeviceEndsWithStatusOne) {
  if (!have_dev_full()) GTEST_SKIP() << "no /dev/full";
  const std::string dir = tool_run::make_dir();
  tool_run::write_file(dir + "/data.txt", kData);
  ASSERT_EQ(symlink("/dev/full", (dir + "/infor").c_str()), 0);
  Outcome o = tool_run::run_in(dir, kAnswers);
  tool_run::remove_dir(dir);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "nalvo: cannot write report file \"infor\": No space left on device\n");
  // The run stops after growing, where the tree table is closed; standard output is intact.
  EXPECT_TRUE(o.out.ends_with("growing ...\ndone\n")) << o.out;
}

TEST(WriteError, StandardOutputOnAFullDeviceEndsWithStatusOne) {
  if (!have_dev_full()) GTEST_SKIP() << "no /dev/full";
  struct Case {
    const char* name;
    const char* answers;
  } cases[] = {
      // Every line is flushed as it is written: the banner's first line already fails.
      {"complete run", kAnswers},
      // Bad input later on: the lost output is met first, at the first line; status 1 either way.
      {"bad answer", "data.txt 0 0 1\n"},
  };
  for (const Case& c : cases) {
    const std::string dir = tool_run::make_dir();
    tool_run::write_file(dir + "/data.txt", kData);
    Outcome o = tool_run::run_in(dir, c.answers, "/dev/full");
    EXPECT_EQ(o.status, 1) << c.name;
    EXPECT_EQ(o.err.find('\n'), o.err.size() - 1) << c.name << ": " << o.err;
    EXPECT_EQ(o.err, "nalvo: cannot write to standard output: No space left on device\n") << c.name;
    // The run ends before it reads anything, so no report is started.
    EXPECT_FALSE(o.has_report) << c.name;
    tool_run::remove_dir(dir);
  }
}

TEST(WriteError, ReportWritesAndTheCloseAreChecked) {
  if (!have_dev_full()) GTEST_SKIP() << "no /dev/full";
  ReportFile r = open_report("/dev/full", "w");
  // The stream buffers: a short write succeeds, the flush in the close cannot.
  report_printf(r, "%d\n", 1);
  try {
    close_report(r);
    FAIL() << "close_report returned";
  } catch (const FatalError& e) {
    EXPECT_EQ(e.status, 1);
    EXPECT_EQ(e.message, "nalvo: cannot write report file \"/dev/full\": No space left on device\n");
  }
  EXPECT_EQ(r.f, nullptr);

  // A write larger than the buffer fails in report_printf itself.
  ReportFile big = open_report("/dev/full", "w");
  const std::string line(1 << 16, 'x');
  try {
    report_printf(big, "%s", line.c_str());
    FAIL() << "report_printf returned";
  } catch (const FatalError& e) {
    EXPECT_EQ(e.message, "nalvo: cannot write report file \"/dev/full\": No space left on device\n");
  }
  EXPECT_EQ(big.f, nullptr);
}
