// The upper layer of the keyboard: narrows request values and picks the route
// for each character.
#include "key/key_ops.h"

#include <chrono>
#include <optional>
#include <string_view>
#include <thread>

#include "base/microsleep.h"
#include "key/deprecation.h"
#include "key/key_entry.h"
#include "key/keycode.h"
#include "key/keypress.h"
#include "key/utf8.h"

namespace {

bool isControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// The name a character is typed by: one character for the key route, a keysym
// name for the mapping route, nothing for control characters, which no key
// types. Tab and line feed are the Tab and Return keys; the quote and the
// backslash have keys of their own, so they are typed as themselves.
std::optional<std::string> characterName(char32_t c) {
  if (c == U'\t' || c == U'\n' || (c >= 0x20 && c <= 0x7E)) {
    return std::string(1, static_cast<char>(c));
  }
  if (isControl(c)) return std::nullopt;
  return unicodeKeysymName(c);
}

std::vector<std::string> toUC(const std::string& str) {
  std::vector<std::string> names;
  std::string_view text = str;
  while (!text.empty()) {
    if (auto name = characterName(takeCodePoint(text))) names.push_back(std::move(*name));
  }
  return names;
}

void MicroSleep(double milliseconds) { microsleep(milliseconds); }

void Sleep(int64_t seconds) {
  if (seconds > 0) std::this_thread::sleep_for(std::chrono::seconds(seconds));
}

}  // namespace

std::string KeyToggle(const std::string& key, const std::vector<std::string>& args) {
  if (args.size() > 3) {
    std::vector<const char*> keyArr;
    keyArr.reserve(args.size());
    for (const std::string& arg : args) keyArr.push_back(arg.c_str());
    return key_Toggles(key.c_str(), keyArr.data(), static_cast<int32_t>(keyArr.size()));
  }
  const auto argOrNull = [&args](size_t i) { return i < args.size() ? args[i].c_str() : "null"; };
  return key_toggle(key.c_str(), argOrNull(0), argOrNull(1), argOrNull(2));
}

void SetKeyDelay(int64_t delay) { set_keyboard_delay(static_cast<uintptr_t>(delay)); }

void TypeStr(const std::string& str, const std::vector<double>& args) {
  const double tm = args.size() > 0 ? args[0] : 0.0;
  const double tm1 = args.size() > 1 ? args[1] : 7.0;
  const std::vector<std::string> names = toUC(str);
  std::vector<unsigned long> keysyms;
  keysyms.reserve(names.size());
  for (const std::string& name : names) {
    keysyms.push_back(name.size() > 1 ? keysymForName(name.c_str()) : keyRouteKeysym(name[0]));
  }
  // The map-change pause comes once per change, not after every character
  // that is not on the keyboard: the placement already waited for clients,
  // and a pause per character would cap typing far below key speed.
  typeKeysyms(keysyms, [tm, tm1](bool placed) {
    if (placed) MicroSleep(tm1);
    MicroSleep(tm);
  });
}

void TypeStrDelay(const std::string& str, int64_t delay) {
  TypeStr(str);
  Sleep(delay);
}

void TypeString(const std::string& str, const std::vector<int64_t>& delay) {
  deprecationNotice("TypeString", "TypeStr");
  const int64_t cpm = delay.empty() ? 0 : delay[0];
  type_string_delayed(str.c_str(), static_cast<uintptr_t>(cpm));
}

void SetKeyboardDelay(int64_t delay) {
  deprecationNotice("SetKeyboardDelay", "SetKeyDelay");
  SetKeyDelay(delay);
}
