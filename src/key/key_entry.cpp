// Validation of key requests before anything reaches the X server.
#include "key/key_entry.h"

#include <X11/XF86keysym.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <atomic>
#include <cstring>

#include "base/microsleep.h"
#include "key/keypress.h"

const KeyNames key_names[107] = {
    {"backspace", XK_BackSpace},
    {"delete", XK_Delete},
    {"enter", XK_Return},
    {"tab", XK_Tab},
    {"esc", XK_Escape},
    {"escape", XK_Escape},
    {"up", XK_Up},
    {"down", XK_Down},
    {"right", XK_Right},
    {"left", XK_Left},
    {"home", XK_Home},
    {"end", XK_End},
    {"pageup", XK_Page_Up},
    {"pagedown", XK_Page_Down},
    {"f1", XK_F1},
    {"f2", XK_F2},
    {"f3", XK_F3},
    {"f4", XK_F4},
    {"f5", XK_F5},
    {"f6", XK_F6},
    {"f7", XK_F7},
    {"f8", XK_F8},
    {"f9", XK_F9},
    {"f10", XK_F10},
    {"f11", XK_F11},
    {"f12", XK_F12},
    {"f13", XK_F13},
    {"f14", XK_F14},
    {"f15", XK_F15},
    {"f16", XK_F16},
    {"f17", XK_F17},
    {"f18", XK_F18},
    {"f19", XK_F19},
    {"f20", XK_F20},
    {"f21", XK_F21},
    {"f22", XK_F22},
    {"f23", XK_F23},
    {"f24", XK_F24},
    {"cmd", K_META},
    {"lcmd", K_LMETA},
    {"rcmd", K_RMETA},
    {"command", K_META},
    {"alt", K_ALT},
    {"lalt", K_LALT},
    {"ralt", K_RALT},
    {"ctrl", K_CONTROL},
    {"lctrl", K_LCONTROL},
    {"rctrl", K_RCONTROL},
    {"control", K_CONTROL},
    {"shift", K_SHIFT},
    {"lshift", K_LSHIFT},
    {"rshift", K_RSHIFT},
    {"right_shift", K_RSHIFT},
    {"capslock", XK_Shift_Lock},
    {"space", XK_space},
    {"print", XK_Print},
    {"printscreen", XK_Print},
    {"insert", XK_Insert},
    {"menu", K_MENU},
    {"audio_mute", XF86XK_AudioMute},
    {"audio_vol_down", XF86XK_AudioLowerVolume},
    {"audio_vol_up", XF86XK_AudioRaiseVolume},
    {"audio_play", XF86XK_AudioPlay},
    {"audio_stop", XF86XK_AudioStop},
    {"audio_pause", XF86XK_AudioPause},
    {"audio_prev", XF86XK_AudioPrev},
    {"audio_next", XF86XK_AudioNext},
    {"audio_rewind", XF86XK_AudioRewind},
    {"audio_forward", XF86XK_AudioForward},
    {"audio_repeat", XF86XK_AudioRepeat},
    {"audio_random", XF86XK_AudioRandomPlay},
    {"num0", XK_KP_0},
    {"num1", XK_KP_1},
    {"num2", XK_KP_2},
    {"num3", XK_KP_3},
    {"num4", XK_KP_4},
    {"num5", XK_KP_5},
    {"num6", XK_KP_6},
    {"num7", XK_KP_7},
    {"num8", XK_KP_8},
    {"num9", XK_KP_9},
    {"num_lock", XK_Num_Lock},
    {"num.", XK_KP_Decimal},
    {"num+", XK_KP_Add},
    {"num-", XK_KP_Subtract},
    {"num*", XK_KP_Multiply},
    {"num/", XK_KP_Divide},
    {"num_clear", K_NUMPAD_CLEAR},
    {"num_enter", XK_KP_Enter},
    {"num_equal", XK_KP_Equal},
    {"numpad_0", XK_KP_0},
    {"numpad_1", XK_KP_1},
    {"numpad_2", XK_KP_2},
    {"numpad_3", XK_KP_3},
    {"numpad_4", XK_KP_4},
    {"numpad_5", XK_KP_5},
    {"numpad_6", XK_KP_6},
    {"numpad_7", XK_KP_7},
    {"numpad_8", XK_KP_8},
    {"numpad_9", XK_KP_9},
    {"numpad_lock", XK_Num_Lock},
    {"lights_mon_up", XF86XK_MonBrightnessUp},
    {"lights_mon_down", XF86XK_MonBrightnessDown},
    {"lights_kbd_toggle", XF86XK_KbdLightOnOff},
    {"lights_kbd_up", XF86XK_KbdBrightnessUp},
    {"lights_kbd_down", XF86XK_KbdBrightnessDown},
    {nullptr, K_NOT_A_KEY},
};

