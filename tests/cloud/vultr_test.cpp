/*
 * Checks the Vultr provider and its key helpers against a scripted command runner, a fake clock, a
 * fake console and an in-memory database, so no real tool is launched. The fixture points HOME,
 * USERPROFILE and APPDATA into a fresh temporary directory and unsets VULTR_API_KEY, so every key
 * lookup, config file and key backup touches only files the test owns. Each test registers canned
 * answers or failures for exact argument lists or prefixes on the runner, then calls the provider.
 * It checks the returned values, the calls the runner recorded, the files written and the cache.
 * The free functions for parsing, redaction and log scrubbing are tested without the fixture.
 */
#include "cloud/vultr.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <list>

#include "cloud/fake_console.h"
#include "cloud/fake_runner.h"
#include "db/db.h"
#include "platform/env.h"
#include "platform/files.h"

namespace skerrymoor::cloud {
namespace {

namespace fs = std::filesystem;
using testing::FakeConsole;
using testing::FakeRunner;
using Args = std::vector<std::string>;

// Operating-system list in the tool's JSON shape. The two ids are what names resolve to, so
// "Debian 12 x64 (bookworm)" must become "2136" in the create call and "Ubuntu 24.04 LTS x64" must
// become "2284".
constexpr const char* kOS = R"json({"os": [
  {"id": 2136, "name": "Debian 12 x64 (bookworm)", "arch": "x64", "family": "debian"},
  {"id": 2284, "name": "Ubuntu 24.04 LTS x64", "arch": "x64", "family": "ubuntu"}],
  "meta": {"total": 2}})json";

// Four plans. Three list ewr among their locations, one of them as upper-case "EWR", and
// ListOffers("EWR") is expected to return exactly those three and leave out the fra-only plan. The
// vhp plan gives monthly_cost as the string "6", and it must still be priced as 6.
constexpr const char* kPlans = R"json({"plans": [
  {"id": "vc2-1c-1gb", "vcpu_count": 1, "ram": 1024, "disk": 25, "disk_count": 1,
   "bandwidth": 1024, "monthly_cost": 5, "type": "vc2", "locations": ["EWR", "ams"]},
  {"id": "vdc-2c-8gb", "vcpu_count": 2, "ram": 8192, "disk": 110, "monthly_cost": 60,
   "type": "vdc", "locations": ["ewr"]},
  {"id": "vhp-1c-1gb-amd", "vcpu_count": 1, "ram": 1024, "disk": 25, "monthly_cost": "6",
   "type": "vhp", "locations": ["ewr"]},
  {"id": "vc2-2c-4gb", "vcpu_count": 2, "ram": 4096, "disk": 80, "monthly_cost": 20,
   "type": "vc2", "locations": ["fra"]}]})json";

class VultrTest : public ::testing::Test {
 protected:
  // The temporary directory must exist before Home() is used, and the environment is redirected
  // before the provider is built. The std::list keeps each ScopedEnv at a fixed address while more
  // are added.
  void SetUp() override {
    auto dir = platform::TempDir::Create("skerrymoor-vultr-test-");
    ASSERT_TRUE(dir);
    dir_.emplace(std::move(*dir));
    fs::create_directories(Home());
    envs_.emplace_back("APPDATA", (dir_->Path() / "appdata").string());
    envs_.emplace_back("HOME", Home().string());
    envs_.emplace_back("USERPROFILE", Home().string());
    // With the variable unset, any key has to come from files under the temporary home.
    // KeyReachesTheToolThroughItsEnvironment relies on this when it expects no key at all before
    // it writes one.
    envs_.emplace_back("VULTR_API_KEY", std::nullopt);
    // ":memory:" gives each test an empty database, and OffersOfARegion reads the offers cache
    // entry back from it.
    auto opened = db::DB::New(":memory:");
    ASSERT_TRUE(opened);
    db_ = std::move(*opened);
    runner_ = std::make_shared<FakeRunner>();
    // The provider shares the runner so tests can script it and then inspect its calls. It gets
    // the fake clock by pointer so cache expiry follows clock_.Advance. toolInstalled always
    // answers true, so no test stops at the tool check.
    provider_ =
        std::make_unique<VultrProvider>(db_.get(), VultrDeps{.runner = runner_,
                                                             .clock = &clock_,
                                                             .toolInstalled = [] { return true; },
                                                             .console = console_.IO()});
  }

  fs::path Home() const { return dir_->Path() / "home"; }
  fs::path YAML() const { return Home() / ".vultr-cli.yaml"; }
  // Tests expect backupVultrAPIKey, and a successful sign-in, to store the bare key at this path
  // under the APPDATA directory set in SetUp.
  fs::path Backup() const {
    return dir_->Path() / "appdata" / "vexholt" / "skerrymoor" / "vultr-api-key";
  }

