// The progress line: while the large tree grows and while cross-validation runs, one line on
// standard error, redrawn in place, when standard error is a terminal. Standard output and the
// report never see it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "base/progress.h"

enum class ProgressPhase { growing, cross_validation };

// The text of the line. total_folds is V x R; elapsed in seconds since the phase began.
std::string progress_text(ProgressPhase phase, int nodes, long folds, long total_folds, double elapsed);

// Draws the line of one phase from its own thread, twice a second, until stopped; the line is
// erased when it stops, so later output starts on a clean line. Does nothing when standard
// error is not a terminal, or during cross-validation when standard output is the same
// terminal (its own lines already show every fold, and would be written over the line).
struct ProgressLine {
  ProgressLine(const RunProgress& counts, ProgressPhase phase, long total_folds);
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  const RunProgress& counts;
  ProgressPhase phase;
  long total_folds;
  std::chrono::steady_clock::time_point start;
  std::mutex m;
  std::condition_variable wake;
  bool stopping = false;
  bool drawn = false;
  std::thread drawer;

 private:
  void start_drawer();
  void draw_until_stopped();
};

// Whether a progress line of this phase is shown at all, from the two streams' kinds.
bool progress_shown(ProgressPhase phase);
