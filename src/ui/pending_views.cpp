// TEMPORARY stand-ins for the views the shell opens, so the program links
// and its end-to-end runs work until the real views land (they replace this
// whole file). Each keeps to the call fixed in views.h and does the least.
#include <atomic>
#include <thread>

#include "cloud/aws.h"
#include "cloud/azure.h"
#include "cloud/gcp.h"
#include "cloud/hetzner.h"
#include "cloud/vultr.h"
#include "platform/paths.h"
#include "tui/flex.h"
#include "tui/modal.h"
#include "tui/tags.h"
#include "tui/text_view.h"
#include "ui/theme.h"
#include "ui/views.h"

namespace skerrymoor::ui {

common::Status InitTUILog() { return common::Ok(); }
void CloseTUILog() {}
bool TUILogEnabled() { return false; }
void LogTUIText(std::string_view) {}

class LogViewer {
 public:
  std::shared_ptr<tui::TextView> view = std::make_shared<tui::TextView>();
};

std::shared_ptr<LogViewer> NewLogViewer(tui::Application&) {
  auto v = std::make_shared<LogViewer>();
  v->view->SetBorder(true).SetTitle(" [::b]ACTIVITY LOG[::-] ").SetDynamicColors(true);
  ApplyTheme(*v);
  return v;
}

class LoginView {
 public:
  ~LoginView() {
    if (worker.joinable()) worker.join();
  }
  Providers providers;
  std::function<void()> onComplete;
  std::shared_ptr<tui::TextView> view = std::make_shared<tui::TextView>();
  std::thread worker;
};

std::shared_ptr<LoginView> NewLoginView(Providers providers, std::function<void()> onComplete) {
  auto v = std::make_shared<LoginView>();
  v->providers = providers;
  v->onComplete = std::move(onComplete);
  v->view->SetDynamicColors(true).SetText("[yellow]SKERRYMOOR[-]\n\nPlease log in to at least one provider. Press Q to quit.");
  return v;
}

void SetApplication(LoginView& v, tui::Application& app) {
  const Providers& p = v.providers;
  bool usable = false;
  if (p.aws && platform::FindExecutable("aws") && p.aws->IsAuthenticated()) usable = true;
  if (p.azure && p.azure->IsAuthenticated()) usable = true;
  if (p.gcp && p.gcp->IsAuthenticated()) usable = true;
  if (p.hetzner && p.hetzner->IsAvailable()) usable = true;
  if (p.vultr && p.vultr->IsAvailable() && p.vultr->IsAuthenticated()) usable = true;
  if (!usable) {
    return;  // the prompt is already shown
  }
  v.worker = std::thread([&v, &app] { app.QueueUpdateDraw([&v] { v.onComplete(); }); });
}

tui::PrimitivePtr ViewOf(LogViewer& v) { return v.view; }
tui::PrimitivePtr ViewOf(LoginView& v) { return v.view; }
void StartTailing(LogViewer&) {}
void ApplyTheme(LogViewer& v) {
  Theme t = GetTheme();
  v.view->SetTitleColor(t.PriceText).SetBorderColor(t.PriceText).SetBackgroundColor(t.Background);
  v.view->SetTextColor(t.Text);
}
void ApplyTheme(LoginView& v) { v.view->SetBackgroundColor(GetTheme().Background); }

void ShowBoxDetails(tui::Application&, const std::shared_ptr<tui::Pages>& pages,
                    const models::Box& box, std::function<void()> onClose) {
  auto view = std::make_shared<tui::TextView>();
  view->SetBorder(true).SetTitle(" Details: " + tui::Escape(box.Name) + " ");
  view->SetText(tui::Escape(box.ID));
  view->SetInputCapture([onClose](const tui::KeyEvent& k) -> std::optional<tui::KeyEvent> {
    if (k.key == tui::Key::kEsc || k.IsRune(U'q')) {
      auto close = onClose;
      close();
      return std::nullopt;
    }
    return k;
  });
  pages->AddPage("box-details", view, true, true);
}

class MutateDialog {
 public:
  std::shared_ptr<tui::Pages> pages;
  std::function<void(std::string)> switchPage;
};
std::shared_ptr<MutateDialog> NewMutateDialog(tui::Application&, std::shared_ptr<tui::Pages> pages,
                                              cloud::AzureProvider*, models::Box,
                                              std::function<void(std::string size)>,
                                              std::function<void(std::string page)> switchPage) {
  auto d = std::make_shared<MutateDialog>();
  d->pages = std::move(pages);
  d->switchPage = std::move(switchPage);
  return d;
}
void Show(MutateDialog& d) {
  auto view = std::make_shared<tui::TextView>();
  view->SetBorder(true).SetTitle(" MUTATE ").SetText("The resize dialog is coming.");
  d.pages->RemovePage("mutate");
  d.pages->AddPage("mutate", view, true, true);
  d.switchPage("mutate");
}

tui::PrimitivePtr NewThemeQuestion(std::function<void(int, std::string)> onChoice) {
  auto modal = std::make_shared<tui::Modal>();
  modal->SetText("Welcome to Skerrymoor!\n\nChoose your terminal color scheme:")
      .AddButtons({"Dark Mode", "Light Mode"});
  modal->SetDoneFunc([onChoice](int i, const std::string& label) { onChoice(i, label); });
  return modal;
}

tui::PrimitivePtr NewHelpPage(std::function<void()> onClose) {
  auto view = std::make_shared<tui::TextView>();
  view->SetBorder(true).SetTitle(" HELP ").SetDynamicColors(true);
  view->SetText("[yellow]SKERRYMOOR - Keyboard Shortcuts[-]");
  (void)onClose;
  return view;
}

class MarketView {
 public:
  std::shared_ptr<tui::TextView> view = std::make_shared<tui::TextView>();
};
std::shared_ptr<MarketView> NewMarketView(MarketOptions) {
  auto v = std::make_shared<MarketView>();
  v->view->SetBorder(true).SetTitle(" MARKET ").SetText("The market is coming. Press Esc to return.");
  return v;
}
tui::PrimitivePtr ViewOf(MarketView& v) { return v.view; }
void FetchFreshOffers(MarketView&) {}

class RentDialog {
 public:
  std::shared_ptr<tui::TextView> view = std::make_shared<tui::TextView>();
};
std::shared_ptr<RentDialog> NewRentDialog(RentOptions) {
  auto v = std::make_shared<RentDialog>();
  v->view->SetBorder(true).SetTitle(" RENT ").SetText("The rent dialog is coming. Press Esc to return.");
  return v;
}
tui::PrimitivePtr ViewOf(RentDialog& v) { return v.view; }

}  // namespace skerrymoor::ui
