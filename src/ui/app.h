// The dashboard's application shell: the pages, the main layout (header, box
// table, action panel, activity log, footer), the global keys, the box list
// and its refresh, and the actions on the selected box.
//
// Threads: every method runs on the UI loop unless its comment says
// otherwise; background tasks post their changes to the loop.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/error.h"
#include "db/db.h"
#include "models/models.h"
#include "tui/application.h"
#include "tui/modal.h"
#include "tui/pages.h"
#include "tui/text_view.h"
#include "ui/box_table.h"
#include "ui/providers.h"
#include "ui/views.h"

namespace skerrymoor::db {
class DB;
}

namespace skerrymoor::ui {

struct MarketCore;

// What the shell asks of one provider. Built from the adapters by
// ProviderOpsFrom; tests put fakes in. Every member runs on a background task.
struct CloudOps {
  models::Cloud cloud;
  // Whether the provider may be asked for its boxes (may run the tool).
  // Empty: the adapter is missing.
  std::function<bool()> usable;
  // The listing; Azure's gets the subscription in use.
  std::function<common::Result<std::vector<models::Box>>(const std::string& subscription)> list;
  std::function<common::Status(const models::Box&)> remove;
  std::function<common::Status(const models::Box&, bool on)> power;
};

// The seams of the shell: the providers' operations, the console child of
// SSH, the process exit of the fault handler, the timer and the prefetch.
struct AppDeps {
  // In the order the eligibility checks run: azure, gcp, hetzner, aws, vultr.
  std::vector<CloudOps> clouds;
  // `az account show` then the current subscription's id (empty function:
  // no Azure adapter). An empty id: Azure is not in use (az missing or
  // signed out), which is no error to show.
  std::function<common::Result<std::string>()> azureSubscription;
  std::function<common::Status(const models::Box&, const std::string& size)> resize;
  // Runs a program attached to the console and waits for it (SSH); its
  // outcome is not used. Then the prompt and one line of input.
  std::function<void(const std::vector<std::string>& argv)> runAttached;
  std::function<void(std::string_view prompt)> promptAndWaitForEnter;
  // The fault handler's exit (std::_Exit after the log is on disk).
  std::function<void(int status)> exit;
  // The market prefetch after login (runs on its own task).
  std::function<void()> prefetch;
  // What the cached offers tell of a box's size (empty function: the
  // store's, when there is one). Runs on the listing tasks.
  std::function<std::optional<db::SizeFacts>(const models::Box&)> sizeFacts;
  std::chrono::milliseconds refreshInterval{std::chrono::seconds(60)};
};

struct AppOptions {
  tui::Application* app = nullptr;
  db::DB* db = nullptr;
  Providers providers;
  // Members left empty are built from the providers.
  AppDeps deps;
};

// The operations of the five adapters (missing adapters are left out of the
// listings and actions).
AppDeps ProviderDepsFrom(const Providers& providers);

// The merge of one provider's fresh listing into the box list: the other
// clouds' boxes and this cloud's placeholders that the listing does not
// answer stay, the listing replaces the cloud's other boxes; the result in
// table order (SortBoxes), so rows never move because an answer came late.
std::vector<models::Box> MergeBoxes(const std::vector<models::Box>& current,
                                    const models::Cloud& cloud,
                                    const std::vector<models::Box>& fresh);
// Fills the vCPUs, RAM and monthly price a listing left unknown (zero) from
// what the cached offers tell of the box's size.
void FillSizeFacts(models::Box& box, const std::optional<db::SizeFacts>& facts);

// The footer text for a box list (palette tags from `theme`); failed
// placeholders are not boxes and are not counted. The clouds whose last
// listing failed are named.
std::string FooterText(const std::vector<models::Box>& boxes, const Theme& theme,
                       const std::set<std::string>& staleClouds = {});
// The confirmation text of a deletion: the box by name, cloud and region.
std::string DeleteConfirmation(const models::Box& box);
// Why an action (e.g. "delete") is refused on a placeholder.
std::string PlaceholderRefusal(std::string_view action, const models::Box& box);
// The SSH command of a box and its display text; `keyFile` (when not empty)
// is passed to ssh with -i.
struct SSHCommand {
  std::vector<std::string> argv;
  std::string display;
};
SSHCommand BuildSSHCommand(const models::Box& box, const std::string& keyFile = "");
// The private key file that this program saved for an AWS box's region in
// `configDir` ("skerrymoor-aws-<region>.pem", else "skerrymoor-aws.pem"),
// or "" when there is none.
std::string AWSKeyFileFor(const models::Box& box, const std::filesystem::path& configDir);

// Esc closes the first of these pages that exists.
inline constexpr std::array<std::string_view, 9> kEscPages = {
    "error-modal", "preflight-error", "sub-error",   "delete-error", "power-error",
    "market-rent", "modal",           "box-details", "help"};

inline constexpr std::string_view kCrashLine =
    "Application crashed. Check the config log file for details.";

// The environment variable that makes "f" raise a fault inside a queued
// update, to prove the crash path end to end ("queued-update").
inline constexpr std::string_view kDiagFaultVariable = "SKERRYMOOR_DIAG_FAULT";

class App {
 public:
  explicit App(AppOptions options);
  ~App();  // Shutdown, waiting as long as the tasks take
  // Ends the loop and the refresh timer and waits at most `limit` (nullopt:
  // as long as it takes) for the background tasks; false when some still run
  // (a deletion may take minutes: the caller then leaves the App alive and
  // ends the process). Not on the UI loop.
  bool Shutdown(std::optional<std::chrono::milliseconds> limit);
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Builds the pages and runs the event loop until it is stopped; the loop's
  // error (e.g. no terminal). A fault escaping the loop goes to RecoverPanic.
  // The calling thread becomes the loop.
  common::Status Run();
  // Run's steps before the loop: theme, pages, login view, key handler.
  // Separate so tests can drive the shell with HandleEvent.
  void Build();
  // The fault handler: debug trace, the crash line in the activity log, exit 1.
  void RecoverPanic(std::string_view what);

