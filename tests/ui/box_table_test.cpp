/*
 * Tests the box table and the action panel. Most tests build a table with NewBoxTable, feed it
 * boxes through Update, then read cells back with GetCell or draw it into a buffer to check width,
 * escaping and theme; in GetCell, row 0 is the header and row 1 the first box. The fixture
 * prepares a config directory and the dark theme before each test, so colours are compared with
 * DarkTheme() unless a test switches palettes itself. The panel test checks item labels and that
 * Enter on each item runs its own callback.
 */
#include "ui/box_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tui/buffer.h"
#include "tui/render.h"
#include "tui/tags.h"
#include "ui_fixture.h"

namespace skerrymoor::ui {
namespace {

using tui::Color;

class BoxTableTest : public ConfigDirTest {
 protected:
  // Runs the base setup first, then selects the dark palette, so every test starts from
  // DarkTheme() colours.
  void SetUp() override {
    ConfigDirTest::SetUp();
    InitTheme("dark");
  }
};

models::Box MakeBox(std::string name, models::Cloud cloud, models::BoxState state,
                    models::PowerState power) {
  models::Box b;
  // The ID is built before the next line moves from name, so it reads "id-web" and not "id-"; the
  // region is fixed so column 2 is predictable.
  b.ID = "id-" + name;
  b.Name = std::move(name);
  b.Cloud = std::move(cloud);
  b.Region.ID = "eu-central";
  b.State = std::move(state);
  b.PowerState = std::move(power);
  return b;
}

// The name cell is bold in the default colour; every other cell in the row instead gets the theme
// background, and all cells are centred.
TEST_F(BoxTableTest, EveryCellOfABoxRowWithItsColour) {
  const Theme t = DarkTheme();
  models::Box box = MakeBox("web", "hetzner", "running", "on");
  box.VCPU = 2;
  box.RAMGb = 4;
  box.CostPerMonth = 5;
  auto table = NewBoxTable();
  table->Update({box});

  struct Want {
    int column;
    std::string text;
    Color color;
  };
  // Derived texts: RAMGb 4 becomes "4G" and CostPerMonth 5 becomes "$5.00"; cloud and vCPU count
  // share the Info colour.
  const Want wants[] = {
      {0, "web", Color::Default()}, {1, "hetzner", t.Info}, {2, "eu-central", t.Text},
      {3, "running", t.Running},    {4, "2", t.Info},       {5, "4G", t.Info},
      {6, "$5.00", t.PriceText},    {7, "ON", t.Running},
  };
  for (const Want& w : wants) {
    tui::TableCell cell = table->GetCell(1, w.column);
    EXPECT_EQ(cell.text, w.text) << w.column;
    EXPECT_EQ(cell.color, w.color) << w.column;
    EXPECT_EQ(cell.align, tui::Align::kCenter) << w.column;
    if (w.column == 0) {
      EXPECT_EQ(cell.attributes, tui::kAttrBold);
    } else {
      EXPECT_EQ(cell.backgroundColor, t.Background) << w.column;
    }
  }
  // Every header cell uses the header palette and bold text, whatever the column.
  for (int c = 0; c < kBoxColumns; ++c) {
    tui::TableCell head = table->GetCell(0, c);
    EXPECT_EQ(head.text, BoxTableHeaders()[static_cast<size_t>(c)]);
    EXPECT_EQ(head.color, t.TableHeaderFg);
    EXPECT_EQ(head.backgroundColor, t.TableHeaderBg);
    EXPECT_EQ(head.attributes, tui::kAttrBold);
  }
}

TEST_F(BoxTableTest, StatesPowerChipsRamAndCost) {
  const Theme t = DarkTheme();
  struct Case {
    models::BoxState state;
    std::string stateText;
    Color stateColor;
    models::PowerState power;
    std::string powerText;
    Color powerColor;
    long long vcpu;
    std::string chips;
    double ram;
    std::string ramText;
    double cost;
    std::string costText;
  };
  // Unlisted states such as "unknown" show "error", and any power value but "on" (even empty)
  // shows OFF; vCPU 0 or -1 and RAM or cost of 0 show "--"; 1.75 rounds to "1.8G", 16 prints as
  // "16G", and 3.333 becomes "$3.33".
  const Case cases[] = {
      {"stopped", "stopped", t.Stopped, "off", "OFF", t.Stopped, 0, "--", 0.5, "0.5G", 0, "--"},
      {"unknown", "error", t.Error, "", "OFF", t.Stopped, 1, "1", 1.75, "1.8G", 12.5, "$12.50"},
      {"creating", "creating...", t.Warning, "on", "ON", t.Running, 64, "64", 0, "--", 3.333,
       "$3.33"},
      {"deleting", "deleting...", t.Warning, "off", "OFF", t.Stopped, -1, "--", 16, "16G", 0, "--"},
  };
  for (const Case& c : cases) {
    models::Box box = MakeBox("b", "aws", c.state, c.power);
    box.VCPU = c.vcpu;
    box.RAMGb = c.ram;
    box.CostPerMonth = c.cost;
    // A fresh table per case keeps rows from earlier cases out of row 1.
    auto table = NewBoxTable();
    table->Update({box});
    SCOPED_TRACE(c.state.str());
    EXPECT_EQ(table->GetCell(1, 3).text, c.stateText);
    EXPECT_EQ(table->GetCell(1, 3).color, c.stateColor);
    EXPECT_EQ(table->GetCell(1, 7).text, c.powerText);
    EXPECT_EQ(table->GetCell(1, 7).color, c.powerColor);
    EXPECT_EQ(table->GetCell(1, 4).text, c.chips);
    EXPECT_EQ(table->GetCell(1, 5).text, c.ramText);
    EXPECT_EQ(table->GetCell(1, 6).text, c.costText);
  }
}

// At 200 columns the table took a third of the width and left the rest
// empty: it takes the width, the BOX and GEO columns growing most.
TEST_F(BoxTableTest, TheTableTakesTheWidthItIsGiven) {
  auto table = NewBoxTable();
  table->Update({MakeBox("web", "aws", "running", "on")});
  // Rendered 150 wide, so the columns must grow to fill space beyond their natural widths.
  const std::string screen = tui::testing::Render(*table, 150, 5);
  const std::string top = screen.substr(0, screen.find('\n'));
  // The frame's top line runs to the last column.
  EXPECT_TRUE(top.ends_with("─┐")) << screen;
  // Each column's header cell, as wide as drawn between separators.
  std::string header = screen.substr(screen.find('\n') + 1);
  header = header.substr(0, header.find('\n'));
  std::vector<size_t> widths;
  size_t cell = 0;
  // Starts just past the left border, which is three bytes in UTF-8; a width is pushed at each
  // separator, including the right border, so eight columns give eight widths.
  for (size_t at = header.find("│") + 3; at < header.size();) {
    if (header.compare(at, 3, "│") == 0) {
      widths.push_back(cell);
      cell = 0;
      at += 3;
    } else {
      ++cell;
      // A byte with its two top bits set starts a multi-byte character, so the scan skips ahead
      // instead of counting it twice.
      at += (static_cast<unsigned char>(header[at]) & 0xC0) == 0xC0 ? 2 : 1;
    }
  }
  ASSERT_EQ(widths.size(), 8u) << header;
  EXPECT_GT(widths[0], widths[3]) << header;  // BOX grows more than STATE
  EXPECT_GT(widths[2], widths[4]) << header;  // GEO more than CHIPS
}

TEST_F(BoxTableTest, EmptyListAfterThreeBoxesLeavesHeaderAndTheEmptyLine) {
  auto table = NewBoxTable();
  // With no rows yet, the selection sits on row 0.
  EXPECT_EQ(table->GetSelectedRow(), 0);
  table->Update({MakeBox("a", "gcp", "running", "on"), MakeBox("b", "gcp", "running", "on"),
                 MakeBox("c", "gcp", "running", "on")});
  // Three boxes plus the header make four rows; the empty update then leaves the header and a
  // single hint line.
  EXPECT_EQ(table->GetRowCount(), 4);
  table->Update({});
  EXPECT_EQ(table->GetRowCount(), 2);
  tui::TableCell empty = table->GetCell(1, 0);
  EXPECT_EQ(empty.text, kEmptyBoxList);
  // The hint cell expands, and its neighbours stay blank.
  EXPECT_EQ(empty.expansion, 1);
  EXPECT_EQ(empty.color, DarkTheme().Hint);
  EXPECT_EQ(empty.backgroundColor, DarkTheme().Background);
  EXPECT_EQ(table->GetCell(1, 1).text, "");
}

// Provider texts are data: colour tags and terminal escapes in a name show
// literally and never reach the terminal.
TEST_F(BoxTableTest, ProviderTextsShowAsTyped) {
  // The name carries a colour tag and a raw ESC byte; the dump must show the tag and the text
  // after ESC literally, and no ESC may appear at all.
  models::Box box = MakeBox("[red]x\x1b[31mevil", "vultr", "[::b]odd", "on");
  box.Region.ID = "[yellow]r";
  auto table = NewBoxTable();
  table->Update({box});
  // The table needs an area before Draw can put anything in the buffer.
  table->SetRect(0, 0, 100, 6);
  tui::Buffer buf(100, 6);
  table->Draw(buf);
  std::string dump = buf.Dump();
  EXPECT_NE(dump.find("[red]x[31mevil"), std::string::npos) << dump;
  EXPECT_NE(dump.find("[yellow]r"), std::string::npos) << dump;
  EXPECT_NE(dump.find("[::b]odd"), std::string::npos) << dump;
  EXPECT_EQ(dump.find('\x1b'), std::string::npos);
}

TEST_F(BoxTableTest, LightPaletteColoursTheTableAfterApplyTheme) {
  // The table is built under the dark palette; only ApplyTheme after InitTheme("light") moves its
  // background to the light colours.
  auto table = NewBoxTable();
  InitTheme("light");
  table->ApplyTheme();
  table->Update({MakeBox("a", "gcp", "running", "on")});
  EXPECT_EQ(table->GetBackgroundColor(), LightTheme().Background);
  EXPECT_EQ(table->GetCell(1, 3).color, LightTheme().Running);
  EXPECT_EQ(table->GetCell(0, 0).backgroundColor, LightTheme().TableHeaderBg);
}

TEST_F(BoxTableTest, ActionPanelItemsInOrderRunTheirActions) {
  std::vector<std::string> ran;
  // Each callback captures ran by reference and its label by value, so they record into the same
  // vector the assertion reads.
  auto note = [&](std::string name) { return [&ran, name] { ran.push_back(name); }; };
  auto panel = NewActionPanel({.rent = note("rent"),
                               .market = note("market"),
                               .remove = note("delete"),
                               .power = note("power"),
                               .mutate = note("mutate"),
                               .ssh = note("ssh"),
                               .refresh = note("refresh"),
                               .quit = note("quit")});
  // Pairs of main and secondary text; "Delete" runs the remove callback and "Fresh" runs refresh.
  const std::pair<std::string, std::string> items[] = {
      {"Rent", "Provision new BOX"},   {"Offers", "Browse market"},
      {"Delete", "NUKE selected BOX"}, {"Power", "Start/Stop BOX"},
      {"Mutate", "Resize BOX"},        {"SSH", "Connect to BOX"},
      {"Fresh", "Sync with clouds"},   {"Quit", "Exit"}};
  ASSERT_EQ(panel->GetItemCount(), 8);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(panel->GetItemText(i), items[i]);
  }
  EXPECT_EQ(panel->GetTitle(), " [::b]ACTIONS[::-] ");
  auto noFocus = [](const tui::PrimitivePtr&) {};
  // Selecting each item in turn and pressing Enter must record the labels in panel order.
  for (int i = 0; i < 8; ++i) {
    panel->SetCurrentItem(i);
    panel->HandleKey(tui::KeyEvent::Of(tui::Key::kEnter), noFocus);
  }
  EXPECT_EQ(ran, (std::vector<std::string>{"rent", "market", "delete", "power", "mutate", "ssh",
                                           "refresh", "quit"}));
}

}  // namespace
}  // namespace skerrymoor::ui
