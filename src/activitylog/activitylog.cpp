#include "activitylog/activitylog.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "activitylog/internal.h"
#include "configdir/configdir.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/localtime.h"
#include "platform/paths.h"

namespace skerrymoor::activitylog {

namespace {

constexpr size_t kQueueCapacity = 256;

struct Entry {
  std::vector<std::string> lines;
  bool withTimestamp = false;
};

// The queue between every caller and the one writer thread.
class Queue {
 public:
  // With `last`, no later entry is taken.
  void Push(Entry entry, bool last = false) {
    std::unique_lock lock(mu_);
    notFull_.wait(lock, [this] { return closed_ || entries_.size() < kQueueCapacity; });
    if (closed_) {
      return;
    }
    entries_.push_back(std::move(entry));
    ++pending_;
    closed_ = last;
    notEmpty_.notify_one();
    if (closed_) {
      notFull_.notify_all();  // callers waiting for room drop theirs
    }
  }

  bool Drain(std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    return idle_.wait_for(lock, limit, [this] { return pending_ == 0; });
  }

  // The writer thread's loop; never returns.
  [[noreturn]] void Run() {
    for (;;) {
      Entry entry;
      {
        std::unique_lock lock(mu_);
        notEmpty_.wait(lock, [this] { return !entries_.empty(); });
        entry = std::move(entries_.front());
        entries_.pop_front();
        notFull_.notify_one();
      }
      WriteEntry(entry);
      std::lock_guard lock(mu_);
      if (--pending_ == 0) {
        idle_.notify_all();
      }
    }
  }

 private:
  static void WriteEntry(const Entry& entry) {
    auto path = GetLogPath();
    if (!path) {
      return;  // no configuration directory: the entry is dropped
    }
    std::string text;
    if (entry.withTimestamp) {
      auto t = platform::ToLocalTime(std::chrono::system_clock::now());
      std::string stamp = fmt::format("[{:02}:{:02}:{:02}] ", t.hour, t.minute, t.second);
      for (const auto& line : entry.lines) {
        text += stamp;
        text += line;
        text += '\n';
      }
    } else {
      for (const auto& line : entry.lines) {
        text += line;
        text += '\n';
      }
    }
    // Opened and closed per entry so that entries after midnight go to the
    // new day's file and the log viewer always sees whole entries.
    (void)platform::AppendFile(*path, text, platform::Access::kOwnerOnly);
  }

