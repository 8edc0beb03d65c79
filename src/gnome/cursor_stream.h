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

// mutter renders a frame into a consumed stream at every change, the
// pointer's moves included where the cursor is drawn in software: the streams
// are consumed only while the position is being asked, and left a short while
// after the last question.
class CursorStreams {
 public:
  virtual ~CursorStreams() = default;

  // Where the pointer is, in global logical coordinates: the first report of
  // streams started now, or the last one of streams already running. With
  // `expected` (a move of ours mutter may not have shown yet), waits at most
  // `within` for a report of it. nullopt when no stream reported in time.
  virtual std::optional<desk::Point> position(std::optional<desk::Point> expected,
                                              std::chrono::milliseconds within) = 0;

  // Stops the streams until the next question: typing changes the screen at
  // every key, and each change would cost mutter a frame for the cast.
  virtual void pause() = 0;
};

// Reads the streams' cursor metadata on a thread of its own. Null, with
// `error` set, where PipeWire cannot be reached or deskhand was built without
// it.
std::unique_ptr<CursorStreams> watchCursor(const std::vector<CursorSource>& sources,
                                           std::string& error);

}  // namespace desk::gnome
