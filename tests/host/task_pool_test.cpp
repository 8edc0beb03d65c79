// Request tasks start at once, never behind one another, and threads are reused.
#include "host/task_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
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

std::size_t threadCount() {
  const auto tasks = std::filesystem::directory_iterator("/proc/self/task");
  return static_cast<std::size_t>(std::distance(begin(tasks), end(tasks)));
}

TEST(TaskPool, IdleWorkersBeyondASmallReserveExit) {
  constexpr int kTasks = 100;
  std::atomic<int> done = 0;
  std::atomic<bool> release = false;
  for (int i = 0; i < kTasks; ++i) {
    RunConcurrently([&] {
      while (!release) std::this_thread::sleep_for(1ms);
      ++done;
    });
  }
  EXPECT_GE(threadCount(), static_cast<std::size_t>(kTasks));
  release = true;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (threadCount() > 16 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_LE(threadCount(), 16u);
  EXPECT_EQ(done, kTasks);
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
