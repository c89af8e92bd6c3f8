/*
 * Tests the resize dialog built by NewMutateDialogWithSizes, once under the dark and once under
 * the light palette, by pressing keys on a running app and reading its fake terminal. Open hands
 * the dialog a size source that blocks on a shared future, so each test decides when the sizes, or
 * an error, arrive. Answer fulfils that promise once, and AnswerAndWait then waits for the dialog
 * to report it has loaded and settles the app. The fixture records the locations asked for, the
 * sizes passed to the mutate callback and the pages switched to. Screen and CellOf read the screen
 * dump to check text and the colours of single cells.
 */
#include "ui/mutate.h"

#include <gtest/gtest.h>

#include <future>

#include "running_app.h"
#include "tui/text.h"
#include "ui/theme.h"
#include "ui_fixture.h"

namespace skerrymoor::ui {
namespace {

using Sizes = common::Result<std::vector<std::string>>;

// Parameterised by palette name; every colour check compares against t_, the theme loaded for that
// parameter.
class MutateDialogTest : public ConfigDirTest, public ::testing::WithParamInterface<std::string> {
 protected:
  // A "main" page is added before the app starts so that closing the dialog has a page to go back
  // to; the box fields give the title its name and the size lookup its region.
  void SetUp() override {
    ConfigDirTest::SetUp();
    InitTheme(GetParam());
    t_ = GetTheme();
    pages_->AddPage("main", std::make_shared<tui::Box>(), true, true);
    app_.Start(pages_);
    box_.Name = "web-1";
    box_.Cloud = "azure";
    box_.Region.ID = "westeurope";
    box_.ResourceGroup = "rg-web-1";
  }
  // Answer runs first because the size source blocks on the future; only then can the wait for
  // loading finish before the app is stopped.
  void TearDown() override {
    Answer({});  // never leave the loading task waiting
    if (dialog_) {
      EXPECT_TRUE(dialog_->WaitLoadedForTesting(std::chrono::seconds(5)));
    }
    app_.Stop();
    ConfigDirTest::TearDown();
  }

  // Opens the dialog; its size lookup waits for Answer.
  void Open() {
    // The future is shared so the copy captured by value stays valid in the source, and every call
    // to it returns the same answer.
    auto answer = answer_.get_future().share();
    SizeSource source = [this, answer](const std::string& location) {
      {
        // locations_ is written here by the dialog's loading task and read by the tests, so both
        // sides hold mu_.
        std::lock_guard lock(mu_);
        locations_.push_back(location);
      }
      return answer.get();
    };
    // The page callback records each page before switching, which is how the tests see "mutate"
    // right after opening and "main" after closing.
    app_.OnLoop([&] {
      dialog_ = NewMutateDialogWithSizes(
          app_.App(), pages_, source, box_, [this](std::string size) { mutated_.push_back(size); },
          [this](std::string page) {
            switched_.push_back(page);
            pages_->SwitchToPage(page);
          });
      dialog_->Show();
    });
  }
  // A std::promise may be set only once; the flag lets TearDown call Answer again after a test has
  // already answered.
  void Answer(Sizes sizes) {
    if (!answered_) {
      answered_ = true;
      answer_.set_value(std::move(sizes));
    }
  }
  // ASSERT_TRUE inside this void helper ends only the helper on failure, not the calling test.
  void AnswerAndWait(Sizes sizes) {
    Answer(std::move(sizes));
    ASSERT_TRUE(dialog_->WaitLoadedForTesting(std::chrono::seconds(5)));
    app_.Settle();
  }
  std::string Screen() { return app_.Term().Dump(); }
  // On the question after MUTATE: Backtab from Cancel to RESIZE, Enter.
  void ConfirmResize(const std::string& size) {
    EXPECT_TRUE(mutated_.empty());
    EXPECT_NE(Screen().find("Resize web-1 to " + size + "?"), std::string::npos) << Screen();
    app_.Press(tui::KeyEvent::Of(tui::Key::kBacktab));
    app_.Press(tui::KeyEvent::Of(tui::Key::kEnter));
  }
  // The cell where `text` starts on screen.
  // The cell where `text` starts on screen (its second place with `second`).
  tui::Cell CellOf(std::string_view text, bool second = false) {
    std::string dump = Screen();
    size_t pos = dump.find(text);
    if (second && pos != std::string::npos) {
      pos = dump.find(text, pos + 1);
    }
    if (pos == std::string::npos) {
      ADD_FAILURE() << "not on screen: " << text << "\n" << dump;
      // After recording the failure, a default Cell is returned so the caller's style check still
      // has a value to compare.
      return {};
    }
    size_t start = dump.rfind('\n', pos);
    start = start == std::string::npos ? 0 : start + 1;
    int y =
        static_cast<int>(std::count(dump.begin(), dump.begin() + static_cast<long>(start), '\n'));
    int x = tui::StringWidth(std::string_view(dump).substr(start, pos - start));
    return app_.Term().CellAt(x, y);
  }

