// The windows capability on X11: the active window's process and a process's
// window rectangle, asked over one protocol connection (xcb) kept for the
// life of the backend.
#pragma once

#include <xcb/xcb.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "desktop/capabilities.h"

namespace desk::x11 {

// The atoms the queries read. The list and the process id are interned once
// per connection; the active window and the frame extents only once the server
// knows them (a window manager that starts after us makes them known), for
// where no window manager has run there is no active window at all.
struct WindowAtoms {
  xcb_atom_t clientList = XCB_NONE;
  xcb_atom_t pid = XCB_NONE;
  std::atomic<xcb_atom_t> active{XCB_NONE};
  std::atomic<xcb_atom_t> frameExtents{XCB_NONE};
};

// A connection to the display named by DISPLAY, with its atoms and root.
// Disconnected when the last user lets go.
class QueryConnection {
 public:
  // Null with the reason in `error` when the display cannot be reached.
  static std::unique_ptr<QueryConnection> open(std::string& error);
  ~QueryConnection();
  QueryConnection(const QueryConnection&) = delete;
  QueryConnection& operator=(const QueryConnection&) = delete;

  xcb_connection_t* get() const { return connection_; }
  xcb_window_t root() const { return root_; }
  const WindowAtoms& atoms() const { return atoms_; }
  bool broken() const { return xcb_connection_has_error(connection_) != 0; }

  // Asks for the window manager's atoms the server did not know yet. Called
  // by one thread at a time.
  void learnWindowManagerAtoms();

  // The 32-bit items (at most `most`) of property `atom` on `window`, whatever
  // its type; nullopt when the window or the property is missing, it is empty,
  // or its items are not 32-bit.
  std::optional<std::vector<uint32_t>> cardinals(xcb_window_t window, xcb_atom_t atom,
                                                 uint32_t most) const;

 private:
  QueryConnection() = default;
  xcb_connection_t* connection_ = nullptr;
  xcb_window_t root_ = XCB_NONE;
  WindowAtoms atoms_;
};

class WindowQueries final : public desk::Windows {
 public:
  // The low 32 bits of the active window's "_NET_WM_PID" read as signed; the
  // active window is "_NET_ACTIVE_WINDOW", else the input focus. 0 when there
  // is none or it cannot be read.
  int32_t activeProcessId() override;

  // The first window in "_NET_CLIENT_LIST" whose "_NET_WM_PID" is `pid`,
  // measured (windowRect), or the reason there is none ("failed to find a
  // window with a matching pid." when the list has no such window).
  desk::WindowLookup windowOfProcess(int32_t pid) override;

  desk::WindowLookup activeProcessWindow() override;

  // The rectangle of `window` in root coordinates, grown by its
  // "_NET_FRAME_EXTENTS" (sums and differences wrap in 32 bits). All zero
  // when the active window carries no "_NET_WM_PID" (the check concerns the
  // active window, not `window`) or there is no connection; a vanished window
  // measures as zero, its frame extents included.
  desk::Rect windowRect(uint32_t window);

  // The first window of `pid` in the client list, or the reason there is none.
  struct Search {
    uint32_t window = 0;  // 0 whenever there is an error
    std::optional<std::string> error;
  };
  Search findWindowOfProcess(int32_t pid);

 private:
  // The kept connection, opened on first use and replaced once it breaks or
  // DISPLAY names another display; a query still using a replaced one keeps it
  // until done. Null with the reason when none can be opened.
  std::shared_ptr<QueryConnection> connection(std::string& error);

  // Guards swapping the connection only: xcb serialises its own use, so
  // queries share it without a lock. Takes the connection lifecycle lock
  // (x11/connection.h) while connecting, and nothing else.
  std::mutex mutex_;
  std::shared_ptr<QueryConnection> kept_;  // guarded by mutex_
  std::string keptFor_;                    // the DISPLAY it was opened for; guarded by mutex_
};

}  // namespace desk::x11
