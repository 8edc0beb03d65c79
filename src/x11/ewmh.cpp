// Which window belongs to a process: an X11 protocol client (xcb and xcb-ewmh)
// walks "_NET_CLIENT_LIST" and reads each window's "_NET_WM_PID".
#include "x11/ewmh.h"

#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "x11/connection.h"

namespace x11 {
namespace {

// An X11 protocol connection with its EWMH atoms interned. Closed when the
// object goes.
struct EwmhConnection {
  xcb_connection_t* connection = nullptr;
  xcb_ewmh_connection_t ewmh{};
  bool ewmh_ready = false;
  int screen = 0;

  EwmhConnection() = default;
  EwmhConnection(const EwmhConnection&) = delete;
  EwmhConnection& operator=(const EwmhConnection&) = delete;
  ~EwmhConnection() {
    if (ewmh_ready) xcb_ewmh_connection_wipe(&ewmh);
    if (connection != nullptr) xcb_disconnect(connection);
  }
};

struct FreeDeleter {
  void operator()(void* pointer) const noexcept { std::free(pointer); }
};
using PropertyReply = std::unique_ptr<xcb_get_property_reply_t, FreeDeleter>;
using ErrorReply = std::unique_ptr<xcb_generic_error_t, FreeDeleter>;

std::string hexWindow(xcb_window_t window) {
  std::array<char, 16> text{};
  std::snprintf(text.data(), text.size(), "0x%x", static_cast<unsigned>(window));
  return text.data();
}

std::string errorName(const xcb_generic_error_t* error) {
  if (error == nullptr) return "connection to the display lost";
  static constexpr std::array<const char*, 18> names{
      "",         "BadRequest", "BadValue", "BadWindow",   "BadPixmap",  "BadAtom",
      "BadCursor", "BadFont",   "BadMatch", "BadDrawable", "BadAccess",  "BadAlloc",
      "BadColor", "BadGC",      "BadIDChoice", "BadName",  "BadLength",  "BadImplementation"};
  if (error->error_code > 0 && error->error_code < names.size()) return names[error->error_code];
  return "X error " + std::to_string(error->error_code);
}

std::string connectionError(int code) {
  const char* display = std::getenv("DISPLAY");
  std::string text = "cannot connect to display \"";
  text += display != nullptr ? display : "";
  text += "\": ";
  switch (code) {
    case XCB_CONN_CLOSED_EXT_NOTSUPPORTED: return text + "a required extension is missing";
    case XCB_CONN_CLOSED_MEM_INSUFFICIENT: return text + "out of memory";
    case XCB_CONN_CLOSED_PARSE_ERR: return text + "the display name cannot be parsed";
    case XCB_CONN_CLOSED_INVALID_SCREEN: return text + "no such screen";
    default: return text + "the server cannot be reached or refused the connection";
  }
}

std::string windowLabel(xcb_window_t window, xcb_window_t root) {
  return window == root ? hexWindow(window) + " (the root)" : hexWindow(window);
}

// Checks a property reply the way every lookup needs it: present, 32-bit.
std::optional<std::string> propertyProblem(const PropertyReply& reply, const ErrorReply& error,
                                           const char* name, xcb_window_t window,
                                           xcb_window_t root) {
  if (!reply) {
    return "failed to get property " + std::string(name) + " on window " +
           windowLabel(window, root) + ": " + errorName(error.get());
  }
  if (reply->type == XCB_NONE) {
    return "property " + std::string(name) + " missing on window " + windowLabel(window, root);
  }
  if (reply->format != 32) {
    return "property " + std::string(name) + " on window " + windowLabel(window, root) +
           " has format " + std::to_string(reply->format) + ", not 32";
  }
  return std::nullopt;
}

WindowSearch failure(std::string text) { return {0, std::move(text)}; }

// The protocol connection of the lookups, kept for the life of the
// process: setting one up with its EWMH atoms costs more than the whole lookup.
// Replaced when it breaks or when DISPLAY names another display. The client
// library serialises its own use, so lookups share it without a lock; the
// lock only guards swapping it. Third in the lock order (x11/connection.h):
// the lifecycle lock is taken under it to connect.
struct KeptConnection {
  std::mutex mutex;
  std::shared_ptr<EwmhConnection> connection;  // guarded by mutex
  std::string display;                         // the DISPLAY it was opened for
};

KeptConnection& kept() {
  static auto* instance = new KeptConnection;  // leaked: lookups may run during exit
  return *instance;
}

// Connects to the display named by DISPLAY. On failure returns null and puts
// the reason in `error`.
std::unique_ptr<EwmhConnection> openEwmh(std::string& error) {
  auto opened = std::make_unique<EwmhConnection>();
  // xcb_connect always hands back a connection object, failed or not, and it
  // must be disconnected either way. Its set-up reads the authority file like
  // every other connection's, so it takes the process-wide lifecycle lock.
  {
    const auto setting_up = lockConnectionLifecycle();
    opened->connection = xcb_connect(nullptr, &opened->screen);
  }
  if (const int code = xcb_connection_has_error(opened->connection); code != 0) {
    error = connectionError(code);
    return nullptr;
  }
  xcb_intern_atom_cookie_t* cookies = xcb_ewmh_init_atoms(opened->connection, &opened->ewmh);
  xcb_generic_error_t* raw_error = nullptr;
  // On failure the library releases what it set up itself, so only a
  // successful set-up is wiped by the destructor.
  opened->ewmh_ready = cookies != nullptr &&
                       xcb_ewmh_init_atoms_replies(&opened->ewmh, cookies, &raw_error) != 0;
  const ErrorReply intern_error(raw_error);
  if (!opened->ewmh_ready) {
    error = "failed to intern atoms _NET_CLIENT_LIST and _NET_WM_PID: " +
            errorName(intern_error.get());
    return nullptr;
  }
  return opened;
}

std::shared_ptr<EwmhConnection> keptConnection(std::string& error) {
  const char* variable = std::getenv("DISPLAY");
  const std::string display = variable != nullptr ? variable : "";
  KeptConnection& k = kept();
  const std::lock_guard lock(k.mutex);
  if (k.connection && (k.display != display ||
                       xcb_connection_has_error(k.connection->connection) != 0)) {
    k.connection.reset();
  }
  if (!k.connection) {
    k.connection = openEwmh(error);
    if (!k.connection) return nullptr;
    k.display = display;
  }
  return k.connection;
}

std::vector<xcb_window_t> windowsOf(const PropertyReply& reply) {
  const auto* first = static_cast<const xcb_window_t*>(xcb_get_property_value(reply.get()));
  const auto count = static_cast<size_t>(xcb_get_property_value_length(reply.get())) / 4;
  return {first, first + count};
}

// Walks "_NET_CLIENT_LIST" in order; the first window whose "_NET_WM_PID"
// equals `pid` wins. A listed window whose process id cannot be read ends the
// walk with that error.
WindowSearch searchClientList(EwmhConnection& state, int32_t pid) {
  xcb_connection_t* connection = state.connection;
  if (state.screen < 0 || state.screen >= state.ewmh.nb_screens) {
    return failure("screen " + std::to_string(state.screen) + " of the display does not exist");
  }
  const xcb_window_t root = state.ewmh.screens[state.screen]->root;

  xcb_generic_error_t* raw_error = nullptr;
  const PropertyReply list_reply(xcb_get_property_reply(
      connection, xcb_ewmh_get_client_list(&state.ewmh, state.screen), &raw_error));
  const ErrorReply list_error(raw_error);
  if (auto problem = propertyProblem(list_reply, list_error, "_NET_CLIENT_LIST", root, root)) {
    return failure(std::move(*problem));
  }
  const std::vector<xcb_window_t> windows = windowsOf(list_reply);

  // Ask for every process id at once and take the answers in list order: one
  // round trip however long the list is.
  std::vector<xcb_get_property_cookie_t> cookies;
  cookies.reserve(windows.size());
  for (const xcb_window_t window : windows) {
    cookies.push_back(xcb_get_property(connection, 0, window, state.ewmh._NET_WM_PID,
                                       XCB_GET_PROPERTY_TYPE_ANY, 0, 1));
  }
  WindowSearch result = failure("failed to find a window with a matching pid.");
  size_t next = 0;
  for (; next < windows.size(); ++next) {
    raw_error = nullptr;
    const PropertyReply reply(xcb_get_property_reply(connection, cookies[next], &raw_error));
    const ErrorReply error(raw_error);
    if (auto problem = propertyProblem(reply, error, "_NET_WM_PID", windows[next], root)) {
      result = failure(std::move(*problem));
      break;
    }
    if (xcb_get_property_value_length(reply.get()) < 4) {
      result = failure("property _NET_WM_PID on window " + hexWindow(windows[next]) + " is empty");
      break;
    }
    const uint32_t wmPid = *static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
    if (pid >= 0 && wmPid == static_cast<uint32_t>(pid)) {
      result = {windows[next], std::nullopt};
      break;
    }
  }
  // Answers nobody will read must still be taken off the connection.
  for (++next; next < cookies.size(); ++next) xcb_discard_reply(connection, cookies[next].sequence);
  return result;
}

}  // namespace

WindowSearch findWindowOfProcess(int32_t pid) {
  std::string error;
  const std::shared_ptr<EwmhConnection> kept = keptConnection(error);
  if (!kept) return failure(std::move(error));
  return searchClientList(*kept, pid);
}

}  // namespace x11
