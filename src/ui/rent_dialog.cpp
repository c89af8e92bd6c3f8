// The rent dialog of the main page ("n"): cloud, region, size, image and
// setup chosen in one form, each list loaded on a worker as the choices
// above it change.
#include <fmt/format.h>

#include <algorithm>
#include <thread>

#include "activitylog/activitylog.h"
#include "common/detached.h"
#include "common/strings.h"
#include "db/db.h"
#include "geo/regions.h"
#include "scripts/presets.h"
#include "tui/drop_down.h"
#include "tui/input_field.h"
#include "tui/modal.h"
#include "tui/tags.h"
#include "tui/text_view.h"
#include "ui/rent.h"
#include "ui/rent_rules.h"
#include "ui/theme.h"
#include "ui/tui_log.h"

namespace skerrymoor::ui {

namespace {

// The dialog's size, passed to centred.
constexpr int kDialogWidth = 60;
constexpr int kDialogHeight = 20;
// Marks a drop-down that is still waiting. The handlers ignore it, and handleCreate treats it as a
// missing choice.
constexpr std::string_view kLoading = "Loading...";
// The single entry shown when a lookup yields no offers.
constexpr std::string_view kNoMachines = "No machines available";
// The single entry shown when a lookup yields no images.
constexpr std::string_view kNoImages = "No images available";
// The button's label and the label it returns to after validation fails or a question is
// cancelled.
constexpr std::string_view kRentButton = "RENT-A-BOX";

// Items are found by position, in the order Show adds them: 0 BOX, 1 CLOUD, 2 GEO, 3 CHIPS, 4 OS
// and 5 SETUP. The result is null when the item at that position is not a drop-down.
std::shared_ptr<tui::DropDown> DropDownAt(const tui::Form& form, int index) {
  return std::dynamic_pointer_cast<tui::DropDown>(form.GetFormItem(index));
}

// Returns the text as shown, which is escaped, or an empty string when the item is missing.
std::string CurrentText(const tui::Form& form, int index) {
  auto dd = DropDownAt(form, index);
  return dd ? dd->GetCurrentOption().second : std::string();
}

// The value behind the drop-down's current entry: the drop-down shows
// `values` escaped, so the entry maps back by its position; any other entry
// (our own "Loading..." and the like) as it is shown.
std::string CurrentValue(const tui::Form& form, int index, const std::vector<std::string>& values) {
  // For example, if values is {"v"} and entry 0 shows the escaped "v", "v" comes back. After
  // showLoading, entry 0 shows "Loading..." and no longer matches the escaped value, so
  // "Loading..." is returned.
  auto dd = DropDownAt(form, index);
  if (!dd) {
    return {};
  }
  auto [at, shown] = dd->GetCurrentOption();
  if (at >= 0 && static_cast<size_t>(at) < values.size() &&
      tui::Escape(values[static_cast<size_t>(at)]) == shown) {
    return values[static_cast<size_t>(at)];
  }
  return shown;
}

}  // namespace

RentDialog::RentDialog(RentOptions opts, RentBackend b) : RentFlow(std::move(opts), std::move(b)) {}

// The detached task holds a shared_ptr to the dialog, so the dialog lives until every background
// step it started has ended, even after Cancel.
void RentDialog::spawn(std::function<void()> f) {
  common::RunDetached([self = shared_from_this(), f = std::move(f)] {
    (void)self;
    f();
  });
}

// Button 0 is RENT-A-BOX, the first button Show adds.
void RentDialog::setRentLabel(const std::string& label) {
  if (auto button = form->GetButton(0)) {
    button->SetLabel(label);
  }
}

// Adds the six form items in the order the DropDownAt positions rely on, then the two buttons. It
// then wraps the form in the centred root and registers page "rent" so that Esc can reach Cancel.
void RentDialog::Show() {
  form = NewDialogForm();
  form->SetTitle(" RENT-A-BOX ");
  auto self = std::static_pointer_cast<RentDialog>(shared_from_this());
  std::weak_ptr<RentDialog> weak = self;

  // Each edit to BOX is only logged; handleCreate reads the field when RENT is pressed.
  form->AddInputField("BOX", "my-box", 30, nullptr, [](const std::string& text) {
    LogTUI("RentDialog: BOX input changed: {}", text);
  });
  // With -1 no option is current and no handler is set yet, so adding CLOUD starts nothing.
  form->AddDropDown("CLOUD", kCloudDisplayNames, -1, nullptr);
  // This handler is used only until the first region list arrives, which installs its own. A shown
  // text missing from the map is used as the region ID as it stands.
  form->AddDropDown("GEO", {std::string(kLoading)}, 0, [weak](const std::string& text, int) {
    auto d = weak.lock();
    if (!d || text == kLoading) {
      return;
    }
    LogTUI("RentDialog: GEO selected: {}", text);
    auto it = d->regionDisplayToID.find(text);
    std::string id = it != d->regionDisplayToID.end() ? it->second : text;
    std::string c = d->cloud;
    d->requestOptions(c, id);
  });
  form->AddDropDown("CHIPS", {std::string(kLoading)}, 0, [](const std::string& text, int) {
    if (text != kLoading) {
      LogTUI("RentDialog: Size selected: {}", text);
    }
  });
  form->AddDropDown("OS", {std::string(kLoading)}, 0, [](const std::string& text, int) {
    if (text != kLoading) {
      LogTUI("RentDialog: OS selected: {}", text);
    }
  });
  // listPresets also fills `presets`, so SETUP's index matches presetAt.
  form->AddDropDown("SETUP", listPresets(), 0, [](const std::string& text, int index) {
    LogTUI("RentDialog: SETUP selected: {} (index {})", text, index);
  });
  // Making CLOUD's option 0 current runs its handler: the dialog starts on AWS.
  if (auto cloudDD = DropDownAt(*form, 1)) {
    cloudDD->SetSelectedFunc([weak](const std::string& text, int) {
      auto d = weak.lock();
      if (!d) {
        return;
      }
      LogTUI("RentDialog: CLOUD selected: {}", text);
      d->cloud = text;
      // The lists of the previous cloud go at once, and so does any answer
      // still on its way for them: a RENT pressed now never mixes clouds.
      ++d->optionsReqID;
      // Positions 2, 3 and 4 are GEO, CHIPS and OS; all three wait for the new cloud.
      d->showLoading({2, 3, 4});
      d->requestRegions(text);
    });
    cloudDD->SetCurrentOption(0);
  }
  // If the handler ran, `cloud` now holds its text, and this request's higher number makes the
  // handler's answer the one that is dropped.
  requestRegions(cloud);

  // The label reads "Validating..." until prepare's fail handler or the preflight-error modal
  // restores it.
  form->AddButton(std::string(kRentButton), [weak] {
    if (auto d = weak.lock()) {
      LogTUI("RentDialog: RENT-A-BOX button pressed");
      d->setRentLabel("Validating...");
      d->handleCreate();
    }
  });
  form->AddButton("Cancel", [weak] {
    if (auto d = weak.lock()) {
      LogTUI("RentDialog: Cancel button pressed");
      d->Cancel();
    }
  });
  // The caller shows `root` through GetView; the form is what takes the focus inside it.
  root = centred(form, kDialogWidth, kDialogHeight);
  registerPage(kRentPage);
}

// Each drop-down gets the single "Loading..." entry and no handler, so selecting it runs nothing
// until real options arrive.
void RentDialog::showLoading(std::initializer_list<int> items) {
  for (int i : items) {
    if (auto dd = DropDownAt(*form, i)) {
      dd->SetOptions({std::string(kLoading)}, nullptr);
      dd->SetCurrentOption(0);
    }
  }
}

// closed is set first, so that answers posted later find it and return. Workers already running
// still finish, but their results are not applied.
void RentDialog::Cancel() {
  closed.exchange(1);
  unregisterPage(kRentPage);
  options.pages->RemovePage(std::string(kRentPage));
  if (options.switchPage) {
    options.switchPage("main");
  }
}

// The number is taken on the calling thread before the spawn, so the newest call always holds the
// highest number, whatever order the workers start in.
void RentDialog::requestRegions(const std::string& cloud) {
  const uint64_t n = ++regionsReqID;
  auto self = std::static_pointer_cast<RentDialog>(shared_from_this());
  spawn([self, cloud, n] { self->refreshRegions(cloud, n); });
}

void RentDialog::requestOptions(const std::string& cloud, const std::string& region) {
  const uint64_t n = ++optionsReqID;
  auto self = std::static_pointer_cast<RentDialog>(shared_from_this());
  spawn([self, cloud, region, n] { self->refreshOptions(cloud, region, n); });
}

// Runs on a worker. Each label is the geo label with the ID, else the provider name with the ID
// when the two differ, else the bare ID. For example, ID "r1" named "North" with no geo label
// shows as "North (r1)".
void RentDialog::refreshRegions(const std::string& displayCloud, uint64_t n) {
  const std::string id = CloudIDOf(displayCloud);
  std::vector<std::string> list;
  std::map<std::string, std::string> map;
  if (backend.has && backend.has(id) && backend.regions) {
    if (auto regions = backend.regions(id)) {
      for (const models::Region& r : *regions) {
        std::string text;
        if (auto label = geo::RegionLabel(id, r.ID)) {
          text = fmt::format("{} ({})", *label, r.ID);
        } else if (!r.Name.empty() && r.Name != r.ID) {
          text = fmt::format("{} ({})", r.Name, r.ID);
        } else {
          text = r.ID;
        }
        text = tui::Escape(text);  // shown literally; the map gives the ID
        // Two regions with the same text both stay in the list, but the map keeps only the later
        // ID.
        map[text] = r.ID;
        list.push_back(std::move(text));
      }
    }
  }
  // A missing adapter, an error and an empty answer all fall back to the cloud's fixed list, whose
  // texts map to IDs through RegionIDOfDisplay.
  if (list.empty()) {
    for (const std::string& text : FallbackRegions(displayCloud)) {
      map[tui::Escape(text)] = RegionIDOfDisplay(text);
      list.push_back(tui::Escape(text));
    }
  }
  auto self = std::static_pointer_cast<RentDialog>(shared_from_this());
  // The list is built on the worker and applied on the UI loop only if no newer region request has
  // started.
  post([self, n, list, map, displayCloud] {
    if (self->isClosed() || self->regionsReqID.load() != n) {
      return;  // cancelled, or a later request is on its way
    }
    self->regionDisplayToID = map;
    auto geo = DropDownAt(*self->form, 2);
    if (!geo) {
      return;
    }
    std::weak_ptr<RentDialog> weak = self;
    // Unlike the first GEO handler, this one takes the cloud from CLOUD's current text rather than
    // from `cloud`.
    geo->SetOptions(list, [weak](const std::string& text, int) {
      auto d = weak.lock();
      if (!d || text == kLoading) {
        return;
      }
      LogTUI("RentDialog: GEO selected: {}", text);
      std::string c = CurrentText(*d->form, 1);
      auto found = d->regionDisplayToID.find(text);
      std::string regionID = found != d->regionDisplayToID.end() ? found->second : text;
      d->requestOptions(c, regionID);
    });
    // Opens on the first region and asks for its sizes and images directly. map.at finds every
    // listed text, since each one was put in the map.
    if (!list.empty()) {
      self->showLoading({3, 4});
      geo->SetCurrentOption(0);
      const std::string& first = map.at(list.front());
      self->requestOptions(displayCloud, first);
    }
  });
}

namespace {

// Offers are keyed by ProviderSKU: a repeated SKU keeps the first offer, and the sizes come out
// sorted. For example, offers b, a, b give the sizes {a, b}.
std::pair<std::vector<std::string>, std::map<std::string, models::Offer>> SizesOf(
    const std::vector<models::Offer>& offers) {
  std::map<std::string, models::Offer> skuToOffer;
  for (const models::Offer& o : offers) {
    skuToOffer.emplace(o.ProviderSKU, o);
  }
  std::vector<std::string> sizes;
  sizes.reserve(skuToOffer.size());
  for (const auto& [sku, offer] : skuToOffer) {
    sizes.push_back(sku);
  }
  return {sizes, skuToOffer};
}

}  // namespace

// Runs on a worker. The cache key lowers the region, so cloud "aws" with region "US-East-1" reads
// "aws:offers:us-east-1".
void RentDialog::refreshOptions(const std::string& displayCloud, const std::string& region,
                                uint64_t n) {
  activitylog::Debugf("Rent: refreshOptions cloud={} region={}", displayCloud, region);
  const std::string id = CloudIDOf(displayCloud);
  const std::string key = fmt::format("{}:offers:{}", id, common::ToLower(region));
  // A missing provider or an error gives an empty list. The result is sorted, so OS lists the
  // images alphabetically.
  auto fetchImages = [this, id, region] {
    std::vector<std::string> images;
    if (backend.has && backend.has(id) && backend.images) {
      if (auto got = backend.images(id, region)) {
        images = *got;
      }
    }
    std::sort(images.begin(), images.end());
    return images;
  };
  // The cache is used only when it decodes to at least one offer and the images are not empty;
  // otherwise the code falls through to a fresh fetch. The cached path fetches its images on this
  // worker.
  if (options.db != nullptr) {
    auto cached = options.db->GetCache(key);
    if (cached && !cached->empty()) {
      auto offers = models::DecodeOffers(*cached);
      if (offers && !offers->empty()) {
        activitylog::Debugf("Rent: loaded {} offers from DB cache for {}", offers->size(), key);
        auto [sizes, skuToOffer] = SizesOf(*offers);
        auto images = fetchImages();
        if (!sizes.empty() && !images.empty()) {
          applyOptions(n, sizes, images, skuToOffer, id);
          return;
        }
      }
    }
  }
  activitylog::Debugf("Rent: no cache for {}, fetching fresh", key);
  auto self = std::static_pointer_cast<RentDialog>(shared_from_this());
  // CHIPS and OS are cleared while the fresh lookup runs, but only if this is still the newest
  // request.
  post([self, n] {
    if (self->isClosed() || self->optionsReqID.load() != n) {
      return;
    }
    for (int i : {3, 4}) {
      if (auto dd = DropDownAt(*self->form, i)) {
        dd->SetOptions({std::string(kLoading)}, nullptr);
        dd->SetCurrentOption(0);
      }
    }
  });
  // The fresh fetch runs on another worker. A missing adapter counts as an empty offer list.
  spawn([self, n, id, displayCloud, region, fetchImages] {
    common::Result<std::vector<models::Offer>> offers =
        self->backend.has && self->backend.has(id) && self->backend.offers
            ? self->backend.offers(id, region)
            : common::Result<std::vector<models::Offer>>(std::vector<models::Offer>{});
    if (!offers) {
      activitylog::Debugf("Rent: ListOffers error for {}: {}", displayCloud,
                          offers.error().Message());
    }
    // An error and an empty list end the same way: CHIPS and OS each get their single "none"
    // entry, and the SKU map is empty.
    if (offers && !offers->empty()) {
      activitylog::Debugf("Rent: fetched {} offers for {} {}", offers->size(), displayCloud,
                          region);
      auto [sizes, skuToOffer] = SizesOf(*offers);
      auto images = fetchImages();
      if (images.empty()) {
        images = {std::string(kNoImages)};
      }
      self->applyOptions(n, sizes, images, skuToOffer, id);
      return;
    }
    activitylog::Debugf("Rent: no offers returned for {} {}", displayCloud, region);
    self->applyOptions(n, {std::string(kNoMachines)}, {std::string(kNoImages)}, {}, id);
  });
}

// Always posts to the UI loop, because the callers run on workers. A result from an older request
// or a closed dialog is dropped there.
void RentDialog::applyOptions(uint64_t n, const std::vector<std::string>& sizes,
                              const std::vector<std::string>& images,
                              const std::map<std::string, models::Offer>& skuToOffer,
                              const std::string& cloudID) {
  auto self = std::static_pointer_cast<RentDialog>(shared_from_this());
  post([self, n, sizes, images, skuToOffer, cloudID] {
    if (self->isClosed() || self->optionsReqID.load() != n) {
      return;
    }
    // The full image list is kept for handleCreate, which matches the default image against it
    // when OS has no choice.
    self->loadedImages = images;
    auto chips = DropDownAt(*self->form, 3);
    auto os = DropDownAt(*self->form, 4);
    if (!chips || !os) {
      return;
    }
    // Provider names are shown escaped; sizeValues and imageValues keep what
    // they stand for, which is what a rental uses.
    self->sizeValues = sizes;
    // An untouched RENT rents the cloud's usual small machine with its usual
    // image, not whatever sorts first (an Arm size, an odd distribution).
    const CloudDefaults defaults = DefaultsFor(DisplayNameOf(cloudID));
    // Weak, because the handler is stored in CHIPS, which the form owns.
    std::weak_ptr<tui::DropDown> weakOS = os;
    std::weak_ptr<RentDialog> weak = self;
    chips->SetOptions(
        EscapeEach(sizes), [weak, weakOS, images, skuToOffer, cloudID,
                            defaultImage = defaults.image](const std::string&, int index) {
          auto d = weak.lock();
          if (!d || index < 0 || static_cast<size_t>(index) >= d->sizeValues.size()) {
            return;
          }
          // The size comes from sizeValues by index, not from the shown text, which may be
          // escaped.
          const std::string& size = d->sizeValues[static_cast<size_t>(index)];
          LogTUI("RentDialog: Size selected: {}", size);
          if (auto osDD = weakOS.lock()) {
            // The image chosen so far stays when the new size can run it.
            const std::string chosen = CurrentValue(*d->form, 4, d->imageValues);
            d->imageValues = ImagesForSize(cloudID, images, skuToOffer, size);
            osDD->SetOptions(EscapeEach(d->imageValues), nullptr);
            // Keeps the chosen image if the new list still has it, else the cloud's default image,
            // else entry 0.
            const int kept = IndexOfDefault(d->imageValues, chosen);
            osDD->SetCurrentOption(
                kept >= 0 ? kept : std::max(0, IndexOfDefault(d->imageValues, defaultImage)));
          }
        });
    // With no sizes there is nothing to filter images by, so OS shows the whole list, opening on
    // the default image.
    if (sizes.empty()) {
      self->imageValues = images;
      os->SetOptions(EscapeEach(images), nullptr);
      os->SetCurrentOption(std::max(0, IndexOfDefault(images, defaults.image)));
      return;
    }
    // Making the default size (or entry 0) current runs the handler above, as CLOUD's does in
    // Show, and that handler fills OS.
    chips->SetCurrentOption(std::max(0, IndexOfDefault(sizes, defaults.size)));
  });
}

// Replaces the dialog with a full-page error. Any key then removes the error page and returns to
// main.
void RentDialog::showError(const std::string& message) {
  auto view = std::make_shared<tui::TextView>();
  view->SetDynamicColors(true).SetTextAlign(tui::Align::kCenter);
  view->SetText(fmt::format("[{}]Error\n\n[-]{}\n\nPress any key to go back...",
                            colorToTag(GetTheme().Error), tui::Escape(message)));
  auto pages = options.pages;
  auto switchPage = options.switchPage;
  std::weak_ptr<tui::Pages> weakPages = pages;
  // Returning nullopt consumes the key, so it reaches nothing else.
  view->SetInputCapture(
      [weakPages, switchPage](const tui::KeyEvent&) -> std::optional<tui::KeyEvent> {
        if (auto p = weakPages.lock()) {
          p->RemovePage("error");
        }
        if (switchPage) {
          switchPage("main");
        }
        return std::nullopt;
      });
  // The dialog is left for the error page: nothing late may reach it.
  closed.exchange(1);
  unregisterPage(kRentPage);
  pages->RemovePage("error");
  // The page is added hidden and then shown through switchPage when one is given, or through
  // SwitchToPage otherwise.
  pages->AddPage("error", view, true, false);
  if (switchPage) {
    switchPage("error");
  } else {
    pages->SwitchToPage("error");
  }
  if (options.app != nullptr) {
    options.app->SetFocus(view);
  }
}

// Reads every choice from the form by position. CHIPS and OS map back through sizeValues and
// imageValues, and GEO through regionDisplayToID.
void RentDialog::handleCreate() {
  std::string name;
  if (auto field = std::dynamic_pointer_cast<tui::InputField>(form->GetFormItemByLabel("BOX"))) {
    name = field->GetText();
  }
  std::string displayCloud = CurrentText(*form, 1);
  std::string geoText = CurrentText(*form, 2);
  auto it = regionDisplayToID.find(geoText);
  std::string region = it != regionDisplayToID.end() ? it->second : geoText;
  std::string size = CurrentValue(*form, 3, sizeValues);
  std::string image = CurrentValue(*form, 4, imageValues);
  int setupIndex = 0;
  if (auto dd = DropDownAt(*form, 5)) {
    setupIndex = dd->GetCurrentOption().first;
  }
  const scripts::Preset setup = presetAt(setupIndex);

  // An empty name gets the full error page rather than a modal, which leaves the dialog.
  if (name.empty()) {
    showError(std::string(kEmptyNameMessage));
    return;
  }
  CloudDefaults defaults = DefaultsFor(displayCloud);
  // A choice is missing when it is empty or still loading, and each one falls back to the cloud's
  // default; for example, a GEO still at "Loading..." takes defaults.region.
  auto missing = [](const std::string& v) { return v.empty() || v == kLoading; };
  if (missing(region)) {
    region = defaults.region;
  }
  if (missing(size)) {
    size = defaults.size;
  }
  if (missing(image)) {
    // Vultr lists its images with the release name: take the default by prefix.
    std::string matched = MatchDefaultImage(loadedImages, defaults.image);
    image = matched.empty() ? defaults.image : matched;
  }

  std::string cloudID = CloudIDOf(displayCloud);
  // A CLOUD text that gives no identifier falls back to "azure"; startPreflight does the same.
  if (cloudID.empty()) {
    cloudID = "azure";
  }
  // Weak: the password question's page may hold these while the dialog goes.
  std::weak_ptr<RentDialog> weak = std::static_pointer_cast<RentDialog>(shared_from_this());
  prepare(
      cloudID, name, image, setup,
      [weak, displayCloud, name, region, size, image](const Ready& ready) {
        if (auto self = weak.lock()) {
          self->startPreflight(displayCloud, name, region, size, image, ready);
        }
      },
      [weak, name](std::string message) {
        auto self = weak.lock();
        if (!self) {
          return;
        }
        self->setRentLabel(std::string(kRentButton));
        if (message.empty()) {
          return;  // a password question was cancelled
        }
        if (!CheckBoxName(name)) {
          self->showError(message);
          return;
        }
        activitylog::Logf("Rent refused: {}", message);
        self->showModal("error-modal", tui::Escape(message));
      });
}

void RentDialog::startPreflight(const std::string& displayCloud, const std::string& name,
                                const std::string& region, const std::string& size,
                                const std::string& image, const Ready& ready) {
  // For example, "my-box" gets the resource group "rg-my-box".
  const std::string resourceGroup = "rg-" + name;
  activitylog::Logf("Creating BOX: name={} cloud={} rg={} geo={} size={} image={} setup={}", name,
                    displayCloud, resourceGroup, region, size, image, ready.presetName);
  std::string cloudID = CloudIDOf(displayCloud);
  if (cloudID.empty()) {
    cloudID = "azure";
  }
  auto self = std::static_pointer_cast<RentDialog>(shared_from_this());
  // Validation runs on a worker, and its result goes to the UI loop with everything the rental
  // needs.
  spawn([self, displayCloud, cloudID, name, region, size, image, resourceGroup, ready] {
    common::Status checked = common::Ok();
    if (self->backend.validate && self->backend.has && self->backend.has(cloudID)) {
      checked = self->backend.validate(cloudID, image, region);
    }
    self->post(
        [self, displayCloud, cloudID, name, region, size, image, resourceGroup, ready, checked] {
          if (self->isClosed()) {
            return;  // cancelled while the preflight ran
          }
          // A failed preflight leaves the dialog open; pressing OK on the modal restores the
          // button label and gives the focus back to the form.
          if (!checked) {
            LogTUI("RENT preflight failed: {}", checked.error().Message());
            activitylog::Logf("Rent preflight failed: {}", checked.error().Message());
            std::weak_ptr<RentDialog> weak = self;
            self->showModal(
                "preflight-error",
                fmt::format("Image not available:\n\n{}\n\nPlease select a different image.",
                            tui::Escape(checked.error().Message())),
                [weak] {
                  if (auto d = weak.lock()) {
                    d->setRentLabel(std::string(kRentButton));
                    if (d->options.app != nullptr) {
                      d->options.app->SetFocus(d->form);
                    }
                  }
                });
            return;
          }
          // From here the dialog is finished. closed is set before the placeholder appears, so no
          // late answer changes the form.
          self->closed.exchange(1);
          self->unregisterPage(kRentPage);
          self->options.pages->RemovePage(std::string(kRentPage));
          models::Region where;
          where.ID = region;
          where.Cloud = cloudID;
          where.Name = region;
          self->showPlaceholder(name, resourceGroup, cloudID, std::move(where));
          // Vultr and Hetzner get an empty resource group, although the placeholder row still
          // carries "rg-" plus the name.
          CreateRequest request{name,
                                (cloudID == "vultr" || cloudID == "hetzner") ? "" : resourceGroup,
                                region,
                                size,
                                image,
                                ready.script,
                                ready.ports,
                                ready.adminPassword,
                                self->options.selectedSub};
          // The create call runs on another worker; the UI loop only receives its result.
          self->spawn([self, displayCloud, cloudID, request] {
            // Queues an empty update on the UI loop before the create call starts; its result is
            // not used.
            self->post([] {});
            activitylog::Logf("Provisioning BOX: calling {}.CreateBox for {}", displayCloud,
                              request.name);
            common::Status created = common::Ok();
            // The provider is checked again on this worker, and a missing one becomes a failed
            // creation.
            if (!self->backend.has || !self->backend.has(cloudID)) {
              created = common::Fail("{} provider not available", displayCloud);
            } else {
              created = self->backend.create(cloudID, request);
            }
            // No closed check is made here, since the dialog is already closed. The placeholder
            // row becomes "unknown" on failure or "running" on success, and onRented runs in both
            // cases.
            self->post([self, name = request.name, created] {
              if (!created) {
                activitylog::Logf("Error creating BOX {}: {}", name, created.error().Message());
                if (self->options.updateBox) {
                  self->options.updateBox(name, "unknown");
                }
                self->showModal("error-modal",
                                fmt::format("Failed to create {}:\n\n{}", tui::Escape(name),
                                            tui::Escape(created.error().Message())));
              } else {
                activitylog::Logf("BOX created successfully: {}", name);
                if (self->options.updateBox) {
                  self->options.updateBox(name, "running");
                }
              }
              if (self->options.onRented) {
                self->options.onRented();
              }
            });
          });
        });
  });
}

// The dialog must be owned by a shared_ptr before Show, because Show and the steps it starts use
// shared_from_this.
std::shared_ptr<RentDialog> NewRentDialogWithBackend(RentOptions options, RentBackend backend) {
  auto d = std::make_shared<RentDialog>(std::move(options), std::move(backend));
  d->Show();
  return d;
}

// The backend is built from the adapters in the options' providers.
std::shared_ptr<RentDialog> NewRentDialog(RentOptions options) {
  RentBackend backend = BackendOf(options.providers);
  return NewRentDialogWithBackend(std::move(options), std::move(backend));
}

}  // namespace skerrymoor::ui
