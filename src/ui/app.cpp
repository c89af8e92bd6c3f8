/*
 * Runs the dashboard's shell: it builds the theme question, login and main pages, routes the
 * global keys, starts background threads and posts their results back to the UI loop. Control
 * passes Run → Build → event loop, and login completion → main page, box refresh, market prefetch
 * and refresh timer. tasksMu_ guards tasks_, stopping_, fetches_ and subForTasks_, and tasksCv_
 * wakes the timer, Shutdown and WaitForTasks whenever a task ends or the quit begins. Shutdown
 * must run before the threads are joined: it sets stopping_ so no new task starts, stops the loop
 * and the timer, and then waits for the tasks.
 */
#include "ui/app.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <stdexcept>

#include "activitylog/activitylog.h"
#include "platform/env.h"
#include "platform/fault.h"
#include "platform/paths.h"
#include "startup/settings.h"
#include "tui/drop_down.h"
#include "tui/form.h"
#include "tui/grid.h"
#include "tui/input_field.h"
#include "tui/tags.h"
#include "ui/details.h"
#include "ui/login.h"
#include "ui/logs.h"
#include "ui/market.h"
#include "ui/mutate.h"
#include "ui/rent.h"
#include "ui/tui_log.h"

namespace skerrymoor::ui {

namespace {

// The header bar's text: the program's name in the palette's Heading.
std::string HeaderText(const Theme& theme) {
  // The same text is built here and in applyTheme, so a palette change re-colours the title; the
  // trailing tag closes the heading's colour and bold.
  return fmt::format(" [{}::b]SKERRYMOOR[-::-] Cloud-Agnostic VPS Dashboard",
                     colorToTag(theme.Heading));
}

}  // namespace

// ---- Pure parts ----

std::string FooterText(const std::vector<models::Box>& boxes, const Theme& theme,
                       const std::set<std::string>& staleClouds) {
  // Failed placeholders are skipped entirely, and boxes without a positive price are counted but
  // not summed. Example: boxes costing 5 and 0 plus a failed placeholder give "Boxes: 2",
  // "$5.00/mo" and "(without 1 box of unknown price)".
  double total = 0;
  size_t count = 0;
  size_t unpriced = 0;
  for (const models::Box& box : boxes) {
    if (IsFailedPlaceholder(box)) {
      continue;
    }
    ++count;
    if (box.CostPerMonth > 0) {
      total += box.CostPerMonth;
    } else {
      ++unpriced;
    }
  }
  std::string text =
      fmt::format(" [{}]Press 'h' for help | Boxes: [{}]{}[{}] | Total Cost: [{}]${:.2f}/mo[-]",
                  colorToTag(theme.Muted), colorToTag(theme.Text), count, colorToTag(theme.Muted),
                  colorToTag(theme.Emphasis), total);
  // Two unpriced boxes read "without 2 boxes"; exactly one drops the "es".
  if (unpriced > 0) {
    // The total is not the whole bill: say so.
    text += fmt::format(" [{}](without {} box{} of unknown price)[-]", colorToTag(theme.Muted),
                        unpriced, unpriced == 1 ? "" : "es");
  }
  // The set yields the names in sorted order; the joined list goes through tui::Escape so a name
  // is not read as a colour tag.
  if (!staleClouds.empty()) {
    text += fmt::format(" | [{}]Listing failed: {} (last known boxes shown)[-]",
                        colorToTag(theme.Warning),
                        tui::Escape(fmt::format("{}", fmt::join(staleClouds, ", "))));
  }
  return text;
}

// ---- App ----

App::App(AppOptions options)
    : app(*options.app),
      db(options.db),
      providers(options.providers),
      deps(std::move(options.deps)) {
  // The defaults are built every time, but only the empty members are replaced, so a test's fakes
  // win member by member. options.app is dereferenced without a check, so it must not be null.
  AppDeps defaults = ProviderDepsFrom(providers);
  if (deps.clouds.empty()) {
    deps.clouds = std::move(defaults.clouds);
  }
  if (!deps.azureSubscription) {
    deps.azureSubscription = std::move(defaults.azureSubscription);
  }
  if (!deps.resize) {
    deps.resize = std::move(defaults.resize);
  }
  if (!deps.runAttached) {
    deps.runAttached = std::move(defaults.runAttached);
  }
  if (!deps.promptAndWaitForEnter) {
    deps.promptAndWaitForEnter = std::move(defaults.promptAndWaitForEnter);
  }
  if (!deps.exit) {
    deps.exit = std::move(defaults.exit);
  }
  if (!deps.prefetch) {
    deps.prefetch = [this] { prefetchMarketOffers(); };
  }
  // With no store and no injected function, sizeFacts stays empty. The lambda keeps the raw
  // pointer, so the store must outlive every listing task that calls it.
  if (!deps.sizeFacts && db != nullptr) {
    deps.sizeFacts = [store = db](const models::Box& box) {
      return store->GetSizeFacts(box.Cloud.str(), box.VMSize, box.Region.ID);
    };
  }
}

// The unbounded Shutdown returns only after every task has set its done flag. The list is swapped
// out under the lock and joined outside it, so no join waits while holding the mutex that a
// finishing task locks.
App::~App() {
  (void)Shutdown(std::nullopt);
  std::vector<Task> tasks;
  {
    std::lock_guard lock(tasksMu_);
    tasks.swap(tasks_);
  }
  for (Task& t : tasks) {
    t.thread.join();
  }
}

// The order matters. stopping_ blocks new tasks and ends the timer's wait, the market fetches are
// told to stop, the loop is stopped to free tasks blocked in post, and only then are the tasks
// waited for. A second call finds the timer already joined and only waits again.
bool App::Shutdown(std::optional<std::chrono::milliseconds> limit) {
  {
    std::lock_guard lock(tasksMu_);
    stopping_ = true;
    for (const auto& fetch : fetches_) {
      if (auto core = fetch.lock()) {
        core->stopped = true;
      }
    }
    fetches_.clear();
  }
  tasksCv_.notify_all();
  // A task waiting for the loop is released by its end.
  app.Stop();
  if (timer_.joinable()) {
    timer_.join();
  }
  // Each task stores its done flag under this same mutex before notifying, so a wake-up between
  // the predicate check and the wait cannot be lost. With a limit, the result is the predicate's
  // value when the time ran out.
  std::unique_lock lock(tasksMu_);
  auto allDone = [this] {
    for (const Task& t : tasks_) {
      if (!t.done->load()) {
        return false;
      }
    }
    return true;
  };
  if (!limit) {
    tasksCv_.wait(lock, allDone);
    return true;
  }
  return tasksCv_.wait_for(lock, *limit, allDone);
}

std::unique_ptr<App> NewApp(AppOptions options) {
  return std::make_unique<App>(std::move(options));
}

// Once stopping_ is set, a task is dropped without running. The finished threads are reaped here,
// so tasks_ grows only with tasks that are still running.
void App::startTask(std::function<void()> task) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard lock(tasksMu_);
  if (stopping_) {
    return;
  }
  // Reap the tasks that have ended.
  std::erase_if(tasks_, [](Task& t) {
    if (t.done->load()) {
      t.thread.join();
      return true;
    }
    return false;
  });
  // The new thread cannot mark itself done before its entry is in tasks_: it needs tasksMu_, which
  // this call holds until push_back returns. An exception only logs a line, and the task still
  // counts as done.
  tasks_.push_back({std::thread([this, task = std::move(task), done] {
                      try {
                        task();
                      } catch (const std::exception& e) {
                        activitylog::Logf("Background task failed: {}", e.what());
                      } catch (...) {
                        activitylog::Log("Background task failed");
                      }
                      {
                        std::lock_guard doneLock(tasksMu_);
                        done->store(true);
                      }
                      tasksCv_.notify_all();
                    }),
                    done});
}

