// Pressing named keys, the key delay, and the notices of the deprecated
// operations.
#include <stdio.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/test_session.h"
#include "key/key_fixture.h"
#include "key/key_ops.h"

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

#ifndef DESKHAND_SOURCE_DIR
#error "the test support library provides DESKHAND_SOURCE_DIR"
#endif

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

unsigned keycodeOf(KeySym sym) {
  Display* display = XOpenDisplay(nullptr);
  const unsigned code = XKeysymToKeycode(display, sym);
  XCloseDisplay(display);
  return code;
}

class KeyToggleTest : public KeyboardTest {
 protected:
  // Presses and releases z and waits for it: every event before it came from
  // what the test did first.
  std::vector<RecordedEvent> eventsBeforeMarker() {
    EXPECT_EQ(desk::toggleKey(testSession(), "z", {"down"}), "");
    EXPECT_EQ(desk::toggleKey(testSession(), "z", {"up"}), "");
    EXPECT_TRUE(waitForRelease(XK_z));
    std::vector<RecordedEvent> events = keyEvents();
    events.resize(events.size() - 2);
    return events;
  }
};

TEST_F(KeyToggleTest, FailedChecksReportTheirTextInOrderAndSendNothing) {
  const struct {
    std::string key;
    std::string state;
    std::string status;
  } cases[] = {
      {"a", "Down", "Invalid key state specified."},
      {"a", "", "Invalid key state specified."},
      {"Enter", "Up", "Invalid key state specified."},  // state before key
      {"Enter", "down", "Invalid key code specified."},
      {"menu", "down", "Invalid key code specified."},
      {"", "down", "Invalid key code specified."},
  };
  for (const auto& c : cases) EXPECT_EQ(desk::toggleKey(testSession(), c.key, c.state), c.status) << c.key;
  EXPECT_TRUE(eventsBeforeMarker().empty());
}

TEST_F(KeyToggleTest, NamedKeyIsHeldUntilUpAndNeverGetsShift) {
  ASSERT_EQ(desk::toggleKey(testSession(), "A", {"down"}), "");
  ASSERT_TRUE(waitForKeys(1));
  ASSERT_TRUE(recorder().sync());
  std::vector<RecordedEvent> events = keyEvents();
  ASSERT_EQ(events.size(), 1u);  // no Shift, no release yet
  EXPECT_TRUE(isPress(events[0]));
  EXPECT_EQ(events[0].state & ShiftMask, 0u);

  ASSERT_EQ(desk::toggleKey(testSession(), "A", {"up"}), "");
  ASSERT_TRUE(waitForKeys(2));
  events = keyEvents();
  EXPECT_FALSE(isPress(events[1]));
  EXPECT_EQ(events[1].keycode, events[0].keycode);
}

TEST_F(KeyToggleTest, KeysTheKeyboardLacksStillPressAndReleaseTheSameKeycode) {
  const struct {
    const char* name;
    KeySym sym;
  } keys[] = {{"f24", XK_F24}, {"audio_mute", XF86XK_AudioMute}, {"audio_random", 0x1008FF99}};
  int unmapped = 0;
  for (const auto& key : keys) {
    if (keycodeOf(key.sym) == 0) ++unmapped;
    recorder().clear();
    ASSERT_EQ(desk::toggleKey(testSession(), key.name, {"down"}), "");
    ASSERT_EQ(desk::toggleKey(testSession(), key.name, {"up"}), "");
    ASSERT_TRUE(waitForKeys(2)) << key.name;
    ASSERT_TRUE(recorder().sync());
    const std::vector<RecordedEvent> events = keyEvents();
    ASSERT_EQ(events.size(), 2u) << key.name;
    EXPECT_TRUE(isPress(events[0]));
    EXPECT_EQ(events[0].keysym, key.sym) << key.name;
    EXPECT_FALSE(isPress(events[1]));
    EXPECT_EQ(events[1].keysym, key.sym) << key.name;
    EXPECT_EQ(events[1].keycode, events[0].keycode);
  }
  EXPECT_GT(unmapped, 0) << "the server's map holds every test key; nothing was exercised";
}

// Text typed while the key is down, with more characters than free keycodes,
// and the idle time after it, leave the held key where it was pressed.
TEST_F(KeyToggleTest, AHeldKeyTheKeyboardLacksStaysPlacedUntilReleased) {
  ASSERT_EQ(keycodeOf(XK_F24), 0u) << "the server's map holds F24; nothing would be exercised";
  ASSERT_EQ(desk::toggleKey(testSession(), "f24", {"down"}), "");
  ASSERT_TRUE(waitForKeys(1));
  std::string text;
  for (const char* letter : {"α", "β", "γ", "δ", "ε", "ζ", "η", "θ", "ι", "κ", "λ", "μ", "ν", "ξ",
                             "ο", "π", "ρ", "σ", "τ", "υ", "φ", "χ", "ψ", "ω", "а", "б", "в", "г",
                             "д", "е", "ж", "з", "и", "й", "к", "л", "м", "н", "о", "п", "р", "с",
                             "т", "у", "ф", "х", "ц", "ч", "ш", "щ", "ъ", "ы", "ь", "э", "ю", "я"}) {
    text += letter;
  }
  desk::typeText(testSession(), text);
  ASSERT_TRUE(waitForKeys(1 + 2 * 56));
  // Past the idle time after which placed keysyms are taken off the keyboard.
  std::this_thread::sleep_for(milliseconds(2000));
  EXPECT_NE(keycodeOf(XK_F24), 0u) << "the held key was taken off the keyboard";
  ASSERT_EQ(desk::toggleKey(testSession(), "f24", {"up"}), "");
  ASSERT_TRUE(waitForRelease(XK_F24));
  ASSERT_TRUE(recorder().sync());
  const std::vector<RecordedEvent> events = keyEvents();
  EXPECT_TRUE(isPress(events.front()));
  EXPECT_EQ(events.front().keysym, XK_F24);
  EXPECT_EQ(events.back().keycode, events.front().keycode);
}

