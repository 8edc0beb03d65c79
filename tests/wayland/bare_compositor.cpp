// A Wayland server with a seat and nothing else: a compositor that lacks the
// virtual input protocols, for the choice of desktop at start. Listens on the
// socket named by its argument in XDG_RUNTIME_DIR, says "ready" on standard
// output, and serves until its standard input ends.
#include <poll.h>
#include <unistd.h>
#include <wayland-server.h>

#include <cstdio>

namespace {

void bindSeat(wl_client* client, void*, uint32_t version, uint32_t id) {
  wl_resource* seat = wl_resource_create(client, &wl_seat_interface, static_cast<int>(version), id);
  if (seat) wl_seat_send_capabilities(seat, 0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  wl_display* display = wl_display_create();
  if (!display || wl_display_add_socket(display, argv[1]) != 0) return 1;
  wl_global_create(display, &wl_seat_interface, 1, nullptr, bindSeat);
  wl_event_loop* loop = wl_display_get_event_loop(display);
  std::puts("ready");
  std::fflush(stdout);
  for (;;) {
    pollfd fds[2] = {{wl_event_loop_get_fd(loop), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    poll(fds, 2, -1);
    if (fds[1].revents) break;
    wl_event_loop_dispatch(loop, 0);
    wl_display_flush_clients(display);
  }
  wl_display_destroy(display);
  return 0;
}