// The predicate is re-checked on every notify, so tasks that other tasks start before all are done
// are waited for as well.
void App::WaitForTasks() {
  std::unique_lock lock(tasksMu_);
  tasksCv_.wait(lock, [this] {
    for (const Task& t : tasks_) {
      if (!t.done->load()) {
        return false;
      }
    }
    return true;
  });
}

// A null update still queues a redraw. Only the first fault is kept, so a later one cannot hide
// the cause that Run reports.
void App::post(std::function<void()> update) {
  if (!update) {
    app.QueueUpdateDraw(nullptr);
    return;
  }
  app.QueueUpdateDraw([this, update = std::move(update)] {
    try {
      update();
    } catch (...) {
      // A fault on the loop ends the dashboard through RecoverPanic once
      // the loop has handed the terminal back.
      if (!fault_) {
        fault_ = platform::DescribeCurrentException();
      }
      app.Stop();
    }
  });
}

// A log that fails to open is only noted, and the dashboard still runs. CloseLog closes the trace
// on every way out of Run, including exceptions.
common::Status App::Run() {
  if (auto s = InitTUILog(); !s) {
    activitylog::Logf("Failed to init TUI log: {}", s.error());
  }
  struct CloseLog {
    ~CloseLog() { CloseTUILog(); }
  } closeLog;
  LogTUI("=== Application Starting ===");
  try {
    Build();
    LogTUI("Starting Application Run Loop - currentPage={}", currentPage);
    app.SetRoot(pages, true);
    // On a first run the theme question comes first, and the login view gets the application only
    // after a theme is chosen (showThemeSelection).
    if (currentPage == "login" && loginView) {
      // Renders before the loop runs: its checks may take a while, and its
      // completion is posted to the loop.
      loginView->SetApplication(app);
    }
    auto result = app.Run();
    // RecoverPanic normally ends the process through deps.exit; the Fail is returned only when an
    // injected exit returns.
    if (fault_) {
      RecoverPanic(*fault_);
      return common::Fail("the dashboard crashed: {}", *fault_);
    }
    return result;
  } catch (const std::exception& e) {
    RecoverPanic(e.what());
  } catch (...) {
    RecoverPanic(platform::DescribeCurrentException());
  }
  // Reached only after an escaped exception, when RecoverPanic's exit has returned.
  return common::Fail("the dashboard crashed");
}

