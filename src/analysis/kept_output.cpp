// Output of an analysis step: the thread's capture set and restored around it.
#include "analysis/kept_output.h"

#include <cstdio>

#include "base/output.h"

namespace nalvo {

KeptOutput::KeptOutput(OutputMode mode, std::string& text) : keep_(mode == OutputMode::keep) {
  if (keep_) previous_ = capture_output(&text);
}

KeptOutput::~KeptOutput() {
  if (keep_) capture_output(previous_);
}

void warn(OutputMode mode, std::vector<std::string>& warnings, std::string line) {
  if (mode == OutputMode::print) {
    flush_out();
    std::fprintf(stderr, "%s\n", line.c_str());
  }
  warnings.push_back(std::move(line));
}

}  // namespace nalvo
