/*
 * Tests the first-start theme question modal, the help text lines and the scrollable help page, in
 * both palettes wherever colours matter. Find and FindText locate a rune or a text in a rendered
 * tui::Buffer, so each test can read the style of the cell there. ThemeQuestionTest sets the
 * palette from the test parameter and keeps it in theme_, and HelpPageTest reuses that setup. The
 * modal tests check its wording, its button colours, the index and label reported for each key,
 * and that choosing light saves the setting and recolours a log viewer. The help tests check
 * HelpLines exactly, the page's size and position across widths, and which keys close or scroll
 * the page.
 */
#include "ui/help.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "running_app.h"
#include "startup/settings.h"
#include "tui/render.h"
#include "tui/text.h"
#include "ui/logs.h"
#include "ui/theme.h"
#include "ui/views.h"
#include "ui_fixture.h"

namespace skerrymoor::ui {
namespace {

using tui::testing::K;
using tui::testing::Press;
using tui::testing::R;
using tui::testing::RenderBuffer;

// The first cell at or after row `y` whose rune is `r` (x, y), or (-1, -1).
std::pair<int, int> Find(const tui::Buffer& b, char32_t r, int fromY = 0) {
  // Scans row by row from fromY and left to right, so the match returned is the topmost, then the
  // leftmost.
  for (int y = fromY; y < b.Height(); ++y) {
    for (int x = 0; x < b.Width(); ++x) {
      if (b.At(x, y).rune == r) {
        return {x, y};
      }
    }
  }
  return {-1, -1};
}

// Where the text starts in the dump (x, y), or (-1, -1).
std::pair<int, int> FindText(const tui::Buffer& b, std::string_view text) {
  // Works on the dump, where byte offsets differ from columns for multi-byte runes. y counts the
  // newlines before the match, and x is the display width of that line up to the match. Only the
  // first occurrence in the whole dump is found.
  std::string dump = b.Dump();
  size_t pos = dump.find(text);
  if (pos == std::string::npos) {
    return {-1, -1};
  }
  size_t lineStart = dump.rfind('\n', pos);
  // When no newline comes before the match, the match lies on the first line, which starts at
  // offset 0.
  lineStart = lineStart == std::string::npos ? 0 : lineStart + 1;
  int y = static_cast<int>(std::count(dump.begin(), dump.begin() + static_cast<long>(pos), '\n'));
  int x = tui::StringWidth(std::string_view(dump).substr(lineStart, pos - lineStart));
  return {x, y};
}

// The palette name comes from the test parameter, and theme_ keeps the palette that every expected
// colour is read from.
class ThemeQuestionTest : public ConfigDirTest, public ::testing::WithParamInterface<std::string> {
 protected:
  void SetUp() override {
    ConfigDirTest::SetUp();
    InitTheme(GetParam());
    theme_ = GetTheme();
  }
  Theme theme_;
};

TEST_P(ThemeQuestionTest, TextButtonsAndColours) {
  auto modal = NewThemeQuestionModal(nullptr);
  // screen.find only matches a sentence that lies whole on one row of the dump, so the 160-column
  // width gives the longest lines room.
  tui::Buffer b = RenderBuffer(*modal, 160, 24);
  std::string screen = b.Dump();
  for (const char* text : {"Welcome to Skerrymoor!", "Choose your terminal color scheme:",
                           "Dark Mode: Best for dark terminal backgrounds",
                           "Light Mode: Best for light terminal backgrounds",
                           "(This choice is saved and won't be asked again)"}) {
    EXPECT_NE(screen.find(text), std::string::npos) << text << "\n" << screen;
  }
  auto corner = Find(b, U'┌');
  ASSERT_GE(corner.first, 0);
  EXPECT_EQ(b.At(corner.first, corner.second).style.fg, theme_.DialogBorder);
  // One cell diagonally inside the top-left corner is the dialog body, which carries DialogBg.
  EXPECT_EQ(b.At(corner.first + 1, corner.second + 1).style.bg, theme_.DialogBg);
  auto welcome = FindText(b, "Welcome");
  EXPECT_EQ(b.At(welcome.first, welcome.second).style.fg, theme_.Text);
  // "Dark Mode" inside the text is yellow by its tag.
  auto darkInText = FindText(b, "Dark Mode:");
  EXPECT_EQ(b.At(darkInText.first, darkInText.second).style.fg, tui::kYellow);
  // The buttons: the focused first one swapped, the other ButtonFg on ButtonBg.
  auto dark = FindText(b, "Dark Mode  ");
  // The two trailing spaces tell a button label apart from the same words in the text lines, where
  // a colon follows them.
  auto light = FindText(b, "Light Mode  ");
  ASSERT_GE(dark.first, 0);
  ASSERT_GE(light.first, 0);
  EXPECT_EQ(b.At(dark.first, dark.second).style.fg, theme_.ButtonBg);
  EXPECT_EQ(b.At(dark.first, dark.second).style.bg, theme_.ButtonFg);
  EXPECT_EQ(b.At(light.first, light.second).style.fg, theme_.ButtonFg);
  EXPECT_EQ(b.At(light.first, light.second).style.bg, theme_.ButtonBg);
}

// Enter on the focused first button reports 0 with its label. Right then Enter reports 1. Esc
// reports -1 with an empty label, and ThemeChoice maps that -1 to dark, so cancelling picks dark.
TEST_P(ThemeQuestionTest, ButtonsGiveTheChoiceCancelMeansDark) {
  std::vector<std::pair<int, std::string>> got;
  auto modal = NewThemeQuestionModal([&](int i, std::string l) { got.emplace_back(i, l); });
  Press(*modal, K(tui::Key::kEnter));
  Press(*modal, K(tui::Key::kRight));
  Press(*modal, K(tui::Key::kEnter));
  Press(*modal, K(tui::Key::kEsc));
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], (std::pair<int, std::string>{0, "Dark Mode"}));
  EXPECT_EQ(got[1], (std::pair<int, std::string>{1, "Light Mode"}));
  EXPECT_EQ(got[2], (std::pair<int, std::string>{-1, ""}));
  EXPECT_EQ(ThemeChoice(0), "dark");
  EXPECT_EQ(ThemeChoice(1), "light");
  EXPECT_EQ(ThemeChoice(-1), "dark");
}

