// The watcher: a small process forked at start that outlives this one just
// long enough to put back what it leaves behind when it dies without its own
// last step (SIGKILL, a crash): keys and buttons it holds, keycodes it placed.
//
// It learns what to put back from the backend's held-input record
// (x11/held_input.h) and the placement records on the server
// (x11/placed_keys.h), and learns of the death from the closing of a pipe
// whose only writer is this process: it never acts while this process lives.
// At its own start it also puts back what earlier processes left when they
// died together with their watchers.
#pragma once

namespace desk::x11 {

// Forks the watcher. Call before any thread starts and before any X
// connection opens. False when it could not be started (the program then
// runs without it).
class HeldInput;

// `held` must be in shared memory (HeldInput::makeShared).
bool startWatcher(HeldInput& held);

}  // namespace desk::x11
