// What the application shell (app.h) needs of the views it opens. Each view
// lives in its own files (logs, tui_log, login, details, mutate, help,
// market, rent); this header only fixes the calls the shell makes, so the
// shell and the views can grow apart. Every call here runs on the UI loop
// unless it says otherwise.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "models/models.h"
#include "tui/application.h"
#include "tui/box.h"
#include "tui/pages.h"
#include "ui/providers.h"
#include "ui/tui_log.h"

namespace skerrymoor::db {
class DB;
}

namespace skerrymoor::ui {

// ---- TUI debug log: tui_log.h (InitTUILog, LogTUI, CloseTUILog) ----

// ---- Activity-log panel (logs.h/.cpp) ----
class LogViewer;  // NewLogViewer(app) -> std::shared_ptr<LogViewer>
//   tui::PrimitivePtr GetView();   the bordered text view for the grid
//   void StartTailing();           the background poll; stopped by the destructor
//   void ApplyTheme();             re-colours from GetTheme() (title rebuilt)
std::shared_ptr<LogViewer> NewLogViewer(tui::Application& app);

// ---- Login view (login.h/.cpp) ----
class LoginView;  // NewLoginView(providers, onComplete) -> std::shared_ptr<LoginView>
//   void SetApplication(tui::Application&);  stores it and renders (never on the UI loop)
//   tui::PrimitivePtr GetView();
//   void ApplyTheme();
std::shared_ptr<LoginView> NewLoginView(Providers providers, std::function<void()> onComplete);

// ---- Box details (details.h/.cpp) ----
// Builds the page and adds it as "box-details" (resized, visible).
void ShowBoxDetails(const std::shared_ptr<tui::Pages>& pages, const models::Box& box,
                    std::function<void()> onClose);

// ---- Resize dialog (mutate.h/.cpp) ----
class MutateDialog;
//   void Show();   replaces any page "mutate" and switches to it
std::shared_ptr<MutateDialog> NewMutateDialog(tui::Application& app,
                                              std::shared_ptr<tui::Pages> pages,
                                              cloud::AzureProvider* azure, models::Box box,
                                              std::function<void(std::string size)> onMutate,
                                              std::function<void(std::string page)> switchPage);

// ---- Theme question and help (help.h/.cpp) ----
// The first-start modal; `onChoice` gets the button index and label (index
// -1 and "" when cancelled).
tui::PrimitivePtr NewThemeQuestion(std::function<void(int index, std::string label)> onChoice);
// The centred help text view, 55 columns wide; `onClose` on its own Esc / "q".
tui::PrimitivePtr NewHelpPage(std::function<void()> onClose);

// ---- Market (market.h/.cpp) ----
struct MarketOptions {
  tui::Application* app = nullptr;
  std::shared_ptr<tui::Pages> pages;
  db::DB* db = nullptr;
  Providers providers;
  std::function<void()> onClose;            // empty for the prefetch view
  std::function<void(models::Box)> addBox;  // addProvisioningBox
  std::function<void(const std::string& name, const std::string& state)> updateBox;
  // Enter on an offer row: the shell opens the market rent prompt for it.
  std::function<void(const models::Offer& offer)> onRentOffer;
  int sort = 2;  // the initial sort key (price)
  bool prefetchOnly = false;
};
class MarketView;
//   tui::PrimitivePtr GetView();
//   void fetchFreshOffers();   blocking; used by the prefetch task
//   void promptRent(offer);    hands the offer to onRentOffer
std::shared_ptr<MarketView> NewMarketView(MarketOptions options);

// ---- Rent dialog (rent.h/.cpp) ----
struct RentOptions {
  tui::Application* app = nullptr;
  std::shared_ptr<tui::Pages> pages;
  db::DB* db = nullptr;
  Providers providers;
  std::string selectedSub;  // the Azure subscription the dashboard lists; boxes are created in it
  std::function<void()> onRented;  // refreshBoxes
  std::function<void(models::Box)> addBox;
  std::function<void(const std::string& name, const std::string& state)> updateBox;
  std::function<void(const std::string& page)> switchPage;
};
class RentDialog;  // ui/rent.h
//   tui::PrimitivePtr GetView();
std::shared_ptr<RentDialog> NewRentDialog(RentOptions options);

// ---- Market rent prompt (rent side) ----
// The form for one offer, added as page "rent-prompt" over the market;
// `options.switchPage` as for the dialog (ui/rent.h).
void ShowMarketRentPrompt(RentOptions options, models::Offer offer);

}  // namespace skerrymoor::ui
