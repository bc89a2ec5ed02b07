// Windows layer: a named-pipe client on an overlapped handle that Asio
// drives through the I/O completion port.
#include <windows.h>

#include <filesystem>
#include <thread>
#include <vector>

#include <asio/windows/stream_handle.hpp>

#include "platform.hpp"

namespace tirn::hudipc::detail {

namespace {

class HandleStream final : public PipeStream {
public:
  HandleStream(asio::io_context &io, HANDLE handle) : mHandle(io) { mHandle.assign(handle); }
  void asyncReadSome(asio::mutable_buffer buffer, Handler handler) override {
    mHandle.async_read_some(buffer, std::move(handler));
  }
  void asyncWriteSome(asio::const_buffer buffer, Handler handler) override {
    mHandle.async_write_some(buffer, std::move(handler));
  }
  void close() noexcept override {
    std::error_code ignored;
    mHandle.close(ignored);
  }

private:
  asio::windows::stream_handle mHandle;
};

std::wstring widen(const std::string &text) {
  if (text.empty())
    return {};
  int size =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

std::string narrow(const std::wstring &text) {
  if (text.empty())
    return {};
  int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                 nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                      nullptr, nullptr);
  return out;
}

struct OwnedHandle {
  HANDLE handle = INVALID_HANDLE_VALUE;
  ~OwnedHandle() {
    if (handle != INVALID_HANDLE_VALUE)
      CloseHandle(handle);
  }
  HANDLE release() { return std::exchange(handle, INVALID_HANDLE_VALUE); }
};

} // namespace

OpenResult openPipe(asio::io_context &io, const std::string &name, unsigned busyAttempts,
                    std::chrono::milliseconds busyDelay) {
  const std::wstring wide = widen(name); // c_str() supplies the terminating zero
  for (unsigned attempt = 1;; ++attempt) {
    // The server may identify the client but never act as it.
    OwnedHandle pipe{CreateFileW(
        wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
        FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr)};
    if (pipe.handle != INVALID_HANDLE_VALUE) {
      try {
        return {std::make_unique<HandleStream>(io, pipe.release()), {}};
      } catch (const std::exception &e) {
        return {nullptr, e.what()};
      }
    }
    const DWORD error = GetLastError();
    if (error != ERROR_PIPE_BUSY)
      return {nullptr, std::system_category().message(static_cast<int>(error))};
    if (attempt >= busyAttempts)
      return {nullptr, "pipe stayed busy"};
    std::this_thread::sleep_for(busyDelay);
  }
}

std::optional<std::string> canonicalPath(const std::string &path) {
  OwnedHandle file{CreateFileW(widen(path).c_str(), 0,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)};
  if (file.handle == INVALID_HANDLE_VALUE)
    return std::nullopt;
  DWORD size = GetFinalPathNameByHandleW(file.handle, nullptr, 0, FILE_NAME_NORMALIZED);
  if (size == 0)
    return std::nullopt;
  std::wstring out(size, L'\0');
  DWORD written = GetFinalPathNameByHandleW(file.handle, out.data(), size, FILE_NAME_NORMALIZED);
  if (written == 0 || written >= size)
    return std::nullopt;
  out.resize(written);
  return narrow(out);
}

bool isAbsolutePath(const std::string &path) {
  return std::filesystem::path(widen(path)).is_absolute();
}

// A server that closes its handle breaks the pipe; one that disconnects the
// instance leaves it "not connected". Both mean it is gone.
bool isPeerClosed(const std::error_code &error) noexcept {
  return error == asio::error::eof || error == asio::error::broken_pipe ||
         (error.category() == asio::system_category() &&
          error.value() == static_cast<int>(ERROR_PIPE_NOT_CONNECTED));
}

// SetThreadDescription exists from Windows 10 1607 on: looked up, not linked.
void nameThisThread(const char *name) noexcept {
  using SetDescription = HRESULT(WINAPI *)(HANDLE, PCWSTR);
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  if (kernel == nullptr)
    return;
  auto set = reinterpret_cast<SetDescription>(
      reinterpret_cast<void (*)()>(GetProcAddress(kernel, "SetThreadDescription")));
  if (set != nullptr)
    set(GetCurrentThread(), widen(name).c_str());
}

} // namespace tirn::hudipc::detail
