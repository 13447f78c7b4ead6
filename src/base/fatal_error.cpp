// The fatal-error routines: each throws the FatalError that ends the run.
#include "base/fatal_error.h"

#include <new>

// Builds the text of a stop and throws it as a FatalError, printing nothing itself, so the wording
// travels inside the exception to whoever catches it. Only memory_error sets the out_of_memory
// flag, and is_out_of_memory reads it back.
void nrerror(const char* message) {
  std::string text = "Numerical Recipes run-time error ...\n";
  text += message;
  text += "\n...now exiting to system...\n";
  throw FatalError{1, text};
}

void memory_error(const char* message, double bytes) {
  std::string text = "Numerical Recipes run-time error ...\n";
  text += message;
  text += "\n...now exiting to system...\n";
  // The negated comparison also catches NaN, and the bound keeps the cast below within unsigned
  // long long, which ends near 1.8e19.
  if (bytes < 0 || !(bytes < 1e19)) {
    text += bytes < 0 ? "nalvo: out of memory\n" : "nalvo: out of memory: more than 10^19 bytes were asked for\n";
  } else {
    // Whole bytes in groups of three digits: read by people choosing a limit.
    const std::string digits = std::to_string(static_cast<unsigned long long>(bytes));
    std::string grouped;
    for (std::size_t i = 0; i < digits.size(); i++) {
      // A comma goes in where the digits left are a multiple of three: 1234567 gets them at i = 1
      // and i = 4, giving 1,234,567.
      if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
      grouped += digits[i];
    }
    text += "nalvo: out of memory: " + grouped + " bytes were asked for\n";
  }
  throw FatalError{1, text, true};
}

bool is_out_of_memory(const std::exception_ptr& error) {
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const std::bad_alloc&) {
    return true;
  } catch (const FatalError& e) {
    return e.out_of_memory;
  } catch (...) {
    return false;
  }
}

void stop_run(int status) { throw FatalError{status, std::string()}; }

void input_error(const std::string& line) { throw FatalError{1, line + "\n"}; }
