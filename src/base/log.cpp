// Diagnostics go to standard error only; standard output belongs to the host.
#include "base/log.h"

#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>

namespace desk {

namespace {

std::mutex log_mutex;

std::string timePrefix() {
  const time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  char buffer[32];
  const size_t size = strftime(buffer, sizeof buffer, "%Y/%m/%d %H:%M:%S ", &local);
  return std::string(buffer, size);
}

void writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(written));
  }
}

}  // namespace

void logLine(std::string_view message) {
  std::string entry = timePrefix();
  entry.append(message);
  if (entry.back() != '\n') entry.push_back('\n');
  const std::lock_guard lock(log_mutex);
  writeAll(STDERR_FILENO, entry);
}

}  // namespace desk
