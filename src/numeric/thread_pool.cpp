// The worker threads and the three task queues of a run.
#include "numeric/thread_pool.h"

namespace {
// Takes a task of `group` (any group when null) from the queues; false when there is none.
bool take_task(ThreadPool& pool, const TaskGroup* group, PoolTask& task) {
  for (std::deque<PoolTask>* q : {&pool.ahead, &pool.urgent, &pool.ordinary}) {
    for (auto it = q->begin(); it != q->end(); ++it) {
      if (group != nullptr && it->group != group) continue;
      task = std::move(*it);
      q->erase(it);
      return true;
    }
  }
  return false;
}

// Runs a task and finishes it whatever it throws: a group whose task never finished would be
// waited for for ever.
void run_task(ThreadPool& pool, PoolTask& task, int self) {
  std::exception_ptr error;
  try {
    task.run(self);
  } catch (...) {
    error = std::current_exception();
  }
  std::lock_guard<std::mutex> lock(pool.mutex);
  if (error && !task.group->error) task.group->error = error;
  if (--task.group->pending == 0) pool.changed.notify_all();
}

void worker_loop(ThreadPool& pool, int self) {
  for (;;) {
    PoolTask task;
    {
      std::unique_lock<std::mutex> lock(pool.mutex);
      pool.changed.wait(lock, [&] {
        return pool.stopping || !pool.ahead.empty() || !pool.urgent.empty() || !pool.ordinary.empty();
      });
      if (!take_task(pool, nullptr, task)) return;  // stopping, nothing left
    }
    run_task(pool, task, self);
  }
}
}  // namespace

namespace {
void stop_workers(ThreadPool& pool) {
  {
    std::lock_guard<std::mutex> lock(pool.mutex);
    pool.stopping = true;
  }
  pool.changed.notify_all();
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
  changed.notify_all();
  for (std::thread& t : workers) t.join();
}

void submit_task(ThreadPool& pool, TaskGroup& group, std::function<void(int)> run, bool urgent,
                 bool ahead) {
  {
    std::lock_guard<std::mutex> lock(pool.mutex);
    if (pool.cancelled) throw TasksCancelled{};
    // Counted only once queued: a task that could not be stored is never waited for.
    std::deque<PoolTask>& queue = ahead ? pool.ahead : urgent ? pool.urgent : pool.ordinary;
    queue.push_back(PoolTask{&group, std::move(run)});
    group.pending++;
  }
  pool.changed.notify_all();
}

void wait_group(ThreadPool& pool, TaskGroup& group, int self, bool own_only) {
  for (;;) {
    PoolTask task;
    {
      std::unique_lock<std::mutex> lock(pool.mutex);
      for (;;) {
        if (group.pending == 0) return;
        if (take_task(pool, own_only ? &group : nullptr, task)) break;
        pool.changed.wait(lock);
      }
    }
    run_task(pool, task, self);
  }
}

void cancel_submissions(ThreadPool& pool, bool on) {
  std::lock_guard<std::mutex> lock(pool.mutex);
  pool.cancelled = on;
}
