// Builds deskhand's virtual keyboard map with xkbcommon from the system's
// keyboard data, and places characters on printable keys on demand.
#include "wayland/xkb_map.h"

#include <algorithm>
#include <array>
#include <bit>
#include <map>
#include <thread>
#include <unordered_set>

namespace desk::wl {
namespace {

// The printable keys of a PC keyboard, in the order their slots are handed out.
constexpr std::array<const char*, 47> kPrintableKeys = {
    "AD01", "AD02", "AD03", "AD04", "AD05", "AD06", "AD07", "AD08", "AD09", "AD10", "AD11", "AD12",
    "AC01", "AC02", "AC03", "AC04", "AC05", "AC06", "AC07", "AC08", "AC09", "AC10", "AC11", "AB01",
    "AB02", "AB03", "AB04", "AB05", "AB06", "AB07", "AB08", "AB09", "AB10", "AE01", "AE02", "AE03",
    "AE04", "AE05", "AE06", "AE07", "AE08", "AE09", "AE10", "AE11", "AE12", "TLDE", "BKSL"};

// How many distinct keysyms one placement considers: as many as there are
// printable keys, so that a paragraph in one script needs one or two maps.
constexpr size_t kPlacementWindow = kPrintableKeys.size();

constexpr uint32_t kEvdevOffset = 8;

// How much the guard and settle times grow with the slowest recent round
// trip, and how fast that figure decays per round trip.
constexpr double kGuardPerRoundTrip = 5.0;
constexpr double kSettlePerRoundTrip = 2.0;
constexpr double kRoundTripDecay = 0.99;
constexpr double kMostLagMs = 500.0;
// The highest keycode X11 can express. Xwayland clips a map that goes beyond
// it, and X clients then find nothing on the keys up there.
constexpr xkb_keycode_t kHighestXKeycode = 255;

// The keycodes section of `keymap` without the keys X11 cannot express.
std::string keycodesUpToX(xkb_keymap* keymap) {
  std::string section = "  xkb_keycodes {\n    minimum = 8;\n    maximum = 255;\n";
  const xkb_keycode_t high = std::min(xkb_keymap_max_keycode(keymap), kHighestXKeycode);
  for (xkb_keycode_t code = std::max<xkb_keycode_t>(xkb_keymap_min_keycode(keymap), kEvdevOffset);
       code <= high; ++code) {
    if (const char* name = xkb_keymap_key_get_name(keymap, code)) {
      section += "    <" + std::string(name) + "> = " + std::to_string(code) + ";\n";
    }
  }
  for (xkb_led_index_t led = 0; led < xkb_keymap_num_leds(keymap); ++led) {
    if (const char* name = xkb_keymap_led_get_name(keymap, led)) {
      section += "    indicator " + std::to_string(led + 1) + " = \"" + name + "\";\n";
    }
  }
  return section + "  };\n";
}

// Whether `candidate` types what `keysym` types: the same keysym, or another
// keysym of the same printable character (Cyrillic_a and U0430 alike).
bool sameCharacter(uint32_t candidate, uint32_t keysym, uint32_t character) {
  if (candidate == keysym) return true;
  return character >= 0x20 && character != 0x7f && xkb_keysym_to_utf32(candidate) == character;
}

std::optional<KeyPlace> lookupBy(xkb_keymap* keymap, uint32_t keysym, bool exact) {
  const uint32_t character = exact ? 0 : xkb_keysym_to_utf32(keysym);
  std::optional<KeyPlace> best;
  int bestBits = 99;
  const xkb_keycode_t min = xkb_keymap_min_keycode(keymap);
  const xkb_keycode_t max = xkb_keymap_max_keycode(keymap);
  for (xkb_keycode_t code = std::max<xkb_keycode_t>(min, kEvdevOffset); code <= max; ++code) {
    const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(keymap, code, 0);
    for (xkb_level_index_t level = 0; level < levels; ++level) {
      const xkb_keysym_t* syms = nullptr;
      const int count = xkb_keymap_key_get_syms_by_level(keymap, code, 0, level, &syms);
      if (count != 1 || !sameCharacter(syms[0], keysym, character)) continue;
      std::array<xkb_mod_mask_t, 8> masks{};
      const size_t n = xkb_keymap_key_get_mods_for_level(keymap, code, 0, level, masks.data(),
                                                         masks.size());
      const xkb_mod_index_t lock = xkb_keymap_mod_get_index(keymap, XKB_MOD_NAME_CAPS);
      for (size_t i = 0; i < n; ++i) {
        // A level reached through Caps Lock would need a lock we never set.
        if (lock != XKB_MOD_INVALID && (masks[i] & (1u << lock))) continue;
        const int bits = std::popcount(masks[i]);
        if (bits < bestBits) {
          bestBits = bits;
          best = KeyPlace{code - kEvdevOffset, masks[i]};
        }
      }
      if (bestBits == 0) return best;
    }
  }
  return best;
}

std::optional<KeyPlace> lookup(xkb_keymap* keymap, uint32_t keysym) {
  if (auto place = lookupBy(keymap, keysym, true)) return place;
  return lookupBy(keymap, keysym, false);
}

std::string keysymName(uint32_t keysym) {
  std::array<char, 64> name{};
  if (xkb_keysym_get_name(keysym, name.data(), name.size()) <= 0) return {};
  return name.data();
}

}  // namespace

std::optional<KeyboardMap> KeyboardMap::create(std::string& error) {
  KeyboardMap map;
  map.context_.reset(xkb_context_new(XKB_CONTEXT_NO_FLAGS), XkbContextDeleter{});
  if (!map.context_) {
    error = "no xkbcommon context";
    return std::nullopt;
  }
  // The system's evdev keycodes once, to learn the keys' names; from then on
  // only those X11 can express.
  if (!map.compile({}, error)) return std::nullopt;
  map.keycodes_ = keycodesUpToX(map.keymap_.get());
  if (!map.compile({}, error)) return std::nullopt;
  map.plain_ = map.keymap_;
  return map;
}

bool KeyboardMap::compile(const std::vector<std::pair<std::string, uint32_t>>& overrides,
                          std::string& error) {
  std::string source =
      "xkb_keymap {\n" +
      (keycodes_.empty() ? std::string("  xkb_keycodes { include \"evdev+aliases(qwerty)\" };\n")
                         : keycodes_) +
      "  xkb_types { include \"complete\" };\n"
      "  xkb_compat { include \"complete\" };\n"
      "  xkb_symbols {\n"
      "    include \"pc+us+inet(evdev)\"\n";
  for (const auto& [key, keysym] : overrides) {
    source += "    replace key <" + key + "> { type = \"ONE_LEVEL\", symbols[Group1] = [ " +
              keysymName(keysym) + " ] };\n";
  }
  source += "  };\n};\n";
  std::shared_ptr<xkb_keymap> keymap(
      xkb_keymap_new_from_string(context_.get(), source.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                 XKB_KEYMAP_COMPILE_NO_FLAGS),
      XkbKeymapDeleter{});
  if (!keymap) {
    error = "the keyboard map did not compile (is xkb-data installed?)";
    return false;
  }
  char* text = xkb_keymap_get_as_string(keymap.get(), XKB_KEYMAP_FORMAT_TEXT_V1);
  if (text == nullptr) {
    error = "the keyboard map could not be written out";
    return false;
  }
  text_ = text;
  free(text);  // NOLINT: xkbcommon hands the text over with malloc
  keymap_ = std::move(keymap);
  return true;
}

std::optional<KeyPlace> KeyboardMap::find(uint32_t keysym) const {
  std::optional<KeyPlace> place = lookup(keymap_.get(), keysym);
  if (!place) return place;
  // A keysym of the plain map counts only on its own key there. Found
  // elsewhere (a keypad digit standing in for a digit whose key carries a
  // placed character), a modifier the host holds would make it type
  // something else, as it would on no X server.
  const std::optional<KeyPlace> own = lookupBy(plain_.get(), keysym, true);
  if (own && own->evdevCode != place->evdevCode) return std::nullopt;
  return place;
}

uint32_t KeyboardMap::modMask(const char* name) const {
  const xkb_mod_index_t index = xkb_keymap_mod_get_index(keymap_.get(), name);
  return index == XKB_MOD_INVALID ? 0 : (1u << index);
}

void KeyboardMap::pressed(uint32_t evdevCode) {
  // A client busy with earlier presses takes this one in only after them.
  takenInBy_ = std::max(takenInBy_, Clock::now()) + timing_.clientPress;
  lastPress_[evdevCode] = takenInBy_;
}

KeyboardMap::Clock::time_point KeyboardMap::reusableAt(uint32_t evdevCode) const {
  if (mapsTakenInOrder_) return {};
  const auto found = lastPress_.find(evdevCode);
  return found == lastPress_.end() ? Clock::time_point{} : found->second + guard();
}

void KeyboardMap::roundTripTook(std::chrono::duration<double, std::milli> took) {
  slowRoundTripMs_ = std::max(took.count(), slowRoundTripMs_ * kRoundTripDecay);
}

std::chrono::milliseconds KeyboardMap::guard() const {
  const double lagged = std::min(kGuardPerRoundTrip * slowRoundTripMs_, kMostLagMs);
  return std::max(timing_.guard, std::chrono::milliseconds(static_cast<int64_t>(lagged)));
}

std::chrono::milliseconds KeyboardMap::settle() const {
  if (mapsTakenInOrder_) return std::chrono::milliseconds(0);
  const double lagged = std::min(kSettlePerRoundTrip * slowRoundTripMs_, kMostLagMs);
  return std::max(timing_.settle, std::chrono::milliseconds(static_cast<int64_t>(lagged)));
}

bool KeyboardMap::placeFor(std::span<const uint32_t> upcoming, std::span<const uint32_t> keep,
                           std::string& error) {
  std::vector<uint32_t> wanted;
  std::unordered_set<uint32_t> seen;
  for (const uint32_t keysym : upcoming) {
    if (wanted.size() >= kPlacementWindow) break;
    if (keysym != 0 && seen.insert(keysym).second) wanted.push_back(keysym);
  }
  // Keys that must keep what they carry now: held ones, and those carrying a
  // keysym of the window (placed, or their own).
  std::unordered_set<uint32_t> reserved(keep.begin(), keep.end());
  std::vector<uint32_t> missing;
  std::map<std::string, uint32_t> overrides = overrides_;
  std::vector<std::string> changedKeys;
  for (const uint32_t keysym : wanted) {
    if (auto place = find(keysym)) {
      reserved.insert(place->evdevCode);
    } else if (auto own = lookup(plain_.get(), keysym)) {
      // Its own key carries a placed character now: the key gets it back.
      const char* name = xkb_keymap_key_get_name(plain_.get(), own->evdevCode + kEvdevOffset);
      if (name != nullptr && overrides.erase(name) > 0) changedKeys.emplace_back(name);
      reserved.insert(own->evdevCode);
    } else {
      missing.push_back(keysym);
    }
  }
  // The others, those pressed longest ago (or never) first.
  std::vector<std::pair<Clock::time_point, const char*>> candidates;
  for (const char* key : kPrintableKeys) {
    const xkb_keycode_t code = xkb_keymap_key_by_name(plain_.get(), key);
    if (code == XKB_KEYCODE_INVALID || reserved.count(code - kEvdevOffset)) continue;
    if (std::find(changedKeys.begin(), changedKeys.end(), key) != changedKeys.end()) continue;
    candidates.emplace_back(reusableAt(code - kEvdevOffset), key);
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  size_t next = 0;
  for (const auto& [reusable, key] : candidates) {
    if (next == missing.size()) break;
    const std::string name = keysymName(missing[next]);
    ++next;
    if (name.empty()) continue;
    overrides[key] = missing[next - 1];
    changedKeys.emplace_back(key);
  }
  if (changedKeys.empty()) {
    error = "no key is free for keysym " + std::to_string(upcoming.empty() ? 0 : upcoming[0]);
    return false;
  }
  // A client that is behind decodes a key with the map it holds when it gets
  // to the press: X clients of Xwayland fetch a new map only when they reach
  // its notification, so a key they have yet to take in must not change its
  // meaning. Nor may changes come faster than the compositor and Xwayland
  // compile them.
  Clock::time_point notBefore = lastChange_ + timing_.leastBetweenChanges;
  for (const std::string& key : changedKeys) {
    const xkb_keycode_t code = xkb_keymap_key_by_name(plain_.get(), key.c_str());
    if (code != XKB_KEYCODE_INVALID) notBefore = std::max(notBefore, reusableAt(code - kEvdevOffset));
  }
  std::this_thread::sleep_until(std::min(notBefore, Clock::now() + timing_.longestWait));
  std::vector<std::pair<std::string, uint32_t>> list(overrides.begin(), overrides.end());
  if (!compile(list, error)) return false;
  overrides_ = std::move(overrides);
  lastChange_ = Clock::now();
  return true;
}

}  // namespace desk::wl
