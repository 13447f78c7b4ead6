// One run of the tool, from the banner to the exit status.
#pragma once

#include <cstdio>

// Prints the five-line banner.
void greetings();
// The whole run, answers read from `answers`; returns 0 after a complete run. Every early end
// is a FatalError carrying its message and exit status.
int nalvo_run(std::FILE* answers);
