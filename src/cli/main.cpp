// Entry point: reads the command line, runs the tool with standard input for the answers the
// options do not give, and turns an early end into its message and exit status, after the
// output written so far has been flushed.
#include <cstdio>
#include <exception>
#include <new>

#include "cli/command_line.h"
#include "numeric/fatal_error.h"
#include "numeric/fatal_error.h"
#include "run/run.h"

int main(int argc, char** argv) {
  CommandLine cl;
  try {
    cl = parse_command_line(argc, argv);
  } catch (const UsageError& e) {
    std::fprintf(stderr, "nalvo: %s\n%s\n", e.message.c_str(), kUsage);
    return 2;
  }
  if (cl.action != CommandAction::run) {
    std::fputs(cl.text.c_str(), stdout);
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
  }
  try {
    return nalvo_run(stdin, cl.options);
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
