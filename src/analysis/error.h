// The one error a caller of the library receives: nothing in it ends the process. Every early
// end of an analysis (bad input, a numerical stop, memory running out, a cancellation) arrives
// as an Error with the message and the exit status the program would have used.
#pragma once

#include <exception>
#include <string>

namespace nalvo {

enum class ErrorKind {
  bad_input,      // the table or the settings cannot be analysed (found before any work)
  fatal,          // the run stopped as the program stops: bad data, a numerical failure
  out_of_memory,  // an allocation failed
  cancelled,      // the caller's flag asked the analysis to stop
  internal,       // anything else: a fault of the library
};

struct Error : std::exception {
  ErrorKind kind = ErrorKind::internal;
  // The program's exit status for the same stop (1, or -1 for the engine's direct stops).
  int status = 1;
  // What the program writes on standard error, ending in a line break; empty for a direct stop
  // (its line is the last one of `output`).
  std::string message;
  // The standard-output lines printed before the stop, when the analysis kept its output.
  std::string output;

  Error(ErrorKind k, int s, std::string m) : kind(k), status(s), message(std::move(m)) {}
  const char* what() const noexcept override { return message.c_str(); }
};

// Runs `work` and turns whatever ends it early into an Error; an Error passes unchanged.
template <class Work>
auto guarded(Work&& work) -> decltype(work());

// The Error of the exception being handled (call inside a catch block).
Error current_error();

template <class Work>
auto guarded(Work&& work) -> decltype(work()) {
  try {
    return work();
  } catch (...) {
    throw current_error();
  }
}

}  // namespace nalvo
