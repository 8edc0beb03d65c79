// The paste sequence over a clipboard kept in memory, where the application
// pasting and the user copying meanwhile are scripted: what the clipboard
// holds afterwards, and whether the text counted as pasted.
#include "desktop/clipboard_paste.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

using desk::ClipboardContents;

class MemoryClipboard final : public desk::ClipboardRoute {
 public:
  // The clipboard as the application and the user see it.
  ClipboardContents now;
  Holder owner = Holder::nobody;
  // Scripted: what the application asks for after the keystroke, and whether
  // the user copies while it is pasting.
  bool applicationAsks = true;
  // How long after the keystroke it asks: a busy application is late.
  std::chrono::milliseconds asksAfter{0};
  bool userCopiesMeanwhile = false;
  std::string pasted;

  bool catchUp() override { return true; }
  [[nodiscard]] Holder holder() const override { return owner; }
  ClipboardContents readUsers() override { return now; }
  [[nodiscard]] const ClipboardContents& offered() const override { return ours_; }
  bool offer(const ClipboardContents& contents, std::string&) override {
    ours_ = now = contents;
    owner = Holder::us;
    changed_ = false;
    return true;
  }
  void offerNothing() override {
    ours_.clear();
    now.clear();
    owner = Holder::nobody;
  }
  void serveFor(desk::ClipboardClock::time_point until, std::chrono::milliseconds) override {
    const bool due = pressed_ && desk::ClipboardClock::now() >= pressedAt_ + asksAfter;
    if (applicationAsks && due && !askedOnce_) {
      pasted = now.count("text/plain;charset=utf-8") != 0 ? now.at("text/plain;charset=utf-8") : "";
      ++served_;
      askedOnce_ = true;
    } else if (pressed_ && !askedOnce_) {
      std::this_thread::sleep_until(applicationAsks ? std::min(until, pressedAt_ + asksAfter)
                                                    : until);
    }
    if (userCopiesMeanwhile) {
      now = {{"text/plain", "copied meanwhile"}};
      owner = Holder::user;
      changed_ = true;
    }
  }
  [[nodiscard]] size_t served() const override { return served_; }
  [[nodiscard]] bool changedSinceOffer() const override { return changed_; }

  bool press() {
    pressed_ = true;
    askedOnce_ = false;
    pressedAt_ = desk::ClipboardClock::now();
    return true;
  }

 private:
  ClipboardContents ours_;
  size_t served_ = 0;
  bool changed_ = false;
  bool pressed_ = false;
  bool askedOnce_ = false;
  desk::ClipboardClock::time_point pressedAt_;
};

bool paste(MemoryClipboard& clipboard, const std::string& text, std::string& error,
           const std::function<bool()>& applicationsBehind = {}) {
  return desk::pasteThrough(
      clipboard, text, [&] { return clipboard.press(); }, error, applicationsBehind);
}

TEST(ClipboardPaste, TheUsersClipboardComesBackWhole) {
  MemoryClipboard clipboard;
  const ClipboardContents users = {{"text/html", "<b>mine</b>"}, {"text/plain", "mine"}};
  clipboard.now = users;
  clipboard.owner = desk::ClipboardRoute::Holder::user;
  std::string error;
  EXPECT_TRUE(paste(clipboard, "Жж", error)) << error;
  EXPECT_EQ(clipboard.pasted, "Жж");
  EXPECT_EQ(clipboard.now, users);
  // A second paste gives back what the first gave back, now offered by us.
  EXPECT_TRUE(paste(clipboard, "😀", error)) << error;
  EXPECT_EQ(clipboard.pasted, "😀");
  EXPECT_EQ(clipboard.now, users);
}

TEST(ClipboardPaste, AnEmptyClipboardIsLeftEmpty) {
  MemoryClipboard clipboard;
  std::string error;
  EXPECT_TRUE(paste(clipboard, "ξ", error)) << error;
  EXPECT_TRUE(clipboard.now.empty());
  EXPECT_EQ(clipboard.owner, desk::ClipboardRoute::Holder::nobody);
}

TEST(ClipboardPaste, ACopyMadeMeanwhileIsKept) {
  MemoryClipboard clipboard;
  clipboard.now = {{"text/plain", "before"}};
  clipboard.owner = desk::ClipboardRoute::Holder::user;
  clipboard.userCopiesMeanwhile = true;
  std::string error;
  EXPECT_TRUE(paste(clipboard, "ξ", error)) << error;
  EXPECT_EQ(clipboard.now, (ClipboardContents{{"text/plain", "copied meanwhile"}}));
}

TEST(ClipboardPaste, NobodyAskingIsAFailureAndTheClipboardStillComesBack) {
  MemoryClipboard clipboard;
  clipboard.now = {{"text/plain", "mine"}};
  clipboard.owner = desk::ClipboardRoute::Holder::user;
  clipboard.applicationAsks = false;
  std::string error;
  EXPECT_FALSE(paste(clipboard, "ξ", error));
  EXPECT_EQ(error, "no application asked for the clipboard after the paste keystroke");
  EXPECT_EQ(clipboard.now, (ClipboardContents{{"text/plain", "mine"}}));
}

// An application still reading its input when the usual wait ends gets the
// text it pasted, however late, never the user's clipboard given back.
TEST(ClipboardPaste, AnApplicationBehindInReadingGetsItsTextLate) {
  using std::chrono::milliseconds;
  const struct {
    bool behind;
    bool pasted;
  } cases[] = {{true, true}, {false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.behind ? "behind" : "caught up");
    MemoryClipboard clipboard;
    clipboard.now = {{"text/plain;charset=utf-8", "the user's secret"}};
    clipboard.owner = desk::ClipboardRoute::Holder::user;
    clipboard.asksAfter = milliseconds(2000);
    const auto start = desk::ClipboardClock::now();
    std::string error;
    EXPECT_EQ(paste(clipboard, "Жж", error,
                    [&] {
                      return c.behind && desk::ClipboardClock::now() < start + clipboard.asksAfter;
                    }),
              c.pasted)
        << error;
    EXPECT_EQ(clipboard.pasted, c.pasted ? "Жж" : "");
    EXPECT_EQ(clipboard.now,
              (ClipboardContents{{"text/plain;charset=utf-8", "the user's secret"}}));
  }
}

// The user's clipboard as an owner like GTK offers it: its types named twice,
// the X selection's SAVE_TARGETS among them (which GTK never answers).
TEST(ClipboardRead, EveryTypeWithDataOnceAndNoPseudoTarget) {
  const std::vector<std::string> offered = {"text/plain;charset=utf-8", "UTF8_STRING",
                                            "SAVE_TARGETS", "TARGETS", "text/plain;charset=utf-8"};
  std::vector<std::string> asked;
  const auto start = std::chrono::steady_clock::now();
  const ClipboardContents read = desk::readEveryType(offered, [&](const std::string& type) {
    asked.push_back(type);
    int ends[2];
    if (pipe(ends) != 0) return -1;
    // An owner that answers every type it is asked for.
    const std::string bytes = "copied as " + type;
    EXPECT_EQ(write(ends[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(ends[1]);
    return ends[0];
  });
  EXPECT_EQ(asked, (std::vector<std::string>{"text/plain;charset=utf-8", "UTF8_STRING"}));
  EXPECT_EQ(read, (ClipboardContents{{"UTF8_STRING", "copied as UTF8_STRING"},
                                     {"text/plain;charset=utf-8", "copied as text/plain;charset=utf-8"}}));
  EXPECT_LT(std::chrono::steady_clock::now() - start, desk::kClipboardReadWait);
}

}  // namespace
