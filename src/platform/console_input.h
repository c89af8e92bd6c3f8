// Standard input read directly, with a wait that can give up: what the
// console start-up's line reader reads. Bytes it has read are gone from
// standard input (std::cin's own buffer is bypassed), so the console has one
// reader of these and nothing else reads standard input meanwhile.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <span>
#include <string_view>

#include "common/error.h"

namespace skerrymoor::platform {

class InputSource {
 public:
  virtual ~InputSource() = default;
  // Waits up to `timeout` for input to read (bytes, or the end of input);
  // whether it came. A Windows console counts only typed characters: key
  // releases, focus and mouse events are dropped while waiting.
  virtual bool Wait(std::chrono::milliseconds timeout) = 0;
  // Blocks until some bytes arrive; how many were put in `into` (0 at the end
  // of input). A Windows console gives UTF-8 with its "\r\n" line ends as
  // "\n", and Ctrl+Z at the start of a line as the end of input.
  virtual common::Result<size_t> Read(std::span<char> into) = 0;
};

// The process's standard input: a terminal or console, a pipe, a file or the
// null device. One reader thread at a time.
std::unique_ptr<InputSource> StandardInput();

// The writing end of an InputPipe.
class InputPipeWriter {
 public:
  virtual ~InputPipeWriter() = default;
  // False when the bytes could not all be written.
  virtual bool Write(std::string_view bytes) = 0;
  // The reader sees the end of input once it has read what was written.
  virtual void Close() = 0;
};

// A pipe read like standard input: the reading end's source behaves as
// StandardInput() does over a pipe. For tests that feed a reader by hand.
struct InputPipe {
  std::unique_ptr<InputSource> source;
  std::unique_ptr<InputPipeWriter> writer;
};
common::Result<InputPipe> OpenInputPipe();

}  // namespace skerrymoor::platform
