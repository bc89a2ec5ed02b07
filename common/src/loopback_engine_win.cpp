/*
 * Implements the capture engine over WASAPI process loopback: it activates an audio client on the
 * loopback device for a target process tree, initialises it in shared mode with event callbacks,
 * and reads packets through the capture client. initializeThread, activate, initialize,
 * createEvent, openCaptureClient and start run in that order, each using the object the step
 * before it set up. Waiting blocks on the auto-reset event the audio engine signals.
 */
#include <tirn/loopback/engine.hpp>
#include <tirn/loopback/win_support.hpp>

#include <tirn/win/com_object.hpp>

#include <windows.h>

#include <audioclient.h>
#include <mmdeviceapi.h>
#include <objbase.h>
#include <propidl.h>

namespace tirn::audio {
namespace {

// The device path for process loopback, activated with the blob built from LoopbackActivation.
constexpr const wchar_t *kLoopbackDevice = L"VAD\\Process_Loopback";
// Loopback, event callback, automatic PCM conversion and default-quality
// sample-rate conversion: the engine converts to whatever format we ask for.
constexpr DWORD kStreamFlags = AUDCLNT_STREAMFLAGS_LOOPBACK | AUDCLNT_STREAMFLAGS_EVENTCALLBACK |
                               AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM |
                               AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY;
static_assert(kStreamFlags == 0x88060000);
// 20 ms in 100-ns units: one engine period per wake-up.
constexpr REFERENCE_TIME kBufferDuration = 200000;

// Completion handler for the activation. The system calls it on one of its
// own threads; it only signals the waiting main thread. Agile, so COM never
// marshals the call.
class ActivationHandler final
    : public tirn::win::ComObject<IActivateAudioInterfaceCompletionHandler, IAgileObject> {
public:
  explicit ActivationHandler(HANDLE done)
      : ComObject({__uuidof(IActivateAudioInterfaceCompletionHandler), __uuidof(IAgileObject)}),
        mDone(done) {}

  HRESULT STDMETHODCALLTYPE ActivateCompleted(IActivateAudioInterfaceAsyncOperation *) override {
    SetEvent(mDone);
    return S_OK;
  }

private:
  HANDLE mDone; // owned by the engine, which outlives the wait
};

// Maps an HRESULT to a Step, carrying the system's text for a failure.
Step fromHr(HRESULT hr) {
  return SUCCEEDED(hr) ? Step::ok() : Step::failed(win::errorText(hr));
}

class WasapiEngine final : public CaptureEngine {
public:
  ~WasapiEngine() override {
    // Released in this order: capture client, event, stream.
    mCapture.reset();
    mEvent.reset();
    mClient.reset();
    // COM is uninitialised only when this thread's CoInitializeEx succeeded.
    if (mComInitialized)
      CoUninitialize();
  }

  Step initializeThread() override {
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // A failed call is not balanced by CoUninitialize in the destructor.
    mComInitialized = SUCCEEDED(hr);
    return fromHr(hr);
  }

  Step activate(const LoopbackActivation &activation) override {
    // The blob must outlive the activation call, since parameters points into it.
    auto blob = activation.blob();
    PROPVARIANT parameters{};
    parameters.vt = VT_BLOB;
    parameters.blob.cbSize = static_cast<ULONG>(blob.size());
    parameters.blob.pBlobData = blob.data();

    // A manual-reset event that the completion handler sets once activation finishes.
    win::OwnedHandle done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!done.get())
      return Step::failed(win::lastErrorText());
    ActivationHandler *handler = new ActivationHandler(done.get());
    win::ComRef<IActivateAudioInterfaceAsyncOperation> operation;
    HRESULT hr = ActivateAudioInterfaceAsync(kLoopbackDevice, __uuidof(IAudioClient), &parameters,
                                             handler, operation.put());
    // The wait runs only when the call started, since only then will ActivateCompleted set the
    // event.
    if (SUCCEEDED(hr))
      WaitForSingleObject(done.get(), INFINITE);
    handler->Release();
    if (FAILED(hr))
      return Step::failed(win::errorText(hr));

