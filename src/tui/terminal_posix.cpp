// The POSIX tty backend: raw mode, alternate screen, hidden cursor, SIGWINCH.
// Every mode change is recorded in one process-wide undo record that Fini,
// atexit and the fatal-signal handlers replay, so the user's shell is never
// left in raw mode.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "platform/errno_text.h"
#include "tui/input_parser.h"
#include "tui/terminal.h"

namespace skerrymoor::tui {
namespace {

// Written when leaving full-screen mode: show the cursor, reset colours,
// leave the alternate screen.
constexpr char kLeaveSequence[] = "\x1b[0m\x1b[?25h\x1b[?1049l";
constexpr char kEnterSequence[] = "\x1b[?1049h\x1b[?25l\x1b[0m\x1b[2J";

// The undo record. Plain data so that a signal handler can replay it with
// async-signal-safe calls only (write, tcsetattr).
struct Undo {
  std::atomic<bool> armed{false};
  int fd = -1;
  termios saved{};
  bool haveTermios = false;
  bool screenEntered = false;
};
Undo gUndo;

int gWakePipe[2] = {-1, -1};  // written by SIGWINCH and Interrupt
std::atomic<bool> gResized{false};

void WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
}

// Async-signal-safe.
void ReplayUndo() {
  if (!gUndo.armed.exchange(false)) {
    return;
  }
  if (gUndo.screenEntered) {
    WriteAll(gUndo.fd, kLeaveSequence, sizeof(kLeaveSequence) - 1);
  }
  if (gUndo.haveTermios) {
    ::tcsetattr(gUndo.fd, TCSAFLUSH, &gUndo.saved);
  }
}

constexpr int kFatalSignals[] = {SIGHUP, SIGINT,  SIGQUIT, SIGILL, SIGABRT,
                                 SIGFPE, SIGSEGV, SIGBUS,  SIGTERM};
constexpr int kSignalCount = sizeof(kFatalSignals) / sizeof(kFatalSignals[0]);
struct sigaction gOldActions[kSignalCount];
bool gHandlersInstalled = false;

void OnFatalSignal(int sig) {
  ReplayUndo();
  // Hand the signal to whoever had it before (by default: end the process
  // with the usual status or core dump).
  for (int i = 0; i < kSignalCount; ++i) {
    if (kFatalSignals[i] == sig) {
      ::sigaction(sig, &gOldActions[i], nullptr);
    }
  }
  ::raise(sig);
}

void OnWinch(int) {
  int saved = errno;
  gResized.store(true);
  if (gWakePipe[1] >= 0) {
    char c = 'w';
    (void)!::write(gWakePipe[1], &c, 1);
  }
  errno = saved;
}

// The wake-up pipe, SIGWINCH and the atexit undo live for the whole process.
void SetUpOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (::pipe(gWakePipe) == 0) {
      for (int fd : gWakePipe) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
      }
    }
    std::atexit(ReplayUndo);
    struct sigaction winch {};
    winch.sa_handler = OnWinch;
    sigemptyset(&winch.sa_mask);
    winch.sa_flags = SA_RESTART;
    ::sigaction(SIGWINCH, &winch, nullptr);
  });
}

// The fatal-signal handlers are in place only while the screen is ours.
void InstallFatalHandlers() {
  if (gHandlersInstalled) {
    return;
  }
  for (int i = 0; i < kSignalCount; ++i) {
    ::sigaction(kFatalSignals[i], nullptr, &gOldActions[i]);
    if (gOldActions[i].sa_handler == SIG_IGN) {
      continue;  // the program chose to ignore it; keep that
    }
    struct sigaction sa {};
    sa.sa_handler = OnFatalSignal;
    sigemptyset(&sa.sa_mask);
    ::sigaction(kFatalSignals[i], &sa, nullptr);
  }
  gHandlersInstalled = true;
}

void RemoveFatalHandlers() {
  if (!gHandlersInstalled) {
    return;
  }
  for (int i = 0; i < kSignalCount; ++i) {
    if (gOldActions[i].sa_handler != SIG_IGN) {
      ::sigaction(kFatalSignals[i], &gOldActions[i], nullptr);
    }
  }
  gHandlersInstalled = false;
}

class PosixTerminal final : public Terminal {
 public:
  PosixTerminal() { SetUpOnce(); }
  ~PosixTerminal() override {
    Fini();
    if (ownFd_ && fd_ >= 0) {
      ::close(fd_);
    }
  }

