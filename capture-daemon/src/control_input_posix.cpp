// POSIX: poll() on the input and on a wake-up pipe. The pipe is written once
// by interrupt() and never drained, so every later wait ends at once too.
#include "control_input.hpp"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "tirn/error.hpp"

namespace tirncap {

struct ControlInput::Platform {
  int fd;
  int wake[2] = {-1, -1}; // read end, write end

  ~Platform() {
    for (int end : wake) {
      if (end >= 0) {
        ::close(end);
      }
    }
  }
};

namespace {

InputResult errorResult(int error) {
  return {InputResult::Kind::Error, 0, std::strerror(error)};
}

} // namespace

ControlInput::ControlInput(int fd) : mPlatform(std::make_unique<Platform>()) {
  mPlatform->fd = fd;
  if (::pipe2(mPlatform->wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw tirn::Error("cannot create the control channel's wake-up pipe", {std::strerror(errno)});
  }
}

ControlInput::~ControlInput() = default;

InputResult ControlInput::read(char *buffer, std::size_t size) {
  const Platform &p = *mPlatform;
  for (;;) {
    pollfd fds[2] = {{p.wake[0], POLLIN, 0}, {p.fd, POLLIN, 0}};
    // poll() skips a negative descriptor; the read below reports it instead.
    const nfds_t count = p.fd >= 0 ? 2 : 1;
    if (::poll(fds, count, p.fd >= 0 ? -1 : 0) < 0) {
      if (errno == EINTR) {
        continue;
      }
      return errorResult(errno);
    }
    if (fds[0].revents != 0) {
      return {InputResult::Kind::Interrupted};
    }
    if (count == 2 && fds[1].revents == 0) {
      continue;
    }
    ssize_t n = ::read(p.fd, buffer, size);
    if (n > 0) {
      return {InputResult::Kind::Data, static_cast<std::size_t>(n)};
    }
    if (n == 0) {
      return {InputResult::Kind::End};
    }
    if (errno != EINTR && errno != EAGAIN) {
      return errorResult(errno);
    }
  }
}

bool ControlInput::pause(std::chrono::milliseconds duration) {
  pollfd wake = {mPlatform->wake[0], POLLIN, 0};
  int r = ::poll(&wake, 1, static_cast<int>(duration.count()));
  return !(r > 0 && wake.revents != 0);
}

void ControlInput::interrupt() {
  const char byte = 1;
  // A full pipe already holds a wake-up; nothing is lost when this fails.
  [[maybe_unused]] ssize_t n = ::write(mPlatform->wake[1], &byte, 1);
}

} // namespace tirncap
