// The levels of the host's log lines, shared by every piece that hands a
// line to the log (the shell, the overlay, the attach tracker) so a level
// travels as it is.
#pragma once

namespace tirnhud {

enum class LogLevel { Debug, Info, Warn, Error };

} // namespace tirnhud
