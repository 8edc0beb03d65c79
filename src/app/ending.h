// How the program ends: by a stop request or the end of its input, or by a
// signal that a host, a terminal or the system sends. Every way that leaves
// the program a moment puts the desktop back first.
#pragma once

namespace desk {

// Start-up step, before any request runs: SIGTERM, SIGINT and SIGHUP, and
// SIGPIPE (the host closed our output), end the program like a stop request:
// `putBack` runs on a thread of its own, then the process ends by that same
// signal, so that whoever waits for it sees the signal it sent. A second
// SIGTERM, SIGINT or SIGHUP while `putBack` runs ends it at once, and so does
// a `putBack` that takes longer than a few seconds. A SIGHUP ignored at start
// (nohup) stays ignored.
void endOnSignals(void (*putBack)());

// The stop request's and the end of input's way out: `putBack`, then exit
// status 0. Where a signal's ending is already under way, that one finishes.
[[noreturn]] void endNormally(void (*putBack)());

}  // namespace desk
