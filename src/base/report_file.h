// The report file's handle: every write is checked, and a failure ends the run with the
// file's name and the reason, so that a half-written report is never passed off as complete.
#pragma once

#include <cstdio>
#include <string>

// An open report file. Closed (and checked) by close_report; a handle dropped during a stop
// is closed quietly, so what was written before the stop stays in the file. A report kept in
// memory (report_in_memory) has no file: its writes are appended to `text`.
struct ReportFile {
  std::FILE* f = nullptr;
  std::string path;
  std::string* text = nullptr;
  ReportFile() = default;
  ReportFile(const ReportFile&) = delete;
  ReportFile& operator=(const ReportFile&) = delete;
  ReportFile(ReportFile&& o) noexcept : f(o.f), path(std::move(o.path)), text(o.text) { o.f = nullptr; }
  ~ReportFile() {
    if (f) std::fclose(f);
  }
};

// mode "w" or "a". A file that cannot be opened ends the run with its name and the reason.
ReportFile open_report(const std::string& path, const char* mode);
// A report whose sections are appended to `text`, which must outlive it.
ReportFile report_in_memory(std::string& text);
void report_printf(ReportFile& r, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Hands what was written so far to the file; a failure ends the run.
void flush_report(ReportFile& r);
// Flushes and closes; a failure ends the run: the report is not complete.
void close_report(ReportFile& r);
