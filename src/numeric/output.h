// Standard output of the run: prompts, summary and progress lines. Every write is checked, so
// that output lost to a full disk or a closed pipe ends the run instead of passing unseen.
#pragma once

// printf to standard output; a failed write ends the run through a FatalError (status 1).
void print_out(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Flushes standard output and checks that everything written so far reached it.
void flush_out();