  // The input and the secret are queued on the fake console before Authenticate runs, so its
  // prompts read them instead of waiting; every test passes "n\n" as the typed input.
  common::Status SignIn(const std::string& input, std::optional<std::string> secret) {
    console_.Type(input, std::move(secret));
    return provider_->Authenticate();
  }

  std::optional<platform::TempDir> dir_;
  std::list<platform::ScopedEnv> envs_;
  std::unique_ptr<db::DB> db_;
  std::shared_ptr<FakeRunner> runner_;
  platform::FakeClock clock_;
  FakeConsole console_;  // the provider's console refers to it
  // Declared last, so it is destroyed first, before the console, clock and runner it refers to;
  // members are destroyed in reverse order of declaration.
  std::unique_ptr<VultrProvider> provider_;
};

// The cases cover the "api-key" and "api_key" spellings, skipping a commented-out line, stripping
// quotes, CRLF endings and extra spaces, and returning "" for a file without the key, for empty
// text and for a key with no value. redactAPIKey keeps only the last four characters of a longer
// key, so "ABCDEFGH1234" becomes "****1234", while "ABCD" and "" both become "****".
TEST(VultrKeyTest, ParsesTheConfigurationFile) {
  struct Case {
    const char* yaml;
    const char* key;
  };
  const Case cases[] = {
      {"api-key: ABCD1234\n", "ABCD1234"},
      {"# api-key: COMMENTED\napi_key: \"QUOTED9\"\r\n", "QUOTED9"},
      {"\n  api-key:   spaced  \n", "spaced"},
      {"output: json\n", ""},
      {"", ""},
      {"api-key:\n", ""},
  };
  for (const auto& c : cases) {
    // Streaming the YAML names the failing case in the output.
    EXPECT_EQ(parseVultrAPIKey(c.yaml), c.key) << c.yaml;
  }
  EXPECT_EQ(redactAPIKey("ABCDEFGH1234"), "****1234");
  EXPECT_EQ(redactAPIKey("ABCD"), "****");
  EXPECT_EQ(redactAPIKey(""), "****");
}

// withVultrAPIEnv returns the variables to add to the tool's environment. It returns nothing while
// no key exists, and the config file's key once the YAML holds one. It returns nothing again once
// VULTR_API_KEY is set, because the tool already has the key then.
TEST_F(VultrTest, KeyReachesTheToolThroughItsEnvironment) {
  EXPECT_TRUE(withVultrAPIEnv().empty());  // no key anywhere

  ASSERT_TRUE(platform::WriteFile(YAML(), "api-key: FROMFILE99\n", platform::Access::kOwnerOnly));
  auto env = withVultrAPIEnv();
  ASSERT_EQ(env.size(), 1u);
  EXPECT_EQ(env[0].first, "VULTR_API_KEY");
  EXPECT_EQ(env[0].second, "FROMFILE99");

  // This ScopedEnv overrides the unset entry from SetUp for the rest of the test, and
  // resolveVultrAPIKey then reports "env" as the source.
  platform::ScopedEnv set("VULTR_API_KEY", "FROMENV");
  EXPECT_TRUE(withVultrAPIEnv().empty());
  EXPECT_EQ(resolveVultrAPIKey().value().source, "env");
}

TEST_F(VultrTest, MissingConfigurationIsRestoredFromTheBackup) {
  // The backup must not be readable by group or others. The check runs only outside Windows, where
  // these permission bits apply.
  ASSERT_TRUE(backupVultrAPIKey("BACKUPKEY1"));
#ifndef _WIN32
  EXPECT_EQ(fs::status(Backup()).permissions() & (fs::perms::group_all | fs::perms::others_all),
            fs::perms::none);
#endif
  // With no config file, ensureVultrYAML recreates it from the backup as the line "api-key:
  // BACKUPKEY1\n", again owner-only.
  ensureVultrYAML();
  EXPECT_EQ(platform::ReadFile(YAML()).value_or(""), "api-key: BACKUPKEY1\n");
#ifndef _WIN32
  EXPECT_EQ(fs::status(YAML()).permissions() & (fs::perms::group_all | fs::perms::others_all),
            fs::perms::none);
#endif
  // A file with a key of its own is left alone.
  ASSERT_TRUE(platform::WriteFile(YAML(), "api-key: MINE\n", platform::Access::kOwnerOnly));
  ensureVultrYAML();
  EXPECT_EQ(platform::ReadFile(YAML()).value_or(""), "api-key: MINE\n");
}

