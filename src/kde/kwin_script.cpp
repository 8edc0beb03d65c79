// The script asks with a method call of ours that we answer only when a
// question comes (or, idle, before KWin's own 25 s limit on a call), so a
// question reaches KWin at once without KWin polling. A thread serves the
// bus for that; one mutex guards the bus and the exchange.
#include "kde/kwin_script.h"

#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "base/log.h"
#include "base/unique_fd.h"
#include "dbus/session_bus.h"
#include "desktop/terminal_apps.h"

namespace desk::kde {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kKWin = "org.kde.KWin";
constexpr const char* kScriptingPath = "/Scripting";
constexpr const char* kScriptingInterface = "org.kde.kwin.Scripting";
constexpr const char* kPath = "/io/github/deskhand/KWin";
constexpr const char* kInterface = "io.github.deskhand.KWinScript1";

constexpr uint64_t kCallTimeoutMs = 2000;
// An asking script is answered "nothing" after this long; it then asks again.
constexpr auto kIdleAnswer = std::chrono::seconds(10);
// A running script asks within moments; one that has not is gone.
constexpr auto kAskedWithin = std::chrono::milliseconds(1000);
constexpr auto kAnsweredWithin = std::chrono::milliseconds(1500);
// Whether KWin answers at all, before the script is loaded again.
constexpr uint64_t kPingTimeoutUs = 500000;
// How long a question waits for a KWin that stopped answering to answer again.
constexpr auto kGraceWhileSilent = std::chrono::milliseconds(500);

// Runs inside KWin (Plasma 5.27's names, and 6's where they differ). Each
// question is "SERIAL KIND PID"; each answer "SERIAL PID X Y W H" or
// "SERIAL failed WHY", the active window's application followed by its desktop
// file's name and its window class (each "-" when it has none). Strings both
// ways, so no number changes its type on the way through KWin's script engine.
constexpr const char* kScript = R"js(
const service = "@SERVICE@";
const path = "@PATH@";
const iface = "@INTERFACE@";
function activeWindow() {
  return workspace.activeWindow !== undefined ? workspace.activeWindow : workspace.activeClient;
}
function allWindows() {
  return workspace.windowList !== undefined ? workspace.windowList() : workspace.clientList();
}
function described(w) {
  if (!w) return [0, 0, 0, 0, 0];
  const g = w.frameGeometry;
  return [w.pid, Math.round(g.x), Math.round(g.y), Math.round(g.width), Math.round(g.height)];
}
function windowOf(pid) {
  const windows = allWindows();
  for (let i = 0; i < windows.length; ++i) {
    if (windows[i].pid === pid) return windows[i];
  }
  return null;
}
// Plasma 5 gives some names as byte arrays.
function word(value) {
  let text = "";
  if (typeof value === "string") text = value;
  else if (value instanceof ArrayBuffer) text = String.fromCharCode.apply(null, new Uint8Array(value));
  else if (value !== undefined && value !== null) text = String(value);
  text = text.replace(/\s/g, "");
  return text === "" ? "-" : text;
}
function answer(question) {
  const words = question.split(" ");
  try {
    let values = [0, 0, 0, 0, 0];
    if (words[1] === "application") {
      const w = activeWindow();
      values = described(w);
      values.push(word(w ? w.desktopFileName : ""), word(w ? w.resourceClass : ""));
    } else if (words[1] === "active") values = described(activeWindow());
    else if (words[1] === "window") values = described(windowOf(Number(words[2])));
    else if (words[1] === "pointer") {
      const p = workspace.cursorPos;
      values = [0, Math.round(p.x), Math.round(p.y), 0, 0];
    }
    return words[0] + " " + values.join(" ");
  } catch (e) {
    return words[0] + " failed " + e;
  }
}
function ask() {
  callDBus(service, path, iface, "Next", function (question) {
    if (typeof question !== "string") return;
    if (question !== "") callDBus(service, path, iface, "Answer", answer(question));
    ask();
  });
}
ask();
)js";

