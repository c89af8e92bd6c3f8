#include "ui/app.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/env.h"
#include "startup/settings.h"
#include "tui/fake_terminal.h"
#include "tui/form.h"
#include "ui_fixture.h"

namespace skerrymoor::ui {
namespace {

using tui::Key;
using tui::KeyEvent;

models::Box MakeBox(std::string name, models::Cloud cloud, double cost = 0) {
  models::Box b;
  b.ID = "id-" + name;
  b.Name = std::move(name);
  b.Cloud = std::move(cloud);
  b.State = "running";
  b.PowerState = "on";
  b.PublicIP = "203.0.113.7";
  b.CostPerMonth = cost;
  return b;
}

models::Box Placeholder(std::string name, models::Cloud cloud) {
  models::Box b = MakeBox(name, std::move(cloud));
  b.ID = models::ProvisioningID(name);
  b.State = "creating";
  return b;
}

std::vector<std::string> Names(const std::vector<models::Box>& boxes) {
  std::vector<std::string> names;
  for (const auto& b : boxes) {
    names.push_back(b.Cloud.str() + "/" + b.Name);
  }
  return names;
}

// ---- Pure parts ----

TEST(MergeBoxesTest, Rules) {
  struct Case {
    const char* what;
    std::vector<models::Box> current;
    models::Cloud cloud;
    std::vector<models::Box> fresh;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"a placeholder stays until a same-named box arrives",
       {Placeholder("web", "hetzner"), MakeBox("old", "hetzner")},
       "hetzner",
       {MakeBox("db", "hetzner")},
       {"hetzner/web", "hetzner/db"}},
      {"the listing that names the placeholder replaces it",
       {Placeholder("web", "hetzner")},
       "hetzner",
       {MakeBox("web", "hetzner")},
       {"hetzner/web"}},
      {"another cloud's listing never touches it",
       {Placeholder("web", "hetzner")},
       "vultr",
       {MakeBox("web", "vultr")},
       {"hetzner/web", "vultr/web"}},
      {"a later answer moves its cloud to the end",
       {MakeBox("g1", "gcp"), MakeBox("a1", "azure")},
       "gcp",
       {MakeBox("g2", "gcp"), MakeBox("g1", "gcp")},
       {"azure/a1", "gcp/g2", "gcp/g1"}},
      {"an empty listing drops the cloud's real boxes",
       {MakeBox("g1", "gcp"), MakeBox("a1", "azure")},
       "gcp",
       {},
       {"azure/a1"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Names(MergeBoxes(c.current, c.cloud, c.fresh)), c.want) << c.what;
  }
}

TEST(FooterTextTest, CountsEveryBoxSumsOnlyPositiveCosts) {
  std::vector<models::Box> boxes = {MakeBox("a", "gcp", 5.0), MakeBox("b", "gcp", 0),
                                    MakeBox("c", "gcp", 12.5), MakeBox("d", "gcp", -3)};
  boxes.pop_back();
  EXPECT_EQ(FooterText(boxes, DarkTheme()),
            " [darkgray]Press 'h' for help | Boxes: [white]3[darkgray] | Total Cost: "
            "[green]$17.50/mo[-]");
  boxes.push_back(MakeBox("d", "gcp", -3));
  EXPECT_NE(FooterText(boxes, LightTheme())
                .find("Boxes: [#141e32]4[#506482] | Total Cost: [green]$17.50/mo"),
            std::string::npos);
}

TEST(DeleteConfirmationTest, TextByCloudWithTheNameEscaped) {
  models::Box box = MakeBox("[red]x", "azure");
  box.ResourceGroup = "";
  EXPECT_EQ(DeleteConfirmation(box),
            "Are you sure you want to NUKE (delete) [red[]x?\nThis will delete the entire Resource "
            "Group: \nThis action cannot be undone.");
  const std::pair<const char*, const char*> clouds[] = {
      {"aws", "This will terminate the EC2 instance."},
      {"gcp", "This will delete the GCP instance and its boot disk."},
      {"vultr", "This will destroy the Vultr instance."},
      {"hetzner", "This will delete the Hetzner server."},
      {"other", "?\nThis action cannot be undone."}};
  for (auto [cloud, line] : clouds) {
    models::Box b = MakeBox("n", cloud);
    EXPECT_NE(DeleteConfirmation(b).find(line), std::string::npos) << cloud;
  }
}

TEST(SSHCommandTest, ByUserAndCloud) {
  models::Box box = MakeBox("web", "aws");
  EXPECT_EQ(BuildSSHCommand(box).argv, (std::vector<std::string>{"ssh", "203.0.113.7"}));
  EXPECT_EQ(BuildSSHCommand(box).display, "ssh 203.0.113.7");
  box.SSHUser = "ubuntu";
  EXPECT_EQ(BuildSSHCommand(box).argv, (std::vector<std::string>{"ssh", "ubuntu@203.0.113.7"}));
  EXPECT_EQ(BuildSSHCommand(box).display, "ssh ubuntu@203.0.113.7");
  box.Cloud = "hetzner";
  EXPECT_EQ(BuildSSHCommand(box).argv,
            (std::vector<std::string>{"hcloud", "server", "ssh", "web"}));
  EXPECT_EQ(BuildSSHCommand(box).display, "hcloud server ssh web");
}

// ---- The shell on a fake terminal ----

// Scripted providers: what each listing answers, whether it is usable, and
// what the actions were asked.
struct FakeClouds {
  std::mutex mu;
  std::map<std::string, common::Result<std::vector<models::Box>>> listings;
  std::map<std::string, bool> usable;
  std::vector<std::string> calls;
  common::Status actionResult = common::Ok();