  common::Status Init() override {
    if (fd_ < 0) {
      if (::isatty(STDIN_FILENO) && ::isatty(STDOUT_FILENO)) {
        fd_ = STDIN_FILENO;
        outFd_ = STDOUT_FILENO;
      } else {
        fd_ = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd_ < 0) {
          return common::Fail("cannot open the terminal: {}", platform::ErrnoText(errno));
        }
        outFd_ = fd_;
        ownFd_ = true;
      }
    }
    termios saved{};
    if (::tcgetattr(fd_, &saved) != 0) {
      return common::Fail("cannot read the terminal mode: {}", platform::ErrnoText(errno));
    }
    // Record the undo before changing anything.
    gUndo.fd = outFd_ == fd_ ? fd_ : outFd_;
    gUndo.saved = saved;
    gUndo.haveTermios = true;
    gUndo.screenEntered = false;
    gUndo.armed.store(true);
    InstallFatalHandlers();
    termios raw = saved;
    // Raw input: no echo, no line editing, no signals from keys (Ctrl-C is a
    // key), no CR/LF translation, 8-bit clean.
    raw.c_iflag &=
        ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
    raw.c_cflag |= CS8;
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    if (::tcsetattr(fd_, TCSAFLUSH, &raw) != 0) {
      int err = errno;
      ReplayUndo();
      RemoveFatalHandlers();
      return common::Fail("cannot set raw mode: {}", platform::ErrnoText(err));
    }
    gUndo.screenEntered = true;
    WriteAll(outFd_, kEnterSequence, sizeof(kEnterSequence) - 1);
    active_ = true;
    return common::Ok();
  }

  void Fini() override {
    if (!active_) {
      return;
    }
    active_ = false;
    ReplayUndo();
    RemoveFatalHandlers();
  }

  Size GetSize() override {
    winsize ws{};
    if (fd_ >= 0 && ::ioctl(outFd_, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
      return Size{ws.ws_col, ws.ws_row};
    }
    return Size{80, 24};
  }

  common::Status Write(std::string_view bytes) override {
    const char* data = bytes.data();
    size_t size = bytes.size();
    while (size > 0) {
      ssize_t n = ::write(outFd_, data, size);
      if (n < 0) {
        if (errno == EINTR) {
          continue;
        }
        if (errno == EAGAIN) {
          pollfd p{outFd_, POLLOUT, 0};
          ::poll(&p, 1, 100);
          continue;
        }
        return common::Fail("terminal write failed: {}", platform::ErrnoText(errno));
      }
      data += n;
      size -= static_cast<size_t>(n);
    }
    return common::Ok();
  }

  std::vector<Event> Poll(std::chrono::milliseconds timeout) override {
    std::vector<Event> out;
    int waitMs = static_cast<int>(timeout.count());
    if (parser_.Pending()) {
      waitMs = std::min(waitMs, InputParser::kEscDelayMs);
    }
    pollfd fds[2] = {{fd_, POLLIN, 0}, {gWakePipe[0], POLLIN, 0}};
    int n = ::poll(fds, gWakePipe[0] >= 0 ? 2 : 1, waitMs);
    if (n > 0 && (fds[1].revents & POLLIN)) {
      char drain[64];
      while (::read(gWakePipe[0], drain, sizeof drain) > 0) {
      }
    }
    if (gResized.exchange(false)) {
      Size s = GetSize();
      out.push_back(Event::Resize(s.cols, s.rows));
    }
    bool gotBytes = false;
    if (n > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
      char buf[4096];
      ssize_t r = ::read(fd_, buf, sizeof buf);
      if (r > 0) {
        gotBytes = true;
        for (const KeyEvent& k : parser_.Feed(std::string_view(buf, static_cast<size_t>(r)))) {
          out.push_back(Event::FromKey(k));
        }
      } else if (r == 0 || (r < 0 && errno != EINTR && errno != EAGAIN)) {
        // The terminal went away: avoid a busy loop on a dead descriptor.
        ::usleep(50 * 1000);
      }
    }
    if (!gotBytes && n == 0 && parser_.Pending()) {
      for (const KeyEvent& k : parser_.Elapsed(waitMs)) {
        out.push_back(Event::FromKey(k));
      }
    }
    return out;
  }

  void Interrupt() override {
    if (gWakePipe[1] >= 0) {
      char c = 'i';
      (void)!::write(gWakePipe[1], &c, 1);
    }
  }

 private:
  int fd_ = -1;
  int outFd_ = -1;
  bool ownFd_ = false;
  bool active_ = false;
  InputParser parser_;
};

}  // namespace

std::unique_ptr<Terminal> NewConsoleTerminal() { return std::make_unique<PosixTerminal>(); }

}  // namespace skerrymoor::tui
