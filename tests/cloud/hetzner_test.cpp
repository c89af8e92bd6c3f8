/*
 * Tests the Hetzner provider against a fake runner, a fake console, an in-memory database, a fake
 * clock and a temporary directory set as APPDATA. Each test scripts hcloud answers by argument
 * list. It then checks the parsed boxes, offers, images and regions, the exact command lines
 * built, and what was printed or written to disk. Sign-in goes only through console children and
 * their environment, while every other command goes through the runner. The database's image
 * catalog supplies SSH users and receives newly seen images, and the server type list supplies
 * prices and architectures.
 */
#include "cloud/hetzner.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "activitylog/activitylog.h"
#include "cloud/fake_console.h"
#include "cloud/fake_runner.h"
#include "db/db.h"
#include "platform/env.h"
#include "platform/files.h"

namespace skerrymoor::cloud {
namespace {

using testing::FakeConsole;
using testing::FakeRunner;
using Args = std::vector<std::string>;

// ubuntu-24.04 has two builds that differ only in architecture, debian-12 has no architecture
// field, and fedora-40 exists only as x86. The distinct ids show which build a call chose.
constexpr const char* kImages = R"json([
  {"id": 114690387, "name": "ubuntu-24.04", "architecture": "x86"},
  {"id": 114690389, "name": "ubuntu-24.04", "architecture": "arm"},
  {"id": 5924233, "name": "debian-12"},
  {"id": 7777, "name": "fedora-40", "architecture": "x86"}
])json";

// cx22 has prices in two locations. cax11 has no architecture field and uses upper-case "FSN1" and
// "Shared". ccx13 is priced only in ash, and cpx11's prices cannot be parsed.
constexpr const char* kServerTypes = R"json([
  {"name": "cx22", "description": "CX22", "cores": 2, "memory": 4.0, "disk": 40,
   "cpu_type": "shared", "architecture": "x86",
   "prices": [{"location": "fsn1", "price_hourly": {"gross": "0.0060000000"},
               "price_monthly": {"gross": "3.7900000000"}},
              {"location": "nbg1", "price_hourly": {"gross": "0.0061000000"},
               "price_monthly": {"gross": "4.1500000000"}}]},
  {"name": "cax11", "description": "CAX11", "cores": 2, "memory": 4.0, "disk": 40,
   "cpu_type": "Shared",
   "prices": [{"location": "FSN1", "price_hourly": {"gross": "0.0053000000"},
               "price_monthly": {"gross": "3.2900000000"}}]},
  {"name": "ccx13", "cores": 2, "memory": 8.0, "disk": 80, "cpu_type": "dedicated",
   "architecture": "x86",
   "prices": [{"location": "ash", "price_hourly": {"gross": "0.0200000000"},
               "price_monthly": {"gross": "12.4900000000"}}]},
  {"name": "cpx11", "cores": 2, "memory": 2.0, "disk": 40, "cpu_type": "shared",
   "prices": [{"location": "fsn1", "price_hourly": {"gross": "n/a"},
               "price_monthly": {"gross": "not a number"}}]}
])json";

class HetznerTest : public ::testing::Test {
 protected:
  // APPDATA is pointed at the fresh directory before anything is built, so files written under it
  // end up where the sign-in test can scan them. An ASSERT failure here stops the test before its
  // body runs.
  void SetUp() override {
    auto dir = platform::TempDir::Create("skerrymoor-hetzner-test-");
    ASSERT_TRUE(dir);
    dir_.emplace(std::move(*dir));
    appdata_.emplace("APPDATA", dir_->Path().string());
    auto opened = db::DB::New(":memory:");
    ASSERT_TRUE(opened);
    db_ = std::move(*opened);
    runner_ = std::make_shared<FakeRunner>();
    // The toolInstalled lambda reads installed_ on every call, so a test can flip it midway. The
    // provider holds pointers into this fixture, and since provider_ is declared last it is
    // destroyed first.
    provider_ = std::make_unique<HetznerProvider>(
        db_.get(), HetznerDeps{.runner = runner_,
                               .clock = &clock_,
                               .toolInstalled = [this] { return installed_; },
                               .console = console_.IO()});
  }

