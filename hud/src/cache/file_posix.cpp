#include "cache/file.hpp"

#include <tirn/local_path.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tirnhud {

namespace {

// Closes the descriptor on every path out.
class Fd {
public:
  explicit Fd(int fd) : mFd(fd) {}
  ~Fd() {
    if (mFd >= 0) {
      ::close(mFd);
    }
  }
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
  int get() const { return mFd; }

private:
  int mFd;
};

CacheReadResult failure(CacheReadStatus status, int err) {
  CacheReadResult out;
  out.status = status;
  out.error = std::strerror(err);
  return out;
}

bool isNotFound(int err) {
  return err == ENOENT || err == ENOTDIR;
}

} // namespace

CacheReadResult readCacheFile(const std::string &canonical, const std::string &canonicalRoot,
                              std::uint64_t limit) {
  // O_NOFOLLOW: a final component swapped for a link since it was resolved is
  // refused instead of followed; O_NONBLOCK: a pipe cannot hold the thread.
  Fd fd(::open(canonical.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (fd.get() < 0) {
    const int err = errno;
    if (isNotFound(err)) {
      return failure(CacheReadStatus::NotFound, err);
    }
    if (err == ELOOP) {
      return failure(CacheReadStatus::Escaped, err);
    }
    return failure(CacheReadStatus::Failed, err);
  }
  // A folder on the way may have been swapped for a link after the check:
  // the file actually opened must still be inside the root.
  const std::string self = "/proc/self/fd/" + std::to_string(fd.get());
  if (auto opened = tirn::canonicalPath(self);
      !opened || !tirn::startsWithComponents(*opened, canonicalRoot)) {
    CacheReadResult out;
    out.status = CacheReadStatus::Escaped;
    return out;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    return failure(CacheReadStatus::Failed, errno);
  }
  if (!S_ISREG(st.st_mode)) {
    CacheReadResult out;
    out.status = CacheReadStatus::NotRegular;
    return out;
  }
  if (static_cast<std::uint64_t>(st.st_size) > limit) {
    CacheReadResult out;
    out.status = CacheReadStatus::TooLarge;
    return out;
  }
  CacheReadResult out;
  out.bytes.resize(static_cast<std::size_t>(st.st_size) + 1);
  std::size_t got = 0;
  // Read to the end, but never more than limit + 1 bytes (the file may grow).
  while (true) {
    if (got == out.bytes.size()) {
      if (out.bytes.size() > limit) {
        out.bytes.clear();
        out.status = CacheReadStatus::TooLarge;
        return out;
      }
      out.bytes.resize(std::min<std::uint64_t>(limit + 1, out.bytes.size() * 2 + 4096));
    }
    const ssize_t n = ::read(fd.get(), out.bytes.data() + got, out.bytes.size() - got);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return failure(isNotFound(errno) ? CacheReadStatus::NotFound : CacheReadStatus::Failed,
                     errno);
    }
    if (n == 0) {
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  out.bytes.resize(got);
  if (got > limit) {
    out.bytes.clear();
    out.status = CacheReadStatus::TooLarge;
    return out;
  }
  out.status = CacheReadStatus::Ok;
  return out;
}

} // namespace tirnhud
