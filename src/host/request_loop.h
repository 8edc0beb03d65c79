// The request loop on standard input and the response task.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/json.h"
#include "host/result.h"

namespace desk {

inline constexpr int64_t kNoSignal = -1;
inline constexpr int64_t kTerminationSignal = 1;

// What one request line asks of the loop.
struct RequestLine {
  enum class Action { Report, Run, Stop, Ignore };
  Action action = Action::Ignore;
  std::string error;  // Report: the protocol error line's text, without "\n"
  int64_t id = 0;     // Run: the id to echo
  // Run: the decoded line, for the task to own; its "cmd" member is the command.
  JsonDocument request;
};

// Decodes one line (its line feed included or not) and checks the envelope:
// "id" and "signal" must be JSON numbers.
RequestLine readRequestLine(std::string_view line);

// Reads request lines from standard input until a stop request or the end of
// input, starting a concurrent `handleRequest` task for every run request. Returns
// without waiting for running tasks.
void serveRequests(CommandHandler processor);

// Runs `processor` on `command` (null when absent) and writes the response line.
void handleRequest(int64_t id, const JsonValue* command, const CommandHandler& processor);

// Writes `line` to standard output in one piece under the process-wide output
// lock, completing partial writes. Errors are ignored, never retried.
void writeOutputLine(std::string_view line);

}  // namespace desk
