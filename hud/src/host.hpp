// tirnhud's start-up and lifetime: command line and environment, the log,
// the window and its webview with the embedded page, the overlay, settings
// and hotkey, the link to tirnApp with its event pump, the page commands and
// the "hudcache" scheme, then the event loop. Runs on the UI thread (the
// process's main thread).
#pragma once

#include <string>
#include <vector>

namespace tirnhud {

// The content security policy of the page, given the sources the shell uses
// for the "hudcache" scheme and for its command channel.
std::string contentSecurityPolicy(const std::vector<std::string> &cacheSources,
                                  const std::vector<std::string> &commandSources);

// Answers the process's exit code: 0 after an orderly exit, 1 when start-up
// fails.
int runHud(const std::vector<std::string> &args);

} // namespace tirnhud
