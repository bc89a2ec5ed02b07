// ChildProcess on Windows: CreateProcessW with pipes on the standard
// streams, the child in a job object of its own (so a kill reaches whatever
// it started, and nothing outlives the test).
#include "tirn/testing/child_process.hpp"

#include <tirn/error.hpp>
#include <tirn/win/text.hpp>

#include <windows.h>

#include <algorithm>
#include <cwctype>

namespace tirn::testing {

namespace {

using Clock = std::chrono::steady_clock;
using tirn::win::OwnedHandle;
using namespace std::chrono_literals;

// This is how long wait goes on reading the pipes after the child has ended, so output still in
// them is collected without waiting without end on a writer that keeps them open.
constexpr auto kDrainLimit = 2s;
// This is the sleep between polls when neither pipe had data, which keeps the polling loops from
// spinning.
constexpr DWORD kSliceMs = 10;
// This is the bound on waiting after a termination; when it is exceeded, kill reports timedOut.
constexpr DWORD kKillWaitMs = 30000;
// The exit code a killed child reports.
constexpr UINT kKilledCode = 137;

// It reads the thread's last Win32 error, so it must be called right after the failing call,
// before any other call can overwrite that error.
Error systemError(const std::string &what) {
  return Error(what, {tirn::win::lastErrorText()});
}

// One argument quoted the way the C runtime's command-line parser reads it
// back: backslashes are literal unless they precede a quote.
std::wstring quoteArgument(const std::wstring &arg) {
  // An argument with no space, tab, newline, vertical tab or quote passes as it is. An empty
  // argument always gets quotes, since without them it would vanish from the command line.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos)
    return arg;
  std::wstring quoted = L"\"";
  // Each turn counts a run of backslashes and then handles the character after it. Example: a\"b
  // becomes "a\\\"b", because three backslashes before a quote read back as one backslash and a
  // literal quote.
  for (auto it = arg.begin();; ++it) {
    std::size_t backslashes = 0;
    while (it != arg.end() && *it == L'\\')
      ++it, ++backslashes;
    if (it == arg.end()) {
      quoted.append(backslashes * 2, L'\\');
      break;
    }
    if (*it == L'"')
      quoted.append(backslashes * 2 + 1, L'\\');
    else
      quoted.append(backslashes, L'\\');
    quoted.push_back(*it);
  }
  return quoted + L"\"";
}

// Folds case per wide character; it is used only to build keys for environment names.
std::wstring upper(std::wstring text) {
  for (wchar_t &c : text)
    c = static_cast<wchar_t>(std::towupper(c));
  return text;
}

// This process's environment with `changes` applied, as a block for
// CreateProcessW. Names compare without case, as Windows does.
std::wstring environmentBlock(const std::map<std::string, std::string> &changes) {
  // Keying by upper-case name makes a change to "Path" replace an inherited "PATH". The map also
  // sorts the block by that key.
  std::map<std::wstring, std::wstring> byName; // upper-case name -> entry
  if (wchar_t *block = GetEnvironmentStringsW()) {
    // The block is a run of NUL-terminated strings ended by an empty one, where the loop stops.
    for (const wchar_t *entry = block; *entry; entry += wcslen(entry) + 1) {
      const std::wstring text(entry);
      // Entries such as "=C:=C:\dir" have a name starting with '='.
      const std::size_t eq = text.find(L'=', 1);
      byName[upper(text.substr(0, eq))] = text;
    }
    FreeEnvironmentStringsW(block);
  }
  for (const auto &[name, value] : changes) {
    const std::wstring wideName = tirn::win::widen(name);
    // An empty value removes the variable, so a change can never set a variable to the empty
    // string.
    if (value.empty())
      byName.erase(upper(wideName));
    else
      byName[upper(wideName)] = wideName + L"=" + tirn::win::widen(value);
  }
  std::wstring block;
  for (const auto &[name, entry] : byName)
    block += entry + L'\0';
  return block + L'\0';
}

// A pipe whose one end the child inherits.
struct Pipe {
  OwnedHandle read, write;
};
Pipe makePipe(bool childReads) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE r = nullptr, w = nullptr;
  if (!CreatePipe(&r, &w, &inherit, 0))
    throw systemError("cannot create a pipe");
  Pipe pipe{OwnedHandle(r), OwnedHandle(w)};
  // Only the child's end stays inheritable. If the child also held our end, for example the write
  // end of its input, it would never see end of input after closeInput.
  SetHandleInformation(childReads ? w : r, HANDLE_FLAG_INHERIT, 0);
  return pipe;
}

// Sharing read and write lets the same file be opened again elsewhere. The handle is inheritable
// so the child can use it as a standard handle.
OwnedHandle openInheritable(const std::wstring &path, DWORD access, DWORD creation) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE h = CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                         creation, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    throw systemError("cannot open " + tirn::win::narrow(path));
  return OwnedHandle(h);
}

} // namespace

