// One run of the tool, from the banner to the exit status.
#pragma once

#include <cstdio>

// Prints the five-line banner.
void greetings();
// How a run searches for splits. Bounded (the default): each node's search fits first the
// candidate with the highest bound and skips the candidates whose bounds cannot beat it, with
// the same trees, report and standard output as scoring every candidate; exhaustive: every
// admitted candidate is scored.
struct RunSettings {
  bool exhaustive = false;
};

// The whole run, answers read from `answers`; returns 0 after a complete run. Every early end
// is a FatalError carrying its message and exit status.
int nalvo_run(std::FILE* answers, const RunSettings& settings = RunSettings{});
