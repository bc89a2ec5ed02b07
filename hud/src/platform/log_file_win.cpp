#include "platform/log_file.hpp"

#include "platform/win_util.hpp"

#include <fcntl.h>
#include <io.h>

namespace tirnhud {

std::FILE *openLogForAppend(const std::string &path) {
  // The C runtime's own open shares no delete access, and a log viewer or a
  // clean-up must never be refused because the HUD is running.
  HANDLE file = CreateFileW(win::widen(path).c_str(), FILE_APPEND_DATA,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return nullptr;
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_APPEND | _O_WRONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(file);
    return nullptr;
  }
  std::FILE *stream = _fdopen(fd, "ab");
  if (!stream)
    _close(fd); // closes the handle too
  return stream;
}

} // namespace tirnhud