  CloudOps Ops(const std::string& cloud) {
    return {
        .cloud = cloud,
        .usable =
            [this, cloud] {
              std::lock_guard lock(mu);
              return usable[cloud];
            },
        .list = [this, cloud](const std::string& sub) -> common::Result<std::vector<models::Box>> {
          std::lock_guard lock(mu);
          calls.push_back("list " + cloud + (sub.empty() ? "" : " " + sub));
          auto it = listings.find(cloud);
          if (it == listings.end()) {
            return std::vector<models::Box>{};
          }
          return it->second;
        },
        .remove =
            [this](const models::Box& b) {
              std::lock_guard lock(mu);
              calls.push_back("delete " + b.Name);
              return actionResult;
            },
        .power =
            [this](const models::Box& b, bool on) {
              std::lock_guard lock(mu);
              calls.push_back(std::string(on ? "on " : "off ") + b.Name);
              return actionResult;
            },
    };
  }
  void Set(const std::string& cloud, bool isUsable,
           common::Result<std::vector<models::Box>> boxes) {
    std::lock_guard lock(mu);
    usable[cloud] = isUsable;
    listings.insert_or_assign(cloud, std::move(boxes));
  }
  std::vector<std::string> Calls() {
    std::lock_guard lock(mu);
    return calls;
  }
};

class AppTest : public ConfigDirTest {
 protected:
  void SetUp() override {
    ConfigDirTest::SetUp();
    ASSERT_TRUE(SetTheme("dark"));
    auto term = std::make_unique<tui::FakeTerminal>(120, 40);
    term_ = term.get();
    tapp_ = std::make_unique<tui::Application>(std::move(term));
  }
  void TearDown() override {
    if (shell_) {
      shell_->Shutdown(std::nullopt);
    }
    if (loop_.joinable()) {
      loop_.join();
    }
    shell_.reset();
    tapp_.reset();
    ConfigDirTest::TearDown();
  }

