// The dashboard's main page at 200x60 with 500 boxes: one key (Down, then Up)
// and the redraw it causes (goal: under 2 ms), and a full refill of the table
// after a listing is merged.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "platform/env.h"
#include "platform/files.h"
#include "tui/application.h"
#include "ui/app.h"

namespace skerrymoor::ui {
namespace {

// Takes frames and counts their bytes; no input.
class NullTerminal final : public tui::Terminal {
 public:
  common::Status Init() override { return common::Ok(); }
  void Fini() override {}
  // Fixed at 200x60 to match the Resize events the page receives.
  tui::Size GetSize() override { return {200, 60}; }
  common::Status Write(std::string_view bytes) override {
    lastBytes = bytes.size();
    return common::Ok();
  }
  std::vector<tui::Event> Poll(std::chrono::milliseconds) override { return {}; }
  void Interrupt() override {}
  size_t lastBytes = 0;
};

// Fields cycle with the index. For example, i = 7 gives id-7, box-0007, hetzner, unknown, on, 8
// vCPU, 4.0 GB RAM and 24.5 per month.
std::vector<models::Box> ManyBoxes(int n) {
  const char* clouds[] = {"azure", "gcp", "hetzner", "aws", "vultr"};
  const char* states[] = {"running", "stopped", "creating", "unknown"};
  std::vector<models::Box> boxes;
  for (int i = 0; i < n; ++i) {
    models::Box b;
    b.ID = fmt::format("id-{}", i);
    b.Name = fmt::format("box-{:04}", i);
    b.Cloud = clouds[i % 5];
    b.Region.ID = "europe-west4";
    b.State = states[i % 4];
    b.PowerState = i % 2 ? "on" : "off";
    b.VCPU = 1 + i % 16;
    b.RAMGb = 0.5 * (1 + i % 64);
    b.CostPerMonth = 3.5 * (i % 40);
    boxes.push_back(std::move(b));
  }
  return boxes;
}

struct MainPage {
  // All setup runs in order before any timing: build the shell with one "none" cloud and a no-op
  // prefetch, make its pages the root, resize, switch to the main page, add 500 boxes, refresh the
  // footer, then press Down once.
  MainPage() {
    auto term = std::make_unique<NullTerminal>();
    terminal = term.get();
    app = std::make_unique<tui::Application>(std::move(term));
    AppDeps deps;
    deps.clouds = {CloudOps{.cloud = "none"}};
    deps.prefetch = [] {};
    // The shell holds the Application's raw pointer. Because members are destroyed in reverse
    // order, shell goes before app.
    shell = NewApp({.app = app.get(), .deps = std::move(deps)});
    shell->Build();
    app->SetRoot(shell->GetPages(), true);
    // Driven without a loop: the calling thread is the loop.
    app->HandleEvent(tui::Event::Resize(200, 60));
    shell->switchPage("main");
    for (models::Box& b : ManyBoxes(500)) {
      shell->addProvisioningBox(std::move(b));
    }
    shell->updateFooter();
    app->HandleEvent(tui::Event::FromKey(tui::KeyEvent::Of(tui::Key::kDown)));
  }
  NullTerminal* terminal;
  std::unique_ptr<tui::Application> app;
  std::unique_ptr<App> shell;
};

void BM_MainPageKeyAndRedraw(benchmark::State& state) {
  // The page is built while APPDATA points at a fresh temporary folder.
  auto dir = platform::TempDir::Create("dash-bench-");
  platform::ScopedEnv appdata("APPDATA", dir->Path().string());
  MainPage page;
  // Alternating Down and Up moves the selection back and forth between two rows, so it never runs
  // off the end of the table.
  bool down = true;
  for (auto _ : state) {
    page.app->HandleEvent(
        tui::Event::FromKey(tui::KeyEvent::Of(down ? tui::Key::kDown : tui::Key::kUp)));
    down = !down;
  }
  // Size of the last iteration's frame.
  state.counters["frame_bytes"] = static_cast<double>(page.terminal->lastBytes);
}
BENCHMARK(BM_MainPageKeyAndRedraw)->Unit(benchmark::kMicrosecond);

void BM_TableRefillWith500Boxes(benchmark::State& state) {
  auto dir = platform::TempDir::Create("dash-bench-");
  platform::ScopedEnv appdata("APPDATA", dir->Path().string());
  MainPage page;
  // Boxes are built once outside the loop. Each iteration times only Update refilling the table
  // with the same 500 boxes, with no draw.
  const std::vector<models::Box> boxes = ManyBoxes(500);
  for (auto _ : state) {
    page.shell->GetBoxTable()->Update(boxes);
  }
}
BENCHMARK(BM_TableRefillWith500Boxes)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace skerrymoor::ui

BENCHMARK_MAIN();