    // Activation can still fail after the asynchronous call succeeded, so both its HRESULT and the
    // returned interface are checked.
    HRESULT activated = E_FAIL;
    win::ComRef<IUnknown> unknown;
    hr = operation->GetActivateResult(&activated, unknown.put());
    if (FAILED(hr))
      return Step::failed(win::errorText(hr));
    if (FAILED(activated))
      return Step::failed(win::errorText(activated));
    if (!unknown)
      return Step::failed(win::errorText(E_NOINTERFACE));
    // The returned IUnknown is queried for IAudioClient, which is kept in mClient.
    return fromHr(
        unknown->QueryInterface(__uuidof(IAudioClient), reinterpret_cast<void **>(mClient.put())));
  }

  Step initialize(const WaveFormat &format) override {
    // With automatic conversion, the engine delivers whatever format this extensible description
    // gives.
    WAVEFORMATEXTENSIBLE wave = win::toExtensible(format);
    // Shared mode takes a periodicity of zero; the buffer holds 20 ms.
    return fromHr(mClient->Initialize(AUDCLNT_SHAREMODE_SHARED, kStreamFlags, kBufferDuration, 0,
                                      &wave.Format, nullptr));
  }

  Step createEvent() override {
    mEvent.reset(CreateEventA(nullptr, FALSE, FALSE, nullptr)); // auto-reset, unsignalled
    if (!mEvent.get())
      return Step::failed(win::lastErrorText());
    // The audio engine signals this event each time a buffer is ready.
    return fromHr(mClient->SetEventHandle(mEvent.get()));
  }

  Step openCaptureClient() override {
    return fromHr(mClient->GetService(__uuidof(IAudioCaptureClient),
                                      reinterpret_cast<void **>(mCapture.put())));
  }

  Step start() override { return fromHr(mClient->Start()); }

  Wake waitForPackets(std::chrono::milliseconds timeout) override {
    // Any result other than a timeout, a failed wait included, counts as signalled.
    const DWORD result = WaitForSingleObject(mEvent.get(), static_cast<DWORD>(timeout.count()));
    return result == WAIT_TIMEOUT ? Wake::TimedOut : Wake::Signalled;
  }

  Step nextPacketSize(uint32_t &frames) override {
    UINT32 size = 0;
    const HRESULT hr = mCapture->GetNextPacketSize(&size);
    // Zero frames means no packet is waiting.
    frames = size;
    return fromHr(hr);
  }

  Step getBuffer(Packet &packet) override {
    BYTE *data = nullptr;
    UINT32 frames = 0;
    DWORD flags = 0;
    const HRESULT hr = mCapture->GetBuffer(&data, &frames, &flags, nullptr, nullptr);
    if (FAILED(hr))
      return Step::failed(win::errorText(hr));
    packet.data = data;
    packet.frames = frames;
    // The silent flag tells the caller to write zeros instead of reading data.
    packet.silent = (flags & AUDCLNT_BUFFERFLAGS_SILENT) != 0;
    return Step::ok();
  }

  Step releaseBuffer(uint32_t frames) override { return fromHr(mCapture->ReleaseBuffer(frames)); }

  void stop() override {
    // Stop is skipped when activation never produced a client.
    if (mClient)
      mClient->Stop();
  }

private:
  bool mComInitialized = false;
  win::ComRef<IAudioClient> mClient;
  win::OwnedHandle mEvent;
  win::ComRef<IAudioCaptureClient> mCapture;
};

} // namespace

// The Windows build of the engine factory.
std::unique_ptr<CaptureEngine> makeLoopbackEngine() {
  return std::make_unique<WasapiEngine>();
}

} // namespace tirn::audio
