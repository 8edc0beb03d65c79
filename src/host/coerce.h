// How request values become texts, integers, doubles and booleans.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace desk {

class JsonValue;

// The member `name` of `value` when `value` is an object holding it; null
// ("absent") for any other value, a missing member, or an absent `value`.
const JsonValue* memberOf(const JsonValue* value, std::string_view name);

// The text of a JSON text; "" for anything else or absent.
std::string textOf(const JsonValue* value);

// A JSON number truncated toward zero; 0 for anything else or absent. Numbers
// outside the signed 64-bit range give INT64_MIN.
int64_t intOf(const JsonValue* value);

// A JSON number; 0.0 for anything else or absent.
double numberOf(const JsonValue* value);

// As intOf, but anything other than a JSON number is an error (nullopt), whose
// text is kRequireIntError.
std::optional<int64_t> requireInt(const JsonValue* value);
inline constexpr std::string_view kRequireIntError = "type assertion to float64 failed";

// True for exactly "1", "t", "T", "TRUE", "true" and "True".
bool boolFromText(std::string_view text);

}  // namespace desk