std::string replaced(std::string text, const std::string& name, const std::string& value) {
  for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + value.size())) {
    text.replace(at, name.size(), value);
  }
  return text;
}

// Written where only this user can read it; empty on failure.
std::string writeScript(const std::string& service, std::string& error) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string path = std::string(runtime != nullptr && *runtime != '\0' ? runtime : "/tmp") +
                     "/deskhand-kwin-XXXXXX.js";
  const UniqueFd fd(mkstemps(path.data(), 3));
  if (!fd.valid()) {
    error = "cannot write the script for KWin at " + path + ": " + std::strerror(errno);
    return {};
  }
  std::string text = replaced(kScript, "@SERVICE@", service);
  text = replaced(text, "@PATH@", kPath);
  text = replaced(text, "@INTERFACE@", kInterface);
  if (write(fd.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    error = "cannot write the script for KWin at " + path;
    unlink(path.c_str());
    return {};
  }
  return path;
}

struct Answer {
  int32_t pid = 0;
  desk::Rect rect;  // a window's frame; the pointer in x and y
  std::string desktopFile;  // the active window's application, "-" for none
  std::string windowClass;
};

class ScriptAnswers final : public KWinScript {
 public:
  ScriptAnswers(dbus::BusPtr bus, std::shared_ptr<desk::PointerPosition> lastSet)
      : bus_(std::move(bus)),
        lastSet_(std::move(lastSet)),
        pluginName_("deskhand-" + std::to_string(getpid())),
        wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

  ~ScriptAnswers() override { unload(); }

  void unload() override {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake();
    if (server_.joinable()) server_.join();
    const std::lock_guard one(questions_);
    const std::lock_guard lock(mutex_);
    if (unloaded_) return;
    unloaded_ = true;
    if (!broken_) {
      std::string ignored;
      callScripting("unloadScript", ignored);
    }
    next_.reset();
    if (!scriptPath_.empty()) unlink(scriptPath_.c_str());
  }

