/*
 * Tests the rent rules and the two rent flows, the rent dialog and the market rent prompt. The
 * pure rules (box names, narrowing image lists for Arm sizes, default images, region IDs from
 * display text, VNC password length) are checked as tables of cases. The flow tests run a dialog
 * or prompt in a RunningApp over FakeBackend, whose lambdas record every call and can block on
 * shared futures until the test releases them, so a test can act in the middle of a region load or
 * a slow preflight. The fixture's callbacks record boxes added, state updates, page switches and
 * completed rentals, which the tests then compare with what the backend was asked to create.
 */
#include "ui/rent.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <mutex>

#include "cloud/azure.h"
#include "cloud/fake_runner.h"
#include "common/strings.h"
#include "db/db.h"
#include "platform/files.h"
#include "running_app.h"
#include "startup/settings.h"
#include "tui/drop_down.h"
#include "tui/input_field.h"
#include "tui/modal.h"
#include "tui/tags.h"
#include "ui/rent_rules.h"
#include "ui/theme.h"
#include "ui_fixture.h"

namespace skerrymoor::ui {
namespace {

using Images = std::vector<std::string>;

// ------------------------------------------------------------- pure rules

TEST(RentRulesTest, BoxNames) {
  struct Case {
    std::string name;
    std::string error;  // empty: accepted
  };
  // 63 characters pass and 64 fail, so 63 is the longest name; a space, an underscore, a semicolon
  // and a non-ASCII letter are all refused with the same message.
  const std::vector<Case> cases = {
      {"my-box", ""},
      {"Web2", ""},
      {std::string(63, 'a'), ""},
      {"", "BOX name cannot be empty"},
      {"-name", "BOX name cannot start with \"-\""},
      {"--image", "BOX name cannot start with \"-\""},
      {"a b", "BOX name may hold only letters, digits and hyphens"},
      {"box_1", "BOX name may hold only letters, digits and hyphens"},
      {"box;rm", "BOX name may hold only letters, digits and hyphens"},
      {"bäcker", "BOX name may hold only letters, digits and hyphens"},
      {std::string(64, 'a'), "BOX name cannot be longer than 63 characters"},
  };
  for (const Case& c : cases) {
    // A Status that is true on success; on failure its error message is compared in full.
    auto st = CheckBoxName(c.name);
    if (c.error.empty()) {
      EXPECT_TRUE(st) << c.name;
    } else {
      ASSERT_FALSE(st) << c.name;
      EXPECT_EQ(st.error().Message(), c.error) << c.name;
    }
  }
}

// The table shows each cloud's rule: an Arm size keeps only images marked Arm, other sizes drop
// them, and vultr keeps its list as given.
TEST(RentRulesTest, MarketPromptArmNarrowing) {
  const Images aws = {"Ubuntu 24.04 LTS", "Ubuntu 24.04 LTS (ARM)", "Debian 12 (ARM)"};
  const Images gcp = {"ubuntu-2404-lts-amd64", "ubuntu-2404-lts-arm64", "debian-12 (ARM)"};
  const Images azure = {"Canonical:ubuntu-24_04-lts:server:latest",
                        "Canonical:ubuntu-24_04-lts:server-arm64:latest"};
  const Images hetzner = {"ubuntu-24.04", "ubuntu-24.04-ARM", "debian-12"};
  struct Case {
    std::string cloud;
    std::string sku;
    Images images;
    Images kept;
  };
  const std::vector<Case> cases = {
      {"aws", "m7g.large", aws, {"Ubuntu 24.04 LTS (ARM)", "Debian 12 (ARM)"}},
      {"aws", "t4g.micro", aws, {"Ubuntu 24.04 LTS (ARM)", "Debian 12 (ARM)"}},
      {"aws", "a1.medium", aws, {"Ubuntu 24.04 LTS (ARM)", "Debian 12 (ARM)"}},
      {"aws", "t3.micro", aws, {"Ubuntu 24.04 LTS"}},
      {"aws", "t4", aws, {"Ubuntu 24.04 LTS"}},
      {"gcp", "t2a-standard-1", gcp, {"ubuntu-2404-lts-arm64", "debian-12 (ARM)"}},
      {"gcp", "e2-micro", gcp, {"ubuntu-2404-lts-amd64"}},
      {"azure", "Standard_D2ps_v5", azure, {"Canonical:ubuntu-24_04-lts:server-arm64:latest"}},
      {"azure", "Standard_E4pds_v6", azure, {"Canonical:ubuntu-24_04-lts:server-arm64:latest"}},
      {"azure", "Standard_D2s_v5", azure, {"Canonical:ubuntu-24_04-lts:server:latest"}},
      {"hetzner", "cax11", hetzner, {"ubuntu-24.04-ARM"}},
      {"hetzner", "cx22", hetzner, {"ubuntu-24.04", "debian-12"}},
      {"vultr",
       "vc2-1c-1gb",
       {"Debian 12 x64 (bookworm)", "Arm thing"},
       {"Debian 12 x64 (bookworm)", "Arm thing"}},
      {"aws", "m7g.large", {"Ubuntu 24.04 LTS"}, {}},  // none passes: the defaults stay
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NarrowImagesForOffer(c.cloud, c.sku, c.images), c.kept) << c.cloud << " " << c.sku;
  }
}

// Unlike NarrowImagesForOffer, this looks the size up in the offers map, and the images kept come
// back in a different order from the input (e.g. "Ubuntu (ARM)" before "ubuntu-arm64").
TEST(RentRulesTest, DialogArmNarrowing) {
  std::map<std::string, models::Offer> offers;
  offers["t4g.small"].Arch = "arm";
  offers["t3.small"].Arch = "x86";
  offers["Standard_D2ps_v5"].Arch = "x86";  // the Azure listing says x86 for every size
  const Images images = {"ubuntu-arm64", "Ubuntu (ARM)", "debian-12", "alpine"};
  struct Case {
    std::string cloud;
    std::string size;
    Images images;
    Images kept;
  };
  const std::vector<Case> cases = {
      {"aws", "t4g.small", images, {"Ubuntu (ARM)", "ubuntu-arm64"}},
      {"aws", "t3.small", images, {"alpine", "debian-12"}},
      {"aws", "unknown", images, {"alpine", "debian-12"}},
      {"azure", "Standard_D2ps_v5", images, {"Ubuntu (ARM)", "ubuntu-arm64"}},
      {"aws", "t4g.small", {"debian-12", "alpine"}, {"debian-12", "alpine"}},  // all stay
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ImagesForSize(c.cloud, c.images, offers, c.size), c.kept) << c.cloud << " " << c.size;
  }
}

