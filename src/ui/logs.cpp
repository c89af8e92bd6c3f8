#include "ui/logs.h"

#include <fmt/format.h>

#include <fstream>
#include <optional>
#include <utility>

#include "activitylog/activitylog.h"
#include "tui/tags.h"
#include "ui/theme.h"

namespace skerrymoor::ui {

namespace {

constexpr unsigned char kEsc = 27;
constexpr unsigned char kBell = 7;

// How much one open of the file reads at most; the pieces handed on are
// smaller (kLogChunkSize).
constexpr size_t kReadBatch = 64 * 1024;
// The first bytes of the file remembered to notice that it was replaced.
constexpr size_t kHeadSize = 64;
// A colour tag's body is at most 256 bytes; a longer "[..." is never a tag.
constexpr size_t kMaxHeldBracket = 258;

constexpr std::string_view kTitleFormat = " [::b]ACTIVITY LOG[::-] [{}::d]({}/)[-::-] ";
constexpr std::string_view kFirstLineFormat =
    "[{}]Log viewer initialized. Check the config log file for details.[-]\n";

// Bytes a UTF-8 character with this first byte takes (0: not a first byte).
size_t Utf8Length(unsigned char lead) {
  if (lead >= 0xF0 && lead <= 0xF7) {
    return 4;
  }
  if (lead >= 0xE0) {
    return lead <= 0xEF ? 3 : 0;
  }
  if (lead >= 0xC0) {
    return 2;
  }
  return 0;
}

// Where an unfinished UTF-8 character starts at the end of `s` (npos: none).
size_t PartialUtf8Start(const std::string& s) {
  for (size_t back = 1; back <= 3 && back <= s.size(); ++back) {
    auto c = static_cast<unsigned char>(s[s.size() - back]);
    if (c >= 0x80 && c <= 0xBF) {
      continue;  // a continuation byte: look further back
    }
    size_t need = Utf8Length(c);
    return need > back ? s.size() - back : std::string::npos;
  }
  return std::string::npos;
}

std::string TitleText() {
  return fmt::format(kTitleFormat, colorToTag(GetTheme().Muted),
                     tui::Escape(activitylog::GetLogDir()));
}

}  // namespace

std::string LogSanitizer::Clean(std::string_view chunk) {
  std::string out = std::move(partial_);
  partial_.clear();
  out.reserve(out.size() + chunk.size());
  for (char ch : chunk) {
    auto c = static_cast<unsigned char>(ch);
    switch (state_) {
      case State::kText:
        if (c == kEsc) {
          state_ = State::kEscape;
        } else if (c == '\t' || c == '\n' || c >= 32) {
          out.push_back(ch);
        }
        break;
      case State::kEscape:
        state_ = c == '[' ? State::kCSI : c == ']' ? State::kOSC : State::kText;
        break;
      case State::kCSI:
        if (c >= 64 && c <= 126) {
          state_ = State::kText;
        }
        break;
      case State::kOSC:
      case State::kOSCEscape:
        if (c == kBell || (state_ == State::kOSCEscape && c == '\\')) {
          state_ = State::kText;
        } else if (c == '\n') {
          // A log line never continues a title: an unterminated string ends
          // with its line instead of swallowing the rest of the log.
          out.push_back(ch);
          state_ = State::kText;
        } else {
          state_ = c == kEsc ? State::kOSCEscape : State::kOSC;
        }
        break;
    }
  }
  if (size_t cut = PartialUtf8Start(out); cut != std::string::npos) {
    partial_ = out.substr(cut);
    out.resize(cut);
  }
  return out;
}

void LogSanitizer::Reset() {
  state_ = State::kText;
  partial_.clear();
}

std::string sanitizeLogContent(std::string_view text) {
  LogSanitizer s;
  std::string out = s.Clean(text);
  return out + s.Finish();
}

std::string LogSanitizer::Finish() {
  std::string rest = std::move(partial_);
  Reset();
  return rest;
}

std::string LogLineCutter::Cut(std::string_view text) {
  std::string out;
  out.reserve(std::min(text.size(), kLogLineMaxBytes + 8));
  while (!text.empty()) {
    size_t newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    if (!line.empty() && !cut_) {
      size_t room = kLogLineMaxBytes - std::min(lineBytes_, kLogLineMaxBytes);
      if (line.size() <= room) {
        out.append(line);
      } else {
        // Back to where a character begins, then the mark of the cut.
        size_t end = room;
        while (end > 0 && (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80) {
          --end;
        }
        out.append(line.substr(0, end));
        out.append("…");
        cut_ = true;
      }
    }
    lineBytes_ += line.size();
    if (newline == std::string_view::npos) {
      break;
    }
    out.push_back('\n');
    lineBytes_ = 0;
    cut_ = false;
    text.remove_prefix(newline + 1);
  }
  return out;
}

std::string LogTagEscaper::Escape(std::string_view text) {
  std::string all = std::move(pending_);
  pending_.clear();
  all.append(text);
  size_t open = all.rfind('[');
  if (open != std::string::npos && all.find_first_of("]\n", open) == std::string::npos &&
      all.size() - open <= kMaxHeldBracket) {
    pending_ = all.substr(open);
    all.resize(open);
  }
  return tui::Escape(all);
}

bool LogTail::Poll(const ChunkFunc& chunk) {
  std::error_code ec;
  uint64_t size = std::filesystem::file_size(path_, ec);
  if (ec) {
    return false;
  }
  bool restarted = false;
  if (size < offset_) {
    offset_ = 0;
    head_.clear();
    restarted = true;
  } else if (size == offset_) {
    return true;  // nothing new (a replacement shows once it has grown)
  }
  bool fromLineStart = false;  // the read starts mid-file: drop the cut first line
  for (;;) {
    std::string batch;
    {
      std::ifstream in(path_, std::ios::binary);
      if (!in) {
        return false;
      }
      if (!head_.empty()) {
        std::string now(head_.size(), '\0');
        in.read(now.data(), static_cast<std::streamsize>(now.size()));
        if (static_cast<size_t>(in.gcount()) != head_.size() || now != head_) {
          offset_ = 0;  // another file under the same name
          head_.clear();
          restarted = true;
        }
        in.clear();
      }
      if (offset_ == 0 && size > kLogTailStartBytes) {
        // The head is remembered as usual, to notice a replacement later.
        head_.resize(kHeadSize);
        in.seekg(0);
        in.read(head_.data(), static_cast<std::streamsize>(head_.size()));
        head_.resize(static_cast<size_t>(in.gcount()));
        in.clear();
        offset_ = size - kLogTailStartBytes;
        fromLineStart = true;
      }
      in.seekg(static_cast<std::streamoff>(offset_));
      batch.resize(kReadBatch);
      in.read(batch.data(), static_cast<std::streamsize>(batch.size()));
      if (in.bad()) {
        return false;
      }
      batch.resize(static_cast<size_t>(in.gcount()));
    }  // closed before anything is handed on
    if (batch.empty()) {
      return true;
    }
    if (offset_ < kHeadSize) {
      head_.append(batch, 0, kHeadSize - offset_);
    }
    offset_ += batch.size();
    std::string_view shown = batch;
    if (fromLineStart) {
      fromLineStart = false;
      size_t newline = shown.find('\n');
      shown.remove_prefix(newline == std::string_view::npos ? 0 : newline + 1);
    }
    for (size_t pos = 0; pos < shown.size(); pos += kLogChunkSize) {
      if (!chunk(shown.substr(pos, kLogChunkSize), restarted)) {
        return true;
      }
      restarted = false;
    }
    if (batch.size() < kReadBatch) {
      return true;
    }
  }
}

LogViewer::LogViewer(tui::Application& app) : app_(app), view_(std::make_shared<tui::TextView>()) {
  view_->SetDynamicColors(true).SetScrollable(true).SetBorder(true);
  // The view counts the empty line after the final line break as one.
  view_->SetMaxLines(kLogViewMaxLines + 1);
  ApplyTheme();
  view_->SetText(fmt::format(kFirstLineFormat, colorToTag(GetTheme().Muted)));
  view_->ScrollToEnd();
}

LogViewer::~LogViewer() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  wake_.notify_all();
  if (tailer_.joinable()) {
    tailer_.join();
  }
}

void LogViewer::ApplyTheme() {
  Theme t = GetTheme();
  view_->SetTitle(TitleText());
  view_->SetTitleColor(t.PriceText).SetBorderColor(t.PriceText).SetBackgroundColor(t.Background);
  view_->SetTextColor(t.Text);
}

void LogViewer::Follow() { view_->ScrollTo(view_->GetScrollOffset(), 0).ScrollToEnd(); }

void LogViewer::StartTailing() {
  StartTailingPath(
      [] {
        auto path = activitylog::GetLogPath();
        // Without a configuration directory the path never exists: every
        // pass is skipped.
        return path ? *path : std::filesystem::path("(unknown)");
      },
      std::chrono::seconds(1));
}

void LogViewer::StartTailingFile(std::filesystem::path path, std::chrono::milliseconds interval) {
  StartTailingPath([path = std::move(path)] { return path; }, interval);
}

void LogViewer::StartTailingPath(PathFunc path, std::chrono::milliseconds interval) {
  std::lock_guard lock(mu_);
  if (tailer_.joinable() || stop_) {
    return;
  }
  tailer_ = std::thread([this, path = std::move(path), interval] { tail(path, interval); });
}

bool LogViewer::post(std::string text, bool draw) {
  auto view = view_;
  auto append = [view, text = std::move(text)] {
    // A reader who scrolled back in the focused panel keeps their place;
    // otherwise the panel follows the end.
    const bool follow = !view->HasFocus() || view->FollowsEnd();
    view->Write(text);
    if (follow) {
      view->ScrollTo(view->GetScrollOffset(), 0).ScrollToEnd();
    }
  };
  return draw ? app_.QueueUpdateDraw(std::move(append)) : app_.QueueUpdate(std::move(append));
}

void LogViewer::tail(const PathFunc& path, std::chrono::milliseconds interval) {
  std::filesystem::path current = path();
  std::optional<LogTail> file(std::in_place, current);
  LogSanitizer sanitizer;
  LogLineCutter cutter;
  LogTagEscaper escaper;
  auto stopping = [this] {
    std::lock_guard lock(mu_);
    return stop_;
  };
  bool newFile = false;  // the cleaning starts again with its first piece
  for (;;) {
    bool loopAlive = true;
    bool appended = false;
    if (std::filesystem::path now = path(); now != current) {
      // A new day: its file from the beginning (whatever the old one still
      // had in its last second is in the file).
      current = std::move(now);
      file.emplace(current);
      newFile = true;
    }
    try {
      file->Poll([&](std::string_view bytes, bool restarted) {
        if (restarted || std::exchange(newFile, false)) {
          sanitizer.Reset();
          cutter.Reset();
          escaper.Reset();
        }
        std::string text = escaper.Escape(cutter.Cut(sanitizer.Clean(bytes)));
        if (!text.empty()) {
          loopAlive = post(std::move(text), false);
          appended = true;
        }
        return loopAlive && !stopping();
      });
    } catch (const std::exception&) {
      // An unreadable pass is skipped like a missing file.
    }
    if (!loopAlive) {
      return;  // the dashboard has ended
    }
    if (appended) {
      app_.Draw();
    }
    std::unique_lock lock(mu_);
    if (wake_.wait_for(lock, interval, [this] { return stop_; })) {
      return;
    }
  }
}

std::shared_ptr<LogViewer> NewLogViewer(tui::Application& app) {
  return std::make_shared<LogViewer>(app);
}

}  // namespace skerrymoor::ui