// The trace is closed before deps.exit, so its lines are written even though the default exit does
// not return.
void App::RecoverPanic(std::string_view what) {
  LogTUI("PANIC RECOVERED: {}", what);
  LogTUI("Stack Trace:\n{}", platform::StackTrace());
  activitylog::Log(kCrashLine);
  CloseTUILog();
  deps.exit(1);
}

// An empty saved theme marks the first run. The login view then waits in pendingLoginView until
// the theme question is answered. The main page is built now, still hidden, so applyTheme and the
// refreshes always find its widgets.
void App::Build() {
  const startup::LoadedSettings loaded = startup::LoadSettings();
  InitTheme(loaded.settings.Theme);
  pages = std::make_shared<tui::Pages>();
  const bool needsTheme = loaded.settings.Theme.empty();
  LogTUI("Theme check: needsTheme={}", needsTheme);

  loginView = NewLoginView(providers, [this] { onLoginComplete(); });
  pages->AddPage("login", loginView->GetView(), true, false);
  LogTUI("Added login page (always hidden initially)");

  pages->AddPage("main", createMainLayout(), true, false);
  LogTUI("Added main page (visible=false)");

  if (!needsTheme) {
    currentPage = "login";
    pages->ShowPage("login");
    LogTUI("Switched directly to login page");
  } else {
    LogTUI("Showing theme selection modal as first page");
    pendingLoginView = loginView;
    showThemeSelection();
    LogTUI("Theme selection modal added, currentPage={}", currentPage);
  }
  app.SetInputCapture([this](const tui::KeyEvent& key) { return handleKey(key); });
}

// Kept in a member so applyTheme can restyle it later.
tui::PrimitivePtr App::createHeaderBar() {
  const Theme theme = GetTheme();
  header = std::make_shared<tui::TextView>();
  header->SetTextAlign(tui::Align::kLeft).SetDynamicColors(true);
  header->SetBackgroundColor(theme.HeaderBg);
  header->SetTextColor(theme.Text);
  header->SetText(HeaderText(theme));
  return header;
}

// The text stays empty until updateFooter runs.
std::shared_ptr<tui::TextView> App::createFooterBar() {
  const Theme theme = GetTheme();
  auto view = std::make_shared<tui::TextView>();
  view->SetTextAlign(tui::Align::kLeft).SetDynamicColors(true);
  view->SetBackgroundColor(theme.FooterBg);
  view->SetTextColor(theme.Text);
  return view;
}

