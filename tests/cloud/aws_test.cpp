#include "cloud/aws.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "cloud/aws_catalog.h"
#include "cloud/aws_fixture.h"
#include "cloud/real_runners.h"
#include "platform/env.h"
#include "platform/files.h"

namespace skerrymoor::cloud {
namespace {

using testing::AWSProviderTest;
using testing::DescribeImageCall;
using ::testing::ElementsAre;
using testing::FakeRunner;
using ::testing::HasSubstr;
using testing::kSTSCall;
using testing::LatestAMICall;
using ::testing::MatchesRegex;
using testing::PricingCall;
using testing::TestDeps;

using Args = std::vector<std::string>;

const char* kQuery =
    "Reservations[*].Instances[*].{InstanceId:InstanceId,Name:Tags[?Key=='Name']|[0].Value,"
    "State:State.Name,InstanceType:InstanceType,PublicIpAddress:PublicIpAddress,"
    "PrivateIpAddress:PrivateIpAddress,AvailabilityZone:Placement.AvailabilityZone,"
    "KeyName:KeyName,ManagedBy:Tags[?Key=='ManagedBy']|[0].Value,ImageId:ImageId}";

const Args kRegionNames = {
    "ec2", "describe-regions", "--query", "Regions[*].RegionName", "--output", "json"};

Args DescribeInstances(const std::string& region) {
  return {"ec2", "describe-instances", "--region", region, "--query", kQuery, "--output", "json"};
}

Args SpecsCall(const std::string& region, const std::vector<std::string>& types) {
  Args a = {"ec2",
            "describe-instance-types",
            "--region",
            region,
            "--output",
            "json",
            "--query",
            "InstanceTypes[].{InstanceType:InstanceType,VCpus:VCpuInfo.DefaultVCpus,"
            "MemoryMiB:MemoryInfo.SizeInMiB}",
            "--instance-types"};
  a.insert(a.end(), types.begin(), types.end());
  return a;
}

// ---------------------------------------------------------------- environment

TEST(AWSCommandEnvTest, PagerAndPromptEntriesComeLastAndWin) {
  platform::ScopedEnv pager("AWS_PAGER", "less");
  platform::ScopedEnv prompt("AWS_CLI_AUTO_PROMPT", "on");
  auto env = awsCommandEnv();
  ASSERT_GE(env.size(), 2u);
  auto text = [](const auto& entry) {
    if constexpr (requires { entry.first; }) {
      return entry.first + "=" + entry.second.value_or("<unset>");
    } else {
      return std::string(entry);
    }
  };
  EXPECT_EQ(text(env[env.size() - 2]), "AWS_PAGER=");
  EXPECT_EQ(text(env[env.size() - 1]), "AWS_CLI_AUTO_PROMPT=off");

  platform::ProcessOptions o = AWSProvider::newAWSCommand({"configure", "get", "region"});
  EXPECT_THAT(o.argv, ElementsAre("aws", "configure", "get", "region"));
  ASSERT_GE(o.env.size(), 2u);
  EXPECT_EQ(o.env[o.env.size() - 2].first, "AWS_PAGER");
  EXPECT_EQ(o.env[o.env.size() - 2].second, "");
  EXPECT_EQ(o.env.back().first, "AWS_CLI_AUTO_PROMPT");
  EXPECT_EQ(o.env.back().second, "off");
}

// ---------------------------------------------------------------- account

TEST(AWSAccountTest, SignInAnswerIsCachedForSixtySeconds) {
  auto runner = std::make_shared<FakeRunner>();
  platform::FakeClock clock;
  auto provider = NewAWSProviderWith(nullptr, TestDeps(runner, &clock));
  runner->Then(kSTSCall, "{}", false);
  runner->Then(kSTSCall, "{\"Account\":\"1\"}", true);
  EXPECT_FALSE(provider->IsAuthenticated());
  clock.Advance(std::chrono::seconds(10));
  EXPECT_FALSE(provider->IsAuthenticated());
  EXPECT_EQ(runner->CountOf(kSTSCall), 1u);
  clock.Advance(std::chrono::seconds(51));
  EXPECT_TRUE(provider->IsAuthenticated());
  EXPECT_EQ(runner->CountOf(kSTSCall), 2u);
  EXPECT_TRUE(provider->IsAvailable());
  EXPECT_EQ(runner->CountOf(kSTSCall), 2u);
}

TEST(AWSAccountTest, MissingToolIsNotAvailable) {
  auto runner = std::make_shared<FakeRunner>();
  auto deps = TestDeps(runner);
  deps.toolInstalled = [] { return false; };
  auto provider = NewAWSProviderWith(nullptr, deps);
  EXPECT_FALSE(provider->IsInstalled());
  EXPECT_FALSE(provider->IsAvailable());
  EXPECT_TRUE(runner->Calls().empty());
}

TEST(AWSAccountTest, CurrentRegionPrefersTheEnvironmentThenTheToolThenUsEast1) {
  struct Case {
    std::optional<std::string> awsRegion, defaultRegion;
    std::optional<std::pair<std::string, bool>> tool;  // output, ok
    std::string want;
    std::string stored;
  } cases[] = {
      {"eu-central-1", "us-west-1", std::nullopt, "eu-central-1", "eu-central-1"},
      {std::nullopt, "us-west-1", std::nullopt, "us-west-1", "us-west-1"},
      {"  ", std::nullopt, std::pair{"eu-west-3\n", true}, "eu-west-3", "eu-west-3"},
      {std::nullopt, std::nullopt, std::pair{"\n", true}, "us-east-1", ""},
      {std::nullopt, std::nullopt, std::pair{"", false}, "us-east-1", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    auto runner = std::make_shared<FakeRunner>();
    auto deps = TestDeps(runner);
    deps.getEnv = [&](std::string_view name) -> std::optional<std::string> {
      if (name == "AWS_REGION") {
        return c.awsRegion;
      }
      if (name == "AWS_DEFAULT_REGION") {
        return c.defaultRegion;
      }
      return std::nullopt;
    };
    if (c.tool) {
      runner->Then({"configure", "get", "region"}, c.tool->first, c.tool->second);
    }
    auto provider = NewAWSProviderWith(nullptr, deps);
    auto region = provider->GetCurrentRegion();
    ASSERT_TRUE(region);
    EXPECT_EQ(*region, c.want);
    EXPECT_EQ(provider->CurrentRegionField(), c.stored);
    EXPECT_EQ(runner->Calls().size(), c.tool ? 1u : 0u);
  }
}

// ---------------------------------------------------------------- listing

class AWSBoxesTest : public AWSProviderTest {};

TEST_F(AWSBoxesTest, ListsEveryRegion) {
  runner->Then(kRegionNames, R"(["eu-west-1","ap-south-1"])");
  runner->Then(DescribeInstances("ap-south-1"), "An error occurred (AuthFailure)", false);
  runner->Then(DescribeInstances("eu-west-1"), R"([
    [{"InstanceId":"i-1","Name":"web","State":"running","InstanceType":"t3.micro",
      "PublicIpAddress":"1.2.3.4","PrivateIpAddress":"10.0.0.1","AvailabilityZone":"eu-west-1b",
      "KeyName":"skerrymoor-key","ManagedBy":"SKERRYMOOR","ImageId":"ami-1"},
     {"InstanceId":"i-2","Name":null,"State":"stopping","InstanceType":"m6g.large",
      "PublicIpAddress":null,"AvailabilityZone":"eu-west-1a","ManagedBy":null,"ImageId":"ami-2"}],
    [{"InstanceId":"i-3","Name":"old","State":"terminated","InstanceType":"t3.micro"},
     {"InstanceId":"i-4","Name":"new","State":"pending","InstanceType":"t3.micro",
      "ManagedBy":"skerrymoor","ImageId":"ami-4"},
     {"InstanceId":"i-5","Name":"odd","State":"rebooting","InstanceType":""}]
  ])");
  runner->Then(SpecsCall("eu-west-1", {"t3.micro", "m6g.large"}),
               R"([{"InstanceType":"t3.micro","VCpus":2,"MemoryMiB":1024},
                   {"InstanceType":"m6g.large","VCpus":2.0,"MemoryMiB":"8192"}])");
  runner->Then({"ec2", "describe-images", "--image-ids", "ami-1", "--region", "eu-west-1",
                "--query", "Images[0].Name", "--output", "text"},
               "ubuntu/images/hvm-ssd-gp3/ubuntu-noble-24.04-amd64-server-20250101\n");
  runner->Then(PricingCall("EU (Ireland)"), "", false);
  runner->Then(PricingCall("Asia Pacific (Mumbai)"), "", false);

