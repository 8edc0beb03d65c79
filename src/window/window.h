// The active window and the process id that owns it.
#pragma once

#include <cstdint>

#include "base/xdisplay.h"
#include "window/xprops.h"

// One active-window check and the steps that follow it: a connection of its
// own (DISPLAY), the atoms it loaded and the window it found. The window is the
// check's own copy, so a concurrent check can never swap it between finding
// the window and reading from it. XHandleError is in force for the whole life
// of the object, closing of the connection included.
class WindowCheck {
 public:
  WindowCheck();
  // Null when no connection could be opened.
  Display* display() const { return display_.get(); }
  const WindowAtoms& atoms() const { return atoms_; }
  MData& data() { return data_; }
  void setAtoms(const WindowAtoms& atoms) { atoms_ = atoms; }

 private:
  ErrorDismissalScope dismissal_;  // declared first: outlives the connection
  DisplayPtr display_;
  WindowAtoms atoms_;
  MData data_;
};

// Loads the atom cache while it is incomplete and resets the check's window
// (and the process-wide record) to `handle`, which IsValid passes as 0.
void initWindow(WindowCheck& check, uintptr_t handle);

// Stores `handle` as the check's window. Always true.
bool setHandle(WindowCheck& check, uintptr_t handle);

// The active window: "_NET_ACTIVE_WINDOW" on the root, else the input focus
// (which may be None or PointerRoot). 0 when the server does not know the
// atom or there is no connection.
MData GetActive(WindowCheck& check);

// True when there is an active window and it carries "_NET_WM_PID". Leaves
// that window (or none) in the check and in the process-wide record.
bool IsValid(WindowCheck& check);

// The process id of the active window, the low 32 bits of its "_NET_WM_PID"
// read as signed; 0 on any failure.
int32_t WGetPID(WindowCheck& check);
