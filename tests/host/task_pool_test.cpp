// Leaders and followers: tasks run where they were read, never behind one
// another, the reading goes on while they run, and threads are reused.
#include "host/task_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

std::size_t threadCount() {
  const auto tasks = std::filesystem::directory_iterator("/proc/self/task");
  return static_cast<std::size_t>(std::distance(begin(tasks), end(tasks)));
}

// A reading that yields `count` tasks made by `make(i)`, then ends; with
// `input`, a pipe it pretends to read from, so followers wait on that.
class CountedReading final : public TaskReader {
 public:
  CountedReading(int count, std::function<Task(int)> make, int input = -1)
      : count_(count), make_(std::move(make)), input_(input) {}
  Task next() override { return next_ == count_ ? Task() : make_(next_++); }
  [[nodiscard]] bool buffered() const override { return false; }
  [[nodiscard]] int input() const override { return input_; }

 private:
  int count_;
  std::function<Task(int)> make_;
  int input_;
  int next_ = 0;
};

std::unique_ptr<TaskReader> countedReading(int count, std::function<Task(int)> make) {
  return std::make_unique<CountedReading>(count, std::move(make));
}

TEST(TaskPool, BlockedTasksNeverHoldBackTheReadingOrNewTasks) {
  // 300 tasks that each wait until all of them are running: this finishes only
  // if the reading went on while every earlier task was still blocked.
  constexpr int kTasks = 300;
  std::mutex mutex;
  std::condition_variable changed;
  int running = 0;
  int finished = 0;
  Serve(countedReading(kTasks, [&](int) -> Task {
    return [&] {
      std::unique_lock lock(mutex);
      ++running;
      changed.notify_all();
      changed.wait_for(lock, 20s, [&] { return running == kTasks; });
      ++finished;
      changed.notify_all();
    };
  }));
  std::unique_lock lock(mutex);
  EXPECT_TRUE(changed.wait_for(lock, 30s, [&] { return finished == kTasks; }));
  EXPECT_EQ(running, kTasks);
}

TEST(TaskPool, EachTaskRunsOnTheThreadThatReadItButNeverOnTheCaller) {
  constexpr int kTasks = 50;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::thread::id> readBy(kTasks);
  std::vector<std::thread::id> ranOn(kTasks);
  int done = 0;
  Serve(countedReading(kTasks, [&](int i) -> Task {
    {
      const std::lock_guard lock(mutex);
      readBy[static_cast<std::size_t>(i)] = std::this_thread::get_id();
    }
    return [&, i] {
      const std::lock_guard lock(mutex);
      ranOn[static_cast<std::size_t>(i)] = std::this_thread::get_id();
      ++done;
      changed.notify_all();
    };
  }));
  std::unique_lock lock(mutex);
  ASSERT_TRUE(changed.wait_for(lock, 20s, [&] { return done == kTasks; }));
  for (int i = 0; i < kTasks; ++i) {
    EXPECT_EQ(ranOn[static_cast<std::size_t>(i)], readBy[static_cast<std::size_t>(i)]) << i;
    EXPECT_NE(ranOn[static_cast<std::size_t>(i)], std::this_thread::get_id()) << i;
  }
}

TEST(TaskPool, ReturnsAtTheEndOfTheReadingWithoutWaitingForTasks) {
  std::mutex mutex;
  std::condition_variable changed;
  bool release = false;
  bool finished = false;
  Serve(countedReading(1, [&](int) -> Task {
    return [&] {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return release; });
      finished = true;
      changed.notify_all();
    };
  }));
  std::unique_lock lock(mutex);
  EXPECT_FALSE(finished);
  release = true;
  changed.notify_all();
  EXPECT_TRUE(changed.wait_for(lock, 20s, [&] { return finished; }));
}

TEST(TaskPool, AHostWaitingForEachAnswerIsServedByAFewReusedThreads) {
  // Each read waits for the previous task to finish, as a host does that
  // waits for each response before it sends the next request.
  constexpr int kTasks = 200;
  std::mutex mutex;
  std::condition_variable changed;
  std::set<std::thread::id> threads;
  int done = 0;
  Serve(countedReading(kTasks, [&](int i) -> Task {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return done == i; });
    return [&] {
      const std::lock_guard lock(mutex);
      threads.insert(std::this_thread::get_id());
      ++done;
      changed.notify_all();
    };
  }));
  std::unique_lock lock(mutex);
  ASSERT_TRUE(changed.wait_for(lock, 20s, [&] { return done == kTasks; }));
  // The reader and the thread the reading was handed to, give or take one
  // that was still busy when a hand-over came.
  EXPECT_LE(threads.size(), 4u);
}

TEST(TaskPool, IdleWorkersBeyondASmallReserveExit) {
  constexpr int kTasks = 100;
  std::atomic<int> done = 0;
  std::atomic<bool> release = false;
  Serve(countedReading(kTasks, [&](int) -> Task {
    return [&] {
      while (!release) std::this_thread::sleep_for(1ms);
      ++done;
    };
  }));
  EXPECT_GE(threadCount(), static_cast<std::size_t>(kTasks));
  release = true;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while ((done < kTasks || threadCount() > 8) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(done, kTasks);
  EXPECT_LE(threadCount(), 8u);
}

}  // namespace