// Rows: a 1-line header, the table and action panel, a 10-line log and a 1-line footer. The second
// column is the 25-wide action panel.
tui::PrimitivePtr App::createMainLayout() {
  auto grid = std::make_shared<tui::Grid>();
  grid->SetRows({1, 0, 10, 1}).SetColumns({0, 25}).SetBorders(false);
  tui::PrimitivePtr headerBar = createHeaderBar();

  boxTable = NewBoxTable();
  boxTable->Update(boxes, staleClouds_);
  // Row 0 is the header, so row r shows boxes[r-1]: with 3 boxes, row 3 opens boxes[2]. Rows
  // outside 1..size are ignored.
  boxTable->SetSelectedFunc([this](int row, int) {
    if (row < 1 || row > static_cast<int>(boxes.size())) {
      return;
    }
    ShowBoxDetails(pages, boxes[static_cast<size_t>(row - 1)], [this] {
      pages->RemovePage("box-details");
      switchPage("main");
    });
  });

  // The panel's entries call the same handlers as the letter keys. Its quit entry stops the loop
  // directly, not through requestQuit.
  actionList = NewActionPanel({
      .rent = [this] { handleRent(); },
      .market = [this] { handleMarket(); },
      .remove = [this] { handleDelete(); },
      .power = [this] { handlePower(); },
      .mutate = [this] { handleMutate(); },
      .ssh = [this] { handleSSH(); },
      .refresh = [this] { handleRefresh(); },
      .quit = [this] { app.Stop(); },
  });

  logView = NewLogViewer(app);
  logView->StartTailing();

  footer = createFooterBar();

  // The header, log and footer span both columns. The table and the action panel share the middle
  // row, and only the table is added with focus.
  grid->AddItem(headerBar, 0, 0, 1, 2, 0, 0, false);
  grid->AddItem(boxTable, 1, 0, 1, 1, 0, 0, true);
  grid->AddItem(actionList, 1, 1, 1, 1, 0, 0, false);
  grid->AddItem(logView->GetView(), 2, 0, 1, 2, 0, 0, false);
  grid->AddItem(footer, 3, 0, 1, 2, 0, 0, false);
  return grid;
}

// handleKey tests currentPage to decide which keys act, so it must follow every page switch.
// Returning to main puts the focus back on the table.
void App::switchPage(const std::string& name) {
  currentPage = name;
  pages->SwitchToPage(name);
  LogTUI("Switched to page: {}", name);
  if (name == "main" && boxTable) {
    app.SetFocus(boxTable);
  }
}

namespace {

// The placeholders whose creation is still under way.
size_t CreatingCount(const std::vector<models::Box>& boxes) {
  return static_cast<size_t>(std::count_if(boxes.begin(), boxes.end(), [](const models::Box& b) {
    return IsPlaceholder(b) && b.State == "creating";
  }));
}

}  // namespace

// This is also where a pending quit completes: the first footer update that finds no box being
// created stops the loop.
void App::updateFooter() {
  std::string text = FooterText(boxes, GetTheme(), staleClouds_);
  if (quitPending_) {
    const size_t creating = CreatingCount(boxes);
    if (creating == 0) {
      LogTUI("Action: Quit (the creations have ended)");
      app.Stop();
      return;
    }
    text += fmt::format(
        "  [{}::b]Quitting: waiting for {} box(es) being created; q again leaves "
        "now and stops the creation[-::-]",
        colorToTag(GetTheme().Warning), creating);
  }
  if (footer) {
    footer->SetText(text);
  }
}

namespace {

// The input field that has the keyboard, directly or as a form's focused item.
// The focused widget as a T: the widget itself, or the focused item of a
// focused form.
template <typename T>
std::shared_ptr<T> FocusedItem(const tui::PrimitivePtr& focused) {
  // First the widget itself; otherwise the focused item of a focused form. A negative index (a
  // button or nothing focused) gives null.
  if (auto item = std::dynamic_pointer_cast<T>(focused)) {
    return item;
  }
  if (auto form = std::dynamic_pointer_cast<tui::Form>(focused)) {
    auto [item, button] = form->GetFocusedItemIndex();
    (void)button;
    if (item >= 0) {
      return std::dynamic_pointer_cast<T>(form->GetFormItem(item));
    }
  }
  return nullptr;
}

std::shared_ptr<tui::InputField> FocusedInputField(const tui::PrimitivePtr& focused) {
  return FocusedItem<tui::InputField>(focused);
}

}  // namespace

bool App::textInputHasFocus() const { return FocusedInputField(app.GetFocus()) != nullptr; }

