// Leaders and followers for the request path. The thread that reads a request
// runs it itself, so no wake-up of another thread stands between reading a
// request and running it.
//
// The reading is passed on lazily: its holder marks it free and arms a timer,
// and takes it back when its task ends first, as almost every task does. Only
// a task still running when the timer fires lets an idle follower (woken by
// the timer) take the reading and read on, so most requests cost no system
// call for the hand-off and no wake-up at all. Once tasks run long, the
// reading goes to a follower at once instead, through an eventfd that is
// always readable and armed one shot at a time, so a burst of long requests
// starts together.
#include "host/task_pool.h"

#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <utility>

namespace desk {

namespace {

using Clock = std::chrono::steady_clock;

// Enough for the X client library and our own frames, also under sanitizers.
constexpr std::size_t kWorkerStackBytes = 512 * 1024;
constexpr int kIdleLingerMs = 3000;
// Followers kept waiting without a time limit, for the next burst of requests.
constexpr std::size_t kIdleReserve = 4;
// Past this many idle followers a thread that comes free exits at once: after
// a burst of long requests the threads would only sit on their stacks.
constexpr std::size_t kMaxIdle = 16;
// A task running longer than this is long: the next line is read by another
// thread while it runs. Short enough that a stop behind a long request is
// read at once for any host; long enough for a pointer action's round trips.
constexpr std::chrono::microseconds kLongTask{500};

struct Descriptor {
  int fd = -1;
  Descriptor() = default;
  explicit Descriptor(int opened) : fd(opened) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd >= 0) close(fd);
  }
};

int64_t nanosecondsOf(Clock::time_point time) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
}

// One serveTasks call: the reading and the threads that pass it around.
struct Reading {
  explicit Reading(std::unique_ptr<TaskReader> taskReader) : reader(std::move(taskReader)) {}

  // False when the descriptors the followers wait on cannot be set up.
  bool open() {
    epoll.fd = epoll_create1(EPOLL_CLOEXEC);
    wake.fd = eventfd(1, EFD_CLOEXEC);  // stays readable: arming it wakes a follower
    timer.fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (epoll.fd < 0 || wake.fd < 0 || timer.fd < 0) return false;
    // Added disarmed; only EPOLLHUP can come unasked, once, and is harmless.
    epoll_event event{};
    event.events = EPOLLONESHOT;
    event.data.fd = wake.fd;
    if (epoll_ctl(epoll.fd, EPOLL_CTL_ADD, wake.fd, &event) != 0) return false;
    // Edge-triggered: every expiry wakes one follower, with no re-arming in
    // the epoll set.
    event.events = EPOLLIN | EPOLLET;
    event.data.fd = timer.fd;
    if (epoll_ctl(epoll.fd, EPOLL_CTL_ADD, timer.fd, &event) != 0) return false;
    followers = true;
    return true;
  }

  void arm(int fd, uint32_t mode) const {
    epoll_event event{};
    event.events = EPOLLIN | mode;
    event.data.fd = fd;
    epoll_ctl(epoll.fd, EPOLL_CTL_MOD, fd, &event);
  }

  // Makes sure the timer fires a little after `time` (now), and no later than
  // a long task's time from then. A timer already due late enough is left as
  // it is: back-to-back short tasks then make no system call at all.
  void armTimer(Clock::time_point time) {
    const int64_t now = nanosecondsOf(time);
    const int64_t longTask = std::chrono::nanoseconds(kLongTask).count();
    if (timerDue.load(std::memory_order_relaxed) >= now + longTask / 4) return;
    itimerspec due{};
    due.it_value.tv_nsec = static_cast<long>(longTask);
    timerDue.store(now + longTask, std::memory_order_relaxed);
    timerfd_settime(timer.fd, 0, &due, nullptr);
  }

  // Passes the reading on to the idle followers; called by its holder, whose
  // task starts `now`.
  void release(Clock::time_point now) {
    const bool atOnce = eagerHandOff.load(std::memory_order_relaxed);
    free.store(true, std::memory_order_release);
    // From here on the reading may be someone else's: only what is safe to
    // share is used.
    if (atOnce) {
      arm(wake.fd, EPOLLONESHOT);
    } else {
      armTimer(now);
    }
  }

