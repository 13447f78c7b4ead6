// The worker threads and the task queues of a run.
#include "base/thread_pool.h"

#include <algorithm>
#include <chrono>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace {
// How long an idle thread watches for work before it sleeps.
constexpr std::chrono::microseconds kWatch{50};

void relax() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#endif
}

// The lock is held for a few operations on the queues at a time: a thread that finds it taken
// tries again a little before it sleeps on it, as sleeping and being woken takes far longer.
std::unique_lock<std::mutex> lock_pool(ThreadPool& pool) {
  std::unique_lock<std::mutex> lock(pool.mutex, std::try_to_lock);
  for (int i = 0; i < 200 && !lock.owns_lock(); i++) {
    relax();
    if (!pool.mutex.try_lock()) continue;
    lock = std::unique_lock<std::mutex>(pool.mutex, std::adopt_lock);
  }
  if (!lock.owns_lock()) lock.lock();
  return lock;
}

// Called with the lock held by a thread that found nothing to do: lets go of the lock and
// watches the counters for a while. True (lock held again) when one moved, so that the caller
// looks again; false when none did and the caller is to sleep. A change between the watch's
// end and the lock is seen by the last comparison, and any later one notifies the sleeper.
template <typename A, typename B>
bool watch(std::atomic<A>& first, std::atomic<B>& second, std::unique_lock<std::mutex>& lock) {
  const A seen_first = first.load(std::memory_order_relaxed);
  const B seen_second = second.load(std::memory_order_relaxed);
  const auto moved = [&] {
    return first.load(std::memory_order_relaxed) != seen_first ||
           second.load(std::memory_order_relaxed) != seen_second;
  };
  lock.unlock();
  const auto until = std::chrono::steady_clock::now() + kWatch;
  bool came = false;
  for (int i = 0; !came; i++) {
    relax();
    came = moved();
    if ((i & 63) == 63 && std::chrono::steady_clock::now() >= until) break;
  }
  lock.lock();
  return came || moved();
}

// Takes the first queued task of `group` in class c, and takes the group off the class's list
// when that was its last.
void take_from(ThreadPool& pool, TaskGroup& group, int c, PoolTask& task) {
  task = std::move(group.queued[c].front());
  group.queued[c].pop_front();
  pool.queued.fetch_sub(1, std::memory_order_relaxed);
  if (!group.queued[c].empty()) return;
  std::deque<TaskGroup*>& list = pool.groups[c];
  list.erase(std::find(list.begin(), list.end(), &group));
}

// Takes a task of any group, the first group's of the first class that has one.
bool take_any(ThreadPool& pool, PoolTask& task) {
  for (int c = 0; c < kTaskClasses; c++) {
    if (pool.groups[c].empty()) continue;
    take_from(pool, *pool.groups[c].front(), c, task);
    return true;
  }
  return false;
}

// Takes a task of `group`; false when none of its tasks is queued.
bool take_own(ThreadPool& pool, TaskGroup& group, PoolTask& task) {
  for (int c = 0; c < kTaskClasses; c++) {
    if (group.queued[c].empty()) continue;
    take_from(pool, group, c, task);
    return true;
  }
  return false;
}

// Runs a task, with the lock let go, and finishes it whatever it throws: a group whose task
// never finished would be waited for for ever. Returns with the lock held again.
void run_task(ThreadPool& pool, PoolTask& task, int self, std::unique_lock<std::mutex>& lock) {
  lock.unlock();
  std::exception_ptr error;
  try {
    task.run(self);
  } catch (...) {
    error = std::current_exception();
  }
  task.run = nullptr;  // what it holds goes before the lock is taken
  lock = lock_pool(pool);
  TaskGroup& group = *task.group;
  if (error && !group.error) group.error = error;
  if (--group.pending != 0) return;
  group.changes.fetch_add(1, std::memory_order_relaxed);
  if (group.own_sleepers > 0) pool.own_work.notify_all();
  // Its waiter sleeps among the workers: only a wake-up of all of them surely reaches it.
  if (group.any_sleepers > 0) pool.work.notify_all();
}

