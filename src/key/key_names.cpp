// The key names of "KeyToggle" and the keysyms they stand for.
#include "key/key_names.h"

#include "desktop/keysyms.h"

namespace desk {
namespace {

struct KeyName {
  std::string_view name;
  Keysym keysym;  // 0: a name the protocol knows that names no key
};

// X keysym values (keysymdef.h, XF86keysym.h).
constexpr KeyName kKeyNames[] = {
    {"backspace", 0xFF08},
    {"delete", 0xFFFF},
    {"enter", 0xFF0D},
    {"tab", 0xFF09},
    {"esc", 0xFF1B},
    {"escape", 0xFF1B},
    {"up", 0xFF52},
    {"down", 0xFF54},
    {"right", 0xFF53},
    {"left", 0xFF51},
    {"home", 0xFF50},
    {"end", 0xFF57},
    {"pageup", 0xFF55},
    {"pagedown", 0xFF56},
    {"f1", 0xFFBE},
    {"f2", 0xFFBF},
    {"f3", 0xFFC0},
    {"f4", 0xFFC1},
    {"f5", 0xFFC2},
    {"f6", 0xFFC3},
    {"f7", 0xFFC4},
    {"f8", 0xFFC5},
    {"f9", 0xFFC6},
    {"f10", 0xFFC7},
    {"f11", 0xFFC8},
    {"f12", 0xFFC9},
    {"f13", 0xFFCA},
    {"f14", 0xFFCB},
    {"f15", 0xFFCC},
    {"f16", 0xFFCD},
    {"f17", 0xFFCE},
    {"f18", 0xFFCF},
    {"f19", 0xFFD0},
    {"f20", 0xFFD1},
    {"f21", 0xFFD2},
    {"f22", 0xFFD3},
    {"f23", 0xFFD4},
    {"f24", 0xFFD5},
    {"cmd", 0xFFEB},
    {"lcmd", 0xFFEB},
    {"rcmd", 0xFFEC},
    {"command", 0xFFEB},
    {"alt", 0xFFE9},
    {"lalt", 0xFFE9},
    {"ralt", 0xFFEA},
    {"ctrl", 0xFFE3},
    {"lctrl", 0xFFE3},
    {"rctrl", 0xFFE4},
    {"control", 0xFFE3},
    {"shift", 0xFFE1},
    {"lshift", 0xFFE1},
    {"rshift", 0xFFE2},
    {"right_shift", 0xFFE2},
    {"capslock", 0xFFE6},
    {"space", 0x20},
    {"print", 0xFF61},
    {"printscreen", 0xFF61},
    {"insert", 0xFF63},
    {"menu", 0x0},
    {"audio_mute", 0x1008FF12},
    {"audio_vol_down", 0x1008FF11},
    {"audio_vol_up", 0x1008FF13},
    {"audio_play", 0x1008FF14},
    {"audio_stop", 0x1008FF15},
    {"audio_pause", 0x1008FF31},
    {"audio_prev", 0x1008FF16},
    {"audio_next", 0x1008FF17},
    {"audio_rewind", 0x1008FF3E},
    {"audio_forward", 0x1008FF97},
    {"audio_repeat", 0x1008FF98},
    {"audio_random", 0x1008FF99},
    {"num0", 0xFFB0},
    {"num1", 0xFFB1},
    {"num2", 0xFFB2},
    {"num3", 0xFFB3},
    {"num4", 0xFFB4},
    {"num5", 0xFFB5},
    {"num6", 0xFFB6},
    {"num7", 0xFFB7},
    {"num8", 0xFFB8},
    {"num9", 0xFFB9},
    {"num_lock", 0xFF7F},
    {"num.", 0xFFAE},
    {"num+", 0xFFAB},
    {"num-", 0xFFAD},
    {"num*", 0xFFAA},
    {"num/", 0xFFAF},
    {"num_clear", 0x0},
    {"num_enter", 0xFF8D},
    {"num_equal", 0xFFBD},
    {"numpad_0", 0xFFB0},
    {"numpad_1", 0xFFB1},
    {"numpad_2", 0xFFB2},
    {"numpad_3", 0xFFB3},
    {"numpad_4", 0xFFB4},
    {"numpad_5", 0xFFB5},
    {"numpad_6", 0xFFB6},
    {"numpad_7", 0xFFB7},
    {"numpad_8", 0xFFB8},
    {"numpad_9", 0xFFB9},
    {"numpad_lock", 0xFF7F},
    {"lights_mon_up", 0x1008FF02},
    {"lights_mon_down", 0x1008FF03},
    {"lights_kbd_toggle", 0x1008FF04},
    {"lights_kbd_up", 0x1008FF05},
    {"lights_kbd_down", 0x1008FF06},
};

}  // namespace

std::optional<Keysym> keysymOfKeyName(std::string_view name) {
  if (name.size() == 1) return keysymOfCharacter(name[0]);
  for (const KeyName& row : kKeyNames) {
    if (row.name == name) return row.keysym != 0 ? std::optional(row.keysym) : std::nullopt;
  }
  return std::nullopt;
}

}  // namespace desk