  Theme t_;
  RunningApp app_{80, 24};
  std::shared_ptr<tui::Pages> pages_ = std::make_shared<tui::Pages>();
  models::Box box_;
  std::shared_ptr<MutateDialog> dialog_;
  // Set once per Open through Answer; answered_ tracks whether that already happened.
  std::promise<Sizes> answer_;
  bool answered_ = false;
  // Guards locations_ only; mutated_ and switched_ are read and written without it.
  std::mutex mu_;
  std::vector<std::string> locations_;
  std::vector<std::string> mutated_;
  std::vector<std::string> switched_;
};

// Before the answer only the loading text and Cancel show; after it the drop-down shows the first
// size, and the source was asked once, for the box's region.
TEST_P(MutateDialogTest, LoadingThenSizesInThePalette) {
  Open();
  ASSERT_TRUE(app_.WaitForScreen(" MUTATE (Resize) web-1 "));
  EXPECT_NE(Screen().find("Loading sizes... Please wait..."), std::string::npos) << Screen();
  EXPECT_NE(Screen().find("Cancel"), std::string::npos);
  EXPECT_EQ(switched_, (std::vector<std::string>{"mutate"}));
  // Everything around the form is DialogBg; the title in Title.
  EXPECT_EQ(app_.Term().CellAt(0, 0).style.bg, t_.DialogBg);
  EXPECT_EQ(CellOf("MUTATE (Resize)").style.fg, t_.Title);
  EXPECT_EQ(CellOf("╔").style.fg, t_.DialogBorder);
  EXPECT_EQ(CellOf("Loading").style.fg, t_.Label);

  AnswerAndWait(std::vector<std::string>{"Standard_B1s", "Standard_B2s"});
  std::string screen = Screen();
  EXPECT_NE(screen.find("New Size Standard_B1s"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("Loading sizes"), std::string::npos);
  EXPECT_EQ(CellOf("New Size").style.fg, t_.Label);
  EXPECT_EQ(CellOf("Standard_B1s").style.bg, t_.FieldBg);
  // The drop-down has the focus; the buttons show ButtonFg on ButtonBg.
  EXPECT_EQ(CellOf("MUTATE", true).style.fg, t_.ButtonFg);
  EXPECT_EQ(CellOf("MUTATE", true).style.bg, t_.ButtonBg);
  // The lock matches the one the loading task takes when it appends to locations_.
  std::lock_guard lock(mu_);
  EXPECT_EQ(locations_, (std::vector<std::string>{"westeurope"}));
}

// Tab moves the focus from the drop-down to MUTATE without opening the list, so the first size,
// Standard_B1s, is the one resized to, and the dialog and its page are gone afterwards.
TEST_P(MutateDialogTest, MutateUntouchedTakesTheFirstSize) {
  Open();
  AnswerAndWait(std::vector<std::string>{"Standard_B1s", "Standard_B2s"});
  app_.Press(tui::KeyEvent::Of(tui::Key::kTab));  // to MUTATE
  // The focused button shows its colours swapped.
  EXPECT_EQ(CellOf("MUTATE", true).style.fg, t_.ButtonBg);
  app_.Press(tui::KeyEvent::Of(tui::Key::kEnter));
  ConfirmResize("Standard_B1s");
  EXPECT_EQ(mutated_, (std::vector<std::string>{"Standard_B1s"}));
  EXPECT_TRUE(dialog_->isClosed());
  EXPECT_FALSE(pages_->HasPage("mutate"));
}

// Enter opens the list, two Downs move from Standard_B1s past Standard_B2s to Standard_D2s_v5, and
// Enter picks it; Tab then reaches MUTATE.
TEST_P(MutateDialogTest, MutatePassesTheChosenSize) {
  Open();
  AnswerAndWait(std::vector<std::string>{"Standard_B1s", "Standard_B2s", "Standard_D2s_v5"});
  app_.Press(tui::KeyEvent::Of(tui::Key::kEnter));  // open the list
  app_.Press(tui::KeyEvent::Of(tui::Key::kDown));
  app_.Press(tui::KeyEvent::Of(tui::Key::kDown));
  app_.Press(tui::KeyEvent::Of(tui::Key::kEnter));  // pick
  app_.Press(tui::KeyEvent::Of(tui::Key::kTab));
  app_.Press(tui::KeyEvent::Of(tui::Key::kEnter));
  ConfirmResize("Standard_D2s_v5");
  EXPECT_EQ(mutated_, (std::vector<std::string>{"Standard_D2s_v5"}));
}

// MUTATE only asks: the resize restarts the VM, Cancel has the focus, and
// Enter or Esc there resizes nothing.
TEST_P(MutateDialogTest, TheRestartIsConfirmedWithCancelFocused) {
  // One fixture serves both keys, so the promise and its flag are reset before each Open; the new
  // dialog gets its sizes from the new promise.
  for (tui::Key key : {tui::Key::kEnter, tui::Key::kEsc}) {
    SCOPED_TRACE(key == tui::Key::kEnter ? "Enter" : "Esc");
    answer_ = {};
    answered_ = false;
    Open();
    AnswerAndWait(std::vector<std::string>{"Standard_B1s"});
    app_.Press(tui::KeyEvent::Of(tui::Key::kTab));    // to MUTATE
    app_.Press(tui::KeyEvent::Of(tui::Key::kEnter));  // asks
    EXPECT_TRUE(mutated_.empty());
    std::string screen = Screen();
    EXPECT_NE(screen.find("Resize web-1 to Standard_B1s?"), std::string::npos) << screen;
    EXPECT_NE(screen.find("The VM restarts"), std::string::npos) << screen;
    EXPECT_EQ(CellOf("Cancel").style.fg, t_.ButtonBg);  // focused: colours swapped
    EXPECT_EQ(CellOf("RESIZE").style.fg, t_.ButtonFg);
    app_.Press(tui::KeyEvent::Of(key));
    EXPECT_TRUE(mutated_.empty());
    EXPECT_TRUE(dialog_->isClosed());
    EXPECT_FALSE(pages_->HasPage("mutate"));
    EXPECT_EQ(switched_.back(), "main");
  }
}

// With no sizes MUTATE is still the first button, yet pressing it resizes nothing and leaves the
// dialog and its page open.
TEST_P(MutateDialogTest, EmptyListMutateDoesNothing) {
  Open();
  AnswerAndWait(std::vector<std::string>{});
  ASSERT_EQ(dialog_->GetForm()->GetButtonIndex("MUTATE"), 0);
  app_.Press(tui::KeyEvent::Of(tui::Key::kTab));
  app_.Press(tui::KeyEvent::Of(tui::Key::kEnter));
  EXPECT_TRUE(mutated_.empty());
  EXPECT_FALSE(dialog_->isClosed());
  EXPECT_TRUE(pages_->HasPage("mutate"));
}

// The error text wraps over two rows of the dialog, and the form keeps Cancel as its one focused
// button, so Enter leaves for main.
TEST_P(MutateDialogTest, ErrorShowsTheCauseAndOnlyCancel) {
  Open();
  AnswerAndWait(common::Fail("failed to list VM sizes: az exited 1"));
  std::string screen = Screen();
  // Two lines of 40 columns.
  EXPECT_NE(screen.find("║ Error Failed to load sizes: failed to list VM  ║"), std::string::npos)
      << screen;
  // The second row of the wrapped message, indented under the Error label.
  EXPECT_NE(screen.find("║       sizes: az exited 1      "), std::string::npos) << screen;
  auto form = dialog_->GetForm();
  ASSERT_EQ(form->GetButtonCount(), 1);
  EXPECT_EQ(form->GetButtonIndex("Cancel"), 0);
  app_.Press(tui::KeyEvent::Of(tui::Key::kEnter));  // Cancel has the focus
  EXPECT_EQ(switched_.back(), "main");
  EXPECT_FALSE(pages_->HasPage("mutate"));
}

// Cancel is the only focusable element while loading, so Enter closes the dialog before any sizes
// exist.
TEST_P(MutateDialogTest, CancelWhileLoadingDropsTheLateSizes) {
  Open();
  ASSERT_TRUE(app_.WaitForScreen("Loading sizes"));
  app_.Press(tui::KeyEvent::Of(tui::Key::kEnter));  // Cancel, the only focusable element
  EXPECT_TRUE(dialog_->isClosed());
  EXPECT_EQ(switched_.back(), "main");
  EXPECT_FALSE(pages_->HasPage("mutate"));
  // The task still finishes once answered, but the closed form gets no New Size item and the sizes
  // never reach the screen.
  AnswerAndWait(std::vector<std::string>{"Standard_B1s"});
  EXPECT_EQ(dialog_->GetForm()->GetFormItemByLabel("New Size"), nullptr);
  EXPECT_EQ(Screen().find("Standard_B1s"), std::string::npos);
  EXPECT_TRUE(mutated_.empty());
}

// Leaving the dialog while it loads (Esc, or its page hidden behind another)
// leaves nothing behind: the late sizes take no focus, and the keys that
// follow on the main page resize nothing.
TEST_P(MutateDialogTest, LeftWhileLoadingTheLateSizesTakeNoKeys) {
  struct Case {
    std::string name;
    std::function<void()> leave;
  };
  const std::vector<Case> cases = {
      {"Esc", [this] { app_.Press(tui::KeyEvent::Of(tui::Key::kEsc)); }},
      {"hidden", [this] { app_.OnLoop([this] { pages_->SwitchToPage("main"); }); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The promise and its flag are reset so each case opens a fresh dialog with its own answer.
    answer_ = {};
    answered_ = false;
    Open();
    ASSERT_TRUE(app_.WaitForScreen("Loading sizes"));
    c.leave();
    app_.Settle();
    EXPECT_EQ(Screen().find("Loading sizes"), std::string::npos) << Screen();
    AnswerAndWait(std::vector<std::string>{"Standard_B1s", "Standard_B2s"});
    bool focused = true;
    // Starts as true and is read inside OnLoop, so the check only passes when the form reports no
    // focus.
    app_.OnLoop([&] { focused = dialog_->GetForm()->HasFocus(); });
    EXPECT_FALSE(focused);
    // Down, Enter and Left would open the list, pick a size and press MUTATE if the form held the
    // focus; none of them may resize anything.
    for (tui::Key key :
         {tui::Key::kDown, tui::Key::kEnter, tui::Key::kEnter, tui::Key::kLeft, tui::Key::kEnter}) {
      app_.Press(tui::KeyEvent::Of(key));
    }
    EXPECT_TRUE(mutated_.empty());
    EXPECT_EQ(Screen().find("Standard_B1s"), std::string::npos) << Screen();
  }
}

// With the region ID cleared, the source is asked for eastus.
TEST_P(MutateDialogTest, BoxWithoutRegionLoadsEastUS) {
  box_.Region.ID.clear();
  Open();
  AnswerAndWait(std::vector<std::string>{});
  std::lock_guard lock(mu_);
  EXPECT_EQ(locations_, (std::vector<std::string>{"eastus"}));
}

// Each test runs once per palette, so its colour checks hold for both.
INSTANTIATE_TEST_SUITE_P(Palettes, MutateDialogTest, ::testing::Values("dark", "light"));

}  // namespace
}  // namespace skerrymoor::ui