  AppDeps Deps() {
    AppDeps deps;
    for (const char* c : {"azure", "gcp", "hetzner", "aws", "vultr"}) {
      deps.clouds.push_back(clouds_.Ops(c));
    }
    deps.azureSubscription = [this]() -> common::Result<std::string> {
      if (subscriptionError_) {
        return common::Fail("{}", *subscriptionError_);
      }
      return std::string("sub-1");
    };
    deps.resize = [](const models::Box&, const std::string&) { return common::Ok(); };
    deps.runAttached = [this](const std::vector<std::string>& argv) {
      std::lock_guard lock(clouds_.mu);
      attached_ = argv;
      if (attachedThrows_) {
        throw std::runtime_error("ssh exploded");
      }
    };
    deps.promptAndWaitForEnter = [this](std::string_view prompt) { prompt_ = prompt; };
    deps.exit = [this](int status) { exitStatus_ = status; };
    deps.prefetch = [] {};
    deps.refreshInterval = std::chrono::hours(1);
    return deps;
  }

  void Start(AppDeps deps) {
    shell_ = NewApp({.app = tapp_.get(), .deps = std::move(deps)});
    loop_ = std::thread([this] { result_ = shell_->Run(); });
    Settle();
  }
  void Start() { Start(Deps()); }
  // Everything posted before (keys included) has been handled.
  void Settle() {
    ASSERT_TRUE(tapp_->QueueUpdate([] {}));
    ASSERT_TRUE(tapp_->QueueUpdate([] {}));
  }
  void OnLoop(const std::function<void()>& f) { ASSERT_TRUE(tapp_->QueueUpdateDraw(f)); }
  // Background tasks and the updates they posted have run.
  void Quiet() {
    for (int i = 0; i < 3; ++i) {
      shell_->WaitForTasks();
      Settle();
    }
  }
  void Press(KeyEvent key) {
    term_->PostKey(key);
    Settle();
  }
  void Press(char32_t rune) { Press(KeyEvent::Rune(rune)); }
  void Login() {
    OnLoop([this] { shell_->onLoginComplete(); });
    Quiet();
  }
  std::vector<std::string> BoxNames() {
    std::vector<std::string> names;
    OnLoop([&] { names = Names(shell_->Boxes()); });
    return names;
  }
  bool HasPage(const std::string& name) {
    bool has = false;
    OnLoop([&] { has = shell_->GetPages()->HasPage(name); });
    return has;
  }
  void SelectRow(int row) {
    OnLoop([&] { shell_->GetBoxTable()->Select(row, 0); });
  }
  bool Stopped() {
    return !tapp_->QueueUpdate([] {});
  }

