/*
 * Reads standard input, or a pipe's reading end, through a raw file descriptor, and writes a
 * pipe's other end. Wait polls against a deadline on the steady clock, so an interrupted poll
 * resumes with only the time left. Read retries interrupted reads and blocks in poll when the
 * descriptor has been made non-blocking. StandardInput wraps descriptor 0 without owning it.
 * OpenInputPipe gives each end an owner that closes it, and closing the writer lets the reader see
 * the end of input once the pipe is drained.
 */
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/console_input.h"
#include "platform/errno_text.h"

namespace skerrymoor::platform {

namespace {

// A file descriptor: standard input (not ours to close) or a pipe's end.
class FdInput final : public InputSource {
 public:
  FdInput(int fd, bool owned) : fd_(fd), owned_(owned) {}
  ~FdInput() override {
    if (owned_) {
      ::close(fd_);
    }
  }
  FdInput(const FdInput&) = delete;
  FdInput& operator=(const FdInput&) = delete;

  bool Wait(std::chrono::milliseconds timeout) override {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd p{fd_, POLLIN, 0};
      // A deadline already passed gives a zero timeout, so poll checks once without blocking.
      int n = ::poll(&p, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
      if (n > 0) {
        return true;  // bytes, the end of input (POLLHUP) or an error Read reports
      }
      // Only EINTR loops again, recomputing what remains of the deadline.
      if (n == 0 || errno != EINTR) {
        return n < 0;  // a failing poll lets Read say why
      }
    }
  }

  common::Result<size_t> Read(std::span<char> into) override {
    while (true) {
      ssize_t n = ::read(fd_, into.data(), into.size());
      if (n >= 0) {
        return static_cast<size_t>(n);
      }
      if (errno == EINTR) {
        continue;
      }
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        // Someone made the descriptor non-blocking: wait for it instead.
        pollfd p{fd_, POLLIN, 0};
        (void)::poll(&p, 1, -1);
        continue;
      }
      return common::Fail("read error: {}", ErrnoText(errno));
    }
  }

 private:
  int fd_;
  bool owned_;
};

class FdWriter final : public InputPipeWriter {
 public:
  explicit FdWriter(int fd) : fd_(fd) {}
  ~FdWriter() override { Close(); }
  FdWriter(const FdWriter&) = delete;
  FdWriter& operator=(const FdWriter&) = delete;

  bool Write(std::string_view bytes) override {
    // After Close (fd_ is -1), any nonempty input is refused with false; short writes loop until
    // every byte is written, and a zero-byte write counts as failure rather than spinning.
    while (!bytes.empty() && fd_ >= 0) {
      ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n <= 0) {
        return false;
      }
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return bytes.empty();
  }
  void Close() override {
    if (fd_ >= 0) {
      ::close(fd_);
      // Marked closed so the destructor's Close does not close the descriptor a second time.
      fd_ = -1;
    }
  }

 private:
  int fd_;
};

}  // namespace

std::unique_ptr<InputSource> StandardInput() {
  return std::make_unique<FdInput>(STDIN_FILENO, /*owned=*/false);
}

common::Result<InputPipe> OpenInputPipe() {
  int fds[2] = {-1, -1};
  if (::pipe(fds) != 0) {
    return common::Fail("cannot make a pipe: {}", ErrnoText(errno));
  }
  InputPipe pipe;
  pipe.source = std::make_unique<FdInput>(fds[0], /*owned=*/true);
  pipe.writer = std::make_unique<FdWriter>(fds[1]);
  return pipe;
}

}  // namespace skerrymoor::platform
