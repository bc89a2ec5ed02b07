// The IUnknown part of the suite's own COM objects, for the Windows layers
// that hand the system an object (WebView2 handlers, the audio helper's
// activation handler); mingw-w64 has no WRL. Windows builds only.
#pragma once

#include <windows.h>

#include <unknwn.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <tuple>
#include <utility>

namespace tirn::win {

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

} // namespace tirn::win
