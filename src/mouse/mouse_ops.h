// Pointer operations for the command table: native integers in, narrowed to
// 32 bits on the way to the session's input. Actions that the table calls for
// (clicks, toggles, drags, wheel turns) sleep the pointer delay after the
// action, before they return; moves and glides do not.
#pragma once

#include <cstdint>
#include <string_view>

#include "desktop/session.h"

namespace desk {

// Button names: "left" 1, "center" 2, "right" 3, exact and case-sensitive
// (compared whole, NUL included); any other name, and no name, is button 1.
Button buttonNamed(std::string_view name);

// Clicks `button` once, or twice with exactly 200 ms between the clicks, then
// sleeps the pointer delay.
void clickButton(Session& session, Button button, bool twice = false);

// Moves the pointer to (x, y) narrowed to their low 32 bits (read as signed),
// then sleeps the pointer delay. A drag with a button held is a press, this
// move, and a release.
void dragTo(Session& session, int64_t x, int64_t y);

// "down" presses and "up" releases `button`, sleeps the pointer delay and
// gives 0; any other text (compared up to its first NUL) does nothing and
// gives 1.
int64_t toggleButton(Session& session, std::string_view state, Button button = Button::left);

// Turns the wheel "up" or "down" by |magnitude| clicks (narrowed to its low 32
// bits first), then sleeps the pointer delay; any other direction does nothing.
void scrollWheel(Session& session, int64_t magnitude, std::string_view direction);

// Warps the pointer to (x, y) narrowed to their low 32 bits; never sleeps.
void moveTo(Session& session, int64_t x, int64_t y);

// Sets the pointer delay in ms (low 32 bits, signed); negative means none.
void setMouseDelay(Session& session, int64_t delay);

// How a glide goes: a pause between steps drawn from [lowSpeed, highSpeed)
// ms, and a pause of pauseMs (narrowed to 32 bits) once it ends.
struct GlidePace {
  double lowSpeed = 1.0;
  double highSpeed = 3.0;
  int64_t pauseMs = 10;
};

// Glides the pointer toward (x, y) narrowed to 32 bits in steps of one or two
// pixels and stops within a crude distance of 1 of the target (no final warp
// onto it); then pauses whatever the outcome. True when the pointer arrived,
// false when a step would have crossed the right or bottom edge, or gone more
// than a screen's width or height beyond the left or top edge.
bool glideTo(Session& session, int64_t x, int64_t y, const GlidePace& pace = {});

// The glide's cheap distance: (sqrt(2) - 1) * max(|x|, |y|) + min(|x|, |y|).
double crudeHypot(double x, double y);

}  // namespace desk
