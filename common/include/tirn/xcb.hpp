// Small XCB helpers for the programs that watch X11 windows on a connection
// of their own (beside the Xlib ones in tirn/x11.hpp): owned replies, atoms
// interned in one round trip, and a property reader for text, 32-bit items,
// window lists and the window -> process id lookup. Linux builds only.
//
// Threading: a connection may be shared between threads; each call here
// waits for its own reply only.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tirn::xcb {

struct FreeReply {
  void operator()(void *reply) const noexcept { std::free(reply); }
};
// A reply, error or event XCB handed out, which is released with free().
template <class T> using Reply = std::unique_ptr<T, FreeReply>;

// The atoms of `names`, in order, interned with one round trip;
// XCB_ATOM_NONE for a name the server did not answer.
std::vector<xcb_atom_t> internAtoms(xcb_connection_t *connection,
                                    std::initializer_list<const char *> names);

// The 8-bit value of a property of type `type`; nullopt when it is absent,
// of another type or format, or the window is gone.
std::optional<std::string> readText(xcb_connection_t *connection, xcb_window_t window,
                                    xcb_atom_t property, xcb_atom_t type,
                                    std::uint32_t maxBytes = 16384);

// The 32-bit items of a property of type `type` (CARDINAL, ATOM, WINDOW,
// ...); empty when it is absent, of another type or format, or the window
// is gone.
std::vector<std::uint32_t> readCardinals(xcb_connection_t *connection, xcb_window_t window,
                                         xcb_atom_t property, xcb_atom_t type,
                                         std::uint32_t maxItems = 1024);
// The same from a reply already received (for requests sent together).
std::vector<std::uint32_t> cardinalsOf(const xcb_get_property_reply_t *reply, xcb_atom_t type);

// A property that lists windows (_NET_CLIENT_LIST, _NET_ACTIVE_WINDOW, ...).
std::vector<xcb_window_t> readWindows(xcb_connection_t *connection, xcb_window_t window,
                                      xcb_atom_t property);

// The process id `window`'s client published as _NET_WM_PID (`wmPid` is
// that atom); nullopt when there is none or it is 0.
std::optional<std::uint32_t> windowProcessId(xcb_connection_t *connection, xcb_window_t window,
                                             xcb_atom_t wmPid);

} // namespace tirn::xcb
