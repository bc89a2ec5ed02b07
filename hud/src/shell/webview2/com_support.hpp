// COM glue for the WebView2 shell with mingw-w64 (no WRL there): an owning
// interface pointer and completion/event handlers made from lambdas (our
// own COM objects count references with tirn::win::ComObject).
#pragma once

#include <windows.h>

#include <WebView2.h>

#include <tirn/win/com_object.hpp>

#include <functional>
#include <utility>

namespace tirnhud::webview2 {

template <class T> class ComPtr {
public:
  ComPtr() = default;
  ComPtr(T *p) : mPtr(p) { // takes a new reference
    if (mPtr)
      mPtr->AddRef();
  }
  ComPtr(const ComPtr &o) : ComPtr(o.mPtr) {}
  ComPtr(ComPtr &&o) noexcept : mPtr(std::exchange(o.mPtr, nullptr)) {}
  ComPtr &operator=(ComPtr o) noexcept {
    std::swap(mPtr, o.mPtr);
    return *this;
  }
  ~ComPtr() {
    if (mPtr)
      mPtr->Release();
  }
  // Adopts a reference the caller already owns (out-parameters).
  static ComPtr adopt(T *p) {
    ComPtr c;
    c.mPtr = p;
    return c;
  }
  T *get() const { return mPtr; }
  T *operator->() const { return mPtr; }
  explicit operator bool() const { return mPtr != nullptr; }
  T **put() {
    *this = ComPtr();
    return &mPtr;
  }
  template <class U> ComPtr<U> query(const IID &iid) const {
    U *out = nullptr;
    if (mPtr && SUCCEEDED(mPtr->QueryInterface(iid, reinterpret_cast<void **>(&out))))
      return ComPtr<U>::adopt(out);
    return {};
  }

private:
  T *mPtr = nullptr;
};

using tirn::win::ComObject;

// One COM object implementing the handler interface `I` whose Invoke takes
// `A...`. Nothing throws out of Invoke.
template <class I, class... A> class Handler final : public ComObject<I> {
public:
  Handler(const IID &iid, std::function<HRESULT(A...)> fn)
      : ComObject<I>({iid}), mFn(std::move(fn)) {}
  HRESULT STDMETHODCALLTYPE Invoke(A... args) override {
    try {
      return mFn(args...);
    } catch (...) {
      return E_FAIL;
    }
  }

private:
  std::function<HRESULT(A...)> mFn;
};

template <class I, class... A, class F> ComPtr<I> makeHandler(const IID &iid, F &&fn) {
  return ComPtr<I>::adopt(
      new Handler<I, A...>(iid, std::function<HRESULT(A...)>(std::forward<F>(fn))));
}

// A string the runtime allocated with CoTaskMemAlloc.
class CoString {
public:
  CoString() = default;
  CoString(const CoString &) = delete;
  CoString &operator=(const CoString &) = delete;
  ~CoString() { CoTaskMemFree(mText); }
  LPWSTR *put() { return &mText; }
  const wchar_t *get() const { return mText ? mText : L""; }

private:
  LPWSTR mText = nullptr;
};

} // namespace tirnhud::webview2
