// The deskhand program itself in a headless sway: the choice of desktop at
// start, the commands read back by the observer, and what exit leaves behind.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "base/json.h"
#include "support/deskhand_process.h"
#include "support/texts.h"
#include "wayland/observer_client.h"

namespace {

// A member of a response's "data" as a number; NaN when missing.
double member(const std::optional<std::string>& response, const char* name) {
  if (!response) return std::nan("");
  auto decoded = desk::decodeJson(*response);
  if (!std::holds_alternative<desk::JsonDocument>(decoded)) return std::nan("");
  const desk::JsonValue* data = std::get<desk::JsonDocument>(decoded).root().member("data");
  const desk::JsonValue* value = data ? data->member(name) : nullptr;
  return value ? value->number() : std::nan("");
}

std::vector<std::string> buttons(const std::vector<ObserverEvent>& events) {
  std::vector<std::string> lines;
  for (const auto& event : events) {
    if (event.kind == "button") lines.push_back(event.args[0] + " " + event.args[1]);
  }
  return lines;
}

TEST(WaylandProgram, TheStartLineNamesTheDesktopOnlyWhenWaylandIsNamed) {
  struct Case {
    std::optional<std::string> display;
    std::string line;  // "" for no line at all
  };
  const Case cases[] = {
      {std::getenv("WAYLAND_DISPLAY"),
       "desktop: Wayland: the compositor at wayland-1 offers the virtual pointer and keyboard "
       "protocols"},
      {"wayland-nobody", "desktop: X11: cannot connect to the compositor at wayland-nobody"},
      {"wayland-bare",
       "desktop: X11: the compositor at wayland-bare lacks zwlr_virtual_pointer_manager_v1 "
       "zwp_virtual_keyboard_manager_v1"},
      {std::nullopt, ""},
  };
  // A compositor with a seat and none of the virtual input protocols.
  DeskhandProcess bare({.binary = WAYLAND_BARE_COMPOSITOR_BINARY, .arguments = {"wayland-bare"}});
  ASSERT_EQ(bare.readLine().value_or(""), "ready");
  for (const Case& c : cases) {
    DeskhandProcess deskhand({.env = {{"WAYLAND_DISPLAY", c.display}}});
    ASSERT_TRUE(deskhand.started());
    ASSERT_TRUE(deskhand.request(1, R"({"commandText":"AreWeAwake"})"));
    deskhand.closeStdin();
    ASSERT_TRUE(deskhand.waitStderrClosed());
    const std::string err = deskhand.stderrText();
    if (c.line.empty()) {
      EXPECT_EQ(err.find("desktop:"), std::string::npos) << err;
    } else {
      EXPECT_NE(err.find(c.line), std::string::npos) << err;
      EXPECT_EQ(err.find("desktop:"), err.rfind("desktop:")) << "one line only: " << err;
    }
  }
}

class WaylandProgramCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(observer.ready());
    ASSERT_TRUE(deskhand.started());
    ASSERT_TRUE(deskhand.waitForStderr("desktop: Wayland"));
    ASSERT_TRUE(observer.waitFor("keyboard-enter"));
    observer.sync();
  }

  std::optional<std::string> command(const std::string& body) {
    return deskhand.request(++id, "{" + body + "}");
  }

  Observer observer;
  DeskhandProcess deskhand;
  int64_t id = 0;
};