  // Takes the reading back when nobody took it while this thread ran its
  // task: the next request then costs no wake-up of another thread. True
  // when taken.
  bool reclaim() {
    return free.load(std::memory_order_relaxed) && free.exchange(false, std::memory_order_acquire);
  }

  // A follower that took the reading from a running task: tasks run long now.
  void takenFromLongTask() { eagerHandOff.store(true, std::memory_order_relaxed); }

  // Called after every task with how long it ran.
  void taskRan(Clock::duration took) {
    eagerHandOff.store(took >= kLongTask, std::memory_order_relaxed);
  }

  void end() {
    {
      const std::lock_guard lock(mutex);
      ended = true;
    }
    endedChanged.notify_all();
    // Level-triggered from now on: every follower wakes, one after the other, and exits.
    arm(wake.fd, 0);
  }

  void awaitEnd() {
    std::unique_lock lock(mutex);
    endedChanged.wait(lock, [this] { return ended; });
  }

  std::unique_ptr<TaskReader> reader;  // called by the holder of the reading only
  Descriptor epoll;
  Descriptor wake;
  Descriptor timer;
  bool followers = false;  // threads may wait for the reading; else each exits after its task
  // Set by a holder that passed the reading on, taken by whoever takes it next.
  std::atomic<bool> free{false};
  // When the timer fires next, as last armed (steady clock, nanoseconds).
  std::atomic<int64_t> timerDue{0};
  // Hand the reading to a follower at once rather than after kLongTask.
  std::atomic<bool> eagerHandOff{false};

  std::mutex mutex;
  std::condition_variable endedChanged;
  bool ended = false;
  std::size_t workers = 0;  // threads alive: leading, running or idle
  std::size_t idle = 0;     // followers waiting in the epoll set
  std::deque<Task> stalled;  // only while thread creation fails
};

struct Start {
  std::shared_ptr<Reading> reading;
  bool lead = false;
  Task task{};
};

void* workerMain(void* argument);

// Starts a detached thread that leads or runs `task`. On failure `task` is left
// untouched. Counts the thread in `workers` while the pool lock is held.
bool startThread(const std::shared_ptr<Reading>& reading, bool lead, Task& task) {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  pthread_attr_setstacksize(&attributes, kWorkerStackBytes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  auto* start = new Start{reading, lead, std::move(task)};
  pthread_t thread;
  const int error = pthread_create(&thread, &attributes, workerMain, start);
  pthread_attr_destroy(&attributes);
  if (error != 0) {
    task = std::move(start->task);
    delete start;
    return false;
  }
  return true;
}

// Passes the reading on: to the idle followers, else to a new thread. Called
// by the holder with `lock` held, its task starting `now`; false (lock still
// held) when neither can take it.
bool passOn(const std::shared_ptr<Reading>& reading, std::unique_lock<std::mutex>& lock,
            Clock::time_point now) {
  Reading& r = *reading;
  if (r.idle > 0) {
    // The followers counted here stay until one of them takes the reading:
    // none leaves while only the reserve is idle.
    lock.unlock();
    r.release(now);
    return true;
  }
  ++r.workers;  // before the start, so a fast thread's exit cannot see a stale count
  Task none;
  if (startThread(reading, true, none)) {
    lock.unlock();
    return true;
  }
  --r.workers;
  return false;
}

// Leads: reads until a task, passes the reading on and returns the task for
// this thread to run; empty when the reading ended. When no thread can take
// the reading it stays here: tasks wait for a busy thread to come free, or run
// here first when no other thread exists.
//
// `started` receives the time the returned task starts: the one clock reading
// serves the hand-off timer and the task's duration.
Task lead(const std::shared_ptr<Reading>& reading, Clock::time_point& started) {
  Reading& r = *reading;
  for (;;) {
    Task task = r.reader->next();
    if (!task) {
      r.end();
      return {};
    }
    started = Clock::now();
    std::unique_lock lock(r.mutex);
    if (passOn(reading, lock, started)) return task;
    if (r.workers > 1) {
      r.stalled.push_back(std::move(task));
      continue;
    }
    lock.unlock();
    task();
  }
}

// Waits as an idle follower, counted in `idle`. True once it holds the
// reading; false when the thread should exit (then no longer counted).
bool follow(Reading& r) {
  // Wake-ups that bring no reading do not extend the linger.
  const Clock::time_point lingerEnd = Clock::now() + std::chrono::milliseconds(kIdleLingerMs);
  bool lingering = true;
  for (;;) {
    int timeout = -1;
    if (lingering) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(lingerEnd - Clock::now());
      timeout = static_cast<int>(std::max<int64_t>(left.count(), 0));
    }
    epoll_event event{};
    const int count = epoll_wait(r.epoll.fd, &event, 1, timeout);
    if (count < 0 && errno == EINTR) continue;
    if (count > 0 && event.data.fd == r.timer.fd) {
      uint64_t expiries = 0;
      [[maybe_unused]] const ssize_t ignored = read(r.timer.fd, &expiries, sizeof expiries);
    }
    if (count > 0 && r.free.exchange(false, std::memory_order_acquire)) {
      if (event.data.fd == r.timer.fd) r.takenFromLongTask();
      const std::lock_guard lock(r.mutex);
      --r.idle;
      return true;
    }
    const std::lock_guard lock(r.mutex);
    if (r.ended || (count == 0 && r.idle > kIdleReserve)) {
      --r.idle;
      --r.workers;
      return false;
    }
    if (count == 0) lingering = false;
  }
}

