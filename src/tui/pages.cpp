/*
 * Keeps an ordered list of named pages in which the last entry is the top, and the last visible
 * entry is the front page that takes the focus and, through the reversed search in FocusedChild,
 * the keys. Each mutation runs inside Change. Change moves the focus to the new front page when
 * the container had it, and then calls the changed function. AddPage erases any page with the same
 * name before adding, so each name appears at most once.
 */
#include "tui/pages.h"

#include <algorithm>
#include <ranges>

#include "tui/flex.h"

namespace skerrymoor::tui {

template <typename F>
void Pages::Change(F&& f) {
  // Read before f runs, because the change can hide or remove the page that held the focus.
  bool hadFocus = HasFocus();
  f();
  if (hadFocus && setFocus_) {
    // Focusing again with the delegate that Focus stored moves the focus to whichever page is now
    // in front.
    Focus(setFocus_);
  }
  if (changed_) {
    changed_();
  }
}

Pages& Pages::AddPage(const std::string& name, PrimitivePtr item, bool resize, bool visible) {
  Change([&] {
    // Erasing and then appending puts a replaced page on top, not at its old position.
    std::erase_if(pages_, [&](const Page& p) { return p.name == name; });
    pages_.push_back({name, std::move(item), resize, visible});
  });
  return *this;
}

Pages& Pages::AddAndSwitchToPage(const std::string& name, PrimitivePtr item, bool resize) {
  AddPage(name, std::move(item), resize, true);
  return SwitchToPage(name);
}

Pages& Pages::RemovePage(const std::string& name) {
  Change([&] { std::erase_if(pages_, [&](const Page& p) { return p.name == name; }); });
  return *this;
}

bool Pages::HasPage(const std::string& name) const {
  return std::any_of(pages_.begin(), pages_.end(), [&](const Page& p) { return p.name == name; });
}

Pages& Pages::ShowPage(const std::string& name) { return SetVisible(name, true); }

Pages& Pages::HidePage(const std::string& name) { return SetVisible(name, false); }

Pages& Pages::SetVisible(const std::string& name, bool visible) {
  Change([&] {
    for (Page& p : pages_) {
      if (p.name == name) {
        p.visible = visible;
      }
    }
  });
  return *this;
}

Pages& Pages::SwitchToPage(const std::string& name) {
  Change([&] {
    for (Page& p : pages_) {
      p.visible = p.name == name;
    }
  });
  return *this;
}

Pages& Pages::SendToFront(const std::string& name) {
  Change([&] {
    auto it =
        std::find_if(pages_.begin(), pages_.end(), [&](const Page& p) { return p.name == name; });
    if (it != pages_.end()) {
      // Rotating [it, end) left by one moves the page to the end, which is the top, and keeps the
      // other pages in order: with A B C, sending B to the front gives A C B.
      std::rotate(it, it + 1, pages_.end());
    }
  });
  return *this;
}

Pages& Pages::SendToBack(const std::string& name) {
  Change([&] {
    auto it =
        std::find_if(pages_.begin(), pages_.end(), [&](const Page& p) { return p.name == name; });
    if (it != pages_.end()) {
      // Rotating [begin, it + 1) right by one makes the page the first entry, the bottom of the
      // stack: with A B C, sending C to the back gives C A B.
      std::rotate(pages_.begin(), it, it + 1);
    }
  });
  return *this;
}

std::string Pages::GetFrontPage(PrimitivePtr* item) const {
  // Searches from the end because the last visible entry is the front page; hidden pages above it
  // are skipped.
  for (auto it = pages_.rbegin(); it != pages_.rend(); ++it) {
    if (it->visible) {
      if (item != nullptr) {
        *item = it->item;
      }
      return it->name;
    }
  }
  return "";
}

std::vector<std::string> Pages::GetPageNames(bool visibleOnly) const {
  std::vector<std::string> names;
  for (const Page& p : pages_) {
    if (!visibleOnly || p.visible) {
      names.push_back(p.name);
    }
  }
  return names;
}

void Pages::Draw(Buffer& buf) {
  DrawBox(buf);
  Rect inner = GetInnerRect();
  // Copy: a page's Draw must not invalidate our iteration.
  std::vector<Page> pages = pages_;
  for (const Page& p : pages) {
    if (!p.visible || !p.item) {
      continue;
    }
    // Without resize the page keeps the rectangle it was given, for example a small box drawn over
    // a full-size page.
    if (p.resize) {
      p.item->SetRect(inner.x, inner.y, inner.width, inner.height);
    }
    DrawChild(buf, *p.item);
  }
}

void Pages::Focus(const FocusFunc& delegate) {
  setFocus_ = delegate;
  ContainerBase::Focus(delegate);
}

PrimitivePtr Pages::FocusTarget() const {
  PrimitivePtr front;
  GetFrontPage(&front);
  return front;
}

// From the front: of overlapping pages the one on top takes the keys.
const PrimitivePtr* Pages::FocusedChild() const {
  return FindFocusedItem(pages_ | std::views::reverse);
}

}  // namespace skerrymoor::tui