  // Drives the console sign-in with scripted input, a secret and fake children.
  common::Status SignIn(const std::string& input, std::optional<std::string> secret) {
    // Queues the typed lines and the secret answer before Authenticate reads them.
    console_.Type(input, std::move(secret));
    return provider_->Authenticate();
  }

  // These members are optional so they can be filled in SetUp only after directory creation has
  // been checked.
  std::optional<platform::TempDir> dir_;
  std::optional<platform::ScopedEnv> appdata_;
  std::unique_ptr<db::DB> db_;
  std::shared_ptr<FakeRunner> runner_;
  platform::FakeClock clock_;
  FakeConsole console_;  // the provider's console refers to it
  std::unique_ptr<HetznerProvider> provider_;
  bool installed_ = true;
};

// A blank active context means unavailable, and the answer is reused until more than 60 seconds
// have passed. At 30 s no call is made; at 61 s (30 + 31) the runner is asked again.
TEST_F(HetznerTest, AvailabilityNeedsANamedContextAndIsCachedForAMinute) {
  runner_->On({"context", "active"}, "  \n");
  EXPECT_FALSE(provider_->IsAvailable());
  clock_.Advance(std::chrono::seconds(30));
  EXPECT_FALSE(provider_->IsAvailable());
  EXPECT_EQ(runner_->CallCount(), 1u);

  runner_->On({"context", "active"}, "myproject\n");
  clock_.Advance(std::chrono::seconds(31));
  EXPECT_TRUE(provider_->IsAvailable());
  EXPECT_EQ(runner_->CallCount(), 2u);
  EXPECT_EQ(provider_->GetActiveContext().value(), "myproject");

  // With the tool marked uninstalled and the minute past, IsAvailable is false without any runner
  // call.
  installed_ = false;
  clock_.Advance(std::chrono::seconds(61));
  EXPECT_FALSE(provider_->IsAvailable());
  EXPECT_EQ(runner_->CallCount(), 3u);  // GetActiveContext ran; the uninstalled check did not
}

// The first line declines opening the console URL, and the blank second line names the context
// "default". The token arrives padded with spaces and a carriage return, yet the child must
// receive it trimmed.
TEST_F(HetznerTest, SignInPassesTheTokenOnlyThroughTheChildEnvironment) {
  const std::string token(64, 'T');
  ASSERT_TRUE(SignIn("n\n\n", "  " + token + "\r"));
  ASSERT_EQ(console_.children.size(), 1u);
  const auto& child = console_.children[0];
  EXPECT_EQ(child.argv, (Args{"hcloud", "context", "create", "--token-from-env", "default"}));
  ASSERT_EQ(child.env.size(), 2u);
  EXPECT_EQ(child.env[0].first, "HCLOUD_TOKEN");
  EXPECT_EQ(child.env[0].second, token);
  EXPECT_EQ(child.env[1].first, "HCLOUD_DEBUG");  // removed: it would dump the token
  EXPECT_EQ(child.env[1].second, std::nullopt);
  // The token is only placed in the child's environment list and never set in this process's
  // environment.
  EXPECT_FALSE(platform::GetEnv("HCLOUD_TOKEN").has_value());
  EXPECT_TRUE(console_.opened.empty());
  EXPECT_EQ(runner_->CallCount(), 0u);  // nothing went through the logged runner
  EXPECT_EQ(console_.out.str().find(token), std::string::npos);
  EXPECT_NE(console_.out.str().find("[✓] Hetzner Cloud configured successfully!"),
            std::string::npos);

  // Drain waits up to two seconds for pending log writes, so the scan below sees every file that
  // could hold the token.
  ASSERT_TRUE(activitylog::Drain(std::chrono::seconds(2)));
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_->Path())) {
    if (entry.is_regular_file()) {
      EXPECT_EQ(platform::ReadFile(entry.path()).value_or("").find(token), std::string::npos)
          << entry.path();
    }
  }
}

