// Counters of a run's progress, written by the stages as they go and read by whoever shows
// them on another thread; nothing in the run depends on them. A caller of the run can also be
// told of each step on the run's own thread, and can ask the run to stop.
#pragma once

#include <atomic>
#include <functional>

struct RunProgress {
  std::atomic<int> nodes{0};   // nodes of the large tree so far
  std::atomic<long> folds{0};  // cross-validation folds finished, over all repetitions
  // Folds whose lines and terms are written, in order; touched by the run's own thread only.
  long folds_written = 0;
  // When set, called on the run's own thread after every node of the large tree and every
  // fold written; never from a worker, so it may call back into a single-threaded host.
  std::function<void(const RunProgress&)> on_step;
};

// Thrown at the next poll once the flag a run was given turns true. It carries nothing: the
// caller that raised the flag knows why.
struct RunCancelled {};

// Polled where the run may stop cleanly: before each node search and each fold.
inline void check_cancelled(const std::atomic<bool>* cancel) {
  if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) throw RunCancelled{};
}
