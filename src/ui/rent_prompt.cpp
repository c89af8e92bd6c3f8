// The market's rent prompt: one offer, a name, an image and a setup.
#include <fmt/format.h>

#include <algorithm>
#include <thread>

#include "common/detached.h"
#include "scripts/presets.h"
#include "tui/drop_down.h"
#include "tui/input_field.h"
#include "tui/tags.h"
#include "ui/rent.h"
#include "ui/rent_rules.h"
#include "ui/theme.h"
#include "ui/tui_log.h"

namespace skerrymoor::ui {

namespace {

// Size of the centred box that Show builds around the form.
constexpr int kPromptWidth = 60;
constexpr int kPromptHeight = 13;
// Label of the first form button; it is restored here after "Validating..." on every result path
// that still has a prompt.
constexpr std::string_view kRentLabel = "RENT";

// Builds the creation error used when the cloud is unknown or its provider is not configured;
// known IDs get a named message and anything else reports the raw ID.
std::string NotConfigured(const std::string& cloud) {
  if (cloud == "aws") {
    return "AWS provider not configured";
  }
  if (cloud == "gcp") {
    return "GCP provider not configured";
  }
  if (cloud == "azure") {
    return "Azure provider not configured";
  }
  if (cloud == "vultr") {
    return "Vultr provider not configured";
  }
  if (cloud == "hetzner") {
    return "Hetzner provider not configured";
  }
  return fmt::format("unsupported cloud: {}", cloud);
}

// The open prompt: its page holds only weak references to it. UI loop.
std::shared_ptr<MarketRentPrompt>& OpenPrompt() {
  // Holds the only strong reference outside running tasks. Show sets it, and release clears it
  // when this prompt is the open one. Assigning a new prompt drops the previous one's reference.
  static std::shared_ptr<MarketRentPrompt> open;
  return open;
}

// Accepts the same five IDs that DefaultImages knows; each backend call in this file is guarded by
// it.
bool KnownCloud(const std::string& cloud) {
  return cloud == "aws" || cloud == "gcp" || cloud == "azure" || cloud == "vultr" ||
         cloud == "hetzner";
}

}  // namespace

// Preselects the first default image so the image matches dropdown index 0; for an unknown cloud
// the image stays empty.
MarketRentPrompt::MarketRentPrompt(RentOptions opts, RentBackend b, models::Offer o)
    : RentFlow(std::move(opts), std::move(b)), offer(std::move(o)) {
  auto defaults = DefaultImages(offer.Cloud.str());
  image = defaults.empty() ? std::string() : defaults.front();
}

void MarketRentPrompt::setRentLabel(const std::string& label) {
  if (auto button = form->GetButton(0)) {
    button->SetLabel(label);
  }
}

void MarketRentPrompt::Show() {
  form = NewDialogForm();
  form->SetTitle(fmt::format(" RENT {} from {} ", tui::Escape(offer.ProviderSKU),
                             tui::Escape(offer.Cloud.str())));
  // shared_from_this requires the prompt to be owned by a shared_ptr already, which
  // ShowMarketRentPromptWithBackend ensures.
  auto self = std::static_pointer_cast<MarketRentPrompt>(shared_from_this());
  std::weak_ptr<MarketRentPrompt> weak = self;
  // Callbacks capture a weak pointer so the form, which the page keeps, does not keep the prompt
  // alive in a cycle.
  form->AddInputField("NAME", name, 30, nullptr, [weak](const std::string& text) {
    if (auto p = weak.lock()) {
      p->name = text;
    }
  });
  auto defaults = DefaultImages(offer.Cloud.str());
  // Shows escaped names but maps the chosen index back into the captured raw list; -1 selects
  // nothing when the cloud has no defaults.
  form->AddDropDown("IMAGE ", EscapeEach(defaults), defaults.empty() ? -1 : 0,
                    [weak, defaults](const std::string&, int index) {
                      auto p = weak.lock();
                      if (p && index >= 0 && static_cast<size_t>(index) < defaults.size()) {
                        p->image = defaults[static_cast<size_t>(index)];
                      }
                    });
  // Only the index is stored here; rent turns it into a preset with presetAt.
  form->AddDropDown("SETUP", listPresets(), 0, [weak](const std::string&, int index) {
    if (auto p = weak.lock()) {
      p->setup = index;
    }
  });
  // Lists images off the UI loop. The strong capture keeps the prompt alive until the listing
  // returns, even if it is cancelled.
  common::RunDetached([self] { self->loadImages(); });

  form->AddButton(std::string(kRentLabel), [weak] {
    if (auto p = weak.lock()) {
      p->setRentLabel("Validating...");
      p->rent();
    }
  });
  form->AddButton("Cancel", [weak] {
    if (auto p = weak.lock()) {
      p->Cancel();
    }
  });
  // Removing the page first lets a second Show replace an earlier prompt's page rather than add
  // beside it.
  root = centred(form, kPromptWidth, kPromptHeight);
  options.pages->RemovePage(std::string(kRentPromptPage));
  options.pages->AddPage(std::string(kRentPromptPage), root, true, true);
  registerPage(kRentPromptPage);
  OpenPrompt() = self;
  if (options.app != nullptr) {
    options.app->SetFocus(form);
  }
}

// Acts only when this prompt is the open one. The reference moves into an empty posted task, so
// the final destruction happens later on the UI loop; with no link it happens when this function
// returns.
void MarketRentPrompt::release() {
  if (OpenPrompt().get() == this) {
    // Leave the UI loop's call stack first: this may be the last reference.
    auto keep = std::move(OpenPrompt());
    if (link != nullptr) {
      link->Post([keep] {}, false);
    }
  }
}

void MarketRentPrompt::Cancel() {
  // Set before the page goes, so image listings and validation results that arrive later see
  // isClosed and are dropped.
  closed.exchange(1);
  unregisterPage(kRentPromptPage);
  options.pages->RemovePage(std::string(kRentPromptPage));
  release();
}

void MarketRentPrompt::loadImages() {
  const std::string cloud = offer.Cloud.str();
  // An unknown cloud, an unconfigured provider or a backend without images leaves the default list
  // in place.
  if (!KnownCloud(cloud) || !backend.has || !backend.has(cloud) || !backend.images) {
    return;
  }
  auto listed = backend.images(cloud, offer.Region.ID);
  if (!listed || listed->empty()) {
    return;  // the default images stay
  }
  // Keeps only images whose architecture matches the SKU; if none match, the defaults stay.
  std::vector<std::string> narrowed = NarrowImagesForOffer(cloud, offer.ProviderSKU, *listed);
  if (narrowed.empty()) {
    return;
  }
  auto self = std::static_pointer_cast<MarketRentPrompt>(shared_from_this());
  // Widgets are touched only inside the posted task, on the UI loop.
  post([self, narrowed] {
    if (self->isClosed()) {
      return;
    }
    // Item 1 is the IMAGE dropdown, because NAME was added first at index 0.
    auto dd = std::dynamic_pointer_cast<tui::DropDown>(self->form->GetFormItem(1));
    if (!dd) {
      return;
    }
    std::weak_ptr<MarketRentPrompt> weak = self;
    // Shown literally; the entry chosen is the listed name itself.
    dd->SetOptions(EscapeEach(narrowed), [weak, narrowed](const std::string&, int index) {
      auto p = weak.lock();
      if (p && index >= 0 && static_cast<size_t>(index) < narrowed.size()) {
        p->image = narrowed[static_cast<size_t>(index)];
      }
    });
    // The default stays chosen; a provider that lists it under a longer name
    // (Vultr's "Debian 12 x64 (bookworm)") gets that name.
    std::string matched = MatchDefaultImage(narrowed, self->image);
    if (!matched.empty()) {
      auto it = std::find(narrowed.begin(), narrowed.end(), matched);
      self->image = matched;
      // The iterator cannot be end, since matched was taken from narrowed.
      dd->SetCurrentOption(static_cast<int>(it - narrowed.begin()));
    }
  });
}

void MarketRentPrompt::rent() {
  // The values checked are the values used: one snapshot of the form, taken
  // now, goes through the checks, the preflight and the creation; edits made
  // while the image is checked change nothing of this rental.
  const std::string cloud = offer.Cloud.str();
  const std::string boxName = name;
  const scripts::Preset listed = presetAt(setup);
  std::string chosen = image;
  // The image is empty only when no defaults existed, so for an unknown cloud this fallback stays
  // empty too.
  if (chosen.empty()) {
    auto defaults = DefaultImages(cloud);
    chosen = defaults.empty() ? std::string() : defaults.front();
  }
  // Weak: the password question's page may hold these while the prompt goes.
  std::weak_ptr<MarketRentPrompt> weak =
      std::static_pointer_cast<MarketRentPrompt>(shared_from_this());
  // The first callback receives the ready script, ports and admin password; the second receives a
  // refusal message.
  prepare(
      cloud, boxName, chosen, listed,
      [weak, chosen, boxName](const Ready& ready) {
        auto self = weak.lock();
        if (!self) {
          return;
        }
        const std::string cloudID = self->offer.Cloud.str();
        // Validation runs off the UI loop and holds a strong reference until its result is posted.
        common::RunDetached([self, chosen, ready, cloudID, boxName] {
          common::Status checked = common::Ok();
          // Without a known, configured cloud and a validate function, the check is skipped and
          // counts as passed.
          if (KnownCloud(cloudID) && self->backend.has && self->backend.has(cloudID) &&
              self->backend.validate) {
            checked = self->backend.validate(cloudID, chosen, self->offer.Region.ID);
          }
          self->post([self, chosen, ready, cloudID, checked, boxName] {
            // After a cancel the result is dropped, and the label is left as it is.
            if (self->isClosed()) {
              return;
            }
            self->setRentLabel(std::string(kRentLabel));
            if (!checked) {
              LogTUI("RENT preflight failed: {}", checked.error().Message());
              self->showModal(
                  "preflight-error",
                  fmt::format("Image not available:\n\n{}\n\nPlease select a different image.",
                              tui::Escape(checked.error().Message())));
              return;
            }
            // Closes the prompt exactly as Cancel does before creating. The captured self keeps
            // the object alive after release drops the static reference.
            self->closed.exchange(1);
            self->unregisterPage(kRentPromptPage);
            self->options.pages->RemovePage(std::string(kRentPromptPage));
            self->release();
            self->showPlaceholder(boxName, "rg-" + boxName, self->offer.Cloud, self->offer.Region);
            // Only Azure gets a resource group name; for other clouds the field is empty, although
            // the placeholder always receives "rg-" plus the name.
            CreateRequest request{boxName,
                                  cloudID == "azure" ? "rg-" + boxName : "",
                                  self->offer.Region.ID,
                                  self->offer.ProviderSKU,
                                  chosen,
                                  ready.script,
                                  ready.ports,
                                  ready.adminPassword,
                                  self->options.selectedSub};
            // There is no isClosed check from here on, because the prompt is already closed and
            // only the box status and modals follow.
            common::RunDetached([self, cloudID, request] {
              common::Status created = common::Ok();
              if (!KnownCloud(cloudID) || !self->backend.has || !self->backend.has(cloudID)) {
                created = common::Fail("{}", NotConfigured(cloudID));
              } else {
                created = self->backend.create(cloudID, request);
              }
              self->post([self, name = request.name, created] {
                if (!created) {
                  LogTUI("RENT failed: {}", created.error().Message());
                  // updateBox is optional; it marks the placeholder "unknown" on failure and
                  // "running" on success.
                  if (self->options.updateBox) {
                    self->options.updateBox(name, "unknown");
                  }
                  self->showModal("error-modal",
                                  fmt::format("Failed to create {}:\n\n{}", tui::Escape(name),
                                              tui::Escape(created.error().Message())));
                } else {
                  LogTUI("RENT succeeded: {}", name);
                  if (self->options.updateBox) {
                    self->options.updateBox(name, "running");
                  }
                }
              });
            });
          });
        });
      },
      [weak](std::string message) {
        auto self = weak.lock();
        if (!self) {
          return;
        }
        self->setRentLabel(std::string(kRentLabel));
        // An empty refusal message only restores the label and shows no modal.
        if (!message.empty()) {
          LogTUI("RENT refused: {}", message);
          self->showModal("error-modal", tui::Escape(message));
        }
      });
}

// Creates the prompt with make_shared before Show, because Show calls shared_from_this.
std::shared_ptr<MarketRentPrompt> ShowMarketRentPromptWithBackend(RentOptions options,
                                                                  RentBackend backend,
                                                                  models::Offer offer) {
  auto p =
      std::make_shared<MarketRentPrompt>(std::move(options), std::move(backend), std::move(offer));
  p->Show();
  return p;
}

void ShowMarketRentPrompt(RentOptions options, models::Offer offer) {
  // The returned pointer is discarded; OpenPrompt keeps the prompt alive until it is released.
  RentBackend backend = BackendOf(options.providers);
  (void)ShowMarketRentPromptWithBackend(std::move(options), std::move(backend), std::move(offer));
}

}  // namespace skerrymoor::ui
