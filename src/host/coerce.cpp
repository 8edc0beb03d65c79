// Request values read leniently (command arguments) or strictly (the envelope).
#include "host/coerce.h"

#include <array>
#include <cmath>
#include <limits>

#include "base/json.h"

namespace desk {

namespace {

// Truncates toward zero. Doubles at or beyond 2^63 in magnitude have no int64
// value; they map to INT64_MIN, as the host's own runtime does on this platform.
int64_t truncateToInt64(double number) {
  constexpr double kTwoTo63 = 9223372036854775808.0;
  if (!(number > -kTwoTo63 && number < kTwoTo63)) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(std::trunc(number));
}

bool isNumber(const JsonValue* value) {
  return value != nullptr && value->kind() == JsonValue::Kind::Number;
}

}  // namespace

const JsonValue* memberOf(const JsonValue* value, std::string_view name) {
  return value == nullptr ? nullptr : value->member(name);
}

std::string textOf(const JsonValue* value) {
  if (value == nullptr || value->kind() != JsonValue::Kind::Text) return "";
  return std::string(value->text());
}

int64_t intOf(const JsonValue* value) {
  return isNumber(value) ? truncateToInt64(value->number()) : 0;
}

double numberOf(const JsonValue* value) { return isNumber(value) ? value->number() : 0.0; }

std::optional<int64_t> requireInt(const JsonValue* value) {
  if (!isNumber(value)) return std::nullopt;
  return truncateToInt64(value->number());
}

bool boolFromText(std::string_view text) {
  static constexpr std::array<std::string_view, 6> kTrue = {"1", "t", "T", "TRUE", "true", "True"};
  for (std::string_view word : kTrue) {
    if (text == word) return true;
  }
  return false;
}

}  // namespace desk
