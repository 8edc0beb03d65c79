#include "support/raw_terminal.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "support/requests.h"

namespace {

using std::chrono::milliseconds;

constexpr const char* kRecorder =
    "import os, sys, tty\n"
    "tty.setraw(0)\n"
    "out = open(sys.argv[1], 'wb', buffering=0)\n"
    "while True:\n"
    "    out.write(os.read(0, 4096))\n";

}  // namespace

RawTerminal::RawTerminal(std::vector<EnvSetting> env)
    : file_(std::string(std::getenv("XDG_RUNTIME_DIR")) + "/terminal-bytes"),
      process_([&] {
        env.push_back({"NO_AT_BRIDGE", "1"});
        return DeskhandOptions{.env = std::move(env),
                               .binary = "/usr/bin/foot",
                               .arguments = {"--", "/usr/bin/python3", "-c", kRecorder, file_}};
      }()) {}

bool RawTerminal::ready(DeskhandProcess& deskhand) {
  for (int i = 0; i < 50 && process_.started(); ++i) {
    if (i > 0) std::this_thread::sleep_for(milliseconds(200));
    if (!std::filesystem::exists(file_)) continue;
    if (!deskhand.request(9000 + i, typeRequest("."))) return false;
    std::this_thread::sleep_for(milliseconds(100));
    if (bytes().find('.') != std::string::npos) {
      seen_ = bytes().size();
      return true;
    }
  }
  return false;
}

std::string RawTerminal::arrivedOnceItIs(const std::string& expected) {
  std::string arrived;
  for (int i = 0; i < 250 && arrived != expected; ++i) {
    if (i > 0) std::this_thread::sleep_for(milliseconds(20));
    arrived = bytes().substr(seen_);
  }
  seen_ += arrived.size();
  return arrived;
}

std::string RawTerminal::bytes() const {
  std::ifstream in(file_, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
