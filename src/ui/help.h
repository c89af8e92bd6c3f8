// The first-start theme question and the keyboard help page. The shell
// (app.cpp) shows them, saves the choice and re-colours its widgets.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tui/box.h"
#include "tui/modal.h"
#include "tui/text_view.h"
#include "ui/theme.h"

namespace skerrymoor::ui {

// Shown before any palette is chosen, so in the dark one: its tags are fixed.
inline constexpr std::string_view kThemeQuestionText =
    "Welcome to Skerrymoor!\n\nChoose your terminal color scheme:\n\n"
    "[yellow]Dark Mode[-]: Best for dark terminal backgrounds\n"
    "[yellow]Light Mode[-]: Best for light terminal backgrounds\n\n"
    "(This choice is saved and won't be asked again)";
inline constexpr int kHelpWidth = 55;

// The modal with the buttons "Dark Mode" and "Light Mode" in the current
// palette. `onChoice` gets the chosen button's index and label, or (-1, "")
// when the modal is cancelled. UI loop (or before Run).
std::shared_ptr<tui::Modal> NewThemeQuestionModal(
    std::function<void(int index, std::string label)> onChoice);
// The theme to save for a button index: "light" for the second button,
// "dark" for anything else (a cancel too).
std::string ThemeChoice(int index);

// The help text, line by line, tagged with the colours of `t`: key lines are
// two blanks, the key padded to 11 columns, then what it does.
std::vector<std::string> HelpLines(const Theme& t);
// The bordered help text view alone (title " HELP "): Esc or "q" call
// `onClose`, other keys scroll.
std::shared_ptr<tui::TextView> NewHelpView(std::function<void()> onClose);

}  // namespace skerrymoor::ui
