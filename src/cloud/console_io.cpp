#include "cloud/console_io.h"

#include <array>

#include "common/strings.h"
#include "platform/browser.h"
#include "platform/console.h"

namespace skerrymoor::cloud {

// Where the line reads take their bytes from. One read at a time.
class LineReaderInput {
 public:
  virtual ~LineReaderInput() = default;
  // The next byte (0..255), kEnd at the end of input, or kFailed (failure()
  // says why).
  virtual int Next() = 0;
  // Whether more input comes within `quiet`.
  virtual bool MoreWithin(std::chrono::milliseconds quiet) = 0;
  const std::string& failure() const { return failure_; }

 protected:
  std::string failure_;
};

namespace {

using common::Result;

constexpr size_t kMaxLineBytes = 1u << 20;

constexpr int kEnd = -1;
constexpr int kFailed = -2;

// A stream cannot wait: only what its buffer already holds is "more".
class StreamBytes final : public LineReaderInput {
 public:
  explicit StreamBytes(std::istream& in) : in_(in) {}
  int Next() override {
    char c = 0;
    if (in_.get(c)) {
      return static_cast<unsigned char>(c);
    }
    if (in_.eof()) {
      return kEnd;
    }
    failure_ = "read error";
    return kFailed;
  }
  bool MoreWithin(std::chrono::milliseconds) override {
    return in_.rdbuf() != nullptr && in_.rdbuf()->in_avail() > 0;
  }

 private:
  std::istream& in_;
};

// Standard input or a pipe, with the bytes read ahead kept for the next read.
class SourceBytes final : public LineReaderInput {
 public:
  explicit SourceBytes(std::unique_ptr<platform::InputSource> source)
      : source_(std::move(source)) {}
  int Next() override {
    if (at_ == size_) {
      auto got = source_->Read(buffer_);
      if (!got) {
        failure_ = got.error().Message();
        return kFailed;
      }
      if (*got == 0) {
        return kEnd;  // not kept: a terminal may go on after Ctrl+D
      }
      at_ = 0;
      size_ = *got;
    }
    return static_cast<unsigned char>(buffer_[at_++]);
  }
  bool MoreWithin(std::chrono::milliseconds quiet) override {
    return at_ < size_ || source_->Wait(quiet);
  }