// The first child fails with an unknown --token-from-env flag. The provider retries with a plain
// context create on the console streams, which lets the tool prompt for the token itself. The
// retry's only environment change is removing HCLOUD_DEBUG, and the name myproject comes from the
// third input line.
TEST_F(HetznerTest, OldToolFallsBackToItsOwnPrompt) {
  platform::ProcessResult unknownFlag;
  unknownFlag.exitCode = 1;
  unknownFlag.out = "hcloud: unknown flag: --token-from-env\n";
  console_.childAnswers = {unknownFlag, platform::ProcessResult{}};
  ASSERT_TRUE(SignIn("y\n\nmyproject\n", std::string(64, 'a')));
  EXPECT_EQ(console_.opened, std::vector<std::string>{kHetznerConsoleURL});
  ASSERT_EQ(console_.children.size(), 2u);
  EXPECT_EQ(console_.children[1].argv, (Args{"hcloud", "context", "create", "myproject"}));
  EXPECT_EQ(console_.children[1].streams, platform::Streams::kConsole);
  ASSERT_EQ(console_.children[1].env.size(), 1u);
  EXPECT_EQ(console_.children[1].env[0].first, "HCLOUD_DEBUG");
  EXPECT_EQ(console_.children[1].env[0].second, std::nullopt);
}

// A token made only of spaces fails before any child starts. When the tool says the name is used,
// the error quotes the context name.
TEST_F(HetznerTest, SignInFailuresAreClear) {
  auto empty = SignIn("n\nx\n", std::string("   "));
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().Message(), "no token provided");
  EXPECT_TRUE(console_.children.empty());

  platform::ProcessResult used;
  used.exitCode = 1;
  used.out = "hcloud: name already used\n";
  console_.childAnswers = {used};
  auto taken = SignIn("n\nprod\n", std::string(64, 'b'));
  ASSERT_FALSE(taken);
  EXPECT_NE(taken.error().Message().find("'prod' already exists"), std::string::npos);
}

// A listed key with the same name is reused even though its public key differs, so only the list
// call runs. A list printing "null" counts as empty, and the key is then created.
TEST_F(HetznerTest, SSHKeyIsRegisteredOnce) {
  runner_->On({"ssh-key", "list", "-o", "json"},
              R"json([{"name": "skerrymoor", "public_key": "ssh-ed25519 OTHER"}])json");
  ASSERT_TRUE(provider_->EnsureSSHKey("skerrymoor", "ssh-ed25519 AAAA me"));
  EXPECT_EQ(provider_->SSHKeyName(), "skerrymoor");
  EXPECT_EQ(runner_->CallCount(), 1u);

  runner_->On({"ssh-key", "list", "-o", "json"}, "null");
  runner_->On({"ssh-key", "create", "--name", "skerrymoor", "--public-key", "ssh-ed25519 AAAA me"},
              "SSH key 1 created");
  ASSERT_TRUE(provider_->EnsureSSHKey("skerrymoor", "ssh-ed25519 AAAA me"));
  EXPECT_EQ(runner_->Calls().back(), (Args{"ssh-key", "create", "--name", "skerrymoor",
                                           "--public-key", "ssh-ed25519 AAAA me"}));
}

