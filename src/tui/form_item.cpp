/*
 * Works out label widths and styles for form items: inside a form, the label width and colours set
 * by SetFormAttributes win over the item's own. Outside a form, a label 5 cells wide takes 6
 * columns.
 */
#include "tui/form_item.h"

#include <algorithm>

#include "tui/draw.h"
#include "tui/tags.h"

namespace skerrymoor::tui {

int FormItem::LabelWidth(Rect inner) const {
  const std::string& label = GetLabel();
  int width = labelWidth_ > 0 ? labelWidth_ : (label.empty() ? 0 : TaggedWidth(label) + 1);
  return std::min(width, inner.width);
}

int FormItem::DrawLabel(Buffer& buf, Rect inner, Color own) const {
  int width = LabelWidth(inner);
  PrintText(buf, inner.x, inner.y, width, GetLabel(), Align::kLeft,
            Style{hasFormColors_ ? formColors_.label : own, background_, kAttrNone});
  return width;
}

Style FormItem::FieldStyle(Style own) const {
  if (hasFormColors_) {
    own.fg = formColors_.fieldText;
    own.bg = formColors_.fieldBackground;
  }
  return own;
}

}  // namespace skerrymoor::tui
