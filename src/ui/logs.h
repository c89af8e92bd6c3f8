// The activity-log panel of the main page: the day's log file, followed as it
// grows (polled once a second), cleaned of terminal control sequences and
// shown in a bordered text view that keeps the last lines.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "tui/application.h"
#include "tui/text_view.h"

namespace skerrymoor::ui {

// Lines the panel keeps; older ones scroll away so a busy day cannot grow
// the dashboard's memory without bound.
inline constexpr int kLogViewMaxLines = 5000;
// The bytes of one line the panel shows (more than any terminal is wide); the
// rest of a longer line (a tool's whole answer) is in the file only. Each
// shown character costs the view a few dozen bytes, so together with
// kLogViewMaxLines this bounds the panel's memory.
inline constexpr size_t kLogLineMaxBytes = 512;
// The most bytes appended to the panel in one update.
inline constexpr size_t kLogChunkSize = 1024;

// Removes control characters and terminal escape sequences from log text.
// Keeps tab, line feed and every byte from 32 up (so UTF-8 passes whole);
// drops CSI sequences (ESC "[" up to a final byte 64-126), OSC strings
// (ESC "]" up to a bell or ESC "\"; a line feed also ends one, so a broken
// string cannot hide the rest of the log), any other ESC pair, and the other
// control bytes, carriage return included.
//
// It keeps its state between calls: a sequence split across two pieces of a
// file is still removed whole, and a UTF-8 character split across them comes
// out whole with the second piece. Not thread-safe; one per stream.
class LogSanitizer {
 public:
  std::string Clean(std::string_view chunk);
  // Forgets any unfinished sequence (the stream starts again).
  void Reset();
  // The end of the stream: returns a cut character held back (as it came)
  // and drops an unfinished sequence.
  std::string Finish();

 private:
  enum class State { kText, kEscape, kCSI, kOSC, kOSCEscape };
  State state_ = State::kText;
  std::string partial_;  // the start of a UTF-8 character the last piece ended in
};

// Cuts cleaned log text to kLogLineMaxBytes bytes a line (never inside a
// UTF-8 character), marking a cut line with "…". It keeps its state between
// calls, so a line that arrives in many pieces is cut once. Not thread-safe;
// one per stream.
class LogLineCutter {
 public:
  std::string Cut(std::string_view text);
  void Reset() {
    lineBytes_ = 0;
    cut_ = false;
  }

 private:
  size_t lineBytes_ = 0;  // of the current line so far, shown or not
  bool cut_ = false;      // the current line's mark is out: drop the rest
};

// The whole of `text` cleaned at once: like one LogSanitizer call, except
// that nothing is held back (a lone escape at the end is dropped, a cut
// UTF-8 character is kept as it is).
std::string sanitizeLogContent(std::string_view text);

// Makes cleaned log text show literally in a colour-tagged view (brackets in
// log lines are never taken as colour tags), holding back a trailing "[..."
// that could still become a tag together with the next piece. Not
// thread-safe; one per stream.
class LogTagEscaper {
 public:
  std::string Escape(std::string_view text);
  void Reset() { pending_.clear(); }

 private:
  std::string pending_;
};

// A longer file is first read from this far before its end (from the next
// line): the panel keeps only its last lines, and reading a day log of
// hundreds of megabytes from its start would keep it on old lines for minutes.
inline constexpr size_t kLogTailStartBytes = 1024 * 1024;

// Follows a file that grows by appends: each Poll reads what is new since the
// last one; the first look at a file (or at its replacement) longer than
// kLogTailStartBytes starts at its last lines. A file that shrank or was
// replaced (its first bytes changed) is read again from its beginning. The file is open only while
// a bounded piece is read, never while the pieces are handed on, so the writer (and a rotation
// renaming the file) is never held up by the reader.
class LogTail {
 public:
  // Gets each new piece (at most kLogChunkSize bytes) and whether it is the
  // first piece after the file started again; returns false to stop early.
  using ChunkFunc = std::function<bool(std::string_view bytes, bool restarted)>;

  explicit LogTail(std::filesystem::path path) : path_(std::move(path)) {}
  // False when the file could not be looked at or read (the pass is skipped).
  bool Poll(const ChunkFunc& chunk);
  uint64_t Offset() const { return offset_; }

 private:
  std::filesystem::path path_;
  uint64_t offset_ = 0;
  std::string head_;  // the file's first bytes as read, to notice a new file
};

class LogViewer {
 public:
  explicit LogViewer(tui::Application& app);
  // Stops the tailing task and waits for it. The application must have run
  // (or be running): a task waiting for a loop that never starts is waited for.
  ~LogViewer();
  LogViewer(const LogViewer&) = delete;
  LogViewer& operator=(const LogViewer&) = delete;

  // The bordered text view for the main page's grid.
  tui::PrimitivePtr GetView() const { return view_; }
  std::shared_ptr<tui::TextView> GetTextView() const { return view_; }
  // Shows the end again and keeps to it as lines arrive (the panel stops
  // following while it has the focus and is scrolled back). UI loop.
  void Follow();
  // Starts the task that follows the day's activity-log file: after
  // midnight, the new day's file from its beginning. Once; any thread.
  void StartTailing();
  // Follows `path` instead, polling every `interval`. Tests.
  void StartTailingFile(std::filesystem::path path, std::chrono::milliseconds interval);
  // Follows the file `path` names at each pass (a new name: that file from
  // its beginning), polling every `interval`.
  using PathFunc = std::function<std::filesystem::path()>;
  void StartTailingPath(PathFunc path, std::chrono::milliseconds interval);
  // Re-colours from the current palette and rebuilds the title. UI loop.
  void ApplyTheme();

 private:
  void tail(const PathFunc& path, std::chrono::milliseconds interval);
  // Appends one cleaned piece on the UI loop and follows the end; false when
  // the loop has ended.
  bool post(std::string text, bool draw);

  tui::Application& app_;
  std::shared_ptr<tui::TextView> view_;
  std::mutex mu_;
  std::condition_variable wake_;
  bool stop_ = false;  // guarded by mu_
  std::thread tailer_;
};

// The panel with its title, colours and first line. UI loop (or before Run).
std::shared_ptr<LogViewer> NewLogViewer(tui::Application& app);

}  // namespace skerrymoor::ui
