// The KDE Plasma desktop as a host sees it, in a private headless KWin
// (tests/kde-session.sh): the start lines, the authorisation KWin asks for,
// texts read back from real GTK 3 and Qt 5 fields with the user's clipboard
// kept, several outputs, windows and the pointer from KWin's script, and
// KWin or the script going away.
#include <gtest/gtest.h>


#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/deskhand_process.h"
#include "support/raw_terminal.h"
#include "support/requests.h"
#include "support/test_session.h"
#include "support/text_field.h"
#include "support/texts.h"
#include "wayland/observer_client.h"

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

std::string stderrAtEnd(DeskhandProcess& deskhand) {
  deskhand.closeStdin();
  return deskhand.waitStderrClosed() ? deskhand.stderrText() : "(standard error did not close)";
}

// KWin restarted or stopped by the world's control command.
bool controlKWin(const char* what) {
  const char* control = std::getenv("KDE_SESSION_CONTROL");
  return control != nullptr && std::system((std::string(control) + " " + what).c_str()) == 0;
}

std::string askPointer(DeskhandProcess& deskhand, int64_t id) {
  return deskhand.request(id, R"({"commandText":"GetMousePos"})").value_or("(no answer)");
}

// True once the observer reports the pointer at x, y.
bool pointerSeenAt(Observer& observer, int x, int y) {
  for (int i = 0; i < 250; ++i) {
    for (const ObserverEvent& event : observer.sync()) {
      if ((event.kind == "motion" || event.kind == "pointer-enter") && event.args.size() == 2 &&
          std::stod(event.args[0]) == x && std::stod(event.args[1]) == y) {
        return true;
      }
    }
    std::this_thread::sleep_for(milliseconds(20));
  }
  return false;
}

std::string typedInto(Observer& observer, const std::string& expected) {
  std::string typed;
  for (int i = 0; i < 250 && typed.size() < expected.size(); ++i) {
    std::this_thread::sleep_for(milliseconds(20));
    typed += observer.typedText();
  }
  return typed;
}

// ---- the program in a KDE world ----

// Whether KWin has deskhand's script of process `pid` loaded, as KWin says.
std::string scriptLoaded(pid_t pid) {
  const std::string ask = "dbus-send --session --print-reply --dest=org.kde.KWin /Scripting "
                          "org.kde.kwin.Scripting.isScriptLoaded string:deskhand-" +
                          std::to_string(pid);
  std::string reply;
  if (FILE* out = popen(ask.c_str(), "r")) {
    char chunk[256];
    while (std::fgets(chunk, sizeof chunk, out) != nullptr) reply += chunk;
    pclose(out);
  }
  if (reply.find("boolean true") != std::string::npos) return "loaded";
  if (reply.find("boolean false") != std::string::npos) return "not loaded";
  return "no answer: " + reply;
}

