// Opening the log file, one implementation per platform: for appending,
// created when missing, never truncated, and shared with other processes for
// reading, writing and (on Windows) deleting, so a viewer or a cleaner never
// stops the HUD from logging.
#pragma once

#include <cstdio>
#include <string>

namespace tirnhud {

// The open file, or nullptr when it cannot be opened. `path` is UTF-8.
std::FILE *openLogForAppend(const std::string &path);

} // namespace tirnhud
