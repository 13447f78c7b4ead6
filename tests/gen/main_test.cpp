// The nalvo-gen command: files written where asked, the same bytes for the same seed, and bad
// options refused with one line on standard error, status 1 and no file written.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/scratch.h"

namespace fs = std::filesystem;

namespace {

struct Result {
  int status = -1;
  std::string out, err;
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Each test works in a scratch folder named after the process id and the test, so tests running at
// the same time do not share files. It is emptied before use, because an earlier run may have had
// the same id.
class GenCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::path(test_scratch_dir()) /
          ("nalvo_gen_test_" + std::to_string(::getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  // The shell splits `args` into options, and relative `--out` paths land in `dir` because of the
  // `cd`. Both captures are deleted once read, leaving only what the command wrote.
  Result run(const std::string& args) {
    const fs::path out = dir / "stdout", err = dir / "stderr";
    std::string cmd = "cd '" + dir.string() + "' && '" NALVO_GEN_EXE "' " + args + " >'" +
                      out.string() + "' 2>'" + err.string() + "'";
    int raw = std::system(cmd.c_str());
    Result r;
    // `std::system` returns a wait status, not an exit code; -1 stands for a shell that did not
    // exit normally.
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = slurp(out);
    r.err = slurp(err);
    fs::remove(out);
    fs::remove(err);
    return r;
  }

  fs::path dir;
};

}  // namespace

TEST_F(GenCommandTest, SameSeedSameBytesInBothOutputForms) {
  const std::string opts = "--cases 700 --outcomes 4 --missing-rate 0.03 --ignored 1 --seed 99";
  // A trailing slash makes `--out` a folder holding data.txt and answers.txt; without it, the
  // value is a prefix, giving b.txt and b-answers.txt.
  Result a = run(opts + " --out a/");
  ASSERT_EQ(a.status, 0) << a.err;
  EXPECT_NE(a.out.find("planted tree"), std::string::npos);
  Result b = run(opts + " --out b");
  ASSERT_EQ(b.status, 0) << b.err;
  const std::string data = slurp(dir / "a" / "data.txt");
  // The 9 is the default 3 continuous, 3 ordinal and 2 nominal covariates plus the 1 ignored
  // column.
  EXPECT_EQ(data.rfind("700 9 4\n", 0), 0u);
  EXPECT_EQ(slurp(dir / "b.txt"), data);
  EXPECT_EQ(slurp(dir / "a" / "answers.txt"), "data.txt\n1\n-9\n5\n1\n");
  EXPECT_EQ(slurp(dir / "b-answers.txt"), "b.txt\n1\n-9\n5\n1\n");
  ASSERT_EQ(
      run("--cases 700 --outcomes 4 --missing-rate 0.03 --ignored 1 --seed 98 --out c").status, 0);
  EXPECT_NE(slurp(dir / "c.txt"), data);
}

TEST_F(GenCommandTest, HelpDocumentsEveryOption) {
  Result r = run("--help");
  EXPECT_EQ(r.status, 0);
  for (const char* opt :
       {"--cases", "--out", "--outcomes", "--continuous", "--ordinal", "--nominal", "--levels",
        "--categories", "--ignored", "--depth", "--missing-rate", "--missing-code", "--seed",
        "--folds", "--reps", "--data-name", "--no-shuffle"})
    EXPECT_NE(r.out.find(opt), std::string::npos) << opt;
}

TEST_F(GenCommandTest, BadOptionsAndUnwritableOutputGiveOneLineAndStatusOne) {
  for (const char* args :
       {"--cases 10 --out x --outcomes 31", "--cases ten --out x", "--out x",
        "--cases 10 --out x --frobnicate", "--cases 10 --out no/such/folder/x"}) {
    Result r = run(args);
    EXPECT_EQ(r.status, 1) << args;
    EXPECT_EQ(r.out, "") << args;
    ASSERT_FALSE(r.err.empty()) << args;
    // The first newline must also be the last character, so the message is exactly one line.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << args << ": " << r.err;
    EXPECT_EQ(r.err.rfind("nalvo-gen: ", 0), 0u) << r.err;
  }
  EXPECT_FALSE(fs::exists(dir / "x.txt"));
}

TEST_F(GenCommandTest, AFullStandardOutputIsNamed) {
  for (const char* args : {"--cases 100 --out a/", "--help"}) {
    // Writes to /dev/full fail with ENOSPC. `run` cannot be used here, since it sends standard
    // output to a file.
    const std::string cmd = "cd '" + dir.string() + "' && '" NALVO_GEN_EXE "' " + args + " > /dev/full 2> err";
    const int raw = std::system(cmd.c_str());
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 1) << args;
    EXPECT_EQ(slurp(dir / "err"), "nalvo-gen: cannot write standard output: No space left on device\n") << args;
  }
  // The files were complete before the summary was printed.
  EXPECT_EQ(slurp(dir / "a" / "answers.txt"), "data.txt\n0\n5\n1\n");
}

// A disk of 64 KB, mounted in a mount namespace of its own, fills up during the data file.
TEST_F(GenCommandTest, AFullDiskLeavesNoFileUnderItsFinalName) {
  if (std::system("unshare -m true 2>/dev/null") != 0) GTEST_SKIP() << "no mount namespace here";
  const std::string disk = (dir / "disk").string();
  fs::create_directories(disk);
  // The captures go to the parent folder, outside the full disk, where they outlive the namespace.
  // The listing has to be taken inside, as the mount is not visible from here. The escaped `$?` is
  // left for the inner shell to expand. With 11 columns of at least two bytes, 20000 cases need
  // over 440,000 bytes, far beyond 64 KB.
  const std::string cmd = "unshare -m sh -c \"mount -t tmpfs -o size=64k tmpfs '" + disk + "' && cd '" + disk +
                          "' && '" NALVO_GEN_EXE "' --cases 20000 --out pre > ../out 2> ../err; echo \\$? > ../status;"
                          " ls -A > ../listing\"";
  // A failed mount also skips the `cd`, yet the final `ls` can still return 0, so the missing
  // listing is what reveals it.
  if (std::system(cmd.c_str()) != 0 || !fs::exists(dir / "listing")) GTEST_SKIP() << "cannot mount a tmpfs here";
  EXPECT_EQ(slurp(dir / "status"), "1\n");
  EXPECT_EQ(slurp(dir / "err"), "nalvo-gen: writing \"pre.txt\" failed: No space left on device\n");
  EXPECT_EQ(slurp(dir / "out"), "");
  // `ls -A` shows dot files too, so this rules out a leftover temporary file as well.
  EXPECT_EQ(slurp(dir / "listing"), "");
}
