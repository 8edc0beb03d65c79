// Leaders and followers for the request path. The thread that reads a request
// runs it, after handing the reading to another thread, so the next reader's
// wake-up overlaps the request instead of standing between read and run.
#include "host/task_pool.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace {

// Enough for the X client library and our own frames, also under sanitizers.
constexpr std::size_t kWorkerStackBytes = 512 * 1024;
constexpr auto kIdleLinger = std::chrono::seconds(3);
// Workers kept waiting without a time limit, for the next burst of requests.
constexpr std::size_t kIdleReserve = 4;
// Past this many idle workers a worker that comes free exits at once: after a
// burst of long requests the threads would only sit on their stacks.
constexpr std::size_t kMaxIdle = 16;
// How long a worker that just finished stays awake for the next hand-over
// before it sleeps. A host that waits for each answer sends the next request
// within a pipe round trip; handing the reading to a sleeping thread costs a
// wake-up system call on the path of every request.
constexpr auto kAwakeLinger = std::chrono::microseconds(60);
constexpr int kMaxAwake = 1;

// The reading of one Serve call, passed from leader to leader.
struct Reading {
  explicit Reading(NextTask reader) : next(std::move(reader)) {}

  void end() {
    {
      const std::lock_guard lock(mutex);
      ended = true;
    }
    endedChanged.notify_all();
  }

  void awaitEnd() {
    std::unique_lock lock(mutex);
    endedChanged.wait(lock, [this] { return ended; });
  }

  NextTask next;  // called by the leader only
  std::mutex mutex;
  std::condition_variable endedChanged;
  bool ended = false;
};

// What a thread is given: the reading to lead, or a task to run.
struct Assignment {
  std::shared_ptr<Reading> reading{};
  Task task{};

  explicit operator bool() const { return reading || task; }
};

struct Worker {
  std::condition_variable wake;
  Assignment work;                      // set by the pool, taken by the worker
  std::atomic<bool> assigned{false};    // set with `work`, read without the lock
  std::atomic<bool> spinning{false};    // awake for a hand-over, no wake-up needed
};

struct Pool {
  std::mutex mutex;
  // Workers staying awake right now; one is enough to catch the next hand-over,
  // more would only take CPU time from the threads doing work.
  std::atomic<int> awake{0};
  std::vector<Worker*> idle;     // waiting for work, most recent last
  std::deque<Task> stalled;      // only while thread creation fails
  std::size_t workers = 0;       // alive: leading, running or idle
};

// Leaked on purpose: workers may still touch it while the process exits.
Pool& pool() {
  static Pool* instance = new Pool;
  return *instance;
}

inline void relaxCpu() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Stays awake a moment for work, when no other idle worker already does.
void lingerAwake(Pool& p, Worker& self) {
  if (p.awake.fetch_add(1, std::memory_order_relaxed) < kMaxAwake) {
    self.spinning.store(true, std::memory_order_relaxed);
    const auto until = std::chrono::steady_clock::now() + kAwakeLinger;
    for (unsigned spins = 1; !self.assigned.load(std::memory_order_acquire); ++spins) {
      // The clock is read now and then only: reading it costs more than a pause.
      if (spins % 64 == 0 && std::chrono::steady_clock::now() >= until) break;
      relaxCpu();
    }
    self.spinning.store(false, std::memory_order_relaxed);
  }
  p.awake.fetch_sub(1, std::memory_order_relaxed);
}

// Waits for work as an idle worker that is listed in `p.idle`. False when the
// worker should exit; it is then no longer listed.
bool waitIdle(Pool& p, Worker& self, std::unique_lock<std::mutex>& lock) {
  const auto deadline = std::chrono::steady_clock::now() + kIdleLinger;
  for (;;) {
    if (self.work) return true;  // the pool took us off `idle` when it gave us this
    const bool expired =
        self.wake.wait_until(lock, deadline) == std::cv_status::timeout && !self.work;
    if (expired && p.idle.size() > kIdleReserve) {
      std::erase(p.idle, &self);
      return false;
    }
    if (expired) {
      self.wake.wait(lock, [&] { return static_cast<bool>(self.work); });
      return true;
    }
  }
}

void* workerMain(void* argument);

