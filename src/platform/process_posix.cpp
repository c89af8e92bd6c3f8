#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <map>

#include "platform/env.h"
#include "platform/errno_text.h"
#include "platform/last_resort.h"
#include "platform/process.h"
#include "platform/process_start.h"

namespace skerrymoor::platform {

namespace {

using Clock = std::chrono::steady_clock;

struct Pipe {
  int fd[2] = {-1, -1};
  common::Status Open() {
    if (::pipe2(fd, O_CLOEXEC) != 0) {
      return common::Fail("pipe: {}", ErrnoText(errno));
    }
    return common::Ok();
  }
  void Close(int i) {
    if (fd[i] >= 0) {
      ::close(fd[i]);
      fd[i] = -1;
    }
  }
  ~Pipe() {
    Close(0);
    Close(1);
  }
};

std::vector<std::string> ChildEnvironment(const ProcessOptions& options) {
  std::vector<std::string> env = Environ();
  for (const auto& [name, value] : options.env) {
    std::string prefix = name + "=";
    std::erase_if(env, [&](const std::string& e) { return e.rfind(prefix, 0) == 0; });
    if (value) {
      env.push_back(prefix + *value);
    }
  }
  return env;
}

std::vector<char*> CStrings(std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (auto& s : strings) {
    out.push_back(s.data());
  }
  out.push_back(nullptr);
  return out;
}

// The child's standard streams as this side holds them: what is not
// redirected stays closed (-1).
struct ChildPipes {
  Pipe in, out, err;
};

common::Status OpenPipes(const ProcessOptions& options, ChildPipes& pipes) {
  if (options.stdinData) {
    if (auto st = pipes.in.Open(); !st) {
      return st;
    }
  }
  if (options.streams != Streams::kConsole) {
    if (auto st = pipes.out.Open(); !st) {
      return st;
    }
    if (options.streams == Streams::kSeparate) {
      if (auto st = pipes.err.Open(); !st) {
        return st;
      }
    }
  }
  return common::Ok();
}

// Starts `program` with the options' arguments, environment and streams; the
// child's ends of the pipes are closed here once it runs.
common::Result<pid_t> Spawn(const ProcessOptions& options, const std::filesystem::path& program,
                            ChildPipes& pipes) {
  const bool capture = options.streams != Streams::kConsole;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.stdinData) {
    posix_spawn_file_actions_adddup2(&actions, pipes.in.fd[0], STDIN_FILENO);
  } else if (capture) {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  if (capture) {
    posix_spawn_file_actions_adddup2(&actions, pipes.out.fd[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(
        &actions, options.streams == Streams::kSeparate ? pipes.err.fd[1] : pipes.out.fd[1],
        STDERR_FILENO);
  }

  // The child starts with default signal dispositions and an empty mask, so a
  // SIGPIPE we ignore does not leak into it.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (capture) {
    // A captured child leads a process group of its own, so that a time-out
    // or a cancel ends what it started too (az and gcloud are scripts that
    // run the real program as their child). A child on the console stays in
    // ours: it reads the terminal and gets its Ctrl+C.
    posix_spawnattr_setpgroup(&attr, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&attr, flags);

  std::vector<std::string> argvStrings = options.argv;
  argvStrings.front() = program.string();
  std::vector<std::string> envStrings = ChildEnvironment(options);
  auto argv = CStrings(argvStrings);
  auto envp = CStrings(envStrings);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    return common::Fail("exec: \"{}\": {}", options.argv.front(), ErrnoText(rc));
  }
  pipes.in.Close(0);
  pipes.out.Close(1);
  pipes.err.Close(1);
  return pid;
}

// A started child until its exit: feeds its input, reads its output, and
// kills it when its time is up or the caller cancels.
class RunningChild {
 public:
  RunningChild(pid_t pid, const ProcessOptions& options, ProcessResult& result)
      : pid_(pid), options_(options), result_(result), start_(Clock::now()) {}

  // Moves bytes until the child has exited and what it left in the pipes has
  // been read for a moment, or until it was killed. The child's exit ends
  // this, not the end of its pipes: a grandchild left in the background (a
  // browser started by the tool) may hold them for as long as it lives.
  void Pump(ChildPipes& pipes) {
    std::string_view pendingInput =
        options_.stdinData ? std::string_view(*options_.stdinData) : std::string_view();
    if (options_.stdinData) {
      ::fcntl(pipes.in.fd[1], F_SETFL, ::fcntl(pipes.in.fd[1], F_GETFL) | O_NONBLOCK);
      if (pendingInput.empty()) {
        pipes.in.Close(1);
      }
    }
    while (pipes.out.fd[0] >= 0 || pipes.err.fd[0] >= 0 || pipes.in.fd[1] >= 0) {
      pollfd fds[3];
      int n = 0;
      int outIdx = -1, errIdx = -1, inIdx = -1;
      if (pipes.out.fd[0] >= 0) {
        outIdx = n;
        fds[n++] = {pipes.out.fd[0], POLLIN, 0};
      }
      if (pipes.err.fd[0] >= 0) {
        errIdx = n;
        fds[n++] = {pipes.err.fd[0], POLLIN, 0};
      }
      if (pipes.in.fd[1] >= 0) {
        inIdx = n;
        fds[n++] = {pipes.in.fd[1], POLLOUT, 0};
      }
      int ready = ::poll(fds, static_cast<nfds_t>(n), 50);
      if (ready < 0 && errno != EINTR) {
        break;
      }
      if (ready > 0) {
        if (outIdx >= 0 && fds[outIdx].revents != 0) {
          Read(pipes.out, false);
        }
        if (errIdx >= 0 && fds[errIdx].revents != 0) {
          Read(pipes.err, true);
        }
        if (inIdx >= 0 && fds[inIdx].revents != 0) {
          Write(pipes.in, fds[inIdx].revents, pendingInput);
        }
      }
      if (!exited_) {
        LimitReached();
      }
      if (killed_) {
        break;  // grandchildren may hold the pipes open; do not wait for them
      }
      Reap(pipes);
      if (exited_ && Clock::now() >= drainUntil_) {
        break;
      }
    }
    pipes.out.Close(0);
    pipes.err.Close(0);
    pipes.in.Close(1);
  }

  // Waits for the exit of a child that Pump did not see end (no pipes, or
  // killed), still honouring the time limit and the cancel flag.
  common::Status AwaitExit() {
    while (!exited_) {
      pid_t w = ::waitpid(pid_, &status_, killed_ ? 0 : WNOHANG);
      if (w == pid_) {
        break;
      }
      if (w < 0 && errno != EINTR) {
        return common::Fail("wait: {}", ErrnoText(errno));
      }
      if (w == 0 && !LimitReached()) {
        ::usleep(10000);
      }
    }
    return common::Ok();
  }

  // The exit status, 128 + N for signal N.
  int ExitCode() const {
    if (WIFEXITED(status_)) {
      return WEXITSTATUS(status_);
    }
    if (WIFSIGNALED(status_)) {
      return 128 + WTERMSIG(status_);
    }
    return 0;
  }

 private:
  // What is still in the pipes after the exit is read this long.
  static constexpr auto kDrainAfterExit = std::chrono::milliseconds(250);

  void Read(Pipe& pipe, bool fromStderr) {
    char buf[65536];
    ssize_t got = ::read(pipe.fd[0], buf, sizeof buf);
    if (got > 0 && options_.onOutput) {
      options_.onOutput(fromStderr, std::string_view(buf, static_cast<size_t>(got)));
    } else if (got > 0) {
      (fromStderr ? result_.err : result_.out).append(buf, static_cast<size_t>(got));
    } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
      pipe.Close(0);
    }
  }

  void Write(Pipe& pipe, short revents, std::string_view& pending) {
    if (revents & (POLLERR | POLLHUP)) {
      pipe.Close(1);
      return;
    }
    ssize_t wrote = ::write(pipe.fd[1], pending.data(), pending.size());
    if (wrote > 0) {
      pending.remove_prefix(static_cast<size_t>(wrote));
    } else if (wrote < 0 && errno != EAGAIN && errno != EINTR) {
      pipe.Close(1);
    }
    if (pending.empty()) {
      pipe.Close(1);
    }
  }

  void Reap(ChildPipes& pipes) {
    if (exited_) {
      return;
    }
    if (::waitpid(pid_, &status_, WNOHANG) == pid_) {
      exited_ = true;
      drainUntil_ = Clock::now() + kDrainAfterExit;
      pipes.in.Close(1);  // nobody is left to read it
    }
  }

  // Kills the child (once) when its time is up or the caller cancelled;
  // true when either holds.
  bool LimitReached() {
    if (options_.timeout && Clock::now() - start_ > *options_.timeout) {
      result_.timedOut = true;
    } else if (options_.cancel != nullptr && options_.cancel->load()) {
      result_.cancelled = true;
    } else {
      return false;
    }
    if (!killed_) {
      // The whole group of a captured child (see Spawn), else the child.
      ::kill(options_.streams != Streams::kConsole ? -pid_ : pid_, SIGKILL);
      killed_ = true;
    }
    return true;
  }

  const pid_t pid_;
  const ProcessOptions& options_;
  ProcessResult& result_;
  const Clock::time_point start_;
  int status_ = 0;
  bool exited_ = false;
  bool killed_ = false;
  Clock::time_point drainUntil_;
};

}  // namespace

common::Result<ProcessResult> RunProcess(const ProcessOptions& options) {
  auto resolved = detail::ProgramToRun(options);
  if (!resolved) {
    return common::Fail(resolved.error());
  }
  ChildPipes pipes;
  if (auto st = OpenPipes(options, pipes); !st) {
    return common::Fail(st.error());
  }
  auto pid = Spawn(options, *resolved, pipes);
  if (!pid) {
    return common::Fail(pid.error());
  }
  // A captured child's group is ended even if we die before it does.
  LastResortGroup group(options.streams != Streams::kConsole ? *pid : 0);
  ProcessResult result;
  RunningChild child(*pid, options, result);
  child.Pump(pipes);
  if (auto st = child.AwaitExit(); !st) {
    return common::Fail(st.error());
  }
  result.exitCode = child.ExitCode();
  return result;
}

}  // namespace skerrymoor::platform
