// For consoles that do not interpret VT sequences (older Windows 10 builds,
// wine's console): reads the VT byte stream the renderer produces and applies
// it with the classic console calls. Covers what the renderer writes: cursor
// position and moves, SGR colours (16, 256 and RGB, mapped to the 16 console
// colours), bold and reverse, erase display/line, cursor visibility; other
// sequences are skipped.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace skerrymoor::tui {

// Owned by the UI loop thread (the console backend).
class VtFallback {
 public:
  // `console` is the CONOUT$ handle; `defaultAttributes` the console's
  // attributes before we changed anything.
  VtFallback(void* console, uint16_t defaultAttributes);
  void Write(std::string_view bytes);

 private:
  void Text(std::u16string_view run);
  void Csi(std::string_view params, char final, bool privateMode);
  void Sgr(std::string_view params);
  void Fill(int x, int y, int count);
  uint16_t Attributes() const;

  void* console_;
  uint16_t defaultAttributes_;
  int x_ = 0;
  int y_ = 0;
  int fg_ = -1;  // console colour 0-15, -1 default
  int bg_ = -1;
  bool bold_ = false;
  bool reverse_ = false;
  std::string pending_;  // an unfinished escape sequence or UTF-8 character
};

}  // namespace skerrymoor::tui