void worker_loop(ThreadPool& pool, int self) {
  std::unique_lock<std::mutex> lock = lock_pool(pool);
  for (;;) {
    PoolTask task;
    while (!take_any(pool, task)) {
      if (pool.stopping) return;  // nothing left
      // The stop may have come while it watched.
      if (watch(pool.queued, pool.queued, lock) || pool.stopping) continue;
      pool.work_sleepers++;
      pool.work.wait(lock);
      pool.work_sleepers--;
    }
    run_task(pool, task, self, lock);
  }
}

void stop_workers(ThreadPool& pool) {
  {
    std::lock_guard<std::mutex> lock(pool.mutex);
    pool.stopping = true;
  }
  pool.work.notify_all();
  for (std::thread& t : pool.workers) t.join();
  pool.workers.clear();
  pool.stopping = false;
}
}  // namespace

ThreadPool::ThreadPool(int n) : requested(n < 1 ? 1 : n), n_threads(1) {
  // Room for every worker first, so that starting one never moves those already running.
  int wanted = requested;
  for (;;) {
    bool refused = false;
    try {
      workers.reserve(static_cast<std::size_t>(wanted - 1));
      for (int i = 1; i < wanted; i++) workers.emplace_back(worker_loop, std::ref(*this), i);
    } catch (...) {
      refused = true;
    }
    if (!refused || workers.empty()) break;
    // The system refused a thread: memory for stacks (or the process limit) has run short.
    // Half of the threads it gave are kept, so that the work itself still finds room.
    wanted = (static_cast<int>(workers.size()) + 2) / 2;
    stop_workers(*this);
    if (wanted <= 1) break;
  }
  n_threads = 1 + static_cast<int>(workers.size());
}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    stopping = true;
  }
  work.notify_all();
  for (std::thread& t : workers) t.join();
}

void submit_task(ThreadPool& pool, TaskGroup& group, std::function<void(int)> run, bool urgent,
                 bool ahead) {
  const int c = ahead ? kAheadTasks : urgent ? kUrgentTasks : kOrdinaryTasks;
  std::unique_lock<std::mutex> lock = lock_pool(pool);
  if (pool.cancelled) throw TasksCancelled{};
  // Counted only once queued: a task that could not be stored is never waited for.
  std::deque<PoolTask>& queue = group.queued[c];
  queue.push_back(PoolTask{&group, std::move(run)});
  if (queue.size() == 1) {
    try {
      pool.groups[c].push_back(&group);
    } catch (...) {
      queue.pop_back();
      throw;
    }
  }
  group.pending++;
  pool.queued.fetch_add(1, std::memory_order_relaxed);
  group.changes.fetch_add(1, std::memory_order_relaxed);
  // One task, one thread: a thread asleep on `work` takes it, or a task queued before it that
  // no awake thread has taken yet.
  if (pool.work_sleepers > 0) pool.work.notify_one();
  if (group.own_sleepers > 0) pool.own_work.notify_all();
}

void wait_group(ThreadPool& pool, TaskGroup& group, int self, bool own_only) {
  std::unique_lock<std::mutex> lock = lock_pool(pool);
  for (;;) {
    if (group.pending == 0) return;
    PoolTask task;
    if (own_only ? take_own(pool, group, task) : take_any(pool, task)) {
      run_task(pool, task, self, lock);
      continue;
    }
    if (own_only) {
      if (watch(group.changes, group.changes, lock)) continue;
      group.own_sleepers++;
      pool.own_work.wait(lock);
      group.own_sleepers--;
    } else {
      if (watch(pool.queued, group.changes, lock)) continue;
      group.any_sleepers++;
      pool.work_sleepers++;
      pool.work.wait(lock);
      pool.work_sleepers--;
      group.any_sleepers--;
    }
  }
}

void cancel_submissions(ThreadPool& pool, bool on) {
  std::lock_guard<std::mutex> lock(pool.mutex);
  pool.cancelled = on;
}
