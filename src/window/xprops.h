// The window queries' shared pieces: the current-window record, the atom cache,
// the property reader, the frame extents and the dismissal of X errors.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <memory>
#include <mutex>

// A window of interest; 0 means none.
struct MData {
  Window XWin = 0;
};

// A rectangle in root-window pixels; all four 0 means no answer.
struct Bounds {
  int32_t X = 0;
  int32_t Y = 0;
  int32_t W = 0;
  int32_t H = 0;
  friend bool operator==(const Bounds&, const Bounds&) = default;
};

// The three atoms the window queries read. A 0 atom is one the server did not
// know when the cache was last loaded.
struct WindowAtoms {
  Atom WM_PID = None;
  Atom WM_ACTIVE = None;
  Atom WM_EXTENTS = None;
};

// Returns the atom cache, loading it through `display` while it is incomplete.
// The cache is published whole: no caller ever sees some atoms of a load and
// not the others. Atoms are only looked up, never created on the server.
WindowAtoms LoadAtoms(Display* display);

// The process-wide current-window record: the active window the latest check
// found. Each check works on a copy of its own and publishes it here.
MData currentWindow();
void publishWindow(MData window);

struct XFreeDeleter {
  void operator()(void* data) const noexcept;
};
// A buffer the X library allocated, released with XFree.
using XDataPtr = std::unique_ptr<unsigned char, XFreeDeleter>;

// Reads up to 8192 32-bit units of `atom` on `win`, whatever its type. Null
// when the atom is 0, the request fails, the value is empty or its items are
// not 32-bit ones (the callers read them as longs). `items` (optional) gets the
// item count, 0 on failure. Item i is element i of an array of longs.
XDataPtr GetWindowProperty(Display* display, MData win, Atom atom, uint32_t* items = nullptr);

// Element `index` of a property buffer from GetWindowProperty, as a long.
long propertyItem(const XDataPtr& data, uint32_t index);

// The frame extents of `win` packed as X = left, Y = top, W = left + right,
// H = top + bottom; all 0 when the window has no 4-item "_NET_FRAME_EXTENTS".
Bounds GetFrame(Display* display, MData win, const WindowAtoms& atoms);

// The error handler of the window queries: ignores the error, so the failed
// request keeps its zeroed outputs. Always returns 0.
int XHandleError(Display* display, XErrorEvent* error);

// Keeps XHandleError in force for as long as any scope lives, on any thread.
// The first scope swaps it in (keeping the handler found in mOld); the last one
// to end puts mOld back. A check holds one from before its first request until
// its connection is closed, since closing syncs and may deliver errors too.
class ErrorDismissalScope {
 public:
  ErrorDismissalScope();
  ~ErrorDismissalScope();
  ErrorDismissalScope(const ErrorDismissalScope&) = delete;
  ErrorDismissalScope& operator=(const ErrorDismissalScope&) = delete;
};

// Waits until the server has processed every request sent on `display`, with
// XHandleError in force, so their errors are dismissed now. No-op on null.
void XDismissErrors(Display* display);
