/*
 * Checks the box details dialog in both palettes. BoxDetailRows turns a models::Box into labelled,
 * coloured rows, and ShowBoxDetails shows those rows in a framed page on a tui::Pages stack. The
 * tests compare the rows of a fully filled box, then drop optional fields to see which rows
 * remain. They also render the page at 80x24 to check its frame, layout and colours, and press
 * keys to see which ones call the close callback.
 */
#include "ui/details.h"

#include <gtest/gtest.h>

#include "tui/fake_terminal.h"
#include "tui/render.h"
#include "tui/text.h"
#include "ui/views.h"
#include "ui_fixture.h"

namespace skerrymoor::ui {
namespace {

// Every field is set and every number is non-zero, so all twelve rows appear.
models::Box FullBox() {
  models::Box b;
  b.ID = "/subscriptions/1/vm/web-1";
  b.Name = "web-1";
  b.Cloud = "azure";
  b.Region = {.ID = "westeurope", .Cloud = "azure", .Name = "West Europe"};
  b.ResourceGroup = "rg-web-1";
  b.VMSize = "Standard_B2s";
  b.State = "running";
  b.PublicIP = "20.1.2.3";
  b.SSHUser = "azureuser";
  b.VCPU = 2;
  b.RAMGb = 4;
  b.CostPerMonth = 12.5;
  return b;
}

class BoxDetailsTest : public ConfigDirTest, public ::testing::WithParamInterface<std::string> {
 protected:
  void SetUp() override {
    ConfigDirTest::SetUp();
    InitTheme(GetParam());
    t_ = GetTheme();
  }
  Theme t_;
};

// The exact comparison fixes both the row order and the colours. It also shows the derived values:
// Region gives "West Europe (westeurope)", RAMGb 4 prints as "4.0 GB" and CostPerMonth 12.5 prints
// as "$12.50 / month".
TEST_P(BoxDetailsTest, EveryFieldInOrderWithItsColour) {
  EXPECT_EQ(BoxDetailRows(FullBox(), t_), (std::vector<DetailRow>{
                                              {"ID:", "/subscriptions/1/vm/web-1", t_.Text},
                                              {"Name:", "web-1", t_.Accent},
                                              {"Cloud:", "azure", t_.Info},
                                              {"Region:", "West Europe (westeurope)", t_.Text},
                                              {"Zone/RG:", "rg-web-1", t_.Muted},
                                              {"Type:", "Standard_B2s", t_.Text},
                                              {"State:", "running", t_.Running},
                                              {"Public IP:", "20.1.2.3", t_.Info},
                                              {"SSH User:", "azureuser", t_.Text},
                                              {"CHIPS:", "2", t_.Info},
                                              {"RAM:", "4.0 GB", t_.Info},
                                              {"Est. Cost:", "$12.50 / month", t_.PriceText},
                                          }));
}

// An empty VMSize and zero VCPU, RAMGb and CostPerMonth drop the Type, CHIPS, RAM and Est. Cost
// rows. An empty PublicIP keeps its row, with an empty value.
TEST_P(BoxDetailsTest, OptionalRowsAndStateColours) {
  models::Box b = FullBox();
  b.VMSize.clear();
  b.VCPU = 0;
  b.RAMGb = 0;
  b.CostPerMonth = 0;
  b.PublicIP.clear();
  std::vector<std::string> labels;
  for (const auto& r : BoxDetailRows(b, t_)) {
    labels.push_back(r.label);
    if (r.label == "Public IP:") {
      EXPECT_EQ(r.value, "");
    }
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"ID:", "Name:", "Cloud:", "Region:", "Zone/RG:",
                                              "State:", "Public IP:", "SSH User:"}));
  // Running, stopped and creating each get their own role, while unknown and deleting fall back to
  // Text.
  const std::pair<const char*, tui::Color> states[] = {
      {"running", t_.Running}, {"stopped", t_.Error}, {"creating", t_.Warning},
      {"unknown", t_.Text},    {"deleting", t_.Text},
  };
  for (const auto& [state, color] : states) {
    b.State = state;
    for (const auto& r : BoxDetailRows(b, t_)) {
      if (r.label == "State:") {
        EXPECT_EQ(r.color, color) << state;
      }
    }
  }
}

