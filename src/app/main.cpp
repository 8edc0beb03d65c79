// deskhand: a desktop-automation child process. The host writes one JSON
// request per line on standard input and reads one JSON response per line on
// standard output. Start reading at host/request_loop.h, then app/process.cpp.
#include <sys/prctl.h>

#include "app/ending.h"
#include "app/process.h"
#include "desktop/desktop.h"
#include "host/request_loop.h"
#include "mouse/mouse_ops.h"

namespace {

// Whatever the desktop changed or holds goes back: keys and buttons this
// process holds, the X keyboard map once the last characters have reached
// their clients, Wayland's virtual devices.
void putDesktopBack() { desk::desktop().finish(); }

}  // namespace

int main() {
  // First: the X11 desktop switches on the client library's thread support
  // before anything else calls into it.
  desk::chooseDesktop();
  // Before any thread: the watcher that puts things back after a sudden death.
  desk::desktop().guardAgainstSuddenEnd();
  desk::endOnSignals(putDesktopBack);
  // The lower layer's pauses are a fraction of a millisecond (a zero-length one
  // after every typed character); the default timer slack of 50 microseconds
  // would add more than the pause itself to each.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  SetMouseDelay(0);
  Start(process);
  // Requests still running are abandoned, and no exit handler runs: static
  // destructors would pull shared state from under them.
  desk::endNormally(putDesktopBack);
}
