// The GNOME desktop as a host sees it, in a private headless mutter
// (tests/gnome-session.sh): texts read back from real GTK 3 and Qt 5 fields,
// the user's clipboard kept, several monitors, and mutter going away.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>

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

std::optional<std::string> askPointer(DeskhandProcess& deskhand, int64_t id) {
  return deskhand.request(id, R"({"commandText":"GetMousePos"})");
}

// mutter restarted or stopped by the world's control command.
bool controlMutter(const char* what) {
  const char* control = std::getenv("GNOME_SESSION_CONTROL");
  return control != nullptr && std::system((std::string(control) + " " + what).c_str()) == 0;
}

// True once the observer reports the pointer at x, y (mutter hands events
// over on its next frame).
bool pointerSeenAt(Observer& observer, int x, int y) {
  for (int i = 0; i < 100; ++i) {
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

// mutter animates a new window into place: it is there once the pointer
// meets it where it was sent.
bool pointerMeets(DeskhandProcess& deskhand, Observer& observer) {
  for (int i = 0; i < 100; ++i) {
    const int x = 10 + i % 2;
    if (!deskhand.request(100 + i, moveRequest(x, 10))) return false;
    std::this_thread::sleep_for(milliseconds(20));
    for (const ObserverEvent& event : observer.sync()) {
      if (event.args.size() == 2 && std::stod(event.args[0]) == x &&
          std::stod(event.args[1]) == 10) {
        return true;
      }
    }
  }
  return false;
}

// ---- texts into real applications ----

struct FieldKind {
  const char* name;
  const char* kind;
};

class GnomeFields : public ::testing::TestWithParam<FieldKind> {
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

TEST_P(GnomeFields, EveryTextArrivesExactly) {
  for (const std::string text : kTextsEveryBackendTypes) {
    SCOPED_TRACE(text);
    typeAndReadBack(text);
  }
}

// Runs of keys and of pasted characters, one after the other, keep their order.
TEST_P(GnomeFields, MixedTextsKeepTheirOrder) {
  typeAndReadBack("a Ж b ЖЖ c 😀 d\té\nf é g");
}

// Keys pressed with modifiers reach the field with them, also where GNOME
// Shell's input method takes each key in turn while the modifier's release
// has already gone out: Shift makes capitals, Control+A selects all that the
// next text replaces.
TEST_P(GnomeFields, KeysPressedWithModifiersArriveWithThem) {
  ASSERT_TRUE(field_->clear());
  const auto toggle = [&](const char* key, const char* down) {
    return deskhand_.request(++id_, std::string(R"({"commandText":"KeyToggle","key":")") + key +
                                        R"(","down":")" + down + R"("})");
  };
  const auto tap = [&](const char* key) { return toggle(key, "down") && toggle(key, "up"); };
  std::string expected;
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(toggle("shift", "down") && tap("a") && toggle("shift", "up") && tap("b"));
    expected += "Ab";
  }
  EXPECT_TRUE(field_->waitFor(expected)) << "got: " << field_->text();
  ASSERT_TRUE(toggle("ctrl", "down") && tap("a") && toggle("ctrl", "up"));
  ASSERT_TRUE(deskhand_.request(++id_, typeRequest("z"), milliseconds(60000)));
  EXPECT_TRUE(field_->waitFor("z")) << "got: " << field_->text();
}

// A user's copy survives typing that went through the clipboard; and one
// made while no text is being typed is not undone by the next text.
TEST_P(GnomeFields, TheUsersClipboardComesBack) {
  const std::string copied = "the user's own copy ✓";
  ASSERT_TRUE(field_->copy(copied));
  typeAndReadBack("Привет, мир 😀");
  EXPECT_EQ(field_->clipboardOnceItIs(copied).value_or("?"), copied);
  typeAndReadBack("ещё раз");

  EXPECT_EQ(field_->clipboardOnceItIs(copied).value_or("?"), copied);
  ASSERT_TRUE(field_->copy("a later copy"));
  typeAndReadBack("и ещё");
  EXPECT_EQ(field_->clipboardOnceItIs("a later copy").value_or("?"), "a later copy");
}

const auto kFieldKinds = ::testing::Values(FieldKind{"gtk3", "gtk"}, FieldKind{"qt5", "qt"});
const auto kFieldName = [](const auto& info) { return std::string(info.param.name); };
// In bare mutter, and under GNOME Shell with its input method (IBus) between
// keys and the fields that speak text-input (GTK 3 there; Qt 5 does not).
INSTANTIATE_TEST_SUITE_P(Native, GnomeFields, kFieldKinds, kFieldName);
INSTANTIATE_TEST_SUITE_P(Shell, GnomeFields, kFieldKinds, kFieldName);

// A terminal recording its bytes, with the keyboard.
class GnomeTerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(deskhand_.started());
    ASSERT_TRUE(deskhand_.request(id_++, R"({"commandText":"AreWeAwake"})"));
    ASSERT_TRUE(terminal_.ready(deskhand_));
  }

  // Types `text` and returns the terminal's bytes once they are `arrives`.
  std::string typed(const std::string& text, const std::string& arrives) {
    if (!deskhand_.request(id_++, typeRequest(text), milliseconds(60000))) return "(no answer)";
    return terminal_.arrivedOnceItIs(arrives);
  }

  DeskhandProcess deskhand_;
  int64_t id_ = 1;
  RawTerminal terminal_;
};
using GnomeTerminal = GnomeTerminalTest;
using GnomeShellTerminal = GnomeTerminalTest;

