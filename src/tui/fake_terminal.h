// An off-screen terminal for tests: it interprets what the application writes
// (cursor moves, colours, text) into a cell grid that tests read back, and
// delivers keys and resizes that tests inject.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>

#include "tui/buffer.h"
#include "tui/input_parser.h"
#include "tui/terminal.h"

namespace skerrymoor::tui {

// Terminal methods as in Terminal; the test-side methods (Post*, Screen,
// counters) may be called from any thread.
class FakeTerminal final : public Terminal {
 public:
  FakeTerminal(int cols = 80, int rows = 24);

  common::Status Init() override;
  void Fini() override;
  Size GetSize() override;
  common::Status Write(std::string_view bytes) override;
  std::vector<Event> Poll(std::chrono::milliseconds timeout) override;
  void Interrupt() override;

  // Test side.
  void PostKey(KeyEvent key);
  // Raw input bytes, decoded by the same parser as a real terminal's (a lone
  // Esc is flushed at the next Poll, as if its delay had passed).
  void PostBytes(std::string_view bytes);
  // Changes the size and delivers a resize event.
  void PostResize(int cols, int rows);

  // What the terminal shows (Buffer::Dump / DumpStyled form).
  std::string Dump();
  std::string DumpStyled();
  Cell CellAt(int x, int y);
  bool Active();            // between Init and Fini
  bool CursorHidden();      // as the last ?25 sequence left it
  bool AlternateScreen();   // as the last ?1049 sequence left it
  size_t BytesWritten();    // total since construction
  size_t WriteCount();      // number of Write calls
  std::string LastWrite();  // the bytes of the last Write
  int InitCount();
  // Calls of Interrupt since construction, and a wait until there have been
  // at least `n`: the application interrupts the poll when an update is
  // posted, so a test can tell that a poster has queued its function.
  size_t InterruptCount();
  void WaitForInterrupts(size_t n);

 private:
  void Interpret(std::string_view bytes);  // with mu_ held
  void ApplyCsi(std::string_view params, char final);

  std::mutex mu_;
  std::condition_variable cv_;
  Buffer screen_;
  int curX_ = 0;
  int curY_ = 0;
  Style style_;
  std::string pendingOutput_;  // an escape sequence split across writes
  std::deque<Event> events_;
  InputParser parser_;
  std::string rawInput_;
  bool interrupted_ = false;
  bool active_ = false;
  bool cursorHidden_ = false;
  bool altScreen_ = false;
  size_t bytesWritten_ = 0;
  size_t writeCount_ = 0;
  std::string lastWrite_;
  int initCount_ = 0;
  size_t interruptCount_ = 0;
};

}  // namespace skerrymoor::tui
