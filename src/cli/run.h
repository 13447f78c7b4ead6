// One run of the tool, from the banner to the exit status.
#pragma once

#include <cstdio>

#include "run/run_options.h"

// Prints the five-line banner.
void greetings();
// The whole run, answers read from `answers`; returns 0 after a complete run. Every early end
// is a nalvo::Error (analysis/error.h) carrying the program's message and exit status.
int nalvo_run(std::FILE* answers);
// The same with what the command line set: answers it gives are not read from `answers`.
int nalvo_run(std::FILE* answers, const RunOptions& options);
