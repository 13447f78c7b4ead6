// Entry point: runs the tool on standard input and turns an early end into its message and
// exit status, after the output written so far has been flushed.
#include <cstdio>
#include <exception>
#include <new>

#include "numeric/arrays.h"
#include "numeric/fatal_error.h"
#include "run/run.h"

int main() {
  try {
    return nalvo_run(stdin);
  } catch (const FatalError& e) {
    std::fflush(stdout);
    std::fputs(e.message.c_str(), stderr);
    return e.status;
  } catch (const std::bad_alloc&) {
    std::fflush(stdout);
    std::fputs("nalvo: out of memory\n", stderr);
    return 1;
  } catch (const std::exception& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "nalvo: internal error: %s\n", e.what());
    return 1;
  }
}