  std::mutex mu_;
  std::condition_variable notEmpty_;
  std::condition_variable notFull_;
  std::condition_variable idle_;
  std::deque<Entry> entries_;
  size_t pending_ = 0;   // queued plus the one being written
  bool closed_ = false;  // the last entry is queued
};

std::once_flag startOnce;
std::atomic<Queue*> queue{nullptr};

// Starts the writer on first use. The queue and its thread live for the whole
// process (callers may log from any thread up to the exit), so the queue is
// never destroyed and the thread never joined.
Queue& TheQueue() {
  std::call_once(startOnce, [] {
    auto* q = new Queue();
    std::thread([q] { q->Run(); }).detach();
    queue.store(q, std::memory_order_release);
  });
  return *queue.load(std::memory_order_acquire);
}

void Enqueue(std::string_view message, bool withTimestamp, bool last = false) {
  auto lines = internal::SplitLines(message);
  if (lines.empty()) {
    return;
  }
  for (std::string& line : lines) {
    line = internal::EscapeControls(line);
  }
  TheQueue().Push(Entry{std::move(lines), withTimestamp}, last);
}

}  // namespace

namespace internal {

std::vector<std::string> SplitLines(std::string_view message) {
  while (!message.empty() && message.back() == '\n') {
    message.remove_suffix(1);
  }
  std::vector<std::string> lines;
  if (message.empty()) {
    return lines;
  }
  for (;;) {
    size_t pos = message.find('\n');
    lines.emplace_back(message.substr(0, pos));
    if (pos == std::string_view::npos) {
      break;
    }
    message.remove_prefix(pos + 1);
  }
  return lines;
}

std::string EscapeControls(std::string_view line) {
  if (line.ends_with('\r')) {
    line.remove_suffix(1);
  }
  std::string out;
  out.reserve(line.size());
  for (size_t i = 0; i < line.size(); ++i) {
    auto c = static_cast<unsigned char>(line[i]);
    if ((c < 0x20 && c != '\t') || c == 0x7f) {
      out += fmt::format("\\x{:02x}", c);
      continue;
    }
    // C1 controls (U+0080..U+009F) and the bidirectional controls, in UTF-8.
    unsigned code = 0;
    size_t length = 0;
    if (c == 0xc2 && i + 1 < line.size()) {
      code = static_cast<unsigned char>(line[i + 1]);
      length = code >= 0x80 && code <= 0x9f ? 2 : 0;
    } else if (c == 0xd8 && i + 1 < line.size() &&
               static_cast<unsigned char>(line[i + 1]) == 0x9c) {
      code = 0x061c;
      length = 2;
    } else if (c == 0xe2 && i + 2 < line.size()) {
      code = 0x2000 | (static_cast<unsigned char>(line[i + 1]) & 0x3f) << 6 |
             (static_cast<unsigned char>(line[i + 2]) & 0x3f);
      bool bidi = (static_cast<unsigned char>(line[i + 1]) & 0xc0) == 0x80 &&
                  (static_cast<unsigned char>(line[i + 2]) & 0xc0) == 0x80 &&
                  (code == 0x200e || code == 0x200f || (code >= 0x202a && code <= 0x202e) ||
                   (code >= 0x2066 && code <= 0x2069));
      length = bidi ? 3 : 0;
    }
    if (length > 0) {
      out += fmt::format("\\u{:04x}", code);
      i += length - 1;
      continue;
    }
    out += static_cast<char>(c);
  }
  return out;
}

bool DebugSwitch(const std::optional<std::string>& debugLog,
                 const std::optional<std::string>& debug) {
  return debugLog == "1" || debug == "1";
}

std::string DayFileName(std::chrono::system_clock::time_point t) {
  auto d = platform::ToLocalTime(t);
  return fmt::format("{:04}-{:02}-{:02}", d.year, d.month, d.day);
}

}  // namespace internal

void Log(std::string_view message) { Enqueue(message, true); }

void LogLast(std::string_view message) { Enqueue(message, true, true); }

void Debug(std::string_view message) {
  if (DebugEnabled()) {
    Enqueue(message, true);
  }
}

bool DebugEnabled() {
  // Read once; a function-local static is initialised exactly once even when
  // several threads ask at the same time.
  static const bool enabled = internal::DebugSwitch(platform::GetEnv("SKERRYMOOR_DEBUG_LOG"),
                                                    platform::GetEnv("SKERRYMOOR_DEBUG"));
  return enabled;
}

size_t LogWriter::Write(std::string_view bytes) {
  Enqueue(bytes, false);
  return bytes.size();
}

std::string GetLogDir() {
  auto dir = configdir::ConfigDir();
  if (!dir) {
    return "(unknown)";
  }
  return platform::PathToUtf8(*dir / "logs");
}

common::Result<std::filesystem::path> GetLogPath() {
  auto dir = configdir::ConfigDir();
  if (!dir) {
    return common::Fail(dir.error());
  }
  std::filesystem::path logs = *dir / "logs";
  (void)platform::CreateDirectories(logs, platform::Access::kOwnerOnly);
  return logs / (internal::DayFileName(std::chrono::system_clock::now()) + ".log");
}

bool Drain(std::chrono::milliseconds limit) {
  Queue* q = queue.load(std::memory_order_acquire);
  if (q == nullptr) {
    return true;  // nothing was ever logged
  }
  return q->Drain(limit);
}

}  // namespace skerrymoor::activitylog
