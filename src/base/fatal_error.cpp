// The fatal-error routines: each throws the FatalError that ends the run.
#include "base/fatal_error.h"

void nrerror(const char* message) {
  std::string text = "Numerical Recipes run-time error ...\n";
  text += message;
  text += "\n...now exiting to system...\n";
  throw FatalError{1, text};
}

void stop_run(int status) { throw FatalError{status, std::string()}; }

void input_error(const std::string& line) { throw FatalError{1, line + "\n"}; }