// What the layout has arrives exactly; a run of other characters is pasted
// with Control+V, which a terminal sends on as a key of its own.
TEST_F(GnomeTerminal, TheLayoutsCharactersArriveExactlyAndAPastedRunAsControlV) {
  const struct {
    std::string typed;
    std::string arrives;  // the terminal's bytes: Return is a carriage return
  } cases[] = {
      {"echo 'Hello, World!' | tr -d x\t~`^{}\n", "echo 'Hello, World!' | tr -d x\t~`^{}\r"},
      {"a Жук b", "a \x16 b"},
      {"😀😀", "\x16"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    EXPECT_EQ(hexOf(typed(c.typed, c.arrives)), hexOf(c.arrives));
  }
}

// Under GNOME Shell the extension hands the terminal every character, none
// through the clipboard.
TEST_F(GnomeShellTerminal, EveryTextArrivesExactly) {
  for (const std::string text : kTextsEveryBackendTypes) {
    SCOPED_TRACE(text);
    std::string arrives = text;
    std::replace(arrives.begin(), arrives.end(), '\n', '\r');
    EXPECT_EQ(hexOf(typed(text, arrives)), hexOf(arrives));
  }
}

// mutter passes events on as fast as they come and drops an application
// whose socket fills, and GTK ends itself when mutter leaves its requests
// unread so long that its own socket fills (each key makes the field send its
// paragraph back): a long text must wait for both sides to read.
TEST(GnomeSlowApplication, ALongTextArrivesWholeAndTheApplicationStays) {
  DeskhandProcess deskhand;
  ASSERT_TRUE(deskhand.started());
  ASSERT_TRUE(deskhand.request(1, R"({"commandText":"AreWeAwake"})"));
  TextField field("gtk", "wayland", "slow-application");
  ASSERT_TRUE(field.ready()) << field.stderrText();
  std::string text;
  while (text.size() < 3000) text += "the quick brown fox jumps over the lazy dog; ";
  ASSERT_TRUE(deskhand.request(2, typeRequest(text), milliseconds(120000)));
  EXPECT_TRUE(field.waitFor(text, milliseconds(30000)))
      << field.text().size() << " characters; deskhand said:\n"
      << deskhand.stderrText() << "the field said:\n"
      << field.stderrText();
  for (const char* gone : {"Lost connection", "Error flushing display"}) {
    EXPECT_EQ(field.stderrText().find(gone), std::string::npos) << field.stderrText();
  }
}

// Run in a world of its own: its clipboard has never held anything.
TEST(GnomeEmptyClipboard, StaysEmptyAfterATextThatNeededIt) {
  DeskhandProcess deskhand;
  ASSERT_TRUE(deskhand.started());
  // Answered once the session is open: the field then finds the seat's
  // keyboard when it shows.
  ASSERT_TRUE(deskhand.request(2, R"({"commandText":"AreWeAwake"})"));
  TextField field("gtk", "wayland", "empty-clipboard");
  ASSERT_TRUE(field.ready()) << field.stderrText();
  ASSERT_EQ(field.clipboard().value_or("?"), "");
  // Each text pasted is the text typed, not what the clipboard held before.
  std::string typed;
  for (const std::string word : {"пароль", " ещё", " и ещё"}) {
    ASSERT_TRUE(deskhand.request(3, typeRequest(word), milliseconds(60000)));
    typed += word;
    ASSERT_TRUE(field.waitFor(typed)) << field.text();
    EXPECT_EQ(field.clipboardOnceItIs("").value_or("?"), "");
  }
}

// ---- the program in a GNOME world ----

TEST(GnomeProgram, TheStartLinesNameTheDesktopAndWhatItLacks) {
  DeskhandProcess deskhand;
  ASSERT_TRUE(deskhand.started());
  EXPECT_EQ(deskhand.request(1, R"({"commandText":"GetScreenSize"})").value_or(""),
            R"({"data":{"h":800,"responseText":"GetScreenSize","w":1280},"id":1})");
  deskhand.closeStdin();
  ASSERT_TRUE(deskhand.waitStderrClosed());
  const std::string err = deskhand.stderrText();
  EXPECT_NE(err.find("desktop: GNOME: mutter's remote desktop (version 1), 1 monitor(s), the "
                     "pointer's position from the screen cast\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("desktop: this desktop lacks windows\n"), std::string::npos) << err;
  EXPECT_NE(err.find("gnome-extensions enable deskhand@deskhand.github.io"), std::string::npos)
      << err;
}

// Without the extension the pointer is read from the screen cast: where this
// process put it, and where another hand moved it since.
TEST(GnomeProgram, ThePointerIsReadFromTheScreenCastWhoeverMovedIt) {
  DeskhandProcess deskhand;
  DeskhandProcess otherHand;
  ASSERT_TRUE(deskhand.started());
  ASSERT_TRUE(otherHand.started());
  const struct {
    int x, y;          // where this process puts the pointer
    int otherX, otherY;  // where the other hand moves it next
  } cases[] = {{300, 211, 900, 13}, {0, 0, 1279, 799}, {1279, 799, 0, 0}, {641, 5, 5, 641}};
  int64_t id = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
    ASSERT_TRUE(deskhand.request(id++, moveRequest(c.x, c.y)));
    EXPECT_EQ(askPointer(deskhand, id).value_or(""), pointerAnswer(id, c.x, c.y));
    ++id;
    ASSERT_TRUE(otherHand.request(id++, moveRequest(c.otherX, c.otherY)));
    // The other hand's move shows on mutter's next frame.
    std::string seen;
    for (int i = 0; i < 100 && seen != pointerAnswer(id, c.otherX, c.otherY); ++i) {
      if (i > 0) std::this_thread::sleep_for(milliseconds(20));
      seen = askPointer(deskhand, id).value_or("");
    }
    EXPECT_EQ(seen, pointerAnswer(id, c.otherX, c.otherY));
    ++id;
  }
  // The screen cast runs only a while after the last question; one asked
  // again later starts it again and reads the pointer as it is now.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  ASSERT_TRUE(otherHand.request(id++, moveRequest(77, 88)));
  std::this_thread::sleep_for(milliseconds(200));
  EXPECT_EQ(askPointer(deskhand, id).value_or(""), pointerAnswer(id, 77, 88));
}

// While mutter is gone every request is answered at once, as without a
// display, with one line on standard error; once mutter is back the next
// request acts again, through a new session.
TEST(GnomeFaults, MutterGoneIsAnsweredAndItsReturnIsUsed) {
  DeskhandProcess deskhand;
  ASSERT_TRUE(deskhand.started());
  ASSERT_TRUE(deskhand.request(1, moveRequest(5, 5)));
  ASSERT_TRUE(controlMutter("kill"));
  const Clock::time_point before = Clock::now();
  EXPECT_EQ(deskhand.request(2, R"({"commandText":"GetScreenSize"})").value_or(""),
            R"({"data":{"h":0,"responseText":"GetScreenSize","w":0},"id":2})");
  for (int64_t id = 3; id < 8; ++id) {
    EXPECT_TRUE(deskhand.request(id, moveRequest(100, 100)));
    EXPECT_TRUE(deskhand.request(id + 100, typeRequest("é")));
  }
  EXPECT_LT(Clock::now() - before, std::chrono::seconds(20));

  ASSERT_TRUE(controlMutter("start"));
  Observer observer;
  ASSERT_TRUE(observer.ready());
  EXPECT_EQ(deskhand.request(8, R"({"commandText":"GetScreenSize"})").value_or(""),
            R"({"data":{"h":800,"responseText":"GetScreenSize","w":1280},"id":8})");
  ASSERT_TRUE(observer.waitFor("keyboard-enter"));
  observer.sync();
  ASSERT_TRUE(deskhand.request(9, typeRequest("back Ж")));
  std::string typed;
  for (int i = 0; i < 50 && typed != "back Ж"; ++i) {
    std::this_thread::sleep_for(milliseconds(20));
    typed += observer.typedText();
  }
  EXPECT_EQ(typed, "back Ж");
  deskhand.closeStdin();
  ASSERT_TRUE(deskhand.waitStderrClosed());
  const std::string err = deskhand.stderrText();
  EXPECT_NE(err.find("desktop: GNOME: a new remote-desktop session"), std::string::npos) << err;
  // Each failure once, however many requests met it.
  size_t failures = 0;
  for (size_t at = err.find("trying again"); at != std::string::npos;
       at = err.find("trying again", at + 1)) {
    ++failures;
  }
  EXPECT_GE(failures, 1u) << err;
  EXPECT_LE(failures, 3u) << err;
}

// A mutter that answers nothing holds no request past the bus's bound, and
// once it answers again the same session goes on.
TEST(GnomeFaults, AHungMutterHoldsNoRequestLong) {
  DeskhandProcess deskhand;
  ASSERT_TRUE(deskhand.started());
  ASSERT_TRUE(deskhand.request(1, moveRequest(5, 5)));
  ASSERT_TRUE(controlMutter("pause"));
  struct Resume {
    ~Resume() { controlMutter("resume"); }
  } resume;
  for (const auto& [id, request] :
       {std::pair<int64_t, std::string>{2, moveRequest(50, 50)},
        {3, R"({"commandText":"GetScreenSize"})"}}) {
    const Clock::time_point before = Clock::now();
    EXPECT_TRUE(deskhand.request(id, request, milliseconds(15000))) << request;
    EXPECT_LT(Clock::now() - before, std::chrono::seconds(10)) << request;
  }
  ASSERT_TRUE(controlMutter("resume"));
  EXPECT_EQ(deskhand.request(4, R"({"commandText":"GetScreenSize"})").value_or(""),
            R"({"data":{"h":800,"responseText":"GetScreenSize","w":1280},"id":4})");
}

// Without PipeWire mutter starts no screen cast; the pointer still lands
// exactly where sent, by relative steps, and standard error says so.
TEST(GnomeWithoutPipeWire, ThePointerStillLandsWhereSent) {
  DeskhandProcess deskhand;
  ASSERT_TRUE(deskhand.started());
  Observer observer;
  ASSERT_TRUE(observer.ready());
  ASSERT_TRUE(pointerMeets(deskhand, observer));
  const std::pair<int, int> points[] = {{300, 200}, {1279, 799}, {7, 3}, {640, 400}};
  int64_t id = 1000;
  for (const auto& [x, y] : points) {
    ASSERT_TRUE(deskhand.request(id++, moveRequest(x, y)));
    EXPECT_TRUE(pointerSeenAt(observer, x, y)) << x << "," << y;
    // Nothing tells where the pointer is: the last position set is answered.
    EXPECT_EQ(askPointer(deskhand, id).value_or(""), pointerAnswer(id, x, y));
    ++id;
  }
  deskhand.closeStdin();
  ASSERT_TRUE(deskhand.waitStderrClosed());
  const std::string err = deskhand.stderrText();
  EXPECT_NE(err.find("the pointer moves by relative steps"), std::string::npos) << err;
  EXPECT_NE(err.find(", the pointer's position as last set (no screen cast)\n"), std::string::npos)
      << err;
}

// ---- under GNOME Shell, with deskhand's extension ----

TEST(GnomeShell, TheStartLineNamesTheExtensionAndNothingLacks) {
  DeskhandProcess deskhand;
  ASSERT_TRUE(deskhand.started());
  ASSERT_TRUE(deskhand.request(1, R"({"commandText":"AreWeAwake"})"));
  deskhand.closeStdin();
  ASSERT_TRUE(deskhand.waitStderrClosed());
  const std::string err = deskhand.stderrText();
  EXPECT_NE(err.find("desktop: GNOME: mutter's remote desktop (version 1), 1 monitor(s), GNOME "
                     "Shell extension\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(err.find("lacks"), std::string::npos) << err;
}

// The pointer is read back where it was put, at once.
TEST(GnomeShell, ThePointerIsWhereItWasPut) {
  DeskhandProcess deskhand;
  ASSERT_TRUE(deskhand.started());
  int64_t id = 1;
  for (const auto& [x, y] : {std::pair{300, 211}, {0, 0}, {1279, 799}, {641, 5}}) {
    ASSERT_TRUE(deskhand.request(id++, moveRequest(x, y)));
    EXPECT_EQ(deskhand.request(id, R"({"commandText":"GetMousePos"})").value_or(""),
              R"({"data":{"responseText":"GetMousePos","x":)" + std::to_string(x) + R"(,"y":)" +
                  std::to_string(y) + R"(},"id":)" + std::to_string(id) + "}");
    ++id;
  }
}

// The focused window's frame and process, against the window the observer

// GNOME Shell gives a new window that asks for no activation no focus: the
// user's click gives it, once the window has come into place.
bool focusedByClick(desk::Session& session, Observer& observer) {
  for (int i = 0; i < 100; ++i) {
    const desk::WindowLookup shown = session.windows().windowOfProcess(observer.pid());
    if (!shown.error && shown.rect.w > 0) {
      session.input().warpPointer({shown.rect.x + shown.rect.w / 2, shown.rect.y + shown.rect.h / 2});
      session.input().setButton(desk::Button::left, true);
      session.input().setButton(desk::Button::left, false);
    }
    if (observer.waitFor("keyboard-enter", 5)) return true;
    std::this_thread::sleep_for(milliseconds(50));
  }
  return false;
}

// shows (no decorations: its frame is its surface) and its process id.
TEST(GnomeShell, TheActiveWindowIsTheObserversWithItsProcess) {
  // First: the seat has a keyboard to focus only once the session's exists.
  desk::Session& session = testSession();
  Observer observer("deskhand-observer");
  ASSERT_TRUE(observer.ready());
  ASSERT_TRUE(focusedByClick(session, observer));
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
  const desk::WindowLookup none = session.windows().windowOfProcess(1);
  EXPECT_EQ(none.error.value_or(""), "failed to find a window with a matching pid.");
}

// ---- two monitors side by side ----

TEST(GnomeMonitors, TheScreenIsTheirUnionAndEachPointLandsWhereSent) {
  DeskhandProcess deskhand;
  ASSERT_TRUE(deskhand.started());
  EXPECT_EQ(deskhand.request(1, R"({"commandText":"GetScreenSize"})").value_or(""),
            R"({"data":{"h":800,"responseText":"GetScreenSize","w":2560},"id":1})");
  // The observer covers the first monitor.
  Observer observer;
  ASSERT_TRUE(observer.ready());
  ASSERT_TRUE(pointerMeets(deskhand, observer));
  const struct {
    int x, y;
    const char* seen;  // the event the observer gets
    int seenX, seenY;
  } cases[] = {
      {300, 200, "motion", 300, 200},   {1500, 400, "pointer-leave", 0, 0},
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
    // Read back from the screen cast of the monitor that holds it.
    EXPECT_EQ(askPointer(deskhand, id).value_or(""), pointerAnswer(id, c.x, c.y));
    ++id;
  }
}

// mutter types from the group of the user's current input source, which no
// unfocused client sees; the extension tells it. After each switch (the
// user's Super+Space), what that layout lacks is pasted and the rest typed.
TEST(GnomeShellLayouts, TextsArriveExactlyAfterEachSwitch) {
  desk::Session& session = testSession();
  Observer observer("deskhand-observer");
  ASSERT_TRUE(observer.ready());
  ASSERT_TRUE(focusedByClick(session, observer));
  DeskhandProcess deskhand;
  ASSERT_TRUE(deskhand.started());
  int64_t id = 1;
  const auto toggle = [&](const char* key, const char* down) {
    return deskhand.request(id++, std::string(R"({"commandText":"KeyToggle","key":")") + key +
                                      R"(","down":")" + down + R"("})");
  };
  const struct {
    int group;  // 0: us, 1: ru
    std::string text;
    bool pasted;  // whether anything needs the clipboard on that layout
  } cases[] = {{0, "hello, world", false}, {1, "съешь", false}, {1, "hello, Жж!", true},
               {0, "AZ az 09", false}};
  int group = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    if (c.group != group) {
      ASSERT_TRUE(toggle("cmd", "down") && toggle("space", "down") && toggle("space", "up") &&
                  toggle("cmd", "up"));
      const std::string wanted = std::to_string(c.group);
      bool switched = false;
      for (int i = 0; i < 250 && !switched; ++i) {
        std::this_thread::sleep_for(milliseconds(20));
        for (ObserverEvent& event : observer.sync()) {
          switched = switched || (event.kind == "modifiers" && event.args.size() == 4 &&
                                  event.args[3] == wanted);
        }
      }
      ASSERT_TRUE(switched) << "the layout did not switch";
      group = c.group;
    }
    ASSERT_TRUE(deskhand.request(id++, typeRequest(c.text), milliseconds(60000)));
    const Observer::Typed typed = observer.typedOnceAsLongAs(c.text);
    EXPECT_EQ(typed.text, c.text);
    EXPECT_EQ(typed.pasted, c.pasted);
  }
}

}  // namespace
