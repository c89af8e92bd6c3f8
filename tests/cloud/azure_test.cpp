// AzureProvider: account and boxes against a fake `az`.
#include "cloud/azure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>

#include "azure_fixture.h"
#include "models/models.h"
#include "platform/files.h"

namespace skerrymoor::cloud::testing {
namespace {

using Args = std::vector<std::string>;
namespace fs = std::filesystem;

// ---------------------------------------------------------------- account

TEST_F(AzureTest, SimpleOperationsRunExactCommandsAndWrapFailures) {
  // Each case pairs the exact argv an operation must run with the message it must give when the
  // tool exits 1.
  struct Case {
    const char* name;
    Args args;
    std::function<common::Status(AzureProvider&)> call;
    const char* failure;  // the error text when the tool exits 1
  };
  const Case cases[] = {
      {"set subscription",
       {"account", "set", "--subscription", "sub-2"},
       [](AzureProvider& p) { return p.SetSubscription("sub-2"); },
       "failed to set subscription: exit status 1"},
      {"resize",
       {"vm", "resize", "--resource-group", "rg-web", "--name", "web", "--size", "Standard_B2s"},
       [](AzureProvider& p) { return p.ResizeBox("web", "rg-web", "Standard_B2s"); },
       "failed to resize VM: exit status 1"},
      {"power on",
       {"vm", "start", "--resource-group", "rg-web", "--name", "web"},
       [](AzureProvider& p) { return p.PowerOn("web", "rg-web"); },
       "failed to start VM: exit status 1"},
      {"power off",
       {"vm", "stop", "--resource-group", "rg-web", "--name", "web"},
       [](AzureProvider& p) { return p.PowerOff("web", "rg-web"); },
       "failed to stop VM: exit status 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture hands runner_ to the provider when Provider() runs, so a fresh runner must be
    // set before each provider is made; Calls() then holds only this case's command.
    runner_ = std::make_shared<FakeRunner>();
    runner_->On(c.args, "");
    auto ok = Provider();
    EXPECT_TRUE(c.call(*ok));
    EXPECT_EQ(runner_->Calls(), std::vector<Args>{c.args});

    runner_ = std::make_shared<FakeRunner>();
    // The stderr text "ERROR: something" is not in the expected message. Only the operation's
    // prefix and the exit status are, and the kExitStatus kind is kept.
    runner_->Fail(c.args, "exit status 1", "ERROR: something");
    auto failing = Provider();
    auto st = c.call(*failing);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), c.failure);
    EXPECT_TRUE(st.error().Is(common::kExitStatus));
  }
}

// A failed switch leaves the remembered subscription as it was.
TEST_F(AzureTest, SubscriptionChangesOnlyOnSuccess) {
  runner_->On({"account", "set", "--subscription", "sub-1"}, "");
  runner_->Fail({"account", "set", "--subscription", "sub-2"}, "exit status 1");
  auto p = Provider();
  ASSERT_TRUE(p->SetSubscription("sub-1"));
  EXPECT_EQ(p->SubscriptionID(), "sub-1");
  EXPECT_FALSE(p->SetSubscription("sub-2"));
  EXPECT_EQ(p->SubscriptionID(), "sub-1");
}

// Nothing is cached: each check runs account show, and any output from a run that does not fail
// counts as signed in.
TEST_F(AzureTest, IsAuthenticatedRunsTheToolEveryTime) {
  Args show = {"account", "show", "--query", "id", "-o", "tsv"};
  runner_->On(show, "0000-1111\n");
  auto p = Provider();
  EXPECT_TRUE(p->IsAuthenticated());
  EXPECT_TRUE(p->IsAuthenticated());
  EXPECT_EQ(runner_->Calls(), (std::vector<Args>{show, show}));
  runner_->Fail(show, "exit status 1");
  EXPECT_FALSE(p->IsAuthenticated());
}

// Sign-in runs az login as a console child, not through the runner, so the runner sees no call;
// the default child answer succeeds.
TEST_F(AzureTest, AuthenticateUsesTheConsoleAndWrapsFailure) {
  auto p = Provider();
  ASSERT_TRUE(p->Authenticate());
  EXPECT_EQ(console_.out.str(),
            "\n[*] Launching Azure CLI login (device code flow)...\n"
            "[*] Follow the instructions below to authenticate.\n"
            "[+] Login successful!\n");
  ASSERT_EQ(console_.children.size(), 1u);
  EXPECT_EQ(console_.children[0].argv, (Args{"az", "login", "--use-device-code"}));
  EXPECT_EQ(runner_->CallCount(), 0u);

  // Cleared so that the check below sees only the second sign-in's output.
  console_.out.str("");
  platform::ProcessResult failed;
  failed.exitCode = 1;
  console_.childAnswers.push_back(failed);
  auto st = p->Authenticate();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "azure login failed: exit status 1");
  EXPECT_EQ(console_.out.str().find("Login successful"), std::string::npos);

  // A child that cannot start keeps its kNotInstalled kind under the "azure login failed" prefix.
  console_.childAnswers.push_back(
      std::unexpected(common::Error("executable file not found: az", &common::kNotInstalled)));
  auto missing = p->Authenticate();
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(common::kNotInstalled));
  EXPECT_TRUE(missing.error().Message().starts_with("azure login failed: "));
  // Every sign-in child is attached to the console.
  ASSERT_EQ(console_.children.size(), 3u);
  for (const auto& child : console_.children) {
    EXPECT_EQ(child.streams, platform::Streams::kConsole);
  }
}