  tui::FakeTerminal* term_ = nullptr;
  std::unique_ptr<tui::Application> tapp_;
  std::unique_ptr<App> shell_;
  std::thread loop_;
  common::Status result_;
  FakeClouds clouds_;
  std::optional<std::string> subscriptionError_;
  std::vector<std::string> attached_;
  bool attachedThrows_ = false;
  std::string prompt_;
  std::atomic<int> exitStatus_{-1};
};

TEST_F(AppTest, MainLayoutShowsHeaderTableFooterAfterLogin) {
  clouds_.Set("gcp", true,
              std::vector<models::Box>{MakeBox("g1", "gcp", 5), MakeBox("g2", "gcp", 12.5)});
  clouds_.Set("hetzner", true, std::vector<models::Box>{MakeBox("h1", "hetzner", 0)});
  clouds_.Set("azure", true, std::vector<models::Box>{});
  Start();
  Login();
  EXPECT_EQ(shell_->CurrentPage(), "main");
  EXPECT_EQ(shell_->SelectedSub(), "sub-1");
  std::string screen = term_->Dump();
  EXPECT_NE(screen.find(" SKERRYMOOR Cloud-Agnostic VPS Dashboard"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Boxes: 3 | Total Cost: $17.50/mo"), std::string::npos) << screen;
  for (const char* text : {"BOX", "COST/MO", "g1", "g2", "h1", "ACTIONS", "Rent", "Quit"}) {
    EXPECT_NE(screen.find(text), std::string::npos) << text << "\n" << screen;
  }
  // The Azure listing gets the subscription read at login.
  auto calls = clouds_.Calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "list azure sub-1"), calls.end());
}

TEST_F(AppTest, AnswersMergeInArrivalOrderAndAFailedListingKeepsItsBoxes) {
  Start();
  OnLoop([this] { shell_->onLoginComplete(); });
  Quiet();
  // Only GCP answers, then only Azure, then GCP again.
  clouds_.Set("azure", false, std::vector<models::Box>{MakeBox("a1", "azure")});
  clouds_.Set("gcp", true, std::vector<models::Box>{MakeBox("g1", "gcp")});
  shell_->refreshBoxes();
  Quiet();
  clouds_.Set("gcp", false, std::vector<models::Box>{MakeBox("g1", "gcp")});
  clouds_.Set("azure", true, std::vector<models::Box>{MakeBox("a1", "azure")});
  shell_->refreshBoxes();
  Quiet();
  EXPECT_EQ(BoxNames(), (std::vector<std::string>{"gcp/g1", "azure/a1"}));
  clouds_.Set("azure", true, common::Fail("az exploded"));
  clouds_.Set("gcp", true, std::vector<models::Box>{MakeBox("g1", "gcp")});
  shell_->refreshBoxes();
  Quiet();
  EXPECT_EQ(BoxNames(), (std::vector<std::string>{"azure/a1", "gcp/g1"}));
}

TEST_F(AppTest, PlaceholderStaysUntilItsProviderListsTheName) {
  Start();
  Login();
  OnLoop([this] { shell_->addProvisioningBox(Placeholder("web", "hetzner")); });
  clouds_.Set("hetzner", true, std::vector<models::Box>{MakeBox("db", "hetzner")});
  clouds_.Set("vultr", true, std::vector<models::Box>{MakeBox("web", "vultr")});
  shell_->refreshBoxes();
  Quiet();
  auto names = BoxNames();
  EXPECT_NE(std::find(names.begin(), names.end(), "hetzner/web"), names.end());
  clouds_.Set("hetzner", true, std::vector<models::Box>{MakeBox("web", "hetzner")});
  shell_->refreshBoxes();
  Quiet();
  std::string state;
  OnLoop([&] {
    for (const auto& b : shell_->Boxes()) {
      if (b.Cloud == "hetzner") {
        state = b.ID;
      }
    }
  });
  EXPECT_EQ(state, "id-web");
}

TEST_F(AppTest, UpdateBoxStateSetsPowerForRunningAndStopped) {
  Start();
  OnLoop([this] {
    models::Box a = MakeBox("a", "gcp");
    a.PowerState = "off";
    shell_->addProvisioningBox(a);
    shell_->addProvisioningBox(MakeBox("a", "aws"));
    shell_->updateBoxState("a", "running");
    EXPECT_EQ(shell_->Boxes()[0].PowerState, "on");
    EXPECT_EQ(shell_->Boxes()[1].State, "running");
    shell_->updateBoxState("a", "stopped");
    EXPECT_EQ(shell_->Boxes()[0].PowerState, "off");
    shell_->updateBoxState("a", "deleting");
    EXPECT_EQ(shell_->Boxes()[0].State, "deleting");
    EXPECT_EQ(shell_->Boxes()[0].PowerState, "off");
    EXPECT_EQ(shell_->GetBoxTable()->GetCell(1, 3).text, "deleting");
    shell_->updateBoxState("nobody", "running");  // refills, changes nothing
    EXPECT_EQ(shell_->GetBoxTable()->GetRowCount(), 3);
  });
}

TEST_F(AppTest, EscClosesTheFirstListedPageThenReturnsToMain) {
  Start();
  Login();
  OnLoop([this] {
    auto pages = shell_->GetPages();
    pages->AddPage("help", std::make_shared<tui::TextView>(), true, true);
    pages->AddPage("modal", std::make_shared<tui::TextView>(), true, true);
  });
  Press(KeyEvent::Of(Key::kEsc));
  EXPECT_FALSE(HasPage("modal"));
  EXPECT_TRUE(HasPage("help"));
  Press(KeyEvent::Of(Key::kEsc));
  EXPECT_FALSE(HasPage("help"));
  // Market page with nothing open: back to main.
  Press('o');
  EXPECT_EQ(shell_->CurrentPage(), "market");
  Press(KeyEvent::Of(Key::kEsc));
  EXPECT_EQ(shell_->CurrentPage(), "main");
  // On main with nothing open the key reaches the table.
  std::optional<KeyEvent> passed;
  OnLoop([&] { passed = shell_->handleKey(KeyEvent::Of(Key::kEsc)); });
  EXPECT_TRUE(passed.has_value());
}

TEST_F(AppTest, ActionKeysWorkOnlyAfterLogin) {
  clouds_.Set("gcp", true, std::vector<models::Box>{MakeBox("g1", "gcp")});
  Start();
  OnLoop([this] {
    shell_->switchPage("main");
    shell_->addProvisioningBox(MakeBox("g1", "gcp"));
    shell_->GetBoxTable()->Select(1, 0);
  });
  for (char32_t c : {U'd', U'p', U's', U'r', U'o', U'h'}) {
    Press(c);
    EXPECT_FALSE(HasPage("modal")) << static_cast<char>(c);
    EXPECT_EQ(shell_->CurrentPage(), "main");
  }
  std::optional<KeyEvent> tab;
  OnLoop([&] { tab = shell_->handleKey(KeyEvent::Of(Key::kTab)); });
  EXPECT_TRUE(tab.has_value());

  Login();
  SelectRow(1);
  Press('D');
  EXPECT_TRUE(HasPage("modal"));
  Press(KeyEvent::Of(Key::kEsc));
  OnLoop([&] { tab = shell_->handleKey(KeyEvent::Of(Key::kTab)); });
  EXPECT_FALSE(tab.has_value());
  bool panelFocused = false;
  OnLoop([&] { panelFocused = shell_->GetActionPanel()->HasFocus(); });
  EXPECT_TRUE(panelFocused);
  Press('h');
  EXPECT_TRUE(HasPage("help"));
}

TEST_F(AppTest, HeaderRowAndEmptyTableIgnoreBoxActions) {
  Start();
  Login();
  for (char32_t c : {U'd', U'p', U'm', U's'}) {
    Press(c);
    EXPECT_FALSE(HasPage("modal"));
    EXPECT_FALSE(HasPage("mutate-error"));
  }
  OnLoop([this] { shell_->addProvisioningBox(MakeBox("a", "gcp")); });
  SelectRow(0);
  Press('d');
  EXPECT_FALSE(HasPage("modal"));
}

TEST_F(AppTest, QQuitsEverywhereButInsideATextField) {
  Start();
  OnLoop([this] {
    auto form = std::make_shared<tui::Form>();
    form->AddInputField("Name", "", 20, nullptr, nullptr);
    shell_->GetPages()->AddPage("rent", form, true, true);
    shell_->switchPage("rent");
  });
  Press('q');
  EXPECT_FALSE(Stopped());
  term_->PostKey(KeyEvent::Of(Key::kCtrlC));
  loop_.join();
  EXPECT_TRUE(Stopped());
  EXPECT_TRUE(result_);
}

TEST_F(AppTest, QQuitsOnTheMainPage) {
  Start();
  Login();
  term_->PostKey(KeyEvent::Rune(U'Q'));
  loop_.join();
  EXPECT_TRUE(result_);
  EXPECT_FALSE(term_->Active());
}

TEST_F(AppTest, DeleteConfirmedRemovesTheBoxFailedRestoresItsState) {
  clouds_.Set("gcp", true,
              std::vector<models::Box>{MakeBox("g1", "gcp", 5), MakeBox("g2", "gcp", 7)});
  Start();
  Login();
  SelectRow(1);
  Press('d');
  ASSERT_TRUE(HasPage("modal"));
  EXPECT_NE(term_->Dump().find("Are you sure you want to NUKE (delete)"), std::string::npos)
      << term_->Dump();
  Press(KeyEvent::Of(Key::kTab));  // swallowed: NUKE IT keeps the focus
  Press(KeyEvent::Of(Key::kEnter));
  Quiet();
  EXPECT_EQ(BoxNames(), (std::vector<std::string>{"gcp/g2"}));
  EXPECT_NE(term_->Dump().find("Boxes: 1 | Total Cost: $7.00/mo"), std::string::npos);

  clouds_.actionResult = common::Fail("quota says no [red]");
  SelectRow(1);
  Press('d');
  Press(KeyEvent::Of(Key::kEnter));
  Quiet();
  ASSERT_TRUE(HasPage("delete-error"));
  EXPECT_NE(term_->Dump().find("quota says no [red]"), std::string::npos);
  OnLoop([&] { EXPECT_EQ(shell_->Boxes()[0].State, "unknown"); });
  Press(KeyEvent::Of(Key::kEnter));
  EXPECT_FALSE(HasPage("delete-error"));
  OnLoop([&] { EXPECT_EQ(shell_->Boxes()[0].State, "running"); });
  auto calls = clouds_.Calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "delete g1"), 1);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "delete g2"), 1);
}

