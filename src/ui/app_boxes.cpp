// The shell's boxes: every provider's listing merged into one table, and the
// actions on the selected box (delete, power, resize, SSH, refresh) with the
// texts they show.
#include <fmt/format.h>

#include <algorithm>

#include "configdir/configdir.h"
#include "platform/env.h"
#include "tui/tags.h"
#include "ui/app.h"
#include "ui/mutate.h"
#include "ui/tui_log.h"

namespace skerrymoor::ui {

namespace {

// Shown once the SSH session has returned, while the screen is still suspended; the leading
// newline keeps it off the last line of the session's output.
constexpr std::string_view kSSHPrompt = "\n[Press Enter to return to SKERRYMOOR]\n";

}  // namespace

// Fills only the fields the listing left unknown, so the provider's own values always win. The
// tests `<= 0` and `!(x > 0)` also treat NaN as unknown. With no facts the box is left as it is.
// Example: a listing gives VCPU 0 and RAMGb 8, and the facts give 2 and 4; the result is VCPU 2
// and RAMGb 8.
void FillSizeFacts(models::Box& box, const std::optional<db::SizeFacts>& facts) {
  if (!facts) {
    return;
  }
  if (box.VCPU <= 0) {
    box.VCPU = facts->VCPU;
  }
  if (!(box.RAMGb > 0)) {
    box.RAMGb = facts->RAMGb;
  }
  if (!(box.CostPerMonth > 0)) {
    box.CostPerMonth = facts->PricePerMonth;
  }
}

// Replaces one cloud's rows with its fresh listing. Rows of other clouds pass through unchanged.
// This cloud's real boxes are all dropped, because the fresh listing stands in for them, so a box
// gone at the provider disappears. Its placeholders stay until the listing has a box of the same
// name. Example: current holds aws placeholder "web" and aws "db", and fresh holds only "web"; the
// result keeps fresh "web" and no "db".
std::vector<models::Box> MergeBoxes(const std::vector<models::Box>& current,
                                    const models::Cloud& cloud,
                                    const std::vector<models::Box>& fresh) {
  std::vector<models::Box> merged;
  merged.reserve(current.size() + fresh.size());
  for (const models::Box& box : current) {
    if (box.Cloud != cloud) {
      merged.push_back(box);
      continue;
    }
    if (!box.ID.starts_with(models::kProvisioningPrefix)) {
      continue;
    }
    // Matched by name, not ID: a placeholder carries a provisioning-prefixed ID, never the
    // provider's.
    bool answered = false;
    for (const models::Box& f : fresh) {
      if (f.Name == box.Name) {
        answered = true;
        break;
      }
    }
    if (!answered) {
      merged.push_back(box);
    }
  }
  merged.insert(merged.end(), fresh.begin(), fresh.end());
  // The kept rows come first and the fresh ones after; only the sort fixes the final order.
  SortBoxes(merged);
  return merged;
}

// Sorts and stores the new list, then moves the table's selection to follow its box. Row 0 is the
// header, so row r shows boxes[r-1]. The selected box must be read from the old list before it is
// replaced. It is found again by key. A placeholder that has turned into a real box is found by
// cloud and name instead. Without a table the list is only stored.
void App::setBoxes(std::vector<models::Box> next) {
  SortBoxes(next);
  // The selection stays on its box, wherever the box now is.
  int row = boxTable ? boxTable->GetSelectedRow() : 0;
  std::optional<models::Box> selected;
  // The header row or an out-of-range row has no box to follow; the row number is kept and only
  // clamped below.
  if (row >= 1 && row <= static_cast<int>(boxes.size())) {
    selected = boxes[static_cast<size_t>(row - 1)];
  }
  boxes = std::move(next);
  if (!boxTable) {
    return;
  }
  if (selected) {
    const BoxKey key = KeyOf(*selected);
    auto it = std::find_if(boxes.begin(), boxes.end(),
                           [&key](const models::Box& b) { return KeyOf(b) == key; });
    if (it == boxes.end() && IsPlaceholder(*selected)) {
      // The listing that answers a placeholder brings the real box.
      it = std::find_if(boxes.begin(), boxes.end(), [&selected](const models::Box& b) {
        return b.Cloud == selected->Cloud && b.Name == selected->Name;
      });
    }
    if (it != boxes.end()) {
      row = static_cast<int>(it - boxes.begin()) + 1;
    }
  }
  // Clamps to the new length: row 5 with 3 boxes left becomes row 3, and an empty list gives row
  // 0, the header.
  row = std::min(row, static_cast<int>(boxes.size()));
  boxTable->Update(boxes, staleClouds_);
  boxTable->Select(row, 0);
  updateFooter();
}

void App::refreshBoxes() { refreshBoxes(true); }

// The sweep is posted to the UI loop, so it runs after the current update. The subscription is
// read under tasksMu_, the lock that guards subForTasks_. Each cloud then refreshes on its own
// task.
void App::refreshBoxes(bool sweep) {
  if (sweep) {
    // A failed rent's row has been seen with its error; it goes now.
    post([this] {
      // Copies and redraws only when there is a failed placeholder to remove.
      if (std::any_of(boxes.begin(), boxes.end(), IsFailedPlaceholder)) {
        std::vector<models::Box> kept = boxes;
        std::erase_if(kept, IsFailedPlaceholder);
        setBoxes(std::move(kept));
      }
    });
  }
  std::string sub;
  {
    std::lock_guard lock(tasksMu_);
    sub = subForTasks_;
  }
  for (const CloudOps& ops : deps.clouds) {
    refreshCloud(ops, sub);
  }
}

// Starts one background listing per cloud. A cloud is skipped when its ops lack `usable` or
// `list`, or when it is Azure with no subscription. listing_ holds the clouds whose listing is
// running; insert fails for a cloud already there, so two listings never overlap. The worker fills
// size facts, then posts the result to the UI loop. A failure instead marks the cloud stale.
void App::refreshCloud(const CloudOps& ops, const std::string& sub) {
  if (!ops.usable || !ops.list) {
    return;
  }
  const bool azure = ops.cloud == "azure";
  if (azure && sub.empty()) {
    return;
  }
  {
    std::lock_guard lock(tasksMu_);
    if (!listing_.insert(ops.cloud.str()).second) {
      LogTUI("Refresh of {} skipped: its listing still runs", ops.cloud.str());
      return;
    }
  }
  // The checks run here too, off the loop: a slow tool never freezes the screen.
  startTask([this, ops, sub, azure] {
    // Its destructor frees the cloud's slot in listing_ on every way out of the task, including
    // the early return and an exception from list.
    struct Done {
      App* app;
      std::string cloud;
      ~Done() {
        std::lock_guard lock(app->tasksMu_);
        app->listing_.erase(cloud);
      }
    } done{this, ops.cloud.str()};
    if (!ops.usable()) {
      return;
    }
    // Only Azure's listing gets the subscription; every other cloud is given an empty string.
    auto listed = ops.list(azure ? sub : std::string());
    if (listed && deps.sizeFacts) {
      for (models::Box& box : *listed) {
        FillSizeFacts(box, deps.sizeFacts(box));
      }
    }
    if (!listed) {
      // The previous boxes of this provider stay, marked as from an older
      // listing (the failure itself is in the activity log).
      post([this, cloud = ops.cloud] {
        staleClouds_.insert(cloud.str());
        // Redraws the unchanged list so this cloud's rows show "(stale)"; the selection is kept.
        setBoxes(boxes);
      });
      return;
    }
    post([this, cloud = ops.cloud, fresh = std::move(*listed)] { mergeBoxes(cloud, fresh); });
  });
}

// Applies a successful listing. It clears the cloud's stale mark, then merges the rows. It drops
// each finished deletion whose box is now missing from this cloud's listing. Last, it forces
// "deleting" onto every row whose key still has a deletion entry. Example: a confirmed delete
// whose provider call is still running, or which is done while the listing still shows the box as
// running, keeps showing "deleting...".
void App::mergeBoxes(const models::Cloud& cloud, const std::vector<models::Box>& fresh) {
  staleClouds_.erase(cloud.str());
  std::vector<models::Box> next = MergeBoxes(boxes, cloud, fresh);
  // A box whose deletion was confirmed stays "deleting" while listings still
  // have it; once the provider accepted it and a listing no longer has it,
  // it is gone for good.
  std::erase_if(deleting_, [&](const Deletion& d) {
    // Entries whose provider call has not yet returned (done false) stay even if the listing lacks
    // the box.
    if (!d.done || d.key.cloud != cloud) {
      return false;
    }
    return std::none_of(fresh.begin(), fresh.end(),
                        [&d](const models::Box& b) { return KeyOf(b) == d.key; });
  });
  for (models::Box& box : next) {
    const BoxKey key = KeyOf(box);
    if (std::any_of(deleting_.begin(), deleting_.end(),
                    [&key](const Deletion& d) { return d.key == key; })) {
      box.State = "deleting";
    }
  }
  setBoxes(std::move(next));
}

namespace {

// Only "running" and "stopped" set the power state. Any other state, such as "deleting", keeps the
// previous ON/OFF.
void SetState(models::Box& box, const models::BoxState& state) {
  box.State = state;
  if (state == "running") {
    box.PowerState = "on";
  } else if (state == "stopped") {
    box.PowerState = "off";
  }
}

}  // namespace

// Changes only the first box with this name across all clouds, whichever cloud it is in; updateBox
// below matches by key instead. Either way the table is re-set even when nothing matched.
void App::updateBoxState(const std::string& name, const models::BoxState& state) {
  std::vector<models::Box> next = boxes;
  for (models::Box& box : next) {
    if (box.Name == name) {
      SetState(box, state);
      break;
    }
  }
  setBoxes(std::move(next));
}

void App::updateBox(const BoxKey& key, const models::BoxState& state) {
  std::vector<models::Box> next = boxes;
  for (models::Box& box : next) {
    if (KeyOf(box) == key) {
      SetState(box, state);
      break;
    }
  }
  setBoxes(std::move(next));
}

// Appended, then setBoxes sorts it into place.
void App::addProvisioningBox(models::Box box) {
  std::vector<models::Box> next = boxes;
  next.push_back(std::move(box));
  setBoxes(std::move(next));
}

// A placeholder in state "unknown" is a failed rent; any other placeholder is still being created.
std::string PlaceholderRefusal(std::string_view action, const models::Box& box) {
  if (IsFailedPlaceholder(box)) {
    return fmt::format("Cannot {} {}: the box was never created", action, tui::Escape(box.Name));
  }
  return fmt::format("Cannot {} {}: the box is still being created", action, tui::Escape(box.Name));
}

// Returns true after showing the refusal, and the caller must then stop. OK closes the modal and
// returns to the main page.
bool App::refusePlaceholder(std::string_view action, const models::Box& box) {
  if (!IsPlaceholder(box)) {
    return false;
  }
  showModal(
      "modal", PlaceholderRefusal(action, box), {"OK"},
      [this](const std::string&) {
        pages->RemovePage("modal");
        switchPage("main");
      },
      true);
  return true;
}

// Returns a copy of the box under the selected row. It returns nothing when there is no table,
// when the header is selected, or when the row is past the list.
std::optional<models::Box> App::selectedBox() const {
  if (!boxTable) {
    return std::nullopt;
  }
  int row = boxTable->GetSelectedRow();
  if (row < 1 || row > static_cast<int>(boxes.size())) {
    return std::nullopt;
  }
  return boxes[static_cast<size_t>(row - 1)];
}

// Gives the per-cloud text for the delete confirmation. A cloud not listed gets the generic text.
// Azure's names the resource group the delete removes.
std::string DeleteConfirmation(const models::Box& box) {
  // Named with its cloud and region: two boxes may share a name.
  const std::string name =
      box.Region.ID.empty()
          ? fmt::format("{} ({})", tui::Escape(box.Name), tui::Escape(box.Cloud.str()))
          : fmt::format("{} ({}, {})", tui::Escape(box.Name), tui::Escape(box.Cloud.str()),
                        tui::Escape(box.Region.ID));
  const std::string_view cloud = box.Cloud;
  if (cloud == "aws") {
    return fmt::format(
        "Are you sure you want to NUKE (delete) {}?\nThis will terminate the EC2 instance.\nThis "
        "action cannot be undone.",
        name);
  }
  if (cloud == "gcp") {
    return fmt::format(
        "Are you sure you want to NUKE (delete) {}?\nThis will delete the GCP instance and its "
        "boot disk.\nThis action cannot be undone.",
        name);
  }
  if (cloud == "azure") {
    return fmt::format(
        "Are you sure you want to NUKE (delete) {}?\nThis will delete the entire Resource Group: "
        "{}\nThis action cannot be undone.",
        name, tui::Escape(box.ResourceGroup));
  }
  if (cloud == "vultr") {
    return fmt::format(
        "Are you sure you want to NUKE (delete) {}?\nThis will destroy the Vultr instance.\nThis "
        "action cannot be undone.",
        name);
  }
  if (cloud == "hetzner") {
    return fmt::format(
        "Are you sure you want to NUKE (delete) {}?\nThis will delete the Hetzner server.\nThis "
        "action cannot be undone.",
        name);
  }
  return fmt::format("Are you sure you want to NUKE (delete) {}?\nThis action cannot be undone.",
                     name);
}

SSHCommand BuildSSHCommand(const models::Box& box, const std::string& keyFile) {
  if (!box.SSHUser.empty() && box.Cloud == "hetzner") {
    return {{"hcloud", "server", "ssh", box.Name}, fmt::format("hcloud server ssh {}", box.Name)};
  }
  std::string target =
      box.SSHUser.empty() ? box.PublicIP : fmt::format("{}@{}", box.SSHUser, box.PublicIP);
  if (keyFile.empty()) {
    return {{"ssh", target}, "ssh " + target};
  }
  return {{"ssh", "-i", keyFile, target}, fmt::format("ssh -i {} {}", keyFile, target)};
}

// Deletes the selected box. A failed placeholder is only removed from the table, and other
// placeholders are refused. For a real box a confirmation opens. On "NUKE IT" the row is marked
// deleting, a deletion entry is added and the cloud's remove runs on a worker. Failure drops the
// entry and, after OK, restores the earlier state. Success marks the entry done and removes the
// row.
void App::handleDelete() {
  auto selected = selectedBox();
  if (!selected) {
    return;
  }
  models::Box box = *selected;
  if (IsFailedPlaceholder(box)) {
    // Nothing was created: the row only goes, no provider is asked.
    std::vector<models::Box> next = boxes;
    // Removes every row with this key.
    std::erase_if(next, [key = KeyOf(box)](const models::Box& b) { return KeyOf(b) == key; });
    setBoxes(std::move(next));
    return;
  }
  if (refusePlaceholder("delete", box)) {
    return;
  }
  const BoxKey key = KeyOf(box);
  showModal(
      "modal", DeleteConfirmation(box), {"NUKE IT", "Cancel"},
      [this, box, key](const std::string& label) {
        pages->RemovePage("modal");
        switchPage("main");
        if (label != "NUKE IT") {
          return;
        }
        // The state is read from the current list, which may have changed while the modal was
        // open; the copy taken when it opened is the fallback.
        models::BoxState previous = box.State;
        for (const models::Box& b : boxes) {
          if (KeyOf(b) == key) {
            previous = b.State;
            break;
          }
        }
        // A box already "deleting" would otherwise be restored to "deleting" after a failure.
        if (previous == "deleting") {
          previous = "unknown";  // a second deletion: its first state is not known here
        }
        // Adds at most one entry per key, however often the delete is confirmed.
        if (std::none_of(deleting_.begin(), deleting_.end(),
                         [&key](const Deletion& d) { return d.key == key; })) {
          deleting_.push_back({key});
        }
        updateBox(key, "deleting");
        startTask([this, box, key, previous] {
          post(nullptr);
          // Stays the result when no cloud ops match the box's cloud with a remove.
          common::Status result = common::Fail("unsupported cloud: {}", box.Cloud.str());
          for (const CloudOps& ops : deps.clouds) {
            if (ops.cloud == box.Cloud && ops.remove) {
              result = ops.remove(box);
              break;
            }
          }
          post([this, box, key, previous, result] {
            if (!result) {
              std::erase_if(deleting_, [&key](const Deletion& d) { return d.key == key; });
              LogTUI("Delete failed: {}", result.error().Message());
              showModal(
                  "delete-error",
                  fmt::format("Failed to delete {}:\n\n{}", tui::Escape(box.Name),
                              tui::Escape(result.error().Message())),
                  {"OK"},
                  [this, key, previous](const std::string&) {
                    pages->RemovePage("delete-error");
                    updateBox(key, previous);
                  },
                  false);
              return;
            }
            // done lets mergeBoxes drop the entry once a listing no longer has the box.
            for (Deletion& d : deleting_) {
              if (d.key == key) {
                d.done = true;
              }
            }
            std::vector<models::Box> next = boxes;
            std::erase_if(next, [&key](const models::Box& b) { return KeyOf(b) == key; });
            setBoxes(std::move(next));
          });
        });
      },
      true, /*focus=*/1);  // Cancel: Enter alone never deletes
}

// The verb comes from PowerState: "on" gives Stop, and anything else, empty included, gives Start.
// The chosen button label is compared with the verb. On success the row is set at once, and then a
// full refresh with sweep confirms it.
void App::handlePower() {
  auto selected = selectedBox();
  if (!selected) {
    return;
  }
  models::Box box = *selected;
  if (refusePlaceholder("power", box)) {
    return;
  }
  const std::string verb = box.PowerState == "on" ? "Stop" : "Start";
  showModal(
      "modal", fmt::format("Do you want to {} {}?", verb, tui::Escape(box.Name)), {verb, "Cancel"},
      [this, box, verb](const std::string& label) {
        pages->RemovePage("modal");
        switchPage("main");
        if (label != verb) {
          return;
        }
        startTask([this, box, verb] {
          post(nullptr);
          const bool on = verb == "Start";
          common::Status result = common::Fail("unsupported cloud: {}", box.Cloud.str());
          for (const CloudOps& ops : deps.clouds) {
            if (ops.cloud == box.Cloud && ops.power) {
              result = ops.power(box, on);
              break;
            }
          }
          post([this, box, verb, on, result] {
            if (!result) {
              LogTUI("Power {} failed: {}", verb, result.error().Message());
              showModal(
                  "power-error",
                  fmt::format("Failed to {} {}:\n\n{}", verb, tui::Escape(box.Name),
                              tui::Escape(result.error().Message())),
                  {"OK"}, [this](const std::string&) { pages->RemovePage("power-error"); }, false);
              return;
            }
            updateBox(KeyOf(box), on ? "running" : "stopped");
            refreshBoxes();
          });
        });
      },
      true);
}

// Resizing is offered only for Azure boxes with an Azure provider. Every other box gets the
// not-supported modal. The dialog's chosen size goes to resizeBox.
void App::handleMutate() {
  auto selected = selectedBox();
  if (!selected) {
    return;
  }
  models::Box box = *selected;
  if (refusePlaceholder("resize", box)) {
    return;
  }
  if (box.Cloud == "azure" && providers.azure != nullptr) {
    mutateDialog = NewMutateDialog(
        app, pages, providers.azure, box,
        [this, box](const std::string& size) { resizeBox(box, size); },
        [this](const std::string& page) { switchPage(page); });
    mutateDialog->Show();
    return;
  }
  showModal(
      "mutate-error",
      fmt::format("Resize is not supported for {} boxes yet.", tui::Escape(box.Cloud.str())),
      {"OK"}, [this](const std::string&) { pages->RemovePage("mutate-error"); }, false);
}

// Runs the resize on a worker with the box as it was when chosen, and refreshes every cloud on
// success.
void App::resizeBox(const models::Box& box, const std::string& size) {
  switchPage("main");
  startTask([this, box, size] {
    post(nullptr);
    common::Status resized = deps.resize(box, size);
    post([this, box, size, resized] {
      if (!resized) {
        LogTUI("Resize failed: {}", resized.error().Message());
        showModal(
            "mutate-error",
            fmt::format("Failed to resize {} to {}:\n\n{}", tui::Escape(box.Name),
                        tui::Escape(size), tui::Escape(resized.error().Message())),
            {"OK"}, [this](const std::string&) { pages->RemovePage("mutate-error"); }, false);
        return;
      }
      refreshBoxes();
    });
  });
}

// SSH needs a real box that is running and has a public IP; each failed check shows its own modal.
// Only AWS boxes get a key file, and none when the config directory is not found, so the command
// then has no -i.
void App::handleSSH() {
  auto selected = selectedBox();
  if (!selected) {
    return;
  }
  models::Box box = *selected;
  if (refusePlaceholder("SSH to", box)) {
    return;
  }
  auto backToMain = [this](const std::string&) {
    pages->RemovePage("modal");
    switchPage("main");
  };
  if (box.State != "running") {
    showModal("modal", fmt::format("Cannot SSH to {}: box is not running", tui::Escape(box.Name)),
              {"OK"}, backToMain, false);
    return;
  }
  if (box.PublicIP.empty()) {
    showModal("modal", fmt::format("Cannot SSH to {}: no public IP address", tui::Escape(box.Name)),
              {"OK"}, backToMain, false);
    return;
  }
  std::string keyFile;
  if (box.Cloud == "aws") {
    if (auto dir = configdir::ConfigDir(); dir) {
      keyFile = AWSKeyFileFor(box, *dir);
    }
  }
  SSHCommand command = BuildSSHCommand(box, keyFile);
  showModal(
      "modal",
      fmt::format("Connect to {}?\n\n{}\n\n(Press Enter to connect, Esc to cancel)",
                  tui::Escape(box.Name), tui::Escape(command.display)),
      {"Connect", "Cancel"},
      [this, command](const std::string& label) {
        pages->RemovePage("modal");
        switchPage("main");
        if (label != "Connect") {
          return;
        }
        (void)app.Suspend([this, &command] {
          deps.runAttached(command.argv);
          deps.promptAndWaitForEnter(kSSHPrompt);
        });
      },
      true);
}

void App::handleRefresh() {
  // The environment variable is read once, on the UI side, before the task starts.
  const bool fault = platform::GetEnvOr(kDiagFaultVariable) == "queued-update";
  startTask([this, fault] {
    if (fault) {
      // Diagnostics: prove that a fault inside a queued update ends the
      // program through the fault handler.
      post([] { throw std::runtime_error("diagnostic fault in a queued update"); });
      return;
    }
    // The refresh is posted back to the UI loop rather than run on the worker.
    post([this] { refreshBoxes(); });
  });
}

}  // namespace skerrymoor::ui
