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

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// The three classes of tasks, taken in this order.
enum TaskClass { kAheadTasks, kUrgentTasks, kOrdinaryTasks, kTaskClasses };

struct TaskGroup;

struct PoolTask {
  TaskGroup* group = nullptr;
  std::function<void(int)> run;  // gets the number of the thread running it, 0..n_threads-1
};

// Tasks whose completion one thread waits for; guarded by the pool's mutex. A group's queued
// tasks are kept with it, so that a waiter finds its own at once, however many other groups'
// are queued.
struct TaskGroup {
  int pending = 0;  // queued or running
  std::exception_ptr error;  // the first exception that escaped one of its tasks
  // Per class; the pool lists the group in that class exactly while some are queued.
  std::deque<PoolTask> queued[kTaskClasses];
  // Threads asleep in wait_group for this group: those running only its tasks, and those
  // running any task. Each is woken only by what it waits for.
  int own_sleepers = 0;
  int any_sleepers = 0;
  // Counts the group's tasks queued and its completions, for a waiter bound to its own tasks
  // to watch; changes only under the pool's mutex.
  std::atomic<unsigned> changes{0};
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
  // Threads that run any task (the workers, and waiters not bound to their group) sleep on
  // `work`, one woken per task queued; those bound to their own group's tasks sleep on
  // `own_work`, woken when one of those is queued or a group they wait for is complete.
  std::condition_variable work, own_work;
  int work_sleepers = 0;
  // Idle threads watch this a little while before they sleep, as being woken takes longer
  // than many of the tasks: the tasks queued. A waiter for a group watches the group's
  // changes, or (when it runs any task) this and the group's. Changes only under the mutex.
  std::atomic<long> queued{0};
  // Per class, the groups with queued tasks of that class, in the order of their first one.
  std::deque<TaskGroup*> groups[kTaskClasses];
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
