// The market and the rent dialog as the shell opens them, and the silent
// prefetch of offers after sign-in.
#include <map>
#include <memory>

#include "cloud/aws.h"
#include "cloud/azure.h"
#include "cloud/gcp.h"
#include "cloud/hetzner.h"
#include "cloud/vultr.h"
#include "db/db.h"
#include "ui/app.h"
#include "ui/market.h"
#include "ui/rent.h"

namespace skerrymoor::ui {

void App::handleMarket() {
  // The last opening's page while its fetch is still under way: coming back
  // to it, rather than fetching every region a second time beside it.
  if (marketView && marketView->Fetching() && pages->HasPage("market")) {
    switchPage("market");
    marketView->Refocus();
    return;
  }
  MarketOptions options;
  options.app = &app;
  options.pages = pages;
  options.db = db;
  options.providers = providers;
  options.onClose = [this] { switchPage("main"); };
  options.addBox = [this](models::Box box) { addProvisioningBox(std::move(box)); };
  options.updateBox = [](const std::string&, const std::string&) {
  };  // rents go through rentOptions
  options.onRentOffer = [this](const models::Offer& offer) {
    ShowMarketRentPrompt(rentOptions(), offer);
  };
  options.sort = 2;
  marketView = NewMarketView(std::move(options));
  (void)trackFetch(marketView->Core());
  pages->RemovePage("market");
  pages->AddPage("market", marketView->GetView(), true, false);
  switchPage("market");
}

RentOptions App::rentOptions() {
  RentOptions options;
  options.app = &app;
  options.pages = pages;
  options.db = db;
  options.providers = providers;
  options.selectedSub = selectedSub;
  // The refresh after a rent keeps a failed rent's row, so its error is seen.
  options.onRented = [this] { refreshBoxes(false); };
  // A rent's result reaches its own placeholder (by identity), never another
  // box of the same name. Both run on the UI loop.
  auto placed = std::make_shared<std::map<std::string, BoxKey>>();
  options.addBox = [this, placed](models::Box box) {
    (*placed)[box.Name] = KeyOf(box);
    addProvisioningBox(std::move(box));
  };
  options.updateBox = [this, placed](const std::string& name, const std::string& state) {
    if (auto it = placed->find(name); it != placed->end()) {
      updateBox(it->second, state);
    }
  };
  options.switchPage = [this](const std::string& page) { switchPage(page); };
  return options;
}

void App::handleRent() {
  rentDialog = NewRentDialog(rentOptions());
  pages->RemovePage("rent");
  pages->AddPage("rent", rentDialog->GetView(), true, false);
  switchPage("rent");
}

bool App::shouldPrefetchOffers() {
  if (db == nullptr) {
    return true;
  }
  auto caches = db->GetAllOfferCaches();
  if (!caches || caches->entries.empty()) {
    return true;
  }
  auto has = [&](std::string_view cloud) {
    const std::string prefix = std::string(cloud) + ":offers:";
    auto it = caches->entries.lower_bound(prefix);
    return it != caches->entries.end() && it->first.starts_with(prefix);
  };
  // Only a cloud the user can reach counts as missing its offers: a signed-out
  // Azure would otherwise bring the whole fetch back at every start. The
  // store is read first, so a cloud with offers costs no tool run.
  if (providers.azure != nullptr && !has("azure") && providers.azure->IsAuthenticated()) {
    return true;
  }
  if (providers.gcp != nullptr && !has("gcp") && providers.gcp->IsAuthenticated()) {
    return true;
  }
  if (providers.hetzner != nullptr && !has("hetzner") && providers.hetzner->IsAvailable()) {
    return true;
  }
  if (providers.aws != nullptr && !has("aws") && providers.aws->IsAvailable()) {
    return true;
  }
  if (providers.vultr != nullptr && !has("vultr") && providers.vultr->IsAvailable()) {
    return true;
  }
  return false;
}

void App::prefetchMarketOffers() {
  if (!shouldPrefetchOffers()) {
    return;
  }
  MarketOptions options;
  options.app = &app;
  options.pages = pages;
  options.db = db;
  options.providers = providers;
  options.addBox = [](const models::Box&) {};
  options.updateBox = [](const std::string&, const std::string&) {};
  options.sort = 2;
  options.prefetchOnly = true;
  auto view = NewMarketView(std::move(options));
  if (trackFetch(view->Core())) {
    view->fetchFreshOffers();
  }
}

bool App::trackFetch(const std::shared_ptr<MarketCore>& core) {
  std::lock_guard lock(tasksMu_);
  if (stopping_) {
    core->stopped = true;
    return false;
  }
  std::erase_if(fetches_, [](const std::weak_ptr<MarketCore>& f) { return f.expired(); });
  fetches_.push_back(core);
  return true;
}

}  // namespace skerrymoor::ui
