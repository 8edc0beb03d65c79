// Drives the built deskhand binary as a child process over pipes.
#include "support/deskhand_process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <map>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Pipe {
  int read = -1;
  int write = -1;
};

Pipe makePipe() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return {};
  return {fds[0], fds[1]};
}

void closeFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// The parent's environment with the requested changes applied, as
// NAME=value texts in a stable order.
std::vector<std::string> childEnvironment(const std::vector<EnvSetting>& changes) {
  std::map<std::string, std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    const auto eq = text.find('=');
    if (eq == std::string_view::npos) continue;
    env[std::string(text.substr(0, eq))] = std::string(text.substr(eq + 1));
  }
  for (const auto& change : changes) {
    if (change.value) {
      env[change.name] = *change.value;
    } else {
      env.erase(change.name);
    }
  }
  std::vector<std::string> out;
  for (const auto& [name, value] : env) out.push_back(name + "=" + value);
  return out;
}

std::vector<char*> pointersTo(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

int remainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

bool isResponseTo(std::string_view line, int64_t id) {
  // Keys come sorted, so "id" is the last member of a response object.
  const std::string tail = "\"id\":" + std::to_string(id) + "}";
  return line.size() >= tail.size() && line.substr(line.size() - tail.size()) == tail;
}

int statusFromWait(int raw) {
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
  return -1;
}

}  // namespace

DeskhandProcess::DeskhandProcess(DeskhandOptions options) {
  // A child that dies while we write must fail the test, not end the runner.
  std::signal(SIGPIPE, SIG_IGN);

  Pipe in = makePipe();
  Pipe out = makePipe();
  Pipe err = makePipe();
  Pipe wake = makePipe();
  Pipe closeOut = makePipe();
  if (in.read < 0 || out.read < 0 || err.read < 0 || wake.read < 0 || closeOut.read < 0) {
    for (int fd : {in.read, in.write, out.read, out.write, err.read, err.write, wake.read,
                   wake.write, closeOut.read, closeOut.write}) {
      closeFd(fd);
    }
    return;
  }

  std::vector<std::string> argv = options.launcher;
  argv.push_back(options.binary);
  argv.insert(argv.end(), options.arguments.begin(), options.arguments.end());
  std::vector<char*> argvPtrs = pointersTo(argv);
  std::vector<std::string> env = childEnvironment(options.env);
  std::vector<char*> envPtrs = pointersTo(env);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in.read, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out.write, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err.write, STDERR_FILENO);

  // The child gets default dispositions (broken pipe included: the ignored
  // SIGPIPE of this process would otherwise be inherited) and no blocked signals.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD}) sigaddset(&defaults, sig);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  pid_t child = -1;
  const int rc = posix_spawnp(&child, argvPtrs[0], &actions, &attr, argvPtrs.data(),
                              envPtrs.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);

  closeFd(in.read);
  closeFd(out.write);
  closeFd(err.write);
  if (rc != 0) {
    for (int fd : {in.write, out.read, err.read, wake.read, wake.write, closeOut.read,
                   closeOut.write}) {
      closeFd(fd);
    }
    return;
  }

  pid_ = child;
  stdin_ = in.write;
  fcntl(stdin_, F_SETFL, fcntl(stdin_, F_GETFL) | O_NONBLOCK);
  out_.fd = out.read;
  err_.fd = err.read;
  wakeRead_ = wake.read;
  wakeWrite_ = wake.write;
  closeOutRead_ = closeOut.read;
  closeOutWrite_ = closeOut.write;
  outReader_ = std::thread([this] { readLoop(out_, true); });
  errReader_ = std::thread([this] { readLoop(err_, false); });
}

DeskhandProcess::~DeskhandProcess() {
  if (!started()) return;
  closeStdin();
  if (!waitExit(milliseconds(2000))) {
    ::kill(pid_, SIGKILL);
    std::lock_guard lock(mutex_);
    reapLocked(true);
  }
  // Helpers the child left behind may still hold its pipes; the readers stop
  // on the wake pipe after draining what is there.
  const char byte = 0;
  while (write(wakeWrite_, &byte, 1) < 0 && errno == EINTR) {
  }
  outReader_.join();
  errReader_.join();
  closeFd(out_.fd);
  closeFd(err_.fd);
  closeFd(wakeRead_);
  closeFd(wakeWrite_);
  closeFd(closeOutRead_);
  closeFd(closeOutWrite_);
}