TEST_F(WaylandProgramCommands, PointerCommands) {
  ASSERT_TRUE(command(R"("commandText":"MoveMouse","x":100,"y":200)"));
  auto at = command(R"("commandText":"GetMousePos")");
  EXPECT_EQ(member(at, "x"), 100);
  EXPECT_EQ(member(at, "y"), 200);
  observer.sync();

  struct Case {
    const char* button;
    const char* twice;
    std::vector<std::string> seen;
  };
  const Case cases[] = {
      {"left", "false", {"272 1", "272 0"}},
      {"right", "false", {"273 1", "273 0"}},
      {"center", "false", {"274 1", "274 0"}},
      {"left", "true", {"272 1", "272 0", "272 1", "272 0"}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(command(std::string(R"("commandText":"MouseClick","button":")") + c.button +
                        R"(","double":")" + c.twice + "\""));
    EXPECT_EQ(buttons(observer.sync()), c.seen) << c.button << " double " << c.twice;
  }

  ASSERT_TRUE(command(R"("commandText":"MouseToggle","down":"down","button":"left")"));
  ASSERT_TRUE(command(R"("commandText":"DragMouse","x":400,"y":300)"));
  ASSERT_TRUE(command(R"("commandText":"MouseToggle","down":"up","button":"left")"));
  EXPECT_EQ(buttons(observer.sync()), (std::vector<std::string>{"272 1", "272 0"}));

  ASSERT_TRUE(command(R"("commandText":"MoveMouseSmooth","x":800,"y":600)"));
  at = command(R"("commandText":"GetMousePos")");
  EXPECT_NEAR(member(at, "x"), 800, 2);
  EXPECT_NEAR(member(at, "y"), 600, 2);

  ASSERT_TRUE(command(R"("commandText":"ScrollMouse","magnitude":2,"direction":"up")"));
  ASSERT_TRUE(command(R"("commandText":"ScrollMouse","magnitude":1,"direction":"down")"));
  std::vector<std::string> steps;
  for (const auto& event : observer.sync()) {
    if (event.kind == "axis-discrete") steps.push_back(event.args[1]);
  }
  EXPECT_EQ(steps, (std::vector<std::string>{"-1", "-1", "1"}));

  auto size = command(R"("commandText":"GetScreenSize")");
  EXPECT_EQ(member(size, "w"), 1280);
  EXPECT_EQ(member(size, "h"), 720);
}

TEST_F(WaylandProgramCommands, KeysAndTexts) {
  int maps = 0;
  for (const std::string text : {"echo héllo wörld €", "Привет, мир", "日本語 😀", "a\tb\nc"}) {
    ASSERT_TRUE(command(R"("commandText":"TypeStr","string":)" + jsonText(text)));
    const auto events = observer.sync();
    EXPECT_EQ(textOf(events), text);
    // Every map stays within what X11 (and so Xwayland) can express.
    for (const auto& event : events) {
      if (event.kind != "keymap") continue;
      ++maps;
      EXPECT_LE(std::stoul(event.args.at(0)), 255U);
    }
  }
  EXPECT_GT(maps, 0);
  ASSERT_TRUE(command(R"("commandText":"KeyToggle","key":"shift","down":"down")"));
  ASSERT_TRUE(command(R"("commandText":"KeyToggle","key":"a","down":"down")"));
  ASSERT_TRUE(command(R"("commandText":"KeyToggle","key":"a","down":"up")"));
  ASSERT_TRUE(command(R"("commandText":"KeyToggle","key":"shift","down":"up")"));
  EXPECT_EQ(observer.typedText(), "A");
}

// Two programs typing at once into one window, each with a keyboard of its
// own: the compositor hands the window each keyboard's map as its keys come,
// and each text arrives whole and in order.
TEST(WaylandTwoPrograms, TypingIntoOneWindowEachGetTheirTextWhole) {
  Observer observer;
  ASSERT_TRUE(observer.ready());
  DeskhandProcess one;
  DeskhandProcess two;
  ASSERT_TRUE(one.started() && two.started());
  ASSERT_TRUE(one.waitForStderr("desktop: Wayland") && two.waitForStderr("desktop: Wayland"));
  ASSERT_TRUE(observer.waitFor("keyboard-enter"));
  observer.sync();
  std::string first;
  std::string second;
  for (int i = 0; i < 6; ++i) {
    first += "съешьжеещёэтихмягкихфранцузскихбулок漢字仮名交じり文";
    second += "ξεσκεπάζωτηνψυχοφθόραβδελυγμία한국어문장입력ÆøÅŁódź";
  }
  const std::string type = R"({"commandText":"TypeStr","string":)";
  ASSERT_TRUE(one.sendRequest(1, type + jsonText(first) + "}"));
  ASSERT_TRUE(two.sendRequest(1, type + jsonText(second) + "}"));
  ASSERT_TRUE(one.responseFor(1, std::chrono::milliseconds(60000)));
  ASSERT_TRUE(two.responseFor(1, std::chrono::milliseconds(60000)));
  const std::string got = observer.typedText();
  EXPECT_EQ(charactersOf(got, first), first);
  EXPECT_EQ(charactersOf(got, second), second);
  EXPECT_EQ(codePoints(got).size(), codePoints(first).size() + codePoints(second).size());
}

// Every way out that leaves the program a moment lets go of what it holds
// before its devices go; a signal still ends it by that signal.
TEST(WaylandProgramEnding, EveryWayOutLetsGoOfWhatIsHeldAndRemovesTheDevices) {
  const struct {
    const char* name;
    int signal;  // 0: the stop request (-1) or the end of input (0)
    int status;
  } cases[] = {
      {"stop request", -1, 0},
      {"end of input", 0, 0},
      {"SIGTERM", SIGTERM, 128 + SIGTERM},
      {"SIGINT", SIGINT, 128 + SIGINT},
      {"SIGHUP", SIGHUP, 128 + SIGHUP},
      // The watcher lets go, through devices of its own.
      {"SIGKILL", SIGKILL, 128 + SIGKILL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Observer observer;
    ASSERT_TRUE(observer.ready());
    DeskhandProcess deskhand;
    ASSERT_TRUE(deskhand.started());
    ASSERT_TRUE(deskhand.waitForStderr("desktop: Wayland"));
    ASSERT_TRUE(observer.waitFor("keyboard-enter"));
    observer.sync();
    int64_t id = 0;
    for (const char* body : {R"({"commandText":"MoveMouse","x":50,"y":50})",
                             R"({"commandText":"KeyToggle","key":"control","down":"down"})",
                             R"({"commandText":"MouseToggle","down":"down","button":"right"})"}) {
      ASSERT_TRUE(deskhand.request(++id, body)) << body;
    }
    observer.sync();
    if (c.signal == -1) {
      deskhand.sendLine(R"({"id":99,"signal":1,"cmd":{}})");
    } else if (c.signal == 0) {
      deskhand.closeStdin();
    } else {
      deskhand.signal(c.signal);
    }
    ASSERT_EQ(deskhand.waitExit(), c.status);
    // Until the button and the modifiers are let go and no device is left,
    // or a bound.
    std::vector<ObserverEvent> events;
    std::string lastModifiers, lastCaps;
    int keysDown = 0;
    const auto allLetGo = [&] {
      return !buttons(events).empty() && lastModifiers == "0" && lastCaps == "0";
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!allLetGo() && std::chrono::steady_clock::now() < deadline) {
      for (const auto& event : observer.sync()) {
        if (event.kind == "modifiers") lastModifiers = event.args[0];
        if (event.kind == "seat-caps") lastCaps = event.args[0];
        if (event.kind == "key") keysDown += event.args[1] == "1" ? 1 : -1;
        events.push_back(event);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(buttons(events), std::vector<std::string>{"273 0"});
    EXPECT_EQ(lastModifiers, "0");
    EXPECT_EQ(keysDown, -1) << "Control was let go";
    EXPECT_EQ(lastCaps, "0") << "the virtual pointer and keyboard are gone";
  }
}

}  // namespace

namespace {

TEST(WaylandProgram, ActiveBoundingRectIsTheFocusedWindowsFrame) {
  DeskhandProcess deskhand;
  ASSERT_TRUE(deskhand.started());
  // No window at all yet: zeros, and the reason on standard error.
  auto rect = deskhand.request(1, R"({"commandText":"GetActiveBoundingRect"})");
  EXPECT_EQ(member(rect, "w"), 0);
  Observer tiled("tiled-observer");
  ASSERT_TRUE(tiled.ready());
  rect = deskhand.request(2, R"({"commandText":"GetActiveBoundingRect"})");
  // One tiled window with its title bar fills the output.
  EXPECT_EQ(member(rect, "x"), 0);
  EXPECT_EQ(member(rect, "y"), 0);
  EXPECT_EQ(member(rect, "w"), 1280);
  EXPECT_EQ(member(rect, "h"), 720);
}

}  // namespace

namespace {

TEST(WaylandFaults, TheProgramAnswersThroughACompositorRestart) {
  DeskhandProcess deskhand;
  ASSERT_TRUE(deskhand.started());
  ASSERT_TRUE(deskhand.waitForStderr("desktop: Wayland"));
  const std::string control = std::getenv("WAYLAND_SESSION_CONTROL");
  ASSERT_EQ(std::system((control + " kill").c_str()), 0);
  const char* commands[] = {
      R"({"commandText":"MoveMouse","x":10,"y":10})",
      R"({"commandText":"MouseToggle","down":"down","button":"left"})",
      R"({"commandText":"KeyToggle","key":"shift","down":"down"})",
      R"({"commandText":"TypeStr","string":"ж"})",
      R"({"commandText":"ScrollMouse","magnitude":1,"direction":"up"})",
      R"({"commandText":"GetMousePos"})",
      R"({"commandText":"GetActiveBoundingRect"})",
  };
  int64_t id = 0;
  for (const char* command : commands) EXPECT_TRUE(deskhand.request(++id, command)) << command;
  auto size = deskhand.request(++id, R"({"commandText":"GetScreenSize"})");
  EXPECT_EQ(member(size, "w"), 0);
  EXPECT_TRUE(deskhand.waitForStderr("Wayland: lost the compositor at wayland-1"));

  ASSERT_EQ(std::system((control + " start").c_str()), 0);
  size = deskhand.request(++id, R"({"commandText":"GetScreenSize"})");
  EXPECT_EQ(member(size, "w"), 1280);
  EXPECT_TRUE(deskhand.waitForStderr("Wayland: connected again to the compositor at wayland-1"));
  Observer observer;
  ASSERT_TRUE(observer.ready());
  ASSERT_TRUE(observer.waitFor("keyboard-enter"));
  observer.sync();
  ASSERT_TRUE(deskhand.request(++id, R"({"commandText":"TypeStr","string":"ok"})"));
  EXPECT_EQ(observer.typedText(), "ok");
  deskhand.closeStdin();
  EXPECT_EQ(deskhand.waitExit(), 0);
}

// sway stopped (SIGSTOP: a debugger, a frozen session) reads nothing and
// answers nothing. Every request is answered within a bound all the same, as
// on a desktop without a display; nothing new is sent meanwhile, and once sway
// goes on the next requests work.
TEST(WaylandFaults, EveryRequestIsAnsweredWhileTheCompositorIsStopped) {
  Observer observer;
  ASSERT_TRUE(observer.ready());
  DeskhandProcess deskhand;
  ASSERT_TRUE(deskhand.started());
  ASSERT_TRUE(deskhand.waitForStderr("desktop: Wayland"));
  // The seat has a keyboard once deskhand's is there.
  ASSERT_TRUE(observer.waitFor("keyboard-enter"));
  observer.sync();
  const std::string control = std::getenv("WAYLAND_SESSION_CONTROL");
  ASSERT_EQ(std::system((control + " pause").c_str()), 0);
  // The first finds sway stopped; only what it sent may arrive later.
  const char* commands[] = {
      R"({"commandText":"MoveMouse","x":10,"y":10})",
      R"({"commandText":"TypeStr","string":"lost"})",
      R"({"commandText":"KeyToggle","key":"a","down":"down"})",
      R"({"commandText":"MouseToggle","down":"down","button":"left"})",
      R"({"commandText":"GetMousePos"})",
      R"({"commandText":"GetScreenSize"})",
      R"({"commandText":"GetActiveBoundingRect"})",
  };
  int64_t id = 0;
  for (const char* command : commands) {
    const auto sent = std::chrono::steady_clock::now();
    EXPECT_TRUE(deskhand.request(++id, command, std::chrono::milliseconds(10000))) << command;
    EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(5)) << command;
  }
  const std::string stalled = "Wayland: the compositor at wayland-1 has not answered for";
  const std::string err = deskhand.stderrText();
  EXPECT_NE(err.find(stalled), std::string::npos) << err;
  EXPECT_EQ(err.find(stalled), err.rfind(stalled)) << "logged once: " << err;

  ASSERT_EQ(std::system((control + " resume").c_str()), 0);
  const auto size = deskhand.request(++id, R"({"commandText":"GetScreenSize"})");
  EXPECT_EQ(member(size, "w"), 1280);
  EXPECT_TRUE(deskhand.waitForStderr("Wayland: the compositor at wayland-1 answers again"));
  ASSERT_TRUE(deskhand.request(++id, R"({"commandText":"TypeStr","string":"ok"})"));
  EXPECT_EQ(observer.typedText(), "ok");
  EXPECT_TRUE(buttons(observer.sync()).empty()) << "a button went while sway was stopped";
  deskhand.closeStdin();
  EXPECT_EQ(deskhand.waitExit(), 0);
}

}  // namespace