TEST(RentRulesTest, DefaultImagesAndRegions) {
  const Images vultr = {"Debian 12 x64 (bookworm)", "Ubuntu 24.04 LTS x64"};
  // A default that begins a longer listed name matches it, so "Debian 12 x64" finds "Debian 12 x64
  // (bookworm)"; no match and an empty default both give "".
  EXPECT_EQ(MatchDefaultImage(vultr, "Debian 12 x64"), "Debian 12 x64 (bookworm)");
  EXPECT_EQ(MatchDefaultImage(vultr, "Ubuntu 24.04 LTS x64"), "Ubuntu 24.04 LTS x64");
  EXPECT_EQ(MatchDefaultImage(vultr, "Rocky Linux 9 x64"), "");
  EXPECT_EQ(MatchDefaultImage(vultr, ""), "");
  // The ID is taken from the trailing parentheses; text that is only a bare ID, or only
  // parentheses, comes back unchanged.
  EXPECT_EQ(RegionIDOfDisplay("N. Virginia, USA (us-east-1)"), "us-east-1");
  EXPECT_EQ(RegionIDOfDisplay("eastus"), "eastus");
  EXPECT_EQ(RegionIDOfDisplay("(odd)"), "(odd)");
  EXPECT_EQ(DefaultImages("azure").back(), "Win2022Datacenter");
  EXPECT_TRUE(DefaultImages("other").empty());
  // 5 and 9 characters fail while 6 and 8 pass, so the accepted length is 6 to 8.
  EXPECT_FALSE(CheckVNCPassword("12345"));
  EXPECT_TRUE(CheckVNCPassword("123456"));
  EXPECT_TRUE(CheckVNCPassword("12345678"));
  EXPECT_FALSE(CheckVNCPassword("123456789"));
}

// ------------------------------------------------------------- flows

// A backend whose answers the test controls; records every call. The
// dialog's tasks are detached and may still be running when a test ends, so
// the backend it is given keeps the fake alive.
struct FakeBackend : std::enable_shared_from_this<FakeBackend> {
  // Guards calls, created, createdClouds, images, sizes and the regionGates lookup, which the
  // dialog's tasks and the test touch at once.
  std::mutex mu;
  std::vector<std::string> calls;
  // A cloud with an entry here has its regions call wait until the test sets the matching promise.
  std::map<std::string, std::shared_future<void>> regionGates;  // by cloud
  // While valid, validate waits on it after recording the call, so a test can see "validate" and
  // then act before the check returns.
  std::shared_future<void> validateGate;
  common::Status validateResult = common::Ok();
  common::Status createResult = common::Ok();
  std::vector<CreateRequest> created;
  std::vector<std::string> createdClouds;
  Images images = {"Ubuntu 24.04 LTS", "Debian 12"};
  // The sizes offered (SKU, architecture), whatever the cloud.
  std::vector<std::pair<std::string, std::string>> sizes = {{"size-1", "x86"}};

  void Record(std::string call) {
    std::lock_guard lock(mu);
    calls.push_back(std::move(call));
  }
  std::vector<std::string> Calls() {
    std::lock_guard lock(mu);
    return calls;
  }
  // The create requests so far, copied under the lock: the dialog's task
  // may be adding one while the test looks.
  std::vector<CreateRequest> Created() {
    std::lock_guard lock(mu);
    return created;
  }
  std::vector<std::string> CreatedClouds() {
    std::lock_guard lock(mu);
    return createdClouds;
  }
  RentBackend Backend() {
    RentBackend b;
    // Each lambda holds self, so a detached task still running after the test keeps the fake
    // alive; shared_from_this requires the FakeBackend to be owned by a shared_ptr, or it throws
    // std::bad_weak_ptr.
    auto self = shared_from_this();
    b.has = [](const std::string&) { return true; };
    b.regions = [this,
                 self](const std::string& cloud) -> common::Result<std::vector<models::Region>> {
      std::shared_future<void> gate;
      {
        std::lock_guard lock(mu);
        calls.push_back("regions " + cloud);
        // The gate is copied under the lock but waited on after the lock is released, so other
        // calls keep running while this cloud's regions are held back.
        if (auto it = regionGates.find(cloud); it != regionGates.end()) {
          gate = it->second;
        }
      }
      if (gate.valid()) {
        gate.wait();
      }
      models::Region r;
      // Each cloud gets one region named after it; for aws the list shows "aws one
      // (aws-region-1)".
      r.ID = cloud + "-region-1";
      r.Name = cloud + " one";
      return std::vector<models::Region>{r};
    };
    b.offers = [this, self](
                   const std::string& cloud,
                   const std::string& region) -> common::Result<std::vector<models::Offer>> {
      // Record takes mu itself, so it must run before the lock below; std::mutex is not recursive
      // and locking it twice would deadlock.
      Record("offers " + cloud + " " + region);
      std::lock_guard lock(mu);
      std::vector<models::Offer> offers;
      // Each (SKU, architecture) pair becomes an offer of the cloud asked for, so every cloud
      // lists the same sizes.
      for (const auto& [sku, arch] : sizes) {
        models::Offer o;
        o.Cloud = cloud;
        o.ProviderSKU = sku;
        o.Arch = arch;
        offers.push_back(o);
      }
      return offers;
    };
    b.images = [this, self](const std::string& cloud,
                            const std::string& region) -> common::Result<std::vector<std::string>> {
      Record("images " + cloud + " " + region);
      std::lock_guard lock(mu);
      return images;
    };
    b.validate = [this, self](const std::string& cloud, const std::string& image,
                              const std::string& region) -> common::Status {
      Record("validate " + cloud + " " + image + " " + region);
      if (validateGate.valid()) {
        validateGate.wait();
      }
      return validateResult;
    };
    // Every create is recorded whatever createResult says, so tests can inspect the request even
    // when creation fails.
    b.create = [this, self](const std::string& cloud, const CreateRequest& r) -> common::Status {
      Record("create " + cloud + " " + r.name);
      std::lock_guard lock(mu);
      created.push_back(r);
      createdClouds.push_back(cloud);
      return createResult;
    };
    return b;
  }
  // Matches on a copy of the calls, so the check never holds the lock while the dialog records
  // more.
  bool Any(std::string_view prefix) {
    for (const auto& c : Calls()) {
      if (c.starts_with(prefix)) {
        return true;
      }
    }
    return false;
  }
};

