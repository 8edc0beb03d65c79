// Thread reuse for request tasks. A request never waits for another one: the
// pool only saves the cost of a thread start when a worker happens to be idle.
#include "host/task_pool.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

namespace {

// Enough for the X client library and our own frames, also under sanitizers.
constexpr std::size_t kWorkerStackBytes = 512 * 1024;
constexpr auto kIdleLinger = std::chrono::seconds(3);
// Workers kept waiting without a time limit, for the next burst of requests.
constexpr std::size_t kIdleReserve = 4;
// How long a worker that just finished stays awake for the next request before
// it sleeps. A host that waits for each answer sends the next request within a
// pipe round trip; handing it to a sleeping thread costs a wake-up that can
// take longer than the whole request (an idle CPU has to be woken first).
constexpr auto kAwakeLinger = std::chrono::microseconds(60);
constexpr int kMaxAwake = 1;

struct Worker {
  std::condition_variable wake;
  std::function<void()> task;  // set by the pool, taken by the worker
  std::atomic<bool> assigned{false};  // set with `task`, read without the lock
};

struct Pool {
  std::mutex mutex;
  // Workers staying awake right now; one is enough to catch the next request,
  // more would only take CPU time from the threads doing work.
  std::atomic<int> awake{0};
  std::vector<Worker*> idle;                // waiting for a task, most recent last
  std::deque<std::function<void()>> stalled;  // only while thread creation fails
  std::size_t workers = 0;                  // alive, busy or idle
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

// Stays awake a moment for a task, when no other idle worker already does.
void lingerAwake(Pool& p, Worker& self) {
  if (p.awake.fetch_add(1, std::memory_order_relaxed) < kMaxAwake) {
    const auto until = std::chrono::steady_clock::now() + kAwakeLinger;
    for (unsigned spins = 1; !self.assigned.load(std::memory_order_acquire); ++spins) {
      // The clock is read now and then only: reading it costs more than a pause.
      if (spins % 64 == 0 && std::chrono::steady_clock::now() >= until) break;
      relaxCpu();
    }
  }
  p.awake.fetch_sub(1, std::memory_order_relaxed);
}

// Waits for the next task as an idle worker that is already listed in
// `p.idle`. False when the worker should exit.
bool awaitTask(Pool& p, Worker& self, std::unique_lock<std::mutex>& lock) {
  const auto deadline = std::chrono::steady_clock::now() + kIdleLinger;
  for (;;) {
    if (self.task) return true;  // the pool removed us from `idle` when it gave us this
    const bool expired =
        self.wake.wait_until(lock, deadline) == std::cv_status::timeout && !self.task;
    if (expired && p.idle.size() > kIdleReserve) {
      std::erase(p.idle, &self);
      return false;
    }
    if (expired) {
      self.wake.wait(lock, [&] { return static_cast<bool>(self.task); });
      return true;
    }
  }
}

void* workerMain(void* argument) {
  auto* first = static_cast<std::function<void()>*>(argument);
  std::function<void()> task = std::move(*first);
  delete first;
  Pool& p = pool();
  Worker self;
  for (;;) {
    task();
    task = nullptr;  // drop the request's objects before waiting
    std::unique_lock lock(p.mutex);
    if (!p.stalled.empty()) {
      task = std::move(p.stalled.front());
      p.stalled.pop_front();
      continue;
    }
    p.idle.push_back(&self);
    lock.unlock();
    lingerAwake(p, self);
    // A task handed over while awake was stored before `assigned`, and the
    // pool no longer lists us, so it is ours to take without the lock.
    if (!self.assigned.load(std::memory_order_acquire)) {
      lock.lock();
      if (!awaitTask(p, self, lock)) {
        --p.workers;
        return nullptr;
      }
    }
    task = std::move(self.task);
    self.task = nullptr;
    self.assigned.store(false, std::memory_order_relaxed);
  }
}

// Starts a detached worker whose first task is `task`. On failure `task` is
// left untouched and false is returned.
bool startWorker(std::function<void()>& task) {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  pthread_attr_setstacksize(&attributes, kWorkerStackBytes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  auto* handoff = new std::function<void()>(std::move(task));
  pthread_t thread;
  const int error = pthread_create(&thread, &attributes, workerMain, handoff);
  pthread_attr_destroy(&attributes);
  if (error != 0) {
    task = std::move(*handoff);
    delete handoff;
    return false;
  }
  return true;
}

}  // namespace

void RunConcurrently(std::function<void()> task) {
  Pool& p = pool();
  std::unique_lock lock(p.mutex);
  if (!p.idle.empty()) {
    Worker* worker = p.idle.back();
    p.idle.pop_back();
    worker->task = std::move(task);
    worker->assigned.store(true, std::memory_order_release);
    worker->wake.notify_one();
    return;
  }
  // Counted before the start so a fast worker's exit cannot see a stale count.
  ++p.workers;
  if (startWorker(task)) return;
  --p.workers;
  if (p.workers > 0) {
    // A busy worker takes it as soon as its own request is done.
    p.stalled.push_back(std::move(task));
    return;
  }
  lock.unlock();
  task();
}