// Starts a detached worker with `work`. On failure `work` is left untouched.
bool startWorker(Assignment& work) {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  pthread_attr_setstacksize(&attributes, kWorkerStackBytes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  auto* handoff = new Assignment(std::move(work));
  pthread_t thread;
  const int error = pthread_create(&thread, &attributes, workerMain, handoff);
  pthread_attr_destroy(&attributes);
  if (error != 0) {
    work = std::move(*handoff);
    delete handoff;
    return false;
  }
  return true;
}

// Gives `work` to an idle worker, preferring one still awake, or to a new
// thread. Called with `lock` held on the pool; releases it and returns true
// when `work` was taken, else keeps it and leaves `work` untouched.
bool assign(Pool& p, Assignment& work, std::unique_lock<std::mutex>& lock) {
  if (!p.idle.empty()) {
    auto chosen = p.idle.end() - 1;
    for (auto each = p.idle.end(); each != p.idle.begin();) {
      --each;
      if ((*each)->spinning.load(std::memory_order_relaxed)) {
        chosen = each;
        break;
      }
    }
    Worker* worker = *chosen;
    p.idle.erase(chosen);
    worker->work = std::move(work);
    worker->assigned.store(true, std::memory_order_release);
    // Costs no system call when the worker is spinning: nobody waits yet.
    worker->wake.notify_one();
    lock.unlock();
    return true;
  }
  // Counted before the start so a fast worker's exit cannot see a stale count.
  ++p.workers;
  if (startWorker(work)) {
    lock.unlock();
    return true;
  }
  --p.workers;
  return false;
}

// Leads: reads until a task, hands the reading on, then runs the task. When no
// thread can take the reading it stays here: the task waits for the next busy
// worker to come free, or runs here first when no other worker exists.
void lead(Pool& p, std::shared_ptr<Reading> reading) {
  for (;;) {
    Task task = reading->next();
    if (!task) {
      reading->end();
      return;
    }
    std::unique_lock lock(p.mutex);
    Assignment successor{reading};
    if (assign(p, successor, lock)) {
      reading.reset();
      task();
      return;
    }
    if (p.workers > 1) {
      p.stalled.push_back(std::move(task));
      continue;
    }
    lock.unlock();
    task();
  }
}

// Takes the next work: a stalled task at once, else whatever the pool hands
// over while this worker is idle. False when the worker should exit; it is
// then no longer counted.
bool awaitWork(Pool& p, Worker& self, Assignment& work) {
  std::unique_lock lock(p.mutex);
  if (!p.stalled.empty()) {
    work.task = std::move(p.stalled.front());
    p.stalled.pop_front();
    return true;
  }
  if (p.idle.size() >= kMaxIdle) {
    --p.workers;
    return false;
  }
  p.idle.push_back(&self);
  lock.unlock();
  lingerAwake(p, self);
  // Work handed over while awake was stored before `assigned`, and the pool
  // no longer lists us, so it is ours to take without the lock.
  if (!self.assigned.load(std::memory_order_acquire)) {
    lock.lock();
    if (!waitIdle(p, self, lock)) {
      --p.workers;
      return false;
    }
  }
  work = std::move(self.work);
  self.work = {};
  self.assigned.store(false, std::memory_order_relaxed);
  return true;
}

void* workerMain(void* argument) {
  Assignment work = std::move(*static_cast<Assignment*>(argument));
  delete static_cast<Assignment*>(argument);
  Pool& p = pool();
  Worker self;
  for (;;) {
    if (work.reading) {
      lead(p, std::move(work.reading));
    } else {
      work.task();
    }
    work = {};  // drop the request's objects before waiting
    if (!awaitWork(p, self, work)) return nullptr;
  }
}

}  // namespace

void Serve(NextTask next) {
  auto reading = std::make_shared<Reading>(std::move(next));
  Pool& p = pool();
  for (;;) {
    std::unique_lock lock(p.mutex);
    Assignment leader{reading};
    if (assign(p, leader, lock)) break;
    lock.unlock();
    // No thread can take the reading: read here while that lasts, and hand
    // each task to a thread of its own where one can start.
    Task task = reading->next();
    if (!task) return;
    lock.lock();
    Assignment run{nullptr, std::move(task)};
    if (assign(p, run, lock)) continue;
    if (p.workers > 0) {
      p.stalled.push_back(std::move(run.task));
      continue;
    }
    lock.unlock();
    run.task();
  }
  reading->awaitEnd();
}
