/*
 * Tests the start-up console helpers by writing into an ostringstream and comparing the exact
 * bytes, colour codes and padding included. It covers the fixed banner and section pieces, one
 * provider status line per state, removal of terminal control sequences from message text, and
 * MultiSpinner: how it formats and truncates lines, picks animation glyphs and draws frames with
 * and without a terminal. It also covers PlainConsoleFilter, which strips escape sequences from
 * whatever passes through a stream.
 */
#include "startup/console.h"

#include <gtest/gtest.h>

#include <sstream>

namespace skerrymoor::startup {
namespace {

// The cases also fix the priority between states: not installed first, then needs auth even when
// configured, online with an optional grey detail in brackets, configured, and finally offline.
// Names are padded to one fixed column.
TEST(ConsoleTest, ProviderLinesPickTheFirstMatchingState) {
  struct Case {
    const char* name;
    ProviderStatus status;
    std::string expected;
  };
  const Case cases[] = {
      {"not installed",
       {"AWS", false, false, false, false, true, ""},
       "  AWS                \033[90m○\033[0m \033[90mnot installed\033[0m\n"},
      {"needs auth wins over configured",
       {"Azure", true, true, false, true, false, "x"},
       "  Azure              \033[33m!\033[0m \033[33mneeds auth\033[0m\n"},
      {"online with detail",
       {"Google Cloud", true, true, true, false, false, "my-proj"},
       "  Google Cloud       \033[32m✓\033[0m \033[32monline\033[0m \033[90m(my-proj)\033[0m\n"},
      {"online without detail",
       {"Vultr", true, true, true, false, false, ""},
       "  Vultr              \033[32m✓\033[0m \033[32monline\033[0m\n"},
      {"configured",
       {"Hetzner", true, true, false, false, false, ""},
       "  Hetzner            \033[33m!\033[0m \033[33mconfigured\033[0m\n"},
      {"offline",
       {"Hetzner", true, false, false, false, false, ""},
       "  Hetzner            \033[31m✗\033[0m \033[31moffline\033[0m\n"},
  };
  for (const auto& c : cases) {
    std::ostringstream out;
    PrintProviderStatus(c.status, out);
    EXPECT_EQ(out.str(), c.expected) << c.name;
  }
}

// out.str("") empties the buffer between pieces so each comparison sees only its own output.
TEST(ConsoleTest, FixedPieces) {
  std::ostringstream out;
  PrintHeader(out);
  EXPECT_EQ(out.str(),
            "\n\033[1;36m╔═══════════════════════════════════════╗\033[0m\n"
            "\033[1;36m║\033[0m       \033[1;37mSKERRYMOOR\033[0m Starting Up...       "
            "\033[1;36m║\033[0m\n"
            "\033[1;36m╚═══════════════════════════════════════╝\033[0m\n\n");
  out.str("");
  PrintSection("Final Status", out);
  EXPECT_EQ(out.str(), "\n\033[1;90m─── Final Status ───\033[0m\n\n");
  out.str("");
  PrintSuccess("AWS CLI installed", out);
  PrintInfo("AWS CLI not installed", out);
  PrintError("Installation failed: x", out);
  EXPECT_EQ(out.str(),
            "  \033[32m✓\033[0m AWS CLI installed\n"
            "  \033[33m!\033[0m AWS CLI not installed\n"
            "  \033[31m✗\033[0m Installation failed: x\n");
  out.str("");
  PrintMarketReady(out);
  EXPECT_EQ(out.str(), "\n\033[1;32m  Market is live. Launching SKERRYMOOR...\033[0m\n\n");
}

// The title-change, clear-screen and colour sequences vanish while their visible text stays. The
// embedded newline is kept, the trailing carriage return is dropped, and PrintError adds its own
// closing newline.
TEST(ConsoleTest, ToolTextInAMessageIsCleaned) {
  // A failing sign-in's answer: a title change, a screen clear and a fake
  // green line; the lines themselves stay.
  std::ostringstream out;
  PrintError(
      "Authentication failed: failed to create context: exit status 1: "
      "\033]0;owned\007\033[2J\033[32mtoken accepted\033[0m\nsecond line\r",
      out);
  EXPECT_EQ(out.str(),
            "  \033[31m✗\033[0m Authentication failed: failed to create context: exit status 1: "
            "token accepted\nsecond line\n");
}

// formatLine takes a line index and a frame number. Example: 45 characters are cut to 37 plus
// "..." for exactly 40; 40 characters pass unchanged.
TEST(SpinnerTest, LinesAreTruncatedAndPaddedToFortyColumns) {
  std::ostringstream out;
  MultiSpinner spinner({"AWS"}, out, false);
  std::string fortyFive(45, 'a');
  spinner.MarkDone("AWS", fortyFive);
  EXPECT_EQ(spinner.formatLine(0, 0), "  \033[32m✓\033[0m " + std::string(37, 'a') + "...");

  spinner.MarkDone("AWS", std::string(40, 'b'));
  EXPECT_EQ(spinner.formatLine(0, 0), "  \033[32m✓\033[0m " + std::string(40, 'b'));

  // Characters, not bytes: 40 accented letters fit.
  std::string accents;
  for (int i = 0; i < 40; ++i) {
    accents += "é";
  }
  spinner.MarkDone("AWS", accents);
  // 40 "é" are 80 bytes but 40 characters, so they fit. One more is cut to 37 characters (74
  // bytes) plus "...".
  EXPECT_EQ(spinner.formatLine(0, 0), "  \033[32m✓\033[0m " + accents);
  EXPECT_EQ(truncateMessage(accents + "é"), accents.substr(0, 37 * 2) + "...");
}

// An unfinished line shows a cyan glyph picked by the frame number (frame 0 and frame 11 give
// different glyphs), followed by "Checking <label>..." padded to 40 columns.
TEST(SpinnerTest, UnfinishedLinesAnimateAndUnknownLabelsChangeNothing) {
  std::ostringstream out;
  MultiSpinner spinner({"AWS", "Azure"}, out, false);
  std::string pad(40 - std::string("Checking AWS...").size(), ' ');
  EXPECT_EQ(spinner.formatLine(0, 0), "  \033[36m⠋\033[0m Checking AWS..." + pad);
  EXPECT_EQ(spinner.formatLine(0, 11), "  \033[36m⠙\033[0m Checking AWS..." + pad);

  spinner.MarkDone("Nope", "whatever");
  // The unknown label changed nothing, so Azure's text still starts at byte 15: 2 spaces, the
  // 5-byte colour code, the 3-byte glyph, the 4-byte reset and a space.
  EXPECT_EQ(spinner.formatLine(1, 0).find("Checking Azure..."), 15u);

  spinner.MarkDone("Azure", "");  // empty text: keeps the line, shows the tick
  std::string azurePad(40 - std::string("Checking Azure...").size(), ' ');
  EXPECT_EQ(spinner.formatLine(1, 0), "  \033[32m✓\033[0m Checking Azure..." + azurePad);
}

// With animation on and five labels, every redraw after the first starts with cursor-up-5 and a
// carriage return. The first drawing starts straight with a cyan spinner code.
TEST(SpinnerTest, EveryFrameMovesUpByTheNumberOfLabels) {
  std::ostringstream out;
  MultiSpinner spinner({"AWS", "Azure", "Google Cloud", "Hetzner", "Vultr"}, out, true);
  spinner.Start();
  for (const char* label : {"AWS", "Azure", "Google Cloud", "Hetzner", "Vultr"}) {
    spinner.MarkDone(label, std::string(label) + " check complete");
  }
  spinner.Stop();
  const std::string text = out.str();
  const std::string up = "\033[5A";
  // The first drawing has no cursor movement; every later frame starts with it.
  size_t first = text.find(up);
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(text.substr(0, first).find("\033["), text.substr(0, first).find("\033[36m"));
  size_t frames = 0;
  // Searching from pos + 1 counts each cursor-up once, giving the number of redrawn frames.
  for (size_t pos = first; pos != std::string::npos; pos = text.find(up, pos + 1)) {
    ++frames;
    EXPECT_EQ(text.compare(pos + up.size(), 1, "\r"), 0);
  }
  EXPECT_GE(frames, 1u);
  // The final frame shows every line done.
  std::string last = text.substr(text.rfind(up));
  EXPECT_NE(last.find("Vultr check complete"), std::string::npos);
  // No cyan code in the last frame means no line is still spinning.
  EXPECT_EQ(last.find("\033[36m"), std::string::npos);
}

// Without a terminal nothing moves the cursor: Stop writes each final line once, each followed by
// a newline.
TEST(SpinnerTest, WithoutATerminalTheFinalLinesArePrintedOnce) {
  std::ostringstream out;
  MultiSpinner spinner({"AWS", "Azure"}, out, false);
  spinner.Start();
  spinner.MarkDone("AWS", "AWS check complete");
  spinner.MarkDone("Azure", "Azure check complete");
  spinner.Stop();
  EXPECT_EQ(out.str().find("\033[2A"), std::string::npos);
  EXPECT_EQ(out.str(), spinner.formatLine(0, 0) + "\n" + spinner.formatLine(1, 0) + "\n");
}

// A console without escape codes: the same lines, symbols kept, colours and
// cursor movement gone, also when an escape arrives in pieces; the stream's
// own buffer comes back afterwards.
TEST(PlainConsoleFilterTest, DropsEscapeSequencesAndKeepsTheText) {
  std::ostringstream out;
  {
    // The filter is in force only inside this block. Its destructor gives the stream its own
    // buffer back, which is why the escape written afterwards survives.
    PlainConsoleFilter plain(out);
    PrintSuccess("Ready", out);
    PrintSection("Providers", out);
    // The pieces split a colour code over three writes and end with a two-character escape. Only
    // "a", "b", "c" and the carriage return remain, showing that the filter keeps partial escapes
    // across writes.
    out << "\033[2A\r"
        << "a\033"
        << "[1;3"
        << "2mb\033[0m"
        << "\033"
        << "7c" << std::flush;
  }
  EXPECT_EQ(out.str(),
            "  \u2713 Ready\n\n\u2500\u2500\u2500 Providers \u2500\u2500\u2500\n\n\rabc");
  out << "\033[0m";
  EXPECT_TRUE(out.str().ends_with("\033[0m"));
}

}  // namespace
}  // namespace skerrymoor::startup
