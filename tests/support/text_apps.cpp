// Chromium and xterm as typing targets that report their text exactly.
#include "support/text_apps.h"

#include "base/utf8.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "support/x_server.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kStartTimeout{60000};

// The page: the text area's value goes into the title, whitespace and the
// backslash escaped (titles collapse whitespace). Tab is taken by the text
// area instead of moving the focus; Escape empties it. The title starts with
// F while the text area has the focus (f otherwise) and the count of mouse
// presses, then a bar.
constexpr const char* kPage = R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>[f0|]</title></head>
<body style="margin:0">
<textarea id="t" autofocus spellcheck="false" autocomplete="off"
  style="width:100vw;height:100vh;box-sizing:border-box"></textarea>
<script>
const t = document.getElementById('t');
let clicks = 0;
let due = false;
function esc(v) {
  return v.replace(/[\\\s]/g, c =>
    c === '\\' ? '\\\\' : c === ' ' ? '\\s' : c === '\t' ? '\\t' : c === '\n' ? '\\n'
      : '\\u' + c.charCodeAt(0).toString(16).padStart(4, '0'));
}
function report() {
  due = false;
  const focused = document.hasFocus() && document.activeElement === t;
  document.title = '[' + (focused ? 'F' : 'f') + clicks + '|' + esc(t.value) + ']';
}
function soon() { if (!due) { due = true; setTimeout(report, 15); } }
t.addEventListener('input', soon);
t.addEventListener('keydown', e => {
  if (e.key === 'Tab') {
    e.preventDefault();
    t.setRangeText('\t', t.selectionStart, t.selectionEnd, 'end');
    soon();
  } else if (e.key === 'Escape') {
    e.preventDefault();
    t.value = '';
    report();
  }
});
document.addEventListener('mousedown', () => { clicks += 1; report(); });
window.addEventListener('focus', () => { t.focus(); report(); });
t.addEventListener('focus', report);
t.addEventListener('blur', report);
t.focus();
report();
</script></body></html>
)html";

std::string makeTempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "text-app.XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Undoes the page's escapes.
std::string unescape(const std::string& escaped) {
  std::string out;
  for (size_t i = 0; i < escaped.size(); ++i) {
    if (escaped[i] != '\\' || i + 1 >= escaped.size()) {
      out += escaped[i];
      continue;
    }
    const char kind = escaped[++i];
    if (kind == 's') out += ' ';
    else if (kind == 't') out += '\t';
    else if (kind == 'n') out += '\n';
    else if (kind == 'u' && i + 4 < escaped.size()) {
      desk::appendUtf8(out, static_cast<char32_t>(std::stoul(escaped.substr(i + 1, 4), nullptr, 16)));
      i += 4;
    } else {
      out += kind;
    }
  }
  return out;
}

bool hasClass(Display* display, Window window, const char* wanted) {
  XClassHint hint{};
  if (XGetClassHint(display, window, &hint) == 0) return false;
  const bool match = (hint.res_class != nullptr && strcasecmp(hint.res_class, wanted) == 0) ||
                     (hint.res_name != nullptr && strcasecmp(hint.res_name, wanted) == 0);
  if (hint.res_name != nullptr) XFree(hint.res_name);
  if (hint.res_class != nullptr) XFree(hint.res_class);
  return match;
}

// Waits for `done`, woken by events on `display` (when given) or by changes
// to files watched by `inotifyFd` (when not -1).
bool awaitCondition(Display* display, int inotifyFd, const std::function<bool()>& done,
                    milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (true) {
    if (display != nullptr) {
      while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
      }
    }
    if (inotifyFd >= 0) {
      char buffer[4096];
      while (read(inotifyFd, buffer, sizeof buffer) > 0) {
      }
    }
    if (done()) return true;
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd fds[2];
    nfds_t count = 0;
    if (display != nullptr) fds[count++] = {ConnectionNumber(display), POLLIN, 0};
    if (inotifyFd >= 0) fds[count++] = {inotifyFd, POLLIN, 0};
    // Bounded, so a condition that no watched event announces is seen too.
    poll(fds, count, static_cast<int>(std::min<long>(left.count(), 100)));
  }
}

}  // namespace

WindowManager::WindowManager() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return;
  const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", True);
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  const bool running = check != None &&
                       XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False,
                                          XA_WINDOW, &type, &format, &count, &after,
                                          &data) == Success &&
                       count == 1;
  if (data != nullptr) XFree(data);
  if (running) {
    ready_ = true;
  } else {
    pid_ = spawnWithDisplay({"openbox", "--sm-disable"}, DisplayString(display));
    ready_ = pid_ > 0 && awaitManagingWindowManager(pid_, display);
  }
  XCloseDisplay(display);
}

WindowManager::~WindowManager() { stopChild(pid_); }

