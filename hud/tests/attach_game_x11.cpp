// A stand-in game for the attach tests: one plain X11 window that says which
// process it belongs to (_NET_WM_PID), optionally fullscreen from the start.
// Copied under other names ("firefox", ...) it is those programs as far as
// the tracker can tell.
//
//   attach_game_x11 [--title T] [--fullscreen] [--undecorated] [--size WxH] [--pid N]
//
// --undecorated asks the window manager for no frame: a borderless windowed
// game, which (unlike a fullscreen one) the window manager lets move.
// --pid makes the window claim another process (the tracker's own, in the
// test of its own windows).
//
// Prints "window 0x..." once the window is mapped, then runs until killed.
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

xcb_atom_t atom(xcb_connection_t *c, const char *name) {
  auto *reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
  xcb_atom_t a = reply ? reply->atom : XCB_ATOM_NONE;
  std::free(reply);
  return a;
}

} // namespace

int main(int argc, char **argv) {
  std::string title = "attach test game";
  bool fullscreen = false;
  bool undecorated = false;
  unsigned width = 800, height = 600;
  std::uint32_t pid = static_cast<std::uint32_t>(getpid());
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--title" && i + 1 < argc)
      title = argv[++i];
    else if (arg == "--fullscreen")
      fullscreen = true;
    else if (arg == "--undecorated")
      undecorated = true;
    else if (arg == "--size" && i + 1 < argc)
      std::sscanf(argv[++i], "%ux%u", &width, &height);
    else if (arg == "--pid" && i + 1 < argc)
      pid = static_cast<std::uint32_t>(std::strtoul(argv[++i], nullptr, 10));
  }
  xcb_connection_t *c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) {
    std::fprintf(stderr, "no X server\n");
    return 1;
  }
  xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  xcb_window_t window = xcb_generate_id(c);
  const std::uint32_t values[] = {0x2060a0, XCB_EVENT_MASK_STRUCTURE_NOTIFY};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, width, height, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                    XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom(c, "_NET_WM_PID"), XCB_ATOM_CARDINAL,
                      32, 1, &pid);
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                      title.size(), title.data());
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom(c, "_NET_WM_NAME"),
                      atom(c, "UTF8_STRING"), 8, title.size(), title.data());
  if (fullscreen) {
    const xcb_atom_t state = atom(c, "_NET_WM_STATE_FULLSCREEN");
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom(c, "_NET_WM_STATE"), XCB_ATOM_ATOM,
                        32, 1, &state);
  }
  if (undecorated) {
    // Motif hints: flags = decorations given, decorations = none.
    const std::uint32_t hints[5] = {2, 0, 0, 0, 0};
    const xcb_atom_t motif = atom(c, "_MOTIF_WM_HINTS");
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, motif, motif, 32, 5, hints);
  }
  xcb_map_window(c, window);
  xcb_flush(c);
  bool announced = false;
  while (xcb_generic_event_t *event = xcb_wait_for_event(c)) {
    if ((event->response_type & 0x7F) == XCB_MAP_NOTIFY && !announced) {
      std::printf("window 0x%x\n", window);
      std::fflush(stdout);
      announced = true;
    }
    std::free(event);
  }
  xcb_disconnect(c);
  return 0;
}
