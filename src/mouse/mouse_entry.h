// Pointer entry functions and the pointer delay.
//
// Actions that the tables call for sleep the pointer delay after the action,
// before they return. Texts are NUL-terminated and compared exactly
// (case-sensitive, whole text); a null text matches nothing.
#pragma once

#include <cstdint>

#include "base/types.h"
#include "mouse/mouse_types.h"

// Warps the pointer to (x, y); never sleeps. Always 0.
int move_mouse(int32_t x, int32_t y);

// Moves like move_mouse, then sleeps the pointer delay. Always 0.
int drag_mouse(int32_t x, int32_t y, MMMouseButton button);

// The pointer position; {0, 0} without a display.
MMPointInt32 get_mouse_pos();

// A double click (two clicks 200 ms apart) when doubleC, else one click; then
// sleeps the pointer delay. Always 0.
int mouse_click(MMMouseButton button, bool doubleC);

// "down" presses, "up" releases, then the pointer delay is slept and 0
// returned. Any other text returns 1 at once without touching anything.
int mouse_toggle(const char* d, MMMouseButton button);

// Sets the pointer delay (ms) to the low 32 bits of `val` read as signed; a
// negative delay means no sleep. Always 0.
int set_mouse_delay(uint64_t val);

// "up" or "down": |low 32 bits of scrollMagnitude, read as signed| wheel
// clicks, then the pointer delay, and 0. Any other text returns 1 at once.
int scroll_mouse(uint64_t scrollMagnitude, const char* s);

// Glides to (x, y) (see smoothlyMoveMouse), then sleeps msDelay ms whatever the
// outcome; the pointer delay is not used. Returns the glide's result.
bool move_mouse_smooth(int32_t x, int32_t y, double lowSpeed, double highSpeed, int32_t msDelay);
