// Request tasks start at once, never behind one another, and threads are reused.
#include "host/task_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;

TEST(TaskPool, BlockedTasksNeverHoldBackNewOnes) {
  // 300 tasks that each wait until all of them are running: this finishes only
  // if every task got a thread of its own at once.
  constexpr int kTasks = 300;
  std::mutex mutex;
  std::condition_variable changed;
  int running = 0;
  int finished = 0;
  for (int i = 0; i < kTasks; ++i) {
    RunConcurrently([&] {
      std::unique_lock lock(mutex);
      ++running;
      changed.notify_all();
      changed.wait_for(lock, 20s, [&] { return running == kTasks; });
      ++finished;
      changed.notify_all();
    });
  }
  std::unique_lock lock(mutex);
  EXPECT_TRUE(changed.wait_for(lock, 30s, [&] { return finished == kTasks; }));
  EXPECT_EQ(running, kTasks);
}

TEST(TaskPool, ReusesAnIdleWorker) {
  std::mutex mutex;
  std::condition_variable changed;
  std::thread::id first;
  std::thread::id second;
  RunConcurrently([&] {
    std::lock_guard lock(mutex);
    first = std::this_thread::get_id();
    changed.notify_all();
  });
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return first != std::thread::id(); }));
  }
  std::this_thread::sleep_for(100ms);  // let the worker go idle
  RunConcurrently([&] {
    std::lock_guard lock(mutex);
    second = std::this_thread::get_id();
    changed.notify_all();
  });
  std::unique_lock lock(mutex);
  ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return second != std::thread::id(); }));
  // The most recently idle worker is handed the next task.
  EXPECT_EQ(second, first);
}

}  // namespace
