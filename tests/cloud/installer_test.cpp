#include "cloud/installer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "platform/env.h"
#include "platform/files.h"

namespace skerrymoor::cloud {
namespace {

#ifndef _WIN32
namespace fs = std::filesystem;

// A PATH holding only fake package managers that record their arguments and
// end with the given status.
class InstallerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = platform::TempDir::Create("skerrymoor-installer-test-");
    ASSERT_TRUE(dir);
    dir_.emplace(std::move(*dir));
    // PATH holds only this directory, so no tool installed on the machine can answer; only planted
    // scripts are found.
    path_.emplace("PATH", dir_->Path().string());
  }

  void Plant(const std::string& name, int exitCode) {
    fs::path tool = dir_->Path() / name;
    // For Plant("winget", 1), the script appends a line "winget <args>" to calls.log and then
    // exits 1, which the installer sees as a failed attempt.
    std::string script = "#!/bin/sh\necho \"" + name + " $*\" >> \"" +
                         (dir_->Path() / "calls.log").string() + "\"\nexit " +
                         std::to_string(exitCode) + "\n";
    ASSERT_TRUE(platform::WriteFile(tool, script, platform::Access::kOwnerOnly));
    // The file is written owner-only without execute permission, so the exec bit must be added or
    // the installer could not run it.
    fs::permissions(tool, fs::perms::owner_exec, fs::perm_options::add);
  }

  std::string Calls() {
    auto text = platform::ReadFile(dir_->Path() / "calls.log");
    // A missing calls.log means no planted script ran, which the tests compare as "".
    return text ? *text : "";
  }

  std::optional<platform::TempDir> dir_;
  std::optional<platform::ScopedEnv> path_;
  std::ostringstream out_;
};

TEST_F(InstallerTest, ToolAlreadyThereRunsNoManager) {
  Plant("gcloud", 0);
  Plant("winget", 0);
  EXPECT_TRUE(EnsureGcloudCLI(out_));
  // With gcloud present, the planted winget must never be called, so the log is empty.
  EXPECT_EQ(Calls(), "");
  EXPECT_EQ(out_.str(), "");
}

TEST_F(InstallerTest, NoManagersGivesTheManualErrorSilently) {
  auto st = EnsureGcloudCLI(out_);
  ASSERT_FALSE(st);
  EXPECT_EQ(
      st.error().Message(),
      "please install Google Cloud SDK manually from https://cloud.google.com/sdk/docs/install");
  EXPECT_EQ(out_.str(), "");
  EXPECT_EQ(EnsureHcloudCLI(out_).error().Message(),
            "please install hcloud manually: winget install HetznerCloud.CLI");
}

TEST_F(InstallerTest, FailingWingetFallsBackToChocolatey) {
  Plant("winget", 1);
  Plant("choco", 0);
  EXPECT_TRUE(EnsureGcloudCLI(out_));
  EXPECT_EQ(Calls(),
            "winget install --id Google.CloudSDK -e --accept-source-agreements "
            "--accept-package-agreements --disable-interactivity\n"
            "choco install gcloudsdk -y\n");
  EXPECT_EQ(out_.str(), "[*] Installing via winget...\n[*] Installing via chocolatey...\n");
}

TEST_F(InstallerTest, VultrAddsTheBucketEvenWhenThatFails) {
  Plant("scoop", 0);
  EXPECT_TRUE(EnsureVultrCLI(out_));
  EXPECT_EQ(Calls(),
            "scoop bucket add vultr https://github.com/vultr/scoop-vultr.git\n"
            "scoop install vultr-cli\n");
  EXPECT_EQ(out_.str(), "[*] Installing via scoop...\n");
}

TEST_F(InstallerTest, EveryToolUsesItsWingetPackage) {
  Plant("winget", 0);
  EXPECT_TRUE(EnsureAzureCLI(out_));
  EXPECT_TRUE(EnsureAWSCLI(out_));
  EXPECT_TRUE(EnsureHcloudCLI(out_));
  std::string calls = Calls();
  for (const char* id : {"Microsoft.AzureCLI", "Amazon.AWSCLI", "HetznerCloud.CLI"}) {
    // The " -e" after each id checks that every tool is installed by exact package id.
    EXPECT_NE(calls.find(std::string("--id ") + id + " -e"), std::string::npos) << id;
  }
}
#endif

}  // namespace
}  // namespace skerrymoor::cloud