// Returning the key passes it on to the focused widget; nullopt consumes it. Esc is handled first,
// then the main page's keys, then quit.
std::optional<tui::KeyEvent> App::handleKey(const tui::KeyEvent& key) {
  if (TUILogEnabled()) {
    // What is typed into a password field stays out of the trace: only that a
    // key was typed there.
    if (auto field = FocusedInputField(app.GetFocus()); field && field->IsMasked()) {
      LogTUI("Key Event: (masked field)");
    } else {
      LogTUI("Key Event: {} (Key: {}, Rune: {}, Mod: {})", tui::KeyName(key),
             static_cast<int>(key.key), static_cast<uint32_t>(key.rune),
             static_cast<int>(key.mods));
    }
  }
  if (key.key == tui::Key::kEsc) {
    // An open drop-down list takes Esc to close itself, whatever page it is on.
    if (auto list = FocusedItem<tui::DropDown>(app.GetFocus()); list && list->IsOpen()) {
      return key;
    }
    // On a rent flow's own page Esc is its Cancel (nothing late creates a box).
    if (CancelRentFlowOnEsc(*pages)) {
      return std::nullopt;
    }
    // On the resize dialog Esc is its Cancel: the dialog closes for good, so
    // sizes that arrive later are dropped and take no focus.
    if (mutateDialog && pages->GetFrontPage() == kMutatePage) {
      mutateDialog->Close();
      return std::nullopt;
    }
    // The first page in kEscPages that exists is closed, so an error modal goes before the page
    // that lies under it.
    for (std::string_view page : kEscPages) {
      if (pages->HasPage(std::string(page))) {
        pages->RemovePage(std::string(page));
        LogTUI("Closed modal: {}", page);
        return std::nullopt;
      }
    }
    // The theme question answers Esc itself (as the dark palette): leaving
    // it for the main page would skip the login for good.
    if (currentPage != "main" && currentPage != "login" && currentPage != "theme") {
      switchPage("main");
      return std::nullopt;
    }
  }
  // The page's keys act only while nothing lies over it: a modal keeps Tab
  // and the action letters to itself.
  if (currentPage == "main" && loggedIn && pages->GetFrontPage() == "main") {
    if (key.key == tui::Key::kTab || key.key == tui::Key::kBacktab) {
      LogTUI("Tab pressed - switching focus");
      cycleFocus(key.key == tui::Key::kBacktab);
      return std::nullopt;
    }
    if (key.key == tui::Key::kRune) {
      switch (key.rune) {
        case U'?':
        case U'h':
        case U'H':
          LogTUI("Action: Help");
          handleHelp();
          return std::nullopt;
        case U'd':
        case U'D':
          LogTUI("Action: Delete");
          handleDelete();
          return std::nullopt;
        case U'f':
        case U'F':
          LogTUI("Action: Refresh");
          handleRefresh();
          return std::nullopt;
        case U'm':
        case U'M':
          LogTUI("Action: Mutate");
          handleMutate();
          return std::nullopt;
        case U'o':
        case U'O':
          LogTUI("Action: Market");
          handleMarket();
          return std::nullopt;
        case U'p':
        case U'P':
          LogTUI("Action: Power");
          handlePower();
          return std::nullopt;
        case U'r':
        case U'R':
          LogTUI("Action: Rent");
          handleRent();
          return std::nullopt;
        case U's':
        case U'S':
          LogTUI("Action: SSH");
          handleSSH();
          return std::nullopt;
        default:
          break;
      }
    }
  }
  // "q" is typed into a text field (a name or a search may hold one) and
  // closes the pages that read like a letter (help, a box's details);
  // Ctrl-C quits everywhere.
  if (key.IsRune(U'q') &&
      (pages->GetFrontPage() == kBoxDetailsPage || pages->GetFrontPage() == "help")) {
    return key;
  }
  // Ctrl-C quits even from a text field; "q" and "Q" quit only when no input field holds the
  // keyboard.
  if (key.key == tui::Key::kCtrlC ||
      ((key.IsRune(U'q') || key.IsRune(U'Q')) && !textInputHasFocus())) {
    requestQuit();
    return std::nullopt;
  }
  return key;
}

