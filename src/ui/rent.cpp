/*
 * Connects the rent flows to the provider adapters and holds the steps both flows share. BackendOf
 * turns a Providers set into RentBackend closures that dispatch on the cloud identifier, and the
 * derived flows call only those closures from their background tasks. A process-wide registry maps
 * each open rent page name to a weak pointer to the flow that owns it, so CancelRentFlowOnEsc can
 * send Esc to the right flow; flows add and remove their own entries. RentFlow::prepare runs the
 * name and script checks and, when the choice needs one, opens a masked password question through
 * askPassword whose answer calls back into prepare or straight into the caller's `proceed`.
 * showModal, centred and showPlaceholder build the pages and the table row the dialogs use, and
 * post hands work from background tasks to the UI loop through the app link.
 */
#include "ui/rent.h"

#include <fmt/format.h>

#include <mutex>

#include "cloud/aws.h"
#include "cloud/azure.h"
#include "cloud/gcp.h"
#include "cloud/hetzner.h"
#include "cloud/vultr.h"
#include "common/strings.h"
#include "scripts/presets.h"
#include "startup/settings.h"
#include "tui/input_field.h"
#include "tui/modal.h"
#include "tui/tags.h"
#include "tui/text_view.h"
#include "ui/rent_rules.h"
#include "ui/theme.h"
#include "ui/tui_log.h"

