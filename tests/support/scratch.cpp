/*
 * Keeps the directory in a function-local static, so mkdtemp runs once, on the first call, and the
 * destructor removes the tree at normal process exit, ignoring removal errors.
 */
#include "support/scratch.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>

namespace {
struct ScratchDir {
  std::string path;
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "nalvo_tests_XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    path = pattern + "/";
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};
}  // namespace

const std::string& test_scratch_dir() {
  static const ScratchDir dir;
  return dir.path;
}
