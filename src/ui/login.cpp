/*
 * Runs the providers' sign-in checks for the login page and shows how far they are.
 * DefaultLoginChecks wraps each adapter that exists in a check. SetApplication stores the
 * application and its link, then render runs the checks in kCheckOrder on the calling thread,
 * posting a fresh copy of the progress to the UI loop before the first check and after each one.
 * If any check passes, a posted call hands over through onComplete. Otherwise the prompt with the
 * final progress stays, and "q" or "Q" stops the application.
 */
#include "ui/login.h"

#include <fmt/format.h>

#include <tuple>

#include "cloud/aws.h"
#include "cloud/azure.h"
#include "cloud/gcp.h"
#include "cloud/hetzner.h"
#include "cloud/vultr.h"
#include "ui/theme.h"
#include "ui/tui_log.h"
#include "ui/views.h"

namespace skerrymoor::ui {

namespace {

constexpr std::string_view kCheckingText = "Checking providers...";

// The checks in the order they run, with the names shown for them.
struct CheckedProvider {
  std::string_view name;
  // A pointer to one of LoginChecks' members, so render can read the checks by position.
  std::function<bool()> LoginChecks::*check;
};
// Sized from LoginProgress, so position i here and position i in a progress array name the same
// provider.
constexpr std::array<CheckedProvider, std::tuple_size_v<LoginProgress>> kCheckOrder = {{
    {"AWS", &LoginChecks::aws},
    {"Azure", &LoginChecks::azure},
    {"Google Cloud", &LoginChecks::gcp},
    {"Hetzner", &LoginChecks::hetzner},
    {"Vultr", &LoginChecks::vultr},
}};

}  // namespace

std::string LoginPromptText(const Theme& t) {
  return fmt::format(
      "{}\n\n"
      "Skerrymoor uses the official cloud CLIs to discover and provision VPSes.\n"
      "To get rolling, please log in to at least one provider so your Skerrymoor can drive it "
      "for you.\n\n"
      "Press {} to quit and come back when you're ready.",
      Colored(t.Heading, "SKERRYMOOR"), Colored(t.Accent, "Q"));
}

// One line per provider, with no newline after the last; "not signed in" carries no tag and shows
// in the view's text colour. For {kReady, kNotSignedIn, ...} the first lines read "AWS: ready" and
// "Azure: not signed in".
std::string LoginProgressLines(const LoginProgress& progress, const Theme& t) {
  std::string text;
  for (size_t i = 0; i < progress.size(); ++i) {
    std::string state;
    switch (progress[i]) {
      case LoginCheckState::kChecking:
        state = Colored(t.Hint, "checking...");
        break;
      case LoginCheckState::kReady:
        state = Colored(t.Emphasis, "ready");
        break;
      case LoginCheckState::kNotSignedIn:
        state = "not signed in";
        break;
      case LoginCheckState::kNoAdapter:
        state = Colored(t.Hint, "not available");
        break;
    }
    text += fmt::format("{}{}: {}", i == 0 ? "" : "\n", kCheckOrder[i].name, state);
  }
  return text;
}

// A provider without an adapter keeps an empty function, which render reports as not available
// rather than not signed in.
LoginChecks DefaultLoginChecks(const Providers& p) {
  LoginChecks c;
  if (p.aws != nullptr) {
    // The tool installed (as the adapter finds it) and signed in.
    c.aws = [aws = p.aws] { return aws->IsAvailable(); };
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
    // Both must hold; the authentication call is skipped when the tool is not available.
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

// The pointer and the link must be set before render, which posts through the link and whose
// prompt later uses the pointer. This call returns only after every check has run.
void LoginView::SetApplication(tui::Application& application) {
  app = &application;
  link = application.Link();
  render();
}

void LoginView::render() {
  // The widgets belong to the UI loop, which may not run yet (rendering
  // from the shell's Run) or may (after the first-start question): every
  // change is posted, never waited for, and dropped once the application is
  // gone. Each post carries its own copy of the progress.
  auto self = shared_from_this();
  LoginProgress progress;
  progress.fill(LoginCheckState::kChecking);
  link->Post([self, progress] { self->showProgress(progress); });
  // Every provider is asked, also after one is found usable.
  bool usable = false;
  for (size_t i = 0; i < kCheckOrder.size(); ++i) {
    const std::function<bool()>& check = checks.*kCheckOrder[i].check;
    // An empty check is not called and counts as not usable.
    const bool ok = check && check();
    progress[i] = !check ? LoginCheckState::kNoAdapter
                  : ok   ? LoginCheckState::kReady
                         : LoginCheckState::kNotSignedIn;
    usable = usable || ok;
    link->Post([self, progress] { self->showProgress(progress); });
  }
  // Stored before the completion is posted, so Authenticated already reads true when onComplete
  // runs.
  authenticated.store(usable);
  LogTUI("Login check: authenticated={}", usable);
  if (usable) {
    link->Post([self] {
      if (self->onComplete) {
        self->onComplete();
      }
    });
  } else {
    link->Post([self, progress] { self->showPrompt(progress); });
  }
}

void LoginView::showText(std::string text) {
  flex->Clear();
  infoView->Clear();
  infoView->SetDynamicColors(true).SetWordWrap(true);
  infoView->SetText(std::move(text));
  // The empty items with proportion 1 on either side leave the text view the middle third of the
  // page.
  flex->AddItem(nullptr, 0, 1, false).AddItem(infoView, 0, 1, true).AddItem(nullptr, 0, 1, false);
}

void LoginView::showProgress(const LoginProgress& progress) {
  // The palette is read when the post runs on the UI loop, not when the progress was taken.
  showText(fmt::format("{}\n\n{}", kCheckingText, LoginProgressLines(progress, GetTheme())));
}

void LoginView::showPrompt(const LoginProgress& progress) {
  // What each check found stays under the prompt: which clouds to sign in to.
  const Theme t = GetTheme();
  showText(fmt::format("{}\n\n{}", LoginPromptText(t), LoginProgressLines(progress, t)));
  // The capture is stored in flex, which the view owns, so a strong pointer there would keep the
  // view alive for ever. With a weak one, a key that arrives after the view is gone passes on.
  std::weak_ptr<LoginView> weak = weak_from_this();
  flex->SetInputCapture([weak](const tui::KeyEvent& key) -> std::optional<tui::KeyEvent> {
    auto self = weak.lock();
    return self ? self->handleInput(key) : std::optional<tui::KeyEvent>(key);
  });
  app->SetFocus(infoView);
}

// Only "q" and "Q" are consumed, and they stop the application.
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
