// Pointer primitives on the shared connection, and smooth motion.
//
// Every primitive that acts syncs with the server before it returns, so the
// action has been processed by then. Without a display they do nothing and
// positions read as {0, 0}.
#pragma once

#include "base/types.h"
#include "mouse/mouse_types.h"

// Warps the pointer to `point` on the root window (coordinates outside the
// screen are sent as they are), then syncs.
void moveMouse(MMPointInt32 point);

// Moves exactly like moveMouse; the button is not used (a drag with a button
// held is a press, this move, and a release).
void dragMouse(MMPointInt32 point, MMMouseButton button);

// The pointer position in root-window coordinates.
MMPointInt32 getMousePos();

// Presses (down) or releases `button`, then syncs.
void toggleMouse(bool down, MMMouseButton button);

// A press and a release of `button`, each synced, without a pause.
void clickMouse(MMMouseButton button);

// A click, exactly 200 ms, and another click.
void doubleClick(MMMouseButton button);

// |scrollMagnitude| wheel clicks in `scrollDirection`, then one sync (also for
// zero clicks). Any direction other than up or down does nothing.
void scrollMouse(int32_t scrollMagnitude, MMMouseWheelDirection scrollDirection);

// A cheap distance estimate: (sqrt(2) - 1) * max(|x|, |y|) + min(|x|, |y|).
double crude_hypot(double x, double y);

// Glides the pointer toward `endPoint` in steps of one or two pixels with a
// random pause from [lowSpeed, highSpeed) ms between steps, and stops within
// the stop distance of the target (no final warp onto it). Returns true when it
// got there, false when a step would have crossed the right or bottom edge, or
// gone more than a screen's width or height beyond the left or top edge.
bool smoothlyMoveMouse(MMPointInt32 endPoint, double lowSpeed, double highSpeed);
