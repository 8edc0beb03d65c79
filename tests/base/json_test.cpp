// The JSON reader: what decodes, to what, and the exact texts of what fails.
#include "base/json.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::string errorOf(std::string_view line) {
  auto decoded = desk::decodeJson(line);
  if (auto* error = std::get_if<desk::JsonError>(&decoded)) return error->description;
  return "(decoded)";
}

struct ErrorCase {
  std::string line;
  std::string error;
};

TEST(JsonReader, ReportsTheFirstFaultWithItsExactText) {
  const ErrorCase cases[] = {
      {"\n", "unexpected end of JSON input"},
      {" \t\r\n", "unexpected end of JSON input"},
      {"{\"id\":1\n", "unexpected end of JSON input"},
      {"\"abc", "unexpected end of JSON input"},
      {"{\"a\":1} {\"b\":2}\n", "invalid character '{' after top-level value"},
      {"1 2\n", "invalid character '2' after top-level value"},
      {"01\n", "invalid character '1' after top-level value"},
      {"x\n", "invalid character 'x' looking for beginning of value"},
      {"'a'\n", "invalid character '\\'' looking for beginning of value"},
      {"[1,]\n", "invalid character ']' looking for beginning of value"},
      {"{,}\n", "invalid character ',' looking for beginning of object key string"},
      {"{\"a\":1,}\n", "invalid character '}' looking for beginning of object key string"},
      {"{\"a\" 1}\n", "invalid character '1' after object key"},
      {"{\"a\":1 \"b\":2}\n", "invalid character '\"' after object key:value pair"},
      {"[1 2]\n", "invalid character '2' after array element"},
      {"\"a\nb\"\n", "invalid character '\\n' in string literal"},
      {"\"a\tb\"\n", "invalid character '\\t' in string literal"},
      {std::string("\"a\x01\"\n"), "invalid character '\\x01' in string literal"},
      {"\"\\x\"\n", "invalid character 'x' in string escape code"},
      {"\"\\u12g4\"\n", "invalid character 'g' in \\u hexadecimal character escape"},
      {"-a\n", "invalid character 'a' in numeric literal"},
      {"-\n", "invalid character '\\n' in numeric literal"},
      {"1.e5\n", "invalid character 'e' after decimal point in numeric literal"},
      {"1e+\n", "invalid character '\\n' in exponent of numeric literal"},
      {"tru\n", "invalid character '\\n' in literal true (expecting 'e')"},
      {"trUe\n", "invalid character 'U' in literal true (expecting 'u')"},
      {"fals3\n", "invalid character '3' in literal false (expecting 'e')"},
      {"nil\n", "invalid character 'i' in literal null (expecting 'u')"},
      {"[1] x\r\n", "invalid character 'x' after top-level value"},
      {"\xc3\n", "invalid character '\\xc3' looking for beginning of value"},
      {"1e400\n", "number 1e400 is out of range"},
      {"[-1e400]\n", "number -1e400 is out of range"},
      // Syntax faults anywhere in the line win over a number out of range.
      {"[1e400, x]\n", "invalid character 'x' looking for beginning of value"},
  };
  for (const ErrorCase& c : cases) EXPECT_EQ(errorOf(c.line), c.error) << c.line;
}

TEST(JsonReader, DecodesValuesOfEveryKind) {
  auto decoded = desk::decodeJson(
      " {\"n\":null,\"t\":true,\"f\":false,\"x\":-1.5e2,\"s\":\"a\\\"\\\\\\/\\b\\f\\n\\r\\t\","
      "\"a\":[1,[],{}],\"o\":{\"k\":\"v\"}}\r\n");
  ASSERT_TRUE(std::holds_alternative<desk::JsonDocument>(decoded)) << errorOf("");
  const desk::JsonValue& v = std::get<desk::JsonDocument>(decoded).root();
  EXPECT_EQ(v.member("n")->kind(), desk::JsonValue::Kind::Null);
  EXPECT_TRUE(v.member("t")->boolean());
  EXPECT_EQ(v.member("f")->kind(), desk::JsonValue::Kind::Bool);
  EXPECT_EQ(v.member("x")->number(), -150.0);
  EXPECT_EQ(v.member("s")->text(), "a\"\\/\b\f\n\r\t");
  EXPECT_EQ(v.member("a")->items().size(), 3u);
  EXPECT_EQ(v.member("o")->member("k")->text(), "v");
  EXPECT_EQ(v.member("O"), nullptr);  // names match byte for byte
}

