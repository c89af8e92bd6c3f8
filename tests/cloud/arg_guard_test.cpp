// The shared guard for option-like values, and that every adapter applies it
// before any tool runs.
#include "cloud/arg_guard.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "cloud/aws.h"
#include "cloud/aws_fixture.h"
#include "cloud/gcp_fakes.h"
#include "cloud/hetzner.h"
#include "cloud/vultr.h"
#include "platform/clock.h"

namespace skerrymoor::cloud::testing {
namespace {

using ::testing::HasSubstr;

// Only a leading '-' is refused. An empty value and a trailing or inner dash pass.
TEST(ArgGuardTest, RefusesOnlyALeadingDash) {
  EXPECT_TRUE(CheckArgValue("name", "web-1"));
  EXPECT_TRUE(CheckArgValue("name", ""));
  EXPECT_TRUE(CheckArgValue("name", "a-"));
  // The message names the field and quotes the value as given.
  EXPECT_EQ(CheckArgValue("name", "-h").error().Message(),
            "invalid name '-h': must not start with '-'");
  EXPECT_FALSE(CheckArgValue("name", "--region=x"));
  // The pairs are checked in the order given, and the first offender is reported: "size" comes
  // before "image", so '--help' is named and '-x' is not.
  auto many = CheckArgValues({{"region", "eu"}, {"size", "--help"}, {"image", "-x"}});
  ASSERT_FALSE(many);
  EXPECT_EQ(many.error().Message(), "invalid size '--help': must not start with '-'");
}

TEST(ArgGuardTest, EveryAdapterRefusesOptionLikeValuesBeforeRunningATool) {
  auto runner = std::make_shared<FakeRunner>();
  // Every command succeeds with "{}". A refusal therefore cannot come from a tool failure, and any
  // run that does happen shows up in CallCount.
  runner->Otherwise([](const FakeRunner::Args&) { return CommandResult{"{}", std::nullopt}; });
  platform::FakeClock clock;
  GCPHarness gcpParts;
  gcpParts.runner = runner;
  auto aws = NewAWSProviderWith(nullptr, TestDeps(runner));
  auto gcp = NewGCPProviderWith(nullptr, gcpParts.Deps());
  // Hetzner and Vultr share the same runner, with a fake clock, so every adapter's calls go
  // through one counter.
  HetznerProvider hetzner(nullptr, {.runner = runner, .clock = &clock});
  VultrProvider vultr(nullptr, {.runner = runner, .clock = &clock});

  struct Case {
    const char* name;
    std::function<common::Status()> call;
  };
  // The empty list is only a filler for each CreateBox's last parameter.
  const std::vector<int> none;
  // Each case puts one option-like value into a different parameter of one adapter method, so each
  // adapter's guard is checked per field.
  const Case cases[] = {
      {"aws create: size",
       [&] { return aws->CreateBox("web", "", "eu-west-1", "-t", "ami-1", "", none); }},
      {"aws create: region",
       [&] { return aws->CreateBox("web", "", "--debug", "t3.micro", "ami-1", "", none); }},
      {"aws delete: id", [&] { return aws->DeleteBoxByID("--dry-run", "eu-west-1a"); }},
      {"aws power on: zone", [&] { return aws->PowerOnByID("i-1", "--region"); }},
      {"aws key pair", [&] { return aws->EnsureKeyPair("-r"); }},
      {"aws image", [&] { return aws->ValidateImage("--owners", "eu-west-1"); }},
      {"gcp create: image",
       [&] { return gcp->CreateBox("web", "", "us-east1", "e2-micro", "--x", "", none); }},
      {"gcp create: name",
       [&] { return gcp->CreateBox("-web", "", "us-east1", "e2-micro", "debian-12", "", none); }},
      {"gcp delete: zone", [&] { return gcp->DeleteBox("web", "--quiet"); }},
      {"hetzner create: type",
       [&] { return hetzner.CreateBox("web", "", "fsn1", "--type", "ubuntu", "", none); }},
      {"hetzner delete: name", [&] { return hetzner.DeleteBox("--poll-interval", ""); }},
      {"hetzner power off: name", [&] { return hetzner.PowerOff("-h", ""); }},
      {"hetzner key name", [&] { return hetzner.EnsureSSHKey("--name", "ssh-ed25519 A"); }},
      {"vultr create: plan",
       [&] { return vultr.CreateBox("web", "", "ewr", "-p", "2136", "", none); }},
      {"vultr create: label",
       [&] { return vultr.CreateBox("--x", "", "ewr", "vc2", "2136", "", none); }},
      {"vultr delete: id", [&] { return vultr.DeleteBox("web", "--help"); }},
      {"vultr start: id", [&] { return vultr.PowerOn("web", "-i"); }},
      {"vultr key", [&] { return vultr.EnsureSSHKey("skerrymoor", "-----BEGIN"); }},
  };
  for (const Case& c : cases) {
    // The call count is taken before each case. An unchanged count afterwards shows the guard
    // refused the value before any tool command ran.
    size_t before = runner->CallCount();
    auto st = c.call();
    ASSERT_FALSE(st) << c.name;
    // Only the common wording is matched, because the field name differs from case to case.
    EXPECT_THAT(st.error().Message(), HasSubstr("must not start with '-'")) << c.name;
    EXPECT_EQ(runner->CallCount(), before) << c.name;
  }
}

}  // namespace
}  // namespace skerrymoor::cloud::testing
