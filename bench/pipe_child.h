// A child process driven over pipes the way a host drives deskhand: lines
// written to its standard input, lines read back from its standard output.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class PipeChild {
 public:
  // Starts `argv` with its standard error sent to /dev/null. Check started().
  explicit PipeChild(const std::vector<std::string>& argv);
  // Closes standard input, waits a moment for the exit, then kills and reaps.
  ~PipeChild();
  PipeChild(const PipeChild&) = delete;
  PipeChild& operator=(const PipeChild&) = delete;

  [[nodiscard]] bool started() const { return pid_ > 0; }
  [[nodiscard]] pid_t pid() const { return pid_; }

  // Writes all of `bytes`; false when the child stopped reading.
  bool write(std::string_view bytes);
  // The next line without its line feed; nullopt at the end of output.
  std::optional<std::string> readLine();
  // Skips `count` lines; false when output ended first.
  bool skipLines(std::size_t count);

 private:
  bool fill();

  pid_t pid_ = -1;
  int in_ = -1;   // the child's standard input
  int out_ = -1;  // the child's standard output
  std::string buffer_;
  std::size_t start_ = 0;
};

// Resident memory of `pid` from /proc: the current value and the peak, in KiB.
struct Resident {
  long currentKiB = 0;
  long peakKiB = 0;
};
std::optional<Resident> residentOf(pid_t pid);

// The single-threaded line echo: copies each line of standard input to
// standard output with one write per line, until the end of input. With
// `beforeEach`, calls it before echoing each line.
int runLineEcho(const std::function<void()>& beforeEach = {});
