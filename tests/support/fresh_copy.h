// Runs the current test again in a fresh copy of the test program, for checks
// of process-wide state (the session and its connections, the generator) as a
// newly started process sees it, optionally inside the isolated world of
// x_server.h. The test body takes both roles:
//
//   TEST(Suite, Name) {
//     if (!inFreshCopy()) {
//       EXPECT_EQ(runTestInFreshCopy(options), "expected standard error");
//       return;
//     }
//     ... the checks, with the usual assertions, in the copy ...
//   }
#pragma once

#include <string>

#include "support/deskhand_process.h"

// True in the copy that runTestInFreshCopy started.
bool inFreshCopy();

// Starts this program through `options.launcher` with `options.env`, running
// only the current test, and expects that run to pass (its output becomes
// part of the failure otherwise). Returns what the copy wrote on standard
// error. `options.binary` and `options.arguments` are set here.
std::string runTestInFreshCopy(DeskhandOptions options = {});
