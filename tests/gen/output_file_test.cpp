// The generator's files appear under their final names complete or not at all.
#include "gen/output_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/scratch.h"

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::size_t entries(const fs::path& dir) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

// Writes 100 KB, then fails as a full disk does.
bool fill_then_fail(std::FILE* f) {
  const std::string block(100000, 'x');
  std::fwrite(block.data(), 1, block.size(), f);
  errno = ENOSPC;
  return false;
}

}  // namespace

TEST(GenOutputFile, AFailedWriteLeavesWhatWasThereAndNoTemporaryFile) {
  const fs::path dir = fs::path(test_scratch_dir()) / "gen_output_file";
  fs::create_directories(dir);
  const std::string path = (dir / "data.txt").string();
  std::string error;
  EXPECT_FALSE(write_file_atomically(path, fill_then_fail, error));
  EXPECT_EQ(error, "nalvo-gen: writing \"" + path + "\" failed: No space left on device");
  EXPECT_EQ(entries(dir), 0u);

  // An earlier file stays as it was; a good write replaces it whole.
  std::ofstream(path) << "old\n";
  EXPECT_FALSE(write_file_atomically(path, fill_then_fail, error));
  EXPECT_EQ(slurp(path), "old\n");
  EXPECT_TRUE(write_file_atomically(path, [](std::FILE* f) { return std::fputs("new\n", f) >= 0; }, error));
  EXPECT_EQ(slurp(path), "new\n");
  EXPECT_EQ(entries(dir), 1u);

  // Nor is a folder or a device replaced by a file.
  fs::create_directories(dir / "sub");
  for (const std::string& target : {(dir / "sub").string(), std::string("/dev/null")}) {
    EXPECT_FALSE(write_file_atomically(target, [](std::FILE*) { return true; }, error));
    EXPECT_EQ(error, "nalvo-gen: cannot write \"" + target + "\": it exists and is not a regular file");
  }
  EXPECT_EQ(entries(dir), 2u);
  fs::remove_all(dir);
}