TEST_F(AppTest, CancelledDeleteChangesNothing) {
  clouds_.Set("gcp", true, std::vector<models::Box>{MakeBox("g1", "gcp")});
  Start();
  Login();
  SelectRow(1);
  Press('d');
  Press(KeyEvent::Of(Key::kRight));
  Press(KeyEvent::Of(Key::kEnter));
  Quiet();
  EXPECT_FALSE(HasPage("modal"));
  OnLoop([&] { EXPECT_EQ(shell_->Boxes()[0].State, "running"); });
  auto calls = clouds_.Calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "delete g1"), 0);
}

TEST_F(AppTest, PowerStopMarksStoppedThenRefreshes) {
  clouds_.Set("vultr", true, std::vector<models::Box>{MakeBox("v1", "vultr")});
  Start();
  Login();
  clouds_.Set("vultr", false, std::vector<models::Box>{});
  SelectRow(1);
  Press('p');
  EXPECT_NE(term_->Dump().find("Do you want to Stop v1?"), std::string::npos);
  Press(KeyEvent::Of(Key::kEnter));
  Quiet();
  OnLoop([&] {
    EXPECT_EQ(shell_->Boxes()[0].State, "stopped");
    EXPECT_EQ(shell_->Boxes()[0].PowerState, "off");
  });
  clouds_.actionResult = common::Fail("nope");
  Press('p');
  EXPECT_NE(term_->Dump().find("Do you want to Start v1?"), std::string::npos);
  Press(KeyEvent::Of(Key::kEnter));
  Quiet();
  EXPECT_TRUE(HasPage("power-error"));
  EXPECT_NE(term_->Dump().find("Failed to Start v1:"), std::string::npos);
  OnLoop([&] { EXPECT_EQ(shell_->Boxes()[0].State, "stopped"); });
}