// When account info fails, Authenticate puts "API key validation failed: " in front of the
// runner's message and writes neither the YAML nor the backup, so a refused key is never stored.
TEST_F(VultrTest, SignInStoresAValidKeyAndDropsARefusedOne) {
  runner_->Fail({"account", "info"}, "exit status 1: invalid API key");
  auto refused = SignIn("n\n", std::string("  BADKEY \r"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "API key validation failed: exit status 1: invalid API key");
  EXPECT_FALSE(fs::exists(YAML()));
  EXPECT_FALSE(fs::exists(Backup()));

  // Once account info answers, the key is stored twice: as a config line in the YAML and as the
  // bare key in the backup. The console output must not contain the key in clear.
  runner_->On({"account", "info"}, "{}");
  ASSERT_TRUE(SignIn("n\n", std::string("GOODKEY123")));
  EXPECT_EQ(platform::ReadFile(YAML()).value_or(""), "api-key: GOODKEY123\n");
  EXPECT_EQ(platform::ReadFile(Backup()).value_or(""), "GOODKEY123");
  EXPECT_EQ(console_.out.str().find("GOODKEY123"), std::string::npos);

  // A sign-in with no secret at all fails with its own message.
  auto empty = SignIn("n\n", std::nullopt);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().Message(), "no API key provided");
}

// IsAvailable and IsAuthenticated are expected to share cached account checks. The four checks at
// 0 and 30 seconds make two runner calls in total. After the runner is switched to failing and the
// clock reaches 61 seconds, the cache has expired, so the next check runs exactly one more call
// and sees the failure.
TEST_F(VultrTest, AccountChecksShareOneMinuteCache) {
  runner_->On({"account", "info"}, "{}");
  EXPECT_TRUE(provider_->IsAvailable());
  EXPECT_TRUE(provider_->IsAuthenticated());
  clock_.Advance(std::chrono::seconds(30));
  EXPECT_TRUE(provider_->IsAvailable());
  EXPECT_TRUE(provider_->IsAuthenticated());
  EXPECT_EQ(runner_->CallCount(), 2u);
  runner_->Fail({"account", "info"}, "exit status 1");
  clock_.Advance(std::chrono::seconds(31));
  EXPECT_FALSE(provider_->IsAvailable());
  EXPECT_EQ(runner_->CallCount(), 3u);
}

// The plans list is scripted as well, because a box's monthly cost is expected to come from its
// plan id, 5 for "vc2-1c-1gb". Instances a2 to a5 lack fields or carry a null tag list, and
// parsing must tolerate that.
TEST_F(VultrTest, ListsInstancesWithStatesPricesAndUsers) {
  runner_->On({"plans", "list", "--per-page", "500", "--output", "json"}, kPlans);
  runner_->On({"instance", "list", "--per-page", "500", "--output", "json"}, R"json({"instances": [
    {"id": "a1", "label": "web", "status": "active", "power_status": "running",
     "main_ip": "5.6.7.8", "vcpu_count": 1, "ram": 1024, "plan": "vc2-1c-1gb", "region": "ewr",
     "date_created": "2025-03-07T10:00:00+00:00", "tags": ["SKERRYMOOR"]},
    {"id": "a2", "label": "idle", "status": "active", "power_status": "stopped", "tags": []},
    {"id": "a3", "label": "new", "status": "pending", "power_status": "running"},
    {"id": "a4", "label": "held", "status": "suspended"},
    {"id": "a5", "label": "odd", "status": "resizing", "tags": null}], "meta": {}})json");
  auto boxes = provider_->ListBoxes();
  ASSERT_TRUE(boxes) << boxes.error().Message();
  ASSERT_EQ(boxes->size(), 5u);
  // The first instance is active and running, so it maps to "running" and "on". Its ram of 1024 MB
  // becomes 1.0 GB.
  EXPECT_EQ((*boxes)[0].State, "running");
  EXPECT_EQ((*boxes)[0].PowerState, "on");
  EXPECT_EQ((*boxes)[0].SSHUser, "root");
  EXPECT_DOUBLE_EQ((*boxes)[0].RAMGb, 1.0);
  EXPECT_DOUBLE_EQ((*boxes)[0].CostPerMonth, 5);
  EXPECT_EQ((*boxes)[0].Region.ID, "ewr");
  // Expected states for a2 to a5 in order. Active and stopped gives "stopped", pending gives
  // "creating", suspended gives "stopped", and the unlisted "resizing" gives "unknown". All of
  // them have power "off" and no SSH user.
  const std::pair<const char*, const char*> states[] = {
      {"stopped", "off"}, {"creating", "off"}, {"stopped", "off"}, {"unknown", "off"}};
  for (size_t i = 1; i < 5; ++i) {
    EXPECT_EQ((*boxes)[i].State, states[i - 1].first) << i;
    EXPECT_EQ((*boxes)[i].PowerState, states[i - 1].second) << i;
    EXPECT_EQ((*boxes)[i].SSHUser, "") << i;
  }

  runner_->On({"instance", "list", "--per-page", "500", "--output", "json"}, "[]");
  // A top-level array in place of an object is a parse error. rfind(prefix, 0) == 0 checks that
  // the message starts with that prefix.
  EXPECT_EQ(provider_->ListBoxes().error().Message().rfind("failed to parse instances: ", 0), 0u);
}

