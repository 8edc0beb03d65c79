// The command handler: maps a command's "commandText" to one operation.
#pragma once

#include <span>
#include <string_view>

#include "host/result.h"

class JsonValue;

// Runs the command named by the "commandText" of `command` (null when absent)
// and returns its result: "responseText" and the row's result members for a
// known name, an empty object for anything else. Never fails.
ResultObject process(const JsonValue* command);

// The names of every command, in the table's (the protocol's) order.
std::span<const std::string_view> commandNames();
