// Redraw cost of the toolkit: a 200x60 screen holding a 100,000-row table,
// one Down key then the redraw (goal: well under 2 ms), and the bytes a
// one-cell change writes.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "tui/application.h"
#include "tui/flex.h"
#include "tui/table.h"
#include "tui/text_view.h"

namespace skerrymoor::tui {
namespace {

// Takes frames and counts their bytes; no input.
class NullTerminal final : public Terminal {
 public:
  // The size is fixed when the terminal is built, and Poll never yields events, so only
  // HandleEvent or Draw calls from the benchmark produce frames.
  NullTerminal(int cols, int rows) : size_{cols, rows} {}
  common::Status Init() override { return common::Ok(); }
  void Fini() override {}
  Size GetSize() override { return size_; }
  common::Status Write(std::string_view bytes) override {
    // Overwrites rather than adds, so lastBytes is the length of the most recent frame, not a
    // running total.
    lastBytes = bytes.size();
    return common::Ok();
  }
  std::vector<Event> Poll(std::chrono::milliseconds) override { return {}; }
  void Interrupt() override {}
  size_t lastBytes = 0;

 private:
  Size size_;
};

// Row 0 is the header and data rows run from 1 to rows - 1, so BigTable(100000) holds 99,999 data
// rows. The cost cell of row 250 reads "$2.50", and the state cell carries colour tags to parse.
std::shared_ptr<Table> BigTable(int rows) {
  auto table = std::make_shared<Table>();
  table->SetBorders(true).SetSeparator(U'│').SetSelectable(true, false).SetFixed(1, 0);
  table->SetBorder(true).SetTitle(" [::b]BOXES[::-] ");
  table->SetSelectedStyle(Style{kBlack, kAqua, kAttrNone});
  const char* headers[] = {"NAME", "CLOUD", "REGION", "STATE", "CHIPS", "COST/MO"};
  for (int c = 0; c < 6; ++c) {
    table->SetCell(0, c, TableCell(headers[c]).SetAttributes(kAttrBold).SetAlign(Align::kCenter));
  }
  for (int r = 1; r < rows; ++r) {
    table->SetCell(r, 0, TableCell(fmt::format("box-{}", r)).SetAlign(Align::kCenter));
    table->SetCell(r, 1, TableCell("azure").SetAlign(Align::kCenter));
    table->SetCell(r, 2, TableCell("westeurope").SetAlign(Align::kCenter));
    table->SetCell(r, 3, TableCell("[green]running[-]").SetAlign(Align::kCenter));
    table->SetCell(r, 4, TableCell("4").SetAlign(Align::kCenter));
    table->SetCell(r, 5,
                   TableCell(fmt::format("${:.2f}", r * 0.01))
                       .SetAlign(Align::kCenter)
                       .SetTextColor(Color::Rgb(0, 200, 100)));
  }
  return table;
}

void BM_TableDownKeyRedraw(benchmark::State& state) {
  auto term = std::make_unique<NullTerminal>(200, 60);
  // The raw pointer is taken before ownership moves into the Application, so lastBytes can still
  // be read afterwards.
  NullTerminal* raw = term.get();
  Application app(std::move(term));
  auto table = BigTable(100000);
  auto log = std::make_shared<TextView>();
  log->SetBorder(true).SetTitle(" LOG ");
  auto flex = std::make_shared<Flex>();
  flex->SetDirection(Flex::kRow).AddItem(table, 0, 1, true).AddItem(log, 10, 0, false);
  app.SetRoot(flex, true);
  // The first full frame is drawn here, outside timing, so each timed Down measures only the
  // redraw it causes.
  app.HandleEvent(Event::Resize(200, 60));  // first, full frame
  size_t bytes = 0;
  for (auto _ : state) {
    // Jumping back to row 1 near the end means every timed Down lands on a row that still has rows
    // below it.
    if (table->GetSelectedRow() >= 99990) {
      table->Select(1, 0);
    }
    app.HandleEvent(Event::FromKey(KeyEvent::Of(Key::kDown)));
    bytes = raw->lastBytes;
  }
  // Reports the size of the last iteration's frame only.
  state.counters["bytes_per_frame"] = static_cast<double>(bytes);
}
BENCHMARK(BM_TableDownKeyRedraw)->Unit(benchmark::kMicrosecond);

void BM_FullRedraw(benchmark::State& state) {
  auto term = std::make_unique<NullTerminal>(200, 60);
  NullTerminal* raw = term.get();
  Application app(std::move(term));
  app.SetRoot(BigTable(100000), true);
  for (auto _ : state) {
    // A resize each iteration makes every timed frame a full redraw, the counterpart to the
    // Down-key case.
    app.HandleEvent(Event::Resize(200, 60));
  }
  state.counters["bytes_per_frame"] = static_cast<double>(raw->lastBytes);
}
BENCHMARK(BM_FullRedraw)->Unit(benchmark::kMicrosecond);

void BM_OneCellChange(benchmark::State& state) {
  auto term = std::make_unique<NullTerminal>(200, 60);
  NullTerminal* raw = term.get();
  Application app(std::move(term));
  auto view = std::make_shared<TextView>();
  app.SetRoot(view, true);
  app.HandleEvent(Event::Resize(200, 60));
  bool flip = false;
  size_t bytes = 0;
  for (auto _ : state) {
    // Alternating "a" and "b" means each Draw differs from the previous frame by one cell, so
    // bytes_written shows the cost of a minimal change.
    flip = !flip;
    view->SetText(flip ? "a" : "b");
    // Draw is called directly, with no input event involved.
    app.Draw();
    bytes = raw->lastBytes;
  }
  state.counters["bytes_written"] = static_cast<double>(bytes);
}
BENCHMARK(BM_OneCellChange)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace skerrymoor::tui

BENCHMARK_MAIN();
