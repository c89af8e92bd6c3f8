// A scrollable view of (optionally colour-tagged) text with word wrap.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tui/box.h"
#include "tui/tags.h"

namespace skerrymoor::tui {

class TextView : public BoxBase<TextView> {
 public:
  // Replaces the text (and scrolls to the top unless following the end).
  TextView& SetText(std::string text);
  // Appends text; with the end followed (ScrollToEnd) the view stays at the end.
  TextView& Write(std::string_view text);
  TextView& Clear() { return SetText(""); }
  // The text as given; with `stripTags` without its colour tags.
  std::string GetText(bool stripTags = false) const;

  // Interprets "[fg:bg:attrs]" tags in the text (off: brackets are text).
  TextView& SetDynamicColors(bool on);
  TextView& SetScrollable(bool on) { return Set(scrollable_, on); }
  // Long lines wrap at the view's width (on by default); with word wrap they
  // break at spaces where they can.
  TextView& SetWrap(bool on) {
    wrap_ = on;
    wrapDirty_ = true;
    return *this;
  }
  TextView& SetWordWrap(bool on) {
    wordWrap_ = on;
    wrapDirty_ = true;
    return *this;
  }
  TextView& SetTextAlign(Align a) { return Set(align_, a); }
  TextView& SetTextColor(Color c);
  // Keeps only the last `n` lines (0: no limit); for ever-growing logs.
  TextView& SetMaxLines(int n);
  TextView& ScrollToEnd() { return Set(trackEnd_, true); }
  // Whether the view stays at the end as text is appended.
  bool FollowsEnd() const { return trackEnd_; }
  TextView& ScrollToBeginning() {
    trackEnd_ = false;
    lineOffset_ = 0;
    columnOffset_ = 0;
    return *this;
  }
  TextView& ScrollTo(int line, int column) {
    trackEnd_ = false;
    lineOffset_ = std::max(0, line);
    columnOffset_ = std::max(0, column);
    return *this;
  }
  int GetScrollOffset() const { return lineOffset_; }
  // Called after the text changed.
  TextView& SetChangedFunc(std::function<void()> f) { return Set(changed_, std::move(f)); }
  // Called with Esc, Enter, Tab or Shift-Tab.
  TextView& SetDoneFunc(std::function<void(Key)> f) { return Set(done_, std::move(f)); }
  // Lines after wrapping at the last drawn width.
  int GetWrappedLineCount();

  void Draw(Buffer& buf) override;

 protected:
  bool KeyHandler(const KeyEvent& key, const FocusFunc& setFocus) override;

 private:
  void Reparse();
  void AppendParsed(std::string_view text);
  void Rewrap(int width);
  void TrimLines();

  std::string text_;
  std::vector<std::vector<StyledRune>> lines_{1};
  std::vector<std::vector<StyledRune>> wrapped_;
  Style endStyle_;
  Color textColor_;
  bool dynamicColors_ = false;
  bool scrollable_ = true;
  bool wrap_ = true;
  bool wordWrap_ = false;
  bool wrapDirty_ = true;
  int wrapWidth_ = -1;
  Align align_ = Align::kLeft;
  int maxLines_ = 0;
  bool trackEnd_ = false;
  int lineOffset_ = 0;
  int columnOffset_ = 0;
  int lastHeight_ = 0;
  std::function<void()> changed_;
  std::function<void(Key)> done_;
};

}  // namespace skerrymoor::tui
