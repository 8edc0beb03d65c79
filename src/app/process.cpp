// The command table. Each row reads its arguments with the lenient accessors
// and calls one upper-layer operation; rows stay in the protocol's order.
#include "app/process.h"

#include <string>
#include <string_view>

#include "host/coerce.h"

namespace {

struct CommandRow {
  std::string_view name;
  void (*run)(const JsonValue* command, ResultObject& result);
};

void runAreWeAwake(const JsonValue* /*command*/, ResultObject& result) { result["value"] = true; }

// Rows, in this order: AreWeAwake, SetMouseDelay, MoveMouse, MoveMouseSmooth,
// MouseClick, MoveClick, MouseToggle, DragMouse, GetMousePos, ScrollMouse,
// SetKeyboardDelay, SetKeyDelay, KeyToggle, TypeString, TypeStrDelay, TypeStr,
// GetActiveBoundingRect, GetScreenSize.
constexpr CommandRow kCommands[] = {
    {"AreWeAwake", runAreWeAwake},
};

}  // namespace

ResultObject process(const JsonValue* command) {
  ResultObject result;
  // Nothing changes the command while it runs, so one read of the name serves
  // every row. Names differ, so at most one row matches.
  const std::string name = TextOf(MemberOf(command, "commandText"));
  for (const CommandRow& row : kCommands) {
    if (name != row.name) continue;
    result["responseText"] = std::string(row.name);
    row.run(command, result);
  }
  return result;
}