  auto boxes = provider->ListBoxes();
  ASSERT_TRUE(boxes);
  ASSERT_EQ(boxes->size(), 4u);
  const models::Box& web = (*boxes)[0];
  EXPECT_EQ(web.ID, "i-1");
  EXPECT_EQ(web.Name, "web");
  EXPECT_EQ(web.ResourceGroup, "eu-west-1b");
  EXPECT_EQ(web.Cloud, "aws");
  EXPECT_EQ(web.Region.ID, "eu-west-1");
  EXPECT_EQ(web.Region.Name, "eu-west-1");
  EXPECT_EQ(web.Region.GeoCity, "");
  EXPECT_EQ(web.State, "running");
  EXPECT_EQ(web.PowerState, "on");
  EXPECT_EQ(web.PublicIP, "1.2.3.4");
  EXPECT_EQ(web.SSHUser, "ubuntu");
  EXPECT_EQ(web.VCPU, 2);
  EXPECT_DOUBLE_EQ(web.RAMGb, 1.0);
  EXPECT_EQ(web.VMSize, "t3.micro");
  EXPECT_DOUBLE_EQ(web.CostPerMonth, 0.0104 * 1.1 * 730);

  const models::Box& unnamed = (*boxes)[1];
  EXPECT_EQ(unnamed.Name, "i-2");
  EXPECT_EQ(unnamed.State, "stopped");
  EXPECT_EQ(unnamed.PowerState, "off");
  EXPECT_EQ(unnamed.SSHUser, "");  // not ours: no image lookup
  EXPECT_DOUBLE_EQ(unnamed.RAMGb, 8.0);
  EXPECT_DOUBLE_EQ(unnamed.CostPerMonth, 0);  // no price known for m6g.large

