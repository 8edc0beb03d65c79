// Where the pointer is, read from the cursor metadata of mutter's screen-cast
// streams: mutter tells no other client where the user's own pointer is.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/capabilities.h"

namespace desk::gnome {

// One stream of a monitor: its PipeWire node and the monitor's logical area.
struct CursorSource {
  uint32_t node = 0;
  desk::Rect area;
};

class CursorStreams {
 public:
  virtual ~CursorStreams() = default;

  // The last position a stream reported, in global logical coordinates;
  // nullopt until one did.
  [[nodiscard]] virtual std::optional<desk::Point> latest() const = 0;

  // Waits, at most `within`, until a stream reports `expected`; answers the
  // last position reported either way.
  virtual std::optional<desk::Point> waitFor(desk::Point expected,
                                             std::chrono::milliseconds within) = 0;
};

// Reads the streams' cursor metadata on a thread of its own. Null, with
// `error` set, where PipeWire cannot be reached or deskhand was built without
// it.
std::unique_ptr<CursorStreams> watchCursor(const std::vector<CursorSource>& sources,
                                           std::string& error);

}  // namespace desk::gnome
