/*
 * Sends the start-up line logger's output to one of three targets held in a mutex-guarded
 * variable. StdLog builds the time-stamped line outside the lock and writes it under the lock, so
 * lines from different threads do not interleave. Fatal writes its line, waits up to 2 s for the
 * activity log queue to drain, then calls _Exit, which skips destructors and atexit handlers.
 */
#include "activitylog/stdlogger.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "activitylog/activitylog.h"
#include "platform/localtime.h"

namespace skerrymoor::activitylog {

namespace {

enum class Target { kStderr, kConsoleAndLog, kLogOnly };

constexpr std::chrono::milliseconds kFatalDrainLimit{2000};

// Leaked on purpose: the logger may be used during exit, after static destructors.
std::mutex& Mu() {
  static auto* mu = new std::mutex();
  return *mu;
}
Target target = Target::kStderr;  // guarded by Mu()

}  // namespace

void MirrorStandardLoggerToConsole() {
  std::lock_guard lock(Mu());
  target = Target::kConsoleAndLog;
}

void RedirectStandardLogger() {
  std::lock_guard lock(Mu());
  target = Target::kLogOnly;
}

std::string FormatStdLine(std::string_view message) {
  auto t = platform::ToLocalTime(std::chrono::system_clock::now());
  std::string line = fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02} ", t.year, t.month, t.day,
                                 t.hour, t.minute, t.second);
  line += message;
  // The time-stamp prefix means the line is never empty, so back() is safe even for an empty
  // message.
  if (line.back() != '\n') {
    line += '\n';
  }
  return line;
}

void StdLog(std::string_view message) {
  std::string line = FormatStdLine(message);
  std::lock_guard lock(Mu());
  switch (target) {
    case Target::kStderr:
      std::fwrite(line.data(), 1, line.size(), stderr);
      std::fflush(stderr);
      break;
    case Target::kConsoleAndLog:
      std::fwrite(line.data(), 1, line.size(), stdout);
      std::fflush(stdout);
      // The line already carries its own time stamp, so it goes to the log as an entry without
      // one.
      LogWriter{}.Write(line);
      break;
    case Target::kLogOnly:
      LogWriter{}.Write(line);
      break;
  }
}

void Fatal(std::string_view message) {
  StdLog(message);
  (void)Drain(kFatalDrainLimit);
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(1);
}

}  // namespace skerrymoor::activitylog
