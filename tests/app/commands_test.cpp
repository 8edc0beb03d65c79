// The command table over a recording desktop: which calls each command makes,
// what it answers, and how it answers where the desktop lacks a capability.
#include "app/commands.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "base/json.h"
#include "support/recording_session.h"

namespace {

using Kind = DesktopCall::Kind;

desk::ResultObject dispatchJson(desk::Session& session, std::string_view json) {
  auto decoded = desk::decodeJson(json);
  return desk::dispatch(session, &std::get<desk::JsonDocument>(decoded).root());
}

// A call as one line, for comparing whole sequences.
std::string describe(const DesktopCall& call) {
  std::ostringstream line;
  switch (call.kind) {
    case Kind::warp:
      line << "warp " << call.to.x << ' ' << call.to.y;
      break;
    case Kind::button:
      line << "button " << static_cast<int>(call.button) << (call.down ? " down" : " up");
      break;
    case Kind::wheel:
      line << "wheel " << (call.wheel == desk::Wheel::up ? "up " : "down ") << call.clicks;
      break;
    case Kind::key:
      line << "key " << call.keysym << (call.down ? " down" : " up") << " mods " << call.modifiers;
      break;
    case Kind::type:
      line << "type";
      for (const desk::TypedCharacter& c : call.text) line << ' ' << c.keysym;
      break;
  }
  return line.str();
}

std::vector<std::string> describeAll(const std::vector<DesktopCall>& calls) {
  std::vector<std::string> lines;
  for (const DesktopCall& call : calls) lines.push_back(describe(call));
  return lines;
}

TEST(Dispatch, AreWeAwakeAnswersTrue) {
  RecordingSession fake;
  const desk::ResultObject expected = {{"responseText", std::string("AreWeAwake")}, {"value", true}};
  EXPECT_EQ(dispatchJson(fake.session, R"({"commandText":"AreWeAwake"})"), expected);
  EXPECT_EQ(dispatchJson(fake.session, R"({"commandText":"AreWeAwake","x":5,"value":false})"),
            expected);
  EXPECT_TRUE(fake.desktop->calls().empty());
}

TEST(Dispatch, AnythingButAnExactNameGivesAnEmptyResult) {
  RecordingSession fake;
  for (const char* json : {R"({"commandText":"AreWeAwake "})", R"({"commandText":"areweawake"})",
                           R"({"commandText":42})", R"({"commandText":"Nope"})",
                           R"({"CommandText":"AreWeAwake"})", R"({})", R"(["AreWeAwake"])",
                           R"("AreWeAwake")", "null", "42"}) {
    EXPECT_TRUE(dispatchJson(fake.session, json).empty()) << json;
  }
  EXPECT_TRUE(desk::dispatch(fake.session, nullptr).empty());
  EXPECT_TRUE(fake.desktop->calls().empty());
}

// Each command's calls into the desktop, from a fresh desktop.
TEST(Dispatch, CommandsMakeTheirCalls) {
  const struct {
    const char* json;
    std::vector<std::string> calls;
  } cases[] = {
      {R"({"commandText":"MoveMouse","x":10,"y":-5})", {"warp 10 -5"}},
      {R"({"commandText":"MoveMouse","x":4294967306,"y":2147483648})", {"warp 10 -2147483648"}},
      {R"({"commandText":"MouseClick"})", {"button 1 down", "button 1 up"}},
      {R"({"commandText":"MouseClick","button":"right"})", {"button 3 down", "button 3 up"}},
      {R"({"commandText":"MouseClick","button":"Center"})", {"button 1 down", "button 1 up"}},
      {R"({"commandText":"MouseClick","button":"center","double":"true"})",
       {"button 2 down", "button 2 up", "button 2 down", "button 2 up"}},
      {R"({"commandText":"MouseClick","double":true})", {"button 1 down", "button 1 up"}},
      {R"({"commandText":"MoveClick","x":7,"y":8,"button":"right"})",
       {"warp 7 8", "button 3 down", "button 3 up"}},
      {R"({"commandText":"MouseToggle","down":"down","button":"center"})", {"button 2 down"}},
      {R"({"commandText":"MouseToggle","down":"up"})", {"button 1 up"}},
      {R"({"commandText":"MouseToggle","down":"Down"})", {}},
      {R"({"commandText":"DragMouse","x":30,"y":40,"button":"right"})", {"warp 30 40"}},
      {R"({"commandText":"ScrollMouse","magnitude":-3,"direction":"down"})", {"wheel down 3"}},
      {R"({"commandText":"ScrollMouse","magnitude":2,"direction":"up"})", {"wheel up 2"}},
      {R"({"commandText":"ScrollMouse","magnitude":2,"direction":"left"})", {}},
      {R"({"commandText":"KeyToggle","key":"a","down":"down"})", {"key 97 down mods 0"}},
      {R"({"commandText":"KeyToggle","key":"enter","down":"up"})", {"key 65293 up mods 0"}},
      {R"({"commandText":"KeyToggle","key":"nope","down":"up"})", {}},
      {R"({"commandText":"TypeStr","string":"a\tб"})", {"type 97 65289 16778289"}},
      {R"({"commandText":"TypeStr","string":"a\u0000b\r"})", {"type 97 98"}},
      {R"({"commandText":"TypeString","string":"a\u0000b"})", {"type 97"}},
      {R"({"commandText":"TypeStrDelay","string":"z","cpm":0})", {"type 122"}},
      {R"({"commandText":"GetMousePos"})", {}},
      {R"({"commandText":"GetScreenSize"})", {}},
  };
  for (const auto& c : cases) {
    RecordingSession fake;
    testing::internal::CaptureStderr();
    dispatchJson(fake.session, c.json);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(describeAll(fake.desktop->calls()), c.calls) << c.json;
  }
}

TEST(Dispatch, QueriesAnswerWhatTheDesktopSays) {
  RecordingSession fake;
  fake.desktop->warpPointer({12, 34});
  fake.desktop->screen = {800, 600};
  fake.desktop->activePid = 77;
  fake.desktop->activeRect = {1, 2, 3, 4};
  EXPECT_EQ(dispatchJson(fake.session, R"({"commandText":"GetMousePos"})"),
            (desk::ResultObject{{"responseText", std::string("GetMousePos")}, {"x", int64_t{12}}, {"y", int64_t{34}}}));
  EXPECT_EQ(dispatchJson(fake.session, R"({"commandText":"GetScreenSize"})"),
            (desk::ResultObject{{"responseText", std::string("GetScreenSize")}, {"w", int64_t{800}}, {"h", int64_t{600}}}));
  EXPECT_EQ(dispatchJson(fake.session, R"({"commandText":"GetActiveBoundingRect"})"),
            (desk::ResultObject{{"responseText", std::string("GetActiveBoundingRect")},
                          {"x", int64_t{1}}, {"y", int64_t{2}}, {"w", int64_t{3}}, {"h", int64_t{4}}}));
}

TEST(Dispatch, AFailedWindowLookupAnswersZerosAndLogsOneLine) {
  RecordingSession fake;
  fake.desktop->activePid = 0;
  testing::internal::CaptureStderr();
  const desk::ResultObject result = dispatchJson(fake.session, R"({"commandText":"GetActiveBoundingRect"})");
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(result, (desk::ResultObject{{"responseText", std::string("GetActiveBoundingRect")},
                                  {"x", int64_t{0}}, {"y", int64_t{0}}, {"w", int64_t{0}}, {"h", int64_t{0}}}));
  EXPECT_NE(log.find("GetXid from Pid errors is:  failed to find a window with a matching pid.\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
}

// A desktop without any capability answers every command as a desktop
// without a display does, and the session names what it lacks.
TEST(Dispatch, ALackingSessionAnswersZerosAndDoesNothing) {
  desk::Session empty{desk::Providers{}};
  EXPECT_EQ(empty.lacking(), "input, pointer position, screen geometry, windows");
  testing::internal::CaptureStderr();
  for (const std::string_view name : desk::commandNames()) {
    std::string json = R"({"commandText":")";
    json.append(name).append(R"(","x":5,"y":5,"string":"ab","key":"a","down":"down","direction":"up","magnitude":1})");
    const desk::ResultObject result = dispatchJson(empty, json);
    for (const auto& [member, value] : result) {
      if (member == "x" || member == "y" || member == "w" || member == "h") {
        EXPECT_EQ(std::get<int64_t>(value), 0) << name << " " << member;
      }
    }
  }
  testing::internal::GetCapturedStderr();
  RecordingSession partial;
  desk::Session withoutWindows{desk::Providers{partial.desktop, partial.desktop, partial.desktop, nullptr}};
  EXPECT_EQ(withoutWindows.lacking(), "windows");
  EXPECT_EQ(RecordingSession{}.session.lacking(), "");
}

}  // namespace
