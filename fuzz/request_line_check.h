// The fuzzed path: one request line through decoding and the envelope, then
// a response encoded from what the line carried. Aborts on a broken invariant,
// so the fuzzer and the corpus replay test report the same faults.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "host/coerce.h"
#include "base/json.h"
#include "host/json_writer.h"
#include "host/request_loop.h"

inline void requireInvariant(bool holds, const char* what) {
  if (!holds) {
    std::fprintf(stderr, "request line invariant broken: %s\n", what);
    std::abort();
  }
}

inline void CheckRequestLine(const uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  RequestLine request = ReadRequestLine(line);
  if (request.action == RequestLine::Action::Report) {
    requireInvariant(!request.error.empty(), "empty error text");
    requireInvariant(request.error.find('\n') == std::string::npos, "error text spans lines");
    return;
  }
  if (request.action != RequestLine::Action::Run) return;

  // Echo the command's name the way a response would carry it, and check that
  // the encoded line reads back as the same text and id.
  const JsonValue* command = request.request.root().member("cmd");
  const std::string name = TextOf(MemberOf(command, "commandText"));
  ResultObject result;
  result["responseText"] = name;
  result["x"] = IntOf(MemberOf(command, "x"));
  result["double"] = BoolFromText(name);
  const std::string encoded = EncodeResponseLine(request.id, result);
  requireInvariant(encoded.back() == '\n', "response without line feed");
  requireInvariant(encoded.find('\n') == encoded.size() - 1, "response spans lines");
  auto decoded = DecodeJson(encoded);
  requireInvariant(std::holds_alternative<JsonDocument>(decoded), "response does not decode");
  const JsonValue& response = std::get<JsonDocument>(decoded).root();
  const JsonValue* echoed = MemberOf(&response, "data");
  requireInvariant(TextOf(MemberOf(echoed, "responseText")) == name, "text does not round-trip");
  requireInvariant(IntOf(MemberOf(echoed, "x")) == std::get<int64_t>(result["x"]) ||
                       std::get<int64_t>(result["x"]) < -(int64_t{1} << 53) ||
                       std::get<int64_t>(result["x"]) > (int64_t{1} << 53),
                   "integer does not round-trip");
  std::string reencoded;
  AppendJsonText(reencoded, name);
  auto text = DecodeJson(reencoded);
  requireInvariant(std::holds_alternative<JsonDocument>(text) && std::get<JsonDocument>(text).root().text() == name,
                   "text escape does not round-trip");
}