  EXPECT_EQ((*boxes)[2].ID, "i-4");
  EXPECT_EQ((*boxes)[2].State, "creating");
  EXPECT_EQ((*boxes)[2].SSHUser, "");  // the marker is case-sensitive
  EXPECT_EQ((*boxes)[3].State, "unknown");
  EXPECT_EQ((*boxes)[3].PowerState, "off");
}

TEST_F(AWSBoxesTest, RegionListFailureFallsBackToFiveRegions) {
  for (const char* output : {"", "<html>"}) {
    Restart();
    runner->Then(kRegionNames, output, std::string(output).empty() ? false : true);
    std::vector<std::string> fallback = {"us-east-1", "us-west-2", "eu-west-1", "ap-southeast-1",
                                         "ap-northeast-1"};
    for (const auto& region : fallback) {
      runner->Then(DescribeInstances(region), "[]");
    }
    auto boxes = provider->ListBoxes();
    ASSERT_TRUE(boxes);
    EXPECT_TRUE(boxes->empty());
    for (const auto& region : fallback) {
      EXPECT_EQ(runner->CountOf(DescribeInstances(region)), 1u) << region;
    }
  }
}

// A region that does not answer keeps the boxes it had at its last listing
// (they vanished from the table as if deleted); no region answering (signed
// out, offline) fails the listing instead of reading as "no boxes".
TEST_F(AWSBoxesTest, ARegionThatCannotBeListedKeepsItsLastBoxes) {
  const std::string one =
      R"([[{"InstanceId":"i-1","Name":"web","State":"running","InstanceType":"t3.micro",
            "AvailabilityZone":"us-east-2a"}]])";
  runner->Otherwise([](const Args&) { return CommandResult{"", common::Error("no answer")}; });
  runner->Then(kRegionNames, R"(["eu-west-1","us-east-2"])");
  runner->Then(DescribeInstances("eu-west-1"), "[]");
  runner->Then(DescribeInstances("us-east-2"), one);
  auto ids = [](const std::vector<models::Box>& boxes) {
    std::vector<std::string> out;
    for (const auto& b : boxes) {
      out.push_back(b.ID);
    }
    return out;
  };
  auto first = provider->ListBoxes();
  ASSERT_TRUE(first) << first.error().Message();
  EXPECT_EQ(ids(*first), std::vector<std::string>{"i-1"});

  runner->Then(DescribeInstances("us-east-2"), "RequestLimitExceeded", false);
  auto partial = provider->ListBoxes();
  ASSERT_TRUE(partial) << partial.error().Message();
  EXPECT_EQ(ids(*partial), std::vector<std::string>{"i-1"});

  runner->Then(DescribeInstances("eu-west-1"), "ExpiredToken", false);
  auto none = provider->ListBoxes();
  ASSERT_FALSE(none);
  EXPECT_THAT(none.error().Message(), HasSubstr("no region's instances could be listed"));

  Restart();
  runner->Then(kRegionNames, "", false);
  runner->OnPrefix({"ec2", "describe-instances"}, [](const Args&) {
    return CommandResult{"ExpiredToken", common::Error("exit status 255")};
  });
  EXPECT_FALSE(provider->ListBoxes());
}

TEST_F(AWSBoxesTest, BadInstanceOutputFailsOnlyThatRegion) {
  for (const char* bad : {"{\"Reservations\":[]}", "[[{\"InstanceId\":", "not json"}) {
    Restart();
    runner->Then(DescribeInstances("eu-west-1"), bad);
    auto boxes = provider->listBoxesInRegion("eu-west-1");
    EXPECT_FALSE(boxes) << bad;
  }
  Restart();
  // null reservations and non-object entries are skipped, not fatal.
  runner->Then(DescribeInstances("eu-west-1"), R"([null, [null, 5]])");
  runner->Then(PricingCall("EU (Ireland)"), "", false);
  auto boxes = provider->listBoxesInRegion("eu-west-1");
  ASSERT_TRUE(boxes);
  EXPECT_TRUE(boxes->empty());
}

