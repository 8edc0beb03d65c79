// The response encoder: escapes, key order and number forms.
#include "host/json_writer.h"

#include <gtest/gtest.h>

namespace {

std::string encoded(std::string_view text) {
  std::string out;
  desk::appendJsonText(out, text);
  return out;
}

TEST(JsonWriter, EscapesTextsExactly) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain /path", "\"plain /path\""},
      {"\"\\\n\r\t", "\"\\\"\\\\\\n\\r\\t\""},
      {"\b\f", "\"\\u0008\\u000c\""},
      {std::string("\x01\x1f\0", 3), "\"\\u0001\\u001f\\u0000\""},
      {"<a>&", "\"\\u003ca\\u003e\\u0026\""},
      {"\x7f", "\"\x7f\""},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\""},
      {"\xe2\x80\xa8\xe2\x80\xa9\xe2\x80\xaa", "\"\\u2028\\u2029\xe2\x80\xaa\""},
      {"\xc3\x28", "\"\\ufffd(\""},
      {"\xff\xe2\x82", "\"\\ufffd\\ufffd\\ufffd\""},
      {"\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},
  };
  for (const auto& [text, json] : cases) EXPECT_EQ(encoded(text), json) << json;
}

TEST(JsonWriter, ResponseLineSortsKeysAndWritesPlainIntegers) {
  desk::ResultObject result;
  result["y"] = int64_t{-20};
  result["x"] = int64_t{0};
  result["w"] = int64_t{1920};
  result["responseText"] = std::string("GetActiveBoundingRect");
  result["h"] = std::numeric_limits<int64_t>::min();
  result["value"] = false;
  result["status"] = std::string("&");
  EXPECT_EQ(desk::encodeResponseLine(9223372036854775807, result),
            "{\"data\":{\"h\":-9223372036854775808,\"responseText\":\"GetActiveBoundingRect\","
            "\"status\":\"\\u0026\",\"value\":false,\"w\":1920,\"x\":0,\"y\":-20},"
            "\"id\":9223372036854775807}\n");
  EXPECT_EQ(desk::encodeResponseLine(3, {}), "{\"data\":{},\"id\":3}\n");
}

}  // namespace