// The whole account object is decoded; unknown fields such as user are ignored.
TEST_F(AzureTest, CurrentSubscriptionDecodesTheWholeObject) {
  Args show = {"account", "show", "-o", "json"};
  runner_->On(show, R"({"id":"s-1","name":"Pay-As-You-Go","isDefault":true,"state":"Enabled",
                        "tenantId":"t-9","user":{"name":"me"}})");
  auto p = Provider();
  auto sub = p->GetCurrentSubscription();
  ASSERT_TRUE(sub) << sub.error().Message();
  EXPECT_EQ(*sub, (AzureSubscription{"s-1", "Pay-As-You-Go", true, "Enabled", "t-9"}));

  struct Case {
    const char* name;
    std::string output;
  };
  const Case bad[] = {{"empty", ""},
                      {"truncated", R"({"id":"s-1",)"},
                      {"html", "<html><body>Service Unavailable</body></html>"},
                      {"list instead of object", R"([{"id":"s-1"}])"}};
  for (const auto& c : bad) {
    runner_->On(show, c.output);
    auto r = p->GetCurrentSubscription();
    ASSERT_FALSE(r) << c.name;
    EXPECT_TRUE(r.error().Message().starts_with("failed to parse subscription: ")) << c.name;
  }

  // Fields of the wrong type fall back to their defaults instead of failing, so the result equals
  // an empty subscription.
  runner_->On(show, R"({"id":7,"name":null,"isDefault":"yes"})");
  auto odd = p->GetCurrentSubscription();
  ASSERT_TRUE(odd);
  EXPECT_EQ(*odd, AzureSubscription{});

  runner_->Fail(show, "exit status 1");
  auto failed = p->GetCurrentSubscription();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "failed to get current subscription: exit status 1");
}

// ---------------------------------------------------------------- listing

const Args kVMList = {"vm", "list", "-d", "-o", "json"};

// Text before the JSON list, such as the WARNING line, is skipped. publicIps is trimmed of blanks
// and newlines. "VM running" maps to running/on, deallocated and stopped map to stopped/off, and a
// missing state, "VM starting" or lowercase "vm running" maps to unknown/off. A name that is not a
// string becomes empty.
TEST_F(AzureTest, ListBoxesMapsEveryField) {
  runner_->On(kVMList, R"(WARNING: a notice first
[{"id":"/subscriptions/s/rg/vm1","name":"vm1","resourceGroup":"RG-VM1","location":"westeurope",
  "publicIps":"  20.1.2.3 \n","powerState":"VM running",
  "hardwareProfile":{"vmSize":"Standard_B2s"}},
 {"name":"vm2","powerState":"VM deallocated","hardwareProfile":{"vmSize":"Standard_D2s_v5"}},
 {"name":"vm3","powerState":"VM stopped"},
 {"name":"vm4"},
 {"name":"vm5","powerState":"VM starting","hardwareProfile":"not an object"},
 {"name":12,"powerState":"vm running","publicIps":null}])");
  // With no store, no cached offers are read and the region carries no city or coordinates.
  auto p = Provider(/*withStore=*/false);
  auto boxes = p->ListBoxes("");
  ASSERT_TRUE(boxes) << boxes.error().Message();
  ASSERT_EQ(boxes->size(), 6u);
  // An empty subscription means no account set and no --subscription on the listing.
  EXPECT_EQ(runner_->Calls(), std::vector<Args>{kVMList});  // no subscription switch

  const models::Box& b = (*boxes)[0];
  EXPECT_EQ(b.ID, "/subscriptions/s/rg/vm1");
  EXPECT_EQ(b.Name, "vm1");
  EXPECT_EQ(b.ResourceGroup, "RG-VM1");
  EXPECT_EQ(b.Cloud, "azure");
  EXPECT_EQ(b.Region, (models::Region{"westeurope", "azure", "westeurope", "", 0, 0}));
  EXPECT_EQ(b.PublicIP, "20.1.2.3");
  EXPECT_EQ(b.SSHUser, "azureuser");
  EXPECT_EQ(b.VMSize, "Standard_B2s");
  EXPECT_EQ(b.VCPU, 0);  // no store: the size's chips are unknown
  EXPECT_EQ(b.CostPerMonth, 0);
  EXPECT_EQ(b.CreatedAt, models::TimePoint{});

  struct Want {
    const char* state;
    const char* power;
    long long vcpu;
  };
  const Want want[] = {{"running", "on", 0},  {"stopped", "off", 0}, {"stopped", "off", 0},
                       {"unknown", "off", 0}, {"unknown", "off", 0}, {"unknown", "off", 0}};
  for (size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ((*boxes)[i].State, want[i].state);
    EXPECT_EQ((*boxes)[i].PowerState, want[i].power);
    EXPECT_EQ((*boxes)[i].VCPU, want[i].vcpu);
  }
  EXPECT_EQ((*boxes)[5].Name, "");
  EXPECT_NE(AzLogText().find("[AZ] ListBoxes found 6 VMs"), std::string::npos);
}

