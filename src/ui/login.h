// The login page: checks once whether any provider is usable and, if one
// is, hands over to the dashboard at once; otherwise shows why nothing can
// be done and waits for "q" to quit.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include "tui/application.h"
#include "tui/event.h"
#include "tui/flex.h"
#include "tui/text_view.h"
#include "ui/providers.h"

namespace skerrymoor::ui {

inline constexpr std::string_view kLoginPromptText =
    "[yellow]SKERRYMOOR[-]\n\n"
    "Skerrymoor uses the official cloud CLIs to discover and provision VPSes.\n"
    "To get rolling, please log in to at least one provider so your Skerrymoor can drive it for "
    "you.\n\n"
    "Press [yellow]Q[-] to quit and come back when you're ready.";

// Whether each provider is usable; each may run the provider's tool. A
// missing check counts as not usable.
struct LoginChecks {
  std::function<bool()> aws;
  std::function<bool()> azure;
  std::function<bool()> gcp;
  std::function<bool()> hetzner;
  std::function<bool()> vultr;
};

// The checks over the adapters: AWS needs its adapter, "aws" on the search
// path and a signed-in account; Azure a successful "az account show"; GCP an
// active account; Hetzner an active context; Vultr a reachable, signed-in
// account.
LoginChecks DefaultLoginChecks(const Providers& providers);

class LoginView : public std::enable_shared_from_this<LoginView> {
 public:
  // Builds the widgets in the current palette; asks no provider yet.
  LoginView(Providers providers, std::function<void()> onComplete, LoginChecks checks);

  // Stores the application and renders. Never on the UI loop (the checks
  // run the providers' tools on the calling task).
  void SetApplication(tui::Application& app);
  tui::PrimitivePtr GetView() const { return flex; }
  std::shared_ptr<tui::TextView> GetInfoView() const { return infoView; }
  // Re-colours from the current palette. UI loop (or before Run).
  void ApplyTheme();
  // Whether the last rendering found a usable provider. Any thread.
  bool Authenticated() const { return authenticated.load(); }

 private:
  // Runs every check (all of them, even after one succeeded), then either
  // posts the completion to the UI loop or shows the prompt.
  void render();
  void showPrompt();
  std::optional<tui::KeyEvent> handleInput(const tui::KeyEvent& key);

  std::shared_ptr<tui::Flex> flex;
  std::shared_ptr<tui::TextView> infoView;
  Providers providers;
  LoginChecks checks;
  std::function<void()> onComplete;
  tui::Application* app = nullptr;
  std::shared_ptr<tui::AppLink> link;
  std::atomic<bool> authenticated{false};
};

// A login view over the given checks instead of the adapters' (tests).
std::shared_ptr<LoginView> NewLoginViewWithChecks(Providers providers,
                                                  std::function<void()> onComplete,
                                                  LoginChecks checks);

}  // namespace skerrymoor::ui