// The three servers give their location in different ways: under datacenter, at the top level, or
// not at all. They also cover managed and unmanaged labels, and string-typed cores. SSH users come
// from the catalog (core), fall back to root for a managed server without an image, and stay empty
// for an unmanaged one. "starting" maps to unknown and "off" to stopped. An unknown server type
// costs 0, and the web server's monthly cost is its type's first price entry.
TEST_F(HetznerTest, ListsServersOfEveryToolVersion) {
  runner_->On({"server-type", "list", "-o", "json"}, kServerTypes);
  runner_->On({"server", "list", "-o", "json"}, R"json([
    {"id": 42, "name": "web", "status": "running", "created": "2025-03-07T10:00:00+00:00",
     "public_net": {"ipv4": {"ip": "1.2.3.4"}},
     "server_type": {"name": "cx22", "cores": 2, "memory": 4.0},
     "datacenter": {"name": "fsn1-dc14", "location": {"name": "fsn1", "city": "Falkenstein"}},
     "image": {"name": "custom-img"}, "labels": {"ManagedBy": "SKERRYMOOR"}},
    {"id": 43, "name": "old", "status": "starting",
     "server_type": {"name": "ccx13", "cores": 2, "memory": 8.0},
     "location": {"name": "ash", "city": "Ashburn, VA"},
     "image": null, "labels": {"ManagedBy": "SKERRYMOOR"}},
    {"id": 44, "name": "theirs", "status": "off", "labels": {},
     "server_type": {"name": "unknown-type", "cores": "4", "memory": "16"}}
  ])json");
  // This catalog entry gives custom-img the SSH user core that the web box must report.
  ASSERT_TRUE(db_->UpsertImage("hetzner", "custom-img", "Custom", "core", "linux"));
  auto boxes = provider_->ListBoxes();
  ASSERT_TRUE(boxes) << boxes.error().Message();
  ASSERT_EQ(boxes->size(), 3u);
  const auto& web = (*boxes)[0];
  EXPECT_EQ(web.ID, "42");
  EXPECT_EQ(web.Region.ID, "fsn1");
  EXPECT_EQ(web.Region.Name, "Falkenstein");
  EXPECT_EQ(web.State, "running");
  EXPECT_EQ(web.PowerState, "on");
  EXPECT_EQ(web.PublicIP, "1.2.3.4");
  EXPECT_EQ(web.SSHUser, "core");            // the catalog's user for the image
  EXPECT_DOUBLE_EQ(web.CostPerMonth, 3.79);  // the first price entry
  EXPECT_NE(web.CreatedAt, models::TimePoint{});
  EXPECT_EQ(web.LastUpdatedAt, clock_.Now());

  const auto& old = (*boxes)[1];
  EXPECT_EQ(old.Region.ID, "ash");
  EXPECT_EQ(old.State, "unknown");
  EXPECT_EQ(old.PowerState, "off");
  EXPECT_EQ(old.SSHUser, "root");  // ours, image gone
  EXPECT_EQ(old.CreatedAt, models::TimePoint{});

  const auto& theirs = (*boxes)[2];
  EXPECT_EQ(theirs.State, "stopped");
  EXPECT_EQ(theirs.SSHUser, "");
  EXPECT_EQ(theirs.VCPU, 4);
  EXPECT_EQ(theirs.CostPerMonth, 0);
}

// "null" for both lists gives an empty result, not an error. Non-JSON output and a runner failure
// get distinct error prefixes.
TEST_F(HetznerTest, EmptyAndBadServerLists) {
  runner_->On({"server-type", "list", "-o", "json"}, "null");
  runner_->On({"server", "list", "-o", "json"}, "null");
  auto none = provider_->ListBoxes();
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  runner_->On({"server", "list", "-o", "json"}, "<html>502</html>");
  auto bad = provider_->ListBoxes();
  ASSERT_FALSE(bad);
  // rfind with position 0 only matches at the start, which makes this a starts-with check.
  EXPECT_EQ(bad.error().Message().rfind("failed to parse servers: ", 0), 0u);

  runner_->Fail({"server", "list", "-o", "json"}, "exit status 1: hcloud: unauthorized");
  auto failed = provider_->ListBoxes();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(),
            "failed to list servers: exit status 1: hcloud: unauthorized");
}

