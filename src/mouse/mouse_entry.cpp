// Pointer entry functions and the pointer delay.
#include "mouse/mouse_entry.h"

#include <atomic>
#include <cstring>

#include "base/microsleep.h"
#include "mouse/mouse.h"

namespace {

// Written by "SetMouseDelay" requests while other requests' actions read it;
// each action reads it when its sleep begins.
std::atomic<int32_t> mouseDelay{0};

void sleepMouseDelay() { microsleep(static_cast<double>(mouseDelay.load())); }

bool textIs(const char* text, const char* word) {
  return text != nullptr && std::strcmp(text, word) == 0;
}

// The low 32 bits, read as signed (a modular conversion, defined since C++20).
int32_t low32(uint64_t value) { return static_cast<int32_t>(static_cast<uint32_t>(value)); }

}  // namespace

int move_mouse(int32_t x, int32_t y) {
  moveMouse({x, y});
  return 0;
}

int drag_mouse(int32_t x, int32_t y, MMMouseButton button) {
  dragMouse({x, y}, button);
  sleepMouseDelay();
  return 0;
}

MMPointInt32 get_mouse_pos() { return getMousePos(); }

int mouse_click(MMMouseButton button, bool doubleC) {
  if (doubleC) {
    doubleClick(button);
  } else {
    clickMouse(button);
  }
  sleepMouseDelay();
  return 0;
}

int mouse_toggle(const char* d, MMMouseButton button) {
  if (textIs(d, "down")) {
    toggleMouse(true, button);
  } else if (textIs(d, "up")) {
    toggleMouse(false, button);
  } else {
    return 1;
  }
  sleepMouseDelay();
  return 0;
}

int set_mouse_delay(uint64_t val) {
  mouseDelay = low32(val);
  return 0;
}

int scroll_mouse(uint64_t scrollMagnitude, const char* s) {
  MMMouseWheelDirection direction;
  if (textIs(s, "up")) {
    direction = DIRECTION_UP;
  } else if (textIs(s, "down")) {
    direction = DIRECTION_DOWN;
  } else {
    return 1;
  }
  scrollMouse(low32(scrollMagnitude), direction);
  sleepMouseDelay();
  return 0;
}

bool move_mouse_smooth(int32_t x, int32_t y, double lowSpeed, double highSpeed, int32_t msDelay) {
  const bool arrived = smoothlyMoveMouse({x, y}, lowSpeed, highSpeed);
  microsleep(static_cast<double>(msDelay));
  return arrived;
}
