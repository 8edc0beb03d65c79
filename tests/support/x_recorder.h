// The tests' own X client: a focused window over the whole screen that records
// the pointer and key events it receives, so a test can check what synthetic
// input really reached an application.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

typedef struct _XDisplay Display;
struct _XkbDesc;

// Lower-case names: the upper-case ones are Xlib macros.
enum class EventKind { keyPress, keyRelease, buttonPress, buttonRelease, motion };

struct RecordedEvent {
  EventKind kind = EventKind::keyPress;
  unsigned keycode = 0;     // key events
  unsigned state = 0;       // modifier and button mask before the event
  unsigned long keysym = 0; // key events: keycode and state through the keyboard map of that moment
  std::string text;         // key presses: the UTF-8 text the key produces ("\n" for Return, "\t" for Tab)
  unsigned button = 0;      // button events
  int rootX = 0;
  int rootY = 0;
  unsigned long time = 0;   // server time, milliseconds
};

struct PointerPosition {
  int x = 0;
  int y = 0;
  bool operator==(const PointerPosition&) const = default;
};

// How key events become keysyms: by the core protocol's rule for group 1
// (Shift and Lock only), or by the keyboard extension's description of the
// moment, with the group and every level (AltGr included) the event's state
// selects, as toolkit clients decode them.
enum class KeyDecoding { core, keyboardExtension };

// The pointer on the root window of DISPLAY (or `display`), read on a
// connection of its own; nullopt when the display cannot be opened.
std::optional<PointerPosition> pointerPosition(const char* display = nullptr);

// Opens its own connections on DISPLAY (or `display`). A thread reads the
// events as they come and refetches the keyboard map the moment the server
// reports a change, before it decodes the key events behind that report; so a
// key is decoded with the map that was in force when it was pressed, unless a
// further map change lands within the round trip of that fetch. The text of a
// key applies Shift and Lock only (no Control characters). Check ready()
// before use; the recorder must not outlive its X server.
class XRecorder {
 public:
  using Events = std::vector<RecordedEvent>;
  using milliseconds = std::chrono::milliseconds;

  explicit XRecorder(const char* display = nullptr, KeyDecoding decoding = KeyDecoding::core);
  ~XRecorder();
  XRecorder(const XRecorder&) = delete;
  XRecorder& operator=(const XRecorder&) = delete;

  // True once the window is mapped, covers the screen and has the input focus.
  [[nodiscard]] bool ready() const { return ready_; }
  [[nodiscard]] unsigned long window() const { return window_; }

  // Round trip on the recording connection: every event the server generated
  // before this call has been recorded when it returns true.
  bool sync(milliseconds timeout = milliseconds(5000));
  [[nodiscard]] Events events() const;
  void clear();
  // Waits until `predicate` holds for the recorded events; true if it did.
  bool waitFor(const std::function<bool(const Events&)>& predicate,
               milliseconds timeout = milliseconds(5000));
  // The text of all recorded key presses, concatenated.
  [[nodiscard]] std::string typedText() const;
  // Waits until typedText() equals `expected`; true if it did.
  bool waitForText(const std::string& expected, milliseconds timeout = milliseconds(5000));
  // The pointer position read back from a second connection.
  [[nodiscard]] std::optional<PointerPosition> pointer() const;
  // Gives the input focus back to the recorder's window (after a test moved it).
  bool refocus();

 private:
  void run();
  void handle(void* event);
  void loadKeyboardMap();
  bool waitFocused(milliseconds timeout);

  Display* display_ = nullptr;  // owned; used by the reader thread once it runs
  Display* query_ = nullptr;    // owned; pointer queries and focus, under queryMutex_
  unsigned long window_ = 0;
  bool ready_ = false;
  int wakeRead_ = -1;
  int wakeWrite_ = -1;

  // The core keyboard map as the reader thread last fetched it.
  int xkbEventBase_ = -1;
  int minKeycode_ = 0;
  int keysymsPerKeycode_ = 0;
  std::vector<unsigned long> keymap_;
  KeyDecoding decoding_ = KeyDecoding::core;
  _XkbDesc* xkb_ = nullptr;  // owned; the description in force, for KeyDecoding::keyboardExtension

  mutable std::mutex mutex_;  // guards the fields below
  std::condition_variable changed_;
  Events events_;
  uint64_t syncsAsked_ = 0;
  uint64_t syncsDone_ = 0;
  bool stopping_ = false;

  mutable std::mutex queryMutex_;
  std::thread reader_;
};
