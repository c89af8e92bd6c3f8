// Turns the difference between two frames into terminal output.
#pragma once

#include <string>

#include "tui/buffer.h"

namespace skerrymoor::tui {

// The escape sequences that set `style` from the default (SGR 0 first).
void AppendSgr(std::string& out, const Style& style);

// Remembers the frame on the terminal and writes only the cells that changed.
// UI loop only.
class Renderer {
 public:
  // Appends to `out` the bytes that turn the last frame into `next`, then
  // remembers `next`. After Invalidate (or a size change) everything is drawn.
  void Render(const Buffer& next, std::string& out);
  // Forgets the terminal content (after a resize, resume or Sync).
  void Invalidate() { valid_ = false; }

 private:
  Buffer front_;
  bool valid_ = false;
};

}  // namespace skerrymoor::tui
