// A small program on the toolkit: a table of rows with a header and a footer,
// a modal on Enter, a clock line fed from a background thread, 's' to suspend
// the screen for a console program, 'q' to quit.
//   tui_demo [rows]
#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "platform/process.h"
#include "tui/application.h"
#include "tui/flex.h"
#include "tui/modal.h"
#include "tui/pages.h"
#include "tui/table.h"
#include "tui/tags.h"
#include "tui/text_view.h"

using namespace skerrymoor::tui;

namespace {

// A one-line view that shows the size it is drawn at, so a resize is visible.
class StatusLine : public TextView {
 public:
  void Draw(Buffer& buf) override {
    SetText(fmt::format(" [yellow::b]{}[-::-] | size {}x{} | Enter: open | s: shell | q: quit",
                        status_, buf.Width(), buf.Height()));
    TextView::Draw(buf);
  }
  void SetStatus(std::string s) { status_ = std::move(s); }

 private:
  std::string status_;
};

}  // namespace

int main(int argc, char** argv) {
  int rows = argc > 1 ? std::atoi(argv[1]) : 200;
  if (rows < 1) {
    rows = 1;
  }
  Application app;

  auto header = std::make_shared<TextView>();
  header->SetDynamicColors(true).SetBackgroundColor(kNavy);
  header->SetText(" [yellow::b]TUI DEMO[-::-] a table, a modal and a clock");

  auto table = std::make_shared<Table>();
  table->SetBorders(true).SetSeparator(U'│').SetSelectable(true, false).SetFixed(1, 0);
  table->SetSelectedStyle(Style{kBlack, kAqua, kAttrNone});
  table->SetBorder(true).SetTitle(" [::b]ROWS[::-] ").SetTitleColor(kYellow);
  const char* headers[] = {"#", "NAME", "STATE", "COST/MO"};
  for (int c = 0; c < 4; ++c) {
    table->SetCell(0, c, TableCell(headers[c]).SetAttributes(kAttrBold).SetAlign(Align::kCenter));
  }
  for (int r = 1; r <= rows; ++r) {
    table->SetCell(r, 0, TableCell(std::to_string(r)).SetAlign(Align::kRight));
    // Escape: names are data, never markup.
    table->SetCell(r, 1, TableCell(Escape(fmt::format("box-[{}]", r))).SetExpansion(1));
    bool up = r % 3 != 0;
    table->SetCell(r, 2,
                   TableCell(up ? "✓ running" : "○ stopped").SetTextColor(up ? kGreen : kGray));
    table->SetCell(r, 3, TableCell(fmt::format("${:.2f}", r * 1.25)).SetAlign(Align::kRight));
  }
  table->Select(1, 0);

  auto footer = std::make_shared<StatusLine>();
  footer->SetDynamicColors(true);
  footer->SetStatus(fmt::format("row 1 of {}", rows));
  table->SetSelectionChangedFunc(
      [&, rows](int row, int) { footer->SetStatus(fmt::format("row {} of {}", row, rows)); });

  auto clock = std::make_shared<TextView>();
  clock->SetText(" tick 0");

  auto layout = std::make_shared<Flex>();
  layout->SetDirection(Flex::kRow)
      .AddItem(header, 1, 0, false)
      .AddItem(table, 0, 1, true)
      .AddItem(clock, 1, 0, false)
      .AddItem(footer, 1, 0, false);

  auto pages = std::make_shared<Pages>();
  pages->AddPage("main", layout, true, true);

  table->SetSelectedFunc([&](int row, int) {
    if (row < 1) {
      return;
    }
    auto modal = std::make_shared<Modal>();
    modal->SetText(fmt::format("Open row {}?", row)).AddButtons({"Open", "Cancel"});
    modal->SetDoneFunc([&, row](int index, const std::string&) {
      pages->RemovePage("modal");
      if (index == 0) {
        footer->SetStatus(fmt::format("opened row {}", row));
      }
    });
    pages->AddPage("modal", modal, true, true);
  });

  app.SetInputCapture([&](const KeyEvent& key) -> std::optional<KeyEvent> {
    if (key.IsRune('q') && !pages->HasPage("modal")) {
      app.Stop();
      return std::nullopt;
    }
    if (key.IsRune('s') && !pages->HasPage("modal")) {
      // Hand the terminal to a console program, wait for Enter, then take
      // the screen back (Ctrl-C ends the program, not the demo).
      (void)app.Suspend([] {
        skerrymoor::platform::ProcessOptions child;
        child.argv = {
            "sh", "-c",
            "echo suspended-shell; stty -a | grep -q -- -icanon && echo raw || echo cooked; "
            "echo 'Ctrl-C ends this shell'; sleep 30"};
        child.streams = skerrymoor::platform::Streams::kConsole;
        (void)skerrymoor::platform::RunProcess(child);
        std::printf("\n[Press Enter to return]\n");
        std::fflush(stdout);
        std::string line;
        std::getline(std::cin, line);
      });
      return std::nullopt;
    }
    return key;
  });
  app.SetRoot(pages, true);

  // A background thread that changes the screen only through queued updates.
  std::atomic<bool> done{false};
  std::thread ticker([&] {
    for (int n = 1; !done.load(); ++n) {
      for (int i = 0; i < 10 && !done.load(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      if (!app.QueueUpdateDraw([&, n] { clock->SetText(fmt::format(" tick {}", n)); })) {
        break;
      }
    }
  });

  auto result = app.Run();
  done.store(true);
  ticker.join();
  if (!result) {
    std::fprintf(stderr, "tui_demo: %s\n", result.error().Message().c_str());
    return 1;
  }
  return 0;
}