 private:
  std::unique_ptr<platform::InputSource> source_;
  std::array<char, 4096> buffer_{};
  size_t at_ = 0;
  size_t size_ = 0;
};

enum class LineEnd { kBreak, kEnd, kFailed, kTooLong };

// Appends one line's bytes to `text`, up to a line feed (or, with
// `crBreaks`, a carriage return), which is appended only with `keepBreak`.
LineEnd ReadLineInto(LineReaderInput& in, std::string& text, bool crBreaks, bool keepBreak) {
  const size_t lineStart = text.size();
  while (true) {
    int c = in.Next();
    if (c == kEnd) {
      return LineEnd::kEnd;
    }
    if (c == kFailed) {
      return LineEnd::kFailed;
    }
    char ch = static_cast<char>(c);
    if (ch == '\n' || (crBreaks && ch == '\r')) {
      if (keepBreak) {
        text.push_back(ch);
      }
      return LineEnd::kBreak;
    }
    if (ch == '\x7f' || ch == '\b') {
      // Backspace: the last character, all its UTF-8 bytes.
      while (text.size() > lineStart && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80) {
        text.pop_back();
      }
      if (text.size() > lineStart) {
        text.pop_back();
      }
      continue;
    }
    if (ch == '\x15') {  // Ctrl+U
      text.resize(lineStart);
      continue;
    }
    if (ch == '\x04') {  // Ctrl+D
      return LineEnd::kEnd;
    }
    if (text.size() >= kMaxLineBytes) {
      return LineEnd::kTooLong;
    }
    text.push_back(ch);
  }
}

Result<std::string> ReadPaste(LineReaderInput& in, std::chrono::milliseconds quiet) {
  std::string text;
  switch (ReadLineInto(in, text, /*crBreaks=*/true, /*keepBreak=*/false)) {
    case LineEnd::kBreak:
      break;
    case LineEnd::kEnd:
      if (text.empty()) {
        return common::Fail("EOF");
      }
      return text;
    case LineEnd::kFailed:
      return common::Fail("{}", in.failure());
    case LineEnd::kTooLong:
      return common::Fail("input line too long");
  }
  // The rest of a paste that the terminal broke into lines: what follows
  // within the quiet time, to the end of its last line.
  while (in.MoreWithin(quiet)) {
    LineEnd end = ReadLineInto(in, text, /*crBreaks=*/true, /*keepBreak=*/true);
    if (end == LineEnd::kTooLong) {
      return common::Fail("input line too long");
    }
    if (end != LineEnd::kBreak) {
      break;
    }
  }
  return text;
}

Result<std::string> ReadPlain(LineReaderInput& in) {
  std::string text;
  switch (ReadLineInto(in, text, /*crBreaks=*/false, /*keepBreak=*/false)) {
    case LineEnd::kBreak:
      break;
    case LineEnd::kEnd:
      if (text.empty()) {
        return common::Fail("EOF");
      }
      break;
    case LineEnd::kFailed:
      return common::Fail("{}", in.failure());
    case LineEnd::kTooLong:
      return common::Fail("input line too long");
  }
  if (!text.empty() && text.back() == '\r') {
    text.pop_back();
  }
  return text;
}

}  // namespace

Result<std::string> readLineFlexible(std::istream& in) {
  StreamBytes bytes(in);
  return ReadPaste(bytes, std::chrono::milliseconds(0));
}

Result<std::string> readLinePlain(std::istream& in) {
  StreamBytes bytes(in);
  return ReadPlain(bytes);
}

// ---------------------------------------------------------------- console reader

struct ConsoleLineReader::State {
  std::mutex mu;
  std::condition_variable cv;
  bool running = false;
  std::optional<Result<std::string>> line;
  // Used by one read at a time, on its thread; the next read's thread starts
  // after this one has ended.
  std::unique_ptr<LineReaderInput> input;
  std::chrono::milliseconds pasteQuiet{0};
};

ConsoleLineReader::ConsoleLineReader(std::istream& in, bool inputOutlivesUs)
    : detachOnDestroy_(inputOutlivesUs), state_(std::make_shared<State>()) {
  state_->input = std::make_unique<StreamBytes>(in);
}

ConsoleLineReader::ConsoleLineReader(std::unique_ptr<platform::InputSource> source,
                                     bool inputOutlivesUs, std::chrono::milliseconds pasteQuiet)
    : detachOnDestroy_(inputOutlivesUs), state_(std::make_shared<State>()) {
  state_->input = std::make_unique<SourceBytes>(std::move(source));
  state_->pasteQuiet = pasteQuiet;
}

ConsoleLineReader::~ConsoleLineReader() {
  if (!thread_.joinable()) {
    return;
  }
  bool running = false;
  {
    std::lock_guard lock(state_->mu);
    running = state_->running;
  }
  if (running && detachOnDestroy_) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

void ConsoleLineReader::Reap() {
  bool running = false;
  {
    std::lock_guard lock(state_->mu);
    running = state_->running;
  }
  if (!running && thread_.joinable()) {
    thread_.join();
  }
}

void ConsoleLineReader::Start(bool joinPaste) {
  Reap();
  std::lock_guard lock(state_->mu);
  if (state_->running || state_->line) {
    return;
  }
  state_->running = true;
  thread_ = std::thread([state = state_, joinPaste] {
    Result<std::string> got =
        joinPaste ? ReadPaste(*state->input, state->pasteQuiet) : ReadPlain(*state->input);
    {
      std::lock_guard inner(state->mu);
      state->line = std::move(got);
      state->running = false;
    }
    state->cv.notify_all();
  });
}

std::optional<Result<std::string>> ConsoleLineReader::TryTake() {
  std::optional<Result<std::string>> out;
  {
    std::lock_guard lock(state_->mu);
    out.swap(state_->line);
  }
  if (out) {
    Reap();
  }
  return out;
}

bool ConsoleLineReader::Pending() {
  std::lock_guard lock(state_->mu);
  return state_->running || state_->line.has_value();
}

Result<std::string> ConsoleLineReader::Take(bool joinPaste) {
  Start(joinPaste);
  {
    std::unique_lock lock(state_->mu);
    state_->cv.wait(lock, [&] { return state_->line.has_value(); });
  }
  return *TryTake();
}

ConsoleLineReader& ConsoleInputReader() {
  // Lives as long as the process: a read blocked on standard input at exit is
  // left to end with it.
  static auto* reader = new ConsoleLineReader(platform::StandardInput(), /*inputOutlivesUs=*/true);
  return *reader;
}

std::istream& ConsoleInput() {
  static auto* stream = new ReaderStream(ConsoleInputReader());
  return *stream;
}

ReaderStream::ReaderStream(ConsoleLineReader& reader) : std::istream(nullptr), buffer_(reader) {
  rdbuf(&buffer_);
}

ReaderStream::Buffer::int_type ReaderStream::Buffer::underflow() {
  if (gptr() < egptr()) {
    return traits_type::to_int_type(*gptr());
  }
  auto line = reader_.Take(/*joinPaste=*/false);
  if (!line) {
    return traits_type::eof();
  }
  line_ = std::move(*line);
  line_.push_back('\n');
  setg(line_.data(), line_.data(), line_.data() + line_.size());
  return traits_type::to_int_type(line_[0]);
}

ConsoleIO ConsoleIO::Real() {
  ConsoleIO io;
  io.in = &ConsoleInput();
  io.readSecret = []() -> std::optional<std::string> {
    // Through the console's one reader, which may already hold a read begun
    // for an earlier prompt, or the bytes of this line read ahead with an
    // earlier one.
    platform::EchoOff quiet;
    auto line = ConsoleInputReader().Take(/*joinPaste=*/false);
    quiet.LineEntered();
    if (!line) {
      return std::nullopt;
    }
    return *line;
  };
  io.runProcess = [](const platform::ProcessOptions& o) { return platform::RunProcess(o); };
  io.openBrowser = [](const std::string& address) { platform::OpenBrowser(address); };
  return io;
}

std::string ConsoleIO::ReadLine() const {
  std::string line;
  if (!std::getline(*in, line)) {
    return "";
  }
  if (!line.empty() && line.back() == '\r') {
    line.pop_back();
  }
  return line;
}

std::string ConsoleIO::ReadWord() const {
  auto words = common::Fields(ReadLine());
  return words.empty() ? "" : words.front();
}

}  // namespace skerrymoor::cloud