void DeskhandProcess::readLoop(Stream& stream, bool splitLines) {
  char buffer[4096];
  bool stopping = false;
  for (;;) {
    // Only the stdout reader answers closeStdout().
    const int closeAsk = &stream == &out_ ? closeOutRead_ : -1;
    pollfd fds[3] = {{stream.fd, POLLIN, 0}, {wakeRead_, POLLIN, 0}, {closeAsk, POLLIN, 0}};
    const int ready = poll(fds, stopping ? 1 : 3, stopping ? 0 : -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;  // stopping and nothing more to drain
    if (!stopping && fds[2].revents != 0) {
      const std::lock_guard lock(mutex_);
      closeFd(stream.fd);
      stream.closed = true;
      changed_.notify_all();
      return;
    }
    if (fds[0].revents != 0) {
      const ssize_t n = read(stream.fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      absorb(stream, std::string_view(buffer, static_cast<size_t>(n)), splitLines);
      continue;
    }
    if (!stopping && fds[1].revents != 0) stopping = true;
  }
  std::lock_guard lock(mutex_);
  if (splitLines && !stream.partial.empty()) {
    stream.lines.push_back(std::move(stream.partial));
    stream.partial.clear();
  }
  stream.closed = true;
  changed_.notify_all();
}

void DeskhandProcess::absorb(Stream& stream, std::string_view bytes, bool splitLines) {
  std::lock_guard lock(mutex_);
  stream.all.append(bytes);
  if (splitLines) {
    stream.partial.append(bytes);
    size_t start = 0;
    for (size_t nl; (nl = stream.partial.find('\n', start)) != std::string::npos; start = nl + 1) {
      stream.lines.push_back(stream.partial.substr(start, nl - start));
    }
    stream.partial.erase(0, start);
  }
  changed_.notify_all();
}

void DeskhandProcess::closeStdout() {
  if (!started()) return;
  const char byte = 0;
  while (write(closeOutWrite_, &byte, 1) < 0 && errno == EINTR) {
  }
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return out_.closed; });
}

bool DeskhandProcess::send(std::string_view bytes, milliseconds timeout) {
  std::lock_guard lock(writeMutex_);
  if (stdin_ < 0) return false;
  const auto deadline = Clock::now() + timeout;
  while (!bytes.empty()) {
    const ssize_t n = write(stdin_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;  // EPIPE: child gone
    pollfd fd{stdin_, POLLOUT, 0};
    const int ready = poll(&fd, 1, remainingMs(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
  }
  return true;
}

bool DeskhandProcess::sendLine(std::string_view line) {
  std::string text(line);
  text.push_back('\n');
  return send(text);
}

bool DeskhandProcess::sendRequest(int64_t id, std::string_view cmdJson) {
  return sendLine("{\"id\":" + std::to_string(id) + ",\"signal\":-1,\"cmd\":" +
                  std::string(cmdJson) + "}");
}

std::optional<std::string> DeskhandProcess::readLine(milliseconds timeout) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, timeout, [this] { return !out_.lines.empty() || out_.closed; });
  if (out_.lines.empty()) return std::nullopt;
  std::string line = std::move(out_.lines.front());
  out_.lines.pop_front();
  return line;
}

std::optional<std::string> DeskhandProcess::responseFor(int64_t id, milliseconds timeout) {
  std::unique_lock lock(mutex_);
  std::optional<std::string> found;
  auto take = [&] {
    for (auto it = out_.lines.begin(); it != out_.lines.end(); ++it) {
      if (isResponseTo(*it, id)) {
        found = std::move(*it);
        out_.lines.erase(it);
        return true;
      }
    }
    return out_.closed;
  };
  changed_.wait_for(lock, timeout, take);
  return found;
}

std::optional<std::string> DeskhandProcess::request(int64_t id, std::string_view cmdJson,
                                                    milliseconds timeout) {
  if (!sendRequest(id, cmdJson)) return std::nullopt;
  return responseFor(id, timeout);
}

std::vector<std::string> DeskhandProcess::unreadLines() const {
  std::lock_guard lock(mutex_);
  return {out_.lines.begin(), out_.lines.end()};
}

std::string DeskhandProcess::stdoutText() const {
  std::lock_guard lock(mutex_);
  return out_.all;
}

bool DeskhandProcess::waitStdoutClosed(milliseconds timeout) { return waitClosed(out_, timeout); }

bool DeskhandProcess::waitClosed(const Stream& stream, milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&stream] { return stream.closed; });
}

std::string DeskhandProcess::stderrText() const {
  std::lock_guard lock(mutex_);
  return err_.all;
}

bool DeskhandProcess::waitStderrClosed(milliseconds timeout) { return waitClosed(err_, timeout); }

bool DeskhandProcess::waitForStderr(std::string_view needle, milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] {
    return err_.all.find(needle) != std::string::npos || err_.closed;
  }) && err_.all.find(needle) != std::string::npos;
}

void DeskhandProcess::closeStdin() {
  std::lock_guard lock(writeMutex_);
  closeFd(stdin_);
}

std::optional<int> DeskhandProcess::reapLocked(bool block) {
  if (exitStatus_ || pid_ <= 0) return exitStatus_;
  int raw = 0;
  pid_t got;
  do {
    got = waitpid(pid_, &raw, block ? 0 : WNOHANG);
  } while (got < 0 && errno == EINTR);
  if (got == pid_) exitStatus_ = statusFromWait(raw);
  return exitStatus_;
}

std::optional<int> DeskhandProcess::waitExit(milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (auto status = reapLocked(false)) return status;
      if (pid_ <= 0) return std::nullopt;
    }
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(milliseconds(5));
  }
}

bool DeskhandProcess::running() {
  std::lock_guard lock(mutex_);
  return pid_ > 0 && !reapLocked(false);
}

void DeskhandProcess::signal(int signal) {
  std::lock_guard lock(mutex_);
  // Once reaped, the PID may belong to someone else: never signal it then.
  if (pid_ > 0 && !exitStatus_) ::kill(pid_, signal);
}