// The image name is resolved to the id of the build matching the size's architecture, so cax11
// gets the Arm id 114690389. An empty location drops --location. Ports add a firewall named after
// the box. The label is always the last argument.
TEST_F(HetznerTest, CreateArgumentsFollowTheOptions) {
  runner_->On({"image", "list", "-o", "json", "--type", "system"}, kImages);
  runner_->OnPrefix({"server", "create"}, "Server 1 created");
  runner_->OnPrefix({"firewall"}, "ok");

  struct Case {
    const char* name;
    std::string location, size, image;
    std::vector<int> ports;
    Args expected;
  };
  const Case cases[] = {
      {"plain",
       "fsn1",
       "cx22",
       "debian-12",
       {},
       {"server", "create", "--name", "web", "--type", "cx22", "--image", "5924233", "--location",
        "fsn1", "--label", "ManagedBy=SKERRYMOOR"}},
      {"arm image id, no location",
       "",
       "cax11",
       "ubuntu-24.04",
       {},
       {"server", "create", "--name", "web", "--type", "cax11", "--image", "114690389", "--label",
        "ManagedBy=SKERRYMOOR"}},
      {"ports make a firewall",
       "nbg1",
       "cx22",
       "ubuntu-24.04",
       {80, 443},
       {"server", "create", "--name", "web", "--type", "cx22", "--image", "114690387", "--location",
        "nbg1", "--firewall", "skerrymoor-web-fw", "--label", "ManagedBy=SKERRYMOOR"}},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(provider_->CreateBox("web", "", c.location, c.size, c.image, "", c.ports))
        << c.name;
    EXPECT_EQ(runner_->Calls().back(), c.expected) << c.name;
  }

  // The three rules of the firewall case: 22 first, then the extra ports.
  std::vector<Args> rules;
  // Only the firewall case adds rules, so three are expected: 22, then 80, then 443. Index 8 is
  // the port value, which follows "--port" at index 7.
  for (const auto& call : runner_->Calls()) {
    if (call.size() > 1 && call[0] == "firewall" && call[1] == "add-rule") {
      rules.push_back(call);
    }
  }
  ASSERT_EQ(rules.size(), 3u);
  EXPECT_EQ(rules[0],
            (Args{"firewall", "add-rule", "skerrymoor-web-fw", "--direction", "in", "--protocol",
                  "tcp", "--port", "22", "--source-ips", "0.0.0.0/0", "--source-ips", "::/0"}));
  EXPECT_EQ(rules[2][8], "443");
}

// The script is written to a temporary file passed as --user-data-from-file, and the recorded key
// adds --ssh-key. The create is scripted to fail, so the error must wrap the tool's message. An
// unknown image then fails validation before any create is attempted.
TEST_F(HetznerTest, CreateWithScriptAndSSHKeyAndFailures) {
  runner_->On({"image", "list", "-o", "json", "--type", "system"}, kImages);
  runner_->On({"ssh-key", "list", "-o", "json"}, R"json([{"name": "skerrymoor"}])json");
  ASSERT_TRUE(provider_->EnsureSSHKey("skerrymoor", "ssh-ed25519 AAAA"));
  std::string scriptPath;
  // The handler runs while the script file still exists, so it checks the contents there and keeps
  // the path for the existence check afterwards.
  runner_->OnPrefix({"server", "create"}, [&](const Args& args) {
    auto it = std::find(args.begin(), args.end(), "--user-data-from-file");
    EXPECT_NE(it, args.end());
    if (it != args.end()) {
      scriptPath = *(it + 1);
      EXPECT_EQ(platform::ReadFile(scriptPath).value_or(""), "#!/bin/sh\necho hi\n");
    }
    EXPECT_NE(std::find(args.begin(), args.end(), "--ssh-key"), args.end());
    return CommandResult{"", common::Error("exit status 1: hcloud: server name is already used")};
  });
  auto st =
      provider_->CreateBox("web", "", "fsn1", "cx22", "debian-12", "#!/bin/sh\necho hi\n", {});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(),
            "failed to create server: exit status 1: hcloud: server name is already used");
  EXPECT_FALSE(scriptPath.empty());
  EXPECT_FALSE(std::filesystem::exists(scriptPath));  // removed on the failure path too

  auto unknown = provider_->CreateBox("web", "", "fsn1", "cx22", "plan9", "", {});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().Message(),
            "image validation failed: image 'plan9' not found in Hetzner");
}

