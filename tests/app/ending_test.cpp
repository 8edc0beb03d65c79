// However the program ends, the desktop is as it was before: the keyboard map
// (core and keyboard-extension views), no key and no button held.
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xlib.h>
// clang-format on
#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/utf8.h"
#include "support/deskhand_process.h"
#include "support/texts.h"
#include "support/x_recorder.h"
#include "support/x_server.h"

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// Generous: the put-back is due within about two seconds.
constexpr milliseconds kPutBackDeadline{6000};

struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};

// What a user would notice of the desktop: the keyboard map as two tools
// print it, the keys down and the pointer buttons down.
struct DesktopState {
  std::string coreMap;
  std::string xkbMap;
  int keysDown = 0;
  unsigned buttonsDown = 0;
  bool operator==(const DesktopState&) const = default;
};

DesktopState desktopState() {
  DesktopState state;
  state.coreMap = commandOutput("xmodmap -pke");
  state.xkbMap = commandOutput("xkbcomp -xkb :0 - 2>/dev/null");
  const std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(":0"));
  if (!display) return state;
  char keys[32] = {};
  XQueryKeymap(display.get(), keys);
  for (const char byte : keys) state.keysDown += __builtin_popcount(static_cast<unsigned char>(byte));
  Window root = None;
  Window child = None;
  int x = 0;
  int y = 0;
  unsigned mask = 0;
  XQueryPointer(display.get(), DefaultRootWindow(display.get()), &root, &child, &x, &y, &x, &y,
                &mask);
  state.buttonsDown = mask & (Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask);
  return state;
}

std::string typedText(const XRecorder::Events& events) {
  std::string text;
  for (const RecordedEvent& event : events) {
    if (event.kind == EventKind::keyPress) text += event.text;
  }
  return text;
}

bool becomes(const DesktopState& wanted, milliseconds within) {
  const Clock::time_point deadline = Clock::now() + within;
  while (desktopState() != wanted) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(milliseconds(50));
  }
  return true;
}

std::string request(int64_t id, const std::string& cmd) {
  return R"({"id":)" + std::to_string(id) + R"(,"signal":-1,"cmd":)" + cmd + "}";
}

constexpr char kPlacedText[] = R"({"commandText":"TypeStr","string":"éЖ€😀ßΩ"})";

// The way the program ends, and the exit status its parent then sees.
struct EndPath {
  const char* name;
  int signal;  // 0: not a signal
  int status;
};

// A signal ends the program by that same signal (the status reads 128 + it).
constexpr EndPath kEndPaths[] = {
    {"stop_request", 0, 0},
    {"end_of_input", 0, 0},
    {"sigterm", SIGTERM, 128 + SIGTERM},
    {"sigint", SIGINT, 128 + SIGINT},
    {"sighup", SIGHUP, 128 + SIGHUP},
    {"sigkill", SIGKILL, 128 + SIGKILL},
    {"abort", SIGABRT, 128 + SIGABRT},
    {"output_closed", SIGPIPE, 128 + SIGPIPE},
};

// What the program holds or has changed when it ends.
struct HeldState {
  const char* name;
  std::vector<std::string> commands;
  milliseconds then;  // the pause before the end
  // How the state shows on the desktop.
  bool mapChanged;
  bool keyDown;
  bool buttonDown;
};

const HeldState kStates[] = {
    {"placed_just_typed", {kPlacedText}, milliseconds(0), true, false, false},
    // Well before the idle time puts the map back by itself.
    {"placed_a_while_ago", {kPlacedText}, milliseconds(600), true, false, false},
    {"key_held",
     {R"({"commandText":"KeyToggle","key":"shift","down":"down"})",
      R"({"commandText":"KeyToggle","key":"a","down":"down"})"},
     milliseconds(0), false, true, false},
    {"button_held", {R"({"commandText":"MouseToggle","down":"down","button":"left"})"},
     milliseconds(0), false, false, true},
};

