/*
 * Defines the box table's view of the box list: a box's identity key, the placeholder tests, the
 * sort order and the text of each cell. Update redraws the whole table on each call. Row 0 holds
 * the headers and rows 1 onward hold the boxes in list order, which is the row-1 indexing the
 * shell relies on. A cloud marked stale shows its states muted with "(stale)". NewBoxTable and
 * NewActionPanel build the themed widgets, and the panel's items carry the actions given to it.
 */
#include "ui/box_table.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <tuple>

#include "tui/tags.h"

namespace skerrymoor::ui {

namespace {

// Builds a centred cell with the given text and colours; the shared style of every header and most
// data cells.
tui::TableCell Centred(std::string text, tui::Color color, tui::Color background) {
  tui::TableCell cell(std::move(text));
  cell.SetTextColor(color).SetBackgroundColor(background).SetAlign(tui::Align::kCenter);
  return cell;
}

}  // namespace

// A box's identity is its cloud, ID and resource group; the name is not part of it, so two boxes
// may share a name.
BoxKey KeyOf(const models::Box& box) { return {box.Cloud, box.ID, box.ResourceGroup}; }

bool IsPlaceholder(const models::Box& box) {
  return box.ID.starts_with(models::kProvisioningPrefix);
}

// A rent that failed leaves its placeholder in state "unknown".
bool IsFailedPlaceholder(const models::Box& box) {
  return IsPlaceholder(box) && box.State == "unknown";
}

// Orders by cloud, then name, ID and resource group. The stable sort keeps equal keys in their
// given order. Example: aws "b" sorts before gcp "a".
void SortBoxes(std::vector<models::Box>& boxes) {
  std::stable_sort(boxes.begin(), boxes.end(), [](const models::Box& a, const models::Box& b) {
    return std::tie(a.Cloud.str(), a.Name, a.ID, a.ResourceGroup) <
           std::tie(b.Cloud.str(), b.Name, b.ID, b.ResourceGroup);
  });
}

const std::vector<std::string>& BoxTableHeaders() {
  static const std::vector<std::string> headers = {"BOX",   "CLOUD", "GEO",     "STATE",
                                                   "CHIPS", "RAM",   "COST/MO", "POWER"};
  return headers;
}

// A stale state is the plain text plus " (stale)", all in the muted colour, e.g. "running
// (stale)". "unknown" reads "error", and states not listed show as they are.
BoxCellText StateCell(const models::BoxState& state, const Theme& theme, bool stale) {
  if (stale) {
    return {fmt::format("{} (stale)", StateCell(state, theme).text), theme.Muted};
  }
  if (state == "running") {
    return {"running", theme.Running};
  }
  if (state == "stopped") {
    return {"stopped", theme.Stopped};
  }
  if (state == "unknown") {
    return {"error", theme.Error};
  }
  if (state == "creating") {
    return {"creating...", theme.Warning};
  }
  if (state == "deleting") {
    return {"deleting...", theme.Warning};
  }
  return {state.str(), theme.Text};
}

// Zero, negative or NaN gives "--". A whole number gives an integer, 16 → "16G", and a fraction
// one decimal, 1.5 → "1.5G". The 1e15 bound keeps the cast within long long.
std::string FormatRAM(double ramGb) {
  if (!(ramGb > 0)) {
    return "--";
  }
  if (ramGb == std::floor(ramGb) && ramGb < 1e15) {
    return fmt::format("{}G", static_cast<long long>(ramGb));
  }
  return fmt::format("{:.1f}G", ramGb);
}

// Clears and rebuilds every cell. kGrowth weights how extra width is shared: BOX gets 3 parts, GEO
// 2, the rest 1 each. An empty list shows a hint in row 1.
void BoxTable::Update(const std::vector<models::Box>& boxes,
                      const std::set<std::string>& staleClouds) {
  const Theme theme = GetTheme();
  Clear();
  const auto& headers = BoxTableHeaders();
  // The table takes the width it is given: every column grows, the names
  // (BOX) and places (GEO) most, since theirs are the long texts.
  constexpr std::array<int, kBoxColumns> kGrowth = {3, 1, 2, 1, 1, 1, 1, 1};
  for (int c = 0; c < kBoxColumns; ++c) {
    tui::TableCell cell =
        Centred(headers[static_cast<size_t>(c)], theme.TableHeaderFg, theme.TableHeaderBg);
    cell.SetAttributes(tui::kAttrBold).SetExpansion(kGrowth[static_cast<size_t>(c)]);
    SetCell(0, c, std::move(cell));
  }
  int row = 1;
  for (const models::Box& box : boxes) {
    tui::TableCell name(tui::Escape(box.Name));
    name.SetAttributes(tui::kAttrBold).SetAlign(tui::Align::kCenter);
    SetCell(row, 0, std::move(name));
    SetCell(row, 1, Centred(tui::Escape(box.Cloud.str()), theme.Info, theme.Background));
    SetCell(row, 2, Centred(tui::Escape(box.Region.ID), theme.Text, theme.Background));
    BoxCellText state = StateCell(box.State, theme, staleClouds.contains(box.Cloud.str()));
    SetCell(row, 3, Centred(tui::Escape(state.text), state.color, theme.Background));
    // A VCPU of zero or less is unknown and shows "--".
    SetCell(row, 4,
            Centred(box.VCPU > 0 ? fmt::format("{}", box.VCPU) : std::string("--"), theme.Info,
                    theme.Background));
    SetCell(row, 5, Centred(FormatRAM(box.RAMGb), theme.Info, theme.Background));
    // No known price is not a free box: "--", as for unknown chips and RAM.
    SetCell(row, 6,
            Centred(box.CostPerMonth > 0 ? fmt::format("${:.2f}", box.CostPerMonth) : "--",
                    theme.PriceText, theme.Background));
    // Any PowerState other than "on", empty included, shows OFF.
    bool on = box.PowerState == "on";
    SetCell(row, 7,
            Centred(on ? "ON" : "OFF", on ? theme.Running : theme.Stopped, theme.Background));
    ++row;
  }
  if (boxes.empty()) {
    tui::TableCell empty{std::string(kEmptyBoxList)};
    empty.SetAlign(tui::Align::kCenter)
        .SetExpansion(1)
        .SetTextColor(theme.Hint)
        .SetBackgroundColor(theme.Background);
    SetCell(1, 0, std::move(empty));
  }
}

void BoxTable::ApplyTheme() {
  const Theme theme = GetTheme();
  SetBackgroundColor(theme.Background);
  SetBorderColor(theme.Border);
  SetTitleColor(theme.Title);
  SetBordersColor(theme.Border);
  SetSelectedStyle(tui::Style{theme.SelectedFg, theme.SelectedBg, tui::kAttrNone});
}

std::shared_ptr<BoxTable> NewBoxTable() {
  auto table = std::make_shared<BoxTable>();
  // Rows are selectable and columns are not, so a selection always means a whole box.
  table->SetBorders(true).SetSeparator(U'│').SetSelectable(true, false);
  table->ApplyTheme();
  // Starts on the empty-list hint with the header selected, so the first setBoxes has no box to
  // follow.
  table->Update({});
  table->Select(0, 0);
  return table;
}

void ActionPanel::ApplyTheme() {
  const Theme theme = GetTheme();
  SetTitleColor(theme.Title);
  SetBorderColor(theme.Border);
  SetBackgroundColor(theme.Background);
  SetMainTextColor(theme.Text);
  SetSecondaryTextColor(theme.Muted);
  SetShortcutColor(theme.Accent);
  SetShortcutAttributes(tui::kAttrBold);
  SetSelectedTextColor(theme.SelectedFg);
  SetSelectedBackgroundColor(theme.SelectedBg);
}

// Builds the action list in this order, each item with its shortcut key and the action it is
// given.
std::shared_ptr<ActionPanel> NewActionPanel(PanelActions actions) {
  auto panel = std::make_shared<ActionPanel>();
  panel->SetBorder(true).SetTitle(" [::b]ACTIONS[::-] ");
  panel->ShowSecondaryText(true).SetHighlightFullLine(true).SetSelectedFocusOnly(true);
  panel->ApplyTheme();
  panel->AddItem("Rent", "Provision new BOX", U'r', std::move(actions.rent))
      .AddItem("Offers", "Browse market", U'o', std::move(actions.market))
      .AddItem("Delete", "NUKE selected BOX", U'd', std::move(actions.remove))
      .AddItem("Power", "Start/Stop BOX", U'p', std::move(actions.power))
      .AddItem("Mutate", "Resize BOX", U'm', std::move(actions.mutate))
      .AddItem("SSH", "Connect to BOX", U's', std::move(actions.ssh))
      .AddItem("Fresh", "Sync with clouds", U'f', std::move(actions.refresh))
      .AddItem("Quit", "Exit", U'q', std::move(actions.quit));
  return panel;
}

}  // namespace skerrymoor::ui
