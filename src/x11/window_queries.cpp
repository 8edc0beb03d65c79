// The window queries over one kept protocol connection (xcb): the active
// window's process id, which window belongs to a process (by walking
// "_NET_CLIENT_LIST" and reading each window's "_NET_WM_PID"), and a window's
// on-screen rectangle. Every request waits for its reply, so a window that
// vanished under a query answers as missing, never as an error elsewhere.
#include "x11/window_queries.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <variant>

#include "base/narrow.h"
#include "x11/connection.h"

namespace desk::x11 {
namespace {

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

WindowQueries::Search failure(std::string text) { return {0, std::move(text)}; }

// Signed 32-bit arithmetic that wraps, done in unsigned to stay defined.
int32_t wrappingAdd(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
int32_t wrappingSub(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

template <typename Reply>
using ReplyPtr = std::unique_ptr<Reply, FreeDeleter>;

std::vector<xcb_window_t> windowsOf(const PropertyReply& reply) {
  const auto* first = static_cast<const xcb_window_t*>(xcb_get_property_value(reply.get()));
  const auto count = static_cast<size_t>(xcb_get_property_value_length(reply.get())) / 4;
  return {first, first + count};
}

// Walks "_NET_CLIENT_LIST" in order; the first window whose "_NET_WM_PID"
// equals `pid` wins. A listed window whose process id cannot be read ends the
// walk with that error.
xcb_get_property_cookie_t askClientList(const QueryConnection& state) {
  return xcb_get_property(state.get(), 0, state.root(), state.atoms().clientList, XCB_ATOM_WINDOW, 0,
                          UINT32_MAX);
}

// Asks for every listed window's process id at once, so that the answers
// take one round trip however long the list is.
std::vector<xcb_get_property_cookie_t> askProcessIds(const QueryConnection& state,
                                                     const std::vector<xcb_window_t>& windows) {
  std::vector<xcb_get_property_cookie_t> cookies;
  cookies.reserve(windows.size());
  for (const xcb_window_t window : windows) {
    cookies.push_back(xcb_get_property(state.get(), 0, window, state.atoms().pid,
                                       XCB_GET_PROPERTY_TYPE_ANY, 0, 1));
  }
  return cookies;
}

// Walks the list in order, taking the answers to askProcessIds; the first
// window whose "_NET_WM_PID" equals `pid` wins. A listed window whose process
// id cannot be read ends the walk with that error.
WindowQueries::Search walkClientList(const QueryConnection& state, const std::vector<xcb_window_t>& windows,
                                     const std::vector<xcb_get_property_cookie_t>& cookies, int32_t pid) {
  xcb_connection_t* connection = state.get();
  WindowQueries::Search result = failure("failed to find a window with a matching pid.");
  size_t next = 0;
  for (; next < windows.size(); ++next) {
    xcb_generic_error_t* raw_error = nullptr;
    const PropertyReply reply(xcb_get_property_reply(connection, cookies[next], &raw_error));
    const ErrorReply error(raw_error);
    if (auto problem = propertyProblem(reply, error, "_NET_WM_PID", windows[next], state.root())) {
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

// The listed windows, or the reason the list cannot be read.
std::variant<std::vector<xcb_window_t>, std::string> takeClientList(const QueryConnection& state,
                                                                     xcb_get_property_cookie_t cookie) {
  xcb_generic_error_t* raw_error = nullptr;
  const PropertyReply list_reply(xcb_get_property_reply(state.get(), cookie, &raw_error));
  const ErrorReply list_error(raw_error);
  if (auto problem = propertyProblem(list_reply, list_error, "_NET_CLIENT_LIST", state.root(), state.root())) {
    return std::move(*problem);
  }
  return windowsOf(list_reply);
}

WindowQueries::Search searchClientList(const QueryConnection& state, int32_t pid) {
  auto list = takeClientList(state, askClientList(state));
  if (auto* problem = std::get_if<std::string>(&list)) return failure(std::move(*problem));
  const auto& windows = std::get<std::vector<xcb_window_t>>(list);
  return walkClientList(state, windows, askProcessIds(state, windows), pid);
}

// The active window: "_NET_ACTIVE_WINDOW" on the root, else the input focus
// (which may be None or PointerRoot; reading a property of either fails).
xcb_window_t activeWindow(const QueryConnection& state) {
  if (state.atoms().active == XCB_NONE) return XCB_NONE;
  if (auto active = state.cardinals(state.root(), state.atoms().active, 1); active && (*active)[0] != 0) {
    return (*active)[0];
  }
  const ReplyPtr<xcb_get_input_focus_reply_t> focus(
      xcb_get_input_focus_reply(state.get(), xcb_get_input_focus(state.get()), nullptr));
  return focus ? focus->focus : XCB_NONE;
}

// The active window's "_NET_WM_PID", empty when there is no active window or
// it carries none.
std::optional<std::vector<uint32_t>> activeProcessProperty(const QueryConnection& state) {
  const xcb_window_t active = activeWindow(state);
  if (active == XCB_NONE) return std::nullopt;
  return state.cardinals(active, state.atoms().pid, 1);
}

// The rectangle of `window` in root coordinates grown by its frame extents,
// in one round trip. The client's outer corner is its inside origin on the
// root less its border, whether or not a frame is its parent. A vanished
// window measures as zero, its frame extents included.
desk::Rect measure(const QueryConnection& state, xcb_window_t window) {
  xcb_connection_t* c = state.get();
  const auto geometryCookie = xcb_get_geometry(c, window);
  const auto originCookie = xcb_translate_coordinates(c, window, state.root(), 0, 0);
  const auto extentsCookie =
      state.atoms().frameExtents == XCB_NONE
          ? std::optional<xcb_get_property_cookie_t>()
          : xcb_get_property(c, 0, window, state.atoms().frameExtents, XCB_GET_PROPERTY_TYPE_ANY, 0, 4);
  const ReplyPtr<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, geometryCookie, nullptr));
  const ReplyPtr<xcb_translate_coordinates_reply_t> origin(
      xcb_translate_coordinates_reply(c, originCookie, nullptr));
  const PropertyReply extents(extentsCookie ? xcb_get_property_reply(c, *extentsCookie, nullptr) : nullptr);
  if (!geometry) return {};
  const int32_t border = geometry->border_width;
  const desk::Rect client{origin ? origin->dst_x - border : 0, origin ? origin->dst_y - border : 0,
                          geometry->width, geometry->height};
  desk::Rect frame{};
  if (extents && extents->format == 32 && xcb_get_property_value_length(extents.get()) == 16) {
    const auto* items = static_cast<const uint32_t*>(xcb_get_property_value(extents.get()));
    const int32_t left = low32(items[0]);
    const int32_t right = low32(items[1]);
    const int32_t top = low32(items[2]);
    const int32_t bottom = low32(items[3]);
    frame = {left, top, wrappingAdd(left, right), wrappingAdd(top, bottom)};
  }
  return {wrappingSub(client.x, frame.x), wrappingSub(client.y, frame.y),
          wrappingAdd(client.w, frame.w), wrappingAdd(client.h, frame.h)};
}

// One round trip for all of `names`; XCB_NONE for a name the server does not
// know when `onlyIfExists`, and for all of them when it cannot be asked.
template <size_t N>
std::array<xcb_atom_t, N> internAtoms(xcb_connection_t* c, const std::array<const char*, N>& names,
                                      bool onlyIfExists, xcb_generic_error_t** firstError) {
  std::array<xcb_intern_atom_cookie_t, N> cookies{};
  for (size_t i = 0; i < N; ++i) {
    cookies[i] = xcb_intern_atom(c, onlyIfExists ? 1 : 0, static_cast<uint16_t>(std::strlen(names[i])),
                                 names[i]);
  }
  std::array<xcb_atom_t, N> atoms{};
  for (size_t i = 0; i < N; ++i) {
    xcb_generic_error_t* rawError = nullptr;
    const ReplyPtr<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(c, cookies[i], &rawError));
    atoms[i] = reply ? reply->atom : XCB_NONE;
    if (firstError != nullptr && *firstError == nullptr && !reply) {
      *firstError = rawError;
    } else {
      std::free(rawError);
    }
  }
  return atoms;
}

}  // namespace

std::unique_ptr<QueryConnection> QueryConnection::open(std::string& error) {
  std::unique_ptr<QueryConnection> opened(new QueryConnection);
  int screen = 0;
  // xcb_connect always hands back a connection object, failed or not, and it
  // must be disconnected either way. Its set-up reads the authority file like
  // every other connection's, so it takes the process-wide lifecycle lock.
  {
    const auto settingUp = lockConnectionLifecycle();
    opened->connection_ = xcb_connect(nullptr, &screen);
  }
  if (const int code = xcb_connection_has_error(opened->connection_); code != 0) {
    error = connectionError(code);
    return nullptr;
  }
  xcb_screen_iterator_t roots = xcb_setup_roots_iterator(xcb_get_setup(opened->connection_));
  for (int i = 0; i < screen && roots.rem > 0; ++i) xcb_screen_next(&roots);
  if (roots.rem == 0) {
    error = "screen " + std::to_string(screen) + " of the display does not exist";
    return nullptr;
  }
  opened->root_ = roots.data->root;
  xcb_generic_error_t* rawError = nullptr;
  const auto atoms = internAtoms(opened->connection_, std::array{"_NET_CLIENT_LIST", "_NET_WM_PID"},
                                 false, &rawError);
  const ErrorReply internError(rawError);
  if (atoms[0] == XCB_NONE || atoms[1] == XCB_NONE) {
    error = "failed to intern atoms _NET_CLIENT_LIST and _NET_WM_PID: " + errorName(internError.get());
    return nullptr;
  }
  opened->atoms_.clientList = atoms[0];
  opened->atoms_.pid = atoms[1];
  opened->learnWindowManagerAtoms();
  return opened;
}

void QueryConnection::learnWindowManagerAtoms() {
  if (atoms_.active != XCB_NONE && atoms_.frameExtents != XCB_NONE) return;
  const auto known =
      internAtoms(connection_, std::array{"_NET_ACTIVE_WINDOW", "_NET_FRAME_EXTENTS"}, true, nullptr);
  if (known[0] != XCB_NONE) atoms_.active = known[0];
  if (known[1] != XCB_NONE) atoms_.frameExtents = known[1];
}

QueryConnection::~QueryConnection() {
  const auto closing = lockConnectionLifecycle();
  xcb_disconnect(connection_);
}

std::optional<std::vector<uint32_t>> QueryConnection::cardinals(xcb_window_t window, xcb_atom_t atom,
                                                                uint32_t most) const {
  if (atom == XCB_NONE || window == XCB_NONE) return std::nullopt;
  const PropertyReply reply(xcb_get_property_reply(
      connection_, xcb_get_property(connection_, 0, window, atom, XCB_GET_PROPERTY_TYPE_ANY, 0, most),
      nullptr));
  if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4) return std::nullopt;
  const auto* first = static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
  const auto count = static_cast<size_t>(xcb_get_property_value_length(reply.get())) / 4;
  return std::vector<uint32_t>(first, first + count);
}

std::shared_ptr<QueryConnection> WindowQueries::connection(std::string& error) {
  const char* variable = std::getenv("DISPLAY");
  const std::string display = variable != nullptr ? variable : "";
  const std::lock_guard lock(mutex_);
  if (kept_ && (keptFor_ != display || kept_->broken())) kept_.reset();
  if (!kept_) {
    kept_ = QueryConnection::open(error);
    if (!kept_) return nullptr;
    keptFor_ = display;
  }
  kept_->learnWindowManagerAtoms();
  return kept_;
}

int32_t WindowQueries::activeProcessId() {
  std::string error;
  const std::shared_ptr<QueryConnection> state = connection(error);
  if (!state) return 0;
  const auto pid = activeProcessProperty(*state);
  return pid ? static_cast<int32_t>((*pid)[0]) : 0;
}

desk::Rect WindowQueries::windowRect(uint32_t window) {
  std::string error;
  const std::shared_ptr<QueryConnection> state = connection(error);
  if (!state || !activeProcessProperty(*state)) return {};
  return measure(*state, window);
}

WindowQueries::Search WindowQueries::findWindowOfProcess(int32_t pid) {
  std::string error;
  const std::shared_ptr<QueryConnection> state = connection(error);
  if (!state) return failure(std::move(error));
  return searchClientList(*state, pid);
}

// As windowOfProcess(activeProcessId()), in three round trips: the active
// window with the client list, its process id with every listed window's,
// then the measuring.
desk::WindowLookup WindowQueries::activeProcessWindow() {
  std::string error;
  const std::shared_ptr<QueryConnection> state = connection(error);
  if (!state) return {{}, std::move(error)};
  const xcb_get_property_cookie_t listCookie = askClientList(*state);
  const xcb_window_t active = activeWindow(*state);
  std::optional<xcb_get_property_cookie_t> activePidCookie;
  if (active != XCB_NONE) {
    activePidCookie = xcb_get_property(state->get(), 0, active, state->atoms().pid,
                                       XCB_GET_PROPERTY_TYPE_ANY, 0, 1);
  }
  auto list = takeClientList(*state, listCookie);
  std::vector<xcb_window_t> windows;
  if (auto* listed = std::get_if<std::vector<xcb_window_t>>(&list)) windows = std::move(*listed);
  const auto cookies = askProcessIds(*state, windows);
  std::optional<int32_t> pid;
  if (activePidCookie) {
    const PropertyReply reply(xcb_get_property_reply(state->get(), *activePidCookie, nullptr));
    if (reply && reply->format == 32 && xcb_get_property_value_length(reply.get()) >= 4) {
      pid = low32(*static_cast<const uint32_t*>(xcb_get_property_value(reply.get())));
    }
  }
  if (auto* problem = std::get_if<std::string>(&list)) return {{}, std::move(*problem)};
  const Search found = walkClientList(*state, windows, cookies, pid.value_or(0));
  if (found.error) return {{}, found.error};
  // An active window without a process id measures nothing.
  if (!pid) return {};
  return {measure(*state, found.window), std::nullopt};
}

desk::WindowLookup WindowQueries::windowOfProcess(int32_t pid) {
  const Search found = findWindowOfProcess(pid);
  if (found.error) return {{}, found.error};
  return {windowRect(found.window), std::nullopt};
}

}  // namespace desk::x11
