// Modal and Form.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "render.h"
#include "tui/form.h"
#include "tui/modal.h"
#include "tui/pages.h"
#include "tui/text_view.h"

namespace skerrymoor::tui {
namespace {

using testing::FocusOn;
using testing::K;
using testing::Press;
using testing::R;
using testing::Render;

TEST(ModalTest, CentredTextAndButtons) {
  Modal m;
  m.SetText("Delete web?").AddButtons({"NUKE IT", "Cancel"});
  EXPECT_EQ(Render(m, 30, 9),
            "                              \n"
            " ┌─────────────────────────┐  \n"
            " │                         │  \n"
            " │       Delete web?       │  \n"
            " │                         │  \n"
            " │   NUKE IT      Cancel   │  \n"
            " │                         │  \n"
            " └─────────────────────────┘  \n"
            "                              \n");
}

// SetText caps the stored text. The loop below builds about 20 MiB of numbered lines. Each line
// ends in a three-byte UTF-8 sequence, so a byte limit can land inside a multi-byte character.
TEST(ModalTest, AToolsWholeFailureIsCutToWhatAScreenCanShow) {
  // 20 MiB of failure output: each key used to wrap all of it again.
  std::string failure;
  for (int i = 0; failure.size() < 20u * 1024 * 1024; ++i) {
    failure += "error line " + std::to_string(i) + " \xe2\x94\x80\n";
  }
  Modal m;
  m.SetText("Failed to delete web:\n" + failure).AddButtons({"OK"});
  const std::string& kept = m.GetText();
  // The slack beyond kMaxTextBytes leaves room for the "\n…" marker appended after the cut. The
  // ellipsis alone is three bytes in UTF-8.
  EXPECT_LE(kept.size(), Modal::kMaxTextBytes + 8);
  // The one extra newline allowed is the one that puts the "…" marker on a line of its own.
  EXPECT_LE(std::count(kept.begin(), kept.end(), '\n'), Modal::kMaxTextLines + 1);
  EXPECT_TRUE(kept.starts_with("Failed to delete web:\nerror line 0 "));
  EXPECT_TRUE(kept.ends_with("\n…"));
  std::string screen = Render(m, 40, 12);
  // The cut keeps the head of the text, so the first error line is still drawn inside the 40x12
  // box.
  EXPECT_NE(screen.find("error line 0"), std::string::npos) << screen;

  // One long line is cut where a character begins.
  m.SetText(std::string(Modal::kMaxTextBytes - 1, 'x') + "\xe2\x94\x80 and more");
  // Worked case: kMaxTextBytes-1 'x' bytes, then a three-byte character that would cross the
  // limit. The cut falls before that character, so exactly the kMaxTextBytes-1 x's remain,
  // followed by "\n…".
  EXPECT_EQ(m.GetText(), std::string(Modal::kMaxTextBytes - 1, 'x') + "\n…");
  // A short text stays as it is.
  m.SetText("Delete web?\nIt cannot be undone.");
  // Below both limits nothing is cut and no marker is added.
  EXPECT_EQ(m.GetText(), "Delete web?\nIt cannot be undone.");
}

TEST(ModalTest, ArrowsMoveBetweenButtonsEnterReportsEscCancels) {
  auto m = std::make_shared<Modal>();
  m->AddButtons({"Connect", "Cancel"});
  // Starts at -2 so a callback reporting -1 for Esc can be told apart from no callback at all.
  int index = -2;
  std::string label;
  // The done callback gets the chosen button's index and label. Right moves to button 1 ("Cancel")
  // and Left returns to 0 ("Connect").
  m->SetDoneFunc([&](int i, const std::string& l) {
    index = i;
    label = l;
  });
  Press(*m, K(Key::kRight));
  Press(*m, K(Key::kEnter));
  EXPECT_EQ(index, 1);
  EXPECT_EQ(label, "Cancel");
  Press(*m, K(Key::kLeft));
  Press(*m, K(Key::kEnter));
  EXPECT_EQ(label, "Connect");
  // Esc reports index -1 with an empty label rather than any button.
  Press(*m, K(Key::kEsc));
  EXPECT_EQ(index, -1);
  EXPECT_EQ(label, "");
}

TEST(ModalTest, OverAPageLeavesTheRestVisibleAndCanRemoveItself) {
  auto pages = std::make_shared<Pages>();
  auto below = std::make_shared<TextView>();
  below->SetText(std::string(40, '#') + "\n" + std::string(40, '#'));
  auto modal = std::make_shared<Modal>();
  modal->SetText("hi").AddButtons({"OK"});
  // The modal's own done callback removes its page while Pages is still dispatching the Enter key
  // to it.
  modal->SetDoneFunc([&](int, const std::string&) { pages->RemovePage("modal"); });
  pages->AddPage("main", below, true, true);
  pages->AddPage("modal", modal, true, true);
  FocusOn(pages);
  std::string screen = Render(*pages, 40, 10);
  // The first 41 characters are one full 40-column row and its newline, so the modal's box leaves
  // the page's top row of '#' uncovered.
  EXPECT_EQ(screen.substr(0, 41), std::string(40, '#') + "\n");
  EXPECT_NE(screen.find("hi"), std::string::npos);
  // Enter reaches the modal because it is the focused front page, and its only button "OK" fires
  // the callback above.
  Press(*pages, K(Key::kEnter));
  EXPECT_FALSE(pages->HasPage("modal"));
}

// Each test gets a fresh form of three items (input, drop-down, read-only text) followed by two
// buttons. The callbacks record into the string members so tests can check what fired.
class FormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Zero padding puts the first label at column 0, row 0, which the expected renders rely on.
    form_->SetBorderPadding(0, 0, 0, 0);
    // The changed callback copies the whole current text into name_ on every edit.
    form_->AddInputField("Name", "", 8, nullptr, [this](const std::string& t) { name_ = t; });
    // TypingTabbingAndDropDown expects "small0" before any key is pressed, so this callback
    // already runs when initial option 0 is set here.
    form_->AddDropDown("Size", {"small", "large"}, 0,
                       [this](const std::string& t, int i) { size_ = t + std::to_string(i); });
    // Tab and Backtab in TypingTabbingAndDropDown pass over this item, so it never takes the
    // focus.
    form_->AddTextView("Note", "read only", 0, 1, false);
    form_->AddButton("Rent", [this] { pressed_ += "rent"; });
    form_->AddButton("Cancel", [this] { pressed_ += "cancel"; });
    FocusOn(form_);
  }
  std::shared_ptr<Form> form_ = std::make_shared<Form>();
  std::string name_;
  std::string size_;
  std::string pressed_;
};