TEST_F(VultrTest, ListsFollowTheCursorToTheLastPage) {
  // Builds one page of the instance listing whose meta.links.next holds the cursor of the
  // following page; an empty next marks the last page.
  auto page = [](std::string ids, std::string next) {
    return R"json({"instances": [)json" + ids +
           R"json(], "meta": {"total": 3, "links": {"next": ")json" + next +
           R"json(", "prev": ""}}})json";
  };
  const Args first = {"instance", "list", "--per-page", "500", "--output", "json"};
  runner_->On({"plans", "list", "--per-page", "500", "--output", "json"}, kPlans);
  runner_->On(first, page(R"json({"id": "a1"}, {"id": "a2"})json", "-c2"));
  // The first cursor starts with "-", and the runner expects it joined to the option as the single
  // argument "--cursor=-c2".
  runner_->On({"instance", "list", "--per-page", "500", "--cursor=-c2", "--output", "json"},
              page(R"json({"id": "a3"})json", ""));
  auto boxes = provider_->ListBoxes();
  ASSERT_TRUE(boxes) << boxes.error().Message();
  ASSERT_EQ(boxes->size(), 3u);
  EXPECT_EQ((*boxes)[2].ID, "a3");

  // A later page that fails fails the whole list; a cursor that repeats ends it.
  runner_->Fail({"instance", "list", "--per-page", "500", "--cursor=-c2", "--output", "json"},
                "exit status 1");
  // The provider follows the same cursor, so the now failing second page fails the whole listing,
  // with a "failed to list instances: " prefix.
  EXPECT_EQ(provider_->ListBoxes().error().Message().rfind("failed to list instances: ", 0), 0u);
  // Both pages now name "same" as the next cursor. The listing is expected to stop after two pages
  // with two boxes instead of requesting "same" again.
  runner_->On(first, page(R"json({"id": "a1"})json", "same"));
  runner_->On({"instance", "list", "--per-page", "500", "--cursor=same", "--output", "json"},
              page(R"json({"id": "a2"})json", "same"));
  ASSERT_TRUE(provider_->ListBoxes());
  EXPECT_EQ(provider_->ListBoxes()->size(), 2u);
}

// EnsureSSHKey finds the existing key named "skerrymoor", and its id "key-1" has to appear later
// as --ssh-keys. The firewall group id "fg-9" comes from the group-create answer.
TEST_F(VultrTest, CreateUsesUserDataAndTheDocumentedFirewallForm) {
  runner_->On({"os", "list", "--output", "json"}, kOS);
  runner_->On({"ssh-key", "list", "--output", "json"},
              R"json({"ssh_keys": [{"id": "key-1", "name": "skerrymoor"}]})json");
  ASSERT_TRUE(provider_->EnsureSSHKey("skerrymoor", "ssh-ed25519 AAAA"));
  runner_->OnPrefix({"firewall", "group", "create"},
                    R"json({"firewall_group": {"id": "fg-9"}})json");
  runner_->OnPrefix({"firewall", "rule", "create"}, "{}");
  runner_->OnPrefix({"instance", "create"},
                    R"json({"instance": {"id": "i-1", "default_password": "x"}})json");

  ASSERT_TRUE(provider_->CreateBox("web", "", "ewr", "vc2-1c-1gb", "Debian 12 x64 (bookworm)",
                                   "#!/bin/sh\necho hi\n", {80, 443}));
  auto calls = runner_->Calls();
  // The create call resolves the OS name to "2136", tags the box SKERRYMOOR, passes the script
  // unchanged as --userdata and attaches the new firewall group.
  EXPECT_EQ(calls.back(), (Args{"instance",
                                "create",
                                "--label",
                                "web",
                                "--region",
                                "ewr",
                                "--plan",
                                "vc2-1c-1gb",
                                "--os",
                                "2136",
                                "--tags",
                                "SKERRYMOOR",
                                "--output",
                                "json",
                                "--ssh-keys",
                                "key-1",
                                "--userdata",
                                "#!/bin/sh\necho hi\n",
                                "--firewall-group",
                                "fg-9"}));
  std::vector<Args> rules;
  for (const auto& call : calls) {
    if (call.size() > 2 && call[0] == "firewall" && call[1] == "rule") {
      rules.push_back(call);
    }
  }
  ASSERT_EQ(rules.size(), 3u);
  EXPECT_EQ(rules[0],
            (Args{"firewall", "rule", "create", "--id", "fg-9", "--protocol", "tcp", "--port", "22",
                  "--subnet", "0.0.0.0", "--size", "0", "--ip-type", "v4"}));
  // Index 8 is the value after "--port" in the rule's argument list.
  EXPECT_EQ(rules[1][8], "80");
  EXPECT_EQ(rules[2][8], "443");
}

