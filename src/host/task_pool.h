// Leaders and followers: the threads that read requests and run them.
#pragma once

#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>

namespace desk {

// One request's work, run on a thread of its own. A task owns what its work
// needs and is moved, never copied, so building one costs a single allocation.
class Task {
 public:
  Task() = default;
  Task(std::nullptr_t) {}  // NOLINT(google-explicit-constructor): reads as "no task"
  template <typename Work, typename = std::enable_if_t<!std::is_same_v<std::decay_t<Work>, Task>>>
  Task(Work&& work)  // NOLINT(google-explicit-constructor): a task is its work
      : work_(std::make_unique<Holder<std::decay_t<Work>>>(std::forward<Work>(work))) {}

  explicit operator bool() const { return work_ != nullptr; }
  void operator()() { work_->run(); }

 private:
  struct Runnable {
    virtual ~Runnable() = default;
    virtual void run() = 0;
  };
  template <typename Work>
  struct Holder final : Runnable {
    explicit Holder(Work&& w) : work(std::move(w)) {}
    explicit Holder(const Work& w) : work(w) {}
    void run() override { work(); }
    Work work;
  };

  std::unique_ptr<Runnable> work_;
};

// The reading that the threads pass from one to the next. Only the thread
// holding it calls it, so its state (lines already buffered included) goes
// with it from thread to thread.
class TaskReader {
 public:
  virtual ~TaskReader() = default;
  // Reads on until the next task to run and returns it; an empty task ends
  // the reading.
  virtual Task next() = 0;
};

// Serves `reader` until it returns an empty task, then returns on the calling
// thread without waiting for tasks still running; the calling thread never
// runs a task while another thread can.
//
// One thread at a time holds the reading (leads). Once it has read a task it
// marks the reading free and runs the task itself; when the task ends first,
// as a short one does, it takes the reading back and reads on, so a request
// pays no wake-up of a second thread. A task that runs long lets an idle
// thread (a follower) take the reading a fraction of a millisecond after it
// started, and while tasks run long the reading goes to a follower at once,
// so long requests start together and a stop behind them is read. With no
// idle follower a new thread takes the reading. Only when the system refuses
// a new thread does the reading stay where it is: the task then waits for the
// next busy thread to come free, or runs on the reading thread when no other
// thread exists. Idle threads beyond a small reserve exit after a few
// seconds, and never more than a fixed number stay idle.
void serveTasks(std::unique_ptr<TaskReader> reader);

}  // namespace desk
