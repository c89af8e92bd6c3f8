// The main page's table of boxes and the list of actions beside it: thin
// specialisations of the toolkit's table and list, styled from the current
// palette. Both belong to the UI loop.
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "models/models.h"
#include "tui/list.h"
#include "tui/table.h"
#include "ui/theme.h"

namespace skerrymoor::ui {

// The identity of a box: its cloud, the provider's id, and the zone, region
// or resource group it lives in (ResourceGroup; the id alone is not unique
// on every provider). Rows, selections and results of actions follow it.
struct BoxKey {
  models::Cloud cloud;
  std::string id;
  std::string zone;
  friend bool operator==(const BoxKey&, const BoxKey&) = default;
};
BoxKey KeyOf(const models::Box& box);
// A row this program shows while it creates a box ("provisioning-" id): no
// provider knows it, so no provider is asked about it.
bool IsPlaceholder(const models::Box& box);
// A placeholder whose creation failed (its state "unknown").
bool IsFailedPlaceholder(const models::Box& box);
// The table order: by cloud, then name (then id and zone, so equal names
// keep one order).
void SortBoxes(std::vector<models::Box>& boxes);

// What one box row shows, cell by cell (pure, for the table and its tests).
struct BoxCellText {
  std::string text;
  tui::Color color;
};
// Column texts: "BOX" "CLOUD" "GEO" "STATE" "CHIPS" "RAM" "COST/MO" "POWER".
inline constexpr int kBoxColumns = 8;
const std::vector<std::string>& BoxTableHeaders();
// The shown text and colour of a state ("unknown" shows "error"); a stale
// state (from a listing before the one that failed) reads "running (stale)".
BoxCellText StateCell(const models::BoxState& state, const Theme& theme, bool stale = false);
// "4G", "0.5G", "1.8G", "--".
std::string FormatRAM(double ramGb);
// The text of the empty list's one cell.
inline constexpr std::string_view kEmptyBoxList = "(no BOXes found - press R to RENT one)";

class BoxTable : public tui::Table {
 public:
  // Clears every cell (the selection keeps its row index), writes the header
  // row, one row per box in order, or the empty-list cell. Provider texts are
  // escaped, so a name like "[red]x" shows as typed. The boxes of a cloud in
  // `staleClouds` (its last listing failed) show their state as "(stale)".
  void Update(const std::vector<models::Box>& boxes, const std::set<std::string>& staleClouds = {});
  // Re-colours the table itself from the current palette (cells follow at
  // the next Update).
  void ApplyTheme();
};

// The table with its settings, filled once with an empty list.
std::shared_ptr<BoxTable> NewBoxTable();

struct PanelActions {
  std::function<void()> rent, market, remove, power, mutate, ssh, refresh, quit;
};

class ActionPanel : public tui::List {
 public:
  void ApplyTheme();
};

// The bordered " ACTIONS " list with its eight items in order.
std::shared_ptr<ActionPanel> NewActionPanel(PanelActions actions);

}  // namespace skerrymoor::ui
