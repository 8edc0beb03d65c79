// The command table: maps a command's "commandText" to one operation on the
// session.
#pragma once

#include <span>
#include <string_view>

#include "desktop/session.h"
#include "host/result.h"

class JsonValue;

namespace desk {

// Runs the command named by the "commandText" of `command` (null when absent)
// on `session` and returns its result: "responseText" and the row's result
// members for a known name, an empty object for anything else. Never fails.
ResultObject dispatch(Session& session, const JsonValue* command);

// The rectangle, frame included, of the first window the session lists for
// `pid`. All zero when there is none; a failed lookup also writes one log line
// with the reason.
Rect windowBounds(Session& session, int32_t pid);

// The names of every command, in the table's (the protocol's) order.
std::span<const std::string_view> commandNames();

}  // namespace desk