namespace skerrymoor::ui {

namespace {

// kPasswordWidth also sizes the question's error note: 70 - 22 gives a 48-column text view.
constexpr int kPasswordWidth = 70;
constexpr int kPasswordHeight = 12;

// The flows whose own pages are open, by page name; UI loop (the lock only
// keeps tests with several loops honest).
std::mutex registryMu;
// A function-local static, so the map is built on first use. std::less<> lets unregisterPage look
// up a string_view without building a string. The entries are weak, so being listed never keeps a
// flow alive.
std::map<std::string, std::weak_ptr<RentFlow>, std::less<>>& Registry() {
  static std::map<std::string, std::weak_ptr<RentFlow>, std::less<>> registry;
  return registry;
}

}  // namespace

// ------------------------------------------------------------- backend

RentBackend BackendOf(const Providers& p) {
  // Each closure captures the Providers struct by value (five pointers), so the backend stays
  // usable after `p` itself goes; the adapters stay borrowed.
  RentBackend b;
  // An unknown identifier gives false, the same as a known cloud whose adapter is nullptr.
  b.has = [p](const std::string& cloud) {
    if (cloud == "aws") {
      return p.aws != nullptr;
    }
    if (cloud == "azure") {
      return p.azure != nullptr;
    }
    if (cloud == "gcp") {
      return p.gcp != nullptr;
    }
    if (cloud == "hetzner") {
      return p.hetzner != nullptr;
    }
    if (cloud == "vultr") {
      return p.vultr != nullptr;
    }
    return false;
  };
  // A missing adapter and an unknown cloud both fail with the same message, which names the cloud
  // as it was passed in.
  b.regions = [p](const std::string& cloud) -> common::Result<std::vector<models::Region>> {
    if (cloud == "aws" && p.aws) {
      return p.aws->GetRegions();
    }
    if (cloud == "azure" && p.azure) {
      return p.azure->GetRegions();
    }
    if (cloud == "gcp" && p.gcp) {
      return p.gcp->GetRegions();
    }
    if (cloud == "hetzner" && p.hetzner) {
      return p.hetzner->GetRegions();
    }
    if (cloud == "vultr" && p.vultr) {
      return p.vultr->GetRegions();
    }
    return common::Fail("{} provider not available", cloud);
  };
  b.offers = [p](const std::string& cloud,
                 const std::string& region) -> common::Result<std::vector<models::Offer>> {
    if (cloud == "aws" && p.aws) {
      return p.aws->ListOffers(region);
    }
    if (cloud == "azure" && p.azure) {
      return p.azure->ListOffers(region);
    }
    if (cloud == "gcp" && p.gcp) {
      return p.gcp->ListOffers(region);
    }
    if (cloud == "hetzner" && p.hetzner) {
      return p.hetzner->ListOffers(region);
    }
    if (cloud == "vultr" && p.vultr) {
      return p.vultr->ListOffers(region);
    }
    return common::Fail("{} provider not available", cloud);
  };
  // The AWS and Azure adapters take the region for their image lists; for GCP, Hetzner and Vultr
  // the region is not passed on.
  b.images = [p](const std::string& cloud,
                 const std::string& region) -> common::Result<std::vector<std::string>> {
    if (cloud == "aws" && p.aws) {
      return p.aws->GetImages(region);
    }
    if (cloud == "azure" && p.azure) {
      return p.azure->GetImages(region);
    }
    if (cloud == "gcp" && p.gcp) {
      return p.gcp->GetImages();
    }
    if (cloud == "hetzner" && p.hetzner) {
      return p.hetzner->GetImages();
    }
    if (cloud == "vultr" && p.vultr) {
      return p.vultr->GetImages();
    }
    return common::Fail("{} provider not available", cloud);
  };
  // Unlike the other closures, a missing or unknown provider passes validation with Ok, so the
  // preflight never stops on it; the create step later reports the missing provider itself.
  b.validate = [p](const std::string& cloud, const std::string& image,
                   const std::string& region) -> common::Status {
    if (cloud == "aws" && p.aws) {
      return p.aws->ValidateImage(image, region);
    }
    if (cloud == "azure" && p.azure) {
      return p.azure->ValidateImage(image, region);
    }
    if (cloud == "gcp" && p.gcp) {
      return p.gcp->ValidateImage(image, region);
    }
    if (cloud == "hetzner" && p.hetzner) {
      return p.hetzner->ValidateImage(image, region);
    }
    if (cloud == "vultr" && p.vultr) {
      return p.vultr->ValidateImage(image, region);
    }
    return common::Ok();
  };
  // Only Azure receives the administrator password and the subscription; the other four adapters
  // get neither field of the request.
  b.create = [p](const std::string& cloud, const CreateRequest& r) -> common::Status {
    if (cloud == "aws" && p.aws) {
      return p.aws->CreateBox(r.name, r.resourceGroup, r.region, r.size, r.image, r.script,
                              r.ports);
    }
    if (cloud == "azure" && p.azure) {
      return p.azure->CreateBox(r.name, r.resourceGroup, r.region, r.size, r.image, r.script,
                                r.ports, r.adminPassword, r.subscription);
    }
    if (cloud == "gcp" && p.gcp) {
      return p.gcp->CreateBox(r.name, r.resourceGroup, r.region, r.size, r.image, r.script,
                              r.ports);
    }
    if (cloud == "hetzner" && p.hetzner) {
      return p.hetzner->CreateBox(r.name, r.resourceGroup, r.region, r.size, r.image, r.script,
                                  r.ports);
    }
    if (cloud == "vultr" && p.vultr) {
      return p.vultr->CreateBox(r.name, r.resourceGroup, r.region, r.size, r.image, r.script,
                                r.ports);
    }
    // The message differs from the other closures ("unsupported cloud"), although it also covers a
    // known cloud whose adapter is missing.
    return common::Fail("unsupported cloud: {}", cloud);
  };
  return b;
}

// The front page is looked up and the flow locked while registryMu is held, and the lock is
// released before the flow is called. Cancel and the password Cancel reach unregisterPage, which
// takes the same non-recursive mutex, so calling them under the lock would deadlock.
bool CancelRentFlowOnEsc(tui::Pages& pages) {
  std::string front = pages.GetFrontPage();
  std::shared_ptr<RentFlow> flow;
  {
    std::lock_guard lock(registryMu);
    auto it = Registry().find(front);
    if (it == Registry().end()) {
      return false;
    }
    flow = it->second.lock();
  }
  // A flow that is already destroyed, or a registered name that is no longer among the pages,
  // leaves Esc to the caller by returning false.
  if (!flow || !pages.HasPage(front)) {
    return false;
  }
  // On the password page Esc cancels only the question, and the dialog or prompt under it stays
  // open.
  if (front == kRentPasswordPage) {
    flow->CancelPasswordQuestion();
  } else {
    flow->Cancel();
  }
  LogTUI("Esc cancelled {}", front);
  return true;
}

// ------------------------------------------------------------- shared flow

RentFlow::RentFlow(RentOptions opts, RentBackend b)
    : options(std::move(opts)),
      link(options.app != nullptr ? options.app->Link() : nullptr),
      backend(std::move(b)) {}

// Registering a name a second time replaces the earlier owner, so the newest flow to open a page
// gets its Esc.
void RentFlow::registerPage(std::string_view page) {
  std::lock_guard lock(registryMu);
  Registry()[std::string(page)] = weak_from_this();
}

// Only its own entry or a dead one is erased. A flow that closes late therefore keeps the entry of
// another flow that has registered the same name since, such as a second rent dialog opened after
// the first.
void RentFlow::unregisterPage(std::string_view page) {
  std::lock_guard lock(registryMu);
  auto it = Registry().find(page);
  if (it != Registry().end()) {
    auto owner = it->second.lock();
    if (!owner || owner.get() == this) {
      Registry().erase(it);
    }
  }
}

// The row is marked "creating" with power "off" until the caller's updateBox changes it;
// RentDialog later passes "running" or "unknown" for it. Both the addBox and switchPage callbacks
// are optional.
void RentFlow::showPlaceholder(const std::string& name, const std::string& resourceGroup,
                               const models::Cloud& cloud, models::Region region) {
  models::Box placeholder;
  placeholder.ID = models::ProvisioningID(name);
  placeholder.Name = name;
  placeholder.ResourceGroup = resourceGroup;
  placeholder.Cloud = cloud;
  placeholder.Region = std::move(region);
  placeholder.State = "creating";
  placeholder.PowerState = "off";
  if (options.addBox) {
    options.addBox(placeholder);
  }
  if (options.switchPage) {
    options.switchPage("main");
  }
}

// This is false when the flow was built without an application (link is nullptr) or when
// QueueUpdateDraw refuses the function. Background callers ignore the result and rely on the
// closed flag checked inside what they post.
bool RentFlow::post(std::function<void()> f) {
  return link != nullptr && link->QueueUpdateDraw(std::move(f));
}

// The inner flex lays its items side by side and gives the item exactly `width` columns between
// two stretching spacers. The outer flex stacks them and gives that strip `height` rows, so the
// item sits in the middle on the dialog background; the password question, for example, is 70 x
// 12.
tui::PrimitivePtr RentFlow::centred(const tui::PrimitivePtr& item, int width, int height) const {
  Theme t = GetTheme();
  auto row = std::make_shared<tui::Flex>();
  row->SetDirection(tui::Flex::kColumn).SetBackgroundColor(t.DialogBg);
  row->AddItem(Spacer(t.DialogBg), 0, 1, false)
      .AddItem(item, width, 0, true)
      .AddItem(Spacer(t.DialogBg), 0, 1, false);
  auto outer = std::make_shared<tui::Flex>();
  outer->SetDirection(tui::Flex::kRow).SetBackgroundColor(t.DialogBg);
  outer->AddItem(Spacer(t.DialogBg), 0, 1, false)
      .AddItem(row, height, 0, true)
      .AddItem(Spacer(t.DialogBg), 0, 1, false);
  return outer;
}

// Any modal already open under `page` is removed before the new one is added, so the new one
// replaces it. The done handler removes the page before it calls onOK, so onOK may open another
// page or move the focus.
void RentFlow::showModal(const std::string& page, const std::string& text,
                         std::function<void()> onOK) {
  auto modal = std::make_shared<tui::Modal>();
  modal->SetText(text).AddButtons({"OK"});
  // Weak: the modal lives in the pages.
  std::weak_ptr<tui::Pages> weakPages = options.pages;
  modal->SetDoneFunc([weakPages, page, onOK](int, const std::string&) {
    if (auto pages = weakPages.lock()) {
      pages->RemovePage(page);
    }
    if (onOK) {
      onOK();
    }
  });
  options.pages->RemovePage(page);
  options.pages->AddPage(page, modal, true, true);
  if (options.app != nullptr) {
    options.app->SetFocus(modal);
  }
}

// The typed text lives in a shared string written by the input's changed callback and read by OK.
// The field accepts an edit only while the text is at most maxLength bytes (8 for VNC) and is
// drawn at least 8 wide.
void RentFlow::askPassword(const std::string& title, const std::string& label, int maxLength,
                           std::function<common::Status(const std::string&)> check,
                           std::function<void(std::string)> onOK, std::function<void()> onCancel) {
  auto f = NewDialogForm();
  f->SetTitle(title);
  auto entered = std::make_shared<std::string>();
  f->AddInputField(
      label, "", std::max(maxLength, 8),
      [maxLength](const std::string& text, char32_t) {
        return static_cast<int>(text.size()) <= maxLength;
      },
      [entered](const std::string& text) { *entered = text; });
  // Item 0 is the input just added. The mask is skipped if the form returns a different type
  // there.
  if (auto field = std::dynamic_pointer_cast<tui::InputField>(f->GetFormItem(0))) {
    field->SetMaskCharacter(U'*');
  }
  // Item 1 is an empty note that the OK handler fills with the check's error message.
  f->AddTextView("", "", kPasswordWidth - 22, 3, true);
  auto pages = options.pages;
  std::weak_ptr<tui::Pages> weakPages = pages;
  std::weak_ptr<RentFlow> weak = weak_from_this();
  // close removes the question, drops its registry entry and passwordCancel, and gives the focus
  // back to the flow's own form when there is one.
  auto close = [weakPages, weak] {
    if (auto p = weakPages.lock()) {
      p->RemovePage(std::string(kRentPasswordPage));
    }
    if (auto self = weak.lock()) {
      self->unregisterPage(kRentPasswordPage);
      self->passwordCancel = nullptr;
      if (self->options.app != nullptr && self->form) {
        self->options.app->SetFocus(self->form);
      }
    }
  };
  std::weak_ptr<tui::Form> weakForm = f;
  // A failing check leaves the question open and shows its message, escaped and coloured, in the
  // note.
  f->AddButton("OK", [entered, check, onOK, close, weakForm] {
    if (auto st = check(*entered); !st) {
      if (auto form = weakForm.lock()) {
        if (auto note = std::dynamic_pointer_cast<tui::FormText>(form->GetFormItem(1))) {
          note->SetText(Colored(GetTheme().Error, tui::Escape(st.error().Message())));
        }
      }
      return;
    }
    std::string value = *entered;
    // The shared buffer is overwritten with NULs of the same length before the copy is handed on.
    entered->assign(entered->size(), '\0');
    // close has to run before onOK. onOK may open the next question under the same page name
    // (prepare asks for the admin password after the VNC one), and a later close would remove that
    // new question and clear its passwordCancel.
    close();
    onOK(std::move(value));
  });
  auto cancel = [close, onCancel] {
    close();
    if (onCancel) {
      onCancel();
    }
  };
  f->AddButton("Cancel", cancel);
  // Kept so that CancelPasswordQuestion (Esc) takes the same path as the Cancel button.
  passwordCancel = cancel;
  // Any earlier question is removed first, so at most one password page is open at a time.
  pages->RemovePage(std::string(kRentPasswordPage));
  pages->AddPage(std::string(kRentPasswordPage), centred(f, kPasswordWidth, kPasswordHeight), true,
                 true);
  registerPage(kRentPasswordPage);
  if (options.app != nullptr) {
    options.app->SetFocus(f);
  }
}

// Refreshes `presets` and returns their escaped names in the same order, so a SETUP index picks
// the same entry in presetAt.
std::vector<std::string> RentFlow::listPresets() {
  presets = scripts::ListPresets();
  std::vector<std::string> names;
  names.reserve(presets.size());
  for (const scripts::Preset& p : presets) {
    names.push_back(tui::Escape(p.Name));
  }
  return names;
}

// With nothing listed, the first built-in preset is returned. An index out of range, such as -1
// when nothing is selected, falls back to the first listed preset.
scripts::Preset RentFlow::presetAt(int index) const {
  if (presets.empty()) {
    return scripts::BuiltinPresets().front();
  }
  if (index < 0 || static_cast<size_t>(index) >= presets.size()) {
    return presets.front();
  }
  return presets[static_cast<size_t>(index)];
}

void RentFlow::prepare(const std::string& cloudID, const std::string& name,
                       const std::string& image, const scripts::Preset& setup,
                       std::function<void(Ready)> proceed, std::function<void(std::string)> fail) {
  // The checks run in this order: name, Windows name length, VNC password, preset resolution,
  // script size and admin password. Each failure calls `fail` and stops.
  if (auto st = CheckBoxName(name); !st) {
    fail(st.error().Message());
    return;
  }
  // Only Azure images count as Windows here. For example, "my-windows-box-01" has 17 characters
  // and is refused for such an image before any provider is called.
  const bool windows = cloudID == "azure" && cloud::IsAzureWindowsImage(image);
  if (windows && name.size() > 15) {
    fail("A Windows box name cannot be longer than 15 characters");
    return;
  }
  // A password question may outlive the flow; its answer then finds no flow and does nothing.
  std::weak_ptr<RentFlow> weak = weak_from_this();
  // The desktop preset needs the user's VNC password; none is built in.
  const bool desktop = !setup.IsCustom && setup.ID == scripts::kDesktopPresetID;
  std::string vncPassword;
  if (desktop) {
    // The settings are read on every call, so a password saved by the question below is found when
    // prepare runs again.
    auto loaded = startup::LoadSettings();
    vncPassword = loaded.settings.VNCPassword;
    if (loaded.settings.VNCPassword.empty()) {
      // With no VNC password saved, the user is asked for one of up to 8 characters. It is saved
      // and prepare starts over; the reloaded settings then hold it, so the question is not shown
      // a second time.
      askPassword(
          " VNC password for the desktop ", "VNC PASSWORD", 8,
          [](const std::string& pw) { return CheckVNCPassword(pw); },
          [weak, cloudID, name, image, setup, proceed, fail](std::string pw) {
            auto self = weak.lock();
            if (!self) {
              return;
            }
            auto settings = startup::LoadSettings().settings;
            settings.VNCPassword = std::move(pw);
            if (auto st = startup::SaveSettings(settings); !st) {
              fail(fmt::format("Failed to save settings: {}", st.error().Message()));
              return;
            }
            self->prepare(cloudID, name, image, setup, proceed, fail);
          },
          [fail] { fail(""); });
      return;
    }
  }
  // Fills the chosen preset with the VNC password, which gives the script and ports to use.
  auto resolved = scripts::ResolvePreset(setup, vncPassword);
  if (!resolved) {
    fail(resolved.error().Message());
    return;
  }
  const scripts::Preset& preset = *resolved;
  // The script size limit depends on the cloud, so the check takes the cloud identifier.
  if (auto st = scripts::CheckScriptSize(cloudID, preset.Script); !st) {
    fail(fmt::format("Cannot use the setup {}: {}", preset.Name, st.error().Message()));
    return;
  }
  // adminPassword stays empty and is set only for a Windows image below.
  Ready ready{preset.Script, preset.Ports, preset.Name, ""};
  if (!windows) {
    proceed(std::move(ready));
    return;
  }
  // Windows images on Azure ask one more question, of up to 123 characters. `ready` is copied into
  // the closure and receives the answer there, so it is still valid after prepare has returned.
  askPassword(
      " Administrator password for Windows ", "ADMIN PASSWORD", 123,
      [](const std::string& pw) { return cloud::CheckAzureAdminPassword(pw); },
      [ready, proceed](std::string pw) mutable {
        ready.adminPassword = std::move(pw);
        proceed(std::move(ready));
      },
      [fail] { fail(""); });
}

}  // namespace skerrymoor::ui
