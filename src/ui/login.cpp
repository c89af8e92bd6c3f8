#include "ui/login.h"

#include "cloud/aws.h"
#include "cloud/azure.h"
#include "cloud/gcp.h"
#include "cloud/hetzner.h"
#include "cloud/vultr.h"
#include "platform/paths.h"
#include "ui/theme.h"
#include "ui/tui_log.h"
#include "ui/views.h"

namespace skerrymoor::ui {

LoginChecks DefaultLoginChecks(const Providers& p) {
  LoginChecks c;
  if (p.aws != nullptr) {
    c.aws = [aws = p.aws] {
      return platform::FindExecutable("aws").has_value() && aws->IsAuthenticated();
    };
  }
  if (p.azure != nullptr) {
    // "az account show --query id -o tsv" succeeding.
    c.azure = [azure = p.azure] { return azure->IsAuthenticated(); };
  }
  if (p.gcp != nullptr) {
    c.gcp = [gcp = p.gcp] { return gcp->IsAuthenticated(); };
  }
  if (p.hetzner != nullptr) {
    c.hetzner = [hetzner = p.hetzner] { return hetzner->IsAvailable(); };
  }
  if (p.vultr != nullptr) {
    c.vultr = [vultr = p.vultr] { return vultr->IsAvailable() && vultr->IsAuthenticated(); };
  }
  return c;
}

LoginView::LoginView(Providers providers, std::function<void()> onComplete, LoginChecks checks)
    : flex(std::make_shared<tui::Flex>()),
      infoView(std::make_shared<tui::TextView>()),
      providers(providers),
      checks(std::move(checks)),
      onComplete(std::move(onComplete)) {
  flex->SetDirection(tui::Flex::kColumn);
  ApplyTheme();
}

void LoginView::ApplyTheme() {
  Theme t = GetTheme();
  flex->SetBackgroundColor(t.Background);
  infoView->SetBackgroundColor(t.Background);
  infoView->SetTextColor(t.Text);
}

void LoginView::SetApplication(tui::Application& application) {
  app = &application;
  link = application.Link();
  render();
}

void LoginView::render() {
  // Every provider is asked, also after one is found usable.
  bool usable = false;
  for (const auto* check :
       {&checks.aws, &checks.azure, &checks.gcp, &checks.hetzner, &checks.vultr}) {
    bool ok = *check && (*check)();
    usable = usable || ok;
  }
  authenticated.store(usable);
  LogTUI("Login check: authenticated={}", usable);
  // The widgets belong to the UI loop, which may not run yet (rendering
  // from the shell's Run) or may (after the first-start question): the
  // change is posted, never waited for, and dropped once the application is gone.
  auto self = shared_from_this();
  if (usable) {
    link->Post([self] {
      if (self->onComplete) {
        self->onComplete();
      }
    });
  } else {
    link->Post([self] { self->showPrompt(); });
  }
}

void LoginView::showPrompt() {
  flex->Clear();
  infoView->Clear();
  infoView->SetDynamicColors(true).SetWordWrap(true);
  infoView->SetText(std::string(kLoginPromptText));
  flex->AddItem(nullptr, 0, 1, false).AddItem(infoView, 0, 1, true).AddItem(nullptr, 0, 1, false);
  std::weak_ptr<LoginView> weak = weak_from_this();
  flex->SetInputCapture([weak](const tui::KeyEvent& key) -> std::optional<tui::KeyEvent> {
    auto self = weak.lock();
    return self ? self->handleInput(key) : std::optional<tui::KeyEvent>(key);
  });
  app->SetFocus(infoView);
}

std::optional<tui::KeyEvent> LoginView::handleInput(const tui::KeyEvent& key) {
  if (key.IsRune('q') || key.IsRune('Q')) {
    app->Stop();
    return std::nullopt;
  }
  return key;  // Tab and everything else
}

std::shared_ptr<LoginView> NewLoginViewWithChecks(Providers providers,
                                                  std::function<void()> onComplete,
                                                  LoginChecks checks) {
  return std::make_shared<LoginView>(providers, std::move(onComplete), std::move(checks));
}

std::shared_ptr<LoginView> NewLoginView(Providers providers, std::function<void()> onComplete) {
  return NewLoginViewWithChecks(providers, std::move(onComplete), DefaultLoginChecks(providers));
}

}  // namespace skerrymoor::ui
