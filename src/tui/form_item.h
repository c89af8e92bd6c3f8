// What a form holds: a labelled field that the form lays out in rows.
#pragma once

#include <string>

#include "tui/box.h"

namespace skerrymoor::tui {

// Colours a form hands down to its items.
struct FormColors {
  Color label;
  Color fieldText;
  Color fieldBackground;
};

class FormItem : public Box {
 public:
  virtual const std::string& GetLabel() const = 0;
  // Rows the item takes (1 for one-line fields).
  virtual int GetFieldHeight() const { return 1; }
  // False for read-only items: the form's focus skips them.
  virtual bool Focusable() const { return true; }
  // Set by the form before drawing: where fields start and its colours.
  void SetFormAttributes(int labelWidth, const FormColors& colors) {
    labelWidth_ = labelWidth;
    formColors_ = colors;
    hasFormColors_ = true;
  }
  // Draws what overflows the item's row (an open drop-down list) within `area`.
  virtual void DrawOverlay(Buffer& buf, Rect area) { (void)buf, (void)area; }

 protected:
  // Columns the label takes at the start of `inner`: the form's label width,
  // else the label's own width and one blank; never more than `inner`.
  int LabelWidth(Rect inner) const;
  // Prints the label there in the form's label colour (`own` outside a form);
  // returns LabelWidth.
  int DrawLabel(Buffer& buf, Rect inner, Color own) const;
  // `own` with the form's field colours inside a form.
  Style FieldStyle(Style own) const;

  int labelWidth_ = 0;  // 0: the label's own width plus one blank
  FormColors formColors_;
  bool hasFormColors_ = false;
};

}  // namespace skerrymoor::tui