namespace {

std::atomic<int32_t> keyboardDelay{0};

constexpr const char* kInvalidState = "Invalid key state specified.";
constexpr const char* kInvalidFlag = "Invalid key flag specified.";
constexpr const char* kNullFlag = "Null pointer in key flag.";
constexpr const char* kInvalidCode = "Invalid key code specified.";
constexpr const char* kNullCode = "Null pointer in key code.";

bool equal(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

struct ModifierName {
  const char* name;
  MMKeyFlags flag;
};
constexpr ModifierName kModifierNames[] = {
    {"alt", MOD_ALT},         {"ralt", MOD_ALT},         {"lalt", MOD_ALT},
    {"command", MOD_META},    {"cmd", MOD_META},         {"rcmd", MOD_META},
    {"lcmd", MOD_META},       {"control", MOD_CONTROL},  {"ctrl", MOD_CONTROL},
    {"rctrl", MOD_CONTROL},   {"lctrl", MOD_CONTROL},    {"shift", MOD_SHIFT},
    {"right_shift", MOD_SHIFT}, {"rshift", MOD_SHIFT},   {"lshift", MOD_SHIFT},
    {"none", MOD_NONE},
};

// "down" presses, "up" releases; anything else is no state.
bool parseState(const char* d, bool* down) {
  if (equal(d, "down")) {
    *down = true;
    return true;
  }
  if (equal(d, "up")) {
    *down = false;
    return true;
  }
  return false;
}

const char* flagStatusText(int status) { return status == -1 ? kNullFlag : kInvalidFlag; }
const char* codeStatusText(int status) { return status == -1 ? kNullCode : kInvalidCode; }

// The steps both entry functions share once state and modifiers are known.
const char* toggleNamedKey(const char* k, bool down, MMKeyFlags flags) {
  MMKeyCode key = K_NOT_A_KEY;
  if (const int status = CheckKeyCodes(k, &key); status != 0) return codeStatusText(status);
  toggleKeyCode(key, down, flags);
  microsleep(static_cast<double>(keyboardDelay.load()));
  return "";
}

}  // namespace

int CheckKeyCodes(const char* k, MMKeyCode* key) {
  if (key == nullptr) return -1;
  if (k[0] != '\0' && k[1] == '\0') {
    *key = keyCodeForChar(k[0]);
    return 0;
  }
  *key = K_NOT_A_KEY;
  for (const KeyNames* row = key_names; row->name != nullptr; ++row) {
    if (equal(k, row->name)) {
      *key = row->key;
      break;
    }
  }
  return *key == K_NOT_A_KEY ? -2 : 0;
}

int CheckKeyFlags(const char* f, MMKeyFlags* flags) {
  if (flags == nullptr) return -1;
  for (const ModifierName& modifier : kModifierNames) {
    if (equal(f, modifier.name)) {
      *flags = modifier.flag;
      return 0;
    }
  }
  return -2;
}

int GetFlagsFromValue(const char* const value[], MMKeyFlags* flags, int32_t num) {
  if (flags == nullptr) return -1;
  for (int32_t i = 0; i < num; ++i) {
    MMKeyFlags flag = MOD_NONE;
    if (const int status = CheckKeyFlags(value[i], &flag); status != 0) return status;
    *flags |= flag;
  }
  return 0;
}

void set_keyboard_delay(uintptr_t val) {
  keyboardDelay = static_cast<int32_t>(static_cast<uint32_t>(val));
}

int32_t get_keyboard_delay() { return keyboardDelay.load(); }

const char* key_toggle(const char* k, const char* d, const char* akey, const char* keyT) {
  MMKeyFlags flags = MOD_NONE;
  bool down = false;
  if (!parseState(d, &down)) return kInvalidState;
  if (!equal(akey, "null")) {
    int status = 0;
    if (equal(keyT, "null")) {
      status = CheckKeyFlags(akey, &flags);
    } else {
      const char* const names[] = {akey, keyT};
      status = GetFlagsFromValue(names, &flags, 2);
    }
    if (status != 0) return flagStatusText(status);
  }
  return toggleNamedKey(k, down, flags);
}

const char* key_Toggles(const char* k, const char* const keyArr[], int32_t num) {
  MMKeyFlags flags = MOD_NONE;
  bool down = false;
  // An empty array has no state, which is the state check's failure.
  if (num < 1 || !parseState(keyArr[0], &down)) return kInvalidState;
  if (const int status = GetFlagsFromValue(keyArr + 1, &flags, num - 1); status != 0) {
    return flagStatusText(status);
  }
  return toggleNamedKey(k, down, flags);
}

void type_string_delayed(const char* str, uintptr_t cpm) {
  typeStringDelayed(str, static_cast<uint32_t>(cpm));
}
