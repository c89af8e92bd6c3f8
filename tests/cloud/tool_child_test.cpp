// What reaches a real tool child and the log: the runners against the helper
// child standing in for `aws` and `hcloud` on PATH.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "activitylog/activitylog.h"
#include "cloud/real_runners.h"
#include "platform/env.h"
#include "platform/files.h"

namespace skerrymoor::cloud {
namespace {

namespace fs = std::filesystem;

class ToolChildTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = platform::TempDir::Create("skerrymoor-tool-child-");
    ASSERT_TRUE(dir) << dir.error().Message();
    dir_.emplace(std::move(*dir));
    fs::path helper = HELPER_CHILD_PATH;
    fs::create_directories(dir_->Path() / "bin");
    for (const char* tool : {"aws", "hcloud", "vultr-cli", "gcloud", "az"}) {
      fs::copy_file(helper, dir_->Path() / "bin" / (tool + helper.extension().string()));
    }
    appdata_.emplace("APPDATA", (dir_->Path() / "appdata").string());
    path_.emplace("PATH", (dir_->Path() / "bin").string());
  }

  // Everything the activity log holds so far.
  std::string ActivityLog() {
    EXPECT_TRUE(activitylog::Drain(std::chrono::seconds(2)));
    std::string all;
    for (const auto& entry : fs::recursive_directory_iterator(dir_->Path() / "appdata")) {
      if (entry.is_regular_file()) {
        all += platform::ReadFile(entry.path()).value_or("");
      }
    }
    return all;
  }

  std::optional<platform::TempDir> dir_;
  std::optional<platform::ScopedEnv> appdata_;
  std::optional<platform::ScopedEnv> path_;
};

TEST_F(ToolChildTest, SecretOutputComesFromStandardOutputAloneAndOnlyItsSizeIsLogged) {
  auto r = runAWSSecretCommand({"both", "-----BEGIN KEY-----", "a notice"});
  ASSERT_TRUE(r.ok()) << r.error->Message();
  EXPECT_EQ(r.output, "-----BEGIN KEY-----");
  std::string log = ActivityLog();
  EXPECT_NE(log.find("[AWS] OUT: (19 bytes)"), std::string::npos) << log;
  // Here the text is also an argument, so the command line shows it once;
  // no output line does.
  EXPECT_EQ(log.find("BEGIN KEY"), log.rfind("BEGIN KEY")) << log;
  EXPECT_EQ(log.find("OUT: -----"), std::string::npos) << log;

  auto failed = runAWSSecretCommand({"exit", "254"});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error->Message(), "exit status 254");
}

TEST_F(ToolChildTest, HcloudDebugNeverReachesAToolChild) {
  platform::ScopedEnv debug("HCLOUD_DEBUG", "0");
  const std::vector<std::string> ask = {"env", "HCLOUD_DEBUG"};
  EXPECT_EQ(runHcloudCommand(ask).output, "<unset>");
  EXPECT_EQ(runAWSCommand(ask).output, "<unset>");
  EXPECT_EQ(runAWSSecretCommand(ask).output, "<unset>");
  EXPECT_EQ(runVultrCommand(ask, {{"VULTR_API_KEY", "k"}}).output, "<unset>");
  EXPECT_EQ(runGcloudCommand(ask).output, "<unset>");
  EXPECT_EQ(runAzCommand(ask).output, "<unset>");
  // The tool's own additions still arrive.
  EXPECT_EQ(runAWSCommand({"env", "AWS_CLI_AUTO_PROMPT"}).output, "off");
  EXPECT_EQ(runVultrCommand({"env", "VULTR_API_KEY"}, {{"VULTR_API_KEY", "k"}}).output, "k");
}

}  // namespace
}  // namespace skerrymoor::cloud
