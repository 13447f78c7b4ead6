// The progress line on standard error.
#include "run/progress_line.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <system_error>

namespace {
std::string clock_text(double seconds) {
  const long s = static_cast<long>(seconds + 0.5);
  char buf[32];
  if (s >= 3600)
    std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  else
    std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
  return buf;
}

bool same_terminal(int a, int b) {
  struct stat sa {}, sb {};
  return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_rdev == sb.st_rdev && sa.st_ino == sb.st_ino;
}
}  // namespace

std::string progress_text(ProgressPhase phase, int nodes, long folds, long total_folds, double elapsed) {
  if (phase == ProgressPhase::growing)
    return "nalvo: growing the tree: " + std::to_string(nodes) + " nodes, " + clock_text(elapsed) + " elapsed";
  std::string text = "nalvo: cross-validation: " + std::to_string(folds) + " of " + std::to_string(total_folds) +
                     " folds, " + clock_text(elapsed) + " elapsed";
  // Folds of one run cost about the same, so the mean so far is the estimate.
  if (folds > 0 && folds < total_folds)
    text += ", about " + clock_text(elapsed / static_cast<double>(folds) * static_cast<double>(total_folds - folds)) +
            " left";
  return text;
}

bool progress_shown(ProgressPhase phase) {
  if (!isatty(STDERR_FILENO)) return false;
  if (phase == ProgressPhase::cross_validation && isatty(STDOUT_FILENO) && same_terminal(STDOUT_FILENO, STDERR_FILENO))
    return false;
  return true;
}

ProgressLine::ProgressLine(const RunProgress& c, ProgressPhase p, long total)
    : counts(c), phase(p), total_folds(total), start(std::chrono::steady_clock::now()) {
  if (!progress_shown(phase)) return;
  // A line that cannot be drawn is no reason to stop the run: without a thread there is none.
  try {
    start_drawer();
  } catch (const std::system_error&) {
  }
}

void ProgressLine::start_drawer() {
  drawer = std::thread([this] {
    try {
      draw_until_stopped();
    } catch (...) {  // out of memory for a line of text: the run goes on without it
    }
  });
}

void ProgressLine::draw_until_stopped() {
  {
    std::unique_lock<std::mutex> lock(m);
    // The first draw waits a second: a short phase leaves no trace.
    while (!wake.wait_for(lock, std::chrono::milliseconds(drawn ? 500 : 1000), [this] { return stopping; })) {
      const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      const std::string text = progress_text(phase, counts.nodes.load(std::memory_order_relaxed),
                                             counts.folds.load(std::memory_order_relaxed), total_folds, elapsed);
      std::fprintf(stderr, "\r%s\033[K", text.c_str());
      std::fflush(stderr);
      drawn = true;
    }
  }
  if (drawn) {
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
  }
}

ProgressLine::~ProgressLine() {
  if (!drawer.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(m);
    stopping = true;
  }
  wake.notify_one();
  drawer.join();
}
