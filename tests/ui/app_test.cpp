/*
 * Tests the dashboard shell. It first covers the pure helpers (merging listings, footer text, size
 * facts from cached offers, delete text, SSH command, AWS key file), then runs the whole App over
 * a fake terminal and scripted cloud operations. AppTest builds the dependencies from FakeClouds
 * and callbacks that record what they were asked, starts Run on its own thread, and drives it by
 * posting keys. Shell state is read only inside closures run on the loop thread through OnLoop.
 * Settle and Quiet wait for posted work and background tasks before each assertion. TearDown shuts
 * the shell down and joins the loop before freeing the shell and the application.
 */
#include "ui/app.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/env.h"
#include "startup/settings.h"
#include "tui/drop_down.h"
#include "tui/fake_terminal.h"
#include "tui/form.h"
#include "tui/modal.h"
#include "ui/logs.h"
#include "ui_fixture.h"

namespace skerrymoor::ui {
namespace {

using tui::Key;
using tui::KeyEvent;

size_t Count(const std::string& text, std::string_view part) {
  size_t n = 0;
  // The search restarts one byte after each hit, so overlapping matches count: "aa" occurs twice
  // in "aaa".
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++n;
  }
  return n;
}

// Each box made here is running and on, with the same public IP. Its ID is "id-" plus the name,
// which tells a listed box from a placeholder.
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
  // The ID from ProvisioningID and the state "creating" mark a row as a box still being rented.
  models::Box b = MakeBox(name, std::move(cloud));
  b.ID = models::ProvisioningID(name);
  b.State = "creating";
  return b;
}

