// Replays the fuzzer's seed corpus through the fuzzed path, so the invariants
// the fuzzer checks hold in every ordinary test run.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "../../fuzz/request_line_check.h"

namespace {

TEST(RequestLineCorpus, EverySeedKeepsTheInvariants) {
  const std::filesystem::path corpus = std::filesystem::path(DESKHAND_SOURCE_DIR) / "tests/host/corpus";
  int replayed = 0;
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    std::ifstream file(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    SCOPED_TRACE(entry.path().filename().string());
    checkRequestLine(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    ++replayed;
  }
  EXPECT_GE(replayed, 12);
}

TEST(RequestLineCorpus, EnvelopeOutcomes) {
  struct Case {
    std::string line;
    desk::RequestLine::Action action;
    std::string error;
    int64_t id;
  };
  const Case cases[] = {
      {"{\"id\":7.9,\"signal\":-1}\n", desk::RequestLine::Action::Run, "", 7},
      {"{\"id\":-2.5,\"signal\":-1.9}\n", desk::RequestLine::Action::Run, "", -2},
      {"{\"id\":1e19,\"signal\":-1}\n", desk::RequestLine::Action::Run, "", std::numeric_limits<int64_t>::min()},
      {"{\"id\":1,\"signal\":1.5}\n", desk::RequestLine::Action::Stop, "", 0},
      {"{\"id\":1,\"signal\":0}\n", desk::RequestLine::Action::Ignore, "", 0},
      {"{\"id\":1,\"signal\":2}\n", desk::RequestLine::Action::Ignore, "", 0},
      {"{\"signal\":1}\n", desk::RequestLine::Action::Report, "type assertion to float64 failed", 0},
      {"{\"id\":\"7\",\"signal\":-1}\n", desk::RequestLine::Action::Report, "type assertion to float64 failed", 0},
      {"{\"id\":1}\n", desk::RequestLine::Action::Report, "type assertion to float64 failed", 0},
      {"{\"id\":1,\"signal\":\"-1\"}\n", desk::RequestLine::Action::Report, "type assertion to float64 failed", 0},
      {"[1]\n", desk::RequestLine::Action::Report, "type assertion to float64 failed", 0},
      {"null\n", desk::RequestLine::Action::Report, "type assertion to float64 failed", 0},
      {"\n", desk::RequestLine::Action::Report, "unexpected end of JSON input", 0},
  };
  for (const Case& c : cases) {
    const desk::RequestLine outcome = desk::readRequestLine(c.line);
    EXPECT_EQ(outcome.action, c.action) << c.line;
    EXPECT_EQ(outcome.error, c.error) << c.line;
    if (c.action == desk::RequestLine::Action::Run) {
      EXPECT_EQ(outcome.id, c.id) << c.line;
    }
  }
}

}  // namespace