TEST_F(FormTest, LaysOutLabelsFieldsAndButtons) {
  // Item 0 is the input field because SetUp adds it first; the static cast depends on that order.
  auto input = std::static_pointer_cast<InputField>(form_->GetFormItem(0));
  input->SetPlaceholder("web-1");
  EXPECT_EQ(Render(*form_, 30, 7),
            "Name web-1                    \n"
            "                              \n"
            "Size small ▼                  \n"
            "                              \n"
            "Note read only                \n"
            "                              \n"
            "  Rent      Cancel            \n");
}

// Trace: typing w, é, b and then Backspace removes the last rune 'b', leaving "wé". The 'x' then
// gives "wéx", which name_ holds as UTF-8.
TEST_F(FormTest, TypingTabbingAndDropDown) {
  EXPECT_EQ(size_, "small0");
  for (char32_t c : std::u32string(U"wéb")) {
    Press(*form_, R(c));
  }
  Press(*form_, K(Key::kBackspace));
  Press(*form_, R('x'));
  EXPECT_EQ(name_, "wéx");
  Press(*form_, K(Key::kTab));  // to the drop-down
  // The pair is (form item index, button index), with -1 on the side that holds no focus; item 1
  // is the drop-down.
  EXPECT_EQ(form_->GetFocusedItemIndex(), (std::pair<int, int>{1, -1}));
  Press(*form_, K(Key::kEnter));  // open
  Press(*form_, K(Key::kDown));
  // Enter on the open list picks the highlighted "large", and the callback appends its index 1.
  Press(*form_, K(Key::kEnter));  // choose "large"
  EXPECT_EQ(size_, "large1");
  Press(*form_, K(Key::kTab));  // skips the read-only text
  // Tab from the drop-down skips item 2 and lands on button 0, "Rent", so no form item is focused.
  EXPECT_EQ(form_->GetFocusedItemIndex(), (std::pair<int, int>{-1, 0}));
  Press(*form_, K(Key::kRight));
  Press(*form_, K(Key::kEnter));
  EXPECT_EQ(pressed_, "cancel");
  // From "Cancel" the first Backtab reaches "Rent", and the second skips the text view back to the
  // drop-down.
  Press(*form_, K(Key::kBacktab));
  Press(*form_, K(Key::kBacktab));
  EXPECT_EQ(form_->GetFocusedItemIndex(), (std::pair<int, int>{1, -1}));
}