  void switchPage(const std::string& name);
  void onLoginComplete();
  void updateFooter();
  // "q" or Ctrl-C: stops the dashboard, unless a box is still being created;
  // then the quit waits for it (the footer says so) and a second one leaves
  // at once. Loop thread.
  void requestQuit();
  // Tab (or Shift-Tab) on the main page: the next (previous) of the box
  // table, the action panel and the activity log.
  void cycleFocus(bool backward);

  // Box refresh and actions. refreshBoxes may be called from any thread; it
  // starts the checks and listings on background tasks and returns.
  void refreshBoxes();
  void updateBoxState(const std::string& name, const models::BoxState& state);
  // Sets the state of the box with this identity (nothing when it is gone).
  void updateBox(const BoxKey& key, const models::BoxState& state);
  void addProvisioningBox(models::Box box);
  RentOptions rentOptions();
  void handleRent();
  void handleMarket();
  void handleDelete();
  void handlePower();
  void handleMutate();
  // The resize dialog's completion: resizes on a task, then refreshes, or
  // shows the failure ("mutate-error").
  void resizeBox(const models::Box& box, const std::string& size);
  void handleSSH();
  void handleRefresh();
  void handleHelp();
  void showThemeSelection();
  void applyTheme();
  bool shouldPrefetchOffers();  // any thread
  void prefetchMarketOffers();  // its own task
  // Notes a market fetch to stop at the quit; false when the quit has begun
  // (the core is stopped already). Any thread.
  bool trackFetch(const std::shared_ptr<MarketCore>& core);

  // The global key handler (installed as the application's input capture).
  std::optional<tui::KeyEvent> handleKey(const tui::KeyEvent& key);

  // For tests and the views: state read on the UI loop.
  const std::vector<models::Box>& Boxes() const { return boxes; }
  const std::shared_ptr<tui::Pages>& GetPages() const { return pages; }
  const std::shared_ptr<BoxTable>& GetBoxTable() const { return boxTable; }
  const std::shared_ptr<ActionPanel>& GetActionPanel() const { return actionList; }
  const std::shared_ptr<LogViewer>& GetLogViewer() const { return logView; }
  const std::shared_ptr<tui::TextView>& GetFooter() const { return footer; }
  const std::shared_ptr<tui::TextView>& GetHeader() const { return header; }
  const std::string& CurrentPage() const { return currentPage; }
  const std::string& SelectedSub() const { return selectedSub; }
  bool LoggedIn() const { return loggedIn; }
  // Waits until every background task started so far has ended (tests).
  void WaitForTasks();

