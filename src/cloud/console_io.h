// The console an interactive sign-in talks to, replaceable in tests.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "common/error.h"
#include "platform/console_input.h"
#include "platform/process.h"

namespace skerrymoor::cloud {

// How long a paste may pause between its lines: lines that follow each other
// more closely are one paste. A terminal hands a paste over at once; nobody
// presses Enter and goes on typing that fast.
inline constexpr std::chrono::milliseconds kPasteQuiet{250};

// Reads a pasted line that a terminal may have broken into several: bytes up
// to a line feed or carriage return (not kept), then whatever else of the same
// paste the stream's buffer already holds, as whole lines, terminators
// included. End of input after some bytes ends the line; end of input with
// nothing read is an error. Blocks; one reader of `in` at a time.
common::Result<std::string> readLineFlexible(std::istream& in);

// One line up to a line feed (not kept; a carriage return before it is
// dropped). End of input after some bytes ends the line; end of input with
// nothing read is an error. Blocks.
common::Result<std::string> readLinePlain(std::istream& in);

// Both reads leave a terminal's editing keys to the reader, since a terminal
// that hands over bytes as typed does not apply them: Backspace (DEL or BS)
// takes back the last character of the line, Ctrl+U the whole line, and
// Ctrl+D ends the input like the end of input does.

// Console lines read on a thread of their own, so that a wait for input can
// give up without losing it: a read still under way when its waiter gave up
// is handed to the next caller instead of a second read racing it.
// Start/TryTake/Take from the owning thread only.
class ConsoleLineReader {
 public:
  // Over a stream, which cannot wait: the rest of a paste is what its buffer
  // already holds after the first line. `inputOutlivesUs`: `in` lives as long
  // as the process, so a read still blocked at destruction may be left to
  // finish on its own.
  ConsoleLineReader(std::istream& in, bool inputOutlivesUs);
  // Over standard input (or a pipe): the rest of a paste is the lines that
  // follow the first within `pasteQuiet` of each other, and a last line that
  // began so is waited for to its end.
  ConsoleLineReader(std::unique_ptr<platform::InputSource> source, bool inputOutlivesUs,
                    std::chrono::milliseconds pasteQuiet = kPasteQuiet);
  // Joins the reader; a read blocked on standard input (which nothing can
  // interrupt) is left to end with the process instead.
  ~ConsoleLineReader();
  ConsoleLineReader(const ConsoleLineReader&) = delete;
  ConsoleLineReader& operator=(const ConsoleLineReader&) = delete;

  // Begins reading one line unless a read is under way or a line is waiting
  // to be taken: with `joinPaste`, the lines of one paste as one (for pasted
  // addresses), else one line as readLinePlain reads it.
  void Start(bool joinPaste = true);
  // The line (or read error) when it has arrived; nullopt otherwise.
  std::optional<common::Result<std::string>> TryTake();
  // Starts a read if needed and blocks until its line arrives. A line read
  // for an earlier prompt that gave up waiting is the answer.
  common::Result<std::string> Take(bool joinPaste = true);
  // Whether a read is under way or a line waits to be taken.
  bool Pending();

 private:
  // Shared with the reading thread, which may outlive this object.
  struct State;
  void Reap();

  bool detachOnDestroy_;
  std::shared_ptr<State> state_;
  std::thread thread_;
};

// The one reader of the console's standard input for every prompt of the
// console start-up, so that a read a finished sign-in no longer waits for
// hands its line to the next prompt instead of stealing it. It reads standard
// input itself (not through std::cin), and what it has read ahead is the
// next prompt's: nothing else reads standard input until the dashboard.
// Start-up thread.
ConsoleLineReader& ConsoleInputReader();
// Standard input as a stream of whole lines from ConsoleInputReader(): what
// the start-up's prompts read with std::getline. Start-up thread.
std::istream& ConsoleInput();

// A stream of whole lines taken from `reader`, for prompts that read a
// std::istream. Same thread as the reader's owner.
class ReaderStream : public std::istream {
 public:
  explicit ReaderStream(ConsoleLineReader& reader);

 private:
  class Buffer : public std::streambuf {
   public:
    explicit Buffer(ConsoleLineReader& reader) : reader_(reader) {}

   protected:
    int_type underflow() override;

   private:
    ConsoleLineReader& reader_;
    std::string line_;
  };
  Buffer buffer_;
};

struct ConsoleIO {
  std::istream* in = &std::cin;
  std::ostream* out = &std::cout;
  // One line read without echo; nullopt at end of input.
  std::function<std::optional<std::string>()> readSecret;
  // Starts a child outside the runner (nothing logged).
  std::function<common::Result<platform::ProcessResult>(const platform::ProcessOptions&)>
      runProcess;
  std::function<void(const std::string&)> openBrowser;

  // The real console: lines through ConsoleInput(), secrets without echo
  // through the same reader.
  static ConsoleIO Real();
  // The first word of one line ("" at end of input).
  std::string ReadWord() const;
  // One whole line ("" at end of input).
  std::string ReadLine() const;
};

}  // namespace skerrymoor::cloud
