/*
 * Interns atoms and reads window properties over XCB, where each request returns a cookie and a
 * later call waits for its reply. A null reply, or one whose format or type differs from the
 * request, yields an empty result rather than an error. readCardinals, readWindows and
 * windowProcessId all go through getProperty and cardinalsOf. readText uses getProperty alone.
 */
#include <tirn/xcb.hpp>

namespace tirn::xcb {

namespace {

// 32-bit units, as the protocol counts a property read's length.
std::uint32_t unitsFor(std::uint32_t bytes) {
  // Rounds up to whole units: 5 bytes give 2 units, 8 give 2, and 0 gives 0.
  return (bytes + 3) / 4;
}

Reply<xcb_get_property_reply_t> getProperty(xcb_connection_t *connection, xcb_window_t window,
                                            xcb_atom_t property, xcb_atom_t type,
                                            std::uint32_t units) {
  // Reads from offset 0 with delete set to 0, so the property is kept. The reply call blocks.
  // Because its error argument is null, a failed request comes back as a null reply.
  return Reply<xcb_get_property_reply_t>(xcb_get_property_reply(
      connection, xcb_get_property(connection, 0, window, property, type, 0, units), nullptr));
}

} // namespace

std::vector<xcb_atom_t> internAtoms(xcb_connection_t *connection,
                                    std::initializer_list<const char *> names) {
  std::vector<xcb_intern_atom_cookie_t> cookies;
  // Every request is sent before any reply is awaited, so the round trips overlap instead of
  // running one after another.
  for (const char *name : names)
    cookies.push_back(
        xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::string(name).size()), name));
  std::vector<xcb_atom_t> atoms;
  for (const auto &cookie : cookies) {
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(connection, cookie, nullptr));
    // A failed intern leaves XCB_ATOM_NONE at the same index, so atoms stay aligned with names.
    atoms.push_back(reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE));
  }
  return atoms;
}

std::optional<std::string> readText(xcb_connection_t *connection, xcb_window_t window,
                                    xcb_atom_t property, xcb_atom_t type, std::uint32_t maxBytes) {
  const auto reply = getProperty(connection, window, property, type, unitsFor(maxBytes));
  if (!reply || reply->format != 8 || reply->type != type)
    return std::nullopt;
  // For format 8 the value length is in bytes. The read is bounded by maxBytes rounded up to whole
  // units, so a maxBytes of 5 may return up to 8 bytes.
  return std::string(static_cast<const char *>(xcb_get_property_value(reply.get())),
                     static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
}

std::vector<std::uint32_t> cardinalsOf(const xcb_get_property_reply_t *reply, xcb_atom_t type) {
  if (!reply || reply->format != 32 || reply->type != type)
    return {};
  const auto *values = static_cast<const std::uint32_t *>(xcb_get_property_value(reply));
  // The value length is in bytes, so 12 bytes give three 32-bit items.
  return std::vector<std::uint32_t>(values, values + xcb_get_property_value_length(reply) / 4);
}

std::vector<std::uint32_t> readCardinals(xcb_connection_t *connection, xcb_window_t window,
                                         xcb_atom_t property, xcb_atom_t type,
                                         std::uint32_t maxItems) {
  // maxItems is passed directly as the unit count, since each 32-bit item is one unit.
  return cardinalsOf(getProperty(connection, window, property, type, maxItems).get(), type);
}

std::vector<xcb_window_t> readWindows(xcb_connection_t *connection, xcb_window_t window,
                                      xcb_atom_t property) {
  // Window IDs are 32-bit values, read as cardinals of type WINDOW.
  return readCardinals(connection, window, property, XCB_ATOM_WINDOW);
}

std::optional<std::uint32_t> windowProcessId(xcb_connection_t *connection, xcb_window_t window,
                                             xcb_atom_t wmPid) {
  // wmPid comes from the caller, for example from internAtoms; XCB_ATOM_NONE means it is not
  // available, and no request is sent.
  if (window == XCB_NONE || wmPid == XCB_ATOM_NONE)
    return std::nullopt;
  const auto pid = readCardinals(connection, window, wmPid, XCB_ATOM_CARDINAL, 1);
  // At most one item is asked for; an empty read or a pid of 0 counts as absent.
  if (pid.size() != 1 || pid[0] == 0)
    return std::nullopt;
  return pid[0];
}

} // namespace tirn::xcb
