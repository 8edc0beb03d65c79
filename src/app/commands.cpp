// The command table. Each row reads its arguments with the lenient accessors
// and calls one operation; rows stay in the protocol's order. The table is the
// one list of command names: the fuzz check and the tests read it through
// commandNames().
#include "app/commands.h"

#include <array>
#include <string>
#include <string_view>

#include "base/log.h"
#include "host/coerce.h"
#include "base/json.h"
#include "key/key_ops.h"
#include "mouse/mouse_ops.h"

namespace desk {
namespace {

// The rectangle found, or zeros with the reason in the log.
Rect rectOrLoggedReason(const WindowLookup& found) {
  if (!found.error) return found.rect;
  logLine("GetXid from Pid errors is:  " + *found.error);
  return {};
}

struct CommandRow {
  std::string_view name;
  void (*run)(Session& session, const JsonValue* command, ResultObject& result);
};

Button buttonOf(const JsonValue* command) {
  return buttonNamed(textOf(memberOf(command, "button")));
}

void runAreWeAwake(Session&, const JsonValue*, ResultObject& result) { result["value"] = true; }

void runSetMouseDelay(Session& session, const JsonValue* command, ResultObject&) {
  setMouseDelay(session, intOf(memberOf(command, "ms")));
}

void runMoveMouse(Session& session, const JsonValue* command, ResultObject&) {
  moveTo(session, intOf(memberOf(command, "x")), intOf(memberOf(command, "y")));
}

// The request always passes both speeds; the pause after the glide is the
// default one.
void runMoveMouseSmooth(Session& session, const JsonValue* command, ResultObject&) {
  GlidePace pace;
  pace.lowSpeed = numberOf(memberOf(command, "lowSpeed"));
  pace.highSpeed = numberOf(memberOf(command, "highSpeed"));
  glideTo(session, intOf(memberOf(command, "x")), intOf(memberOf(command, "y")), pace);
}

// Only a text can ask for a double click: a JSON true reads as "" and so false.
void runMouseClick(Session& session, const JsonValue* command, ResultObject&) {
  const Button button = buttonOf(command);
  clickButton(session, button, boolFromText(textOf(memberOf(command, "double"))));
}

void runMoveClick(Session& session, const JsonValue* command, ResultObject& result) {
  runMoveMouse(session, command, result);
  runMouseClick(session, command, result);
}

void runMouseToggle(Session& session, const JsonValue* command, ResultObject&) {
  const std::string down = textOf(memberOf(command, "down"));
  toggleButton(session, down, buttonOf(command));
}

void runDragMouse(Session& session, const JsonValue* command, ResultObject&) {
  dragTo(session, intOf(memberOf(command, "x")), intOf(memberOf(command, "y")));
}

void runGetMousePos(Session& session, const JsonValue*, ResultObject& result) {
  const Point pos = session.pointer().pointerPosition();
  result["x"] = int64_t{pos.x};
  result["y"] = int64_t{pos.y};
}

void runScrollMouse(Session& session, const JsonValue* command, ResultObject&) {
  const int64_t magnitude = intOf(memberOf(command, "magnitude"));
  scrollWheel(session, magnitude, textOf(memberOf(command, "direction")));
}

void runSetKeyboardDelay(Session& session, const JsonValue* command, ResultObject&) {
  setKeyDelayDeprecated(session, intOf(memberOf(command, "ms")));
}

void runSetKeyDelay(Session& session, const JsonValue* command, ResultObject&) {
  setKeyDelay(session, intOf(memberOf(command, "ms")));
}

void runKeyToggle(Session& session, const JsonValue* command, ResultObject& result) {
  const std::string key = textOf(memberOf(command, "key"));
  result["status"] = toggleKey(session, key, textOf(memberOf(command, "down")));
}

void runTypeString(Session& session, const JsonValue* command, ResultObject&) {
  typeTextDeprecated(session, textOf(memberOf(command, "string")));
}

void runTypeStrDelay(Session& session, const JsonValue* command, ResultObject&) {
  typeTextThenWait(session, textOf(memberOf(command, "string")), intOf(memberOf(command, "cpm")));
}

void runTypeStr(Session& session, const JsonValue* command, ResultObject&) {
  typeText(session, textOf(memberOf(command, "string")));
}

void runGetActiveBoundingRect(Session& session, const JsonValue*, ResultObject& result) {
  const Rect rect = rectOrLoggedReason(session.windows().activeProcessWindow());
  result["x"] = int64_t{rect.x};
  result["y"] = int64_t{rect.y};
  result["w"] = int64_t{rect.w};
  result["h"] = int64_t{rect.h};
}

void runGetScreenSize(Session& session, const JsonValue*, ResultObject& result) {
  const Size size = session.screen().screenSize();
  result["w"] = int64_t{size.w};
  result["h"] = int64_t{size.h};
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

Rect windowBounds(Session& session, int32_t pid) {
  return rectOrLoggedReason(session.windows().windowOfProcess(pid));
}

std::span<const std::string_view> commandNames() {
  static const auto names = [] {
    std::array<std::string_view, std::size(kCommands)> all{};
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = kCommands[i].name;
    return all;
  }();
  return names;
}

ResultObject dispatch(Session& session, const JsonValue* command) {
  ResultObject result;
  // Anything but a text names no command. Names differ, so at most one row
  // matches.
  const JsonValue* name = memberOf(command, "commandText");
  if (name == nullptr || name->kind() != JsonValue::Kind::Text) return result;
  for (const CommandRow& row : kCommands) {
    if (name->text() != row.name) continue;
    result["responseText"] = std::string(row.name);
    row.run(session, command, result);
  }
  return result;
}

}  // namespace desk