TEST_F(AppTest, MutateOfANonAzureBoxIsRefused) {
  clouds_.Set("aws", true, std::vector<models::Box>{MakeBox("i1", "aws")});
  Start();
  Login();
  SelectRow(1);
  Press('m');
  EXPECT_TRUE(HasPage("mutate-error"));
  EXPECT_NE(term_->Dump().find("Resize is not supported for aws boxes"), std::string::npos)
      << term_->Dump();
}

TEST_F(AppTest, SSHSuspendsRunsTheClientAndPromptsForEnter) {
  models::Box stopped = MakeBox("off1", "gcp");
  stopped.State = "stopped";
  models::Box noIP = MakeBox("noip", "gcp");
  noIP.PublicIP = "";
  models::Box web = MakeBox("web", "aws");
  web.SSHUser = "ubuntu";
  clouds_.Set("aws", true, std::vector<models::Box>{stopped, noIP, web});
  Start();
  Login();
  SelectRow(1);
  Press('s');
  EXPECT_NE(term_->Dump().find("Cannot SSH to off1: box is not running"), std::string::npos);
  Press(KeyEvent::Of(Key::kEnter));
  SelectRow(2);
  Press('s');
  EXPECT_NE(term_->Dump().find("Cannot SSH to noip: no public IP address"), std::string::npos);
  Press(KeyEvent::Of(Key::kEnter));
  SelectRow(3);
  Press('s');
  EXPECT_NE(term_->Dump().find("ssh ubuntu@203.0.113.7"), std::string::npos);
  const int inits = term_->InitCount();
  Press(KeyEvent::Of(Key::kEnter));
  EXPECT_EQ(attached_, (std::vector<std::string>{"ssh", "ubuntu@203.0.113.7"}));
  EXPECT_EQ(prompt_, "\n[Press Enter to return to SKERRYMOOR]\n");
  EXPECT_EQ(term_->InitCount(), inits + 1);
  EXPECT_TRUE(term_->Active());
  EXPECT_FALSE(HasPage("modal"));
}

