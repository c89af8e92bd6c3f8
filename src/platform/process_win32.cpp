// Child processes on Windows: CreateProcessW with an explicit application
// path, overlapped named pipes for the captured streams (one wait loop, no
// reader threads to unblock when the child is killed), and a job object so a
// timeout or cancel ends the whole tree (a .cmd tool runs cmd.exe, which runs
// the real program).
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cwctype>
#include <memory>

#include "common/strings.h"
#include "platform/command_line.h"
#include "platform/env.h"
#include "platform/last_resort.h"
#include "platform/process.h"
#include "platform/process_start.h"
#include "platform/wide_win32.h"

namespace skerrymoor::platform {

namespace {

using Clock = std::chrono::steady_clock;
using win32::LastErrorText;
using win32::Narrow;
using win32::Widen;

class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  Handle(Handle&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
  Handle& operator=(Handle&& o) noexcept {
    if (this != &o) {
      Close();
      h_ = std::exchange(o.h_, nullptr);
    }
    return *this;
  }
  ~Handle() { Close(); }
  HANDLE Get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }
  void Close() {
    if (h_ != nullptr) {
      ::CloseHandle(h_);
      h_ = nullptr;
    }
  }

 private:
  HANDLE h_ = nullptr;
};

// One end of a pipe for us (overlapped) and the other for the child
// (inheritable, synchronous, as children expect).
struct OverlappedPipe {
  Handle ours;
  Handle theirs;
  Handle event;
  OVERLAPPED ov{};
  bool pending = false;
  std::unique_ptr<char[]> buffer;
  static constexpr DWORD kBufferSize = 65536;

  bool Open() const { return static_cast<bool>(ours); }

  // Cancels an outstanding read or write and waits for it to settle, since the
  // kernel writes into `buffer` / `ov` until then.
  void Shut() {
    if (pending && ours) {
      ::CancelIoEx(ours.Get(), &ov);
      DWORD ignored = 0;
      ::GetOverlappedResult(ours.Get(), &ov, &ignored, TRUE);
    }
    pending = false;
    ours.Close();
  }
  ~OverlappedPipe() { Shut(); }
};

common::Status CreatePipe(OverlappedPipe& pipe, bool childWrites) {
  static std::atomic<unsigned> counter{0};
  std::wstring name = Widen(fmt::format("\\\\.\\pipe\\skerrymoor-{}-{}-{}", ::GetCurrentProcessId(),
                                        counter.fetch_add(1), ::GetTickCount64()));
  DWORD openMode = (childWrites ? PIPE_ACCESS_INBOUND : PIPE_ACCESS_OUTBOUND) |
                   FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE;
  HANDLE server = ::CreateNamedPipeW(
      name.c_str(), openMode,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
      OverlappedPipe::kBufferSize, OverlappedPipe::kBufferSize, 0, nullptr);
  if (server == INVALID_HANDLE_VALUE) {
    return common::Fail("pipe: {}", LastErrorText());
  }
  pipe.ours = Handle(server);
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  DWORD access =
      childWrites ? (GENERIC_WRITE | FILE_READ_ATTRIBUTES) : (GENERIC_READ | FILE_WRITE_ATTRIBUTES);
  HANDLE client = ::CreateFileW(name.c_str(), access, 0, &inherit, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  if (client == INVALID_HANDLE_VALUE) {
    return common::Fail("pipe: {}", LastErrorText());
  }
  pipe.theirs = Handle(client);
  pipe.event = Handle(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!pipe.event) {
    return common::Fail("pipe event: {}", LastErrorText());
  }
  pipe.buffer.reset(new char[OverlappedPipe::kBufferSize]);
  return common::Ok();
}

// Starts an overlapped read; false when the pipe has ended.
bool StartRead(OverlappedPipe& pipe) {
  pipe.ov = OVERLAPPED{};
  pipe.ov.hEvent = pipe.event.Get();
  if (::ReadFile(pipe.ours.Get(), pipe.buffer.get(), OverlappedPipe::kBufferSize, nullptr,
                 &pipe.ov) ||
      ::GetLastError() == ERROR_IO_PENDING) {
    pipe.pending = true;
    return true;
  }
  return false;  // ERROR_BROKEN_PIPE: every writer has closed
}

// Hands a finished read to `onOutput` or collects it into `sink`; false when
// the pipe has ended.
bool FinishRead(OverlappedPipe& pipe, std::string& sink, const ProcessOptions& options,
                bool fromStderr) {
  DWORD got = 0;
  pipe.pending = false;
  if (!::GetOverlappedResult(pipe.ours.Get(), &pipe.ov, &got, FALSE)) {
    return false;
  }
  if (options.onOutput) {
    if (got > 0) {
      options.onOutput(fromStderr, std::string_view(pipe.buffer.get(), got));
    }
  } else {
    sink.append(pipe.buffer.get(), got);
  }
  return true;
}

bool StartWrite(OverlappedPipe& pipe, std::string_view data) {
  pipe.ov = OVERLAPPED{};
  pipe.ov.hEvent = pipe.event.Get();
  DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size(), OverlappedPipe::kBufferSize));
  std::copy_n(data.data(), chunk, pipe.buffer.get());
  if (::WriteFile(pipe.ours.Get(), pipe.buffer.get(), chunk, nullptr, &pipe.ov) ||
      ::GetLastError() == ERROR_IO_PENDING) {
    pipe.pending = true;
    return true;
  }
  return false;  // the child closed its standard input
}