TEST(AWSGateTest, AtMostFiveRegionsAreQueriedAtOnce) {
  const int regions = 17;
  std::vector<std::string> names;
  for (int i = 0; i < regions; ++i) {
    names.push_back("\"r-" + std::to_string(i) + "\"");
  }
  auto runner = std::make_shared<FakeRunner>();
  runner->On(kRegionNames, "[" + common::Join(names, ",") + "]");
  // Each region call waits until five are inside at once (or all have started).
  runner->OnPrefixGated({"ec2", "describe-instances"}, "[]", 5, regions);
  auto provider = NewAWSProviderWith(nullptr, TestDeps(runner));
  auto boxes = provider->ListBoxes();
  ASSERT_TRUE(boxes);
  EXPECT_EQ(runner->PeakConcurrent(), 5);
}

TEST_F(AWSBoxesTest, InstanceTypeSpecsAreAskedInChunksOfFifty) {
  std::vector<std::string> types;
  for (int i = 0; i < 120; ++i) {
    types.push_back("x" + std::to_string(i) + ".large");
  }
  std::vector<std::string> a(types.begin(), types.begin() + 50);
  std::vector<std::string> b(types.begin() + 50, types.begin() + 100);
  std::vector<std::string> c(types.begin() + 100, types.end());
  runner->Then(SpecsCall("us-east-1", a),
               R"([{"InstanceType":"x0.large","VCpus":4,"MemoryMiB":3072}])");
  runner->Then(SpecsCall("us-east-1", b), "boom", false);
  runner->Then(SpecsCall("us-east-1", c), "not json");
  auto specs = provider->fetchInstanceTypeSpecs("us-east-1", types);
  ASSERT_EQ(specs.size(), 1u);
  EXPECT_EQ(specs["x0.large"].VCPU, 4);
  EXPECT_DOUBLE_EQ(specs["x0.large"].RAMGb, 3.0);
  EXPECT_EQ(runner->Calls().size(), 3u);
  EXPECT_TRUE(provider->fetchInstanceTypeSpecs("us-east-1", {}).empty());
  EXPECT_EQ(runner->Calls().size(), 3u);
}

TEST_F(AWSBoxesTest, LoginUserFromTheImageNameWithoutAStore) {
  struct Case {
    const char* name;
    const char* user;
  } cases[] = {{"debian-12-amd64-2025", "admin"}, {"RHEL-9.4_HVM", "ec2-user"},
               {"al2023-ami-2023.6", "ec2-user"}, {"Rocky-9-EC2-Base", "rocky"},
               {"archlinux-2025", "arch"},        {"kali-last-snapshot", "kali"},
               {"something-else", "ec2-user"},    {"openSUSE-Leap", "ec2-user"}};
  for (const Case& c : cases) {
    Args call = {"ec2",       "describe-images", "--image-ids",    "ami-x",    "--region",
                 "us-east-1", "--query",         "Images[0].Name", "--output", "text"};
    Restart();
    runner->Then(call, c.name);
    EXPECT_EQ(provider->detectSSHUser("ami-x", "us-east-1"), c.user) << c.name;
  }
  Restart();
  Args call = {"ec2",       "describe-images", "--image-ids",    "ami-y",    "--region",
               "us-east-1", "--query",         "Images[0].Name", "--output", "text"};
  runner->Then(call, "", false);
  EXPECT_EQ(provider->detectSSHUser("ami-y", "us-east-1"), "ec2-user");
}

TEST_F(AWSBoxesTest, DeleteStartAndStopAddressTheZonesRegion) {
  struct Case {
    std::function<common::Status(AWSProvider&)> call;
    const char* command;
  } cases[] = {
      {[](AWSProvider& p) { return p.DeleteBoxByID("i-9", "ap-southeast-2c"); },
       "terminate-instances"},
      {[](AWSProvider& p) { return p.PowerOnByID("i-9", "ap-southeast-2c"); }, "start-instances"},
      {[](AWSProvider& p) { return p.PowerOffByID("i-9", "ap-southeast-2c"); }, "stop-instances"},
  };
  for (const Case& c : cases) {
    Args want = {"ec2", c.command, "--instance-ids", "i-9", "--region", "ap-southeast-2"};
    runner->Then(want, "{}", true);
    EXPECT_TRUE(c.call(*provider)) << c.command;
    EXPECT_EQ(runner->Calls().back(), want);
    runner->Then(want, "UnauthorizedOperation", false);
    EXPECT_FALSE(c.call(*provider)) << c.command;
  }
}

// ---------------------------------------------------------------- key pair and security group

class AWSCreateTest : public AWSBoxesTest {
 protected:
  void SetUp() override {
    runner = std::make_shared<FakeRunner>();
    auto dir = platform::TempDir::Create("aws-test-");
    ASSERT_TRUE(dir);
    configDir.emplace(std::move(*dir));
    auto deps = TestDeps(runner);
    std::filesystem::path cfg = configDir->Path() / "cfg";
    deps.configDir = [cfg]() -> common::Result<std::filesystem::path> { return cfg; };
    provider = NewAWSProviderWith(nullptr, deps);
  }
  std::filesystem::path Pem(const std::string& region = "eu-west-1") {
    return configDir->Path() / "cfg" / ("skerrymoor-aws-" + region + ".pem");
  }