void endBy(DeskhandProcess& deskhand, const EndPath& path) {
  if (std::string(path.name) == "stop_request") {
    deskhand.sendLine(R"({"id":99,"signal":1,"cmd":{}})");
  } else if (std::string(path.name) == "end_of_input") {
    deskhand.closeStdin();
  } else if (path.signal == SIGPIPE) {
    // The host goes away: the next response meets a closed pipe.
    deskhand.closeStdout();
    deskhand.sendLine(request(98, R"({"commandText":"AreWeAwake"})"));
  } else {
    deskhand.signal(path.signal);
  }
}

class EndingTest : public ::testing::TestWithParam<std::tuple<EndPath, HeldState>> {
 protected:
  static void SetUpTestSuite() {
    // An abort must leave no core file behind in the working directory.
    const rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
  }
};

TEST_P(EndingTest, DesktopIsAsBeforeAfterTheProgramEnds) {
  const auto& [path, state] = GetParam();
  ASSERT_TRUE(awaitNoPlacedKeys()) << "an earlier program left keycodes placed";
  const DesktopState before = desktopState();
  ASSERT_FALSE(before.coreMap.empty());
  ASSERT_FALSE(before.xkbMap.empty());
  ASSERT_EQ(before.keysDown, 0);
  ASSERT_EQ(before.buttonsDown, 0U);

  DeskhandProcess deskhand;
  ASSERT_TRUE(deskhand.started());
  int64_t id = 0;
  for (const std::string& command : state.commands) {
    ASSERT_TRUE(deskhand.request(++id, command).has_value()) << command;
  }
  // Read before the wait: placements go back after an idle time, which a
  // descheduled test could outsleep.
  const DesktopState during = desktopState();
  ASSERT_EQ(during.coreMap != before.coreMap, state.mapChanged);
  ASSERT_EQ(during.keysDown > 0, state.keyDown);
  ASSERT_EQ(during.buttonsDown != 0, state.buttonDown);
  std::this_thread::sleep_for(state.then);

  endBy(deskhand, path);
  EXPECT_EQ(deskhand.waitExit(milliseconds(8000)), path.status);
  EXPECT_TRUE(becomes(before, kPutBackDeadline));
  const DesktopState after = desktopState();
  EXPECT_EQ(after.coreMap, before.coreMap);
  EXPECT_EQ(after.xkbMap, before.xkbMap);
  EXPECT_EQ(after.keysDown, 0);
  EXPECT_EQ(after.buttonsDown, 0U);
}

void PrintTo(const EndPath& path, std::ostream* out) { *out << path.name; }
void PrintTo(const HeldState& state, std::ostream* out) { *out << state.name; }

INSTANTIATE_TEST_SUITE_P(EndPaths, EndingTest,
                         ::testing::Combine(::testing::ValuesIn(kEndPaths),
                                            ::testing::ValuesIn(kStates)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  std::get<1>(info.param).name;
                         });

// The watcher of `pid`: its child process that names itself so.
pid_t watcherOf(pid_t pid) {
  std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) +
                         "/children");
  pid_t child = 0;
  while (children >> child) {
    std::ifstream comm("/proc/" + std::to_string(child) + "/comm");
    std::string name;
    std::getline(comm, name);
    if (name == "deskhand-watch") return child;
  }
  return -1;
}

bool gone(pid_t pid, milliseconds within) {
  const Clock::time_point deadline = Clock::now() + within;
  while (kill(pid, 0) == 0 || errno != ESRCH) {
    // A zombie of ours counts as gone: it acts no more.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string pidText, comm, status;
    if (stat >> pidText >> comm >> status && status == "Z") return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(milliseconds(20));
  }
  return true;
}

