// The keyboard commands through the real program, the way a host sends them.
#include <chrono>
#include <string>

#include "key/key_fixture.h"
#include "support/deskhand_process.h"
#include "support/texts.h"

#include <X11/keysym.h>

namespace {

using std::chrono::milliseconds;

class KeyCommandsTest : public KeyboardTest {
 protected:
  void SetUp() override {
    KeyboardTest::SetUp();
    ASSERT_TRUE(deskhand_.started());
  }
  DeskhandProcess deskhand_;
};

TEST_F(KeyCommandsTest, TypeStrOfMixedTextArrivesExactly) {
  const std::string text = "Hi <Ünïcödé> \"q\" \\ €😀\tend\n";
  const auto response =
      deskhand_.request(1, R"({"commandText":"TypeStr","string":)" + jsonText(text) + "}");
  ASSERT_TRUE(response.has_value());
  EXPECT_EQ(*response, R"({"data":{"responseText":"TypeStr"},"id":1})");
  EXPECT_TRUE(recorder().waitForText(text)) << "got: " << recorder().typedText();
}

TEST_F(KeyCommandsTest, KeyToggleAnswersItsStatusText) {
  const struct {
    const char* key;
    const char* down;
    const char* status;
  } cases[] = {
      {"a", "down", ""},
      {"a", "up", ""},
      {"f24", "down", ""},
      {"f24", "up", ""},
      {"a", "Down", "Invalid key state specified."},
      {"Enter", "down", "Invalid key code specified."},
  };
  int64_t id = 10;
  for (const auto& c : cases) {
    const auto response = deskhand_.request(
        ++id, std::string(R"({"commandText":"KeyToggle","key":")") + c.key + R"(","down":")" +
                  c.down + "\"}");
    ASSERT_TRUE(response.has_value()) << c.key << " " << c.down;
    EXPECT_EQ(*response, R"({"data":{"responseText":"KeyToggle","status":")" +
                             std::string(c.status) + R"("},"id":)" + std::to_string(id) + "}");
  }
  // Counted rather than decoded: a recorder far behind on a loaded machine
  // decodes the placed key with the map it fetches when it gets there.
  ASSERT_TRUE(waitForKeys(4));
  EXPECT_EQ(recorder().typedText(), "a");
}

}  // namespace
