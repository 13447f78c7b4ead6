// Checked writing to the report file.
#include "base/report_file.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "base/fatal_error.h"
#include "base/output.h"

namespace {
// Sends a report to a file or, when r.text is set, onto the end of a caller's string. The file
// operations clear errno first, so that a failure passed to report_failed carries its own reason
// or 0, and input_error then ends the run.
[[noreturn]] void report_failed(ReportFile& r, const char* what, int err) {
  if (r.f) {
    std::fclose(r.f);
    r.f = nullptr;
  }
  input_error("nalvo: cannot " + std::string(what) + " report file \"" + r.path + "\": " +
              (err ? std::strerror(err) : "write error"));
}
}  // namespace

ReportFile open_report(const std::string& path, const char* mode) {
  ReportFile r;
  r.path = path;
  errno = 0;
  r.f = std::fopen(path.c_str(), mode);
  if (!r.f) report_failed(r, "open", errno);
  return r;
}

ReportFile report_in_memory(std::string& text) {
  ReportFile r;
  r.text = &text;
  return r;
}

void report_printf(ReportFile& r, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  if (r.text != nullptr) {
    append_formatted(*r.text, format, args);
    va_end(args);
    return;
  }
  errno = 0;
  int written = std::vfprintf(r.f, format, args);
  va_end(args);
  if (written < 0 || std::ferror(r.f)) report_failed(r, "write", errno);
}

void flush_report(ReportFile& r) {
  if (r.text != nullptr) return;
  errno = 0;
  if (std::fflush(r.f) != 0 || std::ferror(r.f)) report_failed(r, "write", errno);
}

void close_report(ReportFile& r) {
  if (!r.f) return;
  errno = 0;
  bool bad = std::fflush(r.f) != 0 || std::ferror(r.f);
  // Saved now because fclose may change errno; the first failure is the one reported.
  int err = errno;
  std::FILE* f = r.f;
  // Cleared before fclose, which gives up the stream even when it fails, so neither report_failed
  // nor the destructor closes it twice.
  r.f = nullptr;
  if (std::fclose(f) != 0 && !bad) {
    bad = true;
    err = errno;
  }
  if (bad) report_failed(r, "write", err);
}
