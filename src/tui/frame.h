// Wraps a primitive with header lines above it and footer lines below it.
#pragma once

#include <string>
#include <vector>

#include "tui/container.h"

namespace skerrymoor::tui {

class Frame : public ContainerBase<Frame> {
 public:
  explicit Frame(PrimitivePtr content) : content_(std::move(content)) {}
  // A line of (tagged) text in the header (`header`) or the footer; lines of
  // one side and alignment stack in the order added.
  Frame& AddText(std::string text, bool header, Align align, Color color);
  Frame& Clear();
  // Empty rows: above the header, below the footer, between header and
  // content, between content and footer; empty columns left and right.
  Frame& SetBorders(int top, int bottom, int header, int footer, int left, int right);
  PrimitivePtr GetPrimitive() const { return content_; }
  Frame& SetPrimitive(PrimitivePtr p) { return Set(content_, std::move(p)); }

  void Draw(Buffer& buf) override;

 protected:
  PrimitivePtr FocusTarget() const override;
  const PrimitivePtr* FocusedChild() const override;

 private:
  struct Line {
    std::string text;
    bool header;
    Align align;
    Color color;
  };
  PrimitivePtr content_;
  std::vector<Line> lines_;
  int top_ = 1, bottom_ = 1, header_ = 1, footer_ = 1, left_ = 1, right_ = 1;
};

}  // namespace skerrymoor::tui
