// Result files: nothing under any name until the file is complete (so a kill leaves nothing),
// hidden names of writers that are gone removed by the next writer, links followed and devices
// written in place, failures naming the file and the cause.
#include "outfile/result_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "predict/predict_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace outfile;

std::set<std::string> entries(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

// A process number that ran and is gone.
long dead_pid() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  return static_cast<long>(child);
}

TEST(ResultFile, AppearsOnlyWhenCompleteAndReplacesTheOldFile) {
  ScratchDir dir;
  const std::string path = (dir.path / "pred.csv").string();
  std::ofstream(path) << "old";
  ResultFile f;
  ASSERT_EQ(open_result(path, f), "");
  ASSERT_EQ(std::fputs("new rows\n", f.stream) >= 0, true);
  // While it is written, a kill would leave the old file alone and nothing else.
  EXPECT_EQ(entries(dir.path), std::set<std::string>{"pred.csv"});
  EXPECT_EQ(read_text(path), "old");
  ASSERT_EQ(commit_result(f), "");
  EXPECT_EQ(read_text(path), "new rows\n");
  EXPECT_EQ(entries(dir.path), std::set<std::string>{"pred.csv"});
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  const mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);

  // An abandoned file leaves the old one as it was.
  ASSERT_EQ(open_result(path, f), "");
  std::fputs("half", f.stream);
  abandon_result(f);
  EXPECT_EQ(read_text(path), "new rows\n");
  EXPECT_EQ(entries(dir.path), std::set<std::string>{"pred.csv"});
}

TEST(ResultFile, RemovesHiddenNamesOfWritersThatAreGone) {
  ScratchDir dir;
  const std::string path = (dir.path / "pred.csv").string();
  const std::string stale = temp_name(path, dead_pid());
  const std::string live = temp_name(path, static_cast<long>(getppid()));
  EXPECT_EQ(fs::path(stale).parent_path(), dir.path);
  EXPECT_EQ(fs::path(stale).filename().string().rfind(".pred.csv.", 0), 0u) << stale;
  for (const std::string& p : {stale, live, (dir.path / ".pred.csv.12x.part").string(),
                               (dir.path / ".other.csv.1.part").string()})
    std::ofstream(p) << "left";
  ResultFile f;
  ASSERT_EQ(open_result(path, f), "");
  ASSERT_EQ(commit_result(f), "");
  EXPECT_EQ(entries(dir.path),
            (std::set<std::string>{"pred.csv", fs::path(live).filename().string(), ".pred.csv.12x.part",
                                   ".other.csv.1.part"}));
}

TEST(ResultFile, FollowsLinksWritesDevicesInPlaceAndNamesFailures) {
  ScratchDir dir;
  const fs::path real = dir.path / "real.csv", link = dir.path / "link.csv";
  std::ofstream(real) << "old";
  fs::create_symlink("real.csv", link);
  ResultFile f;
  ASSERT_EQ(open_result(link.string(), f), "");
  std::fputs("new", f.stream);
  ASSERT_EQ(commit_result(f), "");
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read_text(real), "new");

  ASSERT_EQ(open_result("/dev/null", f), "");
  std::fputs("nothing", f.stream);
  ASSERT_EQ(commit_result(f), "");
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  ASSERT_EQ(open_result("/dev/full", f), "");
  std::fputs("nothing", f.stream);
  EXPECT_EQ(commit_result(f), "cannot write \"/dev/full\": No space left on device");
  EXPECT_TRUE(fs::is_character_file("/dev/full"));

  const std::string missing = (dir.path / "no" / "pred.csv").string();
  EXPECT_EQ(open_result(missing, f), "cannot write \"" + missing + "\": No such file or directory");
  EXPECT_EQ(open_result(dir.path.string(), f), "cannot write \"" + dir.path.string() + "\": Is a directory");
  EXPECT_EQ(entries(dir.path), (std::set<std::string>{"real.csv", "link.csv"}));
}

}  // namespace