// Holds the state of one child: the process and job handles, our ends of the pipes (empty when not
// piped or once closed), and the text collected from the output pipes. ended caches the status
// once the child is reaped.
class ChildProcess::Impl {
public:
  OwnedHandle process, job;
  DWORD pid = 0;
  std::optional<ExitStatus> ended;
  OwnedHandle in, out, err;
  std::string outText, errText;

  // Reads what a pipe holds without blocking; closes it at its end.
  bool readAvailable(OwnedHandle &pipe, std::string &into) {
    if (!pipe)
      return false;
    DWORD available = 0;
    // PeekNamedPipe reports how much can be read without blocking; it fails once every write end
    // is closed.
    if (!PeekNamedPipe(pipe.get(), nullptr, 0, nullptr, &available, nullptr)) {
      pipe.reset(); // broken: the writers are gone
      return false;
    }
    if (available == 0)
      return false;
    char chunk[65536];
    DWORD n = 0;
    // Each read asks for at most what is available and at most 64 KiB, so ReadFile never waits for
    // more data.
    if (!ReadFile(pipe.get(), chunk, std::min<DWORD>(available, sizeof chunk), &n, nullptr) ||
        n == 0) {
      pipe.reset();
      return false;
    }
    into.append(chunk, n);
    return true;
  }

  // Each call is one polling step: it reads from both pipes and sleeps only when neither gave
  // data.
  void readSlice() {
    const bool gotOut = readAvailable(out, outText);
    const bool gotErr = readAvailable(err, errText);
    if (!gotOut && !gotErr)
      Sleep(kSliceMs);
  }

  // Returns the cached status once one is set. Otherwise it waits up to waitMs on the process
  // handle and records the exit code; a wait of 0 only polls.
  std::optional<ExitStatus> reap(DWORD waitMs) {
    if (ended)
      return ended;
    if (WaitForSingleObject(process.get(), waitMs) != WAIT_OBJECT_0)
      return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(process.get(), &code);
    // A killed child also reports exited, with kKilledCode, since terminating the job sets that
    // exit code; there is no signal status here.
    ended = ExitStatus::exited(static_cast<int>(code));
    return ended;
  }
};

