/*
 * Runs the kit's own child processes and starts them from the parent side. `runChild` sends a
 * `--child` start to the idle or the tone role; the tone role opens a small window, loops a
 * one-second sine through waveOut, prints "hwnd N", then serves window messages while a waiter
 * thread blocks in `waitForParent`. On the parent side `startTone` launches `kitExe` in that role
 * and reads its first output line, and `startTonePair` starts 440 Hz and then 880 Hz, marking the
 * check unavailable when either cannot play.
 */
#include "children.hpp"

#include "check.hpp"

#include <tirn/utf8_path.hpp>
#include <tirn/win/text.hpp>

#include <windows.h>

#include <mmsystem.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

namespace tirn::check {
namespace {

constexpr int kRate = 48000;
constexpr int kChannels = 2;
// 0.25 of full scale is about 8191 per tone, so the two tones together peak near half of the
// 16-bit range.
constexpr double kAmplitude = 0.25; // well below clipping when two tones mix

// Blocks until the parent closes our standard input or the lifetime ends.
void waitForParent() {
  // The reader may outlive this call (a parent that never closes): the flag
  // lives as long as the process.
  static std::atomic<bool> closed{false};
  // Reads and discards input until ReadFile fails or answers zero bytes, which is how a closed
  // pipe shows; detached so the wait below can also end on the lifetime while the read is still
  // blocked.
  std::thread([] {
    char buffer[64];
    DWORD got = 0;
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    while (ReadFile(in, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    }
    closed = true;
  }).detach();
  // Polls every 50 ms and returns on whichever comes first, the parent closing our input or
  // kChildLifetime running out.
  const auto end = std::chrono::steady_clock::now() + kChildLifetime;
  while (!closed && std::chrono::steady_clock::now() < end)
    Sleep(50);
}

// Flushed at once because the parent reads our output through a pipe and waits for the newline
// before it looks at the line.
void say(const std::string &line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// When no text is found for the code, the buffer stays empty and only the number is reported.
std::string mmError(MMRESULT code) {
  wchar_t text[MAXERRORLENGTH] = L"";
  waveOutGetErrorTextW(code, text, MAXERRORLENGTH);
  return "waveOutOpen failed with MMRESULT " + std::to_string(code) +
         (text[0] ? " (" + tirn::win::narrow(text) + ")" : "");
}

// Default handling only: the window exists just so that the process owns one.
LRESULT CALLBACK toneWindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  return DefWindowProcW(hwnd, msg, wp, lp);
}

// A small visible window, so that the tone's process owns a top-level
// window tirn-audio-helper --include-hwnd can name.
HWND openToneWindow(int hz) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = toneWindowProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"TirnCheckTone";
  wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH));
  RegisterClassW(&wc);
  const std::wstring title = L"tirn-check tone " + std::to_wstring(hz);
  // The x position depends on the frequency (84 for 440 Hz, 128 for 880 Hz), so the two tone
  // windows do not sit exactly on top of each other.
  return CreateWindowExW(WS_EX_TOOLWINDOW, wc.lpszClassName, title.c_str(),
                         WS_OVERLAPPED | WS_CAPTION | WS_VISIBLE, 40 + hz / 10, 40, 240, 80,
                         nullptr, nullptr, wc.hInstance, nullptr);
}

