// The naive request path, for the "before" figure: a new thread for every
// request, built only into the benchmark's second binary in place of the pool.
#include "host/task_pool.h"

#include <thread>
#include <utility>

void RunConcurrently(std::function<void()> task) {
  try {
    std::thread(std::move(task)).detach();
  } catch (const std::system_error&) {
    // Only reached when the system refuses a thread; the pool handles this
    // properly, the naive variant just runs the task here.
  }
}
