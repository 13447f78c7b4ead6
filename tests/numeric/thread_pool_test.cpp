// The pool: every task runs once on a thread number in range, a waiter helps with its own
// group only when asked to, and tasks may queue further tasks of their group.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "numeric/thread_pool.h"

TEST(ThreadPool, EveryTaskRunsOnceAndTheWaiterSeesItsResults) {
  for (int threads : {1, 2, 5}) {
    ThreadPool pool(threads);
    TaskGroup group;
    std::vector<int> ran(200, 0);
    std::atomic<bool> bad_thread{false};
    for (int i = 0; i < 200; i++)
      submit_task(pool, group,
                  [&, i](int self) {
                    if (self < 0 || self >= threads) bad_thread = true;
                    ran[i]++;
                  },
                  i % 2 == 0);
    wait_group(pool, group, 0, false);
    EXPECT_FALSE(bad_thread);
    for (int i = 0; i < 200; i++) EXPECT_EQ(ran[i], 1) << "task " << i << ", threads " << threads;
  }
}

TEST(ThreadPool, TasksQueueMoreOfTheirGroupAndOwnOnlyWaitersLeaveOthers) {
  // One thread: nothing runs a task but a waiter, so the order of the queue is visible.
  ThreadPool pool(1);
  TaskGroup mine, other;
  int mine_runs = 0, other_runs = 0;
  submit_task(pool, other, [&](int) { other_runs++; }, true);
  submit_task(pool, mine,
              [&](int) {
                mine_runs++;
                submit_task(pool, mine, [&](int) { mine_runs++; }, true);
              },
              false);
  wait_group(pool, mine, 0, true);
  EXPECT_EQ(mine_runs, 2);
  EXPECT_EQ(other_runs, 0);
  wait_group(pool, other, 0, false);
  EXPECT_EQ(other_runs, 1);
}
