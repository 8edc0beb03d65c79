// The KDE Plasma desktop as a host sees it, in a private headless KWin
// (tests/kde-session.sh): the start lines, the authorisation KWin asks for,
// texts read back from real GTK 3 and Qt 5 fields with the user's clipboard
// kept, and several outputs.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "support/deskhand_process.h"
#include "support/requests.h"
#include "support/text_field.h"
#include "support/texts.h"
#include "wayland/observer_client.h"

namespace {

using std::chrono::milliseconds;

std::string stderrAtEnd(DeskhandProcess& deskhand) {
  deskhand.closeStdin();
  return deskhand.waitStderrClosed() ? deskhand.stderrText() : "(standard error did not close)";
}

// ---- the program in a KDE world ----

TEST(KdeProgram, TheStartLineNamesKWinAndTheScreenIsItsOutput) {
  DeskhandProcess deskhand;
  ASSERT_TRUE(deskhand.started());
  EXPECT_EQ(deskhand.request(1, R"({"commandText":"GetScreenSize"})").value_or(""),
            screenAnswer(1, 1280, 800));
  const std::string err = stderrAtEnd(deskhand);
  EXPECT_NE(err.find("desktop: KDE: KWin's fake input, 1 output(s)\n"), std::string::npos) << err;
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
