// The request loop. Whichever thread holds the reading reads the next line;
// every run request runs in a task of its own, on the thread that read it,
// once the reading has moved on to another thread.
#include "host/request_loop.h"

#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "host/coerce.h"
#include "host/json_writer.h"
#include "host/task_pool.h"

namespace desk {

namespace {

constexpr std::size_t kReadChunk = 4096;
// A descriptor that fails this many reads in a row without delivering a byte
// will not recover (a closed or invalid descriptor, a directory); the loop then
// ends as at the end of input instead of spinning and flooding the output.
constexpr int kMaxConsecutiveReadErrors = 100;

// Shared by lines that one write to a pipe puts out whole (the system never
// splits or interleaves a pipe write of up to PIPE_BUF bytes), held alone by
// every other line, whose pieces must not have anything between them.
std::shared_mutex& outputLock() {
  static auto* lock = new std::shared_mutex;  // leaked: tasks may write during exit
  return *lock;
}

bool outputIsPipe() {
  static const bool pipe = [] {
    struct stat status {};
    return fstat(STDOUT_FILENO, &status) == 0 && S_ISFIFO(status.st_mode);
  }();
  return pipe;
}

// Writes what is left of `line` after `written` bytes, completing partial
// writes. False on an error other than an interruption.
bool writeRest(std::string_view line, std::size_t written) {
  while (written < line.size()) {
    const ssize_t count = write(STDOUT_FILENO, line.data() + written, line.size() - written);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return false;
    written += static_cast<std::size_t>(count);
  }
  return true;
}

// The read error's description, worded the way the host's tooling reports it.
std::string readErrorText(int error) {
  std::string text = strerror(error);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return "read /dev/stdin: " + text;
}

RequestLine report(std::string text) {
  RequestLine outcome;
  outcome.action = RequestLine::Action::Report;
  outcome.error = std::move(text);
  return outcome;
}

class LineReader {
 public:
  enum class Status { Line, End, Error };

  // Reads until a whole line (with its line feed) is available.
  Status next(std::string& line, int& error) {
    for (;;) {
      const std::size_t feed = pending_.find('\n', scanned_);
      if (feed != std::string::npos) {
        line.assign(pending_, start_, feed + 1 - start_);
        start_ = feed + 1;
        scanned_ = start_;
        return Status::Line;
      }
      // Lines taken go once per read, not once per line.
      pending_.erase(0, start_);
      start_ = 0;
      scanned_ = pending_.size();  // keeps long lines linear to gather
      char chunk[kReadChunk];
      const ssize_t count = read(STDIN_FILENO, chunk, sizeof chunk);
      if (count > 0) {
        pending_.append(chunk, static_cast<std::size_t>(count));
        continue;
      }
      if (count == 0) return Status::End;
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        // Standard input was handed to us in non-blocking mode: wait for data.
        pollfd input{STDIN_FILENO, POLLIN, 0};
        poll(&input, 1, -1);
        continue;
      }
      error = errno;
      pending_.clear();
      start_ = 0;
      scanned_ = 0;
      return Status::Error;
    }
  }

 private:
  std::string pending_;
  std::size_t start_ = 0;    // where the next line begins in pending_
  std::size_t scanned_ = 0;  // no line feed in pending_ before this
};

}  // namespace

void writeOutputLine(std::string_view line) {
  if (line.size() <= PIPE_BUF && outputIsPipe()) {
    // Concurrent responses go out side by side instead of queueing for the
    // lock: the pipe takes each of them whole in one write.
    const std::shared_lock shared(outputLock());
    writeRest(line, 0);
    return;
  }
  const std::unique_lock alone(outputLock());
  writeRest(line, 0);
}

RequestLine readRequestLine(std::string_view line) {
  auto decoded = decodeJson(line);
  if (auto* error = std::get_if<JsonError>(&decoded)) return report(std::move(error->description));
  JsonDocument& request = std::get<JsonDocument>(decoded);
  const JsonValue& envelope = request.root();
  const std::optional<int64_t> id = requireInt(envelope.member("id"));
  if (!id) return report(std::string(kRequireIntError));
  const std::optional<int64_t> signal = requireInt(envelope.member("signal"));
  if (!signal) return report(std::string(kRequireIntError));

  RequestLine outcome;
  if (*signal == kTerminationSignal) {
    outcome.action = RequestLine::Action::Stop;
  } else if (*signal == kNoSignal) {
    outcome.action = RequestLine::Action::Run;
    outcome.id = *id;
    outcome.request = std::move(request);
  }
  return outcome;
}

void handleRequest(int64_t id, const JsonValue* command, const CommandHandler& processor) {
  const ResultObject result = processor(command);
  // Each thread keeps its line's buffer from one response to the next.
  thread_local std::string line;
  line.clear();
  appendResponseLine(line, id, result);
  writeOutputLine(line);
}

namespace {

// The reading of requests: the buffered reader and what the loop keeps between
// lines. It moves from thread to thread with the reading, lines already
// buffered included.
class RequestReading final : public TaskReader {
 public:
  explicit RequestReading(CommandHandler processor) : processor_(std::move(processor)) {}

  // Reads until a run request and returns its task; an empty task at a stop
  // request or the end of input. Bad lines are reported on the way.
  Task next() override {
    for (;;) {
      int error = 0;
      const LineReader::Status status = reader_.next(line_, error);
      if (status == LineReader::Status::End) return {};
      if (status == LineReader::Status::Error) {
        writeOutputLine(readErrorText(error) + "\n");
        if (++consecutiveErrors_ >= kMaxConsecutiveReadErrors) return {};
        continue;
      }
      consecutiveErrors_ = 0;
      RequestLine request = readRequestLine(line_);
      switch (request.action) {
        case RequestLine::Action::Report:
          writeOutputLine(request.error + "\n");
          break;
        case RequestLine::Action::Stop:
          return {};
        case RequestLine::Action::Run:
          return [id = request.id, document = std::move(request.request), processor = processor_] {
            handleRequest(id, document.root().member("cmd"), processor);
          };
        case RequestLine::Action::Ignore:
          break;
      }
    }
  }

 private:
  CommandHandler processor_;
  LineReader reader_;
  std::string line_;
  int consecutiveErrors_ = 0;
};

}  // namespace

void serveRequests(CommandHandler processor) { serveTasks(std::make_unique<RequestReading>(std::move(processor))); }

}  // namespace desk
