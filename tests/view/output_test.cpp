// Where nalvo-view writes: a page left by a writer that was killed is cleaned up by the next
// one, and a failed write names the file or standard output and the cause.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "view_test_util.h"

namespace fs = std::filesystem;

namespace {

int run_view(const fs::path& dir, const std::string& args) {
  const std::string cmd = "cd '" + dir.string() + "' && '" NALVO_VIEW_EXE "' " + args + " 2> err.txt";
  const int raw = std::system(cmd.c_str());
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

}  // namespace

TEST(NalvoViewOutput, LeavesNothingButThePageAndNamesWriteFailures) {
  const fs::path dir = view_test::scratch_dir();
  fs::copy_file(view_test::fixture("mixed_3reps.infor"), dir / "infor");
  fs::copy_file(view_test::fixture("mixed_3reps.infor.json"), dir / "infor.json");
  const pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  const std::string stale = ".page.html." + std::to_string(child) + ".part";
  view_test::write_file((dir / stale).string(), "<html>half");
  ASSERT_EQ(run_view(dir, "--out page.html infor"), 0) << view_test::slurp((dir / "err.txt").string());
  EXPECT_FALSE(fs::exists(dir / stale));
  for (const auto& e : fs::directory_iterator(dir))
    EXPECT_NE(e.path().filename().string().rfind(".page.html", 0), 0u) << e.path();

  EXPECT_EQ(run_view(dir, "--text infor > /dev/full"), 1);
  EXPECT_EQ(view_test::slurp((dir / "err.txt").string()),
            "nalvo-view: cannot write to standard output: No space left on device\n");
  EXPECT_EQ(run_view(dir, "--out /dev/full infor"), 1);
  EXPECT_EQ(view_test::slurp((dir / "err.txt").string()), "nalvo-view: cannot write \"/dev/full\": No space left on device\n");
}
