// The thread count of a run, from OMP_NUM_THREADS or the machine.
#include "run/thread_count.h"

#include <cstdlib>
#include <string>
#include <thread>

#include "numeric/arrays.h"
#include "base/fatal_error.h"

int thread_count(const char* omp_value, unsigned hardware) {
  if (omp_value == nullptr) {
    if (hardware == 0) return 1;
    return hardware > static_cast<unsigned>(kMaxThreads) ? kMaxThreads : static_cast<int>(hardware);
  }
  // Digits only: a sign, blanks, a list ("4,2") or a unit are refused rather than guessed at.
  const std::string text(omp_value);
  long value = 0;
  bool good = !text.empty() && text.size() <= 6;
  for (char ch : text) {
    if (!good) break;
    if (ch < '0' || ch > '9') {
      good = false;
      break;
    }
    // The length test above already refuses long texts; a value past the bound stops
    // growing, so that no text of any length can overflow it.
    if (value <= kMaxThreads) value = value * 10 + (ch - '0');
  }
  if (!good || value < 1 || value > kMaxThreads)
    input_error("nalvo: OMP_NUM_THREADS must be a whole number from 1 to " +
                std::to_string(kMaxThreads) + ", not \"" + text + "\"");
  return static_cast<int>(value);
}

int run_thread_count() {
  return thread_count(std::getenv("OMP_NUM_THREADS"), std::thread::hardware_concurrency());
}
