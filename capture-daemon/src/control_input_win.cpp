// Windows: a blocking ReadFile on the input's handle, ended from another
// thread with CancelSynchronousIo. Standard input is usually an anonymous
// pipe, which has no overlapped reads and no readiness wait, so cancelling
// the reading thread's own call is the one way to get it back.
#include "control_input.hpp"

#include <mutex>
#include <system_error>

#include <io.h>
#include <windows.h>

#include "tirn/error.hpp"
#include "tirn/win/text.hpp"

namespace tirncap {
namespace {

// Between the reader's "I am about to read" and its call reaching the
// kernel, a cancel finds nothing to cancel; it is repeated until the reader
// has left.
constexpr DWORD kCancelRetryMs = 1;

} // namespace

struct ControlInput::Platform {
  HANDLE handle = INVALID_HANDLE_VALUE; // not owned
  tirn::win::OwnedHandle stopped;       // manual-reset event, set by interrupt()

  std::mutex mutex;              // guards the three below
  bool stopping = false;         // set once by interrupt()
  bool inRead = false;           // the reader is inside (or about to enter) ReadFile
  tirn::win::OwnedHandle reader; // the reading thread, duplicated on its first read
};

ControlInput::ControlInput(int fd) : mPlatform(std::make_unique<Platform>()) {
  mPlatform->handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  mPlatform->stopped.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!mPlatform->stopped) {
    throw tirn::Error("cannot create the control channel's stop event",
                      {std::system_category().message(static_cast<int>(GetLastError()))});
  }
}

ControlInput::~ControlInput() = default;

InputResult ControlInput::read(char *buffer, std::size_t size) {
  Platform &p = *mPlatform;
  for (;;) {
    {
      std::lock_guard lock(p.mutex);
      if (p.stopping) {
        return {InputResult::Kind::Interrupted};
      }
      HANDLE thread = nullptr;
      if (!p.reader && DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(),
                                       &thread, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
        p.reader.reset(thread);
      }
      p.inRead = true;
    }
    DWORD got = 0;
    const DWORD want = size > MAXDWORD ? MAXDWORD : static_cast<DWORD>(size);
    const BOOL ok = ReadFile(p.handle, buffer, want, &got, nullptr);
    const DWORD error = ok ? ERROR_SUCCESS : GetLastError();
    {
      std::lock_guard lock(p.mutex);
      p.inRead = false;
      if (p.stopping) {
        return {InputResult::Kind::Interrupted};
      }
    }
    if (ok) {
      return got > 0 ? InputResult{InputResult::Kind::Data, got}
                     : InputResult{InputResult::Kind::End};
    }
    if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) {
      return {InputResult::Kind::End};
    }
    if (error != ERROR_OPERATION_ABORTED) { // someone else's cancel: read again
      return {InputResult::Kind::Error, 0, std::system_category().message(static_cast<int>(error))};
    }
  }
}

bool ControlInput::pause(std::chrono::milliseconds duration) {
  return WaitForSingleObject(mPlatform->stopped.get(), static_cast<DWORD>(duration.count())) !=
         WAIT_OBJECT_0;
}

void ControlInput::interrupt() {
  Platform &p = *mPlatform;
  {
    std::lock_guard lock(p.mutex);
    p.stopping = true;
  }
  SetEvent(p.stopped.get());
  for (;;) {
    {
      std::lock_guard lock(p.mutex);
      if (!p.inRead || !p.reader) {
        return;
      }
      CancelSynchronousIo(p.reader.get());
    }
    Sleep(kCancelRetryMs);
  }
}

} // namespace tirncap
