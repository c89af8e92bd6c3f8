// Off-screen rendering for widget tests.
#pragma once

#include <string>

#include "tui/box.h"
#include "tui/buffer.h"

namespace skerrymoor::tui::testing {

// Lays the primitive out at (0,0,w,h), draws it and returns the buffer.
inline Buffer RenderBuffer(Primitive& p, int w, int h) {
  Buffer b(w, h);
  p.SetRect(0, 0, w, h);
  p.Draw(b);
  return b;
}

inline std::string Render(Primitive& p, int w, int h) { return RenderBuffer(p, w, h).Dump(); }

inline std::string RenderStyled(Primitive& p, int w, int h) {
  return RenderBuffer(p, w, h).DumpStyled();
}

// Gives a primitive the focus the way an application does.
inline void FocusOn(const PrimitivePtr& p) {
  p->Focus([](const PrimitivePtr& child) { FocusOn(child); });
}

inline KeyEvent K(Key k) { return KeyEvent::Of(k); }
inline KeyEvent R(char32_t r) { return KeyEvent::Rune(r); }
inline bool Press(Primitive& p, KeyEvent k) {
  return p.HandleKey(k, [](const PrimitivePtr& c) { FocusOn(c); });
}

}  // namespace skerrymoor::tui::testing
