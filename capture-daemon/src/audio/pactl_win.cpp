// On Windows `pactl` is only run when GStreamer's WASAPI elements are
// missing, through GLib's spawn, which starts Windows processes.
#include "audio/pactl.hpp"

#include <tirn/error.hpp>
#include <tirn/owned.hpp>

#include <glib.h>

#include <string>
#include <vector>

namespace tirncap::audio {

PactlRun runPactl(std::initializer_list<const char *> args) {
  std::vector<gchar *> argv{const_cast<gchar *>("pactl")};
  for (const char *arg : args) {
    argv.push_back(const_cast<gchar *>(arg));
  }
  argv.push_back(nullptr);
  gchar *out = nullptr;
  gchar *err = nullptr;
  gint status = 0;
  GError *error = nullptr;
  // G_SPAWN_SEARCH_PATH finds pactl on PATH, a NULL environment inherits the parent's, and both
  // outputs are captured whole.
  const gboolean started = g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr,
                                        nullptr, &out, &err, &status, &error);
  // The outputs are owned before the start check, so they are freed on the throwing path too.
  tirn::Owned<gchar, g_free> outText(out), errText(err);
  if (!started) {
    std::string reason = error != nullptr ? error->message : "unknown error";
    g_clear_error(&error);
    throw tirn::Error(reason);
  }
  PactlRun result;
  result.out = outText ? outText.get() : "";
  result.err = errText ? errText.get() : "";
  // g_spawn_check_wait_status is true only for a normal exit with status 0; the status text
  // carries the undecoded wait status number.
  result.ok = g_spawn_check_wait_status(status, nullptr);
  result.status = "exit status: " + std::to_string(status);
  return result;
}

} // namespace tirncap::audio
