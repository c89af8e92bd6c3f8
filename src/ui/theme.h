// The dashboard's two palettes (dark and light) and the current one. Every
// view takes its colours from the current palette by role, never by name.
// Texts with colour tags take them the same way: they are built from a Theme
// (Colored, colorToTag) when shown, and keep those tags until built again.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "common/error.h"
#include "tui/color.h"
#include "tui/form.h"

namespace skerrymoor::ui {

struct Theme {
  tui::Color Background;
  tui::Color HeaderBg;
  tui::Color FooterBg;
  tui::Color Border;
  tui::Color Title;
  tui::Color DialogBg;
  tui::Color DialogBorder;
  tui::Color SelectedBg;
  tui::Color SelectedFg;
  tui::Color ButtonBg;
  tui::Color ButtonFg;
  tui::Color FieldBg;
  tui::Color FieldFg;
  tui::Color Label;
  tui::Color TableHeaderBg;
  tui::Color TableHeaderFg;
  tui::Color SortedHeaderBg;
  tui::Color SortedHeaderFg;
  tui::Color Text;
  tui::Color Accent;
  tui::Color Muted;
  tui::Color PriceText;
  tui::Color Warning;
  tui::Color Error;
  tui::Color Info;
  tui::Color Running;
  tui::Color Stopped;
  // Colours inside tagged texts (see Colored): the program's name heading a
  // text, section heads and the footer's total, hints and placeholder lines.
  tui::Color Heading;
  tui::Color Emphasis;
  tui::Color Hint;

  friend bool operator==(const Theme&, const Theme&) = default;
};

const Theme& DarkTheme();
const Theme& LightTheme();

// Selects the light palette for exactly "light", the dark one otherwise;
// saves nothing. Any thread.
void InitTheme(std::string_view name);
// The current palette. On first use (nothing selected yet) it follows the
// saved settings: "light" selects the light palette, anything else (or a
// settings file that cannot be read) the dark one. Any thread; the copy
// returned stays valid whatever is selected later.
Theme GetTheme();
// Selects like InitTheme, then stores `name` as the settings' theme. The
// selection stays in effect when the save fails; the save's error is returned.
common::Status SetTheme(std::string_view name);
// Forgets the selection, so the next GetTheme reads the settings again. Tests.
void ResetThemeForTesting();

// The name of `c` inside a colour tag ("yellow", "darkgray", "#0078a0"):
// the palette's named colours by name, every other colour as "#rrggbb".
std::string colorToTag(tui::Color c);
// "#rrggbb"; a standard colour is first resolved to its usual RGB value.
std::string colorToHex(tui::Color c);
// `text` between the colour tag of `c` and "[-]": Colored(t.Hint, "(none)").
// `text` is taken as tagged text: untrusted text must be escaped first.
std::string Colored(tui::Color c, std::string_view text);

// A bordered form in the current palette's dialog colours (title centred),
// the look of every dialog of the dashboard.
std::shared_ptr<tui::Form> NewDialogForm();

// An empty filler of the colour `bg`, for the gaps of a layout.
tui::PrimitivePtr Spacer(tui::Color bg);

}  // namespace skerrymoor::ui
