/*
 * Keeps two constant palettes and an atomic pointer to the selected one, shared by every thread.
 * Select stores that pointer. GetTheme returns a copy and, on first use only, picks a palette from
 * the saved settings with a compare-exchange so that a selection made at the same time wins.
 * SetTheme selects before it saves, so the palette changes even when saving fails. The tag helpers
 * turn a colour into the name used inside Colored's tags, and NewDialogForm reads the palette
 * once, when the form is built.
 */
#include "ui/theme.h"

#include <fmt/format.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <utility>

#include "startup/settings.h"

namespace skerrymoor::ui {

namespace {

using tui::Color;

// Pal wraps a standard index 0-15. Hex splits 0xRRGGBB into its three bytes, so 0x008b8b gives (0,
// 139, 139).
constexpr Color Pal(int index) { return Color::Standard(index); }
constexpr Color Hex(uint32_t rgb) {
  return Color::Rgb(static_cast<int>((rgb >> 16) & 255), static_cast<int>((rgb >> 8) & 255),
                    static_cast<int>(rgb & 255));
}

// Chosen for every name except exactly "light", including an empty or unknown name.
constexpr Theme kDark{
    .Background = Pal(0),
    .HeaderBg = Hex(0x00008b),
    .FooterBg = Pal(0),
    .Border = Hex(0x008b8b),
    .Title = Hex(0x008b8b),
    .DialogBg = Pal(0),
    .DialogBorder = Hex(0x008b8b),
    .SelectedBg = Hex(0x00008b),
    .SelectedFg = Pal(15),
    .ButtonBg = Hex(0x00008b),
    .ButtonFg = Pal(15),
    .FieldBg = Pal(0),
    .FieldFg = Pal(15),
    .Label = Pal(11),
    .TableHeaderBg = Hex(0xffa500),
    .TableHeaderFg = Pal(0),
    .SortedHeaderBg = Hex(0xff8c00),
    .SortedHeaderFg = Pal(15),
    .Text = Pal(15),
    .Accent = Pal(11),
    .Muted = Hex(0xa9a9a9),
    .PriceText = Pal(2),
    .Warning = Hex(0xff8c00),
    .Error = Pal(9),
    .Info = Hex(0x008b8b),
    .Running = Pal(2),
    .Stopped = Pal(8),
    .Heading = Pal(11),
    .Emphasis = Pal(2),
    .Hint = Pal(8),
};

// Chosen only for the exact name "light".
constexpr Theme kLight{
    .Background = Hex(0xc8d7e6),
    .HeaderBg = Hex(0xaabed2),
    .FooterBg = Hex(0xaabed2),
    .Border = Hex(0x0096b4),
    .Title = Hex(0xc80064),
    .DialogBg = Hex(0xdce6f0),
    .DialogBorder = Hex(0x0096b4),
    .SelectedBg = Hex(0x0078a0),
    .SelectedFg = Pal(15),
    .ButtonBg = Hex(0xd7e1eb),
    .ButtonFg = Hex(0x141e32),
    .FieldBg = Hex(0xe6f0fa),
    .FieldFg = Hex(0x141e32),
    .Label = Hex(0xc83278),
    .TableHeaderBg = Hex(0x55697d),
    .TableHeaderFg = Hex(0xf5f8fc),
    .SortedHeaderBg = Hex(0x0078a0),
    .SortedHeaderFg = Pal(15),
    .Text = Hex(0x141e32),
    .Accent = Hex(0xc80064),
    .Muted = Hex(0x506482),
    .PriceText = Hex(0x00a050),
    .Warning = Hex(0xa05f00),
    .Error = Hex(0xc83232),
    .Info = Hex(0x0082c8),
    .Running = Hex(0x00b464),
    .Stopped = Hex(0x647896),
    // Dark enough to read on every light background (Background, DialogBg
    // and the bars), which PriceText and Stopped are not.
    .Heading = Hex(0x8c004b),
    .Emphasis = Hex(0x00502d),
    .Hint = Hex(0x46556e),
};

// The usual RGB values of the 16 standard colours.
constexpr std::array<uint32_t, 16> kStandardRgb = {
    0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0xc0c0c0,
    0x808080, 0xff0000, 0x00ff00, 0xffff00, 0x0000ff, 0xff00ff, 0x00ffff, 0xffffff,
};

// colorToTag scans this list in order and matches by exact colour equality, so Pal(15) becomes
// "white", while Hex(0xffffff), which is the same shade, is not listed and becomes "#ffffff".
constexpr std::array<std::pair<Color, const char*>, 16> kTagNames = {{
    {Pal(0), "black"},
    {Pal(2), "green"},
    {Pal(5), "purple"},
    {Pal(6), "teal"},
    {Pal(8), "gray"},
    {Pal(9), "red"},
    {Pal(11), "yellow"},
    {Pal(12), "blue"},
    {Pal(14), "aqua"},
    {Pal(15), "white"},
    {Hex(0x00008b), "darkblue"},
    {Hex(0x008b8b), "darkcyan"},
    {Hex(0x8b008b), "darkmagenta"},
    {Hex(0xa9a9a9), "darkgray"},
    {Hex(0xff8c00), "darkorange"},
    {Hex(0xffa500), "orange"},
}};

// nullptr until the first selection; then one of the two constants.
std::atomic<const Theme*> current{nullptr};

// The pointer always refers to one of the two static constants, so a reader can never see a
// palette that has been destroyed.
const Theme& Select(std::string_view name) {
  const Theme& t = name == "light" ? kLight : kDark;
  current.store(&t);
  return t;
}

}  // namespace

const Theme& DarkTheme() { return kDark; }
const Theme& LightTheme() { return kLight; }

void InitTheme(std::string_view name) { Select(name); }

Theme GetTheme() {
  // Once anything is selected this is the only path taken, and the settings are not read again
  // until ResetThemeForTesting clears the pointer.
  if (const Theme* t = current.load()) {
    return *t;
  }
  auto loaded = startup::LoadSettings();
  // A settings file that cannot be read counts as no saved theme, which gives the dark palette.
  std::string_view saved = loaded.error ? std::string_view() : loaded.settings.Theme;
  const Theme& chosen = saved == "light" ? kLight : kDark;
  // A selection made meanwhile by another thread wins over the file.
  const Theme* expected = nullptr;
  // When another thread has stored a pointer meanwhile, the exchange fails and leaves that pointer
  // in place; the load below returns whichever pointer won.
  current.compare_exchange_strong(expected, &chosen);
  return *current.load();
}

common::Status SetTheme(std::string_view name) {
  // Selecting first means a failed load or save cannot undo the change on screen.
  Select(name);
  auto loaded = startup::LoadSettings();
  // Only Theme is replaced, so the other fields as loaded are written back unchanged.
  loaded.settings.Theme = std::string(name);
  return startup::SaveSettings(loaded.settings);
}

void ResetThemeForTesting() { current.store(nullptr); }

std::string colorToHex(Color c) {
  uint32_t rgb = 0;
  if (c.GetKind() == Color::Kind::kStandard) {
    // The mask keeps the index inside the 16-entry table. For example, Pal(11) gives 0xffff00,
    // which becomes "#ffff00".
    rgb = kStandardRgb[c.Value() & 15];
  } else if (c.GetKind() == Color::Kind::kRgb) {
    // Any other kind of colour leaves rgb at 0 and comes out as "#000000".
    rgb = c.Value();
  }
  // The six-digit zero padding keeps leading zeros, so 0x008b8b prints as "#008b8b".
  return fmt::format("#{:06x}", rgb);
}

std::string colorToTag(Color c) {
  for (const auto& [color, name] : kTagNames) {
    if (color == c) {
      return name;
    }
  }
  return colorToHex(c);
}

std::string Colored(Color c, std::string_view text) {
  // For example, Colored(Pal(11), "x") gives "[yellow]x[-]".
  return fmt::format("[{}]{}[-]", colorToTag(c), text);
}

std::shared_ptr<tui::Form> NewDialogForm() {
  Theme t = GetTheme();
  auto f = std::make_shared<tui::Form>();
  f->SetBorder(true)
      .SetTitleAlign(tui::Align::kCenter)
      .SetTitleColor(t.Title)
      .SetBorderColor(t.DialogBorder)
      .SetBackgroundColor(t.DialogBg);
  f->SetFieldBackgroundColor(t.FieldBg).SetFieldTextColor(t.FieldFg).SetLabelColor(t.Label);
  f->SetButtonStyle(tui::Style{t.ButtonFg, t.ButtonBg, tui::kAttrNone});
  // The activated style swaps foreground and background, so a focused button shows in inverted
  // colours.
  f->SetButtonActivatedStyle(tui::Style{t.ButtonBg, t.ButtonFg, tui::kAttrNone});
  return f;
}

tui::PrimitivePtr Spacer(tui::Color bg) {
  auto s = std::make_shared<tui::Box>();
  s->SetBackgroundColor(bg);
  return s;
}

}  // namespace skerrymoor::ui
