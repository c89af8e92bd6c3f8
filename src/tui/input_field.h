// A one-line text input with a label and a placeholder.
#pragma once

#include <functional>
#include <string>

#include "tui/form_item.h"

namespace skerrymoor::tui {

class InputField : public FormItem, public Chainable<InputField> {
 public:
  InputField& SetLabel(std::string label) { return Set(label_, std::move(label)); }
  const std::string& GetLabel() const override { return label_; }
  // Control characters are removed; the cursor moves to the end.
  InputField& SetText(std::string_view text);
  std::string GetText() const;
  InputField& SetPlaceholder(std::string text) { return Set(placeholder_, std::move(text)); }
  // Field width in columns; 0 fills the row.
  InputField& SetFieldWidth(int width) { return Set(fieldWidth_, std::max(0, width)); }
  InputField& SetLabelColor(Color c) { return Set(labelColor_, c); }
  InputField& SetFieldTextColor(Color c) { return Set(fieldStyle_.fg, c); }
  InputField& SetFieldBackgroundColor(Color c) { return Set(fieldStyle_.bg, c); }
  InputField& SetPlaceholderTextColor(Color c) { return Set(placeholderColor_, c); }
  // Shows this character instead of each typed one (passwords).
  InputField& SetMaskCharacter(char32_t c) { return Set(mask_, c); }
  // Whether typed characters are hidden (a mask character is set).
  bool IsMasked() const { return mask_ != 0; }
  // Decides whether a typed character is taken: (text after the change, the character).
  InputField& SetAcceptanceFunc(std::function<bool(const std::string&, char32_t)> f) {
    return Set(accept_, std::move(f));
  }
  // Called with the new text after every change.
  InputField& SetChangedFunc(std::function<void(const std::string&)> f) {
    return Set(changed_, std::move(f));
  }
  // Enter, Esc, Tab or Shift-Tab (the key is not consumed, so a form moves on).
  InputField& SetDoneFunc(std::function<void(Key)> f) { return Set(done_, std::move(f)); }

  void Draw(Buffer& buf) override;

 protected:
  bool KeyHandler(const KeyEvent& key, const FocusFunc& setFocus) override;

 private:
  void Changed();

  std::string label_;
  std::u32string text_;
  size_t cursor_ = 0;  // in runes
  int scroll_ = 0;     // first rune shown
  std::string placeholder_;
  int fieldWidth_ = 0;
  Color labelColor_;
  Style fieldStyle_{Color::Default(), Color::Default(), kAttrUnderline};
  Color placeholderColor_ = kGray;
  char32_t mask_ = 0;
  std::function<bool(const std::string&, char32_t)> accept_;
  std::function<void(const std::string&)> changed_;
  std::function<void(Key)> done_;
};

}  // namespace skerrymoor::tui