int runTone(int hz) {
  HWND window = openToneWindow(hz);
  if (!window) {
    say("error could not open the tone's window: " + tirn::win::lastErrorText());
    return 3;
  }
  // One second of the tone, looped: 48000 samples hold whole periods of
  // 440 Hz and 880 Hz, so the loop joins without a click.
  std::vector<std::int16_t> samples(kRate * kChannels);
  for (int i = 0; i < kRate; ++i) {
    // 440 and 880 are whole numbers of hertz, so one second holds 440 or 880 full periods and
    // sample 0 follows sample 47999 smoothly.
    const auto v = static_cast<std::int16_t>(32767 * kAmplitude *
                                             std::sin(2 * std::numbers::pi * hz * i / kRate));
    // The same value goes to the left and the right channel.
    samples[i * 2] = samples[i * 2 + 1] = v;
  }
  WAVEFORMATEX format{};
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = kChannels;
  format.nSamplesPerSec = kRate;
  format.wBitsPerSample = 16;
  format.nBlockAlign = kChannels * 2;
  // 48000 frames × 4 bytes = 192000 bytes a second.
  format.nAvgBytesPerSec = kRate * format.nBlockAlign;
  HWAVEOUT out = nullptr;
  // With CALLBACK_NULL no completion is signalled; the loop count below keeps the tone going
  // without refilling.
  const MMRESULT opened = waveOutOpen(&out, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL);
  if (opened != MMSYSERR_NOERROR) {
    say("error " + mmError(opened));
    DestroyWindow(window);
    return 3;
  }
  WAVEHDR header{};
  header.lpData = reinterpret_cast<LPSTR>(samples.data());
  header.dwBufferLength = static_cast<DWORD>(samples.size() * sizeof(std::int16_t));
  header.dwFlags = WHDR_BEGINLOOP | WHDR_ENDLOOP;
  // The one-second buffer is looped kChildLifetime.count() times (150), so it plays about as long
  // as the child may live; waveOutReset ends it sooner.
  header.dwLoops = static_cast<DWORD>(kChildLifetime.count());
  waveOutPrepareHeader(out, &header, sizeof header);
  waveOutWrite(out, &header, sizeof header);
  // Printed only after waveOutWrite, so a parent that sees "hwnd" knows the tone is already
  // queued; the handle is written as a decimal number.
  say("hwnd " + std::to_string(reinterpret_cast<std::uintptr_t>(window)));
  // The window's messages are served while we wait.
  std::atomic<bool> done{false};
  // The wait runs on its own thread so that this thread stays free to dispatch the tone window's
  // messages.
  std::thread waiter([&done] {
    waitForParent();
    done = true;
  });
  // Drains the message queue every 20 ms until the waiter reports that the parent is gone.
  while (!done) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
      DispatchMessageW(&msg);
    Sleep(20);
  }
  waiter.join();
  // Reset first: it stops playback and hands the looping header back, which unpreparing it needs;
  // `samples` stays alive until after this.
  waveOutReset(out);
  waveOutUnprepareHeader(out, &header, sizeof header);
  waveOutClose(out);
  DestroyWindow(window);
  return 0;
}

} // namespace

int runChild(int argc, wchar_t **argv) {
  // The role is argv[2]; a missing role becomes empty and ends as an unknown role.
  const std::wstring role = argc > 2 ? argv[2] : L"";
  if (role == L"idle") {
    say("idle " + std::to_string(GetCurrentProcessId()));
    waitForParent();
    return 0;
  }
  if (role == L"tone" && argc > 3) {
    // _wtoi answers 0 for text that is not a number, so zero or negative frequencies fall through
    // to the unknown-role exit.
    const int hz = _wtoi(argv[3]);
    if (hz > 0)
      return runTone(hz);
  }
  // Exit 2 means an unknown role; 3 is kept for a tone that could not open its window or its
  // audio.
  std::fputs("tirn-check: unknown child role\n", stderr);
  return 2;
}

ToneChild startTone(const Context &context, int hz) {
  using namespace std::chrono_literals;
  tirn::testing::ChildOptions options;
  // The kit starts itself again in the tone role with the frequency as a decimal argument.
  options.argv = {tirn::utf8Of(context.kitExe), "--child", "tone", std::to_string(hz)};
  ToneChild tone{std::make_unique<tirn::testing::ChildProcess>(std::move(options)), {}, {}};
  auto &p = *tone.process;
  // Waits at most 10 s, less when the run has less left, for the first complete line of output.
  p.pump(context.budget(10s), [&] { return p.out().find('\n') != std::string::npos; });
  const auto lines = tirn::testing::splitLines(p.out());
  // No line means the child said nothing in time; a line that is neither "hwnd " nor "error " is
  // kept whole as the reason.
  if (lines.empty())
    tone.error = "the kit's " + std::to_string(hz) + " Hz process did not start";
  else if (lines[0].rfind("hwnd ", 0) == 0)
    tone.hwnd = lines[0].substr(5);
  else
    tone.error = lines[0].rfind("error ", 0) == 0 ? lines[0].substr(6) : lines[0];
  return tone;
}

std::optional<TonePair> startTonePair(const Context &context, CheckResult &result) {
  // The low tone starts first; when it fails the high one is never started.
  TonePair tones{startTone(context, 440), {}};
  if (!tones.low.error.empty()) {
    result.status = Status::Unavailable;
    result.reason = "the kit cannot play its test tone here: " + tones.low.error;
    return std::nullopt;
  }
  // When this one fails, the low child's process object is released along with `tones` when the
  // function returns.
  tones.high = startTone(context, 880);
  if (!tones.high.error.empty()) {
    result.status = Status::Unavailable;
    result.reason = "the kit cannot play its second test tone here: " + tones.high.error;
    return std::nullopt;
  }
  return tones;
}

} // namespace tirn::check