  std::optional<platform::TempDir> configDir;
};

const Args kDescribeKey = {"ec2",      "describe-key-pairs", "--key-names", "skerrymoor-key",
                           "--region", "eu-west-1",          "--output",    "json"};
const Args kCreateKey = {
    "ec2",       "create-key-pair", "--key-name",  "skerrymoor-key", "--region",
    "eu-west-1", "--query",         "KeyMaterial", "--output",       "text"};
Args CreateGroup(const std::string& box) {
  return {"ec2",           "create-security-group",
          "--group-name",  "skerrymoor-" + box,
          "--description", "SKERRYMOOR security group of box " + box,
          "--region",      "eu-west-1",
          "--output",      "json"};
}
Args DescribeGroup(const std::string& box) {
  return {"ec2",           "describe-security-groups",
          "--group-names", "skerrymoor-" + box,
          "--region",      "eu-west-1",
          "--output",      "json"};
}
Args DeleteGroup(const std::string& id) {
  return {"ec2", "delete-security-group", "--group-id", id, "--region", "eu-west-1"};
}

Args Ingress(const std::string& group, int port) {
  return {"ec2",        "authorize-security-group-ingress",
          "--group-id", group,
          "--protocol", "tcp",
          "--port",     std::to_string(port),
          "--cidr",     "0.0.0.0/0",
          "--region",   "eu-west-1"};
}

// A new group "sg-1" for `box`, opening SSH and `ports`.
void NewGroup(FakeRunner& runner, const std::string& box, const std::vector<int>& ports) {
  runner.Then(CreateGroup(box), R"({"GroupId":"sg-1"})");
  runner.Then(Ingress("sg-1", 22), "{}");
  for (int port : ports) {
    runner.Then(Ingress("sg-1", port), "{}");
  }
}

// Answers the import call itself, checking the key file as it is then.
struct ImportSpy {
  FakeRunner::Handler Answer(bool ok) {
    return [this, ok](const Args& args) -> CommandResult {
      calls.push_back(args);
      EXPECT_EQ(args.size(), 8u);
      std::string material = args[5];
      EXPECT_THAT(material, MatchesRegex("fileb://.*skerrymoor-pubkey-.*\\.pub"));
      path = material.substr(std::string("fileb://").size());
      auto content = platform::ReadFile(path);
      EXPECT_TRUE(content);
      if (content) {
        seen = *content;
      }
      return {ok ? "{}" : "InvalidKey.Format",
              ok ? std::nullopt : std::optional(common::Error("exit status 254"))};
    };
  }
  std::vector<Args> calls;
  std::string path, seen;
};

TEST_F(AWSCreateTest, ExistingKeyPairIsKept) {
  runner->Then(kDescribeKey, "{\"KeyPairs\":[]}");
  ASSERT_TRUE(provider->EnsureKeyPair("eu-west-1"));
  EXPECT_EQ(provider->SSHKeyName(), "skerrymoor-key");
  EXPECT_EQ(runner->Calls().size(), 1u);
}

TEST_F(AWSCreateTest, UserKeyIsImportedFromATemporaryFileThatIsRemoved) {
  ImportSpy importer;
  runner->OnPrefix({"ec2", "import-key-pair"}, importer.Answer(true));
  auto p = NewAWSProviderWith(nullptr, TestDeps(runner));  // no config folder
  p->SetSSHKey("ssh-ed25519 AAAA user@host");
  runner->Then(kDescribeKey, "InvalidKeyPair.NotFound", false);
  ASSERT_TRUE(p->EnsureKeyPair("eu-west-1"));
  ASSERT_EQ(importer.calls.size(), 1u);
  EXPECT_THAT(importer.calls[0], ElementsAre("ec2", "import-key-pair", "--key-name",
                                             "skerrymoor-key", "--public-key-material",
                                             "fileb://" + importer.path, "--region", "eu-west-1"));
  EXPECT_EQ(importer.seen, "ssh-ed25519 AAAA user@host");
  EXPECT_FALSE(std::filesystem::exists(importer.path));
}

