// Windows layer of the adapter list: DXGI 1.1 adapters with their
// descriptions and the software flag.
#include <windows.h>

#include <dxgi.h>

#include <string>
#include <vector>

#include "capture/adapters.hpp"
#include "capture/utf16.hpp"

namespace tirncap::capture {
namespace {

// Owns one COM reference.
template <typename T> class ComRef {
public:
  ComRef() = default;
  ~ComRef() { reset(); }
  ComRef(const ComRef &) = delete;
  ComRef &operator=(const ComRef &) = delete;

  T *get() const { return mPtr; }
  // Releases any held reference first, so one ComRef can be handed to several out-parameter calls
  // without leaking.
  T **put() {
    reset();
    return &mPtr;
  }
  T *operator->() const { return mPtr; }
  explicit operator bool() const { return mPtr != nullptr; }
  void reset() {
    if (mPtr) {
      mPtr->Release();
      mPtr = nullptr;
    }
  }

private:
  T *mPtr = nullptr;
};

// DXGI_ADAPTER_DESC1::Description holds at most 128 units.
constexpr std::size_t kDescriptionUnits = 128;

} // namespace

// Never throws: a factory that cannot be created yields an empty list.
std::vector<RawAdapter> enumerateAdapters() {
  std::vector<RawAdapter> adapters;
  ComRef<IDXGIFactory1> factory;
  if (FAILED(
          CreateDXGIFactory1(__uuidof(IDXGIFactory1), reinterpret_cast<void **>(factory.put()))) ||
      !factory) {
    return adapters;
  }
  for (UINT index = 0;; ++index) {
    ComRef<IDXGIAdapter1> adapter;
    // Enumeration stops at the first index that fails, which is how the end of the adapter list
    // shows.
    if (FAILED(factory->EnumAdapters1(index, adapter.put())) || !adapter) {
      break;
    }
    DXGI_ADAPTER_DESC1 desc{};
    // An adapter whose description cannot be read is skipped, but later indices are still tried.
    if (FAILED(adapter->GetDesc1(&desc))) {
      continue;
    }
    std::size_t length = 0;
    // The scan is bounded by the array's 128 units, so a description without a terminator is cut
    // there instead of read past the array.
    while (length < kDescriptionUnits && desc.Description[length] != L'\0') {
      ++length;
    }
    adapters.push_back(
        RawAdapter{utf16ToUtf8(std::u16string_view(
                       reinterpret_cast<const char16_t *>(desc.Description), length)),
                   (desc.Flags & DXGI_ADAPTER_FLAG_SOFTWARE) != 0});
  }
  return adapters;
}

} // namespace tirncap::capture