// Every Azure box read 2 chips whatever its size: chips, RAM and price come
// from the cached offers of its size, its region's first.
TEST_F(AzureTest, ListBoxesTakesChipsRAMAndPriceFromCachedOffers) {
  // Offers are cached per region as azure:offers:<region>, which the listing reads.
  models::Offer o;
  o.Cloud = "azure";
  o.Region.ID = "eastus";
  o.ProviderSKU = "Standard_B2s";
  o.VCPU = 2;
  o.RAMGb = 4;
  o.PricePerHour = 0.05;
  models::Offer big = o;
  big.ProviderSKU = "Standard_D8s_v5";
  big.VCPU = 8;
  big.RAMGb = 32;
  big.PricePerHour = 0.4;
  ASSERT_TRUE(store_->SetCache("azure:offers:eastus", models::EncodeOffers({o, big})));
  // Changed after the eastus entry was encoded, so eastus holds 0.4 and westeurope 0.5 for the
  // same size, letting the test tell which region's offer was used.
  big.PricePerHour = 0.5;
  ASSERT_TRUE(store_->SetCache("azure:offers:westeurope", models::EncodeOffers({big})));
  // Box a has no location and its lowercase size still matches Standard_B2s, so the size lookup
  // ignores case. Standard_F2 has no offer. Box c sits in westeurope.
  runner_->On(kVMList, R"([{"name":"a","hardwareProfile":{"vmSize":"standard_b2s"}},
                           {"name":"b","hardwareProfile":{"vmSize":"Standard_F2"}},
                           {"name":"c","location":"westeurope",
                            "hardwareProfile":{"vmSize":"Standard_D8s_v5"}}])");
  auto boxes = Provider()->ListBoxes("");
  ASSERT_TRUE(boxes);
  ASSERT_EQ(boxes->size(), 3u);
  EXPECT_EQ((*boxes)[0].VCPU, 2);
  EXPECT_EQ((*boxes)[0].RAMGb, 4);
  // Monthly cost is the hourly price times 730 hours: 0.05 × 730 = 36.5.
  EXPECT_NEAR((*boxes)[0].CostPerMonth, 0.05 * 730, 1e-9);
  EXPECT_EQ((*boxes)[1].VCPU, 0);
  EXPECT_EQ((*boxes)[1].CostPerMonth, 0);
  EXPECT_EQ((*boxes)[2].VCPU, 8);
  EXPECT_NEAR((*boxes)[2].CostPerMonth, 0.5 * 730, 1e-9) << "its own region's price";
}

// The first listing switches and then lists; the second sees sub-2 already selected and only
// lists.
TEST_F(AzureTest, ListBoxesSwitchesSubscriptionFirst) {
  Args set = {"account", "set", "--subscription", "sub-2"};
  // The listing names its subscription too: another shell may select another.
  Args list = {"vm", "list", "-d", "-o", "json", "--subscription", "sub-2"};
  runner_->On(set, "").On(list, R"([{"id":"/subscriptions/sub-2/x","name":"a"}])");
  auto p = Provider();
  ASSERT_TRUE(p->ListBoxes("sub-2"));
  auto boxes = p->ListBoxes("sub-2");  // already selected: no second switch
  ASSERT_TRUE(boxes);
  EXPECT_EQ(runner_->Calls(), (std::vector<Args>{set, list, list}));
  EXPECT_EQ(boxes->at(0).SubscriptionID, "sub-2");

  // When the switch fails, its error is returned and no listing runs.
  Args set3 = {"account", "set", "--subscription", "sub-3"};
  runner_->Fail(set3, "exit status 1");
  auto failed = p->ListBoxes("sub-3");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "failed to set subscription: exit status 1");
  EXPECT_EQ(runner_->Calls().back(), set3);  // no listing after the failed switch
}

// A box listed from one subscription is acted on in that subscription, also
// after az's selection changed elsewhere: every action names it, from the box
// or else from the listing.
TEST_F(AzureTest, ActionsNameTheSubscriptionOfTheBox) {
  // After ListBoxes("sub-dev"), an empty subscription argument falls back to sub-dev from the
  // listing, and an explicit one (sub-prod) wins. Calls 0 and 1 are the switch and the listing.
  struct Case {
    const char* name;
    Args args;
    std::function<common::Status(AzureProvider&, const std::string&)> call;
  };
  const Case cases[] = {
      {"resize",
       {"vm", "resize", "--resource-group", "rg-web", "--name", "web", "--size", "Standard_B2s"},
       [](AzureProvider& p, const std::string& sub) {
         return p.ResizeBox("web", "rg-web", "Standard_B2s", sub);
       }},
      {"power on",
       {"vm", "start", "--resource-group", "rg-web", "--name", "web"},
       [](AzureProvider& p, const std::string& sub) { return p.PowerOn("web", "rg-web", sub); }},
      {"power off",
       {"vm", "stop", "--resource-group", "rg-web", "--name", "web"},
       [](AzureProvider& p, const std::string& sub) { return p.PowerOff("web", "rg-web", sub); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    runner_ = std::make_shared<FakeRunner>();
    runner_->On({"account", "set", "--subscription", "sub-dev"}, "")
        .On({"vm", "list", "-d", "-o", "json", "--subscription", "sub-dev"}, "[]")
        .OnPrefix(c.args, "");
    auto p = Provider();
    ASSERT_TRUE(p->ListBoxes("sub-dev"));
    ASSERT_TRUE(c.call(*p, ""));
    ASSERT_TRUE(c.call(*p, "sub-prod"));
    Args fromListing = c.args, fromBox = c.args;
    fromListing.insert(fromListing.end(), {"--subscription", "sub-dev"});
    fromBox.insert(fromBox.end(), {"--subscription", "sub-prod"});
    auto calls = runner_->Calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[2], fromListing);
    EXPECT_EQ(calls[3], fromBox);
    // "--all" looks like an option, so it is refused without running anything, and the count stays
    // at 4.
    EXPECT_FALSE(c.call(*p, "--all"));
    EXPECT_EQ(runner_->CallCount(), 4u);
  }
}

// null reads as an empty list. Fields of the wrong type are tolerated, and 20 MB of blanks before
// the list still parse. Only output that is not a JSON list fails, with the parse prefix.
TEST_F(AzureTest, ListBoxesBadOutput) {
  struct Case {
    const char* name;
    std::string output;
    bool ok;
    size_t count;
  };
  std::string huge = "[" + std::string(20u << 20, ' ') + "{\"name\":\"x\"}]";
  const Case cases[] = {
      {"empty", "", false, 0},
      {"truncated", R"([{"name":"vm1","powerState":"VM runn)", false, 0},
      {"html", "<html><head><title>502</title></head></html>", false, 0},
      {"object instead of list", R"({"value":[{"name":"vm1"}]})", false, 0},
      {"null", "null", true, 0},
      {"numbers as strings and nulls",
       R"([{"name":null,"hardwareProfile":{"vmSize":5},"powerState":1}])", true, 1},
      {"20 MB", huge, true, 1},
  };
  // One provider serves every case; each case registers a new answer for the same argv before
  // listing.
  auto p = Provider();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    runner_->On(kVMList, c.output);
    auto r = p->ListBoxes("");
    ASSERT_EQ(r.has_value(), c.ok);
    if (r) {
      EXPECT_EQ(r->size(), c.count);
    } else {
      EXPECT_TRUE(r.error().Message().starts_with("failed to parse VM list: "))
          << r.error().Message();
    }
  }
  runner_->Fail(kVMList, "exit status 1", "");
  auto failed = p->ListBoxes("");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "failed to list VMs: exit status 1");
}