ChildProcess::ChildProcess(ChildOptions options) : mImpl(std::make_unique<Impl>()) {
  // argv[0] is found by CreateProcessW's own search of the command line, because no application
  // name is passed.
  if (options.argv.empty())
    throw Error("cannot start a child process", {"no program given"});
  std::wstring commandLine;
  // Example: {"prog", "a b", ""} gives the command line prog "a b" "".
  for (const std::string &arg : options.argv)
    commandLine += (commandLine.empty() ? L"" : L" ") + quoteArgument(tirn::win::widen(arg));
  std::wstring environment = environmentBlock(options.env);

  // These hold the child's ends only until the constructor returns. Once they close, the child
  // holds the only copies, so our read ends reach end of file when the child and whatever
  // inherited those handles have exited.
  OwnedHandle childIn, childOut, childErr;
  // With no standard handles nothing is piped, so out() and err() stay empty.
  if (options.noStandardHandles) {
    options.input = ChildOptions::Input::Inherit;
    options.stdoutTo = options.stderrTo = ChildOptions::Output::inherit();
  }
  if (options.input == ChildOptions::Input::Pipe) {
    Pipe pipe = makePipe(true);
    childIn = std::move(pipe.read);
    mImpl->in = std::move(pipe.write);
  } else if (options.input == ChildOptions::Input::Null) {
    childIn = openInheritable(L"NUL", GENERIC_READ, OPEN_EXISTING);
  }
  // Returns the handle the child gets for one output stream. For Pipe, ours takes the read end and
  // the child the write end; for Inherit, the child gets this process's own handle.
  auto prepare = [](const ChildOptions::Output &to, OwnedHandle &child, OwnedHandle &ours,
                    DWORD standard) -> HANDLE {
    switch (to.mode) {
    case ChildOptions::Output::Mode::Pipe: {
      Pipe pipe = makePipe(false);
      ours = std::move(pipe.read);
      child = std::move(pipe.write);
      return child.get();
    }
    case ChildOptions::Output::Mode::File:
      child = openInheritable(tirn::win::widen(to.path), GENERIC_WRITE, CREATE_ALWAYS);
      return child.get();
    case ChildOptions::Output::Mode::Inherit:
      break;
    }
    return GetStdHandle(standard);
  };
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  // Null input was opened on NUL; Inherit passes this process's own input.
  startup.hStdInput = childIn ? childIn.get() : GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = prepare(options.stdoutTo, childOut, mImpl->out, STD_OUTPUT_HANDLE);
  // When both streams name the same file they share one handle, so both write through one file
  // position and their lines stay in the order written.
  const bool sharedFile = options.stdoutTo.mode == ChildOptions::Output::Mode::File &&
                          options.stderrTo.mode == ChildOptions::Output::Mode::File &&
                          options.stdoutTo.path == options.stderrTo.path;
  startup.hStdError = sharedFile
                          ? startup.hStdOutput
                          : prepare(options.stderrTo, childErr, mImpl->err, STD_ERROR_HANDLE);
  // A start from the desktop: no console to share, nothing inherited, and
  // null standard handles (not copies of ours, which would be meaningless
  // numbers in the child).
  if (options.noStandardHandles)
    startup.hStdInput = startup.hStdOutput = startup.hStdError = nullptr;
  // With no standard handles, inheritance is off as well, so the child gets none of this process's
  // inheritable handles.
  const BOOL inherit = options.noStandardHandles ? FALSE : TRUE;
  const DWORD console = options.noStandardHandles ? DETACHED_PROCESS : 0;
  const std::wstring workingDir = tirn::win::widen(options.workingDir);

  mImpl->job.reset(CreateJobObjectW(nullptr, nullptr));
  if (!mImpl->job)
    throw systemError("cannot create a job object");
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  // Kill on job close: when the last handle to the job closes, every process in it is ended.
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  SetInformationJobObject(mImpl->job.get(), JobObjectExtendedLimitInformation, &limits,
                          sizeof limits);

  // Suspended until it is in the job, so nothing it starts escapes it.
  PROCESS_INFORMATION info{};
  // commandLine.data() is passed as a writable buffer because CreateProcessW may change the
  // command line it is given.
  if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, inherit,
                      CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT | console, environment.data(),
                      workingDir.empty() ? nullptr : workingDir.c_str(), &startup, &info))
    throw systemError("cannot start " + options.argv[0]);
  mImpl->process.reset(info.hProcess);
  OwnedHandle thread(info.hThread);
  mImpl->pid = info.dwProcessId;
  // If the child cannot join the job, it is ended and reaped while still suspended, so it never
  // runs outside the job.
  if (!AssignProcessToJobObject(mImpl->job.get(), info.hProcess)) {
    // The error is built before TerminateProcess so it carries the assignment's error and not a
    // later one.
    const Error error = systemError("cannot put " + options.argv[0] + " in a job object");
    TerminateProcess(info.hProcess, kKilledCode);
    mImpl->reap(kKillWaitMs);
    throw error;
  }
  // The thread handle is closed on return; only the process handle is kept for waits.
  ResumeThread(thread.get());
}

