// Key presses with modifiers on the X11 desktop.
#include <vector>

#include "support/test_session.h"
#include "desktop/capabilities.h"
#include "key/key_fixture.h"

#include <X11/keysym.h>

namespace {

std::vector<unsigned> pressedKeycodes(const std::vector<RecordedEvent>& keys) {
  std::vector<unsigned> codes;
  for (const RecordedEvent& key : keys) {
    if (isPress(key)) codes.push_back(key.keycode);
  }
  return codes;
}

TEST_F(KeyboardTest, ModifiersArePressedSuperAltControlShiftThenTheKey) {
  const unsigned super = keycodeOf(XK_Super_L);
  const unsigned alt = keycodeOf(XK_Alt_L);
  const unsigned control = keycodeOf(XK_Control_L);
  const unsigned shift = keycodeOf(XK_Shift_L);
  const unsigned a = keycodeOf(XK_a);
  const struct {
    desk::Modifiers modifiers;
    std::vector<unsigned> order;
  } cases[] = {
      {desk::kShift | desk::kMeta, {super, shift, a}},
      {desk::kControl | desk::kAlt | desk::kShift, {alt, control, shift, a}},
      {0, {a}},
      {desk::kShift, {shift, a}},
  };
  // Earlier tests of the suite may have left a modifier held; a held key's
  // press would not be seen.
  for (const KeySym held : {XK_Super_L, XK_Alt_L, XK_Control_L, XK_Shift_L}) {
    testSession().input().setKey(static_cast<desk::Keysym>(held), false, 0);
  }
  ASSERT_TRUE(recorder().sync());
  for (const auto& c : cases) {
    recorder().clear();
    testSession().input().setKey(XK_a, true, c.modifiers);
    testSession().input().setKey(XK_a, false, c.modifiers);
    ASSERT_TRUE(waitForRelease(XK_a) || waitForRelease(XK_A));
    EXPECT_EQ(pressedKeycodes(keyEvents()), c.order);
    // Releases run in the same order, the key last.
    std::vector<unsigned> released;
    for (const RecordedEvent& key : keyEvents()) {
      if (!isPress(key)) released.push_back(key.keycode);
    }
    EXPECT_EQ(released, c.order);
  }
}

}  // namespace
