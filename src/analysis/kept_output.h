// The standard-output lines of one step of an analysis, held for the caller or printed, and
// the warnings the program writes on standard error.
#pragma once

#include <string>
#include <vector>

#include "analysis/analysis.h"

namespace nalvo {

// While it lives, the calling thread's lines go to `text` (OutputMode::keep) or to standard
// output (print). Lines of work on the pool reach this thread's capture in the run's order.
class KeptOutput {
 public:
  KeptOutput(OutputMode mode, std::string& text);
  ~KeptOutput();
  KeptOutput(const KeptOutput&) = delete;
  KeptOutput& operator=(const KeptOutput&) = delete;

 private:
  bool keep_;
  std::string* previous_ = nullptr;
};

// One warning line (no line break): kept, and with OutputMode::print written to standard error
// after standard output is flushed, where the program writes it.
void warn(OutputMode mode, std::vector<std::string>& warnings, std::string line);

// Runs `work` under a KeptOutput into `text`; an early end becomes an Error that carries the
// lines kept so far.
template <class Work>
void with_output(OutputMode mode, std::string& text, Work&& work) {
  try {
    KeptOutput kept(mode, text);
    work();
  } catch (...) {
    Error e = current_error();
    e.output = text;
    throw e;
  }
}

}  // namespace nalvo
