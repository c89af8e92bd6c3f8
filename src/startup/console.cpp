/*
 * Writes the start-up phase's console output: coloured status marks, section rules, provider rows
 * and message lines, all as ANSI escape sequences on a stream the caller gives. MultiSpinner keeps
 * one text and one done flag per label under mu_. MarkDone, from any thread, changes them, while
 * the animation thread started by Start redraws every line in place until Stop sets stop_, wakes
 * it through stopCv_ and joins it. Without animation, Stop prints the final lines once.
 * PlainConsoleFilter swaps the stream's buffer for one that drops escape sequences, so the same
 * print routines serve a plain console, and puts the old buffer back on destruction.
 */
#include "startup/console.h"

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <memory>

#include "common/strings.h"

namespace skerrymoor::startup {

namespace {

constexpr const char* kTick = "\033[32m✓\033[0m";
constexpr const char* kBang = "\033[33m!\033[0m";
constexpr const char* kCross = "\033[31m✗\033[0m";
constexpr const char* kCircle = "\033[90m○\033[0m";

// Frames cycle by frame % 10, so frame 12 draws kFrames[2].
constexpr std::array<const char*, 10> kFrames = {"⠋", "⠙", "⠹", "⠸", "⠼", "⠴", "⠦", "⠧", "⠇", "⠏"};
// Counted in code points, not bytes; both truncation and padding use it.
constexpr size_t kLineWidth = 40;
constexpr auto kFrameInterval = std::chrono::milliseconds(80);

// Byte offsets of the code points of a UTF-8 text (continuation bytes are not
// starts); invalid bytes count as one character each.
std::vector<size_t> CodePointStarts(const std::string& text) {
  std::vector<size_t> starts;
  for (size_t i = 0; i < text.size(); ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    // UTF-8 continuation bytes have the form 10xxxxxx, so every other byte starts a code point.
    // For example, "é" (0xC3 0xA9) gives one start, at offset 0.
    if ((byte & 0xC0) != 0x80) {
      starts.push_back(i);
    }
  }
  return starts;
}

}  // namespace

void PrintHeader(std::ostream& out) {
  constexpr std::string_view kTitle = "       SKERRYMOOR Starting Up...";
  // 39 is the box's inner width. The title is ASCII, so its 32 bytes are 32 columns, and 7 blanks
  // fill the row up to the right border.
  std::string padding(39 - kTitle.size(), ' ');
  out << "\n"
      << "\033[1;36m╔═══════════════════════════════════════╗\033[0m\n"
      << "\033[1;36m║\033[0m       \033[1;37mSKERRYMOOR\033[0m Starting Up..." << padding
      << "\033[1;36m║\033[0m\n"
      << "\033[1;36m╚═══════════════════════════════════════╝\033[0m\n"
      << "\n";
}

void PrintSection(const std::string& title, std::ostream& out) {
  out << fmt::format("\n\033[1;90m─── {} ───\033[0m\n\n", title);
}

void PrintProviderStatus(const ProviderStatus& status, std::ostream& out) {
  // The order of the checks decides the mark. A timed-out status also has Installed set, so
  // TimedOut must come first. The red cross is left only for an installed tool that needs no auth
  // and is neither online nor configured.
  const char* symbol = kCross;
  std::string state = "\033[31moffline\033[0m";
  if (status.TimedOut) {
    symbol = kBang;
    state = "\033[33mtimed out\033[0m";
  } else if (!status.Installed) {
    symbol = kCircle;
    state = "\033[90mnot installed\033[0m";
  } else if (status.NeedsAuth) {
    symbol = kBang;
    state = "\033[33mneeds auth\033[0m";
  } else if (status.Online) {
    symbol = kTick;
    state = "\033[32monline\033[0m";
    if (!status.Detail.empty()) {
      state += fmt::format(" \033[90m({})\033[0m", status.Detail);
    }
  } else if (status.Configured) {
    symbol = kBang;
    state = "\033[33mconfigured\033[0m";
  }
  // The name is left-aligned in 18 columns so that the marks line up across rows.
  out << fmt::format("  {:<18} {} {}\n", status.Name, symbol, state);
}

namespace {

// A message may carry a tool's answer (a sign-in's or an installer's error):
// it reaches the terminal cleaned like everything else shown from outside.
void PrintMarked(const char* mark, const std::string& message, std::ostream& out) {
  out << fmt::format("  {} {}\n", mark,
                     common::SanitizeForTerminal(message, /*keepNewlines=*/true));
}

}  // namespace

void PrintSuccess(const std::string& message, std::ostream& out) {
  PrintMarked(kTick, message, out);
}

void PrintInfo(const std::string& message, std::ostream& out) { PrintMarked(kBang, message, out); }

void PrintError(const std::string& message, std::ostream& out) {
  PrintMarked(kCross, message, out);
}

void PrintMarketReady(std::ostream& out) {
  out << "\n\033[1;32m  Market is live. Launching SKERRYMOOR...\033[0m\n\n";
}

std::string truncateMessage(const std::string& text) {
  auto starts = CodePointStarts(text);
  if (starts.size() <= kLineWidth) {
    return text;
  }
  // starts[37] is the byte offset of the 38th code point, so 37 code points are kept. A
  // 45-character text becomes 37 + "..." = 40; a text of exactly 40 is returned unchanged.
  return text.substr(0, starts[kLineWidth - 3]) + "...";
}

MultiSpinner::MultiSpinner(std::vector<std::string> labels, std::ostream& out, bool animate)
    : labels_(std::move(labels)), out_(out), animate_(animate) {
  for (size_t i = 0; i < labels_.size(); ++i) {
    lines_.push_back(fmt::format("Checking {}...", labels_[i]));
    doneFlags_.push_back(false);
    lineByLabel_[labels_[i]] = i;  // a repeated label: the last line wins
  }
}

MultiSpinner::~MultiSpinner() {
  // A spinner that was never started prints nothing on destruction, and one already stopped is not
  // stopped twice.
  if (started_ && !stopped_) {
    Stop();
  }
}

std::unique_ptr<MultiSpinner> NewMultiSpinner(std::vector<std::string> labels, std::ostream& out,
                                              bool animate) {
  return std::make_unique<MultiSpinner>(std::move(labels), out, animate);
}

std::string MultiSpinner::formatLine(size_t index, size_t frame) const {
  std::string text = truncateMessage(lines_[index]);
  // Width is measured after truncation, so a truncated line (40 code points) gets no padding. The
  // blanks overwrite the tail of a longer earlier text when a line is redrawn in place.
  size_t width = CodePointStarts(text).size();
  std::string padding(width < kLineWidth ? kLineWidth - width : 0, ' ');
  if (doneFlags_[index]) {
    return fmt::format("  {} {}{}", kTick, text, padding);
  }
  return fmt::format("  \033[36m{}\033[0m {}{}", kFrames[frame % kFrames.size()], text, padding);
}

void MultiSpinner::DrawAll(size_t frame, bool cursorUp) {
  std::string buffer;
  if (cursorUp) {
    // Moves the cursor up one row per line drawn by the previous pass, so this pass overwrites it.
    // Start's first draw passes false because nothing is above yet.
    buffer += fmt::format("\033[{}A", labels_.size());
  }
  for (size_t i = 0; i < lines_.size(); ++i) {
    if (cursorUp) {
      buffer += "\r";
    }
    buffer += formatLine(i, frame);
    buffer += "\n";
  }
  // The whole frame goes out in one write and flush, so a redraw does not interleave with other
  // output.
  out_ << buffer << std::flush;
}

void MultiSpinner::Start() {
  std::lock_guard lock(mu_);
  started_ = true;
  // With no animation, no thread is made. Stop then finds animation_ not joinable and prints the
  // lines once.
  if (!animate_) {
    return;
  }
  // Drawn under the lock before the thread starts, so the thread's first cursor-up lands on these
  // lines.
  DrawAll(0, false);
  animation_ = std::thread([this] { Animate(); });
}

void MultiSpinner::Animate() {
  size_t frame = 0;
  // The lock is held for the whole loop except inside wait_for. This meets DrawAll's need for mu_
  // and lets MarkDone's changes show on the next frame.
  std::unique_lock lock(mu_);
  while (!stop_) {
    DrawAll(frame, true);
    // The predicate makes the wait end early once stop_ is set, instead of sleeping out the full
    // 80 ms.
    stopCv_.wait_for(lock, kFrameInterval, [this] { return stop_; });
    ++frame;
  }
  // This redraw, after stop_ is set, shows every done mark made before Stop.
  DrawAll(frame, true);  // the final frame stays on screen
}

void MultiSpinner::MarkDone(const std::string& label, const std::string& text) {
  std::lock_guard lock(mu_);
  auto it = lineByLabel_.find(label);
  if (it == lineByLabel_.end()) {
    return;
  }
  doneFlags_[it->second] = true;
  if (!text.empty()) {
    lines_[it->second] = text;
  }
}

void MultiSpinner::Stop() {
  {
    std::lock_guard lock(mu_);
    if (stopped_) {
      return;
    }
    // stopped_ makes a second Stop, such as the destructor's, return at once; stop_ ends the
    // animation loop.
    stopped_ = true;
    stop_ = true;
  }
  // Notified after the lock is released, so the woken thread can take mu_ straight away.
  stopCv_.notify_all();
  if (animation_.joinable()) {
    animation_.join();
  } else {
    std::lock_guard lock(mu_);
    // Used whenever no animation thread runs.
    DrawAll(0, false);  // not a terminal: the final lines, printed once
  }
  out_.flush();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

// Drops ESC [ parameters final-byte (CSI) and two-byte ESC x sequences; an
// escape split across writes is still recognised.
class PlainConsoleFilter::Buffer : public std::streambuf {
 public:
  explicit Buffer(std::streambuf* target) : target_(target) {}

 protected:
  // The buffer has no put area, so every character arrives here. ESC starts a sequence. The next
  // byte either opens a CSI ('[') or is dropped as the second byte of a two-byte sequence. In a
  // CSI, bytes are dropped up to a final byte in 0x40–0x7E. For "\033[1;36m", everything up to and
  // including 'm' (0x6D) is dropped.
  int_type overflow(int_type ch) override {
    if (traits_type::eq_int_type(ch, traits_type::eof())) {
      // Returning a non-EOF value for EOF reports success.
      return traits_type::not_eof(ch);
    }
    const auto c = static_cast<unsigned char>(traits_type::to_char_type(ch));
    switch (state_) {
      case State::kText:
        if (c == 0x1b) {
          state_ = State::kEscape;
          return ch;
        }
        // Only text bytes reach the target. If the target fails, EOF comes back, and xsputn stops
        // there.
        return target_->sputc(static_cast<char>(c));
      case State::kEscape:
        state_ = c == '[' ? State::kControl : State::kText;
        return ch;
      case State::kControl:
        if (c >= 0x40 && c <= 0x7e) {
          state_ = State::kText;
        }
        return ch;
    }
    return ch;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    for (std::streamsize i = 0; i < n; ++i) {
      // On a failure, reports how many characters were taken before it.
      if (traits_type::eq_int_type(overflow(traits_type::to_int_type(s[i])), traits_type::eof())) {
        return i;
      }
    }
    return n;
  }
  // A flush through the filter flushes the real buffer.
  int sync() override { return target_->pubsync(); }

 private:
  enum class State { kText, kEscape, kControl };
  std::streambuf* target_;
  State state_ = State::kText;
};

PlainConsoleFilter::PlainConsoleFilter(std::ostream& out)
    : out_(out), buffer_(std::make_unique<Buffer>(out.rdbuf())), old_(out.rdbuf()) {
  // Flushing before the swap pushes out what the old buffer already holds, so earlier output keeps
  // its place ahead of filtered output.
  out_.flush();
  out_.rdbuf(buffer_.get());
}

PlainConsoleFilter::~PlainConsoleFilter() {
  // Pending filtered output is flushed through to the target before the original buffer is
  // restored.
  out_.flush();
  out_.rdbuf(old_);
}

}  // namespace skerrymoor::startup
