#include "support/text_field.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/texts.h"

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

TextField::TextField(const std::string& kind, const std::string& platform, const std::string& name,
                     const std::string& keyMs, const std::function<bool(pid_t)>& focused)
    : file_(std::string(std::getenv("XDG_RUNTIME_DIR")) + "/field-" + name),
      process_(DeskhandOptions{
          .env = {{"GDK_BACKEND", platform},
                  {"QT_QPA_PLATFORM", platform == "x11" ? "xcb" : platform},
                  {"NO_AT_BRIDGE", "1"}},
          .binary = "/usr/bin/python3",
          .arguments = {DESKHAND_SOURCE_DIR "/tests/wayland/text_field.py", kind, file_, keyMs}}) {
  ready_ = process_.started() && process_.readLine(milliseconds(20000)) == "ready" &&
           (!focused || focused(process_.pid()));
}

bool TextField::clear() {
  return process_.sendLine("clear") && process_.readLine(milliseconds(10000)) == "cleared" &&
         text().empty();
}

std::string TextField::text() const { return fileText(file_); }

bool TextField::waitFor(const std::string& expected, milliseconds timeout) const {
  const Clock::time_point deadline = Clock::now() + timeout;
  while (text() != expected) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(milliseconds(20));
  }
  return true;
}

bool TextField::copy(const std::string& text) {
  return process_.sendLine("copy " + hexOf(text)) &&
         process_.readLine(milliseconds(10000)) == "copied";
}

std::optional<std::string> TextField::clipboardOnceItIs(const std::string& expected,
                                                       milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  std::optional<std::string> held = clipboard();
  while (held && *held != expected && Clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(20));
    held = clipboard();
  }
  return held;
}

std::optional<std::string> TextField::clipboard() {
  if (!process_.sendLine("clipboard")) return std::nullopt;
  const std::optional<std::string> line = process_.readLine(milliseconds(10000));
  if (!line || line->rfind("clipboard ", 0) != 0) return std::nullopt;
  const std::string hex = line->substr(10);
  return hex == "-" ? "" : unhex(hex);
}