  bool begin(std::string& reason) {
    static const sd_bus_vtable kVtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("Next", "", "s", onNext, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("Answer", "s", "", onAnswer, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END};
    sd_bus_slot* slot = nullptr;
    const char* unique = nullptr;
    if (!wake_.valid() ||
        sd_bus_add_object_vtable(bus_.get(), &slot, kPath, kInterface, kVtable, this) < 0 ||
        sd_bus_get_unique_name(bus_.get(), &unique) < 0) {
      reason = "cannot serve KWin's script on the session bus";
      return false;
    }
    object_.reset(slot);
    scriptPath_ = writeScript(unique, reason);
    if (scriptPath_.empty() || !load(reason)) return false;
    server_ = std::thread([this] { serve(); });
    return true;
  }

  desk::Point pointerPosition() override {
    std::string error;
    const std::optional<Answer> answer = ask("pointer", 0, error);
    if (!answer) {
      logOnce("the pointer's position, as last set: " + error);
      return lastSet_->pointerPosition();
    }
    return {answer->rect.x, answer->rect.y};
  }

  int32_t activeProcessId() override {
    std::string error;
    const std::optional<Answer> answer = ask("active", 0, error);
    if (!answer) logOnce("the active window: " + error);
    return answer ? answer->pid : 0;
  }

  desk::WindowLookup windowOfProcess(int32_t pid) override {
    if (pid <= 0) return {{}, "failed to find a window with a matching pid."};
    return lookup("window", pid);
  }

  // The active window's frame comes with its process in one question.
  desk::WindowLookup activeProcessWindow() override { return lookup("active", 0); }

  desk::PasteKeys pasteKeys() override {
    std::string error;
    const std::optional<Answer> answer = ask("application", 0, error);
    if (!answer) {
      logOnce("the active application: " + error);
      return desk::PasteKeys::controlV;
    }
    const auto named = [](const std::string& word) { return word == "-" ? std::string() : word; };
    return desk::isTerminalApplication(named(answer->desktopFile), named(answer->windowClass))
               ? desk::PasteKeys::controlShiftV
               : desk::PasteKeys::controlV;
  }

 private:
  desk::WindowLookup lookup(const char* kind, int32_t pid) {
    std::string error;
    const std::optional<Answer> answer = ask(kind, pid, error);
    if (!answer) return {{}, "KWin's script: " + error};
    if (answer->pid <= 0) return {{}, "failed to find a window with a matching pid."};
    return {answer->rect, std::nullopt};
  }

  // One question at a time. A script that does not ask or answer is loaded
  // again once (KWin restarted, or someone unloaded it); each wait is bounded.
  std::optional<Answer> ask(const char* kind, int32_t pid, std::string& error) {
    const std::lock_guard one(questions_);
    std::unique_lock lock(mutex_);
    if (unloaded_) {
      error = "it was unloaded at the program's end";
      return std::nullopt;
    }
    if (!answering(lock)) {
      error = "KWin does not answer";
      return std::nullopt;
    }
    // Once lost, it is loaded again before asking, not after a wait.
    for (int attempt = lost_ ? 1 : 0; attempt < 2; ++attempt) {
      if (broken_) {
        error = "the session bus was lost";
        return std::nullopt;
      }
      if (attempt == 1) {
        // A stopped KWin would hold each call to its scripting for the
        // bus's whole timeout.
        if (!kwinAnswers()) {
          error = "KWin does not answer";
          return std::nullopt;
        }
        if (!load(error)) {
          lost_ = true;
          return std::nullopt;
        }
        logLine("desktop: KDE: KWin's script loaded again");
      }
      const uint64_t serial = ++serial_;
      question_ = std::to_string(serial) + " " + kind + " " + std::to_string(pid);
      answer_.reset();
      asked_ = false;
      wake();
      if (!changed_.wait_for(lock, kAskedWithin, [&] { return asked_ || broken_; })) {
        question_.clear();
        continue;
      }
      if (broken_) continue;
      // A question taken and not answered went to a script KWin has dropped.
      if (changed_.wait_for(lock, kAnsweredWithin, [&] { return answer_.has_value(); })) {
        lost_ = false;
        return parsed(*answer_, error);
      }
    }
    lost_ = true;
    if (error.empty()) error = "it does not answer (is KWin running?)";
    return std::nullopt;
  }

  // With mutex_ held: false while KWin has not answered the last ping and
  // does not within a short grace; a ping that timed out is sent again.
  bool answering(std::unique_lock<std::mutex>& lock) {
    if (silent_ && (pingTimedOut_ || !ping_)) {
      pingTimedOut_ = false;
      if (!ping()) return false;
    }
    if (silent_) changed_.wait_for(lock, kGraceWhileSilent, [&] { return !silent_ || broken_; });
    if (silent_) return false;
    ping_.reset();
    return true;
  }

  // With mutex_ held: KWin answers a ping in time. If not, it is taken for
  // silent, and a ping waits for it on the serving thread.
  bool kwinAnswers() {
    dbus::BusError failure;
    sd_bus_message* reply = nullptr;
    dbus::MessagePtr call = dbus::newCall(bus_.get(), kKWin, "/", "org.freedesktop.DBus.Peer", "Ping");
    const int sent = call ? sd_bus_call(bus_.get(), call.get(), kPingTimeoutUs, failure.get(), &reply) : -EINVAL;
    dbus::MessagePtr owned(reply);
    if (sent != -ETIMEDOUT) return true;  // any other failure shows in the calls that follow
    silent_ = true;
    // Once a silence: until it ends, questions go no further than answering().
    logLine("desktop: KDE: KWin has not answered for " + std::to_string(kPingTimeoutUs / 1000) +
            " ms; its script is not asked until it does");
    ping();
    return false;
  }

  // With mutex_ held: a ping whose answer ends the silence.
  bool ping() {
    sd_bus_slot* slot = nullptr;
    if (sd_bus_call_method_async(bus_.get(), &slot, kKWin, "/", "org.freedesktop.DBus.Peer", "Ping",
                                 onPong, this, "") < 0) {
      return false;
    }
    ping_.reset(slot);
    wake();  // the serving thread waits for it
    return true;
  }

  static int onPong(sd_bus_message* reply, void* data, sd_bus_error*) {
    auto& self = *static_cast<ScriptAnswers*>(data);
    // The slot goes on the next question, not inside its own callback.
    if (sd_bus_message_get_errno(reply) == ETIMEDOUT) {
      self.pingTimedOut_ = true;
      return 0;
    }
    self.silent_ = false;
    self.changed_.notify_all();
    return 0;
  }

  static std::optional<Answer> parsed(const std::string& text, std::string& error) {
    std::istringstream words(text);
    uint64_t serial = 0;
    Answer answer;
    if (words >> serial >> answer.pid >> answer.rect.x >> answer.rect.y >> answer.rect.w >>
        answer.rect.h) {
      words >> answer.desktopFile >> answer.windowClass;
      return answer;
    }
    error = "it answered \"" + text + "\"";
    return std::nullopt;
  }

  // With mutex_ held (or before the thread starts): the script loaded anew
  // under our name, answering to this connection, asked by KWin's current
  // owner of its name only.
  bool load(std::string& error) {
    // A question waiting from a script being replaced gets nothing.
    if (next_) sd_bus_reply_method_return(next_.get(), "s", "");
    next_.reset();
    callScripting("unloadScript", error);
    error.clear();
    dbus::MessagePtr call = dbus::newCall(bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                          "org.freedesktop.DBus", "GetNameOwner");
    if (call && sd_bus_message_append(call.get(), "s", kKWin) < 0) call.reset();
    dbus::MessagePtr owner = dbus::callAndWait(bus_.get(), call.get(), error);
    const char* name = nullptr;
    if (!owner || sd_bus_message_read(owner.get(), "s", &name) < 0) {
      error = "KWin is not on the session bus: " + error;
      return false;
    }
    kwinOwner_ = name;
    dbus::MessagePtr loaded = callScripting("loadScript", error);
    int32_t id = -1;
    if (!loaded || sd_bus_message_read(loaded.get(), "i", &id) < 0 || id < 0) {
      if (error.empty()) error = "KWin refused to load " + scriptPath_;
      return false;
    }
    if (!callScripting("start", error)) return false;
    wake();
    return true;
  }

  dbus::MessagePtr callScripting(const char* member, std::string& error) {
    dbus::MessagePtr call = dbus::newCall(bus_.get(), kKWin, kScriptingPath, kScriptingInterface, member);
    int appended = 0;
    if (call && std::strcmp(member, "loadScript") == 0) {
      appended = sd_bus_message_append(call.get(), "ss", scriptPath_.c_str(), pluginName_.c_str());
    } else if (call && std::strcmp(member, "unloadScript") == 0) {
      appended = sd_bus_message_append(call.get(), "s", pluginName_.c_str());
    }
    if (appended < 0) call.reset();
    return dbus::callAndWait(bus_.get(), call.get(), error);
  }

  // ---- the serving thread ----

  void serve() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      for (;;) {
        const int processed = sd_bus_process(bus_.get(), nullptr);
        if (processed < 0) {
          broken_ = true;
          logLine("desktop: KDE: the session bus connection for KWin's script was lost");
          changed_.notify_all();
          return;
        }
        if (processed == 0) break;
      }
      answerTheScript();
      pollfd fds[2] = {{sd_bus_get_fd(bus_.get()), static_cast<short>(sd_bus_get_events(bus_.get())), 0},
                       {wake_.get(), POLLIN, 0}};
      const int timeout = msUntilDue();
      lock.unlock();
      poll(fds, 2, timeout);
      lock.lock();
      uint64_t count = 0;
      [[maybe_unused]] const ssize_t got = read(wake_.get(), &count, sizeof count);
    }
  }

  // The waiting question gets the next question, or nothing once idle long.
  void answerTheScript() {
    if (!next_) return;
    if (!question_.empty()) {
      sd_bus_reply_method_return(next_.get(), "s", question_.c_str());
      next_.reset();
      question_.clear();
      asked_ = true;
      changed_.notify_all();
    } else if (Clock::now() - nextSince_ >= kIdleAnswer) {
      sd_bus_reply_method_return(next_.get(), "s", "");
      next_.reset();
    }
  }

  int msUntilDue() {
    int64_t due = -1;
    uint64_t busDue = 0;
    if (sd_bus_get_timeout(bus_.get(), &busDue) >= 0 && busDue != UINT64_MAX) {
      timespec now{};
      clock_gettime(CLOCK_MONOTONIC, &now);
      const uint64_t nowUs = static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_nsec) / 1000u;
      due = busDue > nowUs ? static_cast<int64_t>((busDue - nowUs) / 1000 + 1) : 0;
    }
    if (next_) {
      const auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(
                            nextSince_ + kIdleAnswer - Clock::now()).count();
      const int64_t idleMs = idle > 0 ? idle + 1 : 0;
      due = due < 0 ? idleMs : std::min(due, idleMs);
    }
    return static_cast<int>(due);
  }

  bool fromKWin(sd_bus_message* message) const {
    const char* sender = sd_bus_message_get_sender(message);
    return sender != nullptr && !kwinOwner_.empty() && kwinOwner_ == sender;
  }

  static int onNext(sd_bus_message* message, void* data, sd_bus_error* error) {
    auto& self = *static_cast<ScriptAnswers*>(data);
    if (!self.fromKWin(message)) return sd_bus_error_set(error, SD_BUS_ERROR_ACCESS_DENIED, "only KWin asks");
    if (self.next_) sd_bus_reply_method_return(self.next_.get(), "s", "");
    self.next_.reset(sd_bus_message_ref(message));
    self.nextSince_ = Clock::now();
    return 1;
  }

  static int onAnswer(sd_bus_message* message, void* data, sd_bus_error* error) {
    auto& self = *static_cast<ScriptAnswers*>(data);
    if (!self.fromKWin(message)) return sd_bus_error_set(error, SD_BUS_ERROR_ACCESS_DENIED, "only KWin answers");
    const char* text = nullptr;
    if (sd_bus_message_read(message, "s", &text) < 0) {
      return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, "an answer is a string");
    }
    if (std::strtoull(text, nullptr, 10) == self.serial_ && !self.answer_) {
      self.answer_ = text;
      self.changed_.notify_all();
    }
    return sd_bus_reply_method_return(message, "");
  }

  void wake() {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(wake_.get(), &one, sizeof one);
  }

  void logOnce(const std::string& failure) {
    const std::lock_guard lock(mutex_);
    if (failure == lastFailure_) return;
    lastFailure_ = failure;
    logLine("desktop: KDE: " + failure);
  }

  dbus::BusPtr bus_;
  dbus::SlotPtr object_;
  dbus::SlotPtr ping_;  // a ping to a silent KWin, waiting for its answer
  const std::shared_ptr<desk::PointerPosition> lastSet_;
  const std::string pluginName_;
  std::string scriptPath_;
  UniqueFd wake_;
  std::thread server_;

  std::mutex questions_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string kwinOwner_;
  dbus::MessagePtr next_;
  Clock::time_point nextSince_;
  std::string question_;
  uint64_t serial_ = 0;
  bool asked_ = false;
  bool lost_ = false;
  bool silent_ = false;        // KWin did not answer a ping in time, nor since
  bool pingTimedOut_ = false;  // the last ping got the bus's timeout
  std::optional<std::string> answer_;
  bool stopping_ = false;
  bool unloaded_ = false;
  bool broken_ = false;
  std::string lastFailure_;
};

}  // namespace

std::unique_ptr<KWinScript> loadKWinScript(std::shared_ptr<desk::PointerPosition> lastSet,
                                           std::string& reason) {
  dbus::BusPtr bus = dbus::openSessionBus(kCallTimeoutMs, reason);
  if (!bus) return nullptr;
  auto script = std::make_unique<ScriptAnswers>(std::move(bus), std::move(lastSet));
  if (!script->begin(reason)) return nullptr;
  return script;
}

}  // namespace desk::kde
