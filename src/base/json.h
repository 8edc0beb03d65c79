// The JSON document of a request line, and the reader that decodes one line.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace desk {

class JsonDocument;
class JsonItems;

// One value inside a JsonDocument, valid as long as its document. A document
// keeps its values in one array in the order written, each container followed
// by everything nested in it, so a value of any depth is built and dropped
// without recursion.
class JsonValue {
 public:
  enum class Kind : unsigned char { Null, Bool, Number, Text, Array, Object };

  Kind kind() const { return kind_; }
  bool isObject() const { return kind_ == Kind::Object; }
  bool boolean() const { return boolean_; }            // false unless Bool
  double number() const { return number_; }           // 0.0 unless Number
  std::string_view text() const { return text_; }     // "" unless Text
  std::string_view name() const { return name_; }     // the member name inside an object, else ""

  // Array items, or object members in the order written.
  JsonItems items() const;

  // The member named exactly `name` (byte for byte); of repeated names the
  // last one written wins. Null when this is not an object or has no such member.
  const JsonValue* member(std::string_view name) const;

 private:
  friend class JsonReader;
  friend class JsonItems;

  Kind kind_ = Kind::Null;
  bool boolean_ = false;
  std::size_t span_ = 1;   // this value and all the values nested in it
  std::size_t count_ = 0;  // items or members directly inside
  double number_ = 0.0;
  std::string_view text_;
  std::string_view name_;
};

// The items or members of one container, in the order written.
class JsonItems {
 public:
  class Iterator {
   public:
    using value_type = JsonValue;
    using difference_type = std::ptrdiff_t;
    Iterator() = default;
    explicit Iterator(const JsonValue* at) : at_(at) {}
    const JsonValue& operator*() const { return *at_; }
    const JsonValue* operator->() const { return at_; }
    Iterator& operator++() {
      at_ += at_->span_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      ++*this;
      return before;
    }
    bool operator==(const Iterator&) const = default;

   private:
    const JsonValue* at_ = nullptr;
  };

  JsonItems() = default;
  JsonItems(const JsonValue* first, const JsonValue* end, std::size_t count)
      : first_(first), end_(end), count_(count) {}
  Iterator begin() const { return Iterator(first_); }
  Iterator end() const { return Iterator(end_); }
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }

 private:
  const JsonValue* first_ = nullptr;
  const JsonValue* end_ = nullptr;
  std::size_t count_ = 0;
};

// A decoded JSON text: its values and the bytes of their texts and names.
// Moved, never copied (the values view into the document's own bytes).
class JsonDocument {
 public:
  JsonDocument() = default;
  JsonDocument(const JsonDocument&) = delete;
  JsonDocument& operator=(const JsonDocument&) = delete;
  JsonDocument(JsonDocument&&) noexcept = default;
  JsonDocument& operator=(JsonDocument&&) noexcept = default;

  // The top-level value; null for a document that holds none.
  const JsonValue& root() const;

 private:
  friend class JsonReader;

  std::vector<JsonValue> values_;
  std::unique_ptr<char[]> bytes_;  // never moves, so the values' views stay valid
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
std::variant<JsonDocument, JsonError> decodeJson(std::string_view line);

}  // namespace desk
