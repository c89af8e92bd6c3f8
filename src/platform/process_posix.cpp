#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "platform/env.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace skerrymoor::platform {

namespace {

using Clock = std::chrono::steady_clock;

struct Pipe {
  int fd[2] = {-1, -1};
  common::Status Open() {
    if (::pipe2(fd, O_CLOEXEC) != 0) {
      return common::Fail("pipe: {}", std::strerror(errno));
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

}  // namespace

common::Result<ProcessResult> RunProcess(const ProcessOptions& options) {
  if (options.argv.empty()) {
    return common::Fail("exec: no program given");
  }
  const std::string& program = options.argv.front();
  auto resolved = FindExecutable(program);
  if (!resolved) {
    return common::FailKind(common::kNotInstalled,
                            fmt::format("exec: \"{}\": executable file not found in $PATH", program));
  }

  const bool capture = options.streams != Streams::kConsole;
  Pipe in, out, err;
  if (capture || options.stdinData) {
    if (options.stdinData) {
      if (auto st = in.Open(); !st) return common::Fail(st.error());
    }
  }
  if (capture) {
    if (auto st = out.Open(); !st) return common::Fail(st.error());
    if (options.streams == Streams::kSeparate) {
      if (auto st = err.Open(); !st) return common::Fail(st.error());
    }
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.stdinData) {
    posix_spawn_file_actions_adddup2(&actions, in.fd[0], STDIN_FILENO);
  } else if (capture) {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  if (capture) {
    posix_spawn_file_actions_adddup2(&actions, out.fd[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(
        &actions, options.streams == Streams::kSeparate ? err.fd[1] : out.fd[1], STDERR_FILENO);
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
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<std::string> argvStrings = options.argv;
  argvStrings.front() = resolved->string();
  std::vector<std::string> envStrings = ChildEnvironment(options);
  auto argv = CStrings(argvStrings);
  auto envp = CStrings(envStrings);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, resolved->c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    return common::Fail("exec: \"{}\": {}", program, std::strerror(rc));
  }
  in.Close(0);
  out.Close(1);
  err.Close(1);

  ProcessResult result;
  std::string_view pendingInput = options.stdinData ? std::string_view(*options.stdinData) : "";
  if (options.stdinData) {
    ::fcntl(in.fd[1], F_SETFL, ::fcntl(in.fd[1], F_GETFL) | O_NONBLOCK);
    if (pendingInput.empty()) {
      in.Close(1);
    }
  }
  const auto start = Clock::now();
  bool killed = false;
  auto killChild = [&] {
    if (!killed) {
      ::kill(pid, SIGKILL);
      killed = true;
    }
  };

  // The child's exit ends the wait, not the end of its pipes: a grandchild
  // left in the background (a browser started by the tool) may hold them for
  // as long as it lives. After the exit, what is already in the pipes is read
  // for a short while, then our ends are closed.
  constexpr auto kDrainAfterExit = std::chrono::milliseconds(250);
  int status = 0;
  bool exited = false;
  Clock::time_point drainUntil;
  auto reap = [&] {
    if (exited) return;
    pid_t w = ::waitpid(pid, &status, WNOHANG);
    if (w == pid) {
      exited = true;
      drainUntil = Clock::now() + kDrainAfterExit;
      in.Close(1);  // nobody is left to read it
    }
  };

  while (out.fd[0] >= 0 || err.fd[0] >= 0 || in.fd[1] >= 0) {
    pollfd fds[3];
    int n = 0;
    int outIdx = -1, errIdx = -1, inIdx = -1;
    if (out.fd[0] >= 0) { outIdx = n; fds[n++] = {out.fd[0], POLLIN, 0}; }
    if (err.fd[0] >= 0) { errIdx = n; fds[n++] = {err.fd[0], POLLIN, 0}; }
    if (in.fd[1] >= 0) { inIdx = n; fds[n++] = {in.fd[1], POLLOUT, 0}; }
    int ready = ::poll(fds, static_cast<nfds_t>(n), 50);
    if (ready < 0 && errno != EINTR) {
      break;
    }
    auto drain = [&](int idx, Pipe& pipe, std::string& sink) {
      if (idx < 0 || fds[idx].revents == 0) return;
      char buf[65536];
      ssize_t got = ::read(pipe.fd[0], buf, sizeof buf);
      if (got > 0 && options.onOutput) {
        options.onOutput(&sink == &result.err, std::string_view(buf, static_cast<size_t>(got)));
      } else if (got > 0) {
        sink.append(buf, static_cast<size_t>(got));
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        pipe.Close(0);
      }
    };
    if (ready > 0) {
      drain(outIdx, out, result.out);
      drain(errIdx, err, result.err);
      if (inIdx >= 0 && fds[inIdx].revents != 0) {
        if (fds[inIdx].revents & (POLLERR | POLLHUP)) {
          in.Close(1);
        } else {
          ssize_t wrote = ::write(in.fd[1], pendingInput.data(), pendingInput.size());
          if (wrote > 0) {
            pendingInput.remove_prefix(static_cast<size_t>(wrote));
          } else if (wrote < 0 && errno != EAGAIN && errno != EINTR) {
            in.Close(1);
          }
          if (pendingInput.empty()) {
            in.Close(1);
          }
        }
      }
    }
    if (!exited && options.timeout && Clock::now() - start > *options.timeout) {
      result.timedOut = true;
      killChild();
    }
    if (!exited && options.cancel != nullptr && options.cancel->load()) {
      result.cancelled = true;
      killChild();
    }
    if (killed) {
      break;  // grandchildren may hold the pipes open; do not wait for them
    }
    reap();
    if (exited && Clock::now() >= drainUntil) {
      break;
    }
  }
  out.Close(0);
  err.Close(0);
  in.Close(1);

  // kConsole (no pipes) or a killed child: wait for the exit, still honouring
  // the timeout and the cancel flag.
  while (!exited) {
    pid_t w = ::waitpid(pid, &status, killed ? 0 : WNOHANG);
    if (w == pid) break;
    if (w < 0 && errno != EINTR) {
      return common::Fail("wait: {}", std::strerror(errno));
    }
    if (w == 0) {
      if (options.timeout && Clock::now() - start > *options.timeout) {
        result.timedOut = true;
        killChild();
      } else if (options.cancel != nullptr && options.cancel->load()) {
        result.cancelled = true;
        killChild();
      } else {
        ::usleep(10000);
      }
    }
  }
  if (WIFEXITED(status)) {
    result.exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.exitCode = 128 + WTERMSIG(status);
  }
  return result;
}

}  // namespace skerrymoor::platform