// After a task: takes a stalled task, or follows. False when the thread should
// exit (then no longer counted).
bool nextWork(Reading& r, bool& leading, Task& task) {
  if (r.reclaim()) {
    leading = true;
    return true;
  }
  {
    const std::lock_guard lock(r.mutex);
    if (!r.stalled.empty()) {
      task = std::move(r.stalled.front());
      r.stalled.pop_front();
      leading = false;
      return true;
    }
    if (r.ended || !r.followers || r.idle >= kMaxIdle) {
      --r.workers;
      return false;
    }
    ++r.idle;
  }
  leading = follow(r);
  return leading;
}

void* workerMain(void* argument) {
  std::shared_ptr<Reading> reading;
  bool leading = false;
  Task task;
  {
    auto* start = static_cast<Start*>(argument);
    reading = std::move(start->reading);
    leading = start->lead;
    task = std::move(start->task);
    delete start;
  }
  for (;;) {
    Clock::time_point start{};
    if (leading) {
      task = lead(reading, start);
    } else if (task) {
      start = Clock::now();
    }
    if (task) {
      task();
      reading->taskRan(Clock::now() - start);
    }
    task = nullptr;  // drop the request's objects before waiting
    if (!nextWork(*reading, leading, task)) return nullptr;
  }
  return nullptr;
}

// Without an epoll set: reads here and starts a thread for every task.
void serveWithoutFollowers(const std::shared_ptr<Reading>& reading) {
  while (Task task = reading->reader->next()) {
    std::unique_lock lock(reading->mutex);
    ++reading->workers;
    if (startThread(reading, false, task)) continue;
    --reading->workers;
    lock.unlock();
    task();
  }
}

}  // namespace

void serveTasks(std::unique_ptr<TaskReader> reader) {
  auto reading = std::make_shared<Reading>(std::move(reader));
  if (!reading->open()) {
    serveWithoutFollowers(reading);
    return;
  }
  Reading& r = *reading;
  for (;;) {
    std::unique_lock lock(r.mutex);
    if (passOn(reading, lock, Clock::now())) break;
    lock.unlock();
    // No thread can take the reading: read here while that lasts.
    Task task = r.reader->next();
    if (!task) {
      r.end();
      return;
    }
    lock.lock();
    if (r.workers > 0) {
      r.stalled.push_back(std::move(task));
      continue;
    }
    lock.unlock();
    task();
  }
  r.awaitEnd();
}

}  // namespace desk