// The script is loaded once for the process's life and unloaded at its end.
TEST(KdeProgram, TheStartLineNamesKWinAndTheScriptLivesAsLongAsTheProgram) {
  DeskhandProcess deskhand;
  ASSERT_TRUE(deskhand.started());
  EXPECT_EQ(deskhand.request(1, R"({"commandText":"GetScreenSize"})").value_or(""),
            screenAnswer(1, 1280, 800));
  EXPECT_EQ(scriptLoaded(deskhand.pid()), "loaded");
  const pid_t pid = deskhand.pid();
  const std::string err = stderrAtEnd(deskhand);
  EXPECT_NE(err.find("desktop: KDE: KWin's fake input, 1 output(s), windows and the pointer from "
                     "KWin's script\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(scriptLoaded(pid), "not loaded");
}

// Run in a world that did not install the desktop file: KWin offers nothing,
// standard error says exactly what to install, and requests are answered.
TEST(KdeUnauthorised, StandardErrorNamesTheFileToInstallAndRequestsAreAnswered) {
  DeskhandProcess deskhand;
  ASSERT_TRUE(deskhand.started());
  EXPECT_EQ(deskhand.request(1, R"({"commandText":"GetScreenSize"})").value_or(""),
            screenAnswer(1, 0, 0));
  EXPECT_TRUE(deskhand.request(2, moveRequest(10, 10)));
  const std::string err = stderrAtEnd(deskhand);
  const std::string fix = std::string("desktop: KDE: deskhand lacks KWin's authorisation for its "
                                      "fake input: install ") +
                          std::getenv("XDG_DATA_HOME") +
                          "/applications/deskhand.desktop with the lines \"[Desktop Entry]\", "
                          "\"Type=Application\", \"Name=deskhand\", \"NoDisplay=true\", \"Exec=" +
                          DESKHAND_BINARY +
                          "\" and \"X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input\"\n";
  EXPECT_NE(err.find(fix), std::string::npos) << err;
}

// ---- texts into real applications ----

struct FieldKind {
  const char* name;
  const char* kind;
};

class KdeFields : public ::testing::TestWithParam<FieldKind> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(deskhand_.started());
    ASSERT_TRUE(deskhand_.request(++id_, R"({"commandText":"AreWeAwake"})"));
    field_ = std::make_unique<TextField>(GetParam().kind, "wayland", GetParam().name);
    ASSERT_TRUE(field_->ready()) << field_->stderrText();
  }

  void typeAndReadBack(const std::string& text) {
    ASSERT_TRUE(field_->clear());
    ASSERT_TRUE(deskhand_.request(++id_, typeRequest(text), milliseconds(60000)));
    EXPECT_TRUE(field_->waitFor(text)) << "got: " << field_->text();
  }

  DeskhandProcess deskhand_;
  int64_t id_ = 0;
  std::unique_ptr<TextField> field_;
};

TEST_P(KdeFields, EveryTextArrivesExactlyAndTheUsersClipboardComesBack) {
  const std::string copied = "the user's own copy ✓";
  ASSERT_TRUE(field_->copy(copied));
  for (const std::string text : kTextsEveryBackendTypes) {
    SCOPED_TRACE(text);
    typeAndReadBack(text);
  }
  typeAndReadBack("a Ж b ЖЖ c 😀 d\té\nf é g");
  EXPECT_EQ(field_->clipboardOnceItIs(copied).value_or("?"), copied);
}

