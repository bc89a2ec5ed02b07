#include "audio/window_process.hpp"

#include <cstdlib>
#include <cstring>
#include <memory>

#include <xcb/xcb.h>

namespace tirncap::audio {

namespace {

struct ConnectionClose {
  void operator()(xcb_connection_t *connection) const { xcb_disconnect(connection); }
};
struct FreeReply {
  void operator()(void *reply) const { std::free(reply); }
};

constexpr const char *kPidAtom = "_NET_WM_PID";

} // namespace

std::optional<std::uint32_t> windowProcessId(std::uint64_t handle) {
  // X11 window ids are 29-bit values.
  if (handle == 0 || handle > 0x1fffffff) {
    return std::nullopt;
  }
  std::unique_ptr<xcb_connection_t, ConnectionClose> connection(xcb_connect(nullptr, nullptr));
  if (xcb_connection_has_error(connection.get())) {
    return std::nullopt;
  }
  const auto window = static_cast<xcb_window_t>(handle);
  xcb_intern_atom_cookie_t atomCookie =
      xcb_intern_atom(connection.get(), 1, std::strlen(kPidAtom), kPidAtom);
  std::unique_ptr<xcb_intern_atom_reply_t, FreeReply> atom(
      xcb_intern_atom_reply(connection.get(), atomCookie, nullptr));
  if (!atom || atom->atom == XCB_ATOM_NONE) {
    return std::nullopt; // no client ever set the property
  }
  // A handle that names no window answers with an error, not a reply.
  xcb_get_property_cookie_t cookie =
      xcb_get_property(connection.get(), 0, window, atom->atom, XCB_ATOM_CARDINAL, 0, 1);
  xcb_generic_error_t *error = nullptr;
  std::unique_ptr<xcb_get_property_reply_t, FreeReply> reply(
      xcb_get_property_reply(connection.get(), cookie, &error));
  std::free(error);
  if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4) {
    return std::nullopt;
  }
  const std::uint32_t pid =
      *static_cast<const std::uint32_t *>(xcb_get_property_value(reply.get()));
  if (pid == 0) {
    return std::nullopt;
  }
  return pid;
}

} // namespace tirncap::audio