TEST_P(ThemeQuestionTest, ChoosingLightSavesItAndTheLogPanelTakesTheLightPalette) {
  RunningApp app(70, 6);
  auto viewer = NewLogViewer(app.App());
  // The callback does what the first start does: SetTheme stores the choice, which reloading the
  // settings confirms, and ApplyTheme repaints an existing log viewer.
  auto modal = NewThemeQuestionModal([&](int index, std::string) {
    ASSERT_TRUE(SetTheme(ThemeChoice(index)));
    viewer->ApplyTheme();
  });
  Press(*modal, K(tui::Key::kRight));
  Press(*modal, K(tui::Key::kEnter));
  EXPECT_EQ(startup::LoadSettings().settings.Theme, "light");
  EXPECT_EQ(GetTheme(), LightTheme());
  tui::Buffer b = RenderBuffer(*viewer->GetView(), 70, 6);
  // The viewer's first cell takes the light PriceText on Background after ApplyTheme, whichever
  // palette the test started with.
  EXPECT_EQ(b.At(0, 0).style.fg, LightTheme().PriceText);
  EXPECT_EQ(b.At(0, 0).style.bg, LightTheme().Background);
  // The title embeds the Muted role as a colour tag, so finding the light tag shows that the title
  // was rebuilt as well.
  EXPECT_NE(viewer->GetTextView()->GetTitle().find(colorToTag(LightTheme().Muted)),
            std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Palettes, ThemeQuestionTest, ::testing::Values("dark", "light"));

// HelpLines is compared line for line, so a new or moved shortcut must appear here in the same
// place. The dark palette keeps the plain yellow, green and gray tags.
TEST(HelpTextTest, EveryKeyInOrder) {
  const std::vector<std::string> want = {
      "[yellow]SKERRYMOOR - Keyboard Shortcuts[-]",
      "",
      "[green]Navigation[-]",
      "  Tab        Switch focus between panels",
      "  ↑/↓        Navigate lists",
      "  Enter      Select / Open details",
      "  Esc        Cancel / Close modal / Back",
      "",
      "[green]Dashboard Actions[-]",
      "  R          Rent a new BOX",
      "  O          Open Offers/Market",
      "  D          Delete selected BOX",
      "  P          Power on/off BOX",
      "  M          Mutate (resize) BOX",
      "  S          SSH into BOX",
      "  F          Refresh/sync",
      "",
      "[green]Market View[-]",
      "  /          Jump to search",
      "  L          Jump to list",
      "  s          Cycle sort column",
      "  S          Reverse sort",
      "  F          Refresh offers (force fetch)",
      "",
      "[green]Other[-]",
      "  H, ?       Show this help",
      "  Q          Quit",
      "",
      "[gray]Press Esc to close, ↑/↓ to scroll...[-]",
  };
  EXPECT_EQ(HelpLines(DarkTheme()), want);

  // The light palette: the same lines, tagged with its roles.
  std::vector<std::string> light = want;
  const Theme& t = LightTheme();
  // Builds the light expectation by replacing only a leading yellow, green or gray tag with
  // colorToTag of Heading, Emphasis or Hint. Closing [-] tags and untagged lines stay unchanged.
  for (std::string& line : light) {
    for (const auto& [tag, role] :
         {std::pair{"[yellow]", t.Heading}, {"[green]", t.Emphasis}, {"[gray]", t.Hint}}) {
      if (line.starts_with(tag)) {
        line = "[" + colorToTag(role) + "]" + line.substr(std::string_view(tag).size());
      }
    }
  }
  EXPECT_EQ(HelpLines(t), light);
  // Pins one converted line literally, so a change to colorToTag's format or to the light Heading
  // shows up here too.
  EXPECT_EQ(light[0], "[#8c004b]SKERRYMOOR - Keyboard Shortcuts[-]");
}

// Same setup as ThemeQuestionTest, under its own name so it gets its own palette instantiation.
class HelpPageTest : public ThemeQuestionTest {};

// The left edge is (width - kHelpWidth) / 2 with integer division. With 55 columns, as the test
// name says, the edges are 12, 32 and 1, so even at 57 columns the page keeps its full width.
TEST_P(HelpPageTest, CentredFiftyFiveColumnsWideInEveryWidth) {
  for (int width : {80, 120, 57}) {
    auto page = NewHelpPage(nullptr);
    tui::Buffer b = RenderBuffer(*page, width, 25);
    auto left = Find(b, U'┌');
    auto right = Find(b, U'┐');
    ASSERT_GE(left.first, 0) << width;
    EXPECT_EQ(right.first - left.first + 1, kHelpWidth) << width;
    EXPECT_EQ(left.first, (width - kHelpWidth) / 2) << width;
    // Three fifths of the height, between two equal spacers.
    auto bottom = Find(b, U'└');
    // With height 25, three fifths is 15 rows, running from 5 to 19, with five spacer rows above
    // and four below.
    EXPECT_EQ(left.second, 5);
    EXPECT_EQ(bottom.second, 19);
    // Colours: spacers Background, border DialogBorder, title Title, text Text on DialogBg.
    EXPECT_EQ(b.At(0, 0).style.bg, theme_.Background);
    EXPECT_EQ(b.At(left.first, left.second).style.fg, theme_.DialogBorder);
    auto title = FindText(b, "HELP");
    EXPECT_EQ(b.At(title.first, title.second).style.fg, theme_.Title);
    auto tab = FindText(b, "Tab ");
    EXPECT_EQ(b.At(tab.first, tab.second).style.fg, theme_.Text);
    EXPECT_EQ(b.At(tab.first, tab.second).style.bg, theme_.DialogBg);
    auto heading = FindText(b, "SKERRYMOOR - Keyboard Shortcuts");
    EXPECT_EQ(heading.first, left.first + 1);  // left aligned
  }
}

// The tagged lines take the palette's roles: yellow, green and gray in the
// dark palette as always, dark readable colours in the light one.
TEST_P(HelpPageTest, HeadingSectionsAndHintInThePalette) {
  auto page = NewHelpPage(nullptr);
  tui::Buffer b = RenderBuffer(*page, 80, 60);  // every line in view
  // Tagged lines take their role colours, untagged text such as Tab takes Text, and every one of
  // them sits on DialogBg.
  const std::pair<const char*, tui::Color> cases[] = {
      {"SKERRYMOOR - Keyboard Shortcuts", theme_.Heading},
      {"Navigation", theme_.Emphasis},
      {"Dashboard Actions", theme_.Emphasis},
      {"Market View", theme_.Emphasis},
      {"Other", theme_.Emphasis},
      {"Press Esc to close", theme_.Hint},
      {"Tab ", theme_.Text},
  };
  for (const auto& [text, color] : cases) {
    auto at = FindText(b, text);
    ASSERT_GE(at.first, 0) << text << "\n" << b.Dump();
    EXPECT_EQ(b.At(at.first, at.second).style.fg, color) << text;
    EXPECT_EQ(b.At(at.first, at.second).style.bg, theme_.DialogBg) << text;
  }
}

// Two Down presses scroll the heading out of a 20-row view. Esc and q each make Press return true
// and call the callback once, which brings the count to 2.
TEST_P(HelpPageTest, EscOrQCloseOtherKeysScroll) {
  int closed = 0;
  auto page = NewHelpPage([&] { ++closed; });
  tui::testing::FocusOn(page);
  auto before = RenderBuffer(*page, 80, 20).Dump();
  EXPECT_NE(before.find("SKERRYMOOR - Keyboard Shortcuts"), std::string::npos);
  Press(*page, K(tui::Key::kDown));
  Press(*page, K(tui::Key::kDown));
  auto after = RenderBuffer(*page, 80, 20).Dump();
  EXPECT_EQ(after.find("SKERRYMOOR - Keyboard Shortcuts"), std::string::npos) << after;
  EXPECT_EQ(closed, 0);
  EXPECT_TRUE(Press(*page, K(tui::Key::kEsc)));
  EXPECT_TRUE(Press(*page, R('q')));
  EXPECT_EQ(closed, 2);
}

INSTANTIATE_TEST_SUITE_P(Palettes, HelpPageTest, ::testing::Values("dark", "light"));

}  // namespace
}  // namespace skerrymoor::ui
