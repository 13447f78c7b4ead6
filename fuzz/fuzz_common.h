// Shared by the fuzz targets: how one fuzz input is cut into the prompt answers and the data
// file, and a memory stream over a byte range.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace fuzz {

// A fuzz input is "answers \0 data": the bytes up to the first NUL are the answers to the
// prompts, everything after it the data file (which may hold further NULs). An input without
// a NUL is a data file answered with "0 2 1" (no missing data, 2 folds, 1 repetition).
struct Split {
  std::string answers;
  std::string data;
};

inline Split split_input(const std::uint8_t* bytes, std::size_t size) {
  const char* p = reinterpret_cast<const char*>(bytes);
  const void* nul = std::memchr(p, '\0', size);
  if (!nul) return {"0 2 1\n", std::string(p, size)};
  const std::size_t cut = static_cast<const char*>(nul) - p;
  return {std::string(p, cut), std::string(p + cut + 1, size - cut - 1)};
}

// fmemopen refuses an empty buffer on some C libraries; a lone blank reads the same as nothing.
inline std::FILE* memory_stream(const std::string& text) {
  static const char blank[] = " ";
  if (text.empty()) return fmemopen(const_cast<char*>(blank), 1, "r");
  return fmemopen(const_cast<char*>(text.data()), text.size(), "r");
}

}  // namespace fuzz
