// Counters of a run's progress, written by the stages as they go and read by whoever shows
// them on another thread; nothing in the run depends on them.
#pragma once

#include <atomic>

struct RunProgress {
  std::atomic<int> nodes{0};   // nodes of the large tree so far
  std::atomic<long> folds{0};  // cross-validation folds finished, over all repetitions
};