TEST_F(AWSCreateTest, FailedImportFallsBackToAGeneratedKeySavedOwnerOnly) {
  ImportSpy importer;
  runner->OnPrefix({"ec2", "import-key-pair"}, importer.Answer(false));
  provider->SetSSHKey("ssh-rsa BROKEN");
  runner->Then(kDescribeKey, "", false);
  runner->Then(kCreateKey, "-----BEGIN RSA PRIVATE KEY-----\nabc\n-----END RSA PRIVATE KEY-----\n");
  ASSERT_TRUE(provider->EnsureKeyPair("eu-west-1"));
  EXPECT_EQ(importer.calls.size(), 1u);
  EXPECT_EQ(runner->CountOf(kCreateKey), 1u);
  auto pem = platform::ReadFile(Pem());
  ASSERT_TRUE(pem);
  EXPECT_THAT(*pem, HasSubstr("BEGIN RSA PRIVATE KEY"));
#ifndef _WIN32  // Windows keeps the key private with an access list, not mode bits
  auto perms = std::filesystem::status(Pem()).permissions();
  EXPECT_EQ(perms & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
            std::filesystem::perms::none);
#endif
}

TEST_F(AWSCreateTest, WithoutAUserKeyAKeyPairIsGeneratedOrTheFailureReturned) {
  runner->Then(kDescribeKey, "", false);
  runner->Then(kCreateKey, "boom", false);
  auto st = provider->EnsureKeyPair("eu-west-1");
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().Message(), HasSubstr("failed to create key pair: "));
  EXPECT_FALSE(std::filesystem::exists(Pem()));

  runner->Then(kCreateKey, "PRIVATE");
  ASSERT_TRUE(provider->EnsureKeyPair("eu-west-1"));
  EXPECT_EQ(*platform::ReadFile(Pem()), "PRIVATE");
  // The private key comes through the runner's secret mode, never the logged one.
  EXPECT_EQ(runner->SecretCalls(), (std::vector<Args>{kCreateKey, kCreateKey}));
}

TEST_F(AWSCreateTest, EachRegionKeepsItsOwnGeneratedKey) {
  for (std::string region : {"eu-west-1", "us-east-2"}) {
    runner->Then({"ec2", "describe-key-pairs", "--key-names", "skerrymoor-key", "--region", region,
                  "--output", "json"},
                 "", false);
    runner->Then({"ec2", "create-key-pair", "--key-name", "skerrymoor-key", "--region", region,
                  "--query", "KeyMaterial", "--output", "text"},
                 "KEY OF " + region);
    ASSERT_TRUE(provider->EnsureKeyPair(region)) << region;
  }
  EXPECT_EQ(platform::ReadFile(Pem("eu-west-1")).value_or(""), "KEY OF eu-west-1");
  EXPECT_EQ(platform::ReadFile(Pem("us-east-2")).value_or(""), "KEY OF us-east-2");

  runner->Then({"ec2", "describe-key-pairs", "--key-names", "skerrymoor-key", "--region", "../x",
                "--output", "json"},
               "", false);
  EXPECT_FALSE(provider->EnsureKeyPair("../x"));  // a region never names a path
}

// Every box has a group of its own opening SSH and its own ports, so one
// box's ports never open another's (a shared group once opened a desktop's
// VNC port on every box of the region).
TEST_F(AWSCreateTest, EachBoxGetsAGroupOfItsOwnWithOnlyItsPorts) {
  runner->Then(CreateGroup("desk"), R"({"GroupId":"sg-desk"})");
  runner->Then(Ingress("sg-desk", 22), "{}");
  runner->Then(Ingress("sg-desk", 5901), "{}");
  runner->Then(CreateGroup("web"), R"({"GroupId":"sg-web"})");
  runner->Then(Ingress("sg-web", 22), "{}");
  runner->Then(Ingress("sg-web", 80), "{}");

  auto desk = provider->EnsureSecurityGroup("eu-west-1", "desk", {5901});
  ASSERT_TRUE(desk) << desk.error().Message();
  EXPECT_EQ(*desk, "sg-desk");
  auto web = provider->EnsureSecurityGroup("eu-west-1", "web", {22, 80, 80});
  ASSERT_TRUE(web) << web.error().Message();
  EXPECT_EQ(*web, "sg-web");
  EXPECT_EQ(runner->Calls(), (std::vector<Args>{CreateGroup("desk"), Ingress("sg-desk", 22),
                                                Ingress("sg-desk", 5901), CreateGroup("web"),
                                                Ingress("sg-web", 22), Ingress("sg-web", 80)}));
}