TEST(JsonReader, LaterOfRepeatedNamesWins) {
  auto decoded = desk::decodeJson("{\"x\":1,\"y\":0,\"x\":2}");
  EXPECT_EQ(std::get<desk::JsonDocument>(decoded).root().member("x")->number(), 2.0);
}

TEST(JsonReader, NumbersAreDoubles) {
  const std::pair<std::string, double> cases[] = {
      {"100", 100.0}, {"100.0", 100.0}, {"1e2", 100.0}, {"-0", -0.0},
      {"9007199254740993", 9007199254740992.0},  // nearest double to 2^53 + 1
      {"1e-400", 0.0},                            // too small reads as zero, not a fault
      {"1.7976931348623157e308", 1.7976931348623157e308},
  };
  for (const auto& [text, expected] : cases) {
    auto decoded = desk::decodeJson(text);
    ASSERT_TRUE(std::holds_alternative<desk::JsonDocument>(decoded)) << text;
    EXPECT_EQ(std::get<desk::JsonDocument>(decoded).root().number(), expected) << text;
  }
}

struct TextCase {
  std::string json;
  std::string text;
};

TEST(JsonReader, RepairsInvalidUtf8AndBrokenSurrogates) {
  const std::string fffd = "\xef\xbf\xbd";
  const TextCase cases[] = {
      {"\"\xc3\x28\"", fffd + "("},
      {"\"\xc3\xa9\"", "\xc3\xa9"},
      {"\"\xe2\x82\"", fffd + fffd},              // truncated: one per byte
      {"\"\xc0\xaf\"", fffd + fffd},              // overlong
      {"\"\xed\xa0\x80\"", fffd + fffd + fffd},   // encoded surrogate
      {"\"\xf4\x90\x80\x80\"", fffd + fffd + fffd + fffd},  // past U+10FFFF
      {"\"\xf0\x9f\x98\x80\"", "\xf0\x9f\x98\x80"},
      {"\"\\ud83d\\ude00\"", "\xf0\x9f\x98\x80"},  // pair joined
      {"\"\\ud83d\"", fffd},                        // lone high
      {"\"\\ude00x\"", fffd + "x"},                 // lone low
      {"\"\\ud83dA\"", fffd + "A"},
      {"\"\\ud83d\\u0041\"", fffd + "A"},           // second escape read on its own
      {"\"\\ud83d\\ud83d\\ude00\"", fffd + "\xf0\x9f\x98\x80"},
      {"\"\\u00e9\\u0000\"", std::string("\xc3\xa9\0", 3)},
      {"\"\x7f\"", "\x7f"},
      // Read as written up to an escape or a stray byte, then rewritten.
      {"\"a\xc3\xa9" "b\\u0041c\"", "a\xc3\xa9" "bAc"},
      {"\"ab\xff" "cd\\n\"", "ab" + fffd + "cd\n"},
  };
  for (const TextCase& c : cases) {
    auto decoded = desk::decodeJson(c.json);
    ASSERT_TRUE(std::holds_alternative<desk::JsonDocument>(decoded)) << c.json;
    EXPECT_EQ(std::get<desk::JsonDocument>(decoded).root().text(), c.text) << c.json;
  }
}

TEST(JsonReader, BoundsNestingDepth) {
  const std::string ok = std::string(desk::kMaxJsonDepth, '[') + std::string(desk::kMaxJsonDepth, ']');
  EXPECT_TRUE(std::holds_alternative<desk::JsonDocument>(desk::decodeJson(ok)));
  const std::string deep = std::string(desk::kMaxJsonDepth + 1, '[') + std::string(desk::kMaxJsonDepth + 1, ']');
  EXPECT_EQ(errorOf(deep), "exceeded max depth");
}