std::wstring UpperName(std::wstring_view entry) {
  std::wstring name(entry.substr(0, entry.find(L'=', 1)));
  for (auto& c : name) {
    c = static_cast<wchar_t>(std::towupper(c));
  }
  return name;
}

// The environment block: ours with the overrides applied (names compare
// without case, as Windows does), sorted by upper-cased name as
// CreateProcessW expects, each entry NUL-terminated, then one more NUL.
std::wstring EnvironmentBlock(const ProcessOptions& options, bool batch) {
  std::vector<std::wstring> env;
  for (const auto& e : Environ()) {
    env.push_back(Widen(e));
  }
  auto apply = [&](const std::string& name, const std::optional<std::string>& value) {
    std::wstring upper = UpperName(Widen(name + "="));
    std::erase_if(env, [&](const std::wstring& e) { return UpperName(e) == upper; });
    if (value) {
      env.push_back(Widen(name + "=" + *value));
    }
  };
  for (const auto& [name, value] : options.env) {
    apply(name, value);
  }
  if (batch) {
    // cmd.exe then never looks for the commands of the script in the current folder.
    apply("NoDefaultCurrentDirectoryInExePath", "1");
  }
  std::stable_sort(env.begin(), env.end(), [](const std::wstring& a, const std::wstring& b) {
    return UpperName(a) < UpperName(b);
  });
  std::wstring block;
  for (const auto& e : env) {
    block += e;
    block += L'\0';
  }
  block += L'\0';
  return block;
}

std::wstring SystemCmdExe() {
  wchar_t dir[MAX_PATH];
  UINT n = ::GetSystemDirectoryW(dir, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) {
    return L"C:\\Windows\\System32\\cmd.exe";
  }
  return std::wstring(dir, n) + L"\\cmd.exe";
}

// The file's real name on disk: links followed, trailing dots and blanks and
// 8.3 short names undone. Empty when it cannot be opened.
std::wstring FinalPath(const std::wstring& path) {
  Handle file(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file) {
    return {};
  }
  std::wstring out(1024, L'\0');
  DWORD n = ::GetFinalPathNameByHandleW(file.Get(), out.data(), static_cast<DWORD>(out.size()),
                                        FILE_NAME_NORMALIZED);
  if (n == 0 || n >= out.size()) {
    return {};
  }
  out.resize(n);
  return out;
}

