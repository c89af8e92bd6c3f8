// The read-only details of one box: a framed two-column table of its fields,
// centred on the page "box-details"; Esc or "q" closes it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "models/models.h"
#include "tui/color.h"
#include "tui/pages.h"
#include "ui/theme.h"

namespace skerrymoor::ui {

inline constexpr std::string_view kBoxDetailsPage = "box-details";

// One row of the table: its label, the value as shown and the value's colour.
struct DetailRow {
  std::string label;
  std::string value;
  tui::Color color;
  friend bool operator==(const DetailRow&, const DetailRow&) = default;
};

// The rows for `box` in the palette `t`, in order; rows without a value to
// show (no size, no CPUs, no memory, no cost) are left out.
std::vector<DetailRow> BoxDetailRows(const models::Box& box, const Theme& t);

class BoxDetailsView {
 public:
  // Holds a copy of `box`: the view does not follow later changes.
  BoxDetailsView(std::shared_ptr<tui::Pages> pages, models::Box box, std::function<void()> onClose);
  // Builds the page in the current palette and adds it as "box-details"
  // (resized to the screen, visible). UI loop.
  void Show();

 private:
  std::shared_ptr<tui::Pages> pages;
  models::Box box;
  std::function<void()> onClose;
};

std::shared_ptr<BoxDetailsView> NewBoxDetailsView(std::shared_ptr<tui::Pages> pages,
                                                  models::Box box, std::function<void()> onClose);

}  // namespace skerrymoor::ui
