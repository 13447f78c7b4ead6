// The threads of a run: a fixed set of workers taking tasks from its queues, urgent tasks (the
// candidate splits of a node being searched) before ordinary ones (whole folds), so that work
// already started finishes first; urgent tasks submitted `ahead` (the large tree's, while fold
// trees grow beside it) go before the other urgent ones, as that tree is the one awaited. The
// thread that waits for a group of tasks helps run them.
//
// Failures: a task that throws is finished all the same (its group never waits for it), and
// the exception is kept in the group; a submission that cannot be queued throws and changes
// nothing. Work that has become pointless (a run being stopped) is cancelled with
// cancel_submissions: from then on submit_task throws TasksCancelled, so running tasks that
// hand out further work end early, while everything already queued still runs.
#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// Tasks whose completion one thread waits for; guarded by the pool's mutex.
struct TaskGroup {
  int pending = 0;
  std::exception_ptr error;  // the first exception that escaped one of its tasks
};

struct PoolTask {
  TaskGroup* group = nullptr;
  std::function<void(int)> run;  // gets the number of the thread running it, 0..n_threads-1
};

// Thrown by submit_task once submissions are cancelled.
struct TasksCancelled {};

// n_threads participants: thread 0 is the one that created the pool (it takes part only while
// it waits), 1..n_threads-1 are workers. When the system refuses a thread (no memory for its
// stack, a process limit), the pool keeps half of the threads it had (this one included) and
// runs with those: n_threads is the number that runs, at least 1.
struct ThreadPool {
  explicit ThreadPool(int n_threads);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  int requested;  // the number asked for
  int n_threads;
  std::mutex mutex;
  std::condition_variable changed;  // a task was queued, or a group was completed
  std::deque<PoolTask> ahead, urgent, ordinary;
  bool stopping = false;
  bool cancelled = false;
  std::vector<std::thread> workers;
};

// Queues a task of `group`. Throws (and queues nothing) when the task cannot be stored or
// submissions are cancelled.
void submit_task(ThreadPool& pool, TaskGroup& group, std::function<void(int)> run, bool urgent,
                 bool ahead = false);
// Returns when every task of `group` has run. Meanwhile the caller (thread number `self`) runs
// queued tasks: only those of `group` when own_only, else any (ahead, then urgent first).
void wait_group(ThreadPool& pool, TaskGroup& group, int self, bool own_only);
// Makes every later submit_task throw TasksCancelled (on = true), or accept again (false).
void cancel_submissions(ThreadPool& pool, bool on);

// Waits for `group` when it goes out of scope, so that tasks never outlive what they refer to,
// also when an exception unwinds the code that submitted them.
struct GroupJoin {
  ThreadPool& pool;
  TaskGroup& group;
  int self;
  bool own_only;
  ~GroupJoin() { wait_group(pool, group, self, own_only); }
};