 private:
  tui::PrimitivePtr createMainLayout();
  tui::PrimitivePtr createHeaderBar();
  std::shared_ptr<tui::TextView> createFooterBar();
  // The box at the table's selected row, or nothing (header row, empty list).
  std::optional<models::Box> selectedBox() const;
  // A modal page with buttons, the one at `focus` focused; `done` gets the
  // chosen label ("" when cancelled).
  void showModal(const std::string& page, const std::string& text,
                 const std::vector<std::string>& buttons,
                 std::function<void(const std::string& label)> done, bool escToMain, int focus = 0);
  // The "modal" notice of an action refused on a placeholder; true when
  // `box` is one (the action then stops).
  bool refusePlaceholder(std::string_view action, const models::Box& box);
  // Stores a new box list in table order, refills the table with the
  // selection kept on the same box, and updates the footer.
  void setBoxes(std::vector<models::Box> next);
  // `sweep`: failed placeholders go first (every refresh but the one a rent
  // starts, so its error row is seen once).
  void refreshBoxes(bool sweep);
  // One provider's check and listing on a task of its own, then the merge.
  void refreshCloud(const CloudOps& ops, const std::string& sub);
  void mergeBoxes(const models::Cloud& cloud, const std::vector<models::Box>& fresh);
  // Starts a background task owned by the App.
  void startTask(std::function<void()> task);
  // Posts to the loop and waits (at once on the loop).
  void post(std::function<void()> update);
  bool textInputHasFocus() const;
  void startRefreshTimer();

  tui::Application& app;
  db::DB* db;
  Providers providers;
  AppDeps deps;
  std::vector<models::Box> boxes;
  // Boxes whose deletion was confirmed: shown "deleting" until a listing no
  // longer has them (`done`: the provider accepted the deletion) or the
  // deletion fails.
  struct Deletion {
    BoxKey key;
    bool done = false;
  };
  std::vector<Deletion> deleting_;
  // The clouds whose last listing failed: their rows are from an older one.
  std::set<std::string> staleClouds_;
  std::shared_ptr<tui::Pages> pages;
  std::shared_ptr<BoxTable> boxTable;
  std::shared_ptr<ActionPanel> actionList;
  std::shared_ptr<LogViewer> logView;
  std::shared_ptr<tui::TextView> footer;
  std::shared_ptr<tui::TextView> header;
  bool loggedIn = false;
  std::string selectedSub;
  std::string currentPage;
  std::shared_ptr<LoginView> pendingLoginView;
  std::shared_ptr<LoginView> loginView;
  std::shared_ptr<MarketView> marketView;
  std::shared_ptr<RentDialog> rentDialog;
  std::shared_ptr<MutateDialog> mutateDialog;

  // Background tasks: each joined before the App goes away.
  struct Task {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex tasksMu_;
  std::condition_variable tasksCv_;
  std::vector<Task> tasks_;
  bool stopping_ = false;  // guarded by tasksMu_; ends the refresh timer
  // The market fetches (the market page's and the prefetch's), stopped at the
  // quit; guarded by tasksMu_.
  std::vector<std::weak_ptr<MarketCore>> fetches_;
  // A fault caught in an update posted by the App (loop thread only).
  std::optional<std::string> fault_;
  std::thread timer_;  // the 60-second refresh; ends with the App
  // The last chosen modal, kept until the next one is chosen.
  std::shared_ptr<tui::Modal> retiredModal_;
  std::string subForTasks_;   // selectedSub as the tasks read it; guarded by tasksMu_
  bool quitPending_ = false;  // a quit waits for creations under way; loop thread
  // The clouds whose listing is under way: a refresh never starts a second
  // one (a hung tool would otherwise gain a child at every "f" and every
  // timer tick). Guarded by tasksMu_.
  std::set<std::string> listing_;
};

std::unique_ptr<App> NewApp(AppOptions options);

}  // namespace skerrymoor::ui
