// deskhand: a desktop-automation child process. The host writes one JSON
// request per line on standard input and reads one JSON response per line on
// standard output. Start reading at host/request_loop.h, then app/process.cpp.
#include <sys/prctl.h>
#include <unistd.h>

#include "app/process.h"
#include "base/xdisplay.h"
#include "host/request_loop.h"
#include "key/key_placer.h"
#include "mouse/mouse_ops.h"

int main() {
  initXlib();
  // The lower layer's pauses are a fraction of a millisecond (a zero-length one
  // after every typed character); the default timer slack of 50 microseconds
  // would add more than the pause itself to each.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  SetMouseDelay(0);
  Start(process);
  // Keysyms placed for typing leave the keyboard map as the last characters
  // reach their clients.
  finishKeyPlacer();
  // Requests still running are abandoned, and no exit handler runs: static
  // destructors would pull shared state from under them.
  _exit(0);
}
