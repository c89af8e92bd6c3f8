// The login page: checks once whether any provider is usable and, if one
// is, hands over to the dashboard at once; otherwise shows why nothing can
// be done and waits for "q" to quit. While the checks run (each may take
// seconds), the page shows how far they are.
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include "tui/application.h"
#include "tui/event.h"
#include "tui/flex.h"
#include "tui/text_view.h"
#include "ui/providers.h"
#include "ui/theme.h"

namespace skerrymoor::ui {

// The prompt shown when no provider is usable, tagged with the colours of `t`
// (in the dark palette "[yellow]SKERRYMOOR[-]\n\n...").
std::string LoginPromptText(const Theme& t);

// Where each provider's check stands, shown while the checks run.
enum class LoginCheckState { kChecking, kReady, kNotSignedIn, kNoAdapter };
// One per provider, in the order they are checked: AWS, Azure, Google Cloud,
// Hetzner, Vultr.
using LoginProgress = std::array<LoginCheckState, 5>;
// One line per provider ("AWS: ready"), tagged with the colours of `t`.
std::string LoginProgressLines(const LoginProgress& progress, const Theme& t);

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
  // Runs every check (all of them, even after one succeeded), posting the
  // progress after each, then either posts the completion to the UI loop or
  // shows the prompt.
  void render();
  // The text view alone in the middle third of the page. UI loop.
  void showText(std::string text);
  void showProgress(const LoginProgress& progress);
  void showPrompt(const LoginProgress& progress);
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