class RentFlowTest : public ConfigDirTest {
 protected:
  // A "main" page exists before the app starts so that closing a flow has somewhere to switch to.
  void SetUp() override {
    ConfigDirTest::SetUp();
    InitTheme("dark");
    pages_->AddPage("main", std::make_shared<tui::Box>(), true, true);
    app_.Start(pages_);
  }
  void TearDown() override {
    release_.set_value();  // no task left waiting
    // Settling after the release lets work queued by late answers run before the app stops.
    app_.Settle();
    app_.Stop();
    ConfigDirTest::TearDown();
  }
  RentOptions Options() {
    RentOptions o;
    o.app = &app_.App();
    o.pages = pages_;
    o.addBox = [this](models::Box b) { added_.push_back(b); };
    o.updateBox = [this](const std::string& name, const std::string& state) {
      updated_.push_back(name + "=" + state);
    };
    // Records each page before switching, as the dialog would, so tests can check that an error
    // key returns to "main".
    o.switchPage = [this](const std::string& page) {
      switched_.push_back(page);
      pages_->SwitchToPage(page);
    };
    o.onRented = [this] { ++rented_; };
    return o;
  }
  // Each call builds a new dialog and adds it as the "rent" page, replacing the previous dialog_
  // in tests that loop.
  void OpenDialog() {
    app_.OnLoop([&] {
      dialog_ = NewRentDialogWithBackend(Options(), fake_->Backend());
      pages_->AddPage("rent", dialog_->GetView(), true, false);
      pages_->SwitchToPage("rent");
      app_.App().SetFocus(dialog_->GetForm());
    });
  }
  // Form items as the tests use them: 0 is the name field, 1 the cloud, 2 the region, 3 the size,
  // 4 the image and 5 the preset; an item that is not a drop-down gives "".
  std::string Current(int index) {
    std::string text;
    app_.OnLoop([&] {
      auto dd = std::dynamic_pointer_cast<tui::DropDown>(dialog_->GetForm()->GetFormItem(index));
      text = dd ? dd->GetCurrentOption().second : "";
    });
    return text;
  }
  void SetName(std::shared_ptr<tui::Form> form, const std::string& name) {
    app_.OnLoop(
        [&] { std::dynamic_pointer_cast<tui::InputField>(form->GetFormItem(0))->SetText(name); });
  }
  void Choose(std::shared_ptr<tui::Form> form, int item, int option) {
    app_.OnLoop([&] {
      std::dynamic_pointer_cast<tui::DropDown>(form->GetFormItem(item))->SetCurrentOption(option);
    });
  }
  // Focus indices count the form items first and then the buttons, so button i has index
  // GetFormItemCount() + i; Enter then presses it.
  void PressButton(std::shared_ptr<tui::Form> form, const std::string& label) {
    app_.OnLoop([&] {
      int index = form->GetButtonIndex(label);
      ASSERT_GE(index, 0) << label;
      form->SetFocus(form->GetFormItemCount() + index);
      app_.App().SetFocus(form);
    });
    app_.Press(tui::KeyEvent{tui::Key::kEnter});
  }
  bool HasPage(const std::string& page) {
    bool has = false;
    app_.OnLoop([&] { has = pages_->HasPage(page); });
    return has;
  }
  std::string Front() {
    std::string front;
    app_.OnLoop([&] { front = pages_->GetFrontPage(); });
    return front;
  }
  // Whether `pred` holds all along for a while (late answers had their chance).
  bool Stays(const std::function<bool()>& pred) {
    for (int i = 0; i < 20; ++i) {
      app_.Settle();
      if (!pred()) {
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }
  // Waits until the image drop-down no longer shows "Loading...", which these tests treat as the
  // lists having filled.
  bool WaitRegionsLoaded() {
    return app_.WaitFor([&] {
      auto dd = std::dynamic_pointer_cast<tui::DropDown>(dialog_->GetForm()->GetFormItem(4));
      return dd && dd->GetCurrentOption().second != "Loading...";
    });
  }

  RunningApp app_{100, 30};
  std::shared_ptr<tui::Pages> pages_ = std::make_shared<tui::Pages>();
  std::shared_ptr<FakeBackend> fake_ = std::make_shared<FakeBackend>();
  std::promise<void> release_;
  std::shared_ptr<RentDialog> dialog_;
  std::vector<models::Box> added_;
  std::vector<std::string> updated_;
  std::vector<std::string> switched_;
  int rented_ = 0;
};

TEST_F(RentFlowTest, DialogOpensOnAWSAndFillsTheLists) {
  OpenDialog();
  ASSERT_TRUE(WaitRegionsLoaded());
  EXPECT_EQ(Current(1), "AWS");
  EXPECT_EQ(Current(2), "aws one (aws-region-1)");
  EXPECT_EQ(Current(3), "size-1");
  EXPECT_EQ(Current(4), "Ubuntu 24.04 LTS");  // the cloud's default image
}

// The lists preselected what sorts first (AWS "c5.large" with "AlmaLinux 9",
// Hetzner's Arm "cax11"), so an untouched RENT rented an odd or Arm machine:
// the cloud's default size and image are preselected where the lists hold
// them, else the first entries.
TEST_F(RentFlowTest, ListsPreselectTheCloudsDefaultsWhereTheyHoldThem) {
  struct Case {
    int cloud;  // position in the CLOUD list
    std::vector<std::pair<std::string, std::string>> sizes;
    Images images;
    std::string size, image;
  };
  // Positions 0, 2, 3 and 4 of the CLOUD list are AWS, GCP, Hetzner and Vultr; each case feeds
  // sizes and images that sort an odd or Arm entry first.
  const Case cases[] = {
      {0,
       {{"c5.large", "x86"}, {"t3.micro", "x86"}},
       {"AlmaLinux 9", "Ubuntu 24.04 LTS"},
       "t3.micro",
       "Ubuntu 24.04 LTS"},
      {3,
       {{"cax11", "arm"}, {"cx22", "x86"}},
       {"debian-12", "ubuntu-24.04"},
       "cx22",
       "ubuntu-24.04"},
      {4,
       {{"vc2-1c-1gb", "x86"}, {"vc2-2c-4gb", "x86"}},
       {"Debian 12 x64 (bookworm)", "Ubuntu 24.04 LTS x64 (noble)"},
       "vc2-1c-1gb",
       "Ubuntu 24.04 LTS x64 (noble)"},
      // Neither default listed: the first of each.
      {2,
       {{"n2-standard-2", "x86"}, {"t2a-standard-1", "arm"}},
       {"rocky-9"},
       "n2-standard-2",
       "rocky-9"},
  };
  OpenDialog();
  ASSERT_TRUE(WaitRegionsLoaded());
  for (const Case& c : cases) {
    {
      // The backend reads these from the dialog's tasks, so they are replaced under the fake's
      // lock.
      std::lock_guard lock(fake_->mu);
      fake_->sizes = c.sizes;
      fake_->images = c.images;
    }
    Choose(dialog_->GetForm(), 1, c.cloud);
    ASSERT_TRUE(WaitRegionsLoaded());
    EXPECT_EQ(Current(3), c.size) << c.cloud;
    EXPECT_EQ(Current(4), c.image) << c.cloud;
  }
  // A size chosen by hand keeps the image chosen so far when it can run it.
  Choose(dialog_->GetForm(), 3, 1);
  EXPECT_EQ(Current(4), "rocky-9");
}

TEST_F(RentFlowTest, LateRegionAnswerAfterASecondCloudChoiceIsDropped) {
  std::promise<void> awsGate;
  // The AWS region calls block until awsGate is set, so the dialog's own AWS load is still pending
  // when Azure is chosen.
  fake_->regionGates["aws"] = awsGate.get_future().share();
  OpenDialog();
  Choose(dialog_->GetForm(), 1, 1);  // Azure
  ASSERT_TRUE(app_.WaitForScreen("azure one (azure-region-1)"));
  awsGate.set_value();  // both AWS answers arrive now, numbered before Azure's
  // Waits until both AWS region calls have been recorded, so their late answers have reached the
  // dialog before the check.
  ASSERT_TRUE(app_.WaitFor([&] {
    int aws = 0;
    for (const auto& c : fake_->Calls()) {
      aws += c == "regions aws" ? 1 : 0;
    }
    return aws == 2;
  }));
  // Stays gives the late AWS answers time to land; the region list must keep Azure's region all
  // along.
  EXPECT_TRUE(Stays([&] { return Current(2) == "azure one (azure-region-1)"; }));
  EXPECT_EQ(Current(1), "Azure");
}

// A new CLOUD choice takes the previous cloud's lists away at once, so a
// RENT pressed before the new lists arrive never pairs Azure with an AWS size
// or image.
TEST_F(RentFlowTest, CloudChoiceClearsThePreviousCloudsLists) {
  std::promise<void> azureGate;
  fake_->regionGates["azure"] = azureGate.get_future().share();
  OpenDialog();
  ASSERT_TRUE(WaitRegionsLoaded());
  ASSERT_EQ(Current(3), "size-1");
  Choose(dialog_->GetForm(), 1, 1);  // Azure, whose regions are held back
  // All three lists show "Loading..." right after the choice, while Azure's regions are still held
  // back.
  EXPECT_EQ(Current(2), "Loading...");
  EXPECT_EQ(Current(3), "Loading...");
  EXPECT_EQ(Current(4), "Loading...");
  azureGate.set_value();
  ASSERT_TRUE(app_.WaitForScreen("azure one (azure-region-1)"));
  ASSERT_TRUE(WaitRegionsLoaded());
  EXPECT_EQ(Current(3), "size-1");
}

TEST_F(RentFlowTest, NameIsCheckedBeforeAnyProviderCall) {
  struct Case {
    std::string name;
    std::string message;
  };
  for (const Case& c : std::vector<Case>{{"", "BOX name cannot be empty"},
                                         {"-name", "BOX name cannot start with"},
                                         {"a b", "only letters, digits and hyphens"}}) {
    SCOPED_TRACE(c.name);
    // Each case opens a new dialog, since a refused name closes the previous one in favour of the
    // "error" page.
    OpenDialog();
    ASSERT_TRUE(WaitRegionsLoaded());
    SetName(dialog_->GetForm(), c.name);
    PressButton(dialog_->GetForm(), "RENT-A-BOX");
    EXPECT_TRUE(app_.WaitForScreen(c.message)) << app_.Term().Dump();
    EXPECT_EQ(Front(), "error");
    EXPECT_TRUE(dialog_->isClosed());
    // The name is refused before validate or create is ever called, and no placeholder box is
    // added.
    EXPECT_FALSE(fake_->Any("validate"));
    EXPECT_FALSE(fake_->Any("create"));
    EXPECT_TRUE(added_.empty());
    app_.Press(tui::KeyEvent::Rune('x'));  // any key: back to main
    EXPECT_FALSE(HasPage("error"));
    EXPECT_EQ(switched_.back(), "main");
  }
}

TEST_F(RentFlowTest, PreflightFailureKeepsTheDialogOpen) {
  fake_->validateResult = common::Fail("image 'x' not found");
  OpenDialog();
  ASSERT_TRUE(WaitRegionsLoaded());
  PressButton(dialog_->GetForm(), "RENT-A-BOX");
  // The error page sits above the "rent" page, which stays, so pressing OK returns to the same
  // dialog.
  ASSERT_TRUE(app_.WaitFor([&] { return pages_->HasPage("preflight-error"); }));
  EXPECT_TRUE(app_.WaitForScreen("Image not available:"));
  EXPECT_TRUE(HasPage("rent"));
  EXPECT_FALSE(dialog_->isClosed());
  EXPECT_FALSE(fake_->Any("create"));
  app_.Press(tui::KeyEvent{tui::Key::kEnter});  // OK
  EXPECT_FALSE(HasPage("preflight-error"));
  std::string label;
  // The first button reads RENT-A-BOX again after OK, so the user can try again.
  app_.OnLoop([&] { label = dialog_->GetForm()->GetButton(0)->GetLabel(); });
  EXPECT_EQ(label, "RENT-A-BOX");
}

TEST_F(RentFlowTest, SuccessAddsThePlaceholderAndCreates) {
  OpenDialog();
  ASSERT_TRUE(WaitRegionsLoaded());
  SetName(dialog_->GetForm(), "web1");
  // Preset option 3 is NGINX, which gives ports 80 and 443 in the request below.
  Choose(dialog_->GetForm(), 5, 3);  // NGINX
  PressButton(dialog_->GetForm(), "RENT-A-BOX");
  ASSERT_TRUE(app_.WaitFor([&] { return rented_ == 1; }));
  ASSERT_EQ(added_.size(), 1u);
  // The placeholder is added before creation with ID "provisioning-" plus the name and state
  // "creating"; the update "web1=running" follows the successful create.
  EXPECT_EQ(added_[0].ID, "provisioning-web1");
  EXPECT_EQ(added_[0].State, "creating");
  EXPECT_EQ(added_[0].Region.ID, "aws-region-1");
  EXPECT_FALSE(HasPage("rent"));
  EXPECT_TRUE(dialog_->isClosed());
  ASSERT_EQ(fake_->Created().size(), 1u);
  // The resource group is "rg-" plus the box name, e.g. "rg-web1".
  EXPECT_EQ(fake_->Created()[0].resourceGroup, "rg-web1");
  EXPECT_EQ(fake_->Created()[0].size, "size-1");
  EXPECT_EQ(fake_->Created()[0].image, "Ubuntu 24.04 LTS");
  EXPECT_EQ(fake_->Created()[0].ports, (std::vector<int>{80, 443}));
  EXPECT_EQ(updated_, (std::vector<std::string>{"web1=running"}));
}

TEST_F(RentFlowTest, OversizeCustomScriptIsRefusedBeforeAnyCall) {
  ASSERT_TRUE(platform::CreateDirectories(ConfigDir() / "scripts", platform::Access::kOthersRead));
  // 20000 bytes is more than the 16 KiB (16384 bytes) AWS takes, so the script is refused.
  ASSERT_TRUE(platform::WriteFile(ConfigDir() / "scripts" / "big.sh", std::string(20000, '#'),
                                  platform::Access::kOwnerOnly));
  OpenDialog();
  ASSERT_TRUE(WaitRegionsLoaded());
  // Option 6 is the first custom script, listed after the six built-in presets.
  Choose(dialog_->GetForm(), 5, 6);  // big (AWS takes 16 KiB)
  PressButton(dialog_->GetForm(), "RENT-A-BOX");
  EXPECT_TRUE(app_.WaitForScreen("too long for aws"));
  EXPECT_FALSE(fake_->Any("validate"));
  EXPECT_FALSE(fake_->Any("create"));
  EXPECT_TRUE(HasPage("rent"));
}

TEST_F(RentFlowTest, DesktopPresetAsksForTheVNCPasswordOnceAndStoresIt) {
  OpenDialog();
  ASSERT_TRUE(WaitRegionsLoaded());
  Choose(dialog_->GetForm(), 5, 2);  // XFCE + VNC
  PressButton(dialog_->GetForm(), "RENT-A-BOX");
  // The password is asked before any preflight call.
  ASSERT_TRUE(app_.WaitFor([&] { return pages_->GetFrontPage() == "rent-password"; }));
  EXPECT_FALSE(fake_->Any("validate"));
  for (char32_t c : std::u32string(U"abc")) {
    app_.Press(tui::KeyEvent::Rune(c));
  }
  EXPECT_FALSE(app_.Term().Dump().find("abc") != std::string::npos);  // masked
  app_.Press(tui::KeyEvent{tui::Key::kTab});
  // Only "abc" has been typed, 3 characters, so the 6-to-8 rule refuses it and validate is still
  // not called.
  app_.Press(tui::KeyEvent{tui::Key::kEnter});  // OK with 3 characters
  EXPECT_TRUE(app_.WaitForScreen("6 to 8 characters"));
  EXPECT_FALSE(fake_->Any("validate"));
  app_.Press(tui::KeyEvent{tui::Key::kBacktab});
  // Backtab returns to the field, which still holds "abc", so typing "def12" makes "abcdef12", 8
  // characters, which passes and is stored in the settings.
  for (char32_t c : std::u32string(U"def12")) {
    app_.Press(tui::KeyEvent::Rune(c));
  }
  app_.Press(tui::KeyEvent{tui::Key::kTab});
  app_.Press(tui::KeyEvent{tui::Key::kEnter});
  ASSERT_TRUE(app_.WaitFor([&] { return rented_ == 1; })) << app_.Term().Dump();
  EXPECT_EQ(startup::LoadSettings().settings.VNCPassword, "abcdef12");
  ASSERT_EQ(fake_->Created().size(), 1u);
  EXPECT_NE(fake_->Created()[0].script.find("VNC_PASSWORD_B64='YWJjZGVmMTI='"), std::string::npos);
  // The desktop preset opens only port 5901.
  EXPECT_EQ(fake_->Created()[0].ports, (std::vector<int>{5901}));
}

TEST_F(RentFlowTest, EscCancelsTheDialogDuringASlowPreflight) {
  std::promise<void> gate;
  fake_->validateGate = gate.get_future().share();
  OpenDialog();
  ASSERT_TRUE(WaitRegionsLoaded());
  PressButton(dialog_->GetForm(), "RENT-A-BOX");
  ASSERT_TRUE(app_.WaitFor([&] { return fake_->Any("validate"); }));
  bool cancelled = false;
  // Called on the loop, as a key handler would be, while validate is held at the gate.
  app_.OnLoop([&] { cancelled = CancelRentFlowOnEsc(*pages_); });
  EXPECT_TRUE(cancelled);
  EXPECT_TRUE(dialog_->isClosed());
  EXPECT_FALSE(HasPage("rent"));
  gate.set_value();
  // Releasing the gate lets validate return, yet the cancelled flow never calls create.
  EXPECT_TRUE(Stays([&] { return !fake_->Any("create"); }));
  EXPECT_TRUE(added_.empty());
}

// A custom script is the one the form listed, chosen by its file: a script
// added to the folder since does not shift the choice, and a listed script
// that changed or went away since is refused before any provider call.
TEST_F(RentFlowTest, CustomScriptIsTheOneListed) {
  const auto folder = ConfigDir() / "scripts";
  ASSERT_TRUE(platform::CreateDirectories(folder, platform::Access::kOthersRead));
  struct Case {
    std::string name;
    std::function<void()> between;  // after the form is open, before RENT
    std::string refusal;            // empty: created with the listed script
  };
  const std::string listed = "#!/bin/sh\n# Name: Alpha\necho alpha\n";
  const std::vector<Case> cases = {
      {"added before it",
       [&] {
         // "0wipe.sh" sorts before "alpha.sh", so a choice made by position in the folder would
         // now pick it.
         ASSERT_TRUE(platform::WriteFile(folder / "0wipe.sh", "# Name: Wipe disks\nwipefs -a\n",
                                         platform::Access::kOwnerOnly));
       },
       ""},
      {"changed",
       [&] {
         ASSERT_TRUE(platform::WriteFile(folder / "alpha.sh", "# Name: Alpha\nwipefs -a\n",
                                         platform::Access::kOwnerOnly));
       },
       "has changed since"},
      {"removed", [&] { std::filesystem::remove(folder / "alpha.sh"); }, "no longer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a folder holding only the listed script, with a fresh fake so calls
    // from earlier cases do not count.
    std::filesystem::remove(folder / "0wipe.sh");
    ASSERT_TRUE(platform::WriteFile(folder / "alpha.sh", listed, platform::Access::kOwnerOnly));
    fake_ = std::make_shared<FakeBackend>();
    OpenDialog();
    ASSERT_TRUE(WaitRegionsLoaded());
    Choose(dialog_->GetForm(), 5, 6);  // Alpha, after the six built-in presets
    ASSERT_EQ(Current(5), "Alpha");
    c.between();
    PressButton(dialog_->GetForm(), "RENT-A-BOX");
    if (c.refusal.empty()) {
      ASSERT_TRUE(app_.WaitFor([&] { return !fake_->Created().empty(); })) << app_.Term().Dump();
      EXPECT_EQ(fake_->Created()[0].script, listed);
    } else {
      EXPECT_TRUE(app_.WaitForScreen(c.refusal)) << app_.Term().Dump();
      EXPECT_TRUE(Stays([&] { return !fake_->Any("validate") && !fake_->Any("create"); }));
      EXPECT_TRUE(HasPage("rent"));
      app_.Press(tui::KeyEvent{tui::Key::kEnter});  // OK
      // Closes the dialog left open by the refusal before the next case opens a new one.
      app_.OnLoop([&] { dialog_->Cancel(); });
    }
  }
}

// Provider text shows literally in the rent dialog: an image name with a
// colour tag is listed as it is and rented as listed, and a preflight error
// cannot dress itself up as something else.
TEST_F(RentFlowTest, DialogShowsProviderTextLiterally) {
  fake_->images = {"Debian[yellow] 13"};
  fake_->validateResult = common::Fail("[green]Image OK[-] (not really)");
  OpenDialog();
  ASSERT_TRUE(WaitRegionsLoaded());
  EXPECT_TRUE(app_.WaitForScreen("Debian[yellow] 13")) << app_.Term().Dump();
  PressButton(dialog_->GetForm(), "RENT-A-BOX");
  EXPECT_TRUE(app_.WaitForScreen("[green]Image OK[-] (not really)")) << app_.Term().Dump();
  // The image is passed to validate as listed, with its bracket text intact.
  EXPECT_EQ(fake_->Calls().back(), "validate aws Debian[yellow] 13 aws-region-1");
  app_.Press(tui::KeyEvent{tui::Key::kEnter});  // OK
  fake_->validateResult = common::Ok();
  fake_->createResult = common::Fail("[red]quota[-] exceeded");
  PressButton(dialog_->GetForm(), "RENT-A-BOX");
  // rented_ still reaches 1 when create fails, and the failure text is then shown as given.
  ASSERT_TRUE(app_.WaitFor([&] { return rented_ == 1; }));
  ASSERT_EQ(fake_->Created().size(), 1u);
  EXPECT_EQ(fake_->Created()[0].image, "Debian[yellow] 13");
  EXPECT_TRUE(app_.WaitForScreen("[red]quota[-] exceeded")) << app_.Term().Dump();
}

// ------------------------------------------------------------- market prompt

models::Offer OfferOf(const std::string& cloud, const std::string& sku) {
  models::Offer o;
  o.Cloud = cloud;
  o.ProviderSKU = sku;
  o.Region.ID = "region-9";
  o.Region.Cloud = cloud;
  o.Region.GeoCity = "Falkenstein";
  return o;
}

TEST_F(RentFlowTest, PromptNarrowsImagesAndKeepsTheDefault) {
  fake_->images = {"ubuntu-24.04", "ubuntu-24.04-arm", "debian-12"};
  std::shared_ptr<MarketRentPrompt> prompt;
  app_.OnLoop([&] {
    prompt =
        ShowMarketRentPromptWithBackend(Options(), fake_->Backend(), OfferOf("hetzner", "cx22"));
  });
  // Item 1 of the prompt is the image list; of the three images the Arm one is dropped for cx22,
  // leaving two.
  ASSERT_TRUE(app_.WaitFor([&] {
    auto dd = std::dynamic_pointer_cast<tui::DropDown>(prompt->GetForm()->GetFormItem(1));
    return dd->GetOptionCount() == 2;
  }));
  EXPECT_EQ(prompt->ChosenImage(), "ubuntu-24.04");
  EXPECT_TRUE(app_.WaitForScreen(" RENT cx22 from hetzner "));
}

TEST_F(RentFlowTest, PromptTakesVultrsLongerImageName) {
  fake_->images = {"Ubuntu 24.04 LTS x64 (noble)", "Debian 12 x64 (bookworm)"};
  std::shared_ptr<MarketRentPrompt> prompt;
  app_.OnLoop([&] {
    prompt = ShowMarketRentPromptWithBackend(Options(), fake_->Backend(), OfferOf("vultr", "vc2"));
  });
  // "Ubuntu 24.04 LTS x64 (noble)" is chosen even though it is not the first image listed.
  ASSERT_TRUE(
      app_.WaitFor([&] { return prompt->ChosenImage() == "Ubuntu 24.04 LTS x64 (noble)"; }));
}

TEST_F(RentFlowTest, PromptRentCreatesWithTheOffersRegion) {
  std::shared_ptr<MarketRentPrompt> prompt;
  app_.OnLoop([&] {
    prompt =
        ShowMarketRentPromptWithBackend(Options(), fake_->Backend(), OfferOf("aws", "t3.micro"));
  });
  SetName(prompt->GetForm(), "shop");
  PressButton(prompt->GetForm(), "RENT");
  ASSERT_TRUE(app_.WaitFor([&] { return !updated_.empty(); }));
  ASSERT_EQ(added_.size(), 1u);
  // The added box carries the offer's whole region, city included, and create gets its ID
  // "region-9"; for aws the resource group stays empty.
  EXPECT_EQ(added_[0].Region.GeoCity, "Falkenstein");  // the offer's whole region
  EXPECT_EQ(fake_->Created()[0].resourceGroup, "");
  EXPECT_EQ(fake_->Created()[0].region, "region-9");
  EXPECT_EQ(fake_->Created()[0].size, "t3.micro");
  EXPECT_FALSE(HasPage("rent-prompt"));
}

// The values checked are the values used: a name typed while the slow image
// check runs changes nothing of the rental under way, in the prompt and in
// the dialog alike.
TEST_F(RentFlowTest, NameEditedDuringThePreflightIsNotTheOneCreated) {
  // The same steps run once through the prompt and once through the dialog, with a fresh fake and
  // an empty added_ for each.
  for (bool prompt : {true, false}) {
    SCOPED_TRACE(prompt ? "prompt" : "dialog");
    fake_ = std::make_shared<FakeBackend>();
    std::promise<void> gate;
    fake_->validateGate = gate.get_future().share();
    added_.clear();
    std::shared_ptr<RentFlow> flow;
    if (prompt) {
      app_.OnLoop([&] {
        flow = ShowMarketRentPromptWithBackend(Options(), fake_->Backend(),
                                               OfferOf("gcp", "e2-micro"));
      });
    } else {
      OpenDialog();
      ASSERT_TRUE(WaitRegionsLoaded());
      flow = dialog_;
    }
    SetName(flow->GetForm(), "shop");
    PressButton(flow->GetForm(), prompt ? "RENT" : "RENT-A-BOX");
    ASSERT_TRUE(app_.WaitFor([&] { return fake_->Any("validate"); }));
    // The new name is typed while validate is held at the gate; create and the added box must
    // still use "shop".
    SetName(flow->GetForm(), "bad name; $(reboot)");
    gate.set_value();
    ASSERT_TRUE(app_.WaitFor([&] { return !fake_->Created().empty(); })) << app_.Term().Dump();
    EXPECT_EQ(fake_->Created()[0].name, "shop");
    ASSERT_EQ(added_.size(), 1u);
    EXPECT_EQ(added_[0].Name, "shop");
  }
}

// The prompt's errors show provider text literally.
TEST_F(RentFlowTest, PromptShowsProviderErrorsLiterally) {
  fake_->validateResult = common::Fail("[green]Image OK[-] (not really)");
  std::shared_ptr<MarketRentPrompt> prompt;
  app_.OnLoop([&] {
    prompt =
        ShowMarketRentPromptWithBackend(Options(), fake_->Backend(), OfferOf("gcp", "e2-micro"));
  });
  // The prompt's RENT reaches validate without a name being set, and the failure stops it before
  // create.
  PressButton(prompt->GetForm(), "RENT");
  EXPECT_TRUE(app_.WaitForScreen("[green]Image OK[-] (not really)")) << app_.Term().Dump();
  EXPECT_FALSE(fake_->Any("create"));
}

TEST_F(RentFlowTest, PromptEscDuringASlowPreflightCreatesNothing) {
  std::promise<void> gate;
  fake_->validateGate = gate.get_future().share();
  std::shared_ptr<MarketRentPrompt> prompt;
  app_.OnLoop([&] {
    prompt =
        ShowMarketRentPromptWithBackend(Options(), fake_->Backend(), OfferOf("gcp", "e2-micro"));
  });
  PressButton(prompt->GetForm(), "RENT");
  ASSERT_TRUE(app_.WaitFor([&] { return fake_->Any("validate"); }));
  bool cancelled = false;
  app_.OnLoop([&] { cancelled = CancelRentFlowOnEsc(*pages_); });
  EXPECT_TRUE(cancelled);
  EXPECT_TRUE(prompt->isClosed());
  EXPECT_FALSE(HasPage("rent-prompt"));
  gate.set_value();
  EXPECT_TRUE(Stays([&] { return !fake_->Any("create"); }));
  EXPECT_TRUE(added_.empty());
}

TEST_F(RentFlowTest, PromptAsksAzureWindowsAdminPasswordAndPassesItOnlyToCreate) {
  fake_->images = {"Ubuntu2404", "Win2022Datacenter"};
  std::shared_ptr<MarketRentPrompt> prompt;
  app_.OnLoop([&] {
    prompt = ShowMarketRentPromptWithBackend(Options(), fake_->Backend(),
                                             OfferOf("azure", "Standard_B2s"));
  });
  ASSERT_TRUE(app_.WaitFor([&] {
    auto dd = std::dynamic_pointer_cast<tui::DropDown>(prompt->GetForm()->GetFormItem(1));
    return dd->GetOptionCount() == 2;
  }));
  SetName(prompt->GetForm(), "win1");
  // Option 1 is Win2022Datacenter, which makes the prompt ask for an admin password before the
  // preflight.
  Choose(prompt->GetForm(), 1, 1);  // Win2022Datacenter
  PressButton(prompt->GetForm(), "RENT");
  ASSERT_TRUE(app_.WaitFor([&] { return pages_->GetFrontPage() == "rent-password"; }));
  EXPECT_FALSE(fake_->Any("validate"));
  for (char32_t c : std::u32string(U"Str0ng-Enough")) {
    app_.Press(tui::KeyEvent::Rune(c));
  }
  app_.Press(tui::KeyEvent{tui::Key::kTab});
  app_.Press(tui::KeyEvent{tui::Key::kEnter});
  ASSERT_TRUE(app_.WaitFor([&] { return !updated_.empty(); })) << app_.Term().Dump();
  ASSERT_EQ(fake_->Created().size(), 1u);
  // The password reaches the create request and nothing is written to the settings, which still
  // equal a default Settings.
  EXPECT_EQ(fake_->Created()[0].adminPassword, "Str0ng-Enough");
  EXPECT_EQ(fake_->Created()[0].resourceGroup, "rg-win1");
  EXPECT_EQ(startup::LoadSettings().settings, startup::Settings{});  // nothing stored
}

// The rent flows were handed the subscription the dashboard lists and never
// passed it on: an Azure box was created in whichever subscription the adapter
// had used last. Both flows, over the adapter as the shell gives it, create
// every part of the box in the selected one.
TEST_F(RentFlowTest, AzureBoxIsCreatedInTheSelectedSubscription) {
  using cloud::testing::FakeRunner;
  models::Offer offer;
  offer.Cloud = "azure";
  offer.ProviderSKU = "Standard_B2s";
  offer.Arch = "x86";
  offer.Region = {.ID = "westeurope",
                  .Cloud = "azure",
                  .Name = "West Europe",
                  .GeoCity = "Amsterdam",
                  .Latitude = 52.4,
                  .Longitude = 4.9};
  // The lists come from the store, so only the creation runs az.
  auto store = db::DB::New(":memory:");
  ASSERT_TRUE(store);
  // With regions, offers and images cached, the lists come from the store and the runner sees only
  // the creation's az calls.
  ASSERT_TRUE((*store)->SetCache("azure:regions", models::EncodeRegions({offer.Region})));
  ASSERT_TRUE((*store)->SetCache("azure:offers:westeurope", models::EncodeOffers({offer})));
  ASSERT_TRUE((*store)->SetCache("azure:images:v2:westeurope", R"(["Ubuntu2404"])"));
  for (bool prompt : {true, false}) {
    SCOPED_TRACE(prompt ? "prompt" : "dialog");
    auto runner = std::make_shared<FakeRunner>();
    runner->Otherwise([](const FakeRunner::Args&) { return cloud::CommandResult{"{}", {}}; });
    // The adapter is built over the same store with a runner that answers "{}" to every command.
    cloud::AzureProvider azure(store->get(), {.runner = runner});
    // The adapter is first set to another subscription, so only an explicit one can give
    // "sub-selected".
    ASSERT_TRUE(azure.SetSubscription("sub-old"));  // the one az was last told
    updated_.clear();
    RentOptions options = Options();
    options.db = store->get();
    options.providers.azure = &azure;
    options.selectedSub = "sub-selected";
    std::shared_ptr<RentFlow> flow;
    if (prompt) {
      app_.OnLoop([&] {
        // The prompt here goes through BackendOf over the real adapter rather than FakeBackend.
        flow = ShowMarketRentPromptWithBackend(options, BackendOf(options.providers), offer);
      });
    } else {
      app_.OnLoop([&] {
        dialog_ = NewRentDialog(options);
        pages_->AddPage("rent", dialog_->GetView(), true, false);
        pages_->SwitchToPage("rent");
      });
      flow = dialog_;
      Choose(flow->GetForm(), 1, 1);  // Azure
      ASSERT_TRUE(WaitRegionsLoaded());
      ASSERT_EQ(Current(3), "Standard_B2s");
    }
    SetName(flow->GetForm(), "web1");
    PressButton(flow->GetForm(), prompt ? "RENT" : "RENT-A-BOX");
    ASSERT_TRUE(app_.WaitFor([&] { return !updated_.empty(); })) << app_.Term().Dump();
    EXPECT_EQ(updated_, (std::vector<std::string>{"web1=running"}));
    size_t created = 0;
    for (const FakeRunner::Args& call : runner->Calls()) {
      // Account calls and calls shorter than two arguments are skipped; every other call must name
      // "sub-selected", and exactly one of them is "vm create".
      if (call.size() < 2 || call[0] == "account") {
        continue;
      }
      created += call[0] == "vm" && call[1] == "create" ? 1 : 0;
      auto at = std::find(call.begin(), call.end(), "--subscription");
      ASSERT_NE(at, call.end()) << common::Join(call, " ");
      ASSERT_NE(at + 1, call.end());
      EXPECT_EQ(*(at + 1), "sub-selected") << common::Join(call, " ");
    }
    EXPECT_EQ(created, 1u);
  }
}

}  // namespace
}  // namespace skerrymoor::ui
