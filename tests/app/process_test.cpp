// The command handler: matching names and the AreWeAwake row.
#include "app/process.h"

#include <gtest/gtest.h>

#include "host/json.h"

namespace {

ResultObject processJson(std::string_view json) {
  auto decoded = DecodeJson(json);
  return process(&std::get<JsonDocument>(decoded).root());
}

TEST(Process, AreWeAwakeAnswersTrue) {
  const ResultObject expected = {{"responseText", std::string("AreWeAwake")}, {"value", true}};
  EXPECT_EQ(processJson(R"({"commandText":"AreWeAwake"})"), expected);
  EXPECT_EQ(processJson(R"({"commandText":"AreWeAwake","x":5,"value":false})"), expected);
}

TEST(Process, AnythingButAnExactNameGivesAnEmptyResult) {
  for (const char* json : {R"({"commandText":"AreWeAwake "})", R"({"commandText":"areweawake"})",
                           R"({"commandText":42})", R"({"commandText":"Nope"})",
                           R"({"CommandText":"AreWeAwake"})", R"({})", R"(["AreWeAwake"])",
                           R"("AreWeAwake")", "null", "42"}) {
    EXPECT_TRUE(processJson(json).empty()) << json;
  }
  EXPECT_TRUE(process(nullptr).empty());
}

}  // namespace
