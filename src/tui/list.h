// A list of items, each with a main text, an optional secondary text below
// it and an optional shortcut character that selects and runs the item.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tui/box.h"

namespace skerrymoor::tui {

class List : public BoxBase<List> {
 public:
  // `shortcut` 0: none. `selected` runs on Enter or the shortcut (may be empty).
  List& AddItem(std::string mainText, std::string secondaryText, char32_t shortcut,
                std::function<void()> selected);
  List& Clear();
  int GetItemCount() const { return static_cast<int>(items_.size()); }
  std::pair<std::string, std::string> GetItemText(int index) const;
  List& SetItemText(int index, std::string mainText, std::string secondaryText);
  List& SetCurrentItem(int index);
  int GetCurrentItem() const { return current_; }

  List& ShowSecondaryText(bool on) { return Set(showSecondary_, on); }
  List& SetMainTextColor(Color c) { return Set(mainColor_, c); }
  List& SetSecondaryTextColor(Color c) { return Set(secondaryColor_, c); }
  List& SetShortcutColor(Color c) { return Set(shortcutColor_, c); }
  List& SetShortcutAttributes(uint8_t a) { return Set(shortcutAttrs_, a); }
  List& SetSelectedTextColor(Color c) { return Set(selectedStyle_.fg, c); }
  List& SetSelectedBackgroundColor(Color c) { return Set(selectedStyle_.bg, c); }
  // The selection covers the full line (not just the text).
  List& SetHighlightFullLine(bool on) { return Set(fullLine_, on); }
  // The selection is shown only while the list has the focus.
  List& SetSelectedFocusOnly(bool on) { return Set(focusOnly_, on); }
  // Up on the first item goes to the last and back (on by default).
  List& SetWrapAround(bool on) { return Set(wrapAround_, on); }
  List& SetChangedFunc(
      std::function<void(int, const std::string&, const std::string&, char32_t)> f) {
    return Set(changed_, std::move(f));
  }
  List& SetSelectedFunc(
      std::function<void(int, const std::string&, const std::string&, char32_t)> f) {
    return Set(selected_, std::move(f));
  }
  // Esc.
  List& SetDoneFunc(std::function<void()> f) { return Set(done_, std::move(f)); }

  void Draw(Buffer& buf) override;

 protected:
  bool KeyHandler(const KeyEvent& key, const FocusFunc& setFocus) override;

 private:
  struct Item {
    std::string mainText;
    std::string secondaryText;
    char32_t shortcut;
    std::function<void()> selected;
  };
  void Move(int to);
  void Run(int index);

  std::vector<Item> items_;
  int current_ = 0;
  int offset_ = 0;
  int lastHeight_ = 1;
  bool showSecondary_ = true;
  Color mainColor_;
  Color secondaryColor_;
  Color shortcutColor_;
  uint8_t shortcutAttrs_ = kAttrNone;
  Style selectedStyle_{Color::Default(), Color::Default(), kAttrReverse};
  bool fullLine_ = false;
  bool focusOnly_ = false;
  bool wrapAround_ = true;
  std::function<void(int, const std::string&, const std::string&, char32_t)> changed_;
  std::function<void(int, const std::string&, const std::string&, char32_t)> selected_;
  std::function<void()> done_;
};

}  // namespace skerrymoor::tui