// A group left by an earlier box of the same name is replaced, never reused
// with whatever it opened; EC2 refuses to remove one a live box still uses.
TEST_F(AWSCreateTest, AGroupLeftByAnEarlierBoxIsReplacedUnlessInUse) {
  const std::string duplicate =
      "An error occurred (InvalidGroup.Duplicate) when calling the CreateSecurityGroup operation";
  runner->Then(CreateGroup("web"), duplicate, false);
  runner->Then(CreateGroup("web"), R"({"GroupId":"sg-new"})");
  runner->Then(DescribeGroup("web"), R"({"SecurityGroups":[{"GroupId":"sg-old"}]})");
  runner->Then(DeleteGroup("sg-old"), "");
  runner->Then(Ingress("sg-new", 22), "{}");
  auto replaced = provider->EnsureSecurityGroup("eu-west-1", "web", {});
  ASSERT_TRUE(replaced) << replaced.error().Message();
  EXPECT_EQ(*replaced, "sg-new");
  EXPECT_EQ(runner->Calls(),
            (std::vector<Args>{CreateGroup("web"), DescribeGroup("web"), DeleteGroup("sg-old"),
                               CreateGroup("web"), Ingress("sg-new", 22)}));

  runner->Then(CreateGroup("db"), duplicate, false);
  runner->Then(DescribeGroup("db"), R"({"SecurityGroups":[{"GroupId":"sg-db"}]})");
  runner->Then(DeleteGroup("sg-db"), "An error occurred (DependencyViolation)", false);
  auto inUse = provider->EnsureSecurityGroup("eu-west-1", "db", {});
  ASSERT_FALSE(inUse);
  EXPECT_THAT(inUse.error().Message(), HasSubstr("security group skerrymoor-db is still in use"));
  EXPECT_EQ(runner->CountOf(CreateGroup("db")), 1u);
}

TEST_F(AWSCreateTest, SecurityGroupCreationErrors) {
  runner->Then(CreateGroup("web"), "denied", false);
  auto failed = provider->EnsureSecurityGroup("eu-west-1", "web", {});
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error().Message(), HasSubstr("failed to create security group: "));
  runner->Then(CreateGroup("web"), "<html>");
  auto unparsed = provider->EnsureSecurityGroup("eu-west-1", "web", {});
  ASSERT_FALSE(unparsed);
  EXPECT_THAT(unparsed.error().Message(), HasSubstr("failed to parse security group: "));
  // A port that cannot be opened fails the group: SSH would not reach the box.
  runner->Then(CreateGroup("web"), R"({"GroupId":"sg-1"})");
  runner->Then(Ingress("sg-1", 22), "RulesPerSecurityGroupLimitExceeded", false);
  auto closed = provider->EnsureSecurityGroup("eu-west-1", "web", {});
  ASSERT_FALSE(closed);
  EXPECT_THAT(closed.error().Message(), HasSubstr("failed to open port 22: "));
}

// ---------------------------------------------------------------- creation

// Answers image-menu lookups for one region: the given names have AMIs.
void ImagesInRegion(FakeRunner& runner, const std::string& region,
                    const std::map<std::string, std::string>& amis) {
  for (const auto& row : AWSImageMenu()) {
    auto it = amis.find(std::string(row.displayName));
    runner.Then(LatestAMICall(region, row), it == amis.end() ? "None" : it->second);
  }
}

Args ArchCall(const std::string& ami) {
  return {"ec2",     "describe-images",        "--image-ids", ami,   "--region", "eu-west-1",
          "--query", "Images[0].Architecture", "--output",    "text"};
}

Args ValidateCall(const std::string& image) { return DescribeImageCall(image, "eu-west-1"); }

Args RunInstances(const std::string& ami, const std::string& type, const std::string& name) {
  return {"ec2",
          "run-instances",
          "--image-id",
          ami,
          "--instance-type",
          type,
          "--key-name",
          "skerrymoor-key",
          "--security-group-ids",
          "sg-1",
          "--region",
          "eu-west-1",
          "--count",
          "1",
          "--tag-specifications",
          R"([{"ResourceType":"instance","Tags":[{"Key":"Name","Value":")" + name +
              R"("},{"Key":"ManagedBy","Value":"SKERRYMOOR"}]}])",
          "--output",
          "json"};
}

TEST(AWSTagSpecificationTest, NamesWithSyntaxCharactersStayOneValue) {
  for (std::string name : {"web", "a,b", "x},{Key=Owner,Value=y", "q\"uote\\", "caf\xc3\xa9"}) {
    auto doc = nlohmann::json::parse(AWSTagSpecification(name));
    ASSERT_TRUE(doc.is_array()) << name;
    ASSERT_EQ(doc.size(), 1u);
    EXPECT_EQ(doc[0]["ResourceType"], "instance");
    nlohmann::json want = nlohmann::json::array();
    want.push_back(nlohmann::json::object({{"Key", "Name"}, {"Value", name}}));
    want.push_back(nlohmann::json::object({{"Key", "ManagedBy"}, {"Value", "SKERRYMOOR"}}));
    EXPECT_EQ(doc[0]["Tags"], want) << name;
  }
  // Text that is not UTF-8 still gives a valid document.
  nlohmann::json bad;
  EXPECT_NO_THROW(bad = nlohmann::json::parse(AWSTagSpecification("bad\xff")));
  EXPECT_TRUE(bad.is_array());
}

class AWSCreateBoxTest : public AWSProviderTest {};

