// The naive request path, for comparison: the reading stays on the calling
// thread and every request gets a new thread, built only into the benchmark's
// second binary in place of the leaders and followers.
#include "host/task_pool.h"

#include <memory>
#include <system_error>
#include <thread>

void desk::serveTasks(std::unique_ptr<desk::TaskReader> reader) {
  while (desk::Task task = reader->next()) {
    auto shared = std::make_shared<desk::Task>(std::move(task));
    try {
      std::thread([shared] { (*shared)(); }).detach();
    } catch (const std::system_error&) {
      (*shared)();  // the system refused a thread
    }
  }
}
