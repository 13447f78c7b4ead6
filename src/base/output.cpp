// Checked writes to standard output, and the per-thread capture that holds the lines of work
// done on other threads until their turn in the run's order.
#include "base/output.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/fatal_error.h"

namespace {
// The only per-thread state of the run: where this thread's lines go (null: standard output).
// It has to reach print_out calls deep inside the node fit, which knows nothing of threads.
thread_local std::string* held_lines = nullptr;

[[noreturn]] void output_failed(int err) {
  std::clearerr(stdout);
  input_error(std::string("nalvo: cannot write to standard output: ") +
              (err ? std::strerror(err) : "write error"));
}
}  // namespace

void append_formatted(std::string& text, const char* format, std::va_list args) {
  std::va_list again;
  va_copy(again, args);
  const int size = std::vsnprintf(nullptr, 0, format, args);
  if (size > 0) {
    const std::size_t at = text.size();
    text.resize(at + static_cast<std::size_t>(size) + 1);
    std::vsnprintf(text.data() + at, static_cast<std::size_t>(size) + 1, format, again);
    text.resize(at + static_cast<std::size_t>(size));
  }
  va_end(again);
}

void print_out(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  if (held_lines != nullptr) {
    append_formatted(*held_lines, format, args);
    va_end(args);
    return;
  }
  errno = 0;
  int written = std::vprintf(format, args);
  va_end(args);
  if (written < 0 || std::ferror(stdout)) output_failed(errno);
  // Every finished line reaches a file or pipe at once: a run's log shows its progress as it
  // happens, not when the run ends.
  const std::size_t len = std::strlen(format);
  if (len > 0 && format[len - 1] == '\n') flush_out();
}

void flush_out() {
  errno = 0;
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) output_failed(errno);
}

std::string* capture_output(std::string* buffer) {
  std::string* previous = held_lines;
  held_lines = buffer;
  return previous;
}

void print_held(const std::string& text) {
  if (text.empty()) return;
  print_out("%s", text.c_str());
  if (held_lines == nullptr) flush_out();
}
