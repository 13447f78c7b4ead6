// Helpers shared by the viewer's tests: fixture paths, whole-file reading, a fresh scratch
// directory per test, and plain string searches over a rendered page.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/scratch.h"

namespace view_test {

inline std::string fixture(const std::string& name) { return std::string(NALVO_TEST_DATA) + "/view/" + name; }

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// A directory of its own for the running test, emptied first.
inline std::filesystem::path scratch_dir() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string("nalvo_view_") + info->test_suite_name() + "_" + info->name();
  for (char& c : name)
    if (c == '/') c = '_';
  auto dir = std::filesystem::path(test_scratch_dir()) / name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

// Text between `open` (searched from `from`) and the next `close`; empty if absent.
inline std::string between(const std::string& s, const std::string& open, const std::string& close,
                           std::size_t from = 0) {
  std::size_t a = s.find(open, from);
  if (a == std::string::npos) return "";
  a += open.size();
  std::size_t b = s.find(close, a);
  return b == std::string::npos ? "" : s.substr(a, b - a);
}

inline int count(const std::string& s, const std::string& what) {
  int n = 0;
  for (std::size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + what.size())) n++;
  return n;
}

}  // namespace view_test
