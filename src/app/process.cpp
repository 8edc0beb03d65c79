// The command table. Each row reads its arguments with the lenient accessors
// and calls one operation; rows stay in the protocol's order. The table is the
// one list of command names: the fuzz check and the tests read it through
// commandNames().
#include "app/process.h"

#include <array>
#include <string>
#include <string_view>

#include "host/coerce.h"
#include "host/json.h"
#include "key/key_ops.h"
#include "mouse/mouse_ops.h"
#include "screen/screen_ops.h"
#include "window/window_ops.h"

namespace {

struct CommandRow {
  std::string_view name;
  void (*run)(const JsonValue* command, ResultObject& result);
};

void runAreWeAwake(const JsonValue* /*command*/, ResultObject& result) { result["value"] = true; }

void runSetMouseDelay(const JsonValue* command, ResultObject&) {
  SetMouseDelay(IntOf(MemberOf(command, "ms")));
}

void runMoveMouse(const JsonValue* command, ResultObject&) {
  MoveMouse(IntOf(MemberOf(command, "x")), IntOf(MemberOf(command, "y")));
}

// The request always passes both speeds, so the pause after the glide is the
// default one.
void runMoveMouseSmooth(const JsonValue* command, ResultObject&) {
  const int64_t x = IntOf(MemberOf(command, "x"));
  const int64_t y = IntOf(MemberOf(command, "y"));
  const double lowSpeed = NumberOf(MemberOf(command, "lowSpeed"));
  const double highSpeed = NumberOf(MemberOf(command, "highSpeed"));
  MoveMouseSmooth(x, y, lowSpeed, highSpeed);
}

// Only a text can ask for a double click: a JSON true reads as "" and so false.
void runMouseClick(const JsonValue* command, ResultObject&) {
  std::string button = TextOf(MemberOf(command, "button"));
  const bool twice = BoolFromText(TextOf(MemberOf(command, "double")));
  MouseClick(std::move(button), twice);
}

void runMoveClick(const JsonValue* command, ResultObject& result) {
  runMoveMouse(command, result);
  runMouseClick(command, result);
}

void runMouseToggle(const JsonValue* command, ResultObject&) {
  const std::string down = TextOf(MemberOf(command, "down"));
  std::string button = TextOf(MemberOf(command, "button"));
  MouseToggle(down, std::move(button));
}

void runDragMouse(const JsonValue* command, ResultObject&) {
  DragMouse(IntOf(MemberOf(command, "x")), IntOf(MemberOf(command, "y")));
}

void runGetMousePos(const JsonValue*, ResultObject& result) {
  const MousePos pos = GetMousePos();
  result["x"] = pos.x;
  result["y"] = pos.y;
}

void runScrollMouse(const JsonValue* command, ResultObject&) {
  const int64_t magnitude = IntOf(MemberOf(command, "magnitude"));
  ScrollMouse(magnitude, TextOf(MemberOf(command, "direction")));
}

void runSetKeyboardDelay(const JsonValue* command, ResultObject&) {
  SetKeyboardDelay(IntOf(MemberOf(command, "ms")));
}

void runSetKeyDelay(const JsonValue* command, ResultObject&) {
  SetKeyDelay(IntOf(MemberOf(command, "ms")));
}

void runKeyToggle(const JsonValue* command, ResultObject& result) {
  const std::string key = TextOf(MemberOf(command, "key"));
  result["status"] = KeyToggle(key, TextOf(MemberOf(command, "down")));
}

void runTypeString(const JsonValue* command, ResultObject&) {
  TypeString(TextOf(MemberOf(command, "string")));
}

void runTypeStrDelay(const JsonValue* command, ResultObject&) {
  TypeStrDelay(TextOf(MemberOf(command, "string")), IntOf(MemberOf(command, "cpm")));
}

void runTypeStr(const JsonValue* command, ResultObject&) {
  TypeStr(TextOf(MemberOf(command, "string")));
}

void runGetActiveBoundingRect(const JsonValue*, ResultObject& result) {
  const BoundsResult bounds = GetBounds(GetPID());
  result["x"] = bounds.x;
  result["y"] = bounds.y;
  result["w"] = bounds.w;
  result["h"] = bounds.h;
}

void runGetScreenSize(const JsonValue*, ResultObject& result) {
  const ScreenSize size = GetScreenSize();
  result["w"] = size.w;
  result["h"] = size.h;
}

constexpr CommandRow kCommands[] = {
    {"AreWeAwake", runAreWeAwake},
    {"SetMouseDelay", runSetMouseDelay},
    {"MoveMouse", runMoveMouse},
    {"MoveMouseSmooth", runMoveMouseSmooth},
    {"MouseClick", runMouseClick},
    {"MoveClick", runMoveClick},
    {"MouseToggle", runMouseToggle},
    {"DragMouse", runDragMouse},
    {"GetMousePos", runGetMousePos},
    {"ScrollMouse", runScrollMouse},
    {"SetKeyboardDelay", runSetKeyboardDelay},
    {"SetKeyDelay", runSetKeyDelay},
    {"KeyToggle", runKeyToggle},
    {"TypeString", runTypeString},
    {"TypeStrDelay", runTypeStrDelay},
    {"TypeStr", runTypeStr},
    {"GetActiveBoundingRect", runGetActiveBoundingRect},
    {"GetScreenSize", runGetScreenSize},
};

}  // namespace

std::span<const std::string_view> commandNames() {
  static const auto names = [] {
    std::array<std::string_view, std::size(kCommands)> all{};
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = kCommands[i].name;
    return all;
  }();
  return names;
}

ResultObject process(const JsonValue* command) {
  ResultObject result;
  // Anything but a text names no command. Names differ, so at most one row
  // matches.
  const JsonValue* name = MemberOf(command, "commandText");
  if (name == nullptr || name->kind() != JsonValue::Kind::Text) return result;
  for (const CommandRow& row : kCommands) {
    if (name->text() != row.name) continue;
    result["responseText"] = std::string(row.name);
    row.run(command, result);
  }
  return result;
}
