#include "app/entry.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "activitylog/activitylog.h"
#include "activitylog/stdlogger.h"
#include "app/console_phase.h"
#include "cloud/real_runners.h"
#include "common/detached.h"
#include "configdir/configdir.h"
#include "db/db.h"
#include "platform/env.h"
#include "platform/fault.h"
#include "platform/files.h"
#include "platform/last_resort.h"
#include "tui/application.h"
#include "ui/app.h"

namespace skerrymoor::app {

namespace {

using namespace std::chrono_literals;

// How long an exit waits for the activity log to reach the disk.
constexpr auto kExitDrainLimit = 2s;
// How long a quit waits for the dashboard's background tasks.
constexpr auto kTaskDrainLimit = 2s;

}  // namespace

void RecordFault(std::string_view what, std::string_view stack) {
  // First what cannot wait or hang: no script of ours stays behind, no tool
  // of ours runs on.
  platform::RunLastResortCleanup();
  activitylog::Logf("PANIC: {}\n{}", what, stack);
  (void)activitylog::Drain(kExitDrainLimit);
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(1);
}

bool IsVersionQuery(int argc, const char* const* argv) {
  if (argc < 2 || argv[1] == nullptr) {
    return false;
  }
  std::string_view first = argv[1];
  return first == "--version" || first == "-v" || first == "version";
}

int Main(int argc, const char* const* argv) {
  platform::InstallFaultHandler(RecordFault);
  // A closed terminal or console window, a kill or an exit() on the way
  // still removes our temporary files and ends our tools.
  platform::InstallLastResortHandlers();
  // hcloud dumps tokens to its output when this is set; no child of ours
  // inherits it.
  platform::UnsetEnv("HCLOUD_DEBUG");
  activitylog::MirrorStandardLoggerToConsole();

  if (IsVersionQuery(argc, argv)) {
    std::fwrite(kVersion.data(), 1, kVersion.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    return 0;
  }

  auto rotation = activitylog::RotateLogs();
  if (!rotation.notice.empty()) {
    activitylog::StdLogf("Log rotation: {}", rotation.notice);
  }

  auto dir = configdir::EnsureConfigDir();
  if (!dir) {
    activitylog::Fatalf("Failed to determine config directory: {}", dir.error());
  }

  auto opened = db::DB::New(*dir / "skerrymoor.db");
  if (!opened) {
    activitylog::Fatalf("Failed to initialize database: {}", opened.error());
  }
  db::DB& store = **opened;

  Adapters adapters = RunConsolePhase(store);

  // The dashboard: the toolkit's application and the shell around it.
  tui::Application tuiApp;
  std::unique_ptr<ui::App> dashboard = ui::NewApp({
      .app = &tuiApp,
      .db = &store,
      .providers = {.azure = adapters.azure.get(),
                    .gcp = adapters.gcp.get(),
                    .hetzner = adapters.hetzner.get(),
                    .aws = adapters.aws.get(),
                    .vultr = adapters.vultr.get()},
  });

  std::fflush(stdout);
  std::fflush(stderr);
  // From here the console belongs to the dashboard.
  activitylog::RedirectStandardLogger();

  activitylog::Log("Starting TUI");
  auto run = dashboard->Run();
  // Background tasks end before the store and the adapters go. The listings
  // and look-ups under way are ended (their tools' whole process groups);
  // a call that changes a box (a deletion can take minutes) gets a moment to
  // finish, then is ended too, so no tool outlives the program and each call
  // removes its own temporary files.
  cloud::CancelToolCalls(/*changesToo=*/false);
  bool settled = dashboard->Shutdown(kTaskDrainLimit);
  // Whatever still runs now (a creation the user chose to leave, a slow
  // deletion) is ended, and the tasks that ran it get a moment to clean up.
  cloud::CancelToolCalls(/*changesToo=*/true);
  (void)cloud::WaitForToolCalls(kTaskDrainLimit);
  if (!settled) {
    settled = dashboard->Shutdown(kTaskDrainLimit);
  }
  // The views' own look-ups (a dialog's images, a market's offers) use the
  // adapters and the store too: none may still run when those go.
  settled = common::WaitForDetached(kTaskDrainLimit) && settled;
  if (settled) {
    dashboard.reset();
  } else {
    (void)dashboard.release();  // its tasks still use it until the process ends
  }
  if (!run) {
    activitylog::Logf("TUI error: {}", run.error());
    // The logger writes to the activity log alone by now: say why on the
    // console too (the dashboard has handed the terminal back, or never had
    // it, as when standard input is not a terminal).
    std::fputs(fmt::format("TUI error: {}\n", run.error().Message()).c_str(), stderr);
    platform::RemoveTempFilesLeftBehind();
    activitylog::Fatalf("TUI error: {}", run.error());
  }
  // Price downloads still under way are stopped, not waited for, and none
  // writes to the store once it is closed. Nothing a task left running logs
  // comes after the session's last line.
  adapters.aws->StopBackgroundTasks();
  activitylog::LogLast("TUI exited");
  (void)store.Close();
  // A normal exit must not lose the last entries still in the queue.
  (void)activitylog::Drain(kExitDrainLimit);
  // A task left behind may still hold a first-boot script (with a password
  // in it): no temporary file of ours outlives the program.
  platform::RemoveTempFilesLeftBehind();
  if (!settled) {
    platform::RunLastResortCleanup();  // no tool a task left running outlives us
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(0);
  }
  return 0;
}

}  // namespace skerrymoor::app
