/*
 * Builds the read-only details page of one box. BoxDetailRows turns the box into labelled,
 * coloured rows in a fixed order. BoxDetailsView::Show lays those rows into a two-column table
 * inside a titled frame, centres it between spacers and adds it as a page. The view holds its own
 * copy of the box and of the close callback. Show reads the palette once, so a later palette
 * change shows only when the page is built again.
 */
#include "ui/details.h"

#include <fmt/format.h>

#include "tui/flex.h"
#include "tui/frame.h"
#include "tui/table.h"
#include "tui/tags.h"
#include "ui/views.h"

namespace skerrymoor::ui {

namespace {

// The frame's fixed width inside the column-direction flex; the spacers on either side share the
// rest equally, which centres it.
constexpr int kFrameWidth = 60;
// The frame's fixed height inside the row-direction flex, centred the same way.
constexpr int kFrameHeight = 16;

// Only three states get their own colour, and "stopped" takes the error colour; any other state,
// "unknown" included, uses the plain text colour.
tui::Color StateColor(const models::BoxState& state, const Theme& t) {
  if (state == "running") {
    return t.Running;
  }
  if (state == "stopped") {
    return t.Error;
  }
  if (state == "creating") {
    return t.Warning;
  }
  return t.Text;
}

}  // namespace

// ID, name, cloud, region, zone, state, IP and user always get a row, even when empty. The type
// gets one only when set, and CPUs, memory and cost only when above zero. For example RAMGb 2
// shows "2.0 GB" and CostPerMonth 4.5 shows "$4.50 / month".
std::vector<DetailRow> BoxDetailRows(const models::Box& box, const Theme& t) {
  std::vector<DetailRow> rows;
  rows.push_back({"ID:", box.ID, t.Text});
  rows.push_back({"Name:", box.Name, t.Accent});
  rows.push_back({"Cloud:", box.Cloud.str(), t.Info});
  rows.push_back({"Region:", fmt::format("{} ({})", box.Region.Name, box.Region.ID), t.Text});
  rows.push_back({"Zone/RG:", box.ResourceGroup, t.Muted});
  if (!box.VMSize.empty()) {
    rows.push_back({"Type:", box.VMSize, t.Text});
  }
  rows.push_back({"State:", box.State.str(), StateColor(box.State, t)});
  rows.push_back({"Public IP:", box.PublicIP, t.Info});
  rows.push_back({"SSH User:", box.SSHUser, t.Text});
  if (box.VCPU > 0) {
    rows.push_back({"CHIPS:", fmt::format("{}", box.VCPU), t.Info});
  }
  if (box.RAMGb > 0) {
    rows.push_back({"RAM:", fmt::format("{:.1f} GB", box.RAMGb), t.Info});
  }
  if (box.CostPerMonth > 0) {
    rows.push_back({"Est. Cost:", fmt::format("${:.2f} / month", box.CostPerMonth), t.PriceText});
  }
  return rows;
}

BoxDetailsView::BoxDetailsView(std::shared_ptr<tui::Pages> pages, models::Box box,
                               std::function<void()> onClose)
    : pages(std::move(pages)), box(std::move(box)), onClose(std::move(onClose)) {}

void BoxDetailsView::Show() {
  Theme t = GetTheme();
  auto table = std::make_shared<tui::Table>();
  table->SetBorders(false).SetSelectable(false, false);
  table->SetBackgroundColor(t.DialogBg);
  int r = 0;
  for (const DetailRow& row : BoxDetailRows(box, t)) {
    table->SetCell(r, 0,
                   tui::TableCell(row.label)
                       .SetAlign(tui::Align::kRight)
                       .SetAttributes(tui::kAttrBold)
                       .SetTextColor(t.Muted));
    // Values come from the provider: shown literally, never as colour tags.
    table->SetCell(r, 1,
                   tui::TableCell("  " + tui::Escape(row.value))
                       .SetAlign(tui::Align::kLeft)
                       .SetTextColor(row.color));
    ++r;
  }

  auto frame = std::make_shared<tui::Frame>(table);
  frame->SetBorders(0, 0, 0, 0, 0, 0);
  frame->AddText(fmt::format(" Details: {} ", tui::Escape(box.Name)), true, tui::Align::kCenter,
                 t.Title);
  frame->AddText(" [Esc] Close ", false, tui::Align::kCenter, t.Muted);
  frame->SetBorder(true).SetBorderColor(t.DialogBorder).SetBackgroundColor(t.DialogBg);

  auto row = std::make_shared<tui::Flex>();
  row->SetDirection(tui::Flex::kColumn).SetBackgroundColor(t.Background);
  row->AddItem(Spacer(t.Background), 0, 1, false)
      .AddItem(frame, kFrameWidth, 0, true)
      .AddItem(Spacer(t.Background), 0, 1, false);
  auto outer = std::make_shared<tui::Flex>();
  outer->SetDirection(tui::Flex::kRow).SetBackgroundColor(t.Background);
  outer->AddItem(Spacer(t.Background), 0, 1, false)
      .AddItem(row, kFrameHeight, 0, true)
      .AddItem(Spacer(t.Background), 0, 1, false);
  // The capture holds its own copy of the callback, not the view, so it still works after the view
  // object is released. Esc or "q" is consumed even without a callback; other keys pass on.
  outer->SetInputCapture(
      [close = onClose](const tui::KeyEvent& key) -> std::optional<tui::KeyEvent> {
        if (key.key == tui::Key::kEsc || key.IsRune('q')) {
          if (close) {
            close();
          }
          return std::nullopt;
        }
        return key;
      });
  pages->AddPage(std::string(kBoxDetailsPage), outer, true, true);
}

std::shared_ptr<BoxDetailsView> NewBoxDetailsView(std::shared_ptr<tui::Pages> pages,
                                                  models::Box box, std::function<void()> onClose) {
  return std::make_shared<BoxDetailsView>(std::move(pages), std::move(box), std::move(onClose));
}

// The view object is a temporary here: once Show returns, only the page and its capture remain.
void ShowBoxDetails(const std::shared_ptr<tui::Pages>& pages, const models::Box& box,
                    std::function<void()> onClose) {
  NewBoxDetailsView(pages, box, std::move(onClose))->Show();
}

}  // namespace skerrymoor::ui
