/*
 * Names the calling thread for debuggers when the system offers SetThreadDescription, and does
 * nothing otherwise.
 */
#include <tirn/thread_name.hpp>
#include <tirn/win/text.hpp>

#include <windows.h>

namespace tirn {

// SetThreadDescription exists from Windows 10 1607 on: looked up, not linked.
void nameThisThread(const char *name) noexcept {
  using SetDescription = HRESULT(WINAPI *)(HANDLE, PCWSTR);
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  if (kernel == nullptr)
    return;
  auto set = reinterpret_cast<SetDescription>(
      reinterpret_cast<void (*)()>(GetProcAddress(kernel, "SetThreadDescription")));
  if (set == nullptr)
    return;
  // Widening can throw while the function is noexcept, so any exception is swallowed and the
  // thread stays unnamed.
  try {
    set(GetCurrentThread(), win::widen(name).c_str());
  } catch (...) {
  }
}

} // namespace tirn
