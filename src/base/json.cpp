// The JSON reader. Its error texts name the first offending byte and what the
// grammar expected there, the wording the host's tooling already knows.
#include "base/json.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

#include "base/utf8.h"

namespace desk {

namespace {
const JsonValue kNoValue{};
}  // namespace

JsonItems JsonValue::items() const {
  if (kind_ != Kind::Array && kind_ != Kind::Object) return {};
  return {this + 1, this + span_, count_};
}

const JsonValue* JsonValue::member(std::string_view name) const {
  if (kind_ != Kind::Object) return nullptr;
  const JsonValue* found = nullptr;
  for (const JsonValue& value : items()) {
    if (value.name_ == name) found = &value;
  }
  return found;
}

const JsonValue& JsonDocument::root() const { return values_.empty() ? kNoValue : values_.front(); }

namespace {

bool isJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Bytes a text holds as they are: everything but the quotation mark, the
// reverse solidus, control characters and the bytes of multi-byte characters.
constexpr std::array<bool, 256> kPlainTextByte = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
  return plain;
}();

// How many bytes of `text` are 0x80 or above, eight at a time.
std::size_t highBytes(std::string_view text) {
  constexpr uint64_t kHighBits = 0x8080808080808080;
  std::size_t count = 0;
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, text.data() + i, sizeof word);
    // One bit per high byte, moved to the bottom of its byte, summed by the multiply.
    count += static_cast<std::size_t>((((word & kHighBits) >> 7) * 0x0101010101010101) >> 56);
  }
  for (; i < text.size(); ++i) count += static_cast<unsigned char>(text[i]) >> 7;
  return count;
}

// Up to this many digits an integer is exact in a double, and in an int64_t
// on the way there.
constexpr std::size_t kExactDigits = 15;

// The value of a literal of digits only (an optional minus sign first), when
// it is short enough to be read without rounding.
std::optional<double> exactInteger(std::string_view literal) {
  const bool negative = literal[0] == '-';
  const std::string_view digits = literal.substr(negative ? 1 : 0);
  if (digits.size() > kExactDigits) return std::nullopt;
  int64_t value = 0;
  for (const char c : digits) {
    if (!isDigit(c)) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  const double magnitude = static_cast<double>(value);
  return negative ? -magnitude : magnitude;
}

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

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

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

}  // namespace

// A single pass over the line; the open containers are chained through the
// values themselves, so nesting costs neither call depth nor a stack of its
// own. Values go into the document in the order they begin; a container learns
// its extent when it closes.
class JsonReader {
 public:
  // The document keeps a copy of the line, which the values of texts kept as
  // written view, and room after it for texts rewritten as they decode.
  explicit JsonReader(std::string_view line) {
    // A byte of the line becomes at most three of a rewritten text (a stray
    // byte of 0x80 or above turns into U+FFFD; every escape shrinks), so the
    // room never runs out and no view ever moves.
    const std::size_t room = line.size() + 2 * highBytes(line);
    document_.bytes_ = std::make_unique_for_overwrite<char[]>(line.size() + room);
    bytes_ = document_.bytes_.get();
    if (!line.empty()) std::memcpy(bytes_, line.data(), line.size());
    in_ = std::string_view(bytes_, line.size());
    used_ = line.size();
    document_.values_.reserve(8);
  }

  std::variant<JsonDocument, JsonError> run();

 private:
  bool atEnd() const { return pos_ >= in_.size(); }
  // Inside a token, the end of input reads as a space, so an unfinished token
  // is reported at the place where it stopped.
  char tokenChar() const { return atEnd() ? ' ' : in_[pos_]; }
  void skipPlainText() {
    const char* at = in_.data() + pos_;
    const char* const end = in_.data() + in_.size();
    while (at < end && kPlainTextByte[static_cast<unsigned char>(*at)]) ++at;
    pos_ = static_cast<std::size_t>(at - in_.data());
  }
  void skipSpace() {
    while (!atEnd() && isJsonSpace(in_[pos_])) ++pos_;
  }
  Failure invalid(char c, std::string_view where) const {
    return {"invalid character " + quoteChar(static_cast<unsigned char>(c)) + " " +
            std::string(where)};
  }
  static Failure unexpectedEnd() { return {"unexpected end of JSON input"}; }

  void put(char c) { bytes_[used_++] = c; }
  void put(std::string_view run) {
    if (run.empty()) return;
    std::memcpy(bytes_ + used_, run.data(), run.size());
    used_ += run.size();
  }
  void putCodePoint(char32_t codePoint) { used_ += encodeUtf8(codePoint, bytes_ + used_); }

