// COM glue for the WebView2 shell with mingw-w64 (no WRL there): an owning
// interface pointer, the reference counting of our own COM objects, and
// completion/event handlers made from lambdas.
#pragma once

#include <windows.h>

#include <WebView2.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <functional>
#include <tuple>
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

// The IUnknown part of a COM object of ours that implements `Interfaces...`
// (IUnknown answers as the first of them): one atomic reference count, and
// QueryInterface over the interfaces' IIDs, given in the same order. Made
// with new and one reference; the last Release deletes it.
template <class... Interfaces> class ComObject : public Interfaces... {
public:
  using Iids = std::array<IID, sizeof...(Interfaces)>;
  explicit ComObject(const Iids &iids) : mIids(iids) {}
  ComObject(const ComObject &) = delete;
  ComObject &operator=(const ComObject &) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **out) override {
    if (!out)
      return E_POINTER;
    *out = IsEqualIID(riid, IID_IUnknown) ? asFirst() : find(riid, Indices{});
    if (!*out)
      return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++mRefs; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --mRefs;
    if (left == 0)
      delete this;
    return left;
  }

protected:
  virtual ~ComObject() = default;

private:
  using Indices = std::index_sequence_for<Interfaces...>;
  template <std::size_t N> using Nth = std::tuple_element_t<N, std::tuple<Interfaces...>>;

  void *asFirst() { return static_cast<IUnknown *>(static_cast<Nth<0> *>(this)); }
  template <std::size_t... N> void *find(REFIID riid, std::index_sequence<N...>) {
    void *found = nullptr;
    ((IsEqualIID(riid, mIids[N]) && (found = static_cast<Nth<N> *>(this))) || ...);
    return found;
  }

  const Iids mIids;
  std::atomic<ULONG> mRefs{1};
};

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
