// The value accessors and their fallbacks.
#include "host/coerce.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <limits>

#include "base/json.h"

namespace {

constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// Decodes {"v":<json>} so each case reads member "v" the way a command does.
class Accessors : public ::testing::Test {
 protected:
  const desk::JsonValue* v(const std::string& json) {
    auto decoded = desk::decodeJson("{\"v\":" + json + "}");
    documents_.push_back(std::move(std::get<desk::JsonDocument>(decoded)));
    return documents_.back().root().member("v");
  }
  std::deque<desk::JsonDocument> documents_;
};

TEST_F(Accessors, IntOfTruncatesNumbersAndFallsBackToZero) {
  const std::pair<const char*, int64_t> cases[] = {
      {"100.9", 100}, {"-100.9", -100}, {"1e2", 100}, {"7.9", 7}, {"-7.9", -7}, {"-0.5", 0},
      {"\"100\"", 0}, {"true", 0}, {"null", 0}, {"[1]", 0}, {"{\"a\":1}", 0},
      {"1e19", kMin}, {"-1e19", kMin}, {"9223372036854775807", kMin},  // rounds to 2^63
      {"-9223372036854775808", kMin}, {"9223372036854774784", 9223372036854774784},
      {"1e308", kMin}, {"9007199254740993", 9007199254740992},
  };
  for (const auto& [json, expected] : cases) EXPECT_EQ(desk::intOf(v(json)), expected) << json;
  EXPECT_EQ(desk::intOf(v("{}")->member("absent")), 0);
  EXPECT_EQ(desk::intOf(nullptr), 0);
}

TEST_F(Accessors, RequireIntAcceptsOnlyNumbers) {
  EXPECT_EQ(desk::requireInt(v("-2.5")), -2);
  EXPECT_EQ(desk::requireInt(v("1e19")), kMin);
  for (const char* json : {"\"7\"", "true", "null", "[7]", "{}"}) {
    EXPECT_EQ(desk::requireInt(v(json)), std::nullopt) << json;
  }
  EXPECT_EQ(desk::requireInt(nullptr), std::nullopt);
  EXPECT_EQ(desk::kRequireIntError, "type assertion to float64 failed");
}

TEST_F(Accessors, NumberOfAndTextOfDoNotConvertBetweenKinds) {
  EXPECT_EQ(desk::numberOf(v("2")), 2.0);
  EXPECT_EQ(desk::numberOf(v("\"2.5\"")), 0.0);
  EXPECT_EQ(desk::numberOf(nullptr), 0.0);
  EXPECT_EQ(textOf(v("\"left\"")), "left");
  for (const char* json : {"5", "null", "true", "{\"a\":1}", "[\"a\"]"}) {
    EXPECT_EQ(textOf(v(json)), "") << json;
  }
  EXPECT_EQ(desk::textOf(nullptr), "");
}

TEST_F(Accessors, MemberOfFindsMembersOfObjectsOnly) {
  for (const char* json : {"[{\"a\":1}]", "\"a\"", "1", "null", "true"}) {
    EXPECT_EQ(desk::memberOf(v(json), "a"), nullptr) << json;
  }
  EXPECT_EQ(desk::memberOf(nullptr, "a"), nullptr);
  EXPECT_EQ(desk::intOf(desk::memberOf(v("{\"a\":3}"), "a")), 3);
  EXPECT_EQ(desk::memberOf(v("{\"a\":3}"), "A"), nullptr);
}

TEST(BoolFromTextTest, AcceptsExactlySixTrueForms) {
  for (const char* text : {"1", "t", "T", "TRUE", "true", "True"}) EXPECT_TRUE(desk::boolFromText(text)) << text;
  for (const char* text : {"0", "f", "F", "FALSE", "false", "False", "", "tRUE", "TRue", "trUE",
                           " true", "true ", "2", "yes", "on"}) {
    EXPECT_FALSE(desk::boolFromText(text)) << text;
  }
}

}  // namespace
