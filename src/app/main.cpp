// deskhand: a desktop-automation child process. The host writes one JSON
// request per line on standard input and reads one JSON response per line on
// standard output. serveRequests reading at host/request_loop.h, then app/backends.cpp
// (which desktop) and app/commands.cpp (what each command does).
#include <sys/prctl.h>

#include "app/backends.h"
#include "app/commands.h"
#include "app/ending.h"
#include "host/request_loop.h"

namespace {

// The session the signal path puts back; set before any signal is handled.
desk::Session* endingSession = nullptr;

// Whatever the desktop changed or holds goes back: keys and buttons this
// process holds, the X keyboard map once the last characters have reached
// their clients, Wayland's virtual devices.
void putDesktopBack() { endingSession->input().finish(); }

}  // namespace

int main() {
  // First: the X11 backend switches on the client library's thread support
  // before anything else calls into it.
  desk::Session& session = desk::openSession();
  endingSession = &session;
  // Before any thread: the watcher that puts things back after a sudden death.
  session.input().guardAgainstSuddenEnd();
  desk::endOnSignals(putDesktopBack);
  // The lower layer's pauses are a fraction of a millisecond; the default
  // timer slack of 50 microseconds would add more than the pause itself to each.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  desk::serveRequests([&session](const desk::JsonValue* command) { return desk::dispatch(session, command); });
  // Requests still running are abandoned, and no exit handler runs: static
  // destructors would pull shared state from under them.
  desk::endNormally(putDesktopBack);
}
