// The JSON value of a request line, and the reader that decodes one line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// One decoded JSON value. Containers own their members; destroying a value of
// any depth uses a bounded amount of stack, so a deeply nested request can be
// dropped on a worker thread with a small stack.
class JsonValue {
 public:
  enum class Kind { Null, Bool, Number, Text, Array, Object };

  JsonValue() = default;
  static JsonValue MakeBool(bool value);
  static JsonValue MakeNumber(double value);
  static JsonValue MakeText(std::string text);
  static JsonValue MakeArray();
  static JsonValue MakeObject();

  // Copies would recurse; a request is moved, never copied.
  JsonValue(const JsonValue&) = delete;
  JsonValue& operator=(const JsonValue&) = delete;
  JsonValue(JsonValue&& other) noexcept = default;
  JsonValue& operator=(JsonValue&& other) noexcept;
  ~JsonValue() {
    if (!items_.empty()) releaseIteratively();
  }

  Kind kind() const { return kind_; }
  bool isObject() const { return kind_ == Kind::Object; }
  bool boolean() const { return boolean_; }  // false unless Bool
  double number() const { return number_; }  // 0.0 unless Number
  const std::string& text() const { return text_; }  // "" unless Text

  // Array items, or object member values in the order written.
  const std::vector<JsonValue>& items() const { return items_; }
  // Object member names, parallel to items().
  const std::vector<std::string>& names() const { return names_; }

  // The member named exactly `name` (byte for byte); of repeated names the
  // last one written wins. Null when this is not an object or has no such member.
  const JsonValue* member(std::string_view name) const;

  void append(JsonValue item);                          // arrays
  void addMember(std::string name, JsonValue value);    // objects
  void reserveMembers(std::size_t count);               // objects

 private:
  void releaseIteratively() noexcept;

  Kind kind_ = Kind::Null;
  bool boolean_ = false;
  double number_ = 0.0;
  std::string text_;
  std::vector<JsonValue> items_;
  std::vector<std::string> names_;
};

// Containers nested deeper than this fail to decode, which keeps the memory a
// single hostile line can claim in proportion to its length.
inline constexpr std::size_t kMaxJsonDepth = 10000;

struct JsonError {
  std::string description;  // e.g. "invalid character '}' after object key"
};

// Decodes `line` as exactly one JSON value with only JSON whitespace around it.
// Numbers become doubles (a magnitude beyond the double range fails); invalid
// UTF-8 bytes and lone or broken surrogate escapes become U+FFFD. On failure the
// error describes the first fault in the line.
std::variant<JsonValue, JsonError> DecodeJson(std::string_view line);