// ---------------------------------------------------------------- creating

Args CreateArgs(const std::string& keyOrGenerate) {
  // The base create argv. An empty key asks az to generate SSH keys; otherwise the key is passed
  // by value.
  Args a = {"vm",
            "create",
            "--resource-group",
            "rg-web",
            "--name",
            "web",
            "--image",
            "Ubuntu2204",
            "--size",
            "Standard_B1s",
            "--admin-username",
            "azureuser",
            "--public-ip-address-allocation",
            "static",
            "--output",
            "json"};
  if (keyOrGenerate.empty()) {
    a.push_back("--generate-ssh-keys");
  } else {
    a.insert(a.end(), {"--ssh-key-values", keyOrGenerate});
  }
  return a;
}

// kGroupCreate tags the group with skerrymoor-box=web, and kOwnGroup carries that tag, so an
// existing group with it counts as made for box web.
const Args kGroupExists = {"group", "exists", "--name", "rg-web"};
const Args kGroupCreate = {"group",  "create", "--name", "rg-web", "--location",
                           "eastus", "-o",     "json",   "--tags", "skerrymoor-box=web"};
const Args kGroupShow = {"group", "show", "--name", "rg-web", "-o", "json"};
const std::string kOwnGroup = R"({"name":"rg-web","tags":{"skerrymoor-box":"web"}})";

TEST_F(AzureTest, CreateBoxWithoutScriptRunsTheCommandsInOrder) {
  const std::string key = "ssh-ed25519 AAAAC3Nza me@host";
  // With a key set, the create passes it in place of --generate-ssh-keys. The group check answers
  // false, so the group is made first.
  runner_->On(kGroupExists, "false\n").On(kGroupCreate, "{}").On(CreateArgs(key), "{\"id\":1}");
  auto p = Provider();
  p->SetSSHKey(key);
  auto st = p->CreateBox("web", "rg-web", "eastus", "Standard_B1s", "Ubuntu2204", "", {});
  ASSERT_TRUE(st) << st.error().Message();
  EXPECT_EQ(runner_->Calls(), (std::vector<Args>{kGroupExists, kGroupCreate, CreateArgs(key)}));
  std::string log = AzLogText();
  // The start line lists every input except the script text, showing only whether there is one.
  EXPECT_NE(log.find("CreateBox starting: name=web, rg=rg-web, region=eastus, size=Standard_B1s, "
                     "image=Ubuntu2204, hasScript=false, ports=[]"),
            std::string::npos);
  EXPECT_NE(log.find("VM created successfully: web"), std::string::npos);
}

// A rent goes to the subscription the dashboard lists, not to whichever one
// az has selected now (another shell may have run `az account set`).
TEST_F(AzureTest, CreateBoxNamesTheDashboardsSubscriptionInEveryCall) {
  // Appends the subscription; every call after the switch at index 0 must carry it.
  auto in = [](Args a) {
    a.insert(a.end(), {"--subscription", "sub-1"});
    return a;
  };
  Args groupCreate =
      in({"group", "create", "--name", "rg-web", "--location", "eastus", "-o", "json"});
  // In group create the tag follows --subscription.
  groupCreate.insert(groupCreate.end(), {"--tags", "skerrymoor-box=web"});
  const Args openPort = in({"vm", "open-port", "--resource-group", "rg-web", "--name", "web",
                            "--port", "80", "--priority", "1080"});
  runner_->On({"account", "set", "--subscription", "sub-1"}, "")
      .On(in(kGroupExists), "false\n")
      .On(groupCreate, "{}")
      .On(in(CreateArgs("")), "{}")
      .On(openPort, "{}");
  auto p = Provider();
  ASSERT_TRUE(p->SetSubscription("sub-1"));
  auto st = p->CreateBox("web", "rg-web", "eastus", "Standard_B1s", "Ubuntu2204", "", {80});
  ASSERT_TRUE(st) << st.error().Message();
  auto calls = runner_->Calls();
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(std::vector<Args>(calls.begin() + 1, calls.end()),
            (std::vector<Args>{in(kGroupExists), groupCreate, in(CreateArgs("")), openPort}));
}

TEST_F(AzureTest, CreateBoxSkipsAnExistingGroupAndGeneratesKeysWithoutOne) {
  // " true \n" is trimmed before it is compared. An owned group is shown, not recreated. A create
  // whose output holds no JSON still succeeds and only logs a warning.
  runner_->On(kGroupExists, " true \n")
      .On(kGroupShow, kOwnGroup)
      .On(CreateArgs(""), "no json here");
  auto st = Provider()->CreateBox("web", "rg-web", "eastus", "Standard_B1s", "Ubuntu2204", "", {});
  ASSERT_TRUE(st) << st.error().Message();
  EXPECT_EQ(runner_->Calls(), (std::vector<Args>{kGroupExists, kGroupShow, CreateArgs("")}));
  EXPECT_NE(AzLogText().find("Warning: No JSON output found in create result"), std::string::npos);
}