// Answers run-instances itself so the user-data file can be checked while it exists.
struct RunInstancesSpy {
  FakeRunner::Handler Answer() {
    return [this](const Args& args) -> CommandResult {
      runArgs = args;
      auto at = std::find(args.begin(), args.end(), "--user-data");
      if (at != args.end() && at + 1 != args.end()) {
        std::string ref = *(at + 1);
        EXPECT_THAT(ref, MatchesRegex("file://.*skerrymoor-init-.*\\.sh"));
        scriptPath = ref.substr(std::string("file://").size());
        if (auto content = platform::ReadFile(scriptPath)) {
          scriptSeen = *content;
        }
      }
      return {R"({"Instances":[{"InstanceId":"i-new"}]})", std::nullopt};
    };
  }
  Args runArgs;
  std::string scriptPath, scriptSeen;
};

TEST_F(AWSCreateBoxTest, ArmTypeSwapsToTheArmImageAndPassesUserDataAsAFile) {
  RunInstancesSpy spy;
  runner->OnPrefix({"ec2", "run-instances"}, spy.Answer());
  ImagesInRegion(*runner, "eu-west-1",
                 {{"Ubuntu 24.04 LTS", "ami-x86"}, {"Ubuntu 24.04 LTS (ARM)", "ami-arm"}});
  runner->Then(ArchCall("ami-arm"), "arm64\n");
  runner->Then(ValidateCall("ami-arm"), R"({"Images":[{"State":"available"}]})");
  runner->Then(kDescribeKey, "{}");
  NewGroup(*runner, "pi", {5901});

  auto st = provider->CreateBox("pi", "ignored-rg", "eu-west-1", "t4g.small", "Ubuntu 24.04 LTS",
                                "#!/bin/sh\necho hi\n", {5901});
  ASSERT_TRUE(st) << st.error().Message();
  Args want = RunInstances("ami-arm", "t4g.small", "pi");
  want.push_back("--user-data");
  want.push_back("file://" + spy.scriptPath);
  EXPECT_EQ(spy.runArgs, want);
  EXPECT_EQ(spy.scriptSeen, "#!/bin/sh\necho hi\n");
  EXPECT_FALSE(std::filesystem::exists(spy.scriptPath));
}

TEST_F(AWSCreateBoxTest, X86TypeWithArmNameSwapsBackAndEmptyScriptPassesNoUserData) {
  RunInstancesSpy spy;
  runner->OnPrefix({"ec2", "run-instances"}, spy.Answer());
  ImagesInRegion(*runner, "eu-west-1",
                 {{"Ubuntu 22.04 LTS", "ami-x86"}, {"Ubuntu 22.04 LTS (ARM)", "ami-arm"}});
  runner->Then(ValidateCall("ami-x86"), R"({"Images":[{"State":"available"}]})");
  runner->Then(kDescribeKey, "{}");
  NewGroup(*runner, "web", {});
  auto st =
      provider->CreateBox("web", "", "eu-west-1", "t3.micro", "Ubuntu 22.04 LTS (ARM)", "", {});
  ASSERT_TRUE(st) << st.error().Message();
  EXPECT_EQ(spy.runArgs, RunInstances("ami-x86", "t3.micro", "web"));
  // No architecture check for an x86 type.
  EXPECT_EQ(runner->CountOf(ArchCall("ami-x86")), 0u);
}

TEST_F(AWSCreateBoxTest, ArmTypeWithAnX86AmiFailsBeforeAnythingIsCreated) {
  runner->Then(ArchCall("ami-0abc"), "x86_64\n");
  auto st = provider->CreateBox("b", "", "eu-west-1", "m7g.large", "ami-0abc", "", {});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(),
            "architecture mismatch: instance m7g.large requires arm64, but AMI ami-0abc is "
            "x86_64");
  EXPECT_EQ(runner->Calls().size(), 1u);
}

TEST_F(AWSCreateBoxTest, UnknownImageNameIsRefusedByValidation) {
  ImagesInRegion(*runner, "eu-west-1", {{"Debian 12", "ami-d12"}});
  runner->Then(ValidateCall("Gentoo"), "InvalidAMIID.Malformed", false);
  auto st = provider->CreateBox("b", "", "eu-west-1", "t3.small", "Gentoo", "", {});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(),
            "image validation failed: AMI 'Gentoo' not found in region 'eu-west-1'");
  for (const auto& call : runner->Calls()) {
    EXPECT_NE(call[1], "run-instances");
    EXPECT_NE(call[1], "describe-key-pairs");
  }
}

TEST_F(AWSCreateBoxTest, RunInstancesFailureIsWrapped) {
  runner->Then(ValidateCall("ami-1"), R"({"Images":[{"State":"available"}]})");
  runner->Then(kDescribeKey, "{}");
  NewGroup(*runner, "n", {});
  runner->Then(RunInstances("ami-1", "c5.large", "n"), "InsufficientInstanceCapacity", false);
  auto st = provider->CreateBox("n", "", "eu-west-1", "c5.large", "ami-1", "", {});
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().Message(), HasSubstr("failed to create instance: "));
}

}  // namespace
}  // namespace skerrymoor::cloud
