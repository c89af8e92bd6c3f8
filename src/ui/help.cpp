/*
 * Builds the first-start theme question and the keyboard help page. The static table kHelp lists
 * the help lines, and HelpLines turns each into a tagged string in the colours of a palette.
 * NewHelpView joins them into a scrollable, tag-aware text view that closes on Esc or "q", and
 * NewHelpPage centres that view between spacers. Every builder reads the palette when called, so a
 * palette change needs new widgets.
 */
#include "ui/help.h"

#include "tui/flex.h"
#include "tui/text.h"
#include "ui/theme.h"
#include "ui/views.h"

namespace skerrymoor::ui {

namespace {

// Display columns the key part of a line is padded to; a key this wide or wider gets no padding,
// and its text follows at once.
constexpr int kHelpKeyColumns = 11;

struct HelpLine {
  std::string_view key;  // empty: `text` is the whole line
  std::string_view text;
  // A member of Theme, looked up in whichever palette HelpLines is given, so the table itself
  // holds no colours.
  tui::Color Theme::*color = nullptr;  // a whole line in this role's colour
};

// Lines appear in this order; an entry with an empty key and empty text is a blank line.
constexpr HelpLine kHelp[] = {
    {"", "SKERRYMOOR - Keyboard Shortcuts", &Theme::Heading},
    {"", ""},
    {"", "Navigation", &Theme::Emphasis},
    {"Tab", "Switch focus between panels"},
    {"↑/↓", "Navigate lists"},
    {"Enter", "Select / Open details"},
    {"Esc", "Cancel / Close modal / Back"},
    {"", ""},
    {"", "Dashboard Actions", &Theme::Emphasis},
    {"R", "Rent a new BOX"},
    {"O", "Open Offers/Market"},
    {"D", "Delete selected BOX"},
    {"P", "Power on/off BOX"},
    {"M", "Mutate (resize) BOX"},
    {"S", "SSH into BOX"},
    {"F", "Refresh/sync"},
    {"", ""},
    {"", "Market View", &Theme::Emphasis},
    {"/", "Jump to search"},
    {"L", "Jump to list"},
    {"s", "Cycle sort column"},
    {"S", "Reverse sort"},
    {"F", "Refresh offers (force fetch)"},
    {"", ""},
    {"", "Other", &Theme::Emphasis},
    {"H, ?", "Show this help"},
    {"Q", "Quit"},
    {"", ""},
    {"", "Press Esc to close, ↑/↓ to scroll...", &Theme::Hint},
};

}  // namespace

std::shared_ptr<tui::Modal> NewThemeQuestionModal(
    std::function<void(int index, std::string label)> onChoice) {
  Theme t = GetTheme();
  auto modal = std::make_shared<tui::Modal>();
  modal->SetText(std::string(kThemeQuestionText)).AddButtons({"Dark Mode", "Light Mode"});
  modal->SetBackgroundColor(t.DialogBg).SetBorderColor(t.DialogBorder);
  modal->SetTextColor(t.Text).SetButtonBackgroundColor(t.ButtonBg).SetButtonTextColor(t.ButtonFg);
  modal->SetButtonActivatedStyle(tui::Style{t.ButtonBg, t.ButtonFg, tui::kAttrNone});
  modal->SetDoneFunc([onChoice = std::move(onChoice)](int index, const std::string& label) {
    if (onChoice) {
      onChoice(index, label);
    }
  });
  return modal;
}

tui::PrimitivePtr NewThemeQuestion(std::function<void(int index, std::string label)> onChoice) {
  return NewThemeQuestionModal(std::move(onChoice));
}

// Index 1 is the second button; 0 and the cancel index -1 both give "dark".
std::string ThemeChoice(int index) { return index == 1 ? "light" : "dark"; }

std::vector<std::string> HelpLines(const Theme& t) {
  std::vector<std::string> lines;
  for (const HelpLine& l : kHelp) {
    if (l.color != nullptr) {
      lines.push_back(Colored(t.*l.color, l.text));
      continue;
    }
    if (l.key.empty()) {
      lines.emplace_back(l.text);
      continue;
    }
    // StringWidth counts display columns, not bytes, so a multi-byte key such as the arrows is
    // padded by its width. For "Tab" (3 columns) the pad is 8, giving two blanks, "Tab", eight
    // blanks and the text.
    int pad = std::max(0, kHelpKeyColumns - tui::StringWidth(l.key));
    lines.push_back("  " + std::string(l.key) + std::string(static_cast<size_t>(pad), ' ') +
                    std::string(l.text));
  }
  return lines;
}

std::shared_ptr<tui::TextView> NewHelpView(std::function<void()> onClose) {
  Theme t = GetTheme();
  auto view = std::make_shared<tui::TextView>();
  // Dynamic colours make the tags from HelpLines take effect, and word wrap keeps long lines
  // inside the fixed-width frame.
  view->SetTextAlign(tui::Align::kLeft)
      .SetDynamicColors(true)
      .SetScrollable(true)
      .SetWordWrap(true)
      .SetBorder(true)
      .SetTitle(" HELP ")
      .SetTitleAlign(tui::Align::kCenter)
      .SetTitleColor(t.Title)
      .SetBorderColor(t.DialogBorder)
      .SetBackgroundColor(t.DialogBg);
  view->SetTextColor(t.Text);
  std::string text;
  for (const auto& line : HelpLines(t)) {
    if (!text.empty()) {
      text += '\n';
    }
    text += line;
  }
  view->SetText(std::move(text));
  view->SetInputCapture(
      [onClose = std::move(onClose)](const tui::KeyEvent& key) -> std::optional<tui::KeyEvent> {
        // Esc and "q" are consumed even without a callback; every other key goes on to the view,
        // which scrolls.
        if (key.key == tui::Key::kEsc || key.IsRune('q')) {
          if (onClose) {
            onClose();
          }
          return std::nullopt;
        }
        return key;  // scrolling
      });
  return view;
}

// The inner column-direction flex gives the view kHelpWidth columns between equal spacers. The
// outer row-direction flex gives it 3 parts of the height to each spacer's 1, so three fifths of
// the screen.
tui::PrimitivePtr NewHelpPage(std::function<void()> onClose) {
  Theme t = GetTheme();
  auto view = NewHelpView(std::move(onClose));
  auto row = std::make_shared<tui::Flex>();
  row->SetDirection(tui::Flex::kColumn);
  row->SetBackgroundColor(t.Background);
  row->AddItem(Spacer(t.Background), 0, 1, false)
      .AddItem(view, kHelpWidth, 0, true)
      .AddItem(Spacer(t.Background), 0, 1, false);
  auto page = std::make_shared<tui::Flex>();
  page->SetDirection(tui::Flex::kRow);
  page->SetBackgroundColor(t.Background);
  page->AddItem(Spacer(t.Background), 0, 1, false)
      .AddItem(row, 0, 3, true)
      .AddItem(Spacer(t.Background), 0, 1, false);
  return page;
}

}  // namespace skerrymoor::ui