INSTANTIATE_TEST_SUITE_P(Native, KdeFields,
                         ::testing::Values(FieldKind{"gtk3", "gtk"}, FieldKind{"qt5", "qt"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The paste keystroke follows the active window's application, as KWin's
// script names it: once a desktop file calls the field's application a
// terminal, it gets Control+Shift+V, which a GTK text view does not take.
TEST(KdeFieldsPasteKeys, ATerminalsDesktopFileMakesControlShiftV) {
  DeskhandProcess deskhand;
  ASSERT_TRUE(deskhand.started());
  ASSERT_TRUE(deskhand.request(1, R"({"commandText":"AreWeAwake"})"));
  TextField field("gtk", "wayland", "paste-keys");
  ASSERT_TRUE(field.ready()) << field.stderrText();
  ASSERT_TRUE(deskhand.request(2, typeRequest("Ж"), milliseconds(60000)));
  ASSERT_TRUE(field.waitFor("Ж")) << field.text();

  // GTK names its window after the program.
  const std::string desktopFile =
      std::string(std::getenv("XDG_DATA_HOME")) + "/applications/text_field.py.desktop";
  std::ofstream(desktopFile) << "[Desktop Entry]\nType=Application\nName=field\nExec=true\n"
                                "Categories=System;TerminalEmulator;\n";
  ASSERT_TRUE(deskhand.request(3, typeRequest("ξ"), milliseconds(60000)));
  EXPECT_FALSE(field.waitFor("Жξ", milliseconds(1000))) << field.text();
  std::remove(desktopFile.c_str());
  const std::string err = stderrAtEnd(deskhand);
  EXPECT_NE(err.find("no application asked for the clipboard after the paste keystroke"),
            std::string::npos)
      << err;
}

// A terminal (foot, whose desktop file calls it one) gets every text: the
// layout's characters as keys, the others pasted with Control+Shift+V.
TEST(KdeTerminal, EveryTextArrivesExactly) {
  DeskhandProcess deskhand;
  ASSERT_TRUE(deskhand.started());
  ASSERT_TRUE(deskhand.request(1, R"({"commandText":"AreWeAwake"})"));
  RawTerminal terminal({EnvSetting{"LD_PRELOAD", POSITIVE_OUTPUT_SIZE}});
  ASSERT_TRUE(terminal.ready(deskhand));
  int64_t id = 2;
  for (const std::string text : kTextsEveryBackendTypes) {
    SCOPED_TRACE(text);
    std::string arrives = text;
    std::replace(arrives.begin(), arrives.end(), '\n', '\r');
    ASSERT_TRUE(deskhand.request(id++, typeRequest(text), milliseconds(60000)));
    EXPECT_EQ(hexOf(terminal.arrivedOnceItIs(arrives)), hexOf(arrives));
  }
}

// ---- windows and the pointer, from KWin's script ----

// The active window's frame and process, against the window the observer
// shows (undecorated: its frame is its surface) and its process id.
TEST(KdeWindows, TheActiveWindowIsTheObserversWithItsProcess) {
  desk::Session& session = testSession();
  Observer observer("deskhand-observer");
  ASSERT_TRUE(observer.ready());
  ASSERT_TRUE(observer.waitFor("keyboard-enter"));
  EXPECT_EQ(session.windows().activeProcessId(), observer.pid());
  const desk::WindowLookup active = session.windows().activeProcessWindow();
  ASSERT_FALSE(active.error) << *active.error;
  EXPECT_EQ(active.rect.w, observer.width > 0 ? observer.width : 640);
  EXPECT_EQ(active.rect.h, observer.height > 0 ? observer.height : 480);
  EXPECT_GE(active.rect.x, 0);
  EXPECT_GE(active.rect.y, 0);
  EXPECT_LE(active.rect.x + active.rect.w, 1280);
  EXPECT_LE(active.rect.y + active.rect.h, 800);
  const desk::WindowLookup byPid = session.windows().windowOfProcess(observer.pid());
  ASSERT_FALSE(byPid.error) << *byPid.error;
  EXPECT_EQ(byPid.rect, active.rect);
  for (const int32_t pid : {1, 0, -5}) {
    EXPECT_EQ(session.windows().windowOfProcess(pid).error.value_or(""),
              "failed to find a window with a matching pid.")
        << pid;
  }
}

// Read back where this program put it, and where another program put it.
TEST(KdeWindows, ThePointerIsWhereAnyoneLastPutIt) {
  DeskhandProcess deskhand;
  DeskhandProcess other;
  ASSERT_TRUE(deskhand.started());
  ASSERT_TRUE(other.started());
  const struct {
    DeskhandProcess* mover;
    int x, y;
  } cases[] = {{&deskhand, 300, 211}, {&other, 1000, 20}, {&deskhand, 0, 0},
               {&other, 1279, 799},   {&deskhand, 641, 5}};
  int64_t id = 1;
  for (const auto& c : cases) {
    ASSERT_TRUE(c.mover->request(id++, moveRequest(c.x, c.y)));
    EXPECT_EQ(askPointer(deskhand, id), pointerAnswer(id, c.x, c.y));
    ++id;
  }
  const std::string err = stderrAtEnd(deskhand);
  EXPECT_EQ(err.find("as last set"), std::string::npos) << err;
}

// ---- KWin or the script going away ----

// Someone unloads deskhand's script: the next question loads it again.
TEST(KdeFaults, AnUnloadedScriptIsLoadedAgain) {
  DeskhandProcess deskhand;
  ASSERT_TRUE(deskhand.started());
  ASSERT_TRUE(deskhand.request(1, moveRequest(300, 200)));
  EXPECT_EQ(askPointer(deskhand, 2), pointerAnswer(2, 300, 200));
  const std::string unload = "dbus-send --session --print-reply --dest=org.kde.KWin /Scripting "
                             "org.kde.kwin.Scripting.unloadScript string:deskhand-" +
                             std::to_string(deskhand.pid()) + " >/dev/null";
  ASSERT_EQ(std::system(unload.c_str()), 0);
  ASSERT_TRUE(deskhand.request(3, moveRequest(400, 300)));
  const Clock::time_point before = Clock::now();
  EXPECT_EQ(askPointer(deskhand, 4), pointerAnswer(4, 400, 300));
  EXPECT_LT(Clock::now() - before, std::chrono::seconds(10));
  const std::string err = stderrAtEnd(deskhand);
  EXPECT_NE(err.find("desktop: KDE: KWin's script loaded again\n"), std::string::npos) << err;
}

// While KWin is gone every request is answered promptly, as without a
// display; once KWin is back the next request acts again, and the script
// answers again.
TEST(KdeFaults, KWinGoneIsAnsweredAndItsReturnIsUsed) {
  DeskhandProcess deskhand;
  ASSERT_TRUE(deskhand.started());
  ASSERT_TRUE(deskhand.request(1, moveRequest(5, 5)));
  EXPECT_EQ(askPointer(deskhand, 2), pointerAnswer(2, 5, 5));
  ASSERT_TRUE(controlKWin("kill"));
  const Clock::time_point before = Clock::now();
  EXPECT_EQ(deskhand.request(3, R"({"commandText":"GetScreenSize"})").value_or(""),
            screenAnswer(3, 0, 0));
  for (int64_t id = 4; id < 7; ++id) {
    EXPECT_TRUE(deskhand.request(id, moveRequest(100, 100)));
    EXPECT_TRUE(deskhand.request(id + 100, typeRequest("é Ж")));
    EXPECT_TRUE(deskhand.request(id + 200, R"({"commandText":"GetActiveBoundingRect"})"));
    EXPECT_TRUE(deskhand.request(id + 300, R"({"commandText":"GetMousePos"})"));
  }
  EXPECT_LT(Clock::now() - before, std::chrono::seconds(40));

  ASSERT_TRUE(controlKWin("start"));
  Observer observer;
  ASSERT_TRUE(observer.ready());
  EXPECT_EQ(deskhand.request(8, R"({"commandText":"GetScreenSize"})").value_or(""),
            screenAnswer(8, 1280, 800));
  ASSERT_TRUE(observer.waitFor("keyboard-enter"));
  observer.sync();
  ASSERT_TRUE(deskhand.request(9, typeRequest("back Ж")));
  EXPECT_EQ(typedInto(observer, "back Ж"), "back Ж");
  ASSERT_TRUE(deskhand.request(10, moveRequest(300, 200)));
  EXPECT_TRUE(pointerSeenAt(observer, 300, 200));
  EXPECT_EQ(askPointer(deskhand, 11), pointerAnswer(11, 300, 200));
  const std::string err = stderrAtEnd(deskhand);
  EXPECT_NE(err.find("desktop: KDE: connected to KWin again\n"), std::string::npos) << err;
  EXPECT_NE(err.find("desktop: KDE: KWin's script loaded again\n"), std::string::npos) << err;
}

// KWin stopped (SIGSTOP: a debugger, a frozen session) reads and answers
// nothing: every request is answered within a bound all the same, nothing new
// is sent meanwhile, and once KWin goes on the next requests work.
TEST(KdeFaults, EveryRequestIsAnsweredWhileKWinIsStopped) {
  DeskhandProcess deskhand;
  ASSERT_TRUE(deskhand.started());
  // Connected before KWin stops: a start waits longer for a compositor.
  ASSERT_TRUE(deskhand.waitForStderr("desktop: KDE: KWin's fake input"));
  Observer observer;
  ASSERT_TRUE(observer.ready());
  ASSERT_TRUE(observer.waitFor("keyboard-enter"));
  observer.sync();
  ASSERT_TRUE(controlKWin("pause"));
  // The first finds KWin stopped; only what it sent may arrive later.
  const std::string commands[] = {
      moveRequest(10, 10),
      typeRequest("lost é"),
      R"({"commandText":"KeyToggle","key":"a","down":"down"})",
      R"({"commandText":"MouseToggle","down":"down","button":"left"})",
      R"({"commandText":"GetMousePos"})",
      R"({"commandText":"GetScreenSize"})",
      R"({"commandText":"GetActiveBoundingRect"})",
  };
  int64_t id = 0;
  for (const std::string& command : commands) {
    const Clock::time_point sent = Clock::now();
    EXPECT_TRUE(deskhand.request(++id, command, std::chrono::milliseconds(10000))) << command;
    EXPECT_LT(Clock::now() - sent, std::chrono::seconds(5)) << command;
  }
  ASSERT_TRUE(controlKWin("resume"));
  EXPECT_EQ(deskhand.request(100, R"({"commandText":"GetScreenSize"})").value_or(""),
            screenAnswer(100, 1280, 800));
  ASSERT_TRUE(deskhand.request(101, typeRequest("ok")));
  EXPECT_EQ(typedInto(observer, "ok"), "ok");
  const std::string err = stderrAtEnd(deskhand);
  const std::string stalled = "desktop: KDE: KWin has not answered for 2000 ms";
  EXPECT_NE(err.find(stalled), std::string::npos) << err;
  EXPECT_EQ(err.find(stalled), err.rfind(stalled)) << "logged once: " << err;
  EXPECT_NE(err.find("desktop: KDE: KWin answers again"), std::string::npos) << err;
}

// ---- several layouts ----

// After a switch of layout the same keys type other characters: each text
// still arrives exactly, and the current layout's own letters go as keys.
TEST(KdeLayouts, TextsArriveExactlyAfterEachSwitch) {
  DeskhandProcess deskhand;
  ASSERT_TRUE(deskhand.started());
  Observer observer;
  ASSERT_TRUE(observer.ready());
  ASSERT_TRUE(observer.waitFor("keyboard-enter"));
  observer.sync();
  const struct {
    int layout;
    std::string text;
    bool pasted;  // whether anything needs the clipboard on that layout
  } cases[] = {{1, "съешь", false}, {1, "hello, Жж!", true}, {0, "hello, world", false},
               {1, "AZ az 09", true}};
  int64_t id = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string set = "dbus-send --session --print-reply --dest=org.kde.keyboard /Layouts "
                            "org.kde.KeyboardLayouts.setLayout uint32:" + std::to_string(c.layout) +
                            " >/dev/null";
    ASSERT_EQ(std::system(set.c_str()), 0);
    ASSERT_TRUE(deskhand.request(id++, typeRequest(c.text)));
    const Observer::Typed typed = observer.typedOnceAsLongAs(c.text);
    EXPECT_EQ(typed.text, c.text);
    EXPECT_EQ(typed.pasted, c.pasted);
  }
}

// ---- two outputs side by side ----

TEST(KdeOutputs, TheScreenIsTheirUnionAndEachPointLandsWhereSent) {
  DeskhandProcess deskhand;
  ASSERT_TRUE(deskhand.started());
  EXPECT_EQ(deskhand.request(1, R"({"commandText":"GetScreenSize"})").value_or(""),
            screenAnswer(1, 2560, 800));
  // The observer covers the first output.
  Observer observer;
  ASSERT_TRUE(observer.ready());
  const struct {
    int x, y;
    const char* seen;  // the event the observer gets
    int seenX, seenY;
  } cases[] = {
      {300, 200, "motion", 300, 200},          {1500, 400, "pointer-leave", 0, 0},
      {1279, 799, "pointer-enter", 1279, 799}, {2559, 0, "pointer-leave", 0, 0},
      {0, 0, "pointer-enter", 0, 0},
  };
  int64_t id = 2;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
    ASSERT_TRUE(deskhand.request(id++, moveRequest(c.x, c.y)));
    bool seen = false;
    for (int i = 0; i < 100 && !seen; ++i) {
      for (const ObserverEvent& event : observer.sync()) {
        if (event.kind != c.seen) continue;
        seen = event.args.size() < 2 || (std::stod(event.args[0]) == c.seenX &&
                                         std::stod(event.args[1]) == c.seenY);
      }
      if (!seen) std::this_thread::sleep_for(milliseconds(20));
    }
    EXPECT_TRUE(seen) << c.seen;
  }
}

}  // namespace
