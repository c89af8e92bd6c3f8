#include "cloud/console_io.h"

#include "common/strings.h"
#include "platform/browser.h"
#include "platform/console.h"

namespace skerrymoor::cloud {

namespace {

using common::Result;

constexpr size_t kMaxLineBytes = 1u << 20;

}  // namespace

Result<std::string> readLineFlexible(std::istream& in) {
  std::string text;
  char ch = 0;
  while (true) {
    if (!in.get(ch)) {
      if (in.eof() && !text.empty()) {
        return text;
      }
      return common::Fail("{}", in.eof() ? "EOF" : "read error");
    }
    if (ch == '\n' || ch == '\r') {
      break;
    }
    if (text.size() >= kMaxLineBytes) {
      return common::Fail("input line too long");
    }
    text.push_back(ch);
  }
  // The rest of a paste that the terminal broke into lines is already buffered.
  std::streamsize avail = in.rdbuf() ? in.rdbuf()->in_avail() : 0;
  if (avail > 0) {
    std::string more(static_cast<size_t>(std::min<std::streamsize>(avail, kMaxLineBytes)), '\0');
    std::streamsize got = in.readsome(more.data(), static_cast<std::streamsize>(more.size()));
    more.resize(static_cast<size_t>(std::max<std::streamsize>(got, 0)));
    text += more;
  }
  return text;
}

Result<std::string> readLinePlain(std::istream& in) {
  std::string text;
  char ch = 0;
  while (true) {
    if (!in.get(ch)) {
      if (in.eof() && !text.empty()) {
        break;
      }
      return common::Fail("{}", in.eof() ? "EOF" : "read error");
    }
    if (ch == '\n') {
      break;
    }
    if (text.size() >= kMaxLineBytes) {
      return common::Fail("input line too long");
    }
    text.push_back(ch);
  }
  if (!text.empty() && text.back() == '\r') {
    text.pop_back();
  }
  return text;
}

// ---------------------------------------------------------------- console reader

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
  thread_ = std::thread([state = state_, &in = in_, joinPaste] {
    Result<std::string> got = joinPaste ? readLineFlexible(in) : readLinePlain(in);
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
  static auto* reader = new ConsoleLineReader(std::cin, /*inputOutlivesUs=*/true);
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
    ConsoleLineReader& reader = ConsoleInputReader();
    if (!reader.Pending()) {
      return platform::ReadSecretLine();
    }
    // A read started for an earlier prompt already waits on the console: the
    // secret is its line, typed without echo.
    platform::EchoOff quiet;
    auto line = reader.Take(/*joinPaste=*/false);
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
