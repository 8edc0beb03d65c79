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

inline void checkRequestLine(const uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  desk::RequestLine request = desk::readRequestLine(line);
  if (request.action == desk::RequestLine::Action::Report) {
    requireInvariant(!request.error.empty(), "empty error text");
    requireInvariant(request.error.find('\n') == std::string::npos, "error text spans lines");
    return;
  }
  if (request.action != desk::RequestLine::Action::Run) return;

  // Echo the command's name the way a response would carry it, and check that
  // the encoded line reads back as the same text and id.
  const desk::JsonValue* command = request.request.root().member("cmd");
  const std::string name = textOf(desk::memberOf(command, "commandText"));
  desk::ResultObject result;
  result["responseText"] = name;
  result["x"] = desk::intOf(desk::memberOf(command, "x"));
  result["double"] = desk::boolFromText(name);
  const std::string encoded = desk::encodeResponseLine(request.id, result);
  requireInvariant(encoded.back() == '\n', "response without line feed");
  requireInvariant(encoded.find('\n') == encoded.size() - 1, "response spans lines");
  auto decoded = desk::decodeJson(encoded);
  requireInvariant(std::holds_alternative<desk::JsonDocument>(decoded), "response does not decode");
  const desk::JsonValue& response = std::get<desk::JsonDocument>(decoded).root();
  const desk::JsonValue* echoed = desk::memberOf(&response, "data");
  requireInvariant(textOf(desk::memberOf(echoed, "responseText")) == name, "text does not round-trip");
  requireInvariant(desk::intOf(desk::memberOf(echoed, "x")) == std::get<int64_t>(result["x"]) ||
                       std::get<int64_t>(result["x"]) < -(int64_t{1} << 53) ||
                       std::get<int64_t>(result["x"]) > (int64_t{1} << 53),
                   "integer does not round-trip");
  std::string reencoded;
  desk::appendJsonText(reencoded, name);
  auto text = desk::decodeJson(reencoded);
  requireInvariant(std::holds_alternative<desk::JsonDocument>(text) && std::get<desk::JsonDocument>(text).root().text() == name,
                   "text escape does not round-trip");
}