TEST_F(VultrTest, UnknownOSFailsBeforeAnyFirewall) {
  runner_->On({"os", "list", "--output", "json"}, kOS);
  // The OS is resolved before any firewall work. A call count of 1 means only the OS list ran and
  // no group or rule was created.
  auto st = provider_->CreateBox("web", "", "ewr", "vc2-1c-1gb", "Plan 9", "", {80});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "failed to resolve OS image: image 'Plan 9' not found");
  EXPECT_EQ(runner_->CallCount(), 1u);
}

TEST_F(VultrTest, OperatingSystemsByNameOrID) {
  runner_->On({"os", "list", "--output", "json"}, kOS);
  // GetOSID takes an id or an exact name. The family "ubuntu" is neither, so it finds nothing.
  EXPECT_EQ(provider_->GetOSID("2284").value(), "2284");
  EXPECT_EQ(provider_->GetOSID("Ubuntu 24.04 LTS x64").value(), "2284");
  EXPECT_FALSE(provider_->GetOSID("ubuntu"));
  EXPECT_TRUE(provider_->ValidateImage("2136", "ewr"));
  EXPECT_EQ(provider_->ValidateImage("x", "ewr").error().Message(), "image 'x' not found on Vultr");
  EXPECT_EQ(provider_->GetImages().value().size(), 2u);
}

// Offers in a region: the hourly price is the monthly cost divided by 730, so 5 a month gives
// 5/730, about 0.00685. Plan type vc2 counts as "shared", and vdc and vhp count as "dedicated".
TEST_F(VultrTest, OffersOfARegion) {
  runner_->On({"plans", "list", "--per-page", "500", "--output", "json"}, kPlans);
  auto offers = provider_->ListOffers("EWR");
  ASSERT_TRUE(offers) << offers.error().Message();
  ASSERT_EQ(offers->size(), 3u);
  EXPECT_NEAR((*offers)[0].PricePerHour, 5.0 / 730.0, 1e-12);
  EXPECT_EQ((*offers)[0].Perf, "shared");
  EXPECT_EQ((*offers)[1].Perf, "dedicated");
  EXPECT_EQ((*offers)[2].Perf, "dedicated");
  EXPECT_NEAR((*offers)[2].PricePerHour, 6.0 / 730.0, 1e-12);
  for (const auto& o : *offers) {
    EXPECT_EQ(o.Arch, "x86");
    EXPECT_EQ(o.DiskType, "ssd");
    EXPECT_EQ(o.Region.ID, "ewr");
  }
  // The lower-case region finds the cache entry written by the first call under
  // "vultr:offers:ewr", so the runner still shows its single call.
  ASSERT_TRUE(provider_->ListOffers("ewr"));
  EXPECT_EQ(runner_->CallCount(), 1u);
  EXPECT_TRUE(db_->GetCache("vultr:offers:ewr"));
}

// RedactArgsForLog replaces only the value after --userdata. RedactSecretsForLog masks the
// default_password value even when it holds an escaped quote, and leaves other fields, spacing and
// text without secrets unchanged.
TEST(VultrLogTest, SecretsStayOutOfTheLog) {
  EXPECT_EQ(
      RedactArgsForLog({"instance", "create", "--userdata", "PASSWORD=hunter2", "--label", "x"}),
      (Args{"instance", "create", "--userdata", "[redacted]", "--label", "x"}));
  EXPECT_EQ(RedactSecretsForLog(R"json({"id":"i-1","default_password": "p\"w","x":1})json"),
            R"json({"id":"i-1","default_password": "****","x":1})json");
  EXPECT_EQ(RedactSecretsForLog("no secrets"), "no secrets");
}

}  // namespace
}  // namespace skerrymoor::cloud