TEST(Ending, WatcherEndsSoonAfterTheProgram) {
  DeskhandProcess deskhand;
  ASSERT_TRUE(deskhand.started());
  ASSERT_TRUE(deskhand.request(1, kPlacedText).has_value());
  const pid_t watcher = watcherOf(deskhand.pid());
  ASSERT_GT(watcher, 0);
  // It holds none of the host's pipes: the program's output ends with it.
  deskhand.closeStdin();
  EXPECT_EQ(deskhand.waitExit(), 0);
  EXPECT_TRUE(deskhand.waitStdoutClosed(milliseconds(1000)));
  EXPECT_TRUE(deskhand.waitStderrClosed(milliseconds(1000)));
  EXPECT_TRUE(gone(watcher, milliseconds(5000)));
}

TEST(Ending, ALaterProgramPutsBackWhatAKilledOneAndItsWatcherLeft) {
  ASSERT_TRUE(awaitNoPlacedKeys()) << "an earlier program left keycodes placed";
  const DesktopState before = desktopState();
  {
    DeskhandProcess deskhand;
    ASSERT_TRUE(deskhand.started());
    ASSERT_TRUE(deskhand.request(1, kPlacedText).has_value());
    const pid_t watcher = watcherOf(deskhand.pid());
    ASSERT_GT(watcher, 0);
    ASSERT_EQ(kill(watcher, SIGKILL), 0);
    ASSERT_TRUE(gone(watcher, milliseconds(5000)));
    deskhand.signal(SIGKILL);
    ASSERT_EQ(deskhand.waitExit(), 128 + SIGKILL);
  }
  // Nobody is left to put it back.
  std::this_thread::sleep_for(milliseconds(2500));
  ASSERT_NE(desktopState().coreMap, before.coreMap);

  DeskhandProcess later;
  ASSERT_TRUE(later.started());
  EXPECT_TRUE(becomes(before, kPutBackDeadline));
  EXPECT_EQ(desktopState().xkbMap, before.xkbMap);
}

// Two hosts on one desktop type at once, each a text of characters the other
// does not use: each text arrives whole and in order, and the map is as before.
TEST(Ending, TwoProgramsTypingAtOnceEachGetTheirTextAndPutTheMapBack) {
  ASSERT_TRUE(awaitNoPlacedKeys()) << "an earlier program left keycodes placed";
  const DesktopState before = desktopState();
  XRecorder recorder(nullptr, KeyDecoding::keyboardExtension);
  ASSERT_TRUE(recorder.ready());
  const std::string cyrillic = "съешьжеещёэтихмягкихфранцузскихбулок";
  const std::string greek = "ξεσκεπάζωτηνψυχοφθόραβδελυγμία";
  std::string first;
  std::string second;
  for (int i = 0; i < 4; ++i) {
    first += cyrillic + "№";
    second += greek + "¶";
  }
  DeskhandProcess one;
  DeskhandProcess two;
  ASSERT_TRUE(one.started());
  ASSERT_TRUE(two.started());
  const auto type = [](const std::string& text) {
    return R"({"commandText":"TypeStr","string":")" + text + "\"}";
  };
  ASSERT_TRUE(one.sendRequest(1, type(first)));
  ASSERT_TRUE(two.sendRequest(1, type(second)));
  ASSERT_TRUE(one.responseFor(1, milliseconds(30000)).has_value());
  ASSERT_TRUE(two.responseFor(1, milliseconds(30000)).has_value());

  const bool arrived = recorder.waitFor(
      [&](const XRecorder::Events& events) {
        const std::string typed = typedText(events);
        return charactersOf(typed, first) == first && charactersOf(typed, second) == second;
      },
      milliseconds(20000));
  EXPECT_TRUE(arrived) << "got: " << recorder.typedText();
  const std::string typed = recorder.typedText();
  EXPECT_EQ(charactersOf(typed, first), first);
  EXPECT_EQ(charactersOf(typed, second), second);
  EXPECT_EQ(codePoints(typed).size(), codePoints(first).size() + codePoints(second).size());

  one.closeStdin();
  two.closeStdin();
  EXPECT_EQ(one.waitExit(), 0);
  EXPECT_EQ(two.waitExit(), 0);
  EXPECT_TRUE(becomes(before, kPutBackDeadline));
  EXPECT_EQ(desktopState().xkbMap, before.xkbMap);
}

}  // namespace
