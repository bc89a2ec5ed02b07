// File access of the cache scheme on Windows: reads that refuse anything but
// a regular disk file still inside the cache root.
#include "cache/file.hpp"

#include "platform/win_util.hpp"

#include <tirn/local_path.hpp>

#include <algorithm>

namespace tirnhud {

namespace {

using tirn::win::OwnedHandle;

// Errors meaning the file, or a folder, drive or network share on its path, is missing. These map
// to NotFound, and any other error maps to Failed.
bool notFound(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
         error == ERROR_INVALID_DRIVE || error == ERROR_BAD_NETPATH || error == ERROR_BAD_NET_NAME;
}

} // namespace

CacheReadResult readCacheFile(const std::string &canonical, const std::string &canonicalRoot,
                              std::uint64_t limit) {
  CacheReadResult result;
  // A final reparse point is opened itself, not followed.
  OwnedHandle file(CreateFileW(win::widen(canonical).c_str(), GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING,
                               FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file.valid()) {
    DWORD error = GetLastError();
    result.status = notFound(error) ? CacheReadStatus::NotFound : CacheReadStatus::Failed;
    result.error = win::hresultText(HRESULT_FROM_WIN32(error));
    return result;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  // Only a disk file passes. GetFileType rules out pipes and character devices, and since a final
  // reparse point is opened itself, the attribute check refuses it here along with folders.
  if (GetFileType(file.get()) != FILE_TYPE_DISK || !GetFileInformationByHandle(file.get(), &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
    result.status = CacheReadStatus::NotRegular;
    return result;
  }
  // The path the handle really resolved to is compared with the root, so a folder on the way that
  // was swapped for a link after canonicalisation is caught.
  auto opened = tirn::win::finalPathOf(file.get());
  if (!opened || !tirn::startsWithComponents(*opened, canonicalRoot)) {
    result.status = CacheReadStatus::Escaped;
    return result;
  }
  // The size is joined from its two halves: for example, a high part of 1 and a low part of 0 give
  // 4294967296.
  const std::uint64_t size =
      (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  if (size > limit) {
    result.status = CacheReadStatus::TooLarge;
    return result;
  }
  // One byte more than allowed tells a file that grew meanwhile.
  result.bytes.resize(static_cast<std::size_t>(limit + 1));
  std::size_t total = 0;
  while (total < result.bytes.size()) {
    DWORD got = 0;
    // Chunks of at most 1048576 bytes keep each request within a DWORD. The loop stops at end of
    // file or once limit + 1 bytes are in.
    DWORD want = static_cast<DWORD>(std::min<std::size_t>(result.bytes.size() - total, 1 << 20));
    if (!ReadFile(file.get(), result.bytes.data() + total, want, &got, nullptr)) {
      result.status = CacheReadStatus::Failed;
      result.error = win::lastErrorText();
      result.bytes.clear();
      return result;
    }
    if (got == 0)
      break;
    total += got;
  }
  result.bytes.resize(total);
  // The share flags let others write meanwhile, so a total of limit + 1 means the file grew past
  // the limit after the size check.
  result.status = total > limit ? CacheReadStatus::TooLarge : CacheReadStatus::Ok;
  if (result.status != CacheReadStatus::Ok)
    result.bytes.clear();
  return result;
}

} // namespace tirnhud
