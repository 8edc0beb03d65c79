// Leaders and followers: tasks run where they were read, never behind one
// another, the reading goes on while they run, and threads are reused.
#include "host/task_pool.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

std::size_t threadCount() {
  const auto tasks = std::filesystem::directory_iterator("/proc/self/task");
  return static_cast<std::size_t>(std::distance(begin(tasks), end(tasks)));
}

// A reading that yields `count` tasks made by `make(i)`, then ends.
class CountedReading final : public desk::TaskReader {
 public:
  CountedReading(int count, std::function<desk::Task(int)> make) : count_(count), make_(std::move(make)) {}
  desk::Task next() override { return next_ == count_ ? desk::Task() : make_(next_++); }

 private:
  int count_;
  std::function<desk::Task(int)> make_;
  int next_ = 0;
};

// Lines from a pipe, read in chunks: a task per line, made by `make(line)`,
// until the pipe's end.
class PipeReading final : public desk::TaskReader {
 public:
  PipeReading(int input, std::function<desk::Task(std::string)> make) : input_(input), make_(std::move(make)) {}
  desk::Task next() override {
    for (;;) {
      const std::size_t feed = pending_.find('\n');
      if (feed != std::string::npos) {
        std::string line = pending_.substr(0, feed);
        pending_.erase(0, feed + 1);
        return make_(std::move(line));
      }
      char chunk[4096];
      const ssize_t count = read(input_, chunk, sizeof chunk);
      if (count <= 0) return {};
      pending_.append(chunk, static_cast<std::size_t>(count));
    }
  }

 private:
  int input_;
  std::function<desk::Task(std::string)> make_;
  std::string pending_;
};

std::unique_ptr<desk::TaskReader> countedReading(int count, std::function<desk::Task(int)> make) {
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
  desk::serveTasks(countedReading(kTasks, [&](int) -> desk::Task {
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
  desk::serveTasks(countedReading(kTasks, [&](int i) -> desk::Task {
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
  desk::serveTasks(countedReading(1, [&](int) -> desk::Task {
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

TEST(TaskPool, AHostWaitingForEachAnswerIsServedByReusedThreads) {
  // Each read waits for the previous task to finish, as a host does that
  // waits for each response before it sends the next request.
  constexpr int kTasks = 200;
  std::mutex mutex;
  std::condition_variable changed;
  std::set<std::thread::id> threads;
  int done = 0;
  desk::serveTasks(countedReading(kTasks, [&](int i) -> desk::Task {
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
  // Far fewer threads than requests: a new one starts only when a hand-over
  // finds every thread busy, as when the last task's thread is still on its
  // way back to waiting.
  EXPECT_LE(threads.size(), static_cast<std::size_t>(kTasks / 10));
}

TEST(TaskPool, BufferedLinesTravelWithTheReadingAndSingleLinesFollowThem) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> ran;
  int blocked = 0;
  constexpr int kBurst = 40;
  std::thread server([&] {
    desk::serveTasks(std::make_unique<PipeReading>(fds[0], [&](std::string line) -> desk::Task {
      return [&, line] {
        std::unique_lock lock(mutex);
        if (line.rfind("burst", 0) == 0) {
          // Every line of the burst came in one read: all of them run at once
          // only if the reading moved on with the lines it had buffered.
          ++blocked;
          changed.notify_all();
          changed.wait_for(lock, 20s, [&] { return blocked == kBurst; });
        }
        ran.push_back(line);
        changed.notify_all();
      };
    }));
  });
  std::string burst;
  for (int i = 0; i < kBurst; ++i) burst += "burst " + std::to_string(i) + "\n";
  ASSERT_EQ(write(fds[1], burst.data(), burst.size()), static_cast<ssize_t>(burst.size()));
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 20s, [&] { return ran.size() == kBurst; }));
  }
  // Then one line at a time, read by whichever thread holds the reading.
  for (int i = 0; i < 20; ++i) {
    const std::string line = "single " + std::to_string(i) + "\n";
    ASSERT_EQ(write(fds[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 20s, [&] { return ran.size() == kBurst + i + 1u; }));
    EXPECT_EQ(ran.back(), line.substr(0, line.size() - 1));
  }
  close(fds[1]);
  server.join();  // the end of the pipe ends the reading
  close(fds[0]);
}

TEST(TaskPool, ShortTasksFromBufferedLinesRunOneAfterAnotherOnOneThread) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  constexpr int kLines = 400;
  std::vector<std::thread::id> ranOn(kLines);
  std::atomic<int> done{0};
  std::thread server([&] {
    desk::serveTasks(std::make_unique<PipeReading>(fds[0], [&](std::string line) -> desk::Task {
      return [&, index = std::stoi(line)] {
        // Long enough for a follower woken at the hand-off to take the
        // reading, far shorter than a long task.
        const auto until = std::chrono::steady_clock::now() + 20us;
        while (std::chrono::steady_clock::now() < until) {
        }
        ranOn[static_cast<std::size_t>(index)] = std::this_thread::get_id();
        done.fetch_add(1, std::memory_order_release);
      };
    }));
  });
  std::string lines;
  for (int i = 0; i < kLines; ++i) lines += std::to_string(i) + "\n";
  ASSERT_EQ(write(fds[1], lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
  while (done.load(std::memory_order_acquire) < kLines) std::this_thread::sleep_for(1ms);
  close(fds[1]);
  server.join();
  close(fds[0]);
  // A task that ends before its hand-off timer takes the reading back, so the
  // next line runs on the same thread. A thread pre-empted mid-task on a busy
  // machine loses the reading now and then (beside two busy loops: 4 to 142
  // moves in twenty runs); a hand-off for every line moves it on nearly every
  // line (384).
  int moves = 0;
  for (std::size_t i = 1; i < ranOn.size(); ++i) moves += ranOn[i] != ranOn[i - 1] ? 1 : 0;
  EXPECT_LT(moves, kLines / 2);
}

TEST(TaskPool, IdleWorkersBeyondASmallReserveExitWhileTheReadingGoesOn) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  constexpr int kTasks = 100;
  std::atomic<int> done = 0;
  std::atomic<int> running = 0;
  std::atomic<bool> release = false;
  std::thread server([&] {
    desk::serveTasks(std::make_unique<PipeReading>(fds[0], [&](std::string) -> desk::Task {
      return [&] {
        ++running;
        while (!release) std::this_thread::sleep_for(1ms);
        ++done;
      };
    }));
  });
  std::string burst;
  for (int i = 0; i < kTasks; ++i) burst += "hold\n";
  ASSERT_EQ(write(fds[1], burst.data(), burst.size()), static_cast<ssize_t>(burst.size()));
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (running < kTasks && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_GE(threadCount(), static_cast<std::size_t>(kTasks));
  release = true;
  // The pipe stays open: the threads wait for more input, and all but a few leave.
  while ((done < kTasks || threadCount() > 8) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(done, kTasks);
  EXPECT_LE(threadCount(), 8u);
  close(fds[1]);
  server.join();
  close(fds[0]);
}

}  // namespace
