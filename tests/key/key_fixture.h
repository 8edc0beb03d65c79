// A recorder window per test, on the private X server the suite runs in, and
// the layout helpers the keyboard tests share.
#pragma once

// gtest before Xlib, whose None and Bool macros break gtest's headers.
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xlib.h>
#include <X11/XKBlib.h>
// clang-format on

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/test_session.h"
#include "desktop/capabilities.h"
#include "x11/connection.h"
#include "support/x_recorder.h"

inline bool isPress(const RecordedEvent& event) { return event.kind == EventKind::keyPress; }
inline bool isKey(const RecordedEvent& event) {
  return event.kind == EventKind::keyPress || event.kind == EventKind::keyRelease;
}

// The keycode the server's map gives `sym`, asked on a connection of its own.
inline unsigned keycodeOf(KeySym sym) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return 0;
  const unsigned code = XKeysymToKeycode(display, sym);
  XCloseDisplay(display);
  return code;
}

// Switches the server's layout (setxkbmap arguments) and, when asked, locks
// the second group the way a layout switcher does. True when it took.
inline bool setLayout(const std::string& setxkbmapArgs, bool lockSecondGroup = false) {
  if (std::system(("setxkbmap " + setxkbmapArgs).c_str()) != 0) return false;
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  XkbLockGroup(display, XkbUseCoreKbd, lockSecondGroup ? 1 : 0);
  XSync(display, False);
  XkbStateRec state{};
  XkbGetState(display, XkbUseCoreKbd, &state);
  XCloseDisplay(display);
  return state.locked_group == (lockSecondGroup ? 1 : 0);
}

// At the end of the test program the keyboard map goes back as at the
// program's stop, so that the next test program starts from the same map.
class RestoreKeyboardAtEnd : public ::testing::Environment {
 public:
  void TearDown() override { testSession().input().finish(); }
};

class KeyboardTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static std::once_flag once;
    std::call_once(once, [] {
      testSession();
      ::testing::AddGlobalTestEnvironment(new RestoreKeyboardAtEnd);
    });
  }
  void SetUp() override {
    recorder_ = std::make_unique<XRecorder>(nullptr, KeyDecoding::keyboardExtension);
    ASSERT_TRUE(recorder_->ready()) << "no X display; run the suite inside tests/x-session.sh";
    ASSERT_NE(testSession().screen().screenSize().w, 0);
  }
  void TearDown() override { recorder_.reset(); }

  XRecorder& recorder() { return *recorder_; }

  // The key events recorded so far, pointer events left out.
  std::vector<RecordedEvent> keyEvents() {
    std::vector<RecordedEvent> keys;
    for (const RecordedEvent& event : recorder_->events()) {
      if (isKey(event)) keys.push_back(event);
    }
    return keys;
  }
  // Waits for the release of the key that carries `sym`.
  bool waitForRelease(unsigned long sym) {
    return recorder_->waitFor([sym](const XRecorder::Events& events) {
      for (const RecordedEvent& event : events) {
        if (event.kind == EventKind::keyRelease && event.keysym == sym) return true;
      }
      return false;
    });
  }
  // Waits for at least `count` key events.
  bool waitForKeys(size_t count) {
    return recorder_->waitFor([count](const XRecorder::Events& events) {
      size_t keys = 0;
      for (const RecordedEvent& event : events) keys += isKey(event) ? 1 : 0;
      return keys >= count;
    });
  }

 private:
  std::unique_ptr<XRecorder> recorder_;
};

// A keyboard test that runs under a layout of its own and puts the default
// back afterwards.
class LayoutTest : public KeyboardTest {
 protected:
  void TearDown() override {
    KeyboardTest::TearDown();
    EXPECT_TRUE(setLayout("us"));
  }
};
