// Names the calling thread as debuggers and system tools show it. Names
// longer than the platform allows (15 bytes on Linux) are cut; failures are
// ignored: a name is a courtesy, never a requirement.
#pragma once

namespace tirn {

void nameThisThread(const char *name) noexcept;

} // namespace tirn
