// Flex, Grid, Pages and Frame: the worked examples of the layout rules, focus and keys.
#include <gtest/gtest.h>

#include "render.h"
#include "tui/flex.h"
#include "tui/frame.h"
#include "tui/grid.h"
#include "tui/pages.h"
#include "tui/text_view.h"

namespace skerrymoor::tui {
namespace {

using testing::FocusOn;
using testing::K;
using testing::Press;
using testing::Render;

// A bare Box draws nothing; after a render its rect records exactly what the layout gave it.
std::shared_ptr<Box> Spy() { return std::make_shared<Box>(); }

// Trace: 80 - 10 fixed = 70 left. Weights 1:2 give 70/3 = 23 rounded down and the remaining 47,
// placed at x = 10 and 33.
TEST(FlexTest, WorkedExample) {
  // Width 80: fixed 10, proportion 1, proportion 2 -> 10, 23, 47 at 0, 10, 33.
  auto a = Spy(), b = Spy(), c = Spy();
  Flex flex;
  // The arguments are item, fixed size, proportion and whether the item takes the focus.
  flex.AddItem(a, 10, 0, false).AddItem(b, 0, 1, false).AddItem(c, 0, 2, false);
  Render(flex, 80, 5);
  EXPECT_EQ(a->GetRect(), (Rect{0, 0, 10, 5}));
  EXPECT_EQ(b->GetRect(), (Rect{10, 0, 23, 5}));
  EXPECT_EQ(c->GetRect(), (Rect{33, 0, 47, 5}));
}

TEST(FlexTest, RowDirectionWithSpacersLikeACentredDialog) {
  // 3 parts of 5 in the middle between flexible spacers (null items).
  auto dialog = Spy();
  Flex rows;
  rows.SetDirection(Flex::kRow)
      .AddItem(nullptr, 0, 1, false)
      .AddItem(dialog, 0, 3, false)
      .AddItem(nullptr, 0, 1, false);
  // In row direction items stack vertically, so the shares apply to the 20 rows and x stays 0 with
  // full width.
  Render(rows, 40, 20);
  // 20*1/5 = 4 above, then 16*3/4 = 12, the rest (4) below.
  EXPECT_EQ(dialog->GetRect(), (Rect{0, 4, 40, 12}));
}

TEST(FlexTest, FixedItemsLargerThanSpaceLeaveProportionalEmpty) {
  auto a = Spy(), b = Spy();
  Flex flex;
  flex.AddItem(a, 30, 0, false).AddItem(b, 0, 1, false);
  // The fixed item keeps its 30 columns even past the 20 available, and the proportional item is
  // left nothing.
  Render(flex, 20, 1);
  EXPECT_EQ(a->GetRect().width, 30);
  EXPECT_EQ(b->GetRect().width, 0);
}

TEST(FlexTest, FocusGoesToMarkedItemAndKeysFollowFocus) {
  auto first = std::make_shared<TextView>();
  auto second = std::make_shared<TextView>();
  int seen = 0;
  // Returning the key unchanged lets it go on to the view, so counting here proves the key was
  // routed to the focused item.
  second->SetInputCapture([&](const KeyEvent& k) -> std::optional<KeyEvent> {
    ++seen;
    return k;
  });
  auto flex = std::make_shared<Flex>();
  flex->AddItem(first, 0, 1, false).AddItem(second, 0, 1, true);
  FocusOn(flex);
  EXPECT_TRUE(second->HasFocus());
  EXPECT_FALSE(first->HasFocus());
  EXPECT_TRUE(flex->HasFocus());
  Press(*flex, K(Key::kDown));
  EXPECT_EQ(seen, 1);
}

TEST(GridTest, WorkedExampleMainLayout) {
  // 120x40, rows (1, 0, 10, 1), columns (0, 25).
  auto header = Spy(), table = Spy(), actions = Spy(), log = Spy(), footer = Spy();
  Grid grid;
  // A size of 0 shares what is left: rows give 40 - 1 - 10 - 1 = 28 for the table, and columns
  // give 120 - 25 = 95.
  grid.SetRows({1, 0, 10, 1}).SetColumns({0, 25});
  // The arguments are item, row, column, row span, column span, two minimum sizes and focus;
  // header, log and footer span both columns.
  grid.AddItem(header, 0, 0, 1, 2, 0, 0, false)
      .AddItem(table, 1, 0, 1, 1, 0, 0, true)
      .AddItem(actions, 1, 1, 1, 1, 0, 0, false)
      .AddItem(log, 2, 0, 1, 2, 0, 0, false)
      .AddItem(footer, 3, 0, 1, 2, 0, 0, false);
  Render(grid, 120, 40);
  EXPECT_EQ(header->GetRect(), (Rect{0, 0, 120, 1}));
  EXPECT_EQ(table->GetRect(), (Rect{0, 1, 95, 28}));
  EXPECT_EQ(actions->GetRect(), (Rect{95, 1, 25, 28}));
  EXPECT_EQ(log->GetRect(), (Rect{0, 29, 120, 10}));
  EXPECT_EQ(footer->GetRect(), (Rect{0, 39, 120, 1}));
}

TEST(GridTest, NegativeSizesAreWeights) {
  // Negative sizes are weights for the room left after fixed sizes: 40 - 10 = 30 split 1:2 is 10
  // and 20.
  EXPECT_EQ(DistributeSizes({-1, -2, 10}, 40), (std::vector<int>{10, 20, 10}));
  // Equal zeros in 10 give 3 each, and the remainder goes to the last entry.
  EXPECT_EQ(DistributeSizes({0, 0, 0}, 10), (std::vector<int>{3, 3, 4}));
  // The fixed 5 is kept even though only 3 are available, leaving the flexible entry 0.
  EXPECT_EQ(DistributeSizes({5, 0}, 3), (std::vector<int>{5, 0}));
}

TEST(GridTest, BordersFrameEachItem) {
  auto a = std::make_shared<TextView>();
  a->SetText("a");
  auto b = std::make_shared<TextView>();
  b->SetText("b");
  Grid grid;
  grid.SetRows({1}).SetColumns({3, 0}).SetBorders(true);
  grid.AddItem(a, 0, 0, 1, 1, 0, 0, false).AddItem(b, 0, 1, 1, 1, 0, 0, false);
  // Across 8 columns there are 3 border columns; column 0 takes its fixed 3, and the 0-size column
  // gets the remaining 2.
  EXPECT_EQ(Render(grid, 8, 3),
            "┌───┬──┐\n"
            "│a  │b │\n"
            "└───┴──┘\n");
}

TEST(GridTest, MinimumSizeSwitchesLayout) {
  auto item = Spy();
  Grid grid;
  grid.SetRows({0, 0}).SetColumns({0, 0});
  grid.AddItem(item, 0, 0, 2, 2, 0, 0, false);    // small screens: everything
  // The same item is added twice with different minimum sizes. Only the 60x20 render meets the 10
  // and 40, so only there does the second placement win.
  grid.AddItem(item, 1, 1, 1, 1, 10, 40, false);  // large screens: one quarter
  Render(grid, 20, 6);
  EXPECT_EQ(item->GetRect(), (Rect{0, 0, 20, 6}));
  Render(grid, 60, 20);
  EXPECT_EQ(item->GetRect(), (Rect{30, 10, 30, 10}));
}

class PagesTest : public ::testing::Test {
 protected:
  std::shared_ptr<TextView> View(const std::string& text) {
    auto v = std::make_shared<TextView>();
    v->SetText(text);
    return v;
  }
  std::shared_ptr<Pages> pages_ = std::make_shared<Pages>();
};

// AddPage takes name, item, whether to resize the page to the container, and whether it starts
// visible.
TEST_F(PagesTest, AddShowSwitchRemoveHas) {
  pages_->AddPage("main", View("main"), true, true);
  pages_->AddPage("help", View("help"), true, false);
  EXPECT_TRUE(pages_->HasPage("help"));
  EXPECT_EQ(pages_->GetFrontPage(), "main");
  pages_->ShowPage("help");
  EXPECT_EQ(pages_->GetPageNames(true), (std::vector<std::string>{"main", "help"}));
  pages_->HidePage("help");
  EXPECT_EQ(pages_->GetPageNames(true), (std::vector<std::string>{"main"}));
  pages_->ShowPage("help");
  // SwitchToPage shows the named page and hides every other, so "help" disappears again.
  pages_->SwitchToPage("main");
  EXPECT_EQ(pages_->GetPageNames(true), (std::vector<std::string>{"main"}));
  pages_->RemovePage("help");
  EXPECT_FALSE(pages_->HasPage("help"));
  EXPECT_EQ(pages_->GetPageCount(), 1);
  // Same name replaces.
  pages_->AddPage("main", View("new"), true, true);
  EXPECT_EQ(pages_->GetPageCount(), 1);
  EXPECT_EQ(Render(*pages_, 5, 1), "new  \n");
}

TEST_F(PagesTest, VisiblePageOnTopIsAModalOverTheOneBelow) {
  auto below = View("0123456789\n0123456789\n0123456789");
  auto modal = View("XX");
  pages_->AddPage("main", below, true, true);
  // Pages are drawn in order; a page not resized keeps the rect set on it, so only those cells
  // cover the page below.
  pages_->AddPage("modal", modal, false, true);  // keeps its own rectangle
  modal->SetRect(4, 1, 2, 1);
  EXPECT_EQ(Render(*pages_, 10, 3), "0123456789\n0123XX6789\n0123456789\n");
}

TEST_F(PagesTest, FocusFollowsFrontPage) {
  auto main = View("main");
  auto modal = View("modal");
  pages_->AddPage("main", main, true, true);
  FocusOn(pages_);
  EXPECT_TRUE(main->HasFocus());
  // The pages pass the focus on through the delegate they were given; emulate
  // the application's blur of the previous widget.
  PrimitivePtr focused = main;
  // The delegate blurs the previously focused widget before focusing the new one. It refers to
  // itself, so it is captured by reference and must outlive the calls.
  FocusFunc setFocus = [&](const PrimitivePtr& p) {
    focused->Blur();
    focused = p;
    p->Focus(setFocus);
  };
  // Re-focusing with this delegate makes AddPage and RemovePage below move the focus through it.
  pages_->Focus(setFocus);
  pages_->AddPage("modal", modal, true, true);
  EXPECT_TRUE(modal->HasFocus());
  EXPECT_FALSE(main->HasFocus());
  pages_->RemovePage("modal");
  EXPECT_TRUE(main->HasFocus());
}

TEST_F(PagesTest, KeysGoToTheFocusedPage) {
  auto main = View("a\nb\nc\nd");
  pages_->AddPage("main", main, true, true);
  FocusOn(pages_);
  // Rendering first gives the view its height of 2, so Down scrolls by one line.
  Render(*pages_, 3, 2);
  Press(*pages_, K(Key::kDown));
  EXPECT_EQ(Render(*pages_, 3, 2), "b  \nc  \n");
}

// A widget may take itself out of its container while handling a key (a
// dialog closing itself): the container keeps it alive until the key is done.
TEST(ContainerTest, ChildThatRemovesItselfOnAKeyOutlivesItsHandler) {
  using Remove = std::function<void()>;
  struct Case {
    const char* name;
    // Builds a container around `child` and says how to take it out again.
    std::function<std::pair<PrimitivePtr, Remove>(const PrimitivePtr& child)> make;
  };
  const Case cases[] = {
      {"flex",
       [](const PrimitivePtr& child) {
         auto flex = std::make_shared<Flex>();
         flex->AddItem(child, 0, 1, true);
         // A weak reference keeps the removal lambda from owning the child; otherwise the final
         // expired check could never pass.
         std::weak_ptr<Primitive> weak = child;
         return std::pair<PrimitivePtr, Remove>{
             flex, [f = flex.get(), weak] { f->RemoveItem(weak.lock()); }};
       }},
      {"grid",
       [](const PrimitivePtr& child) {
         auto grid = std::make_shared<Grid>();
         grid->AddItem(child, 0, 0, 1, 1, 0, 0, true);
         std::weak_ptr<Primitive> weak = child;
         return std::pair<PrimitivePtr, Remove>{
             grid, [g = grid.get(), weak] { g->RemoveItem(weak.lock()); }};
       }},
      {"frame",
       [](const PrimitivePtr& child) {
         auto frame = std::make_shared<Frame>(child);
         return std::pair<PrimitivePtr, Remove>{frame,
                                                [f = frame.get()] { f->SetPrimitive(nullptr); }};
       }},
      {"pages",
       [](const PrimitivePtr& child) {
         auto pages = std::make_shared<Pages>();
         pages->AddPage("dialog", child, true, true);
         return std::pair<PrimitivePtr, Remove>{pages,
                                                [p = pages.get()] { p->RemovePage("dialog"); }};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto child = std::make_shared<TextView>();
    std::weak_ptr<TextView> weak = child;
    auto [container, remove] = c.make(child);
    std::string seen;
    child->SetInputCapture(
        [remove, &seen, name = std::string(c.name)](const KeyEvent& k) -> std::optional<KeyEvent> {
          remove();
          seen = name;  // still ours: the capture was not destroyed under us
          return k;
        });
    child.reset();  // the container holds the only reference
    FocusOn(container);
    ASSERT_FALSE(weak.expired());
    EXPECT_TRUE(weak.lock()->HasFocus());
    Press(*container, K(Key::kDown));
    EXPECT_EQ(seen, c.name);
    // Once Press returns, the container releases its last reference and the child is destroyed.
    EXPECT_TRUE(weak.expired());
  }
}

}  // namespace
}  // namespace skerrymoor::tui
