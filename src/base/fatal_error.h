// The one mechanism by which a run ends early: a FatalError that main turns into the message
// and the exit status, so that tests can catch a stop in-process.
#pragma once

#include <exception>
#include <string>

// Thrown by every path that ends the run. `status` is the process exit status (1, or -1 for
// the direct stops); `message` is written to standard error by main, after standard output
// has been flushed. A direct stop prints its own line on standard output before throwing.
struct FatalError {
  int status;
  std::string message;
  // Memory ran out: unlike every other stop, a second try at the same step may well succeed,
  // so nothing may take this stop for one that the same work would meet again.
  bool out_of_memory = false;
};

// The fatal-error routine: three lines on standard error, exit status 1.
[[noreturn]] void nrerror(const char* message);
// nrerror's three lines for an allocation of `bytes` that failed, then one line saying that
// memory ran out and how much was asked for (not said when `bytes` is negative: not known).
[[noreturn]] void memory_error(const char* message, double bytes);
// Whether `error` (null: none) is memory running out: a std::bad_alloc, or a FatalError that
// says so.
bool is_out_of_memory(const std::exception_ptr& error);
// A direct stop with the given status and nothing on standard error.
[[noreturn]] void stop_run(int status);
// Bad input: one line (a trailing newline is added) on standard error, exit status 1.
[[noreturn]] void input_error(const std::string& line);