// Handles the child inherits: exactly these, so children started at the same
// time by other threads do not keep each other's pipes open.
class InheritList {
 public:
  common::Status Init(std::vector<HANDLE> handles) {
    std::sort(handles.begin(), handles.end());
    handles.erase(std::unique(handles.begin(), handles.end()), handles.end());
    handles_ = std::move(handles);
    if (handles_.empty()) {
      return common::Ok();
    }
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.reset(new char[size]);
    list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.get());
    if (!::InitializeProcThreadAttributeList(list_, 1, 0, &size)) {
      list_ = nullptr;
      return common::Fail("attribute list: {}", LastErrorText());
    }
    if (!::UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                     handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
      return common::Fail("attribute list: {}", LastErrorText());
    }
    return common::Ok();
  }
  ~InheritList() {
    if (list_ != nullptr) {
      ::DeleteProcThreadAttributeList(list_);
    }
  }
  LPPROC_THREAD_ATTRIBUTE_LIST Get() const { return list_; }

 private:
  std::vector<HANDLE> handles_;
  std::unique_ptr<char[]> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

Handle InheritableCopy(HANDLE h) {
  HANDLE copy = nullptr;
  if (h == nullptr || h == INVALID_HANDLE_VALUE ||
      !::DuplicateHandle(::GetCurrentProcess(), h, ::GetCurrentProcess(), &copy, 0, TRUE,
                         DUPLICATE_SAME_ACCESS)) {
    return Handle();
  }
  return Handle(copy);
}

// What CreateProcessW is given: the program to start, its command line and
// its environment block. A batch file runs through cmd.exe, whose second
// parse must see no syntax; the decision uses both the name we were given and
// the file's real name, so "az.cmd." or a link to a .cmd cannot slip past as
// an .exe.
struct Command {
  std::wstring application;
  std::wstring commandLine;
  std::wstring environment;
};

common::Result<Command> CommandFor(const ProcessOptions& options,
                                   const std::filesystem::path& resolved) {
  const std::wstring resolvedW = resolved.native();
  const std::string resolvedUtf8 = Narrow(resolvedW);
  const std::vector<std::string> args(options.argv.begin() + 1, options.argv.end());
  const std::wstring finalPath = FinalPath(resolvedW);
  const bool batch =
      IsBatchScript(resolvedUtf8) || (!finalPath.empty() && IsBatchScript(Narrow(finalPath)));
  Command command;
  common::Result<std::string> commandLine;
  if (batch) {
    command.application = SystemCmdExe();
    commandLine = BatchCommandLine(resolvedUtf8, args);
  } else {
    command.application = resolvedW;
    commandLine = WindowsCommandLine(resolvedUtf8, args);
  }
  if (!commandLine) {
    return std::unexpected(common::Error::WithContext(
        fmt::format("exec: \"{}\"", options.argv.front()), commandLine.error()));
  }
  command.commandLine = Widen(*commandLine);
  command.environment = EnvironmentBlock(options, batch);
  return command;
}

// The child's standard streams: our ends of the pipes, and what it is given
// where a stream is not captured (NUL for input, copies of our console
// output handles beside an input pipe).
struct ChildStreams {
  OverlappedPipe in, out, err;
  Handle nullIn, consoleOut, consoleErr;

  // The child's ends are closed once it runs.
  void CloseTheirs() {
    in.theirs.Close();
    out.theirs.Close();
    err.theirs.Close();
    nullIn.Close();
    consoleOut.Close();
    consoleErr.Close();
  }
};

common::Status OpenStreams(const ProcessOptions& options, ChildStreams& streams) {
  const bool capture = options.streams != Streams::kConsole;
  if (options.stdinData) {
    if (auto st = CreatePipe(streams.in, false); !st) {
      return st;
    }
  } else if (capture) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    streams.nullIn = Handle(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                          &inherit, OPEN_EXISTING, 0, nullptr));
  }
  if (capture) {
    if (auto st = CreatePipe(streams.out, true); !st) {
      return st;
    }
    if (options.streams == Streams::kSeparate) {
      if (auto st = CreatePipe(streams.err, true); !st) {
        return st;
      }
    }
  } else if (options.stdinData) {
    // Console streams with our own input replaced: hand over copies of our
    // output handles alongside the input pipe.
    streams.consoleOut = InheritableCopy(::GetStdHandle(STD_OUTPUT_HANDLE));
    streams.consoleErr = InheritableCopy(::GetStdHandle(STD_ERROR_HANDLE));
  }
  return common::Ok();
}

// A started child: its process, and the job that holds its whole tree when
// the job could be made.
struct StartedChild {
  Handle process;
  Handle job;
  bool inJob = false;
};