// A rent never takes over a group it did not make for this box: deleting the
// box would delete whatever else is in it.
TEST_F(AzureTest, CreateBoxRefusesAGroupItDidNotMakeForThisBox) {
  // A group with no tags, one tagged for another box, and a show output that does not parse are
  // all refused the same way, before any create.
  const char* shows[] = {R"({"name":"rg-web","tags":null})",
                         R"({"name":"rg-web","tags":{"skerrymoor-box":"web-2"}})", "not json"};
  for (const char* show : shows) {
    SCOPED_TRACE(show);
    runner_ = std::make_shared<FakeRunner>();
    runner_->On(kGroupExists, "true\n").On(kGroupShow, show);
    auto st =
        Provider()->CreateBox("web", "rg-web", "eastus", "Standard_B1s", "Ubuntu2204", "", {});
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(),
              "resource group rg-web already exists and was not created by this program for web; "
              "choose another name");
    EXPECT_EQ(runner_->Calls(), (std::vector<Args>{kGroupExists, kGroupShow}));
  }
}

// ---------------------------------------------------------------- deleting

// The group goes only when this program made it for this box and it holds
// nothing else; otherwise the VM goes with its NIC, public address and disk,
// and the rest of the group stays (web-1 and db-1 in shared-rg).
TEST_F(AzureTest, DeleteTakesTheGroupOnlyWhenItIsTheBoxesOwn) {
  // Each resource path names subscription s1, so the resource show and delete calls by --ids need
  // no --subscription.
  const std::string sub = "/subscriptions/s1/resourceGroups/shared-rg/providers/";
  const std::string nic = sub + "Microsoft.Network/networkInterfaces/web-1VMNic";
  const std::string ip = sub + "Microsoft.Network/publicIPAddresses/web-1PublicIP";
  const std::string disk = sub + "Microsoft.Compute/disks/web-1_OsDisk_1_ab12";
  const Args show = {"group", "show", "--name", "shared-rg", "-o", "json", "--subscription", "s1"};
  const Args list = {"resource", "list", "--resource-group", "shared-rg",
                     "-o",       "json", "--subscription",   "s1"};
  const Args groupDelete = {"group", "delete",    "--name",         "shared-rg",
                            "--yes", "--no-wait", "--subscription", "s1"};
  const Args vmShow = {"vm", "show", "--resource-group", "shared-rg", "--name", "web-1",
                       "-o", "json", "--subscription",   "s1"};
  const Args vmDelete = {"vm",    "delete", "--resource-group", "shared-rg", "--name",
                         "web-1", "--yes",  "--subscription",   "s1"};
  const Args nicShow = {"resource", "show", "--ids", nic, "-o", "json"};
  const std::string vmJson = R"({"networkProfile":{"networkInterfaces":[{"id":")" + nic +
                             R"("}]},"storageProfile":{"osDisk":{"managedDisk":{"id":")" + disk +
                             R"("}}}})";
  const std::string nicJson =
      R"({"properties":{"ipConfigurations":[{"properties":{"publicIPAddress":{"id":")" + ip +
      R"("}}}]}})";
  const std::string ours = R"({"tags":{"skerrymoor-box":"web-1"}})";
  // Holds only web-1 and resources named after it (WEB-1NSG differs only in case), which counts as
  // holding nothing else; withDb adds db-1, which keeps the group.
  const std::string onlyWeb = R"([{"name":"web-1"},{"name":"web-1VMNic"},{"name":"WEB-1NSG"}])";
  const std::string withDb = R"([{"name":"web-1"},{"name":"db-1"}])";
  // The VM path reads the VM for its NIC and disk IDs and the NIC for its public address. It
  // deletes the VM, then the NIC, address and disk in that order.
  const std::vector<Args> vmOnly = {vmShow,
                                    nicShow,
                                    vmDelete,
                                    {"resource", "delete", "--ids", nic},
                                    {"resource", "delete", "--ids", ip},
                                    {"resource", "delete", "--ids", disk}};
  struct Case {
    const char* name;
    std::string show;  // "" = the group show fails
    std::string list;
    std::vector<Args> after;  // the calls after group show (and resource list)
    // The resource list runs only when the group's tag names this box; otherwise the VM path
    // follows the group show directly.
    bool listed;
  };
  const Case cases[] = {
      {"ours alone", ours, onlyWeb, {groupDelete}, true},
      {"ours with another VM", ours, withDb, vmOnly, true},
      {"not ours", R"({"tags":{}})", onlyWeb, vmOnly, false},
      {"another box's", R"({"tags":{"skerrymoor-box":"db-1"}})", onlyWeb, vmOnly, false},
      {"group not readable", "", onlyWeb, vmOnly, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    runner_ = std::make_shared<FakeRunner>();
    if (c.show.empty()) {
      runner_->Fail(show, "exit status 3");
    } else {
      runner_->On(show, c.show);
    }
    // Any other command, such as each resource delete, succeeds with empty output.
    runner_->On(list, c.list).On(vmShow, vmJson).On(nicShow, nicJson).Otherwise([](const Args&) {
      return CommandResult{"", std::nullopt};
    });
    auto st = Provider()->DeleteBox("web-1", "shared-rg", "s1");
    ASSERT_TRUE(st) << st.error().Message();
    std::vector<Args> want = {show};
    if (c.listed) {
      want.push_back(list);
    }
    want.insert(want.end(), c.after.begin(), c.after.end());
    EXPECT_EQ(runner_->Calls(), want);
  }

  // A VM delete that fails, or a resource left behind, is a failure.
  runner_ = std::make_shared<FakeRunner>();
  // The group has no tags, so the VM path runs; the failed VM delete stops there and no resource
  // delete follows.
  runner_->On(show, "{}").On(vmShow, vmJson).On(nicShow, nicJson).Fail(vmDelete, "exit status 1");
  auto failed = Provider()->DeleteBox("web-1", "shared-rg", "s1");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "failed to delete VM: exit status 1");
  EXPECT_EQ(runner_->Calls().back(), vmDelete);

  runner_ = std::make_shared<FakeRunner>();
  runner_->On(show, "{}")
      .On(vmShow, vmJson)
      .On(nicShow, nicJson)
      .Fail({"resource", "delete", "--ids", ip}, "exit status 1");
  runner_->OnPrefix({"vm", "delete"}, "").OnPrefix({"resource", "delete"}, "");
  runner_->Fail({"resource", "delete", "--ids", ip}, "exit status 1");
  // The failed address delete does not stop the disk delete after it, and the error names only the
  // resource left behind.
  auto partly = Provider()->DeleteBox("web-1", "shared-rg", "s1");
  ASSERT_FALSE(partly);
  EXPECT_EQ(partly.error().Message(), "VM web-1 deleted, but failed to delete: " + ip);
  EXPECT_EQ(runner_->Calls().back(), (Args{"resource", "delete", "--ids", disk}));

  // A group name that looks like an option is refused.
  EXPECT_FALSE(Provider()->DeleteBox("web-1", "--yes", "s1"));
}