ChildProcess::~ChildProcess() {
  // Our pipe ends close first, so the child sees end of input. Then the whole job is terminated,
  // whatever state the child is in.
  mImpl->in.reset();
  mImpl->out.reset();
  mImpl->err.reset();
  TerminateJobObject(mImpl->job.get(), kKilledCode);
  mImpl->reap(kKillWaitMs);
}

std::int64_t ChildProcess::pid() const {
  return mImpl->pid;
}

void *ChildProcess::nativeHandle() const {
  return mImpl->process.get();
}

// A partial write carries on with the rest. The result is false on a write error or when input is
// not an open pipe (never piped, or already closed).
bool ChildProcess::write(std::string_view bytes) {
  while (!bytes.empty() && mImpl->in) {
    DWORD n = 0;
    if (!WriteFile(mImpl->in.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr))
      return false;
    bytes.remove_prefix(n);
  }
  return bytes.empty();
}

void ChildProcess::closeInput() {
  mImpl->in.reset();
}

void ChildProcess::closeOutput() {
  mImpl->out.reset();
}

// Reads output until done() holds, the deadline passes or both output pipes have closed. The last
// two cases return done()'s current value, so a child that ends without printing fails this at
// once instead of after the full limit.
bool ChildProcess::pump(std::chrono::milliseconds limit, const std::function<bool()> &done) {
  const auto deadline = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() >= deadline || (!mImpl->out && !mImpl->err))
      return done();
    mImpl->readSlice();
  }
  return true;
}

ExitStatus ChildProcess::wait(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  // While the child runs, output is read so that a child blocked on a full pipe can go on. With no
  // pipes, the loop waits on the process for one slice.
  while (!mImpl->reap(0)) {
    if (Clock::now() >= deadline) {
      // On timeout the job is killed and reaped, but timedOut is returned instead of the kill's
      // status.
      kill();
      return ExitStatus::timedOut();
    }
    if (mImpl->out || mImpl->err)
      mImpl->readSlice();
    else
      mImpl->reap(kSliceMs);
  }
  // With done always false, this drains until both pipes close or kDrainLimit passes.
  pump(std::chrono::duration_cast<std::chrono::milliseconds>(kDrainLimit), [] { return false; });
  return *mImpl->ended;
}

// The grace period is unused: stop terminates at once, and the child gets no chance to clean up.
ExitStatus ChildProcess::stop(std::chrono::milliseconds) {
  return kill();
}

std::optional<ExitStatus> ChildProcess::poll() {
  return mImpl->reap(0);
}

ExitStatus ChildProcess::kill() {
  // The job is terminated only when the child is not yet reaped, so a child that already ended
  // keeps its real status.
  if (!mImpl->ended)
    TerminateJobObject(mImpl->job.get(), kKilledCode);
  // If the process has not ended within kKillWaitMs, the result is timedOut.
  return mImpl->reap(kKillWaitMs).value_or(ExitStatus::timedOut());
}

const std::string &ChildProcess::out() const {
  return mImpl->outText;
}

const std::string &ChildProcess::err() const {
  return mImpl->errText;
}

std::filesystem::path thisProgram() {
  // The buffer starts at MAX_PATH and doubles while the result fills it, because
  // GetModuleFileNameW truncates and returns the buffer size when the path does not fit.
  std::wstring path(MAX_PATH, L'\0');
  while (true) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0)
      throw systemError("cannot find this program's path");
    if (n < path.size())
      return std::filesystem::path(path.substr(0, n));
    path.resize(path.size() * 2);
  }
}

} // namespace tirn::testing