// Starts the command suspended, puts it into a job, then lets it run; it
// inherits exactly its three stream handles.
common::Result<StartedChild> Start(const ProcessOptions& options, Command& command,
                                   ChildStreams& streams) {
  const bool capture = options.streams != Streams::kConsole;
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  std::vector<HANDLE> inherited;
  if (capture || options.stdinData) {
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = options.stdinData ? streams.in.theirs.Get() : streams.nullIn.Get();
    si.StartupInfo.hStdOutput = capture ? streams.out.theirs.Get() : streams.consoleOut.Get();
    si.StartupInfo.hStdError =
        capture ? (options.streams == Streams::kSeparate ? streams.err.theirs.Get()
                                                         : streams.out.theirs.Get())
                : streams.consoleErr.Get();
    for (HANDLE h :
         {si.StartupInfo.hStdInput, si.StartupInfo.hStdOutput, si.StartupInfo.hStdError}) {
      if (h != nullptr) {
        inherited.push_back(h);
      }
    }
  }
  InheritList inheritList;
  if (auto st = inheritList.Init(inherited); !st) {
    return std::unexpected(st.error());
  }
  si.lpAttributeList = inheritList.Get();

  StartedChild child;
  child.job = Handle(::CreateJobObjectW(nullptr, nullptr));
  PROCESS_INFORMATION pi{};
  DWORD flags = CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED |
                (si.lpAttributeList != nullptr ? EXTENDED_STARTUPINFO_PRESENT : 0);
  BOOL started = ::CreateProcessW(command.application.c_str(), command.commandLine.data(), nullptr,
                                  nullptr, inherited.empty() ? FALSE : TRUE, flags,
                                  command.environment.data(), nullptr, &si.StartupInfo, &pi);
  if (!started) {
    return common::Fail("exec: \"{}\": {}", options.argv.front(), LastErrorText());
  }
  child.process = Handle(pi.hProcess);
  Handle thread(pi.hThread);
  child.inJob = child.job && ::AssignProcessToJobObject(child.job.Get(), child.process.Get());
  ::ResumeThread(thread.Get());
  thread.Close();
  streams.CloseTheirs();
  return child;
}

// A started child until its exit: feeds its input, reads its output, and
// ends its whole tree when its time is up or the caller cancels.
class RunningChild {
 public:
  RunningChild(StartedChild child, const ProcessOptions& options, ProcessResult& result)
      : child_(std::move(child)), options_(options), result_(result), start_(Clock::now()) {}

  // Moves bytes until the child has exited and what it left in the pipes has
  // been read for a moment, or until it was killed. The child's exit ends
  // this, not the end of its pipes: a grandchild left in the background (a
  // browser started by the tool) may hold them for as long as it lives.
  void Pump(ChildStreams& streams) {
    OverlappedPipe& in = streams.in;
    OverlappedPipe& out = streams.out;
    OverlappedPipe& err = streams.err;
    std::string_view pendingInput =
        options_.stdinData ? std::string_view(*options_.stdinData) : std::string_view();
    DWORD lastWrite = 0;
    if (options_.stdinData && pendingInput.empty()) {
      in.Shut();
    }
    bool exited = false;
    Clock::time_point drainUntil;
    while (!killed_ && (out.Open() || err.Open() || in.Open())) {
      if (exited && Clock::now() >= drainUntil) {
        break;
      }
      if (out.Open() && !out.pending && !StartRead(out)) {
        out.Shut();
      }
      if (err.Open() && !err.pending && !StartRead(err)) {
        err.Shut();
      }
      if (in.Open() && !in.pending) {
        if (!StartWrite(in, pendingInput)) {
          in.Shut();
        } else {
          lastWrite = static_cast<DWORD>(
              std::min<size_t>(pendingInput.size(), OverlappedPipe::kBufferSize));
        }
      }
      HANDLE events[4];
      OverlappedPipe* owners[4];
      DWORD n = 0;
      for (OverlappedPipe* p : {&out, &err, &in}) {
        if (p->Open() && p->pending) {
          events[n] = p->event.Get();
          owners[n++] = p;
        }
      }
      if (n == 0) {
        break;
      }
      // The process last: a pipe that is ready at the same time is served first.
      const DWORD pipes = n;
      if (!exited) {
        events[n] = child_.process.Get();
        owners[n++] = nullptr;
      }
      DWORD rc = ::WaitForMultipleObjects(n, events, FALSE, 50);
      if (rc == WAIT_OBJECT_0 + pipes && !exited) {
        exited = true;
        drainUntil = Clock::now() + kDrainAfterExit;
        in.Shut();  // nobody is left to read it
      } else if (rc >= WAIT_OBJECT_0 && rc < WAIT_OBJECT_0 + pipes) {
        OverlappedPipe* p = owners[rc - WAIT_OBJECT_0];
        if (p == &in) {
          DWORD wrote = 0;
          in.pending = false;
          if (::GetOverlappedResult(in.ours.Get(), &in.ov, &wrote, FALSE)) {
            pendingInput.remove_prefix(std::min<size_t>(wrote, lastWrite));
            if (pendingInput.empty()) {
              in.Shut();
            }
          } else {
            in.Shut();
          }
        } else if (!FinishRead(*p, p == &out ? result_.out : result_.err, options_, p == &err)) {
          p->Shut();
        }
      } else if (rc == WAIT_FAILED) {
        break;
      }
      if (!exited) {
        LimitReached();
      }
    }
    // Exited or killed: grandchildren may still hold the pipes; do not wait
    // for them.
    in.Shut();
    out.Shut();
    err.Shut();
  }