TEST_F(AzureTest, CreateBoxCreatesTheGroupWhenTheCheckFails) {
  // A failed existence check is taken as "no group", so the group is created.
  runner_->Fail(kGroupExists, "exit status 1").On(kGroupCreate, "{}").On(CreateArgs(""), "{}");
  ASSERT_TRUE(
      Provider()->CreateBox("web", "rg-web", "eastus", "Standard_B1s", "Ubuntu2204", "", {}));
  EXPECT_EQ(runner_->Calls()[1], kGroupCreate);

  runner_ = std::make_shared<FakeRunner>();
  // A failed group create stops the rent after two calls, before any VM create.
  runner_->On(kGroupExists, "false").Fail(kGroupCreate, "exit status 1");
  auto st = Provider()->CreateBox("web", "rg-web", "eastus", "Standard_B1s", "Ubuntu2204", "", {});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "failed to create resource group: exit status 1");
  EXPECT_EQ(runner_->CallCount(), 2u);
}

TEST_F(AzureTest, CreateBoxScriptFileLivesOnlyDuringTheCreate) {
  const std::string script = "#!/bin/bash\necho 'pass=s3cret' > /etc/motd\n";
  for (bool createFails : {false, true}) {
    SCOPED_TRACE(createFails);
    runner_ = std::make_shared<FakeRunner>();
    runner_->On(kGroupExists, "true").On(kGroupShow, kOwnGroup);
    fs::path seen;
    // Runs while the create is in progress, so it can read the script file before it is removed.
    runner_->OnPrefix({"vm", "create"}, [&](const Args& args) -> CommandResult {
      // The file is the last argument, right after --custom-data.
      EXPECT_GE(args.size(), 2u);
      EXPECT_EQ(args[args.size() - 2], "--custom-data");
      seen = args.back();
      EXPECT_EQ(Args(args.begin(), args.end() - 2), CreateArgs(""));
      EXPECT_TRUE(seen.filename().string().starts_with("skerrymoor-init-"));
      EXPECT_EQ(seen.extension(), ".sh");
      auto content = platform::ReadFile(seen);
      EXPECT_TRUE(content && *content == script);
      // Where the file system reports owner-only folders as such, the file is owner-only too.
      auto hidden = fs::perms::group_all | fs::perms::others_all;
      // The check applies only where the config folder shows no group or other bits, since some
      // file systems do not report owner-only access as mode bits.
      if ((fs::status(configDir_->Path()).permissions() & hidden) == fs::perms::none) {
        EXPECT_EQ(fs::status(seen).permissions() & hidden, fs::perms::none);
      }
      if (createFails) {
        return {"", common::Error("exit status 1", &common::kExitStatus)};
      }
      return {"{}", std::nullopt};
    });
    auto st =
        Provider()->CreateBox("web", "rg-web", "eastus", "Standard_B1s", "Ubuntu2204", script, {});
    EXPECT_EQ(st.has_value(), !createFails);
    if (createFails) {
      EXPECT_EQ(st.error().Message(), "failed to create VM: exit status 1");
    }
    ASSERT_FALSE(seen.empty());
    // The file is gone after a successful create and after a failed one alike.
    EXPECT_FALSE(fs::exists(seen));
  }
  EXPECT_EQ(AzLogText().find("s3cret"), std::string::npos);  // the script text is never logged
}

