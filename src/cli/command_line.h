// The command line of nalvo: options that answer the prompts, the thread count and the seed,
// a CSV file with its columns' roles, --help and --version.
#pragma once

#include <string>

#include "run/run_options.h"

enum class CommandAction { run, help, version };

struct CommandLine {
  CommandAction action = CommandAction::run;
  RunOptions options;
  std::string text;  // the help text, or the version line
};

// A command line that cannot be run: one line saying why; the caller adds the usage and ends
// with status 2, before anything is read.
struct UsageError {
  std::string message;
};

extern const char* const kUsage;

CommandLine parse_command_line(int argc, const char* const* argv);
