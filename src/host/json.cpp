// The JSON reader. Its error texts name the first offending byte and what the
// grammar expected there, the wording the host's tooling already knows.
#include "host/json.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <utility>

#include "base/utf8.h"

JsonValue JsonValue::MakeBool(bool value) {
  JsonValue v;
  v.kind_ = Kind::Bool;
  v.boolean_ = value;
  return v;
}

JsonValue JsonValue::MakeNumber(double value) {
  JsonValue v;
  v.kind_ = Kind::Number;
  v.number_ = value;
  return v;
}

JsonValue JsonValue::MakeText(std::string text) {
  JsonValue v;
  v.kind_ = Kind::Text;
  v.text_ = std::move(text);
  return v;
}

JsonValue JsonValue::MakeArray() {
  JsonValue v;
  v.kind_ = Kind::Array;
  return v;
}

JsonValue JsonValue::MakeObject() {
  JsonValue v;
  v.kind_ = Kind::Object;
  return v;
}

JsonValue& JsonValue::operator=(JsonValue&& other) noexcept {
  if (this != &other) {
    if (!items_.empty()) releaseIteratively();
    kind_ = other.kind_;
    boolean_ = other.boolean_;
    number_ = other.number_;
    text_ = std::move(other.text_);
    items_ = std::move(other.items_);
    names_ = std::move(other.names_);
  }
  return *this;
}

// Flattens the tree into one work list so that no destructor runs while a
// nested one is still on the stack: every value is emptied of its items before
// it is destroyed.
void JsonValue::releaseIteratively() noexcept {
  // Items holding only scalars are destroyed the ordinary way: that goes no
  // deeper on the stack than their own items, and a request is such a tree.
  const bool shallow = std::all_of(items_.begin(), items_.end(), [](const JsonValue& item) {
    return std::all_of(item.items_.begin(), item.items_.end(),
                       [](const JsonValue& inner) { return inner.items_.empty(); });
  });
  if (shallow) {
    items_.clear();
    return;
  }
  std::vector<JsonValue> pending = std::move(items_);
  items_.clear();
  while (!pending.empty()) {
    JsonValue last = std::move(pending.back());
    pending.pop_back();
    for (JsonValue& item : last.items_) pending.push_back(std::move(item));
    last.items_.clear();
  }
}

const JsonValue* JsonValue::member(std::string_view name) const {
  if (kind_ != Kind::Object) return nullptr;
  for (std::size_t i = names_.size(); i-- > 0;) {
    if (names_[i] == name) return &items_[i];
  }
  return nullptr;
}

void JsonValue::append(JsonValue item) { items_.push_back(std::move(item)); }

void JsonValue::reserveMembers(std::size_t count) {
  names_.reserve(count);
  items_.reserve(count);
}

void JsonValue::addMember(std::string name, JsonValue value) {
  names_.push_back(std::move(name));
  items_.push_back(std::move(value));
}

namespace {

bool isJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The offending byte as it appears inside the error text's single quotes.
std::string quoteChar(unsigned char c) {
  static constexpr char kHex[] = "0123456789abcdef";
  switch (c) {
    case '\'': return "'\\''";
    case '"': return "'\"'";
    case '\\': return "'\\\\'";
    case '\a': return "'\\a'";
    case '\b': return "'\\b'";
    case '\f': return "'\\f'";
    case '\n': return "'\\n'";
    case '\r': return "'\\r'";
    case '\t': return "'\\t'";
    case '\v': return "'\\v'";
    default: break;
  }
  if (c < 0x20 || c >= 0x7f) {
    return std::string("'\\x") + kHex[c >> 4] + kHex[c & 0xf] + "'";
  }
  return std::string("'") + static_cast<char>(c) + "'";
}


struct Failure {
  std::string description;
};

// A single pass over the line with an explicit stack of open containers, so
// nesting costs heap, not call depth.
class Reader {
 public:
  explicit Reader(std::string_view in) : in_(in) { open_.reserve(4); }

  std::variant<JsonValue, JsonError> run();

 private:
  struct Open {
    JsonValue container;
    std::string key;  // the name whose value is being read, for objects
  };