TEST_F(AzureTest, CreateBoxOpensPortsWithValidPriorities) {
  runner_->On(kGroupExists, "true").On(kGroupShow, kOwnGroup).On(CreateArgs(""), "{}");
  auto openPort = [](int port, int priority) {
    return Args{"vm",  "open-port", "--resource-group",   "rg-web",     "--name",
                "web", "--port",    std::to_string(port), "--priority", std::to_string(priority)};
  };
  runner_->On(openPort(22, 1022), "{}");
  // Registered as a failure; the create must still succeed, with only a logged warning.
  runner_->Fail(openPort(80, 1080), "exit status 1");  // a failure is only a warning
  runner_->OnPrefix(
      {"vm", "open-port", "--resource-group", "rg-web", "--name", "web", "--port", "8080"}, "{}");
  auto st = Provider()->CreateBox("web", "rg-web", "eastus", "Standard_B1s", "Ubuntu2204", "",
                                  {22, 80, 8080});
  ASSERT_TRUE(st) << st.error().Message();
  auto calls = runner_->Calls();
  ASSERT_EQ(calls.size(), 6u);
  EXPECT_EQ(calls[3], openPort(22, 1022));
  EXPECT_EQ(calls[4], openPort(80, 1080));
  // 8080 + 1000 = 9080 exceeds 4096, so a free priority in 100 to 4096 is used, clear of the two
  // taken.
  int priority8080 = std::stoi(calls[5].back());
  EXPECT_GE(priority8080, 100);
  EXPECT_LE(priority8080, 4096);
  EXPECT_NE(priority8080, 1022);
  EXPECT_NE(priority8080, 1080);
  std::string log = AzLogText();
  EXPECT_NE(log.find("Opening firewall ports: [22 80 8080]"), std::string::npos);
  EXPECT_NE(log.find("Warning: failed to open port 80: exit status 1"), std::string::npos);
}

// A port's priority is the port plus 1000 when that lands in 100 to 4096, so 3096 gives 4096, the
// top. Ports outside 1 to 65535 give 0.
TEST(AzurePortPrioritiesTest, KeepsPortPlus1000WhereValidElseAFreeOne) {
  EXPECT_EQ(AzurePortPriorities({}), std::vector<int>{});
  EXPECT_EQ(AzurePortPriorities({22, 80, 443, 3000, 3096}),
            (std::vector<int>{1022, 1080, 1443, 4000, 4096}));
  EXPECT_EQ(AzurePortPriorities({0, -5, 70000}), (std::vector<int>{0, 0, 0}));

  // 5901, 8080, 3097, 65535 and 6080 would pass 4096, so each gets a distinct free priority, while
  // 22 and 80 keep 1022 and 1080.
  std::vector<int> ports = {5901, 22, 8080, 3097, 65535, 80, 6080};
  std::vector<int> got = AzurePortPriorities(ports);
  ASSERT_EQ(got.size(), ports.size());
  std::set<int> seen;
  for (size_t i = 0; i < ports.size(); ++i) {
    SCOPED_TRACE(ports[i]);
    EXPECT_GE(got[i], 100);
    EXPECT_LE(got[i], 4096);
    EXPECT_TRUE(seen.insert(got[i]).second) << "priority used twice: " << got[i];
  }
  EXPECT_EQ(got[1], 1022);
  EXPECT_EQ(got[5], 1080);

  // A fallback never takes a priority that a later port of the list needs.
  std::vector<int> crowded;
  // A thousand ports that all need a fallback come before port 1, whose own 1001 must stay free
  // for it.
  for (int p = 0; p < 1000; ++p) {
    crowded.push_back(5000 + p);
  }
  crowded.push_back(1);  // wants 1001
  std::vector<int> all = AzurePortPriorities(crowded);
  EXPECT_EQ(all.back(), 1001);
  EXPECT_EQ(std::count(all.begin(), all.end(), 1001), 1);
}

TEST_F(AzureTest, CreateBoxArchitectureChecksRunNoTool) {
  struct Case {
    const char* size;
    const char* image;
    const char* error;  // empty: passes the check
  };
  // A size with p among its feature letters needs an image whose name contains arm, and an x86
  // size refuses one containing "(ARM)". A mismatch fails before any command runs.
  const Case cases[] = {
      {"Standard_D2pls_v5", "Ubuntu2204",
       "architecture mismatch: ARM VM size 'Standard_D2pls_v5' requires ARM image (got "
       "'Ubuntu2204')"},
      {"Standard_E2ps_v5", "x:y:z",
       "architecture mismatch: ARM VM size 'Standard_E2ps_v5' "
       "requires ARM image (got 'x:y:z')"},
      {"Standard_B1s", "Ubuntu (ARM)",
       "architecture mismatch: x86 VM size 'Standard_B1s' requires x86 image (got 'Ubuntu "
       "(ARM)')"},
      {"Standard_B1s", "Ubuntu (arm)", ""},  // the image test is case-sensitive
      {"Standard_D4pds_v5", "Canonical:ubuntu-24_04-lts:server-arm64:latest", ""},
      {"Standard_DPLSv5", "Ubuntu2204", ""},  // no vCPU count: no size name Azure uses
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.size) + " " + c.image);
    runner_ = std::make_shared<FakeRunner>();
    // Every command fails, so the cases that pass the check stop at the first tool call, and a
    // nonzero count shows they got past it.
    runner_->Otherwise([](const Args&) {
      return CommandResult{"", common::Error("stop here", &common::kExitStatus)};
    });
    auto st = Provider()->CreateBox("web", "rg-web", "eastus", c.size, c.image, "", {});
    ASSERT_FALSE(st);
    if (*c.error != '\0') {
      EXPECT_EQ(st.error().Message(), c.error);
      EXPECT_EQ(runner_->CallCount(), 0u);
    } else {
      EXPECT_NE(runner_->CallCount(), 0u);
    }
  }
}

