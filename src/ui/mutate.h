// The resize dialog ("MUTATE") for an Azure box: it opens at once with a
// placeholder, loads the sizes of the box's location in the background, then
// offers them in a drop-down with the buttons "MUTATE" and "Cancel". MUTATE
// asks first, since the resize restarts the VM.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/error.h"
#include "models/models.h"
#include "tui/application.h"
#include "tui/flex.h"
#include "tui/form.h"
#include "tui/pages.h"

namespace skerrymoor::cloud {
class AzureProvider;
}

namespace skerrymoor::ui {

inline constexpr std::string_view kMutatePage = "mutate";
// The confirmation's warning: Azure stops the VM to change its size.
inline constexpr std::string_view kRestartNotice =
    "The VM restarts: Azure stops it, changes its size and starts it again.";

// Where the size names come from: the Azure adapter's GetVMSizes by default.
// Called on the loading task.
using SizeSource =
    std::function<common::Result<std::vector<std::string>>(const std::string& location)>;

class MutateDialog : public std::enable_shared_from_this<MutateDialog> {
 public:
  MutateDialog(tui::Application& app, std::shared_ptr<tui::Pages> pages, SizeSource sizes,
               models::Box box, std::function<void(std::string size)> onMutate,
               std::function<void(std::string page)> switchPage);

  // Replaces any page "mutate" with this dialog and switches to it. UI loop.
  void Show();
  // Cancels: marks the dialog closed, removes its page and returns to "main";
  // a size lookup still running is dropped when it answers. Esc does the
  // same. UI loop.
  void Close();
  bool isClosed() const { return closed.load() != 0; }
  // Open and its page in front. UI loop.
  bool isShown() const;
  tui::PrimitivePtr GetView() const { return flex; }
  std::shared_ptr<tui::Form> GetForm() const { return form; }
  // Waits until the loaded sizes (or the error) have been handled on the UI
  // loop; false after `limit`. Tests.
  bool WaitLoadedForTesting(std::chrono::milliseconds limit);

 private:
  friend std::shared_ptr<MutateDialog> NewMutateDialogWithSizes(tui::Application&,
                                                                std::shared_ptr<tui::Pages>,
                                                                SizeSource, models::Box,
                                                                std::function<void(std::string)>,
                                                                std::function<void(std::string)>);
  void createLayout();
  // The background task: one size lookup, its result posted to the UI loop.
  void loadSizes();
  void showSizes(const common::Result<std::vector<std::string>>& sizes);
  // Replaces the size list by the question whether to resize (the VM
  // restarts), "RESIZE" and "Cancel" with Cancel focused. UI loop.
  void confirm(const std::string& size);
  void markLoaded();

  tui::Application* app;
  std::shared_ptr<tui::AppLink> link;  // for the size loading, which may outlive the app
  std::shared_ptr<tui::Pages> pages;
  SizeSource sizeSource;
  models::Box box;
  std::function<void(std::string)> onMutate;
  std::function<void(std::string)> switchPage;
  std::shared_ptr<tui::Form> form;
  std::shared_ptr<tui::Flex> flex;
  std::atomic<int32_t> closed{0};
  std::string chosen;  // the drop-down's entry; UI loop

  std::mutex loadedMu;
  std::condition_variable loadedCv;
  bool loaded = false;
};

// As NewMutateDialog, with the sizes taken from `sizes`.
std::shared_ptr<MutateDialog> NewMutateDialogWithSizes(
    tui::Application& app, std::shared_ptr<tui::Pages> pages, SizeSource sizes, models::Box box,
    std::function<void(std::string size)> onMutate,
    std::function<void(std::string page)> switchPage);

}  // namespace skerrymoor::ui