// Backward adds size-1 instead of subtracting 1, which keeps the unsigned index from wrapping.
// With {table, panel, log}, backward from the table gives (0+2)%3 = 2, the log, and forward from
// the log gives 0, the table. When none of the three has focus, the table gets it.
void App::cycleFocus(bool backward) {
  // The box table, the action panel, then the activity log (which can then
  // be scrolled back) and round again.
  std::vector<tui::PrimitivePtr> order = {boxTable, actionList};
  if (logView) {
    order.push_back(logView->GetView());
  }
  const auto focused = std::find_if(order.begin(), order.end(),
                                    [](const tui::PrimitivePtr& p) { return p->HasFocus(); });
  if (focused == order.end()) {
    app.SetFocus(boxTable);
    return;
  }
  const auto at = static_cast<size_t>(focused - order.begin());
  const size_t next = (at + (backward ? order.size() - 1 : 1)) % order.size();
  if (logView && order[at] == logView->GetView()) {
    logView->Follow();  // leaving the log: back to its newest lines
  }
  app.SetFocus(order[next]);
}

// A second request while a quit is pending stops the loop at once.
void App::requestQuit() {
  const size_t creating = CreatingCount(boxes);
  if (creating == 0 || quitPending_) {
    LogTUI("Action: Quit{}", creating == 0 ? "" : " (leaving while a box is being created)");
    app.Stop();
    return;
  }
  // Leaving now would end the creation half-way (and leave its first-boot
  // script behind): wait for it, unless asked again.
  LogTUI("Action: Quit (waiting for {} box(es) being created)", creating);
  activitylog::Logf("Quit: waiting for {} box(es) being created", creating);
  quitPending_ = true;
  updateFooter();
}

// The other clouds are listed right away. Azure is listed only once its subscription id is known,
// and an empty id means no Azure listing at all. subForTasks_ is copied under the lock because
// background tasks read it, while selectedSub is read only on the loop.
void App::onLoginComplete() {
  loggedIn = true;
  if (deps.azureSubscription) {
    // The account check runs a child process: keep it off the loop and show
    // the outcome when it is known.
    startTask([this] {
      auto sub = deps.azureSubscription();
      post([this, sub] {
        if (!sub) {
          LogTUI("Error getting subscription: {}", sub.error().Message());
          showModal(
              "sub-error",
              fmt::format("Azure subscription error:\n\n{}\n\nAzure boxes won't be available.",
                          tui::Escape(sub.error().Message())),
              {"OK"}, [this](const std::string&) { pages->RemovePage("sub-error"); }, false);
          return;
        }
        if (sub->empty()) {
          return;  // Azure is not in use
        }
        selectedSub = *sub;
        {
          std::lock_guard lock(tasksMu_);
          subForTasks_ = selectedSub;
        }
        // Azure can be listed now that the subscription is known.
        for (const CloudOps& ops : deps.clouds) {
          if (ops.cloud == "azure") {
            refreshCloud(ops, selectedSub);
          }
        }
      });
    });
  }
  // refreshBoxes only starts tasks and returns. startRefreshTimer ignores a second call, so a
  // repeated login never adds a second timer.
  switchPage("main");
  refreshBoxes();
  startTask([this] { deps.prefetch(); });
  startRefreshTimer();
}

// wait_for returns false on timeout, which triggers a refresh, and true once stopping_ is set,
// which ends the thread. The lock is released around refreshBoxes because startTask locks tasksMu_
// itself.
void App::startRefreshTimer() {
  std::lock_guard lock(tasksMu_);
  if (timer_.joinable() || stopping_) {
    return;
  }
  timer_ = std::thread([this] {
    std::unique_lock timerLock(tasksMu_);
    while (!tasksCv_.wait_for(timerLock, deps.refreshInterval, [this] { return stopping_; })) {
      timerLock.unlock();
      refreshBoxes();
      timerLock.lock();
    }
  });
}

