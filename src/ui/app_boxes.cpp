// The shell's boxes: every provider's listing merged into one table, and the
// actions on the selected box (delete, power, resize, SSH, refresh) with the
// texts they show.
#include <fmt/format.h>

#include "platform/env.h"
#include "tui/tags.h"
#include "ui/app.h"
#include "ui/mutate.h"
#include "ui/tui_log.h"

namespace skerrymoor::ui {

namespace {

constexpr std::string_view kSSHPrompt = "\n[Press Enter to return to SKERRYMOOR]\n";

}  // namespace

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
  return merged;
}

void App::refreshBoxes() {
  std::string sub;
  {
    std::lock_guard lock(tasksMu_);
    sub = subForTasks_;
  }
  for (const CloudOps& ops : deps.clouds) {
    refreshCloud(ops, sub);
  }
}

void App::refreshCloud(const CloudOps& ops, const std::string& sub) {
  if (!ops.usable || !ops.list) {
    return;
  }
  const bool azure = ops.cloud == "azure";
  if (azure && sub.empty()) {
    return;
  }
  // The checks run here too, off the loop: a slow tool never freezes the screen.
  startTask([this, ops, sub, azure] {
    if (!ops.usable()) {
      return;
    }
    auto listed = ops.list(azure ? sub : std::string());
    if (!listed) {
      return;  // the previous boxes of this provider stay
    }
    post([this, cloud = ops.cloud, fresh = std::move(*listed)] { mergeBoxes(cloud, fresh); });
  });
}

void App::mergeBoxes(const models::Cloud& cloud, const std::vector<models::Box>& fresh) {
  boxes = MergeBoxes(boxes, cloud, fresh);
  boxTable->Update(boxes);
  updateFooter();
}

void App::updateBoxState(const std::string& name, const models::BoxState& state) {
  for (models::Box& box : boxes) {
    if (box.Name == name) {
      box.State = state;
      if (state == "running") {
        box.PowerState = "on";
      } else if (state == "stopped") {
        box.PowerState = "off";
      }
      break;
    }
  }
  boxTable->Update(boxes);
}

void App::addProvisioningBox(models::Box box) {
  boxes.push_back(std::move(box));
  boxTable->Update(boxes);
}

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

std::string DeleteConfirmation(const models::Box& box) {
  const std::string name = tui::Escape(box.Name);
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

SSHCommand BuildSSHCommand(const models::Box& box) {
  if (box.SSHUser.empty()) {
    return {{"ssh", box.PublicIP}, fmt::format("ssh {}", box.PublicIP)};
  }
  if (box.Cloud == "hetzner") {
    return {{"hcloud", "server", "ssh", box.Name}, fmt::format("hcloud server ssh {}", box.Name)};
  }
  std::string target = fmt::format("{}@{}", box.SSHUser, box.PublicIP);
  return {{"ssh", target}, "ssh " + target};
}

void App::handleDelete() {
  auto selected = selectedBox();
  if (!selected) {
    return;
  }
  models::Box box = *selected;
  showModal(
      "modal", DeleteConfirmation(box), {"NUKE IT", "Cancel"},
      [this, box](const std::string& label) {
        pages->RemovePage("modal");
        switchPage("main");
        if (label != "NUKE IT") {
          return;
        }
        models::BoxState previous = box.State;
        for (const models::Box& b : boxes) {
          if (b.Name == box.Name) {
            previous = b.State;
            break;
          }
        }
        updateBoxState(box.Name, "unknown");
        startTask([this, box, previous] {
          post(nullptr);
          common::Status result = common::Fail("unsupported cloud: {}", box.Cloud.str());
          for (const CloudOps& ops : deps.clouds) {
            if (ops.cloud == box.Cloud && ops.remove) {
              result = ops.remove(box);
              break;
            }
          }
          post([this, box, previous, result] {
            if (!result) {
              LogTUI("Delete failed: {}", result.error().Message());
              showModal(
                  "delete-error",
                  fmt::format("Failed to delete {}:\n\n{}", tui::Escape(box.Name),
                              tui::Escape(result.error().Message())),
                  {"OK"},
                  [this, box, previous](const std::string&) {
                    pages->RemovePage("delete-error");
                    updateBoxState(box.Name, previous);
                  },
                  false);
              return;
            }
            std::erase_if(boxes, [&box](const models::Box& b) {
              return b.ID == box.ID && b.Cloud == box.Cloud;
            });
            boxTable->Update(boxes);
            updateFooter();
          });
        });
      },
      true);
}

void App::handlePower() {
  auto selected = selectedBox();
  if (!selected) {
    return;
  }
  models::Box box = *selected;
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
            updateBoxState(box.Name, on ? "running" : "stopped");
            refreshBoxes();
          });
        });
      },
      true);
}

void App::handleMutate() {
  auto selected = selectedBox();
  if (!selected) {
    return;
  }
  models::Box box = *selected;
  if (box.Cloud == "azure" && providers.azure != nullptr) {
    mutateDialog = NewMutateDialog(
        app, pages, providers.azure, box,
        [this, box](const std::string& size) {
          switchPage("main");
          startTask([this, box, size] {
            post(nullptr);
            if (auto r = deps.resize(box, size); r) {
              post([this] { refreshBoxes(); });
            }
          });
        },
        [this](const std::string& page) { switchPage(page); });
    mutateDialog->Show();
    return;
  }
  showModal(
      "mutate-error",
      fmt::format("Resize is not supported for {} boxes yet.", tui::Escape(box.Cloud.str())),
      {"OK"}, [this](const std::string&) { pages->RemovePage("mutate-error"); }, false);
}

void App::handleSSH() {
  auto selected = selectedBox();
  if (!selected) {
    return;
  }
  models::Box box = *selected;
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
  SSHCommand command = BuildSSHCommand(box);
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
  const bool fault = platform::GetEnvOr(kDiagFaultVariable) == "queued-update";
  startTask([this, fault] {
    if (fault) {
      // Diagnostics: prove that a fault inside a queued update ends the
      // program through the fault handler.
      post([] { throw std::runtime_error("diagnostic fault in a queued update"); });
      return;
    }
    post([this] { refreshBoxes(); });
  });
}

}  // namespace skerrymoor::ui
