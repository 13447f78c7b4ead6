// Checked writes to standard output.
#include "numeric/output.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "numeric/arrays.h"

namespace {
// The stream's error flag is cleared first, so that later checks do not report the same failure
// again.
[[noreturn]] void output_failed(int err) {
  std::clearerr(stdout);
  input_error(std::string("nalvo: cannot write to standard output: ") +
              (err ? std::strerror(err) : "write error"));
}
}  // namespace

void print_out(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  // A stale errno would name the wrong cause; 0 yields "write error".
  errno = 0;
  int written = std::vprintf(format, args);
  va_end(args);
  if (written < 0 || std::ferror(stdout)) output_failed(errno);
}

void flush_out() {
  errno = 0;
  // Buffered text may fail only here.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) output_failed(errno);
}
