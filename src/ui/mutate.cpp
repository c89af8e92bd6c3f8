/*
 * Drives a modal for resizing a box: a centred form first shows a loading line while a detached
 * task asks the size source for the sizes in the box's region. loadSizes runs off the loop thread
 * and queues showSizes onto it, which fills in a size drop-down and a MUTATE button. MUTATE leads
 * to confirm, whose RESIZE button hides the page and passes the chosen size to onMutate. The
 * atomic closed flag makes a result that arrives after Cancel do nothing, and markLoaded wakes
 * WaitLoadedForTesting once the single lookup has ended either way. createLayout uses
 * shared_from_this, so the dialog must be built through the New functions, which own it in a
 * shared_ptr.
 */
#include "ui/mutate.h"

#include <fmt/format.h>

#include <thread>

#include "cloud/azure.h"
#include "common/detached.h"
#include "tui/tags.h"
#include "ui/theme.h"
#include "ui/views.h"

namespace skerrymoor::ui {

namespace {

// Used when the box has no region ID.
constexpr std::string_view kDefaultLocation = "eastus";
constexpr int kFormWidth = 50;
constexpr int kFormHeight = 12;
constexpr int kTextWidth = 40;

}  // namespace

MutateDialog::MutateDialog(tui::Application& app, std::shared_ptr<tui::Pages> pages,
                           SizeSource sizes, models::Box box,
                           std::function<void(std::string)> onMutate,
                           std::function<void(std::string)> switchPage)
    : app(&app),
      link(app.Link()),
      pages(std::move(pages)),
      sizeSource(std::move(sizes)),
      box(std::move(box)),
      onMutate(std::move(onMutate)),
      switchPage(std::move(switchPage)) {}

void MutateDialog::createLayout() {
  Theme t = GetTheme();
  form = NewDialogForm();
  // The box name is escaped before it goes into the title.
  form->SetTitle(fmt::format(" MUTATE (Resize) {} ", tui::Escape(box.Name)));
  form->AddTextView("Loading sizes...", "Please wait...", kTextWidth, 1, false);
  std::weak_ptr<MutateDialog> weak = weak_from_this();
  auto cancel = [weak] {
    if (auto self = weak.lock()) {
      self->Close();
    }
  };
  form->AddButton("Cancel", cancel);
  // Esc anywhere in the dialog is its Cancel, in every state.
  form->SetCancelFunc(cancel);

  auto row = std::make_shared<tui::Flex>();
  row->SetDirection(tui::Flex::kColumn).SetBackgroundColor(t.DialogBg);
  row->AddItem(Spacer(t.DialogBg), 0, 1, false)
      .AddItem(form, kFormWidth, 0, true)
      .AddItem(Spacer(t.DialogBg), 0, 1, false);
  flex = std::make_shared<tui::Flex>();
  flex->SetDirection(tui::Flex::kRow).SetBackgroundColor(t.DialogBg);
  flex->AddItem(Spacer(t.DialogBg), 0, 1, false)
      .AddItem(row, kFormHeight, 0, true)
      .AddItem(Spacer(t.DialogBg), 0, 1, false);

  // The task keeps the dialog alive until its one lookup is handled; late
  // results after a cancel are dropped by the closed flag.
  common::RunDetached([self = shared_from_this()] { self->loadSizes(); });
}

void MutateDialog::Show() {
  // Any earlier page under the same name is removed first, so the page is never added twice.
  if (pages->HasPage(std::string(kMutatePage))) {
    pages->RemovePage(std::string(kMutatePage));
  }
  pages->AddPage(std::string(kMutatePage), flex, true, true);
  if (switchPage) {
    switchPage(std::string(kMutatePage));
  }
}

void MutateDialog::Close() {
  // closed is set before the page goes, so a lookup that finishes now sees a closed dialog.
  closed.exchange(1);
  pages->RemovePage(std::string(kMutatePage));
  if (switchPage) {
    switchPage("main");
  }
}

bool MutateDialog::isShown() const {
  tui::PrimitivePtr front;
  // Needs both the page name and the flex pointer, so a newer dialog shown under the same name
  // does not count as this one.
  return !isClosed() && pages->GetFrontPage(&front) == kMutatePage && front == flex;
}

void MutateDialog::loadSizes() {
  std::string location = box.Region.ID.empty() ? std::string(kDefaultLocation) : box.Region.ID;
  // With no size source the lookup fails and the form shows the error text.
  common::Result<std::vector<std::string>> sizes =
      sizeSource ? sizeSource(location) : common::Fail("no Azure provider");
  auto self = shared_from_this();
  if (!link->QueueUpdateDraw([self, &sizes] { self->showSizes(sizes); })) {
    // When the update cannot be queued, showSizes never runs, so the load is marked done here to
    // keep waiters from blocking until their time limit.
    markLoaded();  // the dashboard has ended
  }
}

void MutateDialog::showSizes(const common::Result<std::vector<std::string>>& sizes) {
  // The destructor calls markLoaded on every way out, including the early return for a closed
  // dialog.
  struct Done {
    MutateDialog* d;
    ~Done() { d->markLoaded(); }
  } done{this};
  if (isClosed()) {
    return;  // cancelled while loading: the late answer is dropped
  }
  form->Clear(true);
  std::weak_ptr<MutateDialog> weak = weak_from_this();
  if (!sizes) {
    form->AddTextView("Error", fmt::format("Failed to load sizes: {}", sizes.error()), kTextWidth,
                      2, false);
  } else {
    std::vector<std::string> names = *sizes;
    chosen.clear();
    form->AddDropDown("New Size", names, names.empty() ? -1 : 0,
                      [weak](const std::string& text, int) {
                        if (auto self = weak.lock()) {
                          self->chosen = text;
                        }
                      });
    // The first size is captured as the default for when chosen is still empty. With no sizes,
    // MUTATE does nothing.
    form->AddButton("MUTATE", [weak, first = names.empty() ? std::string() : names.front()] {
      auto self = weak.lock();
      if (!self || first.empty() || !self->isShown()) {
        return;  // no size to choose
      }
      self->confirm(self->chosen.empty() ? first : self->chosen);
    });
  }
  form->AddButton("Cancel", [weak] {
    if (auto self = weak.lock()) {
      self->Close();
    }
  });
  // Only a dialog on screen takes the keyboard (a modal may lie over it, or
  // the page may have been hidden).
  if (isShown()) {
    app->SetFocus(form);
  }
}

void MutateDialog::confirm(const std::string& size) {
  form->Clear(true);
  form->AddTextView("", fmt::format("Resize {} to {}?", tui::Escape(box.Name), tui::Escape(size)),
                    kTextWidth, 2, false);
  form->AddTextView("", std::string(kRestartNotice), kTextWidth, 3, false);
  std::weak_ptr<MutateDialog> weak = weak_from_this();
  form->AddButton("RESIZE", [weak, size] {
    auto self = weak.lock();
    if (!self || !self->isShown()) {
      return;
    }
    // Unlike Close, this path does not call switchPage; it only marks the dialog closed, removes
    // the page and calls onMutate.
    self->closed.exchange(1);
    self->pages->RemovePage(std::string(kMutatePage));
    if (self->onMutate) {
      self->onMutate(size);
    }
  });
  form->AddButton("Cancel", [weak] {
    if (auto self = weak.lock()) {
      self->Close();
    }
  });
  // Cancel has the focus: Enter alone never restarts the VM.
  form->SetFocus(form->GetFormItemCount() + form->GetButtonIndex("Cancel"));
  app->SetFocus(form);
}

void MutateDialog::markLoaded() {
  {
    std::lock_guard lock(loadedMu);
    loaded = true;
  }
  loadedCv.notify_all();
}

bool MutateDialog::WaitLoadedForTesting(std::chrono::milliseconds limit) {
  std::unique_lock lock(loadedMu);
  // The predicate covers spurious wake-ups and a markLoaded that came before the wait. It returns
  // false if the time limit ends first.
  return loadedCv.wait_for(lock, limit, [this] { return loaded; });
}

std::shared_ptr<MutateDialog> NewMutateDialogWithSizes(
    tui::Application& app, std::shared_ptr<tui::Pages> pages, SizeSource sizes, models::Box box,
    std::function<void(std::string size)> onMutate,
    std::function<void(std::string page)> switchPage) {
  auto d = std::make_shared<MutateDialog>(app, std::move(pages), std::move(sizes), std::move(box),
                                          std::move(onMutate), std::move(switchPage));
  d->createLayout();
  return d;
}

std::shared_ptr<MutateDialog> NewMutateDialog(tui::Application& app,
                                              std::shared_ptr<tui::Pages> pages,
                                              cloud::AzureProvider* azure, models::Box box,
                                              std::function<void(std::string size)> onMutate,
                                              std::function<void(std::string page)> switchPage) {
  SizeSource sizes;
  // A null provider leaves sizes empty, which loadSizes turns into the "no Azure provider"
  // failure.
  if (azure != nullptr) {
    sizes = [azure](const std::string& location) { return azure->GetVMSizes(location); };
  }
  return NewMutateDialogWithSizes(app, std::move(pages), std::move(sizes), std::move(box),
                                  std::move(onMutate), std::move(switchPage));
}

}  // namespace skerrymoor::ui
