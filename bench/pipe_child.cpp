// Pipes to a child process, and the echo that serves as the pipe's limit.
#include "pipe_child.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

namespace {

constexpr std::size_t kReadChunk = 65536;

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t count = ::write(fd, bytes.data(), bytes.size());
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(count));
  }
  return true;
}

}  // namespace

PipeChild::PipeChild(const std::vector<std::string>& argv) {
  signal(SIGPIPE, SIG_IGN);
  int toChild[2];
  int fromChild[2];
  if (pipe2(toChild, O_CLOEXEC) != 0) return;
  if (pipe2(fromChild, O_CLOEXEC) != 0) {
    close(toChild[0]);
    close(toChild[1]);
    return;
  }
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(toChild[0], STDIN_FILENO);
    dup2(fromChild[1], STDOUT_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, STDERR_FILENO);
    signal(SIGPIPE, SIG_DFL);
    execv(args[0], args.data());
    _exit(127);
  }
  close(toChild[0]);
  close(fromChild[1]);
  if (pid < 0) {
    close(toChild[1]);
    close(fromChild[0]);
    return;
  }
  pid_ = pid;
  in_ = toChild[1];
  out_ = fromChild[0];
}

PipeChild::~PipeChild() {
  if (in_ >= 0) close(in_);
  if (pid_ > 0) {
    int status = 0;
    for (int i = 0; i < 100; ++i) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
  }
  if (out_ >= 0) close(out_);
}

bool PipeChild::write(std::string_view bytes) { return writeAll(in_, bytes); }

bool PipeChild::fill() {
  if (start_ > 0) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  const std::size_t old = buffer_.size();
  buffer_.resize(old + kReadChunk);
  for (;;) {
    const ssize_t count = ::read(out_, buffer_.data() + old, kReadChunk);
    if (count < 0 && errno == EINTR) continue;
    buffer_.resize(old + (count > 0 ? static_cast<std::size_t>(count) : 0));
    return count > 0;
  }
}

std::optional<std::string> PipeChild::readLine() {
  for (;;) {
    const std::size_t feed = buffer_.find('\n', start_);
    if (feed != std::string::npos) {
      std::string line = buffer_.substr(start_, feed - start_);
      start_ = feed + 1;
      return line;
    }
    if (!fill()) return std::nullopt;
  }
}

bool PipeChild::skipLines(std::size_t count) {
  while (count > 0) {
    const std::size_t feed = buffer_.find('\n', start_);
    if (feed != std::string::npos) {
      start_ = feed + 1;
      --count;
      continue;
    }
    if (!fill()) return false;
  }
  return true;
}

std::optional<Resident> residentOf(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  if (!status) return std::nullopt;
  Resident resident;
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") status >> resident.currentKiB;
    if (key == "VmHWM:") status >> resident.peakKiB;
    status.ignore(4096, '\n');
  }
  return resident;
}

int runLineEcho(const std::function<void()>& beforeEach) {
  std::string pending;
  char chunk[4096];
  for (;;) {
    const ssize_t count = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return 0;
    pending.append(chunk, static_cast<std::size_t>(count));
    std::size_t start = 0;
    for (std::size_t feed; (feed = pending.find('\n', start)) != std::string::npos;
         start = feed + 1) {
      if (beforeEach) beforeEach();
      if (!writeAll(STDOUT_FILENO, std::string_view(pending).substr(start, feed + 1 - start))) {
        return 0;
      }
    }
    pending.erase(0, start);
  }
}