std::vector<std::string> Names(const std::vector<models::Box>& boxes) {
  std::vector<std::string> names;
  for (const auto& b : boxes) {
    // Gives "cloud/name" for each box, in the given order.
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
  // A merge replaces only the given cloud's real boxes and keeps its placeholders unless the
  // listing names them. In the first case "old" goes, "db" comes, and placeholder "web" stays,
  // sorted after "db".
  const Case cases[] = {
      {"a placeholder stays until a same-named box arrives",
       {Placeholder("web", "hetzner"), MakeBox("old", "hetzner")},
       "hetzner",
       {MakeBox("db", "hetzner")},
       {"hetzner/db", "hetzner/web"}},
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
      {"rows stay in cloud-then-name order whatever order the answers come in",
       {MakeBox("g1", "gcp"), MakeBox("a1", "azure")},
       "gcp",
       {MakeBox("g2", "gcp"), MakeBox("g1", "gcp")},
       {"azure/a1", "gcp/g1", "gcp/g2"}},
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

// A box of unknown price was added into the total as if it were free, and
// the footer did not say so: the total says which boxes it leaves out.
TEST(FooterTextTest, CountsEveryBoxSumsKnownCostsAndSaysWhatItLeavesOut) {
  std::vector<models::Box> boxes = {MakeBox("a", "gcp", 5.0), MakeBox("c", "gcp", 12.5)};
  // 5.0 + 12.5 gives $17.50. The theme supplies the colour tags around each part.
  EXPECT_EQ(FooterText(boxes, DarkTheme()),
            " [darkgray]Press 'h' for help | Boxes: [white]2[darkgray] | Total Cost: "
            "[green]$17.50/mo[-]");
  // A cost of 0 counts as an unknown price: the box is counted (3), but the total stays $17.50 and
  // the note names 1 box.
  boxes.push_back(MakeBox("b", "gcp", 0));
  EXPECT_EQ(FooterText(boxes, DarkTheme()),
            " [darkgray]Press 'h' for help | Boxes: [white]3[darkgray] | Total Cost: "
            "[green]$17.50/mo[-] [darkgray](without 1 box of unknown price)[-]");
  // A negative cost is unknown too, so 2 boxes are left out. The light theme writes its colours as
  // hex tags.
  boxes.push_back(MakeBox("d", "gcp", -3));
  EXPECT_NE(FooterText(boxes, LightTheme())
                .find("Boxes: [#141e32]4[#506482] | Total Cost: [#00502d]$17.50/mo[-] "
                      "[#506482](without 2 boxes of unknown price)"),
            std::string::npos);
}

TEST(FillSizeFactsTest, FillsOnlyWhatTheListingLeftUnknown) {
  struct Case {
    const char* what;
    long long vcpu;
    double ram, cost;
    std::optional<db::SizeFacts> facts;
    long long wantVCPU;
    double wantRAM, wantCost;
  };
  // Only figures at zero are filled from the offer. An offer price of 0 leaves the cost unknown,
  // and no offer leaves all three at zero.
  const Case cases[] = {
      {"all unknown: all from the offer", 0, 0, 0, db::SizeFacts{4, 16, 140}, 4, 16, 140},
      {"the listing's own figures stay", 2, 8, 30, db::SizeFacts{4, 16, 140}, 2, 8, 30},
      {"an offer that knows no price leaves it unknown", 0, 0, 0, db::SizeFacts{2, 4, 0}, 2, 4, 0},
      {"no offer of that size", 0, 0, 0, std::nullopt, 0, 0, 0},
  };
  for (const Case& c : cases) {
    models::Box box = MakeBox("b", "azure", c.cost);
    box.VCPU = c.vcpu;
    box.RAMGb = c.ram;
    FillSizeFacts(box, c.facts);
    EXPECT_EQ(box.VCPU, c.wantVCPU) << c.what;
    EXPECT_EQ(box.RAMGb, c.wantRAM) << c.what;
    EXPECT_EQ(box.CostPerMonth, c.wantCost) << c.what;
  }
}

TEST(DeleteConfirmationTest, TextByCloudWithTheNameEscaped) {
  models::Box box = MakeBox("[red]x", "azure");
  box.ResourceGroup = "";
  // The name is escaped, so "[red]x" becomes "[red[]x" and the modal shows the bracket as typed.
  // An empty resource group leaves the text after the colon empty.
  EXPECT_EQ(DeleteConfirmation(box),
            "Are you sure you want to NUKE (delete) [red[]x (azure)?\nThis will delete the entire "
            "Resource Group: \nThis action cannot be undone.");
  box.Region.ID = "westeurope";
  // With a region set, the parenthesis holds the cloud and then the region.
  EXPECT_NE(DeleteConfirmation(box).find("NUKE (delete) [red[]x (azure, westeurope)?\n"),
            std::string::npos);
  // Each known cloud adds its own line about what goes. Any other cloud gets only the closing line
  // after its name.
  const std::pair<const char*, const char*> clouds[] = {
      {"aws", "This will terminate the EC2 instance."},
      {"gcp", "This will delete the GCP instance and its boot disk."},
      {"vultr", "This will destroy the Vultr instance."},
      {"hetzner", "This will delete the Hetzner server."},
      {"other", "(other)?\nThis action cannot be undone."}};
  for (auto [cloud, line] : clouds) {
    models::Box b = MakeBox("n", cloud);
    EXPECT_NE(DeleteConfirmation(b).find(line), std::string::npos) << cloud;
  }
}

TEST(SSHCommandTest, ByUserAndCloud) {
  models::Box box = MakeBox("web", "aws");
  // Without an SSH user the target is the bare IP. A key file adds "-i path" before the target. A
  // hetzner box is reached through its own tool by name, not by IP.
  EXPECT_EQ(BuildSSHCommand(box).argv, (std::vector<std::string>{"ssh", "203.0.113.7"}));
  EXPECT_EQ(BuildSSHCommand(box).display, "ssh 203.0.113.7");
  box.SSHUser = "ubuntu";
  EXPECT_EQ(BuildSSHCommand(box).argv, (std::vector<std::string>{"ssh", "ubuntu@203.0.113.7"}));
  EXPECT_EQ(BuildSSHCommand(box).display, "ssh ubuntu@203.0.113.7");
  EXPECT_EQ(BuildSSHCommand(box, "/c/k.pem").argv,
            (std::vector<std::string>{"ssh", "-i", "/c/k.pem", "ubuntu@203.0.113.7"}));
  EXPECT_EQ(BuildSSHCommand(box, "/c/k.pem").display, "ssh -i /c/k.pem ubuntu@203.0.113.7");
  box.Cloud = "hetzner";
  EXPECT_EQ(BuildSSHCommand(box).argv,
            (std::vector<std::string>{"hcloud", "server", "ssh", "web"}));
  EXPECT_EQ(BuildSSHCommand(box).display, "hcloud server ssh web");
}

TEST(AWSKeyFileTest, TheRegionsSavedKeyElseTheSharedOneElseNone) {
  auto dir = platform::TempDir::Create("aws-key-");
  ASSERT_TRUE(dir);
  const std::filesystem::path config = dir->Path();
  models::Box box = MakeBox("web", "aws");
  box.ResourceGroup = "eu-west-1b";
  // No key file exists yet, so the result is empty.
  EXPECT_EQ(AWSKeyFileFor(box, config), "");
  ASSERT_TRUE(
      platform::WriteFileAtomic(config / "skerrymoor-aws.pem", "k", platform::Access::kOwnerOnly));
  EXPECT_EQ(AWSKeyFileFor(box, config), (config / "skerrymoor-aws.pem").string());
  // The region from the zone when the box names none.
  ASSERT_TRUE(platform::WriteFileAtomic(config / "skerrymoor-aws-eu-west-1.pem", "k",
                                        platform::Access::kOwnerOnly));
  // The zone "eu-west-1b" gives the region "eu-west-1", and that region's key wins over the shared
  // one.
  EXPECT_EQ(AWSKeyFileFor(box, config), (config / "skerrymoor-aws-eu-west-1.pem").string());
  box.Region.ID = "us-east-2";
  // A named region wins over the zone. With no "us-east-2" key file, it falls back to the shared
  // key.
  EXPECT_EQ(AWSKeyFileFor(box, config), (config / "skerrymoor-aws.pem").string());
}

// ---- The shell on a fake terminal ----

// Scripted providers: what each listing answers, whether it is usable, and
// what the actions were asked.
struct FakeClouds {
  // mu guards every field below: the callbacks run on the shell's background threads while the
  // test thread sets listings and reads the calls.
  std::mutex mu;
  std::map<std::string, common::Result<std::vector<models::Box>>> listings;
  std::map<std::string, bool> usable;
  std::vector<std::string> calls;
  common::Status actionResult = common::Ok();
  // Runs (unlocked) before a delete or power action answers: a test may hold it there.
  std::function<void()> beforeAnswer;
  // Runs (unlocked) before a listing answers: a test may hold it there.
  std::function<void(const std::string& cloud)> beforeList;

  // Each callback captures this, so these clouds must outlive the shell's use of them. TearDown
  // resets the shell first.
  CloudOps Ops(const std::string& cloud) {
    return {
        .cloud = cloud,
        .usable =
            [this, cloud] {
              std::lock_guard lock(mu);
              // operator[] gives false for a cloud never Set, so such a cloud counts as unusable.
              return usable[cloud];
            },
        .list = [this, cloud](const std::string& sub) -> common::Result<std::vector<models::Box>> {
          std::lock_guard lock(mu);
          // The call is recorded before the hook runs, so a listing held in beforeList already
          // counts.
          calls.push_back("list " + cloud + (sub.empty() ? "" : " " + sub));
          if (beforeList) {
            // The lock is released while the hook waits, so the test thread can Set and read Calls
            // meanwhile. It is taken again, so the lock_guard's unlock on return stays matched.
            mu.unlock();
            beforeList(cloud);
            mu.lock();
          }
          auto it = listings.find(cloud);
          if (it == listings.end()) {
            // A cloud with no scripted listing lists no boxes.
            return std::vector<models::Box>{};
          }
          return it->second;
        },
        .remove =
            [this](const models::Box& b) {
              std::lock_guard lock(mu);
              calls.push_back("delete " + b.Name);
              if (beforeAnswer) {
                mu.unlock();
                beforeAnswer();
                mu.lock();
              }
              // delete and power answer with the same actionResult, and only delete waits on
              // beforeAnswer.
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
    // The new listing replaces the old, so every later list call for this cloud answers with it.
    listings.insert_or_assign(cloud, std::move(boxes));
  }
  std::vector<std::string> Calls() {
    std::lock_guard lock(mu);
    // Returns a copy taken under the lock, so the caller can read it while the shell keeps
    // recording.
    return calls;
  }
};

class AppTest : public ConfigDirTest {
 protected:
  void SetUp() override {
    ConfigDirTest::SetUp();
    // The dark theme is set before the shell exists, so its colours are known to every test.
    ASSERT_TRUE(SetTheme("dark"));
    auto term = std::make_unique<tui::FakeTerminal>(120, 40);
    // The application owns the terminal, and term_ keeps a plain pointer for posting keys and
    // dumping the screen.
    term_ = term.get();
    tapp_ = std::make_unique<tui::Application>(std::move(term));
  }
  void TearDown() override {
    // Shutdown ends Run so the join returns. The shell is reset before the application because it
    // was built with a pointer to it.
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
    // With subscriptionError_ set, the subscription read fails. Otherwise it gives "sub-1", which
    // the Azure listing receives.
    deps.azureSubscription = [this]() -> common::Result<std::string> {
      if (subscriptionError_) {
        return common::Fail("{}", *subscriptionError_);
      }
      return std::string("sub-1");
    };
    deps.resize = [](const models::Box&, const std::string&) { return common::Ok(); };
    // Runs on the loop thread while the terminal is suspended. The throw makes a key handler fail,
    // for the recovery tests.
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
    // Prefetch does nothing, and the hour-long interval keeps timed refreshes out of a test, so
    // listings run only at login or when a test asks.
    deps.refreshInterval = std::chrono::hours(1);
    return deps;
  }

  void Start(AppDeps deps, db::DB* store = nullptr) {
    shell_ = NewApp({.app = tapp_.get(), .db = store, .deps = std::move(deps)});
    // Run blocks until the shell quits. Its status lands in result_, read only after the join.
    loop_ = std::thread([this] { result_ = shell_->Run(); });
    Settle();
  }
  void Start() { Start(Deps()); }
  // Everything posted before (keys included) has been handled.
  void Settle() {
    ASSERT_TRUE(tapp_->QueueUpdate([] {}));
    ASSERT_TRUE(tapp_->QueueUpdate([] {}));
  }
  // Runs f on the loop thread, which is where the shell's state and widgets may be read, and
  // redraws.
  void OnLoop(const std::function<void()>& f) { ASSERT_TRUE(tapp_->QueueUpdateDraw(f)); }
  // Background tasks and the updates they posted have run.
  void Quiet() {
    // Waits three rounds, so a task started by an update from the round before is also waited for.
    for (int i = 0; i < 3; ++i) {
      shell_->WaitForTasks();
      Settle();
    }
  }
  void Press(KeyEvent key) {
    // The key goes through the fake terminal, the same path as real input, and Settle waits until
    // it is handled.
    term_->PostKey(key);
    Settle();
  }
  void Press(char32_t rune) { Press(KeyEvent::Rune(rune)); }
  void Login() {
    // Calls onLoginComplete directly, skipping the login page, then waits for the listings it
    // starts.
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
  // Selects the row of the box `cloud/name`.
  void SelectBox(const std::string& cloudAndName) {
    auto names = BoxNames();
    auto it = std::find(names.begin(), names.end(), cloudAndName);
    ASSERT_NE(it, names.end()) << cloudAndName;
    // Adds 1 for the header row, which is row 0 of the table.
    SelectRow(static_cast<int>(it - names.begin()) + 1);
  }
  // The state of the box `cloud/name`, or "" when it is not listed.
  std::string StateOf(const std::string& cloudAndName) {
    std::string state;
    OnLoop([&] {
      for (const auto& b : shell_->Boxes()) {
        if (b.Cloud.str() + "/" + b.Name == cloudAndName) {
          state = b.State.str();
        }
      }
    });
    return state;
  }
  // Polls `pred` (on the test thread) until it holds or five seconds pass.
  bool WaitUntil(const std::function<bool()>& pred) {
    // 500 tries of 10 ms give five seconds, and one last check follows the last sleep.
    for (int i = 0; i < 500; ++i) {
      if (pred()) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pred();
  }
  std::string ModalText(const std::string& page) {
    std::string text;
    OnLoop([&] {
      tui::PrimitivePtr front;
      // Stays "" when another page is in front, or when the front page is not a modal.
      if (shell_->GetPages()->GetFrontPage(&front) != page) {
        return;
      }
      if (auto modal = std::dynamic_pointer_cast<tui::Modal>(front)) {
        text = modal->GetText();
      }
    });
    return text;
  }
  bool Stopped() {
    // True once the loop no longer accepts updates.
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
  // g1 and g2 cost 5 and 12.5, and h1's 0 counts as unknown, so 3 boxes total $17.50.
  EXPECT_NE(screen.find("Boxes: 3 | Total Cost: $17.50/mo"), std::string::npos) << screen;
  for (const char* text : {"BOX", "COST/MO", "g1", "g2", "h1", "ACTIONS", "Rent", "Quit"}) {
    EXPECT_NE(screen.find(text), std::string::npos) << text << "\n" << screen;
  }
  // The Azure listing gets the subscription read at login.
  auto calls = clouds_.Calls();
  // The Azure listing is asked with the subscription read at login.
  EXPECT_NE(std::find(calls.begin(), calls.end(), "list azure sub-1"), calls.end());
}

// Every Azure box showed 2 CHIPS and "--" RAM whatever its size, and a box
// whose size had no cached price read "$0.00" and counted as free, while the
// market held its size's offers: the program's own store fills them in.
TEST_F(AppTest, BoxesTakeChipsRAMAndPriceFromTheCachedOffers) {
  auto store = db::DB::New(":memory:");
  ASSERT_TRUE(store) << store.error().Message();
  models::Offer offer;
  offer.Cloud = "azure";
  offer.ProviderSKU = "Standard_D4s_v5";
  offer.VCPU = 4;
  offer.RAMGb = 16;
  offer.PricePerHour = 0.25;
  // The offer is cached under its cloud and region, and a box is matched to it by size and region.
  ASSERT_TRUE((*store)->SetCache("azure:offers:westeurope", models::EncodeOffers({offer})));
  models::Box known = MakeBox("a1", "azure");
  known.VMSize = "Standard_D4s_v5";
  known.Region.ID = "westeurope";
  models::Box unknown = MakeBox("a2", "azure");
  unknown.VMSize = "Standard_Odd";
  clouds_.Set("azure", true, std::vector<models::Box>{known, unknown});
  Start(Deps(), store->get());
  Login();
  auto row = [&](int r) {
    std::vector<std::string> cells;
    OnLoop([&] {
      for (int c : {0, 4, 5, 6}) {
        cells.push_back(shell_->GetBoxTable()->GetCell(r, c).text);
      }
    });
    return cells;
  };
  // Columns 0, 4, 5 and 6 are name, chips, RAM and cost. 0.25 an hour shows as $182.50 a month,
  // that is 730 hours.
  EXPECT_EQ(row(1), (std::vector<std::string>{"a1", "4", "16G", "$182.50"}));
  // a2 names no region and its size has no offer, so every figure shows "--" and the box is left
  // out of the total.
  EXPECT_EQ(row(2), (std::vector<std::string>{"a2", "--", "--", "--"}));
  std::string footer;
  OnLoop([&] { footer = shell_->GetFooter()->GetText(true); });
  EXPECT_NE(footer.find("Total Cost: $182.50/mo (without 1 box of unknown price)"),
            std::string::npos)
      << footer;
}

TEST_F(AppTest, RowsKeepCloudThenNameOrderAndAFailedListingKeepsItsBoxes) {
  Start();
  OnLoop([this] { shell_->onLoginComplete(); });
  Quiet();
  // Only GCP answers, then only Azure, then GCP again.
  clouds_.Set("azure", false, std::vector<models::Box>{MakeBox("a1", "azure")});
  // An unusable cloud is not listed, so this refresh has only GCP answer and the next only Azure.
  // The rows still come out Azure first.
  clouds_.Set("gcp", true, std::vector<models::Box>{MakeBox("g1", "gcp")});
  shell_->refreshBoxes();
  Quiet();
  clouds_.Set("gcp", false, std::vector<models::Box>{MakeBox("g1", "gcp")});
  clouds_.Set("azure", true, std::vector<models::Box>{MakeBox("a1", "azure")});
  shell_->refreshBoxes();
  Quiet();
  EXPECT_EQ(BoxNames(), (std::vector<std::string>{"azure/a1", "gcp/g1"}));
  // The failed Azure listing keeps Azure's rows from the last good listing, marked stale.
  clouds_.Set("azure", true, common::Fail("az exploded"));
  clouds_.Set("gcp", true, std::vector<models::Box>{MakeBox("g1", "gcp")});
  shell_->refreshBoxes();
  Quiet();
  EXPECT_EQ(BoxNames(), (std::vector<std::string>{"azure/a1", "gcp/g1"}));
  // The kept rows say they are from an older listing, and the footer says
  // whose listing failed, until that cloud lists again.
  auto footer = [this] {
    std::string text;
    OnLoop([&] { text = shell_->GetFooter()->GetText(true); });
    return text;
  };
  // Only a1 is stale, and g1 from the fresh GCP listing is not.
  EXPECT_EQ(Count(term_->Dump(), "running (stale)"), 1u) << term_->Dump();
  EXPECT_NE(footer().find("Listing failed: azure"), std::string::npos) << footer();
  clouds_.Set("azure", true, std::vector<models::Box>{MakeBox("a1", "azure")});
  shell_->refreshBoxes();
  Quiet();
  EXPECT_EQ(Count(term_->Dump(), "(stale)"), 0u) << term_->Dump();
  EXPECT_EQ(footer().find("Listing failed"), std::string::npos) << footer();
}

TEST_F(AppTest, PlaceholderStaysUntilItsProviderListsTheName) {
  Start();
  Login();
  OnLoop([this] { shell_->addProvisioningBox(Placeholder("web", "hetzner")); });
  clouds_.Set("hetzner", true, std::vector<models::Box>{MakeBox("db", "hetzner")});
  // Hetzner's listing without "web" keeps the placeholder, and Vultr's "web" is another cloud's
  // box.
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
  // The ID is the listed box's "id-web", not the provisioning ID, so the listing replaced the
  // placeholder.
  EXPECT_EQ(state, "id-web");
}

TEST_F(AppTest, UpdateBoxStateSetsPowerForRunningAndStopped) {
  Start();
  OnLoop([this] {
    models::Box a = MakeBox("a", "gcp");
    a.PowerState = "off";
    shell_->addProvisioningBox(a);
    shell_->addProvisioningBox(MakeBox("a", "aws"));
    // "running" sets the power on and "stopped" sets it off. "deleting" leaves the power as it
    // was, and the state cell then reads "deleting...".
    shell_->updateBoxState("a", "running");
    EXPECT_EQ(shell_->Boxes()[0].PowerState, "on");
    EXPECT_EQ(shell_->Boxes()[1].State, "running");
    shell_->updateBoxState("a", "stopped");
    EXPECT_EQ(shell_->Boxes()[0].PowerState, "off");
    shell_->updateBoxState("a", "deleting");
    EXPECT_EQ(shell_->Boxes()[0].State, "deleting");
    EXPECT_EQ(shell_->Boxes()[0].PowerState, "off");
    EXPECT_EQ(shell_->GetBoxTable()->GetCell(1, 3).text, "deleting...");
    shell_->updateBoxState("nobody", "running");  // refills, changes nothing
    // 3 rows are the header and the two boxes.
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
  // The first Esc closes "modal" and leaves "help" open, and the second closes "help".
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
  // handleKey returns the key when the shell does not consume it, so the table gets it.
  OnLoop([&] { passed = shell_->handleKey(KeyEvent::Of(Key::kEsc)); });
  EXPECT_TRUE(passed.has_value());
}

// Esc with a drop-down list open closed the whole page (the market, or the
// rent form with what was typed in it): it closes the list only.
TEST_F(AppTest, EscWithADropDownOpenClosesTheListOnly) {
  Start();
  Login();
  std::shared_ptr<tui::DropDown> list;
  OnLoop([&] {
    auto form = std::make_shared<tui::Form>();
    list = std::make_shared<tui::DropDown>();
    list->SetLabel("Cloud").SetOptions({"aws", "gcp"}, nullptr);
    form->AddFormItem(list);
    shell_->GetPages()->AddPage("picker", form, true, true);
    shell_->switchPage("picker");
    tapp_->SetFocus(form);
  });
  // Enter on the focused drop-down opens its list.
  Press(KeyEvent::Of(Key::kEnter));
  bool open = false;
  OnLoop([&] { open = list->IsOpen(); });
  ASSERT_TRUE(open);
  // The open list takes this Esc, and the page stays.
  Press(KeyEvent::Of(Key::kEsc));
  OnLoop([&] { open = list->IsOpen(); });
  EXPECT_FALSE(open);
  EXPECT_EQ(shell_->CurrentPage(), "picker");
  // With the list closed, Esc leaves the page as before.
  Press(KeyEvent::Of(Key::kEsc));
  EXPECT_EQ(shell_->CurrentPage(), "main");
}

// The activity log could never take the focus, so it could not be scrolled
// back: Tab reaches it, and leaving it shows its newest lines again.
TEST_F(AppTest, TabReachesTheLogAndLeavingItFollowsTheEndAgain) {
  Start();
  Login();
  auto focused = [this] {
    std::string which;
    OnLoop([&] {
      if (shell_->GetBoxTable()->HasFocus()) {
        which = "table";
      } else if (shell_->GetActionPanel()->HasFocus()) {
        which = "actions";
      } else if (shell_->GetLogViewer()->GetTextView()->HasFocus()) {
        which = "log";
      }
    });
    return which;
  };
  EXPECT_EQ(focused(), "table");
  Press(KeyEvent::Of(Key::kTab));
  // Tab goes table, actions, log, and back to table. Backtab from the table goes back to the log.
  EXPECT_EQ(focused(), "actions");
  Press(KeyEvent::Of(Key::kTab));
  ASSERT_EQ(focused(), "log");
  Press(KeyEvent::Of(Key::kPgUp));
  bool follows = true;
  OnLoop([&] { follows = shell_->GetLogViewer()->GetTextView()->FollowsEnd(); });
  // Scrolling the log back stops it following the end, until focus leaves it.
  EXPECT_FALSE(follows) << "PgUp scrolled the focused log back";
  Press(KeyEvent::Of(Key::kTab));
  EXPECT_EQ(focused(), "table");
  OnLoop([&] { follows = shell_->GetLogViewer()->GetTextView()->FollowsEnd(); });
  EXPECT_TRUE(follows);
  Press(KeyEvent::Of(Key::kBacktab));
  EXPECT_EQ(focused(), "log");
}

// "q" on the help page or a box's details closes that page, as Esc does,
// instead of quitting the program; "Q" and Ctrl-C still quit.
TEST_F(AppTest, LowercaseQClosesHelpAndDetailsTheRestQuits) {
  clouds_.Set("gcp", true, std::vector<models::Box>{MakeBox("g1", "gcp")});
  Start();
  Login();
  Press('h');
  ASSERT_TRUE(HasPage("help"));
  // On the help page, q closes it and the loop keeps running.
  Press('q');
  EXPECT_FALSE(HasPage("help"));
  EXPECT_FALSE(Stopped());
  SelectRow(1);
  Press(KeyEvent::Of(Key::kEnter));
  ASSERT_TRUE(HasPage("box-details"));
  Press('q');
  EXPECT_FALSE(HasPage("box-details"));
  EXPECT_FALSE(Stopped());
  Press('h');
  ASSERT_TRUE(HasPage("help"));
  // Q is posted without Settle: the loop ends on it, and the join waits for that.
  term_->PostKey(KeyEvent::Rune(U'Q'));
  loop_.join();
  EXPECT_TRUE(Stopped());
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
    // Before login, these keys change no page.
    Press(c);
    EXPECT_FALSE(HasPage("modal")) << static_cast<char>(c);
    EXPECT_EQ(shell_->CurrentPage(), "main");
  }
  std::optional<KeyEvent> tab;
  OnLoop([&] { tab = shell_->handleKey(KeyEvent::Of(Key::kTab)); });
  // Tab is also passed on before login.
  EXPECT_TRUE(tab.has_value());

  Login();
  SelectRow(1);
  // Uppercase D also opens the delete confirmation.
  Press('D');
  EXPECT_TRUE(HasPage("modal"));
  Press(KeyEvent::Of(Key::kEsc));
  OnLoop([&] { tab = shell_->handleKey(KeyEvent::Of(Key::kTab)); });
  // After login the shell consumes Tab and moves the focus to the action panel.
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
    // With no boxes, the box keys open neither the confirmation nor an error. Once a box exists,
    // the header row also opens nothing.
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
  // In a text field, q is typed, not taken as quit.
  Press('q');
  EXPECT_FALSE(Stopped());
  term_->PostKey(KeyEvent::Of(Key::kCtrlC));
  loop_.join();
  EXPECT_TRUE(Stopped());
  // Quitting by Ctrl-C ends Run with an ok status.
  EXPECT_TRUE(result_);
}

// Quitting while a box was being created left the create running after the
// program had gone, and its first-boot script (with the VNC password) in the
// temp folder: the quit waits for the creation, and a second one leaves now.
class QuitWhileCreatingTest : public AppTest, public ::testing::WithParamInterface<bool> {};

TEST_P(QuitWhileCreatingTest, QuitWaitsForTheBoxAndASecondQLeavesNow) {
  // true quits with a second q. false lets the creation end by setting the box to running.
  const bool secondQ = GetParam();
  Start();
  Login();
  RentOptions rent;
  OnLoop([&] {
    rent = shell_->rentOptions();
    // A box added through RentOptions counts as being created, and a quit waits for it.
    rent.addBox(Placeholder("web", "hetzner"));
  });
  Press('q');
  EXPECT_FALSE(Stopped());
  std::string footer;
  OnLoop([&] { footer = shell_->GetFooter()->GetText(true); });
  EXPECT_NE(footer.find("Quitting: waiting for 1 box(es) being created; q again leaves now"),
            std::string::npos)
      << footer;
  if (secondQ) {
    term_->PostKey(KeyEvent::Rune(U'q'));
  } else {
    OnLoop([&] { rent.updateBox("web", "running"); });
  }
  loop_.join();
  EXPECT_TRUE(Stopped());
  EXPECT_TRUE(result_);
}

INSTANTIATE_TEST_SUITE_P(OnceOrTwice, QuitWhileCreatingTest, ::testing::Bool());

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
  Press(KeyEvent::Of(Key::kTab));   // swallowed: Cancel keeps the focus
  Press(KeyEvent::Of(Key::kLeft));  // to NUKE IT
  // Enter on NUKE IT starts the delete, and Quiet waits for it to finish.
  Press(KeyEvent::Of(Key::kEnter));
  Quiet();
  EXPECT_EQ(BoxNames(), (std::vector<std::string>{"gcp/g2"}));
  // Only g2's $7.00 remains in the total.
  EXPECT_NE(term_->Dump().find("Boxes: 1 | Total Cost: $7.00/mo"), std::string::npos);

  // Brackets in the provider's error are shown as written.
  clouds_.actionResult = common::Fail("quota says no [red]");
  SelectRow(1);
  Press('d');
  Press(KeyEvent::Of(Key::kLeft));
  Press(KeyEvent::Of(Key::kEnter));
  Quiet();
  ASSERT_TRUE(HasPage("delete-error"));
  EXPECT_NE(term_->Dump().find("quota says no [red]"), std::string::npos);
  // The box stays "deleting" while the error is shown, and closing the error puts back "running".
  OnLoop([&] { EXPECT_EQ(shell_->Boxes()[0].State, "deleting"); });
  Press(KeyEvent::Of(Key::kEnter));
  EXPECT_FALSE(HasPage("delete-error"));
  OnLoop([&] { EXPECT_EQ(shell_->Boxes()[0].State, "running"); });
  auto calls = clouds_.Calls();
  // Each box was asked to delete exactly once.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "delete g1"), 1);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "delete g2"), 1);
}

TEST_F(AppTest, DeleteOpensOnCancelSoDThenEnterDeletesNothing) {
  models::Box g1 = MakeBox("g1", "gcp");
  g1.Region.ID = "europe-west1";
  clouds_.Set("gcp", true, std::vector<models::Box>{g1});
  Start();
  Login();
  SelectRow(1);
  Press('d');
  // The box by name, cloud and region.
  EXPECT_NE(ModalText("modal").find("NUKE (delete) g1 (gcp, europe-west1)?"), std::string::npos)
      << ModalText("modal");
  // The confirmation opens with Cancel focused, so Enter deletes nothing.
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
  // Vultr is unusable from here on, so no listing replaces the state the power action sets.
  clouds_.Set("vultr", false, std::vector<models::Box>{});
  SelectRow(1);
  Press('p');
  EXPECT_NE(term_->Dump().find("Do you want to Stop v1?"), std::string::npos);
  Press(KeyEvent::Of(Key::kEnter));
  Quiet();
  OnLoop([&] {
    // A stop marks the box stopped and its power off.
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
  // A failed start shows its error and leaves the box stopped.
  OnLoop([&] { EXPECT_EQ(shell_->Boxes()[0].State, "stopped"); });
}

TEST_F(AppTest, MutateOfANonAzureBoxIsRefused) {
  clouds_.Set("aws", true, std::vector<models::Box>{MakeBox("i1", "aws")});
  Start();
  Login();
  SelectRow(1);
  Press('m');
  // Resize works only on Azure boxes, so an aws box opens an error page.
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
  SelectBox("gcp/off1");
  Press('s');
  // A stopped box and a box without an IP are refused with a message. A running box shows the
  // command before it runs.
  EXPECT_NE(term_->Dump().find("Cannot SSH to off1: box is not running"), std::string::npos);
  Press(KeyEvent::Of(Key::kEnter));
  SelectBox("gcp/noip");
  Press('s');
  EXPECT_NE(term_->Dump().find("Cannot SSH to noip: no public IP address"), std::string::npos);
  Press(KeyEvent::Of(Key::kEnter));
  SelectBox("aws/web");
  Press('s');
  EXPECT_NE(term_->Dump().find("ssh ubuntu@203.0.113.7"), std::string::npos);
  const int inits = term_->InitCount();
  Press(KeyEvent::Of(Key::kEnter));
  EXPECT_EQ(attached_, (std::vector<std::string>{"ssh", "ubuntu@203.0.113.7"}));
  EXPECT_EQ(prompt_, "\n[Press Enter to return to SKERRYMOOR]\n");
  // Enter suspends the terminal, runs the client, prompts for Enter and starts the terminal once
  // more.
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
  // A failed subscription read shows its error and skips the Azure listing, so no box is listed.
  EXPECT_TRUE(BoxNames().empty());
  Press(KeyEvent::Of(Key::kEsc));
  EXPECT_FALSE(HasPage("sub-error"));
}

// With `hcloud server list` hanging, ten presses of "f" left eleven hung
// children: a refresh never starts a listing of a cloud whose listing runs.
TEST_F(AppTest, ARefreshWaitsForACloudsListingStillUnderWay) {
  clouds_.Set("hetzner", true, std::vector<models::Box>{MakeBox("h1", "hetzner")});
  clouds_.Set("gcp", true, std::vector<models::Box>{MakeBox("g1", "gcp")});
  Start();
  Login();
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Every Hetzner listing waits until released, while the other clouds answer at once.
  clouds_.beforeList = [released](const std::string& cloud) {
    if (cloud == "hetzner") {
      released.wait();
    }
  };
  auto count = [this](const std::string& call) {
    auto calls = clouds_.Calls();
    return std::count(calls.begin(), calls.end(), call);
  };
  const auto hetznerBefore = count("list hetzner");
  const auto gcpBefore = count("list gcp");
  for (int i = 0; i < 10; ++i) {
    Press('f');
  }
  // The other clouds are still listed.
  EXPECT_TRUE(WaitUntil([&] { return count("list gcp") > gcpBefore; }));
  // Ten refreshes start one Hetzner listing, not ten.
  EXPECT_EQ(count("list hetzner"), hetznerBefore + 1);
  release.set_value();
  Quiet();
  // Once it has answered, a refresh lists it again.
  Press('f');
  Quiet();
  // Once released, a refresh lists Hetzner again.
  EXPECT_GE(count("list hetzner"), hetznerBefore + 2);
}

TEST_F(AppTest, AFaultInAKeyHandlerEndsThroughRecoverPanic) {
  clouds_.Set("gcp", true, std::vector<models::Box>{MakeBox("g1", "gcp")});
  // The SSH client callback throws when Enter confirms the SSH modal.
  attachedThrows_ = true;
  Start();
  Login();
  SelectRow(1);
  Press('s');
  term_->PostKey(KeyEvent::Of(Key::kEnter));
  loop_.join();
  // The failure ends through the exit callback with status 1. Run returns a failed status, and the
  // terminal is left inactive.
  EXPECT_EQ(exitStatus_.load(), 1);
  EXPECT_FALSE(result_);
  EXPECT_FALSE(term_->Active());
}

TEST_F(AppTest, AFaultInAQueuedUpdateEndsThroughRecoverPanic) {
  // The environment variable stays set only in this test's scope. Its value makes a queued update
  // fail, and the f key starts a refresh that queues updates.
  platform::ScopedEnv fault(std::string(kDiagFaultVariable), "queued-update");
  Start();
  Login();
  term_->PostKey(KeyEvent::Rune(U'f'));
  // Polls up to 100 times 50 ms for the exit status.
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
  // With no saved theme, the shell opens on the theme question.
  EXPECT_EQ(shell_->CurrentPage(), "theme");
  EXPECT_TRUE(HasPage("theme"));
  Press(KeyEvent::Of(Key::kRight));
  Press(KeyEvent::Of(Key::kEnter));
  Quiet();
  EXPECT_FALSE(HasPage("theme"));
  EXPECT_EQ(shell_->CurrentPage(), "login");
  // Right then Enter chooses light. It is saved in the settings and applied to header and table at
  // once.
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
  // Enter on the header row opens nothing, and row 3 is g3's.
  EXPECT_FALSE(HasPage("box-details"));
  SelectRow(3);
  Press(KeyEvent::Of(Key::kEnter));
  EXPECT_TRUE(HasPage("box-details"));
  EXPECT_NE(term_->Dump().find("g3"), std::string::npos);
  Press(KeyEvent::Of(Key::kEsc));
  EXPECT_FALSE(HasPage("box-details"));
}

// A key pressed just after a refresh acts on the box the user selected,
// wherever the answers moved it.
TEST_F(AppTest, TheSelectionFollowsItsBoxAcrossRefreshes) {
  clouds_.Set("gcp", true, std::vector<models::Box>{MakeBox("g1", "gcp")});
  Start();
  Login();
  SelectBox("gcp/g1");
  // Azure answers: its boxes come before the selected one.
  clouds_.Set("gcp", false, std::vector<models::Box>{MakeBox("g1", "gcp")});
  clouds_.Set("azure", true,
              std::vector<models::Box>{MakeBox("a0", "azure"), MakeBox("a1", "azure")});
  shell_->refreshBoxes();
  Quiet();
  // Then GCP again, after Azure.
  clouds_.Set("azure", false, std::vector<models::Box>{});
  clouds_.Set("gcp", true, std::vector<models::Box>{MakeBox("g1", "gcp")});
  shell_->refreshBoxes();
  Quiet();
  EXPECT_EQ(BoxNames(), (std::vector<std::string>{"azure/a0", "azure/a1", "gcp/g1"}));
  int row = -1;
  OnLoop([&] { row = shell_->GetBoxTable()->GetSelectedRow(); });
  // Row 3 is the header, a0, a1, then g1.
  EXPECT_EQ(row, 3);
  Press('d');
  EXPECT_NE(ModalText("modal").find("NUKE (delete) g1 (gcp)?"), std::string::npos)
      << ModalText("modal");
  Press(KeyEvent::Of(Key::kEsc));
  // The box the selection was on goes: the selection stays in the table.
  clouds_.Set("gcp", true, std::vector<models::Box>{});
  shell_->refreshBoxes();
  Quiet();
  OnLoop([&] { row = shell_->GetBoxTable()->GetSelectedRow(); });
  // With g1 gone, the selection stays within the table, on row 2, a1's.
  EXPECT_EQ(row, 2);
}

// A listing never brings a box back to life while its deletion runs or after
// the provider accepted it; only a listing without it ends "deleting".
TEST_F(AppTest, ADeletedBoxStaysDeletingUntilAListingNoLongerHasIt) {
  const std::vector<models::Box> listed = {MakeBox("h1", "hetzner"), MakeBox("h2", "hetzner")};
  clouds_.Set("hetzner", true, listed);
  Start();
  Login();
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // The delete's answer waits until released, so the box stays in mid-delete.
  clouds_.beforeAnswer = [released] { released.wait(); };
  SelectBox("hetzner/h1");
  Press('d');
  Press(KeyEvent::Of(Key::kLeft));
  Press(KeyEvent::Of(Key::kEnter));
  EXPECT_EQ(StateOf("hetzner/h1"), "deleting");
  // A listing while the provider still works on it (its h1 costs 9).
  clouds_.Set("hetzner", true,
              std::vector<models::Box>{MakeBox("h1", "hetzner", 9), MakeBox("h2", "hetzner")});
  shell_->refreshBoxes();
  EXPECT_TRUE(WaitUntil([&] {
    double cost = 0;
    OnLoop([&] {
      for (const auto& b : shell_->Boxes()) {
        if (b.Name == "h1") {
          cost = b.CostPerMonth;
        }
      }
    });
    // A cost of 9 shows this listing was applied, yet h1 stays "deleting".
    return cost == 9;
  }));
  EXPECT_EQ(StateOf("hetzner/h1"), "deleting");
  release.set_value();
  Quiet();
  // Once the provider accepts the delete, h1 leaves the rows.
  EXPECT_EQ(BoxNames(), (std::vector<std::string>{"hetzner/h2"}));
  // A listing that still has it (the provider is slow to forget).
  shell_->refreshBoxes();
  Quiet();
  // A later listing that still has h1 shows it as "deleting" again, not running.
  EXPECT_EQ(StateOf("hetzner/h1"), "deleting");
  EXPECT_NE(term_->Dump().find("deleting..."), std::string::npos) << term_->Dump();
  // Gone from the listing: gone for good.
  clouds_.Set("hetzner", true, std::vector<models::Box>{MakeBox("h2", "hetzner")});
  shell_->refreshBoxes();
  Quiet();
  // A listing without h1 ends it.
  EXPECT_EQ(BoxNames(), (std::vector<std::string>{"hetzner/h2"}));
}

// A failed rent's row: its result reaches only its own placeholder, it is
// shown once with its error and not counted, and the next refresh (or "d",
// with no tool) takes it away.
TEST_F(AppTest, AFailedRentsRowReachesOnlyItsPlaceholderAndGoesAtTheNextRefresh) {
  models::Box real = MakeBox("web", "gcp", 5);
  clouds_.Set("gcp", true, std::vector<models::Box>{real});
  clouds_.Set("hetzner", true, std::vector<models::Box>{});
  Start();
  Login();
  RentOptions failed;
  RentOptions succeeded;
  OnLoop([&] {
    failed = shell_->rentOptions();
    succeeded = shell_->rentOptions();
    failed.addBox(Placeholder("web", "hetzner"));
    succeeded.addBox(Placeholder("web", "vultr"));
    // Each RentOptions reaches only the placeholder it added, so neither "web" update touches
    // gcp's real web box.
    failed.updateBox("web", "unknown");
    succeeded.updateBox("web", "running");
  });
  EXPECT_EQ(StateOf("gcp/web"), "running");
  EXPECT_EQ(StateOf("hetzner/web"), "unknown");
  EXPECT_EQ(StateOf("vultr/web"), "running");
  OnLoop([&] { failed.onRented(); });  // the rent's own refresh keeps the row
  Quiet();
  EXPECT_EQ(StateOf("hetzner/web"), "unknown");
  // The failed row shows but is not counted: 2 boxes, $5.00 from gcp/web, while vultr/web's cost
  // of 0 is unknown.
  EXPECT_NE(term_->Dump().find("Boxes: 2 | Total Cost: $5.00/mo"), std::string::npos)
      << term_->Dump();
  shell_->refreshBoxes();
  Quiet();
  // The next refresh drops the failed row.
  EXPECT_EQ(BoxNames(), (std::vector<std::string>{"gcp/web", "vultr/web"}));

  // "d" on a failed row: it goes, no provider is asked.
  OnLoop([&] {
    RentOptions again = shell_->rentOptions();
    again.addBox(Placeholder("web", "hetzner"));
    again.updateBox("web", "unknown");
  });
  SelectBox("hetzner/web");
  Press('d');
  // d on a failed row removes it at once, with no confirmation.
  EXPECT_FALSE(HasPage("modal"));
  EXPECT_EQ(BoxNames(), (std::vector<std::string>{"gcp/web", "vultr/web"}));
  for (const std::string& call : clouds_.Calls()) {
    EXPECT_FALSE(call.starts_with("delete")) << call;
  }
}

// A failed market rent of a name that exists on the same cloud: the result
// leaves the real server alone, and no action on a placeholder reaches a tool.
TEST_F(AppTest, APlaceholderIsNeverPassedToAProvider) {
  clouds_.Set("hetzner", true, std::vector<models::Box>{MakeBox("demo-hetzner-1", "hetzner")});
  Start();
  Login();
  // Hetzner is unusable from here on, so no listing replaces the rows built below.
  clouds_.Set("hetzner", false, std::vector<models::Box>{});
  OnLoop([&] {
    RentOptions rent = shell_->rentOptions();
    rent.addBox(Placeholder("demo-hetzner-1", "hetzner"));
    rent.updateBox("demo-hetzner-1", "unknown");
    shell_->addProvisioningBox(Placeholder("new-1", "hetzner"));
  });
  OnLoop([&] {
    ASSERT_EQ(shell_->Boxes().size(), 3U);
    EXPECT_EQ(shell_->Boxes()[0].ID, "id-demo-hetzner-1");
    EXPECT_EQ(shell_->Boxes()[0].State, "running");
    // The real server keeps its ID and state. The failed update reached only the placeholder, the
    // second row.
    EXPECT_EQ(shell_->Boxes()[1].State, "unknown");
  });
  SelectRow(2);
  // Row 2 is the failed placeholder, and d removes it.
  Press('d');
  OnLoop([&] { EXPECT_EQ(shell_->Boxes().size(), 2U); });
  SelectBox("hetzner/new-1");
  const std::pair<char32_t, const char*> refusals[] = {{U'd', "Cannot delete new-1"},
                                                       {U'p', "Cannot power new-1"},
                                                       {U'm', "Cannot resize new-1"},
                                                       {U's', "Cannot SSH to new-1"}};
  for (auto [key, text] : refusals) {
    Press(key);
    // Each action on a box still being created is refused with the same message.
    EXPECT_EQ(ModalText("modal"), std::string(text) + ": the box is still being created");
    Press(KeyEvent::Of(Key::kEnter));
    EXPECT_FALSE(HasPage("modal"));
  }
  EXPECT_EQ(StateOf("hetzner/new-1"), "creating");
  EXPECT_EQ(StateOf("hetzner/demo-hetzner-1"), "running");
  for (const std::string& call : clouds_.Calls()) {
    // Only listings reached a cloud: no delete, power or anything else.
    EXPECT_TRUE(call.starts_with("list")) << call;
  }
}

TEST_F(AppTest, AFailedResizeShowsItsError) {
  AppDeps deps = Deps();
  deps.resize = [](const models::Box&, const std::string&) -> common::Status {
    return common::Fail("SkuNotAvailable [x]");
  };
  Start(std::move(deps));
  Login();
  // The resize error's brackets are escaped, so "[x]" shows as "[x[]".
  OnLoop([&] { shell_->resizeBox(MakeBox("a1", "azure"), "Standard_B2s"); });
  Quiet();
  ASSERT_TRUE(HasPage("mutate-error"));
  EXPECT_EQ(ModalText("mutate-error"),
            "Failed to resize a1 to Standard_B2s:\n\nSkuNotAvailable [x[]");
  Press(KeyEvent::Of(Key::kEnter));
  EXPECT_FALSE(HasPage("mutate-error"));
}

TEST_F(AppTest, SSHToAnAWSBoxPassesTheSavedKey) {
  models::Box web = MakeBox("web", "aws");
  web.SSHUser = "ec2-user";
  web.Region.ID = "us-east-1";
  clouds_.Set("aws", true, std::vector<models::Box>{web});
  std::filesystem::create_directories(ConfigDir());
  const std::filesystem::path key = ConfigDir() / "skerrymoor-aws-us-east-1.pem";
  // The key saved for the box's region is passed with -i in the SSH command.
  ASSERT_TRUE(platform::WriteFileAtomic(key, "k", platform::Access::kOwnerOnly));
  Start();
  Login();
  SelectRow(1);
  Press('s');
  Press(KeyEvent::Of(Key::kEnter));
  EXPECT_EQ(attached_,
            (std::vector<std::string>{"ssh", "-i", key.string(), "ec2-user@203.0.113.7"}));
}

}  // namespace
}  // namespace skerrymoor::ui
