// deskhand's own keyboard map for its Wayland virtual keyboard: a US layout
// whose printable keys can carry any other characters a text needs.
#pragma once

#include <xkbcommon/xkbcommon.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace desk::wl {

struct XkbContextDeleter {
  void operator()(xkb_context* context) const { xkb_context_unref(context); }
};
struct XkbKeymapDeleter {
  void operator()(xkb_keymap* keymap) const { xkb_keymap_unref(keymap); }
};

// Where a keysym sits: the evdev key code and the modifier mask (in the map's
// own modifier bits) that selects its level.
struct KeyPlace {
  uint32_t evdevCode = 0;
  uint32_t levelMods = 0;
};

// Not thread-safe; its owner serialises use.
class KeyboardMap {
 public:
  using Clock = std::chrono::steady_clock;
  struct Timing {
    // A client is assumed to take in no more than one press per clientPress.
    std::chrono::milliseconds clientPress{4};
    // A key is given a new meaning only this long after that.
    std::chrono::milliseconds guard{100};
    // Keyboard maps go out no faster than this.
    std::chrono::milliseconds leastBetweenChanges{20};
    // After a change, before the next press: X clients of Xwayland take a
    // new map in only when they reach its notification.
    std::chrono::milliseconds settle{20};
    // The most one change waits.
    std::chrono::milliseconds longestWait{800};
  };

  // Compiles the plain map; nullopt (with `error` set) when xkbcommon or its
  // data are missing.
  static std::optional<KeyboardMap> create(std::string& error);

  // The map as self-contained text, NUL not included.
  [[nodiscard]] const std::string& text() const { return text_; }
  // Where `keysym` can be pressed in the map as it is: a keysym of the plain
  // map only on its own key. Nothing when it must be placed first.
  [[nodiscard]] std::optional<KeyPlace> find(uint32_t keysym) const;
  // Modifier mask bits of the map for the X core masks of shift, control,
  // Mod1 (Alt) and Mod4 (Meta); 0 for a modifier the map lacks.
  [[nodiscard]] uint32_t modMask(const char* name) const;

  // Rebuilds the map so that the first keysym of `upcoming` can be pressed,
  // together with as many of the keysyms after it as fit, while every keysym
  // of the plain map that `upcoming` uses stays where it is. Characters go on
  // printable keys, so applications that read key codes treat them as text.
  // Placements stay until their keys are needed for others; keys in `keep`
  // (evdev codes, e.g. keys held down) keep their symbols. A key changes its
  // meaning only a guard time after a slow client would have taken in its
  // last press (see pressed()), so this may sleep (bounded). False (map
  // unchanged) if no key is free or the new map does not compile.
  bool placeFor(std::span<const uint32_t> upcoming, std::span<const uint32_t> keep,
                std::string& error);

  // Records a press of `evdevCode`, for the guard time of placeFor.
  void pressed(uint32_t evdevCode);

  // Records how long a round trip to the compositor took: clients are slow
  // when the machine is, so the guard and settle times grow with the slowest
  // recent round trip and shrink back as it speeds up.
  void roundTripTook(std::chrono::duration<double, std::milli> took);

  // How long to wait after a change has gone out, before the next press.
  [[nodiscard]] std::chrono::milliseconds settle() const;

  // Whether the client the keys go to takes a new map in order with the key
  // events around it, as a native Wayland client does: then no key waits a
  // guard time and no change a settle time. X clients of Xwayland do not.
  void setMapsTakenInOrder(bool inOrder) { mapsTakenInOrder_ = inOrder; }

 private:
  KeyboardMap() = default;
  [[nodiscard]] Clock::time_point reusableAt(uint32_t evdevCode) const;
  [[nodiscard]] std::chrono::milliseconds guard() const;
  bool compile(const std::vector<std::pair<std::string, uint32_t>>& overrides, std::string& error);

  std::shared_ptr<xkb_context> context_;
  std::shared_ptr<xkb_keymap> plain_;
  std::shared_ptr<xkb_keymap> keymap_;
  std::string text_;
  // Our keycodes section (keys X11 can express only); empty before create() has it.
  std::string keycodes_;
  Timing timing_;
  // What the printable keys carry beyond the plain map, by key name.
  std::map<std::string, uint32_t> overrides_;
  // When a slow client takes in each key's last press.
  std::unordered_map<uint32_t, Clock::time_point> lastPress_;
  Clock::time_point takenInBy_{};
  Clock::time_point lastChange_{};
  double slowRoundTripMs_ = 0.0;
  bool mapsTakenInOrder_ = false;
};

}  // namespace desk::wl