TextApp::TextApp(Kind kind) : kind_(kind) {
  dir_ = makeTempDir();
  display_ = XOpenDisplay(nullptr);
  if (dir_.empty() || display_ == nullptr) return;
  std::vector<std::string> argv;
  const char* wantedClass = nullptr;
  if (kind_ == Kind::chromium) {
    std::ofstream(dir_ + "/page.html") << kPage;
    argv = {"chromium", "--no-sandbox", "--user-data-dir=" + dir_ + "/profile", "--no-first-run",
            "--disable-background-networking", "--disable-component-update", "--disable-sync",
            "--disable-gpu", "--disable-quic", "--no-default-browser-check",
            "--password-store=basic", "--ozone-platform=x11", "--test-type",
            "--disable-features=Translate", "--window-position=0,0", "--window-size=1000,700",
            "file://" + dir_ + "/page.html"};
    wantedClass = "chromium";
  } else {
    std::ofstream(dir_ + "/typed").flush();
    // No line editing, echo or flow control: every byte reaches cat at once;
    // Return still arrives as a line feed.
    argv = {"env", "LANG=C.UTF-8", "LC_ALL=C.UTF-8", "xterm", "-u8", "-geometry", "100x30+0+0",
            "-e", "sh", "-c",
            "stty -icanon -echo -ixon -isig -iexten && : > '" + dir_ + "/ready' && exec cat >> '" +
                dir_ + "/typed'"};
    wantedClass = "xterm";
  }
  pid_ = spawnWithDisplay(argv, DisplayString(display_));
  if (pid_ <= 0) return;
  const auto deadline = Clock::now() + kStartTimeout;
  while (Clock::now() < deadline && window_ == 0 && !childExited(pid_)) {
    if (const auto windows = managedWindows(display_)) {
      for (const unsigned long window : *windows) {
        if (hasClass(display_, window, wantedClass)) window_ = window;
      }
    }
    if (window_ == 0) std::this_thread::sleep_for(milliseconds(50));
  }
  if (window_ == 0) return;
  XSelectInput(display_, window_, PropertyChangeMask);
  XSync(display_, False);
  bool started = false;
  if (kind_ == Kind::chromium) {
    started = awaitCondition(display_, -1, [this] { return title().has_value(); },
                             kStartTimeout);
  } else {
    started = awaitCondition(nullptr, -1,
                             [this] { return std::filesystem::exists(dir_ + "/ready"); },
                             kStartTimeout);
  }
  if (!started) window_ = 0;
}

TextApp::~TextApp() {
  stopChild(pid_);
  if (display_ != nullptr) XCloseDisplay(display_);
  if (!dir_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
}

std::optional<std::string> TextApp::title() {
  const Atom name = XInternAtom(display_, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display_, window_, name, 0, 1 << 20, False, utf8, &type, &format, &count,
                         &after, &data) != Success ||
      data == nullptr) {
    return std::nullopt;
  }
  std::string all(reinterpret_cast<char*>(data), count);
  XFree(data);
  const size_t open = all.find('[');
  const size_t close = all.rfind(']');
  const size_t bar = all.find('|', open);
  if (open == std::string::npos || close == std::string::npos || bar == std::string::npos ||
      bar > close) {
    return std::nullopt;
  }
  return all.substr(open + 1, close - open - 1);
}

bool TextApp::activate() {
  if (window_ == 0) return false;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window_;
  event.xclient.message_type = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = 2;  // from a pager: honoured at once
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display_, DefaultRootWindow(display_), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XSync(display_, False);
  const auto focused = [this] {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display_, &focus, &revert);
    while (focus != 0 && focus != PointerRoot && focus != window_) {
      Window root = 0;
      Window parent = 0;
      Window* children = nullptr;
      unsigned count = 0;
      if (XQueryTree(display_, focus, &root, &parent, &children, &count) == 0) return false;
      if (children != nullptr) XFree(children);
      focus = parent == root ? 0 : parent;
    }
    if (focus != window_) return false;
    if (kind_ == Kind::xterm) return true;
    const auto now = title();
    return now && !now->empty() && (*now)[0] == 'F';
  };
  return awaitCondition(display_, -1, focused, milliseconds(10000));
}

std::optional<std::string> TextApp::text() {
  if (window_ == 0) return std::nullopt;
  if (kind_ == Kind::xterm) return readFile(dir_ + "/typed");
  const auto now = title();
  if (!now) return std::nullopt;
  return unescape(now->substr(now->find('|') + 1));
}

std::optional<int> TextApp::clicks() {
  if (kind_ != Kind::chromium) return std::nullopt;
  const auto now = title();
  if (!now || now->size() < 2) return std::nullopt;
  return std::atoi(now->c_str() + 1);
}

bool TextApp::waitForText(const std::string& expected, milliseconds timeout) {
  return waitUntil([&] { return text() == expected; }, timeout);
}

bool TextApp::waitUntil(const std::function<bool()>& done, milliseconds timeout) {
  if (window_ == 0) return false;
  if (kind_ == Kind::chromium) return awaitCondition(display_, -1, done, timeout);
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watch >= 0) inotify_add_watch(watch, (dir_ + "/typed").c_str(), IN_MODIFY);
  const bool got = awaitCondition(nullptr, watch, done, timeout);
  if (watch >= 0) close(watch);
  return got;
}

bool TextApp::clear() {
  if (window_ == 0) return false;
  if (kind_ == Kind::xterm) {
    // cat appends, so its next write lands at the new end.
    std::filesystem::resize_file(dir_ + "/typed", 0);
    return text() == "";
  }
  // Escape through XTest on the test's own connection would need the
  // extension here; the page empties itself on the key, which the test sends
  // through deskhand. So this only waits for the empty text.
  return waitForText("");
}

std::pair<int, int> TextApp::center() {
  XWindowAttributes attributes{};
  if (window_ == 0 || XGetWindowAttributes(display_, window_, &attributes) == 0) return {0, 0};
  int x = 0;
  int y = 0;
  Window child = 0;
  XTranslateCoordinates(display_, window_, DefaultRootWindow(display_), attributes.width / 2,
                        attributes.height / 2, &x, &y, &child);
  return {x, y};
}
