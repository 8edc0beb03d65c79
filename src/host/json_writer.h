// The encoder for response lines: compact JSON with keys in byte order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "host/result.h"

namespace desk {

// Appends `text` as a JSON string. Quotation mark, reverse solidus, line feed,
// carriage return and tab take their short escapes; other control characters,
// '<', '>', '&', U+2028 and U+2029 take \u00xx-style escapes in lower-case hex;
// each byte outside a valid UTF-8 sequence becomes \ufffd; the rest is raw.
void appendJsonText(std::string& out, std::string_view text);

// Appends `object` compactly, members in ascending byte order of their names.
void appendJsonObject(std::string& out, const ResultObject& object);

// The response line for request `id`: {"data":<result>,"id":<id>} and "\n".
std::string encodeResponseLine(int64_t id, const ResultObject& result);

// Appends the response line for request `id` to `out`.
void appendResponseLine(std::string& out, int64_t id, const ResultObject& result);

}  // namespace desk