  JsonValue& add(JsonValue::Kind kind);
  std::optional<Failure> beginValue(bool& done);
  std::optional<Failure> readKey();
  std::optional<Failure> readText(std::string_view& out);
  std::optional<Failure> rewriteText(std::size_t begin, std::string_view& out);
  std::optional<Failure> readEscape();
  std::optional<Failure> readHex4(uint32_t& out);
  std::optional<Failure> readNumber();
  std::optional<Failure> readLiteral(std::string_view word);
  std::optional<Failure> afterValue(bool& top);

  std::string_view in_;
  std::size_t pos_ = 0;
  JsonDocument document_;
  char* bytes_ = nullptr;
  std::size_t used_ = 0;
  // Where the innermost open container is in values_ (kNone at the top). An
  // open container's span_ holds where the one around it is until it closes.
  std::size_t open_ = kNone;
  std::size_t depth_ = 0;  // containers open
  std::string_view key_;           // the name of the member being read
  // A number beyond the double range is reported only when the line is
  // otherwise well formed: syntax faults anywhere in the line come first.
  std::optional<std::string> rangeFault_;
};

// Adds the value that begins here, counted in its container.
JsonValue& JsonReader::add(JsonValue::Kind kind) {
  std::vector<JsonValue>& values = document_.values_;
  std::string_view name;
  if (open_ != kNone) {
    JsonValue& container = values[open_];
    ++container.count_;
    if (container.isObject()) name = key_;
  }
  JsonValue& value = values.emplace_back();
  value.kind_ = kind;
  value.name_ = name;
  return value;
}

std::optional<Failure> JsonReader::readHex4(uint32_t& out) {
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
std::optional<Failure> JsonReader::readEscape() {
  ++pos_;
  const char c = tokenChar();
  switch (c) {
    case '"': case '\\': case '/': put(c); ++pos_; return std::nullopt;
    case 'b': put('\b'); ++pos_; return std::nullopt;
    case 'f': put('\f'); ++pos_; return std::nullopt;
    case 'n': put('\n'); ++pos_; return std::nullopt;
    case 'r': put('\r'); ++pos_; return std::nullopt;
    case 't': put('\t'); ++pos_; return std::nullopt;
    case 'u': break;
    default: return invalid(c, "in string escape code");
  }
  ++pos_;
  uint32_t unit = 0;
  if (auto failure = readHex4(unit)) return failure;
  if (unit < 0xd800 || unit > 0xdfff) {
    putCodePoint(unit);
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
      putCodePoint(0x10000 + ((unit - 0xd800) << 10) + (low - 0xdc00));
      return std::nullopt;
    }
  }
  putCodePoint(kReplacementCharacter);
  return std::nullopt;
}

// Reads the text whose opening quotation mark is at pos_; `out` views it in
// the document.
std::optional<Failure> JsonReader::readText(std::string_view& out) {
  ++pos_;
  const std::size_t begin = pos_;
  for (;;) {
    skipPlainText();
    if (atEnd()) return unexpectedEnd();
    const unsigned char c = static_cast<unsigned char>(in_[pos_]);
    if (c == '"') {
      out = in_.substr(begin, pos_ - begin);  // kept as written
      ++pos_;
      return std::nullopt;
    }
    if (c < 0x80) break;
    const Utf8Character character = decodeUtf8(in_.substr(pos_));
    if (!character.valid) break;
    pos_ += character.length;
  }
  return rewriteText(begin, out);
}

// Reads on in a text that cannot be kept as written (an escape, a stray byte
// or a fault at pos_), writing it out decoded from `begin` on.
std::optional<Failure> JsonReader::rewriteText(std::size_t begin, std::string_view& out) {
  const std::size_t rewritten = used_;
  put(in_.substr(begin, pos_ - begin));
  for (;;) {
    // Copy the run of plain bytes in one go; the loop below handles the rest.
    const std::size_t run = pos_;
    skipPlainText();
    put(in_.substr(run, pos_ - run));
    if (atEnd()) return unexpectedEnd();
    const unsigned char c = static_cast<unsigned char>(in_[pos_]);
    if (c == '"') {
      ++pos_;
      out = std::string_view(bytes_ + rewritten, used_ - rewritten);
      return std::nullopt;
    }
    if (c == '\\') {
      if (auto failure = readEscape()) return failure;
    } else if (c < 0x20) {
      return invalid(static_cast<char>(c), "in string literal");
    } else {
      const Utf8Character character = decodeUtf8(in_.substr(pos_));
      if (!character.valid) {
        putCodePoint(kReplacementCharacter);
        ++pos_;
      } else {
        put(in_.substr(pos_, character.length));
        pos_ += character.length;
      }
    }
  }
}