  // Waits for the exit (of a child without pipes, or a killed one), still
  // honouring the time limit and the cancel flag.
  common::Status AwaitExit() {
    while (true) {
      DWORD rc = ::WaitForSingleObject(child_.process.Get(), killed_ ? INFINITE : 50);
      if (rc == WAIT_OBJECT_0) {
        break;
      }
      if (rc == WAIT_FAILED) {
        return common::Fail("wait: {}", LastErrorText());
      }
      LimitReached();
    }
    return common::Ok();
  }

  int ExitCode() const {
    DWORD code = 0;
    ::GetExitCodeProcess(child_.process.Get(), &code);
    return static_cast<int>(code);
  }

 private:
  // What is still in the pipes after the exit is read this long.
  static constexpr auto kDrainAfterExit = std::chrono::milliseconds(250);

  // Ends the child's tree (once) when its time is up or the caller cancelled.
  void LimitReached() {
    if (options_.timeout && Clock::now() - start_ > *options_.timeout) {
      result_.timedOut = true;
    } else if (options_.cancel != nullptr && options_.cancel->load()) {
      result_.cancelled = true;
    } else {
      return;
    }
    if (!killed_) {
      if (!child_.inJob || !::TerminateJobObject(child_.job.Get(), 1)) {
        ::TerminateProcess(child_.process.Get(), 1);
      }
      killed_ = true;
    }
  }

  StartedChild child_;
  const ProcessOptions& options_;
  ProcessResult& result_;
  const Clock::time_point start_;
  bool killed_ = false;
};

}  // namespace

common::Result<ProcessResult> RunProcess(const ProcessOptions& options) {
  auto resolved = detail::ProgramToRun(options);
  if (!resolved) {
    return common::Fail(resolved.error());
  }
  auto command = CommandFor(options, *resolved);
  if (!command) {
    return common::Fail(command.error());
  }
  ChildStreams streams;
  if (auto st = OpenStreams(options, streams); !st) {
    return common::Fail(st.error());
  }
  auto started = Start(options, *command, streams);
  if (!started) {
    return common::Fail(started.error());
  }
  // A captured child's job is ended even if we die before it does (the
  // handle lives in `started`, then in `child`, until this returns).
  LastResortGroup group(options.streams != Streams::kConsole && started->inJob
                            ? reinterpret_cast<std::intptr_t>(started->job.Get())
                            : 0);
  ProcessResult result;
  RunningChild child(std::move(*started), options, result);
  child.Pump(streams);
  if (auto st = child.AwaitExit(); !st) {
    return common::Fail(st.error());
  }
  result.exitCode = child.ExitCode();
  return result;
}

}  // namespace skerrymoor::platform