TEST_F(KeyToggleTest, KeyDelayPausesOnlySuccessfulToggles) {
  desk::setKeyDelay(testSession(), 250);
  auto start = Clock::now();
  EXPECT_EQ(desk::toggleKey(testSession(), "b", {"down"}), "");
  EXPECT_GE(Clock::now() - start, milliseconds(250));
  EXPECT_EQ(desk::toggleKey(testSession(), "b", {"up"}), "");

  start = Clock::now();
  EXPECT_EQ(desk::toggleKey(testSession(), "b", {"sideways"}), "Invalid key state specified.");
  EXPECT_LT(Clock::now() - start, milliseconds(100));

  desk::setKeyDelay(testSession(), (int64_t{1} << 32) + 5);
  EXPECT_EQ(testSession().delays().keyMs.load(), 5);
  desk::setKeyDelay(testSession(), -1);
  start = Clock::now();
  EXPECT_EQ(desk::toggleKey(testSession(), "b", {"down"}), "");
  EXPECT_EQ(desk::toggleKey(testSession(), "b", {"up"}), "");
  EXPECT_LT(Clock::now() - start, milliseconds(100));
  desk::setKeyDelay(testSession(), 0);
}

// Standard error redirected into a file for the life of the object.
class CapturedStderr {
 public:
  CapturedStderr() : file_(tmpfile()), saved_(dup(STDERR_FILENO)) {
    dup2(fileno(file_), STDERR_FILENO);
  }
  ~CapturedStderr() {
    restore();
    fclose(file_);
  }
  std::string text() {
    restore();
    std::string out;
    rewind(file_);
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, file_)) > 0;) out.append(buffer, n);
    return out;
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    saved_ = -1;
  }
  FILE* file_;
  int saved_;
};

// The line each notice names, as hosts' logs have always shown it.
int noticeLine(const std::string& api) { return api == "TypeString" ? 84 : 90; }

std::string expectedNotice(const std::string& api, const std::string& use) {
  const std::string esc = "\x1b";
  return esc + "[31m" + esc + "[1m" + "\n Error Trace: key_ops.cpp:" +
         std::to_string(noticeLine(api)) + ", " + esc + "[21m" + esc + "[0m" + esc + "[33m" +
         "Warning: " + esc + "[34m" + api + esc + "[0m" + " is droped! Use " + esc + "[31m" +
         use + esc + "[0m" + "." + esc + "[0m" + "\n";
}

TEST_F(KeyToggleTest, DeprecatedOperationsWriteOneExactNoticePerCall) {
  const std::regex prefix(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} $)");
  const struct {
    std::string api;
    std::string use;
    void (*call)();
  } cases[] = {
      {"TypeString", "TypeStr", [] { desk::typeTextDeprecated(testSession(), ""); }},
      {"SetKeyboardDelay", "SetKeyDelay", [] { desk::setKeyDelayDeprecated(testSession(), 0); }},
  };
  for (const auto& c : cases) {
    std::string text;
    {
      CapturedStderr captured;
      for (int i = 0; i < 3; ++i) c.call();
      text = captured.text();
    }
    const std::string notice = expectedNotice(c.api, c.use);
    ASSERT_EQ(text.size(), 3 * (20 + notice.size())) << text;
    for (size_t at = 0; at < text.size(); at += 20 + notice.size()) {
      EXPECT_TRUE(std::regex_match(text.substr(at, 20), prefix)) << text.substr(at, 20);
      EXPECT_EQ(text.substr(at + 20, notice.size()), notice);
    }
  }
}

TEST_F(KeyToggleTest, SetKeyboardDelaySetsTheKeyDelay) {
  desk::setKeyDelayDeprecated(testSession(), 30);
  EXPECT_EQ(testSession().delays().keyMs.load(), 30);
  const auto start = Clock::now();
  EXPECT_EQ(desk::toggleKey(testSession(), "c", {"down"}), "");
  EXPECT_GE(Clock::now() - start, milliseconds(30));
  desk::setKeyDelay(testSession(), 0);
  EXPECT_EQ(desk::toggleKey(testSession(), "c", {"up"}), "");
}

}  // namespace