std::optional<Failure> JsonReader::readNumber() {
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
  if (const std::optional<double> exact = exactInteger(literal)) {
    add(JsonValue::Kind::Number).number_ = *exact;
    return std::nullopt;
  }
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
  add(JsonValue::Kind::Number).number_ = value;
  return std::nullopt;
}

// Reads true, false or null, whose first letter is at pos_.
std::optional<Failure> JsonReader::readLiteral(std::string_view word) {
  ++pos_;  // the first letter brought us here
  for (std::size_t i = 1; i < word.size(); ++i) {
    if (tokenChar() != word[i]) {
      return invalid(tokenChar(), "in literal " + std::string(word) + " (expecting " +
                                      quoteChar(static_cast<unsigned char>(word[i])) + ")");
    }
    ++pos_;
  }
  if (word == "null") {
    add(JsonValue::Kind::Null);
  } else {
    add(JsonValue::Kind::Bool).boolean_ = word == "true";
  }
  return std::nullopt;
}

// Reads an object key and its colon; pos_ is at the key's first byte.
std::optional<Failure> JsonReader::readKey() {
  skipSpace();
  if (atEnd()) return unexpectedEnd();
  if (in_[pos_] != '"') return invalid(in_[pos_], "looking for beginning of object key string");
  if (auto failure = readText(key_)) return failure;
  skipSpace();
  if (atEnd()) return unexpectedEnd();
  if (in_[pos_] != ':') return invalid(in_[pos_], "after object key");
  ++pos_;
  return std::nullopt;
}

// Starts the value at pos_: a scalar is read whole (`done`); a container is
// opened, or read whole when empty.
std::optional<Failure> JsonReader::beginValue(bool& done) {
  done = true;
  skipSpace();
  if (atEnd()) return unexpectedEnd();
  switch (const char c = in_[pos_]) {
    case '{':
    case '[': {
      const bool object = c == '{';
      if (depth_ >= kMaxJsonDepth) return Failure{"exceeded max depth"};
      JsonValue& container = add(object ? JsonValue::Kind::Object : JsonValue::Kind::Array);
      ++pos_;
      skipSpace();
      if (atEnd()) return unexpectedEnd();
      if (in_[pos_] == (object ? '}' : ']')) {
        ++pos_;
        return std::nullopt;
      }
      container.span_ = open_;
      open_ = document_.values_.size() - 1;
      ++depth_;
      done = false;
      return object ? readKey() : std::nullopt;
    }
    case '"': {
      std::string_view text;
      if (auto failure = readText(text)) return failure;
      add(JsonValue::Kind::Text).text_ = text;
      return std::nullopt;
    }
    case 't': return readLiteral("true");
    case 'f': return readLiteral("false");
    case 'n': return readLiteral("null");
    default:
      if (c != '-' && !isDigit(c)) return invalid(c, "looking for beginning of value");
      return readNumber();
  }
}

// After a finished value: reads on past the separator or the closing brackets
// it leads to. `top` is set once the top-level value is finished.
std::optional<Failure> JsonReader::afterValue(bool& top) {
  for (;;) {
    if (open_ == kNone) {
      top = true;
      return std::nullopt;
    }
    std::vector<JsonValue>& values = document_.values_;
    JsonValue& container = values[open_];
    const bool object = container.isObject();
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
    const std::size_t closed = open_;
    open_ = container.span_;
    container.span_ = values.size() - closed;
    --depth_;
  }
}

std::variant<JsonDocument, JsonError> JsonReader::run() {
  bool top = false;
  while (!top) {
    bool done = false;
    if (auto failure = beginValue(done)) return JsonError{std::move(failure->description)};
    if (!done) continue;  // a container was opened; its first value comes next
    if (auto failure = afterValue(top)) return JsonError{std::move(failure->description)};
  }
  skipSpace();
  if (!atEnd()) return JsonError{invalid(in_[pos_], "after top-level value").description};
  if (rangeFault_) return JsonError{std::move(*rangeFault_)};
  return std::move(document_);
}

std::variant<JsonDocument, JsonError> decodeJson(std::string_view line) {
  JsonReader reader(line);
  return reader.run();
}

}  // namespace desk