TEST_F(FormTest, OpenDropDownListIsDrawnOverTheFollowingRows) {
  Press(*form_, K(Key::kTab));
  Press(*form_, K(Key::kEnter));
  std::string screen = Render(*form_, 20, 7);
  // The substring is the whole 20-column row under "Size" plus its newline. The open list's option
  // is drawn there, over the blank row that separates the items.
  EXPECT_EQ(screen.substr(screen.find('\n', screen.find("Size")) + 1, 21),
            "      small         \n");
}

TEST_F(FormTest, ReplaceableOptionsButtonLabelsAndCancel) {
  auto dd = std::static_pointer_cast<DropDown>(form_->GetFormItemByLabel("Size"));
  // Replacing the options with a null handler leaves no option selected, as the next check shows.
  dd->SetOptions({"a", "b", "c"}, nullptr);
  EXPECT_EQ(dd->GetCurrentOption(), (std::pair<int, std::string>{-1, ""}));
  dd->SetCurrentOption(2);
  EXPECT_EQ(dd->GetCurrentOption(), (std::pair<int, std::string>{2, "c"}));
  // size_ still changes, so the callback given to AddDropDown keeps running after SetOptions.
  EXPECT_EQ(size_, "c2");
  form_->GetButton(form_->GetButtonIndex("Rent"))->SetLabel("Renting...");
  EXPECT_NE(Render(*form_, 40, 7).find("Renting..."), std::string::npos);
  bool cancelled = false;
  // Esc on the form runs the cancel function even though the focus sits inside the input field.
  form_->SetCancelFunc([&] { cancelled = true; });
  Press(*form_, K(Key::kEsc));
  EXPECT_TRUE(cancelled);
}

TEST_F(FormTest, RemovingElementsKeepsTheFocusInRange) {
  using Focused = std::pair<int, int>;
  // Focus indices count form items first and then buttons, so with three items index 4 is button
  // 1, "Cancel".
  form_->SetFocus(4);  // Cancel
  form_->RemoveButton(form_->GetButtonIndex("Cancel"));
  EXPECT_EQ(form_->GetButtonCount(), 1);
  EXPECT_EQ(form_->GetButtonIndex("Cancel"), -1);
  EXPECT_EQ(form_->GetButton(1), nullptr);
  auto rent = form_->GetButton(0);
  // Removing the focused button moves the focus to the remaining "Rent" instead of leaving it past
  // the end.
  EXPECT_EQ(form_->GetFocusedItemIndex(), (Focused{-1, 0}));
  EXPECT_TRUE(rent->HasFocus());
  form_->RemoveFormItem(form_->GetFormItemIndex("Size"));
  // Index 7 is past the two remaining items, so this call leaves the count and the focus as they
  // are.
  form_->RemoveFormItem(7);  // none: nothing changes
  EXPECT_EQ(form_->GetFormItemCount(), 2);
  EXPECT_EQ(form_->GetFormItemByLabel("Size"), nullptr);
  EXPECT_EQ(form_->GetFocusedItemIndex(), (Focused{-1, 0}));
  form_->ClearButtons();
  EXPECT_EQ(form_->GetButtonCount(), 0);
  // rent is still held here, so it can be checked after ClearButtons has dropped it and blurred
  // it.
  EXPECT_FALSE(rent->HasFocus());
  form_->Clear(true);
  EXPECT_EQ(form_->GetFormItemCount(), 0);
}

TEST_F(FormTest, InputFieldRejectsWhatTheAcceptanceFunctionRefuses) {
  auto input = std::static_pointer_cast<InputField>(form_->GetFormItem(0));
  // The acceptance function sees the proposed text and the new rune. Limiting the text to 3 bytes
  // lets only "abc" of "abcdef" through.
  input->SetAcceptanceFunc([](const std::string& t, char32_t) { return t.size() <= 3; });
  for (char c : std::string("abcdef")) {
    Press(*form_, R(static_cast<char32_t>(c)));
  }
  EXPECT_EQ(input->GetText(), "abc");
  input->SetText("x\x1b[2Jy\n");
  // SetText strips the ESC and newline. The kept "x[2Jy" is 5 bytes, past the acceptance limit of
  // 3, so SetText is not checked by that function.
  EXPECT_EQ(input->GetText(), "x[2Jy");
}

}  // namespace
}  // namespace skerrymoor::tui
