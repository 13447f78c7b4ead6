// Standard output of the run: prompts, summary and progress lines. Every write is checked, so
// that output lost to a full disk or a closed pipe ends the run instead of passing unseen.
#pragma once

#include <cstdarg>
#include <string>

// printf to standard output; a failed write ends the run through a FatalError (status 1).
// While the calling thread captures its output (capture_output), the text is appended to the
// capture buffer instead. A format that ends a line flushes standard output.
void print_out(const char* format, ...) __attribute__((format(printf, 1, 2)));
// vprintf onto the end of `text`; `args` is consumed as by vsnprintf.
void append_formatted(std::string& text, const char* format, std::va_list args);
// Flushes standard output and checks that everything written so far reached it.
void flush_out();
// Work done on another thread writes its lines into `buffer` (null: standard output again),
// to be written in the order of the sequential run once everything before it is written.
// Applies to the calling thread only; returns the previous buffer so that captures nest.
std::string* capture_output(std::string* buffer);
// Writes held lines through print_out (so into the caller's own capture, if any).
void print_held(const std::string& text);
