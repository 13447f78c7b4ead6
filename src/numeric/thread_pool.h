// The threads of a run: a fixed set of workers taking tasks from two queues, urgent tasks (the
// candidate splits of a node being searched) before ordinary ones (whole folds), so that work
// already started finishes first. The thread that waits for a group of tasks helps run them.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// Tasks whose completion one thread waits for; `pending` is guarded by the pool's mutex.
struct TaskGroup {
  int pending = 0;
};

struct PoolTask {
  TaskGroup* group = nullptr;
  std::function<void(int)> run;  // gets the number of the thread running it, 0..n_threads-1
};

// n_threads participants: thread 0 is the one that created the pool (it takes part only while
// it waits), 1..n_threads-1 are workers. Tasks must not throw; they keep their own errors.
struct ThreadPool {
  explicit ThreadPool(int n_threads);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  int n_threads;
  std::mutex mutex;
  std::condition_variable changed;  // a task was queued, or a group was completed
  std::deque<PoolTask> urgent, ordinary;
  bool stopping = false;
  std::vector<std::thread> workers;
};

// Queues a task of `group`.
void submit_task(ThreadPool& pool, TaskGroup& group, std::function<void(int)> run, bool urgent);
// Returns when every task of `group` has run. Meanwhile the caller (thread number `self`) runs
// queued tasks: only those of `group` when own_only, else any (urgent first).
void wait_group(ThreadPool& pool, TaskGroup& group, int self, bool own_only);