// Tab and Shift-Tab are swallowed so the focus stays on the buttons. When escToMain is set, Esc
// removes the page and returns to main.
void App::showModal(const std::string& page, const std::string& text,
                    const std::vector<std::string>& buttons,
                    std::function<void(const std::string& label)> done, bool escToMain, int focus) {
  const Theme theme = GetTheme();
  auto modal = std::make_shared<tui::Modal>();
  modal->SetText(text).AddButtons(buttons).SetFocus(focus);
  modal->SetBackgroundColor(theme.DialogBg);
  modal->SetBorderColor(theme.DialogBorder);
  modal->SetTextColor(theme.Text);
  modal->SetButtonBackgroundColor(theme.ButtonBg).SetButtonTextColor(theme.ButtonFg);
  modal->SetButtonActivatedStyle(tui::Style{theme.ButtonBg, theme.ButtonFg, tui::kAttrNone});
  std::weak_ptr<tui::Modal> weak = modal;
  // retiredModal_ keeps the modal alive after done() removes its page, until the next modal is
  // chosen.
  modal->SetDoneFunc([this, weak, done = std::move(done)](int, const std::string& label) {
    // The callback removes the modal's page: keep the modal (and this
    // function) alive until its key handling has returned.
    retiredModal_ = weak.lock();
    // A copy: `label` is the modal's, and done() may take the modal down.
    const std::string chosen = label;  // NOLINT(performance-unnecessary-copy-initialization)
    done(chosen);
  });
  modal->SetInputCapture(
      [this, page, escToMain](const tui::KeyEvent& key) -> std::optional<tui::KeyEvent> {
        if (key.key == tui::Key::kTab || key.key == tui::Key::kBacktab) {
          return std::nullopt;
        }
        if (escToMain && key.key == tui::Key::kEsc) {
          pages->RemovePage(page);
          switchPage("main");
          return std::nullopt;
        }
        return key;
      });
  pages->AddPage(page, modal, true, true);
  app.SetFocus(modal);
}

void App::handleHelp() {
  auto help = NewHelpPage([this] {
    pages->RemovePage("help");
    switchPage("main");
  });
  pages->AddPage("help", help, true, true);
  app.SetFocus(help);
}

// Button index 1 picks "light", and every other answer picks "dark". The save runs on a task; a
// failed save is logged, and the login still follows.
void App::showThemeSelection() {
  LogTUI("=== showThemeSelection called ===");
  auto question = NewThemeQuestion([this](int index, std::string label) {
    LogTUI("Theme button clicked: index={}, label={}", index, label);
    const std::string choice = index == 1 ? "light" : "dark";
    startTask([this, choice] {
      LogTUI("Saving theme: {}", choice);
      if (auto saved = SetTheme(choice); !saved) {
        activitylog::Logf("Failed to save theme: {}", saved.error());
        LogTUI("Failed to save theme: {}", saved.error().Message());
      }
      std::shared_ptr<LoginView> waiting;
      LogTUI("Applying theme and showing the login page");
      // waiting is captured by reference and read after post returns. This relies on post having
      // run the update by then. The view is handed the application once the login page is showing.
      post([this, &waiting] {
        applyTheme();
        pages->RemovePage("theme");
        currentPage = "login";
        pages->ShowPage("login");
        waiting = std::move(pendingLoginView);
        pendingLoginView = nullptr;
      });
      if (waiting) {
        LogTUI("Rendering the waiting login view");
        waiting->SetApplication(app);
      }
    });
  });
  LogTUI("Adding theme page to pages");
  pages->AddPage("theme", question, true, true);
  currentPage = "theme";
  LogTUI("Theme page added, currentPage={}", currentPage);
}

// Each widget is restyled only if it exists. The table is refilled so the row colours change.
// pendingLoginView is restyled here, before the theme update takes it away, so the order of the
// two steps in showThemeSelection matters.
void App::applyTheme() {
  LogTUI("applyTheme: starting");
  const Theme theme = GetTheme();
  if (header) {
    LogTUI("applyTheme: updating header");
    header->SetBackgroundColor(theme.HeaderBg);
    header->SetTextColor(theme.Text);
    header->SetText(HeaderText(theme));
  }
  if (footer) {
    LogTUI("applyTheme: updating footer");
    footer->SetBackgroundColor(theme.FooterBg);
    footer->SetTextColor(theme.Text);
  }
  if (boxTable) {
    LogTUI("applyTheme: updating box table");
    boxTable->ApplyTheme();
    boxTable->Update(boxes, staleClouds_);
  }
  if (actionList) {
    LogTUI("applyTheme: updating action panel");
    actionList->ApplyTheme();
  }
  if (logView) {
    LogTUI("applyTheme: updating log view");
    logView->ApplyTheme();
  }
  if (pendingLoginView) {
    LogTUI("applyTheme: updating login view");
    pendingLoginView->ApplyTheme();
  }
  LogTUI("applyTheme: complete");
}

}  // namespace skerrymoor::ui
