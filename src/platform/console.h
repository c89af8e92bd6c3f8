// The console the program was started in.
#pragma once

#include <optional>
#include <string>

namespace skerrymoor::platform {

enum class StdStream { kIn, kOut, kErr };

// Whether the stream is an interactive terminal (not a pipe, file or /dev/null).
bool IsTerminal(StdStream stream);

// What standard output can show.
enum class ConsoleOutput {
  kNotTerminal,  // a pipe or a file: plain lines
  kPlain,        // a console that takes no escape codes: plain lines, no cursor movement
  kAnsi,         // colours and cursor movement (ANSI escape codes), UTF-8
};

// Readies standard output for the console start-up. On Windows, a console
// gets the UTF-8 output code page and virtual terminal processing; both are
// put back at exit (RestoreConsoleOutput, registered with atexit). A console
// that refuses virtual terminal processing is kPlain. Main thread; a second
// call answers without changing anything again.
ConsoleOutput PrepareConsoleOutput();
// Puts back what PrepareConsoleOutput changed. Idempotent; main thread or at exit.
void RestoreConsoleOutput();

// Reads one line from standard input with echo off when it is a terminal;
// without the line break. nullopt at end of input. Echo comes back on every
// way out, Ctrl+C included (see EchoOff).
std::optional<std::string> ReadSecretLine();

// How a terminal on standard input hands over what is typed while an EchoOff lives.
enum class TypedInput {
  kLines,  // whole lines, edited by the terminal
  // POSIX terminals: bytes as they arrive, without the terminal's line
  // editing (the reader does it; Ctrl+C still interrupts), so the part of a
  // paste after a line break is there before the Enter that ends it. A
  // Windows console keeps its line mode: what waits there after a line can
  // be seen as it is (see InputSource).
  kAsTyped,
};

// Standard input's echo is off while this lives, when standard input is a
// terminal (nothing happens otherwise). The old mode comes back when it ends,
// and also when Ctrl+C or a termination signal ends the process meanwhile.
// One at a time; create and destroy it on the same thread.
class EchoOff {
 public:
  explicit EchoOff(TypedInput input = TypedInput::kLines);
  ~EchoOff();
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

  // Ends the prompt's line on the screen once a line was read, where the
  // terminal did not echo its Enter (a Windows console; kAsTyped). Same thread.
  void LineEntered();

 private:
  bool active_ = false;
  bool asTyped_ = false;
};

}  // namespace skerrymoor::platform
