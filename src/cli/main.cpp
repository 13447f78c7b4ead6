// Entry point: reads the command line, runs the tool with standard input for the answers the
// options do not give, and turns an early end into its message and exit status, after the
// output written so far has been flushed.
#include <cstdio>
#include <exception>
#include <new>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "analysis/error.h"
#include "base/fatal_error.h"
#include "cli/command_line.h"
#include "cli/run.h"

int main(int argc, char** argv) {
#ifdef __GLIBC__
  // One allocator arena for every thread. Threads allocate only as a fold or a node search
  // starts, so nothing waits on it; with an arena per thread each kept its own freed blocks,
  // tens of megabytes per thread on wide data.
  mallopt(M_ARENA_MAX, 1);
#endif
  try {
    const CommandLine cl = parse_command_line(argc, argv);
    if (cl.action != CommandAction::run) {
      std::fputs(cl.text.c_str(), stdout);
      return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
    }
    return nalvo_run(stdin, cl.options);
  } catch (const UsageError& e) {
    std::fprintf(stderr, "nalvo: %s\n%s\n", e.message.c_str(), kUsage);
    return 2;
  } catch (const nalvo::Error& e) {
    std::fflush(stdout);
    std::fputs(e.message.c_str(), stderr);
    return e.status;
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
  } catch (...) {
    std::fflush(stdout);
    std::fputs("nalvo: internal error\n", stderr);
    return 1;
  }
}
