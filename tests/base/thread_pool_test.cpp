// The pool: every task runs once on a thread number in range, a waiter helps with its own
// group only when asked to, tasks may queue further tasks of their group, and failures (tasks
// that throw, submissions or threads that cannot be had) leave it working.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "faults/alloc_hook.h"
#include "base/thread_pool.h"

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

TEST(ThreadPool, AheadTasksGoBeforeUrgentOnesAndThoseBeforeOrdinaryOnes) {
  ThreadPool pool(1);  // only the waiter runs tasks, in the order it takes them
  TaskGroup group;
  std::vector<char> order;
  submit_task(pool, group, [&](int) { order.push_back('o'); }, false);
  submit_task(pool, group, [&](int) { order.push_back('u'); }, true);
  submit_task(pool, group, [&](int) { order.push_back('a'); }, true, true);
  submit_task(pool, group, [&](int) { order.push_back('u'); }, true);
  wait_group(pool, group, 0, false);
  EXPECT_EQ(std::string(order.begin(), order.end()), "auuo");
}

// The way trees use the pool: tasks on several threads each hand out rounds of tasks of their
// own group and wait for just those, while the other groups' tasks stay queued around them.
TEST(ThreadPool, OwnOnlyWaitersOnManyThreadsSeeEachRoundComplete) {
  ThreadPool pool(4);
  constexpr int kOwners = 6, kRounds = 300, kTasks = 5;
  TaskGroup outer;
  std::atomic<int> bad_rounds{0};
  for (int o = 0; o < kOwners; o++)
    submit_task(pool, outer,
                [&, o](int self) {
                  TaskGroup mine;
                  for (int r = 0; r < kRounds; r++) {
                    std::atomic<int> ran{0};
                    for (int t = 0; t < kTasks; t++)
                      submit_task(pool, mine, [&](int) { ran++; }, true, o % 2 == 0);
                    wait_group(pool, mine, self, true);
                    if (ran != kTasks) bad_rounds++;
                  }
                },
                false);
  wait_group(pool, outer, 0, false);
  EXPECT_EQ(bad_rounds, 0);
}

// A task that throws is finished all the same and its exception kept in its group, on a worker
// or on the waiter; the pool goes on running other work.
TEST(ThreadPool, ThrowingTasksFinishAndKeepTheirError) {
  for (int threads : {1, 4}) {
    ThreadPool pool(threads);
    TaskGroup group;
    std::atomic<int> ran{0};
    for (int i = 0; i < 50; i++)
      submit_task(pool, group,
                  [&, i](int) {
                    ran++;
                    if (i % 7 == 3) throw i;
                  },
                  i % 2 == 0);
    wait_group(pool, group, 0, true);
    EXPECT_EQ(ran, 50);
    ASSERT_TRUE(group.error);
    EXPECT_THROW(std::rethrow_exception(group.error), int);
  }
}

// A submission that fails (no memory for the queue, or cancelled) queues nothing and counts
// nothing, so waiting for the group still returns.
TEST(ThreadPool, FailedSubmissionsLeaveTheGroupWaitable) {
  ThreadPool pool(3);
  TaskGroup group;
  std::atomic<int> ran{0};
  int refused = 0;
  for (int i = 0; i < 2000; i++) {
    // Room for the task object is taken before the call; the queue's own block may then fail.
    std::function<void(int)> task = [&](int) { ran++; };
    fail_allocation(1, false);
    try {
      submit_task(pool, group, std::move(task), false);
    } catch (const std::bad_alloc&) {
      refused++;
    }
    stop_failing_allocations();
  }
  cancel_submissions(pool, true);
  EXPECT_THROW(submit_task(pool, group, [&](int) { ran++; }, true), TasksCancelled);
  cancel_submissions(pool, false);
  wait_group(pool, group, 0, false);
  EXPECT_GT(refused, 0);
  EXPECT_EQ(ran, 2000 - refused);
}

// Threads that cannot be started are done without: the pool keeps half of the threads it had
// (when memory is short, the work needs room too), and works.
TEST(ThreadPool, RunsWithTheThreadsThatCouldBeStarted) {
  // The pool's own members come first (a pool of one starts no thread), then the room for the
  // workers, then one allocation per worker started; after a refusal the room again, and the
  // workers to keep. Failing from then on leaves no room for a second start.
  long own = allocations_made();
  { ThreadPool one(1); }
  own = allocations_made() - own;
  struct Row {
    long fail_at;  // after the members
    bool from_then_on;
    int threads;
  } rows[] = {{1, true, 1}, {2, true, 1}, {4, true, 1}, {5, false, 2}, {7, false, 3}, {8, false, 4}};
  for (const Row& r : rows) {
    fail_allocation(own + r.fail_at, r.from_then_on);
    ThreadPool pool(8);
    stop_failing_allocations();
    EXPECT_EQ(pool.requested, 8);
    EXPECT_EQ(pool.n_threads, static_cast<int>(pool.workers.size()) + 1);
    EXPECT_EQ(pool.n_threads, r.threads) << r.fail_at;
    TaskGroup group;
    std::atomic<int> ran{0};
    std::atomic<bool> bad_thread{false};
    for (int i = 0; i < 100; i++)
      submit_task(pool, group,
                  [&](int self) {
                    if (self >= pool.n_threads) bad_thread = true;
                    ran++;
                  },
                  false);
    wait_group(pool, group, 0, false);
    EXPECT_EQ(ran, 100);
    EXPECT_FALSE(bad_thread);
  }
}
