// Named pages stacked on top of each other. Every visible page is drawn, in
// order, so a visible page added on top of another acts as a modal over it;
// the front (last visible) page gets the focus.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tui/container.h"

namespace skerrymoor::tui {

class Pages : public ContainerBase<Pages> {
 public:
  // Adds a page on top; a page with the same name is replaced. With `resize`
  // the page fills the pages area; otherwise it keeps the rectangle it has.
  Pages& AddPage(const std::string& name, PrimitivePtr item, bool resize, bool visible);
  Pages& AddAndSwitchToPage(const std::string& name, PrimitivePtr item, bool resize);
  Pages& RemovePage(const std::string& name);
  bool HasPage(const std::string& name) const;
  // Makes the page visible (others stay as they are).
  Pages& ShowPage(const std::string& name);
  Pages& HidePage(const std::string& name);
  // Shows this page alone: every other page is hidden.
  Pages& SwitchToPage(const std::string& name);
  Pages& SendToFront(const std::string& name);
  Pages& SendToBack(const std::string& name);
  // The name of the front visible page ("" when none) and its item.
  std::string GetFrontPage(PrimitivePtr* item = nullptr) const;
  int GetPageCount() const { return static_cast<int>(pages_.size()); }
  std::vector<std::string> GetPageNames(bool visibleOnly) const;
  // Called after every change of the page set or visibility.
  Pages& SetChangedFunc(std::function<void()> f) { return Set(changed_, std::move(f)); }

  void Draw(Buffer& buf) override;
  // Also keeps `delegate`, to move the focus to the new front page on changes.
  void Focus(const FocusFunc& delegate) override;

 protected:
  PrimitivePtr FocusTarget() const override;
  const PrimitivePtr* FocusedChild() const override;

 private:
  struct Page {
    std::string name;
    PrimitivePtr item;
    bool resize;
    bool visible;
  };
  // Runs a change; moves the focus to the front page when we had it.
  template <typename F>
  void Change(F&& f);
  Pages& SetVisible(const std::string& name, bool visible);

  std::vector<Page> pages_;
  FocusFunc setFocus_;
  std::function<void()> changed_;
};

}  // namespace skerrymoor::tui
