// Helpers of the end-to-end fault and stress tests: reading response lines,
// and a world whose X server a test can kill and start again.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>

#include "host/coerce.h"
#include "base/json.h"
#include "support/deskhand_process.h"

namespace app_test {

// A response line taken apart; `whole` is false when the line is not a JSON
// object with an integer "id" and an object "data".
struct Response {
  bool whole = false;
  int64_t id = 0;
  std::string responseText;
  int64_t w = 0;
  int64_t h = 0;
  int64_t x = 0;
  int64_t y = 0;
};

inline Response parseResponse(std::string_view line) {
  Response response;
  auto decoded = desk::decodeJson(line);
  const auto* document = std::get_if<desk::JsonDocument>(&decoded);
  const desk::JsonValue* value = document ? &document->root() : nullptr;
  if (value == nullptr) return response;
  const desk::JsonValue* data = desk::memberOf(value, "data");
  const std::optional<int64_t> id = desk::requireInt(desk::memberOf(value, "id"));
  if (data == nullptr || !id) return response;
  response.whole = true;
  response.id = *id;
  response.responseText = textOf(desk::memberOf(data, "responseText"));
  response.w = desk::intOf(desk::memberOf(data, "w"));
  response.h = desk::intOf(desk::memberOf(data, "h"));
  response.x = desk::intOf(desk::memberOf(data, "x"));
  response.y = desk::intOf(desk::memberOf(data, "y"));
  return response;
}

// The answer to one request, or a response with whole == false when none
// came within `timeout`.
inline Response ask(DeskhandProcess& deskhand, int64_t id, std::string_view cmd,
                    milliseconds timeout = milliseconds(10000)) {
  const std::optional<std::string> line = deskhand.request(id, cmd, timeout);
  return line ? parseResponse(*line) : Response{};
}

// deskhand inside restartable-world.sh: a private world whose only X server,
// :0, the test kills and starts with kill() and start().
class RestartableWorld {
 public:
  explicit RestartableWorld(bool serverAtStart = true) {
    dir_ = std::filesystem::temp_directory_path() /
           ("deskhand-world-" + std::to_string(getpid()) + "-" + std::to_string(++counter()));
    std::filesystem::create_directories(dir_);
    fifo_ = (dir_ / "control").string();
    mkfifo(fifo_.c_str(), 0600);
    DeskhandOptions options;
    options.launcher = {std::string(DESKHAND_SOURCE_DIR) + "/tests/app/restartable-world.sh", fifo_};
    if (!serverAtStart) options.launcher.push_back("--no-server");
    options.launcher.push_back("--");
    options.env = {{"DISPLAY", ":0"}};
    process_.emplace(options);
  }
  ~RestartableWorld() {
    process_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  RestartableWorld(const RestartableWorld&) = delete;
  RestartableWorld& operator=(const RestartableWorld&) = delete;

  DeskhandProcess& deskhand() { return *process_; }
  // True once the server is ready (first start: give it time to come up).
  bool waitUp(int ups) { return waitCount("restartable-world: server up", ups); }
  bool kill(int downs) { return order("kill") && waitCount("restartable-world: server down", downs); }
  bool start(int ups) { return order("start") && waitUp(ups); }

 private:
  static int& counter() {
    static int value = 0;
    return value;
  }
  bool order(std::string_view text) {
    // The script opens the FIFO for each order; until it does, there is no reader.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      const int fd = open(fifo_.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) {
        const std::string line = std::string(text) + "\n";
        const bool sent = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
        close(fd);
        return sent;
      }
      std::this_thread::sleep_for(milliseconds(20));
    }
    return false;
  }
  bool waitCount(std::string_view needle, int count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      const std::string text = process_->stderrText();
      int seen = 0;
      for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++seen;
      if (seen >= count) return true;
      std::this_thread::sleep_for(milliseconds(20));
    }
    return false;
  }

  std::filesystem::path dir_;
  std::string fifo_;
  std::optional<DeskhandProcess> process_;
};

}  // namespace app_test
