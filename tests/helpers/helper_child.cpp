// A stand-in child for process tests. The first argument picks the behaviour:
//   args        print each further argument on its own line
//   stdin       copy standard input to standard output
//   both OUT ERR  print OUT to stdout and ERR to stderr
//   exit N      exit with status N
//   sleep MS    sleep, then exit 0
//   env NAME    print the variable's value, or "<unset>"
//   big N       print N KiB of "x"
//   fail N OUT ERR  print OUT to stdout and ERR to stderr, exit with status N
//   failbig N K  print K KiB of "x", exit with status N (an output too long
//               for a Windows command line)
//   grandchild MS  start a copy of itself that sleeps MS holding our standard
//               output and error, print "started", and exit 0 at once
//   hang MS     start a copy of itself that sleeps MS, print "pid <its pid>",
//               then sleep MS too: a hung tool with a child of its own
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>
#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// after windows.h
#include <shellapi.h>
#else
#include <spawn.h>
#include <unistd.h>
#endif

namespace {

// The arguments as UTF-8: on Windows from the wide command line, since the
// narrow argv is in the ANSI code page.
std::vector<std::string> Utf8Args(int argc, char** argv) {
#ifdef _WIN32
  (void)argv;
  std::vector<std::string> out;
  int n = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &n);
  for (int i = 0; i < n && wide != nullptr; ++i) {
    int len = ::WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<size_t>(len > 0 ? len - 1 : 0), '\0');
    if (len > 1) {
      ::WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, s.data(), len, nullptr, nullptr);
    }
    out.push_back(s);
  }
  ::LocalFree(wide);
  (void)argc;
  return out;
#else
  return std::vector<std::string>(argv, argv + argc);
#endif
}

// Starts `self sleep <ms>` in the background with our standard streams.
bool StartSleeper(const char* self, const char* ms, long* startedPid = nullptr) {
#ifdef _WIN32
  (void)self;
  wchar_t path[MAX_PATH];
  DWORD n = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) {
    return false;
  }
  std::wstring line = L"\"" + std::wstring(path, n) + L"\" sleep ";
  for (const char* p = ms; *p != '\0'; ++p) {
    line += static_cast<wchar_t>(*p);
  }
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
  si.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  for (HANDLE h : {si.hStdInput, si.hStdOutput, si.hStdError}) {
    ::SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  }
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(path, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
    return false;
  }
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  if (startedPid != nullptr) {
    *startedPid = static_cast<long>(pi.dwProcessId);
  }
  return true;
#else
  pid_t pid = 0;
  char* args[] = {const_cast<char*>(self), const_cast<char*>("sleep"), const_cast<char*>(ms),
                  nullptr};
  bool started = ::posix_spawn(&pid, self, nullptr, nullptr, args, environ) == 0;
  if (startedPid != nullptr) {
    *startedPid = pid;
  }
  return started;
#endif
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    return 64;
  }
#ifdef _WIN32
  // Bytes as they are: no \n -> \r\n, so tests compare the same text everywhere.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  _setmode(_fileno(stdin), _O_BINARY);
#endif
  std::string mode = argv[1];
  if (mode == "args") {
    const std::vector<std::string> args = Utf8Args(argc, argv);
    for (size_t i = 2; i < args.size(); ++i) {
      std::cout << args[i] << "\n";
    }
  } else if (mode == "stdin") {
    std::cout << std::cin.rdbuf();
  } else if (mode == "both" && argc >= 4) {
    std::cout << argv[2] << std::flush;
    std::cerr << argv[3] << std::flush;
  } else if (mode == "exit" && argc >= 3) {
    return std::atoi(argv[2]);
  } else if (mode == "sleep" && argc >= 3) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[2])));
  } else if (mode == "env" && argc >= 3) {
    const char* v = std::getenv(argv[2]);
    std::cout << (v ? v : "<unset>");
  } else if (mode == "big" && argc >= 3) {
    std::string chunk(1024, 'x');
    for (int i = 0; i < std::atoi(argv[2]); ++i) {
      std::cout << chunk;
    }
  } else if (mode == "fail" && argc >= 5) {
    std::cout << argv[3] << std::flush;
    std::cerr << argv[4] << std::flush;
    return std::atoi(argv[2]);
  } else if (mode == "failbig" && argc >= 4) {
    std::string chunk(1024, 'x');
    for (int i = 0; i < std::atoi(argv[3]); ++i) {
      std::cout << chunk;
    }
    std::cout << std::flush;
    return std::atoi(argv[2]);
  } else if (mode == "grandchild" && argc >= 3) {
    if (!StartSleeper(argv[0], argv[2])) {
      return 70;
    }
    std::cout << "started" << std::flush;
  } else if (mode == "hang" && argc >= 3) {
    long pid = 0;
    if (!StartSleeper(argv[0], argv[2], &pid)) {
      return 70;
    }
    std::cout << "pid " << pid << "\n" << std::flush;
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[2])));
  } else {
    return 64;
  }
  return 0;
}