TEST_F(AppTest, SubscriptionErrorShowsTheModalAndSkipsAzure) {
  subscriptionError_ = "not signed in";
  clouds_.Set("azure", true, std::vector<models::Box>{MakeBox("a1", "azure")});
  Start();
  Login();
  EXPECT_TRUE(HasPage("sub-error"));
  EXPECT_NE(term_->Dump().find("Azure subscription error:"), std::string::npos);
  EXPECT_TRUE(BoxNames().empty());
  Press(KeyEvent::Of(Key::kEsc));
  EXPECT_FALSE(HasPage("sub-error"));
}

TEST_F(AppTest, AFaultInAKeyHandlerEndsThroughRecoverPanic) {
  clouds_.Set("gcp", true, std::vector<models::Box>{MakeBox("g1", "gcp")});
  attachedThrows_ = true;
  Start();
  Login();
  SelectRow(1);
  Press('s');
  term_->PostKey(KeyEvent::Of(Key::kEnter));
  loop_.join();
  EXPECT_EQ(exitStatus_.load(), 1);
  EXPECT_FALSE(result_);
  EXPECT_FALSE(term_->Active());
}

TEST_F(AppTest, AFaultInAQueuedUpdateEndsThroughRecoverPanic) {
  platform::ScopedEnv fault(std::string(kDiagFaultVariable), "queued-update");
  Start();
  Login();
  term_->PostKey(KeyEvent::Rune(U'f'));
  for (int i = 0; i < 100 && exitStatus_.load() != 1; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(exitStatus_.load(), 1);
  tapp_->Stop();
  loop_.join();
  EXPECT_FALSE(term_->Active());
}

TEST_F(AppTest, ThemeQuestionLeadsToTheLoginPageAndRecolours) {
  ResetThemeForTesting();
  startup::Settings none;
  ASSERT_TRUE(startup::SaveSettings(none));
  Start();
  EXPECT_EQ(shell_->CurrentPage(), "theme");
  EXPECT_TRUE(HasPage("theme"));
  Press(KeyEvent::Of(Key::kRight));
  Press(KeyEvent::Of(Key::kEnter));
  Quiet();
  EXPECT_FALSE(HasPage("theme"));
  EXPECT_EQ(shell_->CurrentPage(), "login");
  EXPECT_EQ(startup::LoadSettings().settings.Theme, "light");
  OnLoop([&] {
    EXPECT_EQ(shell_->GetHeader()->GetBackgroundColor(), LightTheme().HeaderBg);
    EXPECT_EQ(shell_->GetBoxTable()->GetBackgroundColor(), LightTheme().Background);
  });
}

TEST_F(AppTest, EnterOnABoxRowOpensItsDetailsHeaderRowNothing) {
  clouds_.Set(
      "gcp", true,
      std::vector<models::Box>{MakeBox("g1", "gcp"), MakeBox("g2", "gcp"), MakeBox("g3", "gcp")});
  Start();
  Login();
  SelectRow(0);
  Press(KeyEvent::Of(Key::kEnter));
  EXPECT_FALSE(HasPage("box-details"));
  SelectRow(3);
  Press(KeyEvent::Of(Key::kEnter));
  EXPECT_TRUE(HasPage("box-details"));
  EXPECT_NE(term_->Dump().find("g3"), std::string::npos);
  Press(KeyEvent::Of(Key::kEsc));
  EXPECT_FALSE(HasPage("box-details"));
}

}  // namespace
}  // namespace skerrymoor::ui
