// Makes the tool's allocations fail as the environment asks, for the allocation-failure tests:
//   NALVO_FAIL_ALLOC=N    allocation N of the process fails (counted from the start)
//   NALVO_FAIL_ALLOC=N+   allocation N and every later one fail (memory running out)
//   NALVO_COUNT_ALLOC=1   the number of allocations made is written to standard error at exit
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "faults/alloc_hook.h"

namespace {
void report_count() {
  std::fprintf(stderr, "allocations: %ld\n", allocations_made());
}

struct FromEnvironment {
  FromEnvironment() {
    if (const char* count = std::getenv("NALVO_COUNT_ALLOC"); count != nullptr && *count == '1')
      std::atexit(report_count);
    const char* fail = std::getenv("NALVO_FAIL_ALLOC");
    if (fail == nullptr || *fail == '\0') return;
    char* end = nullptr;
    const long at = std::strtol(fail, &end, 10);
    if (at < 1) return;
    fail_allocation(at - allocations_made(), std::strcmp(end, "+") == 0);
  }
} from_environment;
}  // namespace