// hcloud 1.30 prints no architecture: an Arm image cannot be told from the
// x86 one of the same name, so an Arm rent stops before anything is created,
// while an x86 rent goes by name (the tool takes the x86 image).
TEST_F(HetznerTest, ArmWithToolThatPrintsNoArchitectureStopsBeforeCreating) {
  runner_->On({"image", "list", "-o", "json", "--type", "system"}, R"json([
    {"id": 114690387, "name": "ubuntu-24.04"},
    {"id": 114690389, "name": "ubuntu-24.04"}
  ])json");
  runner_->OnPrefix({"server", "create"}, "Server 1 created");
  runner_->OnPrefix({"firewall"}, "ok");

  auto arm = provider_->CreateBox("web", "", "fsn1", "cax11", "ubuntu-24.04", "", {80});
  ASSERT_FALSE(arm);
  EXPECT_EQ(arm.error().Message(), kHetznerArmNeedsNewerTool);
  // Checking every recorded call shows that not even the port-80 firewall was made, so the
  // architecture check comes before anything is created.
  for (const auto& call : runner_->Calls()) {
    EXPECT_NE(call.front(), "server") << "created a server";
    EXPECT_NE(call.front(), "firewall") << "created a firewall";
  }

  ASSERT_TRUE(provider_->CreateBox("web", "", "fsn1", "cx22", "ubuntu-24.04", "", {}));
  EXPECT_EQ(runner_->Calls().back(),
            (Args{"server", "create", "--name", "web", "--type", "cx22", "--image", "ubuntu-24.04",
                  "--location", "fsn1", "--label", "ManagedBy=SKERRYMOOR"}));
}

// An image name the tool lists only as an x86 build: an Arm server of it
// would be refused by Hetzner, so nothing is created.
TEST_F(HetznerTest, ArmSizeWithAnImageThatHasOnlyAnX86BuildStopsBeforeCreating) {
  runner_->On({"image", "list", "-o", "json", "--type", "system"}, kImages);
  runner_->OnPrefix({"server", "create"}, "Server 1 created");
  runner_->OnPrefix({"firewall"}, "ok");

  auto arm = provider_->CreateBox("web", "", "fsn1", "cax11", "fedora-40", "", {80});
  ASSERT_FALSE(arm);
  // Is checks the error kind, so a caller can tell this refusal apart from other failures, and the
  // message names the image.
  EXPECT_TRUE(arm.error().Is(kHetznerNoBuildForArch)) << arm.error().Message();
  EXPECT_EQ(arm.error().Message(), "image fedora-40 has no Arm build on Hetzner");
  for (const auto& call : runner_->Calls()) {
    EXPECT_NE(call.front(), "server") << "created a server";
    EXPECT_NE(call.front(), "firewall") << "created a firewall";
  }
}

