// Leaders and followers for the request path. The thread that reads a request
// runs it, after passing the reading on, so no wake-up of another thread
// stands between reading a request and running it.
//
// Idle followers wait in one epoll set that holds the input and an eventfd
// that is always readable, both armed one shot at a time: the leader arms the
// input when nothing is buffered (the next bytes then wake exactly one
// follower) and the eventfd when lines are buffered (one follower wakes at
// once). The follower that wakes takes the reading from `free`.
#include "host/task_pool.h"

#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

namespace {

// Enough for the X client library and our own frames, also under sanitizers.
constexpr std::size_t kWorkerStackBytes = 512 * 1024;
constexpr int kIdleLingerMs = 3000;
// Followers kept waiting without a time limit, for the next burst of requests.
constexpr std::size_t kIdleReserve = 4;
// Past this many idle followers a thread that comes free exits at once: after
// a burst of long requests the threads would only sit on their stacks.
constexpr std::size_t kMaxIdle = 16;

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

// One Serve call: the reading and the threads that pass it around.
struct Reading {
  explicit Reading(std::unique_ptr<TaskReader> taskReader) : reader(std::move(taskReader)) {}

  // False when the descriptors the followers wait on cannot be set up.
  bool open() {
    epoll.fd = epoll_create1(EPOLL_CLOEXEC);
    wake.fd = eventfd(1, EFD_CLOEXEC);  // stays readable: arming it wakes a follower
    if (epoll.fd < 0 || wake.fd < 0) return false;
    // Added disarmed; only EPOLLHUP can come unasked, once, and is harmless.
    epoll_event event{};
    event.events = EPOLLONESHOT;
    event.data.fd = wake.fd;
    if (epoll_ctl(epoll.fd, EPOLL_CTL_ADD, wake.fd, &event) != 0) return false;
    input = reader->input();
    event.data.fd = input;
    // Regular files and the like cannot be watched; lines are then always
    // handed over through the eventfd.
    inputWatched = input >= 0 && epoll_ctl(epoll.fd, EPOLL_CTL_ADD, input, &event) == 0;
    followers = true;
    return true;
  }

  void arm(int fd, uint32_t mode) const {
    epoll_event event{};
    event.events = EPOLLIN | mode;
    event.data.fd = fd;
    epoll_ctl(epoll.fd, EPOLL_CTL_MOD, fd, &event);
  }

  // Passes the reading on to the idle followers; called by its holder.
  void release() {
    const bool forInput = inputWatched && !reader->buffered();
    waitsForInput = forInput;
    free.store(true, std::memory_order_release);
    // From here on the reading may be someone else's: only locals are used.
    arm(forInput ? input : wake.fd, EPOLLONESHOT);
  }

  // Takes the reading back when no input came for it while this thread ran
  // its task: the next request then wakes the thread that is already warm,
  // in its read, instead of a follower. True when taken.
  bool reclaim() {
    if (!free.load(std::memory_order_relaxed) || !free.exchange(false, std::memory_order_acquire)) {
      return false;
    }
    if (waitsForInput) {
      // Disarmed: input that arrives now is read here, not by a follower too.
      epoll_event event{};
      event.events = EPOLLONESHOT;
      event.data.fd = input;
      epoll_ctl(epoll.fd, EPOLL_CTL_MOD, input, &event);
    }
    return true;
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
  int input = -1;
  bool inputWatched = false;
  bool waitsForInput = false;  // how the reading was last passed on; kept by its holder
  bool followers = false;  // threads may wait for the reading; else each exits after its task
  // Set by a holder that passed the reading on, taken by the follower that woke.
  std::atomic<bool> free{false};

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
// by the holder with `lock` held; false (lock still held) when neither can take it.
bool passOn(const std::shared_ptr<Reading>& reading, std::unique_lock<std::mutex>& lock) {
  Reading& r = *reading;
  if (r.idle > 0) {
    // The followers counted here stay until one of them takes the reading:
    // none leaves while only the reserve is idle.
    lock.unlock();
    r.release();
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
Task lead(const std::shared_ptr<Reading>& reading) {
  Reading& r = *reading;
  for (;;) {
    Task task = r.reader->next();
    if (!task) {
      r.end();
      return {};
    }
    std::unique_lock lock(r.mutex);
    if (passOn(reading, lock)) return task;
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
  int timeout = kIdleLingerMs;
  for (;;) {
    epoll_event event{};
    const int count = epoll_wait(r.epoll.fd, &event, 1, timeout);
    if (count < 0 && errno == EINTR) continue;
    if (count > 0 && r.free.exchange(false, std::memory_order_acquire)) {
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
    if (count == 0) timeout = -1;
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
    if (leading) task = lead(reading);
    if (task) task();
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

void Serve(std::unique_ptr<TaskReader> reader) {
  auto reading = std::make_shared<Reading>(std::move(reader));
  if (!reading->open()) {
    serveWithoutFollowers(reading);
    return;
  }
  Reading& r = *reading;
  for (;;) {
    std::unique_lock lock(r.mutex);
    if (passOn(reading, lock)) break;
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
