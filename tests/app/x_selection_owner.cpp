// Waits until an X selection has an owner, for scripts that must not start before a peer is ready
// (a notification area owns _NET_SYSTEM_TRAY_S<screen> once it takes icons).
//   x_selection_owner SELECTION [SECONDS]
// Exits 0 once the selection is owned, 1 when the limit (default 60 s) passes, 2 without a display.

#include <poll.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

struct TFree {
  void operator()(void* p) const { std::free(p); }
};

bool Owned(xcb_connection_t* connection, xcb_atom_t selection) {
  std::unique_ptr<xcb_get_selection_owner_reply_t, TFree> reply(xcb_get_selection_owner_reply(
      connection, xcb_get_selection_owner(connection, selection), nullptr));
  return reply && reply->owner != XCB_WINDOW_NONE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: x_selection_owner SELECTION [SECONDS]\n", stderr);
    return 2;
  }
  const int seconds = argc > 2 ? std::atoi(argv[2]) : 60;
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(connection) != 0) {
    std::fputs("x_selection_owner: cannot open the display\n", stderr);
    return 2;
  }
  std::unique_ptr<xcb_intern_atom_reply_t, TFree> atom(xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(argv[1])), argv[1]),
      nullptr));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  bool owned = atom && Owned(connection, atom->atom);
  while (!owned && std::chrono::steady_clock::now() < deadline) {
    poll(nullptr, 0, 50);
    owned = Owned(connection, atom->atom);
  }
  xcb_disconnect(connection);
  return owned ? 0 : 1;
}
