// The composition root: which backend drives this desktop, and the session
// built from what it provides.
#pragma once

#include <memory>

#include "desktop/session.h"

namespace desk {

// Start-up step, once, before any thread: tries the backends in the table's
// order (the first whose probe holds and whose start succeeds wins) and
// builds the session from its providers. Writes one line on standard error
// when a backend was chosen over another that failed, and one naming what
// the chosen desktop lacks. Never fails: without any backend every command
// answers as without a display. The session is never destroyed: requests
// still running at exit may use it.
Session& openSession();

}  // namespace desk