TEST_P(BoxDetailsTest, FramedCentredPageClosedByEscOrQ) {
  auto pages = std::make_shared<tui::Pages>();
  pages->AddPage("main", std::make_shared<tui::Box>(), true, true);
  models::Box box = FullBox();
  box.Name = "web-[red]1";  // provider text stays literal
  int closed = 0;
  ShowBoxDetails(pages, box, [&] {
    ++closed;
    pages->RemovePage("box-details");
  });
  ASSERT_TRUE(pages->HasPage("box-details"));
  EXPECT_EQ(pages->GetFrontPage(), "box-details");
  // Focus is set before rendering because the corner runes checked below depend on it.
  tui::testing::FocusOn(pages);
  tui::Buffer b = tui::testing::RenderBuffer(*pages, 80, 24);
  std::string screen = b.Dump();
  // 60 wide, 16 high, centred: columns 10..69, rows 4..19 (focused: a
  // double line).
  std::vector<std::string> rows;
  for (size_t start = 0; start < screen.size();) {
    size_t end = screen.find('\n', start);
    rows.push_back(screen.substr(start, end - start));
    start = end + 1;
  }
  // The corners follow from centring 60x16 in 80x24. (80-60)/2 = 10 and (24-16)/2 = 4, so the
  // right edge is 10+59 = 69 and the bottom is 4+15 = 19.
  EXPECT_EQ(b.At(10, 4).rune, U'╔');
  EXPECT_EQ(b.At(69, 4).rune, U'╗');
  EXPECT_EQ(b.At(10, 19).rune, U'╚');
  EXPECT_NE(rows[5].find("Details: web-[red]1"), std::string::npos) << screen;
  // Labels are right-aligned to "Est. Cost:", which is 10 columns wide. So "ID:" gets seven spaces
  // after the border, and three spaces separate each label from its value.
  EXPECT_NE(rows[6].find("║       ID:   /subscriptions/1/vm/web-1"), std::string::npos) << screen;
  EXPECT_NE(rows[17].find("║Est. Cost:   $12.50 / month"), std::string::npos) << screen;
  // Rows 6 to 17 hold the twelve detail rows, and row 18, the last inside the frame, holds the
  // close hint.
  EXPECT_NE(rows[18].find("[Esc] Close"), std::string::npos) << screen;
  // Colours: outside Background; frame DialogBorder on DialogBg; label bold Muted.
  EXPECT_EQ(b.At(0, 0).style.bg, t_.Background);
  EXPECT_EQ(b.At(10, 4).style.fg, t_.DialogBorder);
  EXPECT_EQ(b.At(10, 4).style.bg, t_.DialogBg);
  // Turns a text's byte offset in a dumped row into a screen column, because border runes take
  // several bytes but only one column each.
  auto col = [&](int row, std::string_view text) {
    const std::string& r = rows[static_cast<size_t>(row)];
    return tui::StringWidth(std::string_view(r).substr(0, r.find(text)));
  };
  const tui::Cell& label = b.At(col(6, "ID:"), 6);
  EXPECT_EQ(label.style.fg, t_.Muted);
  EXPECT_TRUE(label.style.attrs & tui::kAttrBold);
  EXPECT_EQ(label.style.bg, t_.DialogBg);
  const tui::Cell& price = b.At(col(17, "$"), 17);
  EXPECT_EQ(price.style.fg, t_.PriceText);
  EXPECT_EQ(price.style.bg, t_.DialogBg);

  // Down is not a close key. Esc calls the callback, which here removes the page.
  tui::testing::Press(*pages, tui::testing::K(tui::Key::kDown));
  EXPECT_EQ(closed, 0);
  tui::testing::Press(*pages, tui::testing::K(tui::Key::kEsc));
  EXPECT_EQ(closed, 1);
  EXPECT_FALSE(pages->HasPage("box-details"));
  // Reopened with a callback that only counts, so the test checks that q alone triggers it.
  ShowBoxDetails(pages, box, [&] { ++closed; });
  tui::testing::Press(*pages, tui::testing::R('q'));
  EXPECT_EQ(closed, 2);
}

INSTANTIATE_TEST_SUITE_P(Palettes, BoxDetailsTest, ::testing::Values("dark", "light"));

}  // namespace
}  // namespace skerrymoor::ui
