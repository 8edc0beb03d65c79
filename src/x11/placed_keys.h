// The keycodes that deskhand processes have placed keysyms on, recorded on the
// X server itself (a property of the root window), so that whoever outlives a
// placer can put its keycodes back: the placer at its idle time and stop, its
// watcher after a sudden death, or a later deskhand when both died together.
// The same records keep two processes on one display off each other's
// keycodes.
//
// Every read-modify-write of the records and of the keyboard map they describe
// happens under a server grab (ServerGrab), so two processes never interleave.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

typedef struct _XDisplay Display;
struct _XkbDesc;

namespace desk::x11 {

// One keycode's row of the keyboard map, as the keyboard extension holds it.
struct KeyRow {
  uint32_t groupInfo = 0;
  uint32_t width = 0;
  std::array<uint32_t, 4> types{};
  std::vector<uint32_t> syms;
  bool operator==(const KeyRow&) const = default;
};

// One placed keycode.
struct Placement {
  uint32_t owner = 0;  // the placer's window: it goes when the placer's connection does
  uint32_t keycode = 0;
  std::array<uint32_t, 2> placed{};  // the keysyms put on its two levels
  KeyRow original;                   // the row it had before
};

// Grabs the server for the lifetime of the object (a no-op without a
// display). Nothing that waits on another connection may run meanwhile.
class ServerGrab {
 public:
  explicit ServerGrab(Display* display);
  ~ServerGrab();
  ServerGrab(const ServerGrab&) = delete;
  ServerGrab& operator=(const ServerGrab&) = delete;

 private:
  Display* display_;
};

[[nodiscard]] KeyRow rowOf(const _XkbDesc* desc, unsigned keycode);
// Writes `row` into `desc` (not to the server). False when it cannot be sized.
bool setRow(_XkbDesc* desc, unsigned keycode, const KeyRow& row);
// True while `keycode` carries exactly the placement's two keysyms.
[[nodiscard]] bool carriesPlacement(const _XkbDesc* desc, const Placement& placement);

// Every record on the server; none when there are none or they cannot be read.
[[nodiscard]] std::vector<Placement> readPlacements(Display* display);
// Replaces the records (removes the property when there are none).
void writePlacements(Display* display, const std::vector<Placement>& placements);

// True while `window` exists on the server.
[[nodiscard]] bool windowExists(Display* display, uint32_t window);

// Under a grab: puts back every keycode whose record `mine` picks and that
// still carries what was placed (a keycode whose row changed since belongs to
// whoever changed it), and drops those records. Returns how many keycodes
// went back.
size_t putBackPlacements(Display* display, const std::function<bool(const Placement&)>& mine);

// Puts back the records whose owner is gone: its process died and so did its
// watcher.
size_t putBackOrphans(Display* display);

}  // namespace desk::x11
