// Drives the built deskhand binary as a child process, the way a host does:
// request lines on its standard input, response lines read back from its
// standard output, its standard error gathered on the side.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

using std::chrono::milliseconds;

// One change to the environment the child inherits: a value sets the variable,
// no value removes it.
struct EnvSetting {
  std::string name;
  std::optional<std::string> value;
};

struct DeskhandOptions {
  std::vector<EnvSetting> env{};
  // Words run in front of the binary, e.g. the isolated-world launcher of
  // x_server.h. The binary's path is appended as their last argument.
  std::vector<std::string> launcher{};
  std::string binary = DESKHAND_BINARY;
  // Words after the binary (deskhand itself takes none).
  std::vector<std::string> arguments{};
};

// The child is started by the constructor; check started() before use. All
// calls are safe from several threads at once. Broken pipes never end the test
// process: SIGPIPE is ignored in it (the child keeps the default action).
class DeskhandProcess {
 public:
  explicit DeskhandProcess(DeskhandOptions options = {});
  // Closes stdin, gives the child a moment to leave, then kills and reaps it.
  ~DeskhandProcess();
  DeskhandProcess(const DeskhandProcess&) = delete;
  DeskhandProcess& operator=(const DeskhandProcess&) = delete;

  [[nodiscard]] bool started() const { return pid_ > 0; }
  // The child's process id (the launcher's when there is one); -1 if not started.
  [[nodiscard]] pid_t pid() const { return pid_; }

  // Writes bytes to the child's stdin as they are; false once the child stopped
  // reading (closed pipe) or no byte went through within `timeout`.
  bool send(std::string_view bytes, milliseconds timeout = milliseconds(10000));
  // Writes `line` followed by a line feed.
  bool sendLine(std::string_view line);
  // Sends {"id":id,"signal":-1,"cmd":cmdJson}; false if the write failed.
  bool sendRequest(int64_t id, std::string_view cmdJson);

  // The oldest unread stdout line (without its line feed); nullopt on timeout
  // or once stdout ended with nothing left. A last line without a line feed is
  // delivered at end of stream.
  std::optional<std::string> readLine(milliseconds timeout = milliseconds(5000));
  // The first unread line that is the response to `id` (it ends in "id":<id>}),
  // taken out of the unread lines; other lines stay for later reads.
  std::optional<std::string> responseFor(int64_t id, milliseconds timeout = milliseconds(10000));
  // sendRequest, then responseFor.
  std::optional<std::string> request(int64_t id, std::string_view cmdJson,
                                     milliseconds timeout = milliseconds(10000));
  // Lines read but not yet taken, oldest first.
  [[nodiscard]] std::vector<std::string> unreadLines() const;
  // Every byte the child wrote to stdout so far.
  [[nodiscard]] std::string stdoutText() const;
  // Waits until stdout has ended (the child and everything sharing the pipe
  // closed it); true if it did within `timeout`.
  bool waitStdoutClosed(milliseconds timeout = milliseconds(5000));

  // Every byte the child wrote to stderr so far.
  [[nodiscard]] std::string stderrText() const;
  // Waits until stderr has ended, as waitStdoutClosed does for stdout.
  bool waitStderrClosed(milliseconds timeout = milliseconds(5000));
  // Waits until stderr contains `needle`.
  bool waitForStderr(std::string_view needle, milliseconds timeout = milliseconds(5000));

  // Ends the child's standard input (end of file for it). Idempotent.
  void closeStdin();
  // Stops reading the child's standard output and closes it, as a host that
  // goes away does: the child's next write fails with a broken pipe.
  // Returns once it is closed.
  void closeStdout();
  // The exit status once the child has ended: its exit code, or 128 + the
  // signal that ended it. nullopt if it still runs after `timeout`.
  std::optional<int> waitExit(milliseconds timeout = milliseconds(5000));
  // True while the child has not ended (reaps it if it has).
  bool running();
  // Sends `signal` to the child (by its PID, never anything else).
  void signal(int signal);

 private:
  struct Stream {
    int fd = -1;
    std::string all;
    std::deque<std::string> lines;  // complete stdout lines not yet taken
    std::string partial;
    bool closed = false;
  };

  void readLoop(Stream& stream, bool splitLines);
  void absorb(Stream& stream, std::string_view bytes, bool splitLines);
  bool waitClosed(const Stream& stream, milliseconds timeout);
  std::optional<int> reapLocked(bool block);

  pid_t pid_ = -1;
  int stdin_ = -1;
  int wakeRead_ = -1;
  int wakeWrite_ = -1;
  int closeOutRead_ = -1;  // closeStdout() asks the stdout reader here
  int closeOutWrite_ = -1;
  Stream out_;
  Stream err_;
  mutable std::mutex mutex_;  // guards the streams and the exit status
  std::condition_variable changed_;
  std::mutex writeMutex_;  // one writer at a time on stdin
  std::optional<int> exitStatus_;
  std::thread outReader_;
  std::thread errReader_;
};