  bool atEnd() const { return pos_ >= in_.size(); }
  // Inside a token, the end of input reads as a space, so an unfinished token
  // is reported at the place where it stopped.
  char tokenChar() const { return atEnd() ? ' ' : in_[pos_]; }
  void skipSpace() {
    while (!atEnd() && isJsonSpace(in_[pos_])) ++pos_;
  }
  Failure invalid(char c, std::string_view where) const {
    return {"invalid character " + quoteChar(static_cast<unsigned char>(c)) + " " +
            std::string(where)};
  }
  static Failure unexpectedEnd() { return {"unexpected end of JSON input"}; }

  std::optional<Failure> beginValue(std::optional<JsonValue>& done);
  std::optional<Failure> readKey();
  std::optional<Failure> readText(std::string& out);
  std::optional<Failure> readEscape(std::string& out);
  std::optional<Failure> readHex4(uint32_t& out);
  std::optional<Failure> readNumber(JsonValue& out);
  std::optional<Failure> readLiteral(std::string_view word, JsonValue value, JsonValue& out);
  std::optional<Failure> afterValue(JsonValue value, std::optional<JsonValue>& top);
  std::optional<Failure> push(JsonValue container);

  std::string_view in_;
  std::size_t pos_ = 0;
  std::vector<Open> open_;
  // A number beyond the double range is reported only when the line is
  // otherwise well formed: syntax faults anywhere in the line come first.
  std::optional<std::string> rangeFault_;
};

std::optional<Failure> Reader::push(JsonValue container) {
  if (open_.size() >= kMaxJsonDepth) return Failure{"exceeded max depth"};
  open_.push_back(Open{std::move(container), {}});
  return std::nullopt;
}

std::optional<Failure> Reader::readHex4(uint32_t& out) {
  out = 0;
  for (int i = 0; i < 4; ++i) {
    const char c = tokenChar();
    const int digit = hexValue(c);
    if (digit < 0) return invalid(c, "in \\u hexadecimal character escape");
    out = out * 16 + static_cast<uint32_t>(digit);
    ++pos_;
  }
  return std::nullopt;
}

// Reads the escape whose reverse solidus is at pos_.
std::optional<Failure> Reader::readEscape(std::string& out) {
  ++pos_;
  const char c = tokenChar();
  switch (c) {
    case '"': case '\\': case '/': out += c; ++pos_; return std::nullopt;
    case 'b': out += '\b'; ++pos_; return std::nullopt;
    case 'f': out += '\f'; ++pos_; return std::nullopt;
    case 'n': out += '\n'; ++pos_; return std::nullopt;
    case 'r': out += '\r'; ++pos_; return std::nullopt;
    case 't': out += '\t'; ++pos_; return std::nullopt;
    case 'u': break;
    default: return invalid(c, "in string escape code");
  }
  ++pos_;
  uint32_t unit = 0;
  if (auto failure = readHex4(unit)) return failure;
  if (unit < 0xd800 || unit > 0xdfff) {
    appendUtf8(out, unit);
    return std::nullopt;
  }
  // A high surrogate joins only with an immediately following low-surrogate
  // escape; otherwise it stands alone as U+FFFD and whatever follows is read
  // on its own.
  if (unit <= 0xdbff && pos_ + 6 <= in_.size() && in_[pos_] == '\\' && in_[pos_ + 1] == 'u') {
    uint32_t low = 0;
    bool allHex = true;
    for (int i = 0; i < 4; ++i) {
      const int digit = hexValue(in_[pos_ + 2 + i]);
      if (digit < 0) allHex = false;
      low = low * 16 + static_cast<uint32_t>(digit < 0 ? 0 : digit);
    }
    if (allHex && low >= 0xdc00 && low <= 0xdfff) {
      pos_ += 6;
      appendUtf8(out, 0x10000 + ((unit - 0xd800) << 10) + (low - 0xdc00));
      return std::nullopt;
    }
  }
  appendUtf8(out, kReplacementCharacter);
  return std::nullopt;
}

// Reads the text whose opening quotation mark is at pos_.
std::optional<Failure> Reader::readText(std::string& out) {
  ++pos_;
  for (;;) {
    // Copy the run of plain bytes in one go; the loop below handles the rest.
    std::size_t run = pos_;
    while (run < in_.size()) {
      const unsigned char c = static_cast<unsigned char>(in_[run]);
      if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
      ++run;
    }
    out.append(in_.substr(pos_, run - pos_));
    pos_ = run;
    if (atEnd()) return unexpectedEnd();
    const unsigned char c = static_cast<unsigned char>(in_[pos_]);
    if (c == '"') {
      ++pos_;
      return std::nullopt;
    }
    if (c == '\\') {
      if (auto failure = readEscape(out)) return failure;
    } else if (c < 0x20) {
      return invalid(static_cast<char>(c), "in string literal");
    } else {
      const Utf8Character character = decodeUtf8(in_.substr(pos_));
      if (!character.valid) {
        appendUtf8(out, kReplacementCharacter);
        ++pos_;
      } else {
        out.append(in_.substr(pos_, character.length));
        pos_ += character.length;
      }
    }
  }
}

// Whether a number that does not fit a double is too large (rather than too
// small, which reads as zero): the decimal exponent of its first significant
// digit tells, since the two ranges lie hundreds of orders of magnitude apart.
bool overflows(std::string_view number) {
  std::size_t i = number[0] == '-' ? 1 : 0;
  long long firstDigitExponent = 0;
  bool seenSignificant = false;
  bool afterPoint = false;
  long long integerDigits = 0;
  long long leadingFractionZeros = 0;
  for (; i < number.size() && number[i] != 'e' && number[i] != 'E'; ++i) {
    const char c = number[i];
    if (c == '.') {
      afterPoint = true;
    } else if (!seenSignificant && c == '0') {
      if (afterPoint) ++leadingFractionZeros;
    } else {
      seenSignificant = true;
      if (!afterPoint) ++integerDigits;
    }
  }
  if (!seenSignificant) return false;
  firstDigitExponent = integerDigits > 0 ? integerDigits - 1 : -(leadingFractionZeros + 1);
  long long exponent = 0;
  if (i < number.size()) {
    ++i;
    bool negative = false;
    if (number[i] == '+' || number[i] == '-') negative = number[i++] == '-';
    for (; i < number.size() && exponent < 1'000'000'000; ++i) exponent = exponent * 10 + (number[i] - '0');
    if (negative) exponent = -exponent;
  }
  return firstDigitExponent + exponent > 0;
}

std::optional<Failure> Reader::readNumber(JsonValue& out) {
  const std::size_t start = pos_;
  if (in_[pos_] == '-') {
    ++pos_;
    if (!isDigit(tokenChar())) return invalid(tokenChar(), "in numeric literal");
  }
  if (in_[pos_] == '0') {
    ++pos_;
  } else {
    while (!atEnd() && isDigit(in_[pos_])) ++pos_;
  }
  if (!atEnd() && in_[pos_] == '.') {
    ++pos_;
    if (!isDigit(tokenChar())) return invalid(tokenChar(), "after decimal point in numeric literal");
    while (!atEnd() && isDigit(in_[pos_])) ++pos_;
  }
  if (!atEnd() && (in_[pos_] == 'e' || in_[pos_] == 'E')) {
    ++pos_;
    if (!atEnd() && (in_[pos_] == '+' || in_[pos_] == '-')) ++pos_;
    if (!isDigit(tokenChar())) return invalid(tokenChar(), "in exponent of numeric literal");
    while (!atEnd() && isDigit(in_[pos_])) ++pos_;
  }
  const std::string_view literal = in_.substr(start, pos_ - start);
  double value = 0.0;
  const auto [end, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), value);
  (void)end;
  if (ec == std::errc::result_out_of_range) {
    if (overflows(literal)) {
      if (!rangeFault_) rangeFault_ = "number " + std::string(literal) + " is out of range";
    } else {
      value = literal[0] == '-' ? -0.0 : 0.0;
    }
  }
  out = JsonValue::MakeNumber(value);
  return std::nullopt;
}

std::optional<Failure> Reader::readLiteral(std::string_view word, JsonValue value, JsonValue& out) {
  ++pos_;  // the first letter brought us here
  for (std::size_t i = 1; i < word.size(); ++i) {
    if (tokenChar() != word[i]) {
      return invalid(tokenChar(), "in literal " + std::string(word) + " (expecting " +
                                      quoteChar(static_cast<unsigned char>(word[i])) + ")");
    }
    ++pos_;
  }
  out = std::move(value);
  return std::nullopt;
}

// Reads an object key and its colon; pos_ is at the key's first byte.
std::optional<Failure> Reader::readKey() {
  skipSpace();
  if (atEnd()) return unexpectedEnd();
  if (in_[pos_] != '"') return invalid(in_[pos_], "looking for beginning of object key string");
  open_.back().key.clear();
  if (auto failure = readText(open_.back().key)) return failure;
  skipSpace();
  if (atEnd()) return unexpectedEnd();
  if (in_[pos_] != ':') return invalid(in_[pos_], "after object key");
  ++pos_;
  return std::nullopt;
}

// Starts the value at pos_: a scalar is read whole into `done`; a container is
// opened (or, when empty, read whole into `done`).
std::optional<Failure> Reader::beginValue(std::optional<JsonValue>& done) {
  skipSpace();
  if (atEnd()) return unexpectedEnd();
  JsonValue value;
  switch (const char c = in_[pos_]) {
    case '{':
    case '[': {
      const bool object = c == '{';
      JsonValue container = object ? JsonValue::MakeObject() : JsonValue::MakeArray();
      // A request is an object of three members: room for them at once.
      if (object && open_.empty()) container.reserveMembers(3);
      if (auto failure = push(std::move(container))) return failure;
      ++pos_;
      skipSpace();
      if (atEnd()) return unexpectedEnd();
      if (in_[pos_] == (object ? '}' : ']')) {
        ++pos_;
        done = std::move(open_.back().container);
        open_.pop_back();
        return std::nullopt;
      }
      return object ? readKey() : std::nullopt;
    }
    case '"': {
      std::string text;
      if (auto failure = readText(text)) return failure;
      done = JsonValue::MakeText(std::move(text));
      return std::nullopt;
    }
    case 't':
      if (auto failure = readLiteral("true", JsonValue::MakeBool(true), value)) return failure;
      break;
    case 'f':
      if (auto failure = readLiteral("false", JsonValue::MakeBool(false), value)) return failure;
      break;
    case 'n':
      if (auto failure = readLiteral("null", JsonValue(), value)) return failure;
      break;
    default:
      if (c != '-' && !isDigit(c)) return invalid(c, "looking for beginning of value");
      if (auto failure = readNumber(value)) return failure;
      break;
  }
  done = std::move(value);
  return std::nullopt;
}

// Places a finished value in its container and reads on past the separator or
// the closing brackets it leads to. `top` receives the finished top-level value.
std::optional<Failure> Reader::afterValue(JsonValue value, std::optional<JsonValue>& top) {
  for (;;) {
    if (open_.empty()) {
      top = std::move(value);
      return std::nullopt;
    }
    Open& open = open_.back();
    const bool object = open.container.isObject();
    if (object) {
      open.container.addMember(std::move(open.key), std::move(value));
      open.key = std::string();
    } else {
      open.container.append(std::move(value));
    }
    skipSpace();
    if (atEnd()) return unexpectedEnd();
    const char c = in_[pos_];
    if (c == ',') {
      ++pos_;
      return object ? readKey() : std::nullopt;
    }
    if (c != (object ? '}' : ']')) {
      return invalid(c, object ? "after object key:value pair" : "after array element");
    }
    ++pos_;
    value = std::move(open.container);
    open_.pop_back();
  }
}

std::variant<JsonValue, JsonError> Reader::run() {
  std::optional<JsonValue> top;
  while (!top) {
    std::optional<JsonValue> done;
    if (auto failure = beginValue(done)) return JsonError{std::move(failure->description)};
    if (!done) continue;  // a container was opened; its first value comes next
    if (auto failure = afterValue(std::move(*done), top)) {
      return JsonError{std::move(failure->description)};
    }
  }
  skipSpace();
  if (!atEnd()) return JsonError{invalid(in_[pos_], "after top-level value").description};
  if (rangeFault_) return JsonError{std::move(*rangeFault_)};
  return std::move(*top);
}

}  // namespace

std::variant<JsonValue, JsonError> DecodeJson(std::string_view line) {
  // Destroying a failed half-built tree is as iterative as any other.
  Reader reader(line);
  return reader.run();
}