TEST(AzureSizeTest, ArmSizesHaveAPAmongTheFeatureLetters) {
  struct Case {
    const char* size;
    bool arm;
  };
  // The p must come among the lowercase feature letters after the vCPU count; input case does not
  // matter, and "E4-2" counts as a count. In NP10s and PB6s the P belongs to the family, and
  // DPLSv5 has no count.
  const Case cases[] = {
      {"Standard_D2ps_v5", true},    {"Standard_D4pds_v5", true},
      {"Standard_D2pls_v5", true},   {"Standard_E2ps_v5", true},
      {"Standard_E4pds_v5", true},   {"Standard_D2pls_v6", true},
      {"Standard_D16plds_v6", true}, {"Standard_E8ps_v6", true},
      {"Standard_B2pts_v2", true},   {"standard_d2ps_v5", true},
      {"Standard_E4-2ps_v5", true},  {"Standard_B1s", false},
      {"Standard_D2s_v5", false},    {"Standard_D2ds_v5", false},
      {"Standard_DC2ds_v3", false},  {"Standard_NP10s", false},
      {"Standard_PB6s", false},      {"Standard_M128ms", false},
      {"Standard_DPLSv5", false},    {"", false},
      {"Standard_", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsAzureArmSize(c.size), c.arm) << c.size;
  }
}

TEST(AzureSizeTest, WindowsImagesAndAdminPasswords) {
  EXPECT_TRUE(IsAzureWindowsImage("Win2022Datacenter"));
  EXPECT_TRUE(IsAzureWindowsImage("MicrosoftWindowsServer:WindowsServer:2022-datacenter:latest"));
  EXPECT_FALSE(IsAzureWindowsImage("Ubuntu2404"));
  EXPECT_FALSE(IsAzureWindowsImage("Debian11"));
  struct Case {
    const char* password;
    bool ok;
  };
  // The accepted passwords are 13 characters and mix three kinds of character. Password22 mixes
  // three kinds yet is refused at 10 characters, and P@ssw0rd at 8.
  const Case cases[] = {
      {"Str0ng-Enough", true},
      {"lowerUPPER123", true},
      {"lower-upper-1", true},
      {"Short1!a", false},
      {"alllowercaseletters", false},
      {"lowercase1234", false},
      {"Password22", false},
      {"P@ssw0rd", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CheckAzureAdminPassword(c.password).has_value(), c.ok) << c.password;
  }
}

TEST_F(AzureTest, CreateBoxWindowsNeedsAPasswordBeforeAnyGroup) {
  // Every command would succeed, so a zero count below shows the password checks ran first.
  runner_->Otherwise([](const Args&) { return CommandResult{"{}", std::nullopt}; });
  auto p = Provider();
  p->SetSSHKey("ssh-ed25519 AAAA me@host");
  auto none = p->CreateBox("web", "rg-web", "eastus", "Standard_B2s", "Win2022Datacenter", "", {});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(),
            "the Windows image Win2022Datacenter needs an administrator password");
  auto weak =
      p->CreateBox("web", "rg-web", "eastus", "Standard_B2s", "Win2022Datacenter", "", {}, "weak");
  ASSERT_FALSE(weak);
  EXPECT_EQ(runner_->CallCount(), 0u);

  // The password is never on the command line: az reads it from "@file", an
  // owner-only file that is gone once the create returns.
  fs::path seen;
  std::string inFile;
  // Checks that the create gets "@path" after --admin-password and reads the password from that
  // file before it is removed.
  runner_->OnPrefix({"vm", "create"}, [&](const Args& args) -> CommandResult {
    EXPECT_EQ(args[args.size() - 2], "--admin-password");
    EXPECT_TRUE(args.back().starts_with("@"));
    seen = fs::u8path(args.back().substr(1));
    inFile = platform::ReadFile(seen).value_or("");
    return {"{}", std::nullopt};
  });
  ASSERT_TRUE(p->CreateBox("web", "rg-web", "eastus", "Standard_B2s", "Win2022Datacenter", "", {},
                           "Str0ng-Enough"));
  // The last four arguments switch to password sign-in and pass the file; the password text is in
  // none of them.
  const Args create = runner_->Calls().back();
  ASSERT_GE(create.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(create.end() - 4, create.end() - 1),
            (Args{"--authentication-type", "password", "--admin-password"}));
  for (const auto& arg : create) {
    EXPECT_EQ(arg.find("Str0ng-Enough"), std::string::npos) << arg;
  }
  EXPECT_EQ(inFile, "Str0ng-Enough");
  EXPECT_FALSE(fs::exists(seen));
  EXPECT_EQ(AzLogText().find("Str0ng-Enough"), std::string::npos);
}

TEST_F(AzureTest, CreateBoxStopsWhenTheImageIsNotAvailable) {
  // A colon-separated image is first checked in the region with vm image show. Its failure stops
  // the rent after that single call.
  const std::string urn = "Canonical:ubuntu-24_04-lts:server:latest";
  runner_->Fail({"vm", "image", "show", "--urn", urn, "--location", "eastus", "-o", "json"},
                "exit status 1");
  auto st = Provider()->CreateBox("web", "rg-web", "eastus", "Standard_B1s", urn, "", {});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(),
            "image validation failed: image '" + urn + "' is not available in region 'eastus'");
  EXPECT_EQ(runner_->CallCount(), 1u);
}

TEST_F(AzureTest, ValuesThatLookLikeOptionsAreRefused) {
  // Each name, group, size or subscription that starts with a dash is refused before any command
  // runs.
  auto p = Provider();
  EXPECT_FALSE(p->CreateBox("--debug", "rg-web", "eastus", "Standard_B1s", "Ubuntu2204", "", {}));
  EXPECT_FALSE(p->CreateBox("web", "-rg", "eastus", "Standard_B1s", "Ubuntu2204", "", {}));
  EXPECT_FALSE(p->DeleteBox("web", "--yes"));
  EXPECT_FALSE(p->PowerOn("-x", "rg"));
  EXPECT_FALSE(p->PowerOff("x", "-rg"));
  EXPECT_FALSE(p->ResizeBox("x", "rg", "--size"));
  EXPECT_FALSE(p->SetSubscription("--all"));
  EXPECT_EQ(runner_->CallCount(), 0u);
}

}  // namespace
}  // namespace skerrymoor::cloud::testing