// Decoding and dropping run on a worker-sized stack, as requests do.
void* decodeHostileInputs(void* failures) {
  auto& count = *static_cast<int*>(failures);
  const std::string brackets(1'000'000, '[');
  if (errorOf(brackets) != "exceeded max depth") ++count;
  std::string objects;
  for (int i = 0; i < 1'000'000; ++i) objects += "{\"a\":";
  if (errorOf(objects) != "exceeded max depth") ++count;
  {
    // A value as deep as allowed, dropped while the thread's stack is small.
    std::string nested = std::string(desk::kMaxJsonDepth, '[') + std::string(desk::kMaxJsonDepth, ']');
    auto decoded = desk::decodeJson(nested);
    if (!std::holds_alternative<desk::JsonDocument>(decoded)) ++count;
  }
  return nullptr;
}

TEST(JsonReader, SurvivesDeepNestingOnASmallStack) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 128 * 1024);
  int failures = 0;
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attributes, decodeHostileInputs, &failures), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
  EXPECT_EQ(failures, 0);
}

TEST(JsonDocument, NestedValuesAndTextsSurviveMovingTheDocument) {
  // Every byte of the name and the text is stray, so each grows to three.
  const std::string stray(1000, '\x80');
  std::string fffds;
  for (int i = 0; i < 1000; ++i) fffds += "\xef\xbf\xbd";
  auto decoded = desk::decodeJson("{\"a\":\"x\",\"b\":[1,[2,[3]],{\"c\":\"y\"},[]],\"" + stray + "\":\"" +
                            stray + "\",\"d\":\"z\"}");
  ASSERT_TRUE(std::holds_alternative<desk::JsonDocument>(decoded));
  std::vector<desk::JsonDocument> moved;
  for (int i = 0; i < 20; ++i) moved.emplace_back();  // moves the document as it grows
  moved.insert(moved.begin(), std::move(std::get<desk::JsonDocument>(decoded)));
  const desk::JsonValue& root = moved.front().root();

  EXPECT_EQ(root.items().size(), 4u);
  const desk::JsonValue* b = root.member("b");
  ASSERT_NE(b, nullptr);
  std::vector<desk::JsonValue::Kind> kinds;
  for (const desk::JsonValue& item : b->items()) kinds.push_back(item.kind());
  EXPECT_EQ(kinds, (std::vector{desk::JsonValue::Kind::Number, desk::JsonValue::Kind::Array,
                                desk::JsonValue::Kind::Object, desk::JsonValue::Kind::Array}));
  EXPECT_EQ(b->items().begin()->number(), 1.0);
  EXPECT_EQ(std::next(b->items().begin(), 2)->member("c")->text(), "y");
  EXPECT_EQ(root.member("a")->text(), "x");
  EXPECT_EQ(root.member("d")->text(), "z");  // found past b's nested values
  ASSERT_NE(root.member(fffds), nullptr);
  EXPECT_EQ(root.member(fffds)->text(), fffds);
  EXPECT_EQ(root.member(fffds)->name(), fffds);
}

TEST(JsonReader, StaysLinearOnWideObjectsAndLongTexts) {
  std::string wide = "{";
  for (int i = 0; i < 100'000; ++i) {
    const std::string number = std::to_string(i);
    wide.append("\"k").append(number).append("\":").append(number).append(",");
  }
  wide += "\"last\":true}";
  std::string longText = "\"";
  longText.append(5'000'000, 'a').append("\\u00e9\"");
  const auto start = std::chrono::steady_clock::now();
  auto decoded = desk::decodeJson(wide);
  ASSERT_TRUE(std::holds_alternative<desk::JsonDocument>(decoded));
  EXPECT_TRUE(std::get<desk::JsonDocument>(decoded).root().member("last")->boolean());
  EXPECT_EQ(std::get<desk::JsonDocument>(decoded).root().member("k99999")->number(), 99999.0);
  auto text = desk::decodeJson(longText);
  ASSERT_TRUE(std::holds_alternative<desk::JsonDocument>(text));
  EXPECT_EQ(std::get<desk::JsonDocument>(text).root().text().size(), 5'000'002u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

}  // namespace
