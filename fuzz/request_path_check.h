// The whole request path for fuzzing and corpus replay: one line through
// decoding, the envelope and `process` (so through every operation and the X
// server of the moment, or none), then the response encoded as the program
// would write it. Aborts on a broken invariant, so the fuzzer and the replay
// test report the same faults.
//
// Requests that would only make a run slow, never different, are skipped:
// delays above kMaxDelayMs (SetMouseDelay, SetKeyDelay, SetKeyboardDelay),
// any TypeStrDelay pause (it is counted in seconds), glide speeds above
// kMaxGlideStepMs, more than kMaxWheelClicks wheel clicks, and texts longer
// than kMaxTextBytes or with more than kMaxNonAsciiBytes bytes outside ASCII
// (each such character rewrites the keyboard map and waits for clients).
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/commands.h"
#include "host/coerce.h"
#include "base/json.h"
#include "host/json_writer.h"
#include "host/request_loop.h"
#include "request_line_check.h"

namespace request_path {

inline constexpr int64_t kMaxDelayMs = 2;
inline constexpr double kMaxGlideStepMs = 0.01;
inline constexpr int64_t kMaxWheelClicks = 50;
inline constexpr std::size_t kMaxTextBytes = 256;
inline constexpr std::size_t kMaxNonAsciiBytes = 6;

inline bool textIsCheap(const desk::JsonValue* command) {
  const std::string text = textOf(desk::memberOf(command, "string"));
  if (text.size() > kMaxTextBytes) return false;
  std::size_t nonAscii = 0;
  for (const char c : text) nonAscii += static_cast<unsigned char>(c) >= 0x80 ? 1 : 0;
  return nonAscii <= kMaxNonAsciiBytes;
}

inline bool speedIsCheap(const desk::JsonValue* command, std::string_view member) {
  return !(desk::numberOf(desk::memberOf(command, member)) > kMaxGlideStepMs);  // NaN and negatives do not sleep
}

// False for requests whose only effect beyond the budget would be waiting.
inline bool withinBudget(const desk::JsonValue* command) {
  const std::string name = textOf(desk::memberOf(command, "commandText"));
  if (name == "SetMouseDelay" || name == "SetKeyDelay" || name == "SetKeyboardDelay") {
    const int64_t ms = desk::intOf(desk::memberOf(command, "ms"));
    return ms >= 0 && ms <= kMaxDelayMs;
  }
  if (name == "TypeStrDelay") return desk::intOf(desk::memberOf(command, "cpm")) <= 0 && textIsCheap(command);
  if (name == "TypeStr" || name == "TypeString") return textIsCheap(command);
  if (name == "ScrollMouse") {
    const int64_t magnitude = desk::intOf(desk::memberOf(command, "magnitude"));
    return magnitude >= -kMaxWheelClicks && magnitude <= kMaxWheelClicks;
  }
  if (name == "MoveMouseSmooth") return speedIsCheap(command, "lowSpeed") && speedIsCheap(command, "highSpeed");
  return true;
}

inline bool isCommandName(std::string_view name) {
  for (const std::string_view known : desk::commandNames()) {
    if (known == name) return true;
  }
  return false;
}

// Returns true when the line was run through the command table.
inline bool checkRequestPath(desk::Session& session, const uint8_t* data, std::size_t size) {
  checkRequestLine(data, size);
  const desk::RequestLine request =
      desk::readRequestLine(std::string_view(reinterpret_cast<const char*>(data), size));
  if (request.action != desk::RequestLine::Action::Run) return false;
  const desk::JsonValue* command = request.request.root().member("cmd");
  if (!withinBudget(command)) return false;

  const std::string name = textOf(desk::memberOf(command, "commandText"));
  desk::ResultObject result = desk::dispatch(session, command);
  if (isCommandName(name)) {
    const auto text = result.find("responseText");
    requireInvariant(text != result.end() && std::holds_alternative<std::string>(text->second) &&
                         std::get<std::string>(text->second) == name,
                     "known command answered without its name");
  } else {
    requireInvariant(result.empty(), "unknown command answered with members");
  }

  const std::string encoded = desk::encodeResponseLine(request.id, result);
  requireInvariant(encoded.find('\n') == encoded.size() - 1, "response is not one line");
  auto decoded = desk::decodeJson(encoded);
  requireInvariant(std::holds_alternative<desk::JsonDocument>(decoded), "response does not decode");
  const desk::JsonValue& response = std::get<desk::JsonDocument>(decoded).root();
  constexpr int64_t kExact = int64_t{1} << 53;
  if (request.id > -kExact && request.id < kExact) {
    requireInvariant(desk::intOf(desk::memberOf(&response, "id")) == request.id, "id not echoed");
  }
  requireInvariant(textOf(desk::memberOf(desk::memberOf(&response, "data"), "responseText")) ==
                       (isCommandName(name) ? name : std::string()),
                   "responseText does not round-trip");
  return true;
}

}  // namespace request_path
