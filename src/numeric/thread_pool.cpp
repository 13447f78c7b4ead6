// The worker threads and the two task queues of a run.
#include "numeric/thread_pool.h"

namespace {
// Takes a task of `group` (any group when null) from the queues; false when there is none.
bool take_task(ThreadPool& pool, const TaskGroup* group, PoolTask& task) {
  for (std::deque<PoolTask>* q : {&pool.urgent, &pool.ordinary}) {
    for (auto it = q->begin(); it != q->end(); ++it) {
      if (group != nullptr && it->group != group) continue;
      task = std::move(*it);
      q->erase(it);
      return true;
    }
  }
  return false;
}

void finish_task(ThreadPool& pool, TaskGroup* group) {
  std::lock_guard<std::mutex> lock(pool.mutex);
  if (--group->pending == 0) pool.changed.notify_all();
}

void worker_loop(ThreadPool& pool, int self) {
  for (;;) {
    PoolTask task;
    {
      std::unique_lock<std::mutex> lock(pool.mutex);
      pool.changed.wait(lock, [&] {
        return pool.stopping || !pool.urgent.empty() || !pool.ordinary.empty();
      });
      if (!take_task(pool, nullptr, task)) return;  // stopping, nothing left
    }
    task.run(self);
    finish_task(pool, task.group);
  }
}
}  // namespace

ThreadPool::ThreadPool(int n) : n_threads(n < 1 ? 1 : n) {
  for (int i = 1; i < n_threads; i++) workers.emplace_back(worker_loop, std::ref(*this), i);
}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    stopping = true;
  }
  changed.notify_all();
  for (std::thread& t : workers) t.join();
}

void submit_task(ThreadPool& pool, TaskGroup& group, std::function<void(int)> run, bool urgent) {
  {
    std::lock_guard<std::mutex> lock(pool.mutex);
    group.pending++;
    (urgent ? pool.urgent : pool.ordinary).push_back(PoolTask{&group, std::move(run)});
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
    task.run(self);
    finish_task(pool, task.group);
  }
}