// Names come back once each, in first-seen order, so ubuntu-24.04 appears only once. fedora-40 is
// new to the catalog and is added with the display name "Fedora 40" and the user root. The bool
// argument picks Arm when true, which is why true returns 114690389. A later failure to list
// images does not make ValidateImage fail.
TEST_F(HetznerTest, ImagesAndValidation) {
  runner_->On({"image", "list", "-o", "json", "--type", "system"}, kImages);
  auto names = provider_->GetImages();
  ASSERT_TRUE(names);
  EXPECT_EQ(*names, (std::vector<std::string>{"ubuntu-24.04", "debian-12", "fedora-40"}));
  auto entry = db_->GetImageByProvider("hetzner", "fedora-40");  // new to the catalog
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->DisplayName, "Fedora 40");
  EXPECT_EQ(entry->SSHUser, "root");

  EXPECT_EQ(provider_->getImageID("ubuntu-24.04", true).value(), 114690389);
  EXPECT_EQ(provider_->getImageID("debian-12", true).value(), 5924233);  // x86 only: second pass
  EXPECT_EQ(provider_->getImageID("nope", false).error().Message(),
            "image nope not found for arch x86");

  runner_->Fail({"image", "list", "-o", "json", "--type", "system"}, "exit status 1: timeout");
  EXPECT_TRUE(provider_->ValidateImage("anything", "fsn1"));
}

// The location is matched regardless of case, so cax11's "FSN1" price counts for "FSN1". The
// offer's region ID comes out lowercased, and "Shared" becomes "shared". Offers follow the type
// list's order, and cpx11's "n/a" price becomes 0.
TEST_F(HetznerTest, OffersOfALocation) {
  runner_->On({"server-type", "list", "-o", "json"}, kServerTypes);
  auto upper = provider_->ListOffers("FSN1");
  ASSERT_TRUE(upper) << upper.error().Message();
  ASSERT_EQ(upper->size(), 3u);  // ccx13 has no fsn1 price
  const auto& cx22 = (*upper)[0];
  EXPECT_EQ(cx22.ProviderSKU, "cx22");
  EXPECT_EQ(cx22.Region.ID, "fsn1");
  EXPECT_EQ(cx22.Arch, "x86");
  EXPECT_EQ(cx22.Perf, "shared");
  EXPECT_EQ(cx22.DiskType, "ssd");
  EXPECT_DOUBLE_EQ(cx22.DiskGb, 40);
  EXPECT_DOUBLE_EQ(cx22.PricePerHour, 0.006);
  const auto& cax11 = (*upper)[1];
  EXPECT_EQ(cax11.Arch, "arm");  // no architecture member: the cax rule
  EXPECT_EQ(cax11.Perf, "shared");
  EXPECT_EQ((*upper)[2].PricePerHour, 0);  // "n/a"

  // The lowercase query reuses the cache written under a lowercased key, so the runner has still
  // been called once.
  auto lower = provider_->ListOffers("fsn1");
  ASSERT_TRUE(lower);
  EXPECT_EQ(runner_->CallCount(), 1u);
  EXPECT_TRUE(db_->GetCache("hetzner:offers:fsn1"));

  // Only ccx13 has an ash price, so it is the single offer there, and its cpu_type makes it
  // dedicated.
  auto ash = provider_->ListOffers("ash");
  ASSERT_TRUE(ash);
  ASSERT_EQ(ash->size(), 1u);
  EXPECT_EQ((*ash)[0].Perf, "dedicated");
}

// The description becomes the region name, while the city and coordinates are copied as given. The
// second call is served from the cache without the runner.
TEST_F(HetznerTest, RegionsKeepTheToolsCoordinates) {
  runner_->On({"location", "list", "-o", "json"}, R"json([
    {"name": "fsn1", "description": "Falkenstein DC Park 1", "city": "Falkenstein",
     "country": "DE", "latitude": 50.47612, "longitude": 12.370071}])json");
  auto regions = provider_->GetRegions();
  ASSERT_TRUE(regions);
  ASSERT_EQ(regions->size(), 1u);
  EXPECT_EQ((*regions)[0].Name, "Falkenstein DC Park 1");
  EXPECT_EQ((*regions)[0].GeoCity, "Falkenstein");
  EXPECT_DOUBLE_EQ((*regions)[0].Latitude, 50.47612);
  ASSERT_TRUE(provider_->GetRegions());
  EXPECT_EQ(runner_->CallCount(), 1u);
}

}  // namespace
}  // namespace skerrymoor::cloud
