// The real runners of gcloud, aws, hcloud and vultr-cli against stand-ins on
// PATH (the helper child under each tool's name): what reaches the child,
// which streams come back, the error form and the activity log lines.
#include "cloud/real_runners.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>

#include "activitylog/activitylog.h"
#include "activitylog/internal.h"
#include "cloud/vultr.h"
#include "common/strings.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace skerrymoor::cloud {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

class RealRunnersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The log writer reads APPDATA per entry: change it only while idle.
    ASSERT_TRUE(activitylog::Drain(std::chrono::seconds(30)));
    auto dir = platform::TempDir::Create("skerrymoor-runners-");
    ASSERT_TRUE(dir) << dir.error().Message();
    dir_.emplace(std::move(*dir));
    fs::path helper = HELPER_CHILD_PATH;
    fs::create_directories(dir_->Path() / "bin");
    // Keeps the helper's extension, so each copy is found by bare name on every system.
    for (const char* tool : {"gcloud", "aws", "hcloud", "vultr-cli"}) {
      fs::copy_file(helper, dir_->Path() / "bin" / (tool + helper.extension().string()));
    }
    appdata_.emplace("APPDATA", (dir_->Path() / "appdata").string());
    path_.emplace("PATH", (dir_->Path() / "bin").string());
  }
  void TearDown() override { ASSERT_TRUE(activitylog::Drain(std::chrono::seconds(30))); }

  // Today's activity log lines without their time stamps.
  Lines LogLines() {
    EXPECT_TRUE(activitylog::Drain(std::chrono::seconds(30)));
    auto text = platform::ReadFile(
        dir_->Path() / "appdata" / "vexholt" / "skerrymoor" / "logs" /
        (activitylog::internal::DayFileName(std::chrono::system_clock::now()) + ".log"));
    Lines lines;
    for (auto& line : common::Split(text.value_or(""), "\n")) {
      if (line.empty()) {
        continue;
      }
      EXPECT_TRUE(line.size() >= 11 && line[0] == '[' && line[9] == ']' && line[10] == ' ') << line;
      lines.push_back(line.substr(11));
    }
    return lines;
  }

  std::optional<platform::TempDir> dir_;
  std::optional<platform::ScopedEnv> appdata_;
  std::optional<platform::ScopedEnv> path_;
};

TEST_F(RealRunnersTest, GcloudKeepsStreamsApartAndLogsBoth) {
  auto ok = runGcloudCommand({"both", "[1]", "WARNING: preview"});
  ASSERT_TRUE(ok.ok()) << ok.error->Message();
  EXPECT_EQ(ok.output, "[1]");

  // A failure still returns standard output; the error is the exit status alone.
  auto failed = runGcloudCommand({"fail", "3", "partial", "ERROR: denied"});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.output, "partial");
  EXPECT_EQ(failed.error->Message(), "exit status 3");
  EXPECT_TRUE(failed.error->Is(common::kExitStatus));

  // The log shows the arguments it is given instead of the real ones.
  const std::vector<std::string> shown = {"both", "[hidden]", ""};
  ASSERT_TRUE(runGcloudCommand({"both", "ok", ""}, &shown).ok());

  EXPECT_EQ(LogLines(), (Lines{
                            "[GCP] CMD: gcloud both [1] WARNING: preview",
                            "[GCP] OUT: [1]",
                            "[GCP] STDERR: WARNING: preview",
                            "[GCP] OK",
                            "[GCP] CMD: gcloud fail 3 partial ERROR: denied",
                            "[GCP] OUT: partial",
                            "[GCP] STDERR: ERROR: denied",
                            "[GCP] ERR: exit status 3",
                            "[GCP] CMD: gcloud both [hidden] ",
                            "[GCP] OUT: ok",
                            "[GCP] OK",
                        }));
}

// When the Compute Engine API fails some requests of a listing, gcloud warns
// on standard error, prints what it got ("[]", or nothing for value formats)
// and exits 0: that empty answer is a failure, not an empty project.
TEST_F(RealRunnersTest, GcloudPartialFailureWarningIsAnError) {
  const std::string warning =
      "WARNING: Some requests did not succeed.\n"
      " - Required 'compute.instances.list' permission for 'projects/demo'\n\n";
  for (const std::string out : {"[]\n", ""}) {
    auto r = runGcloudCommand({"both", out, warning});
    ASSERT_FALSE(r.ok()) << out;
    EXPECT_EQ(r.error->Message(), "some requests did not succeed");
    EXPECT_FALSE(r.error->Is(common::kExitStatus));
    EXPECT_EQ(r.output, out);
  }
  // Other warnings leave a successful run alone.
  EXPECT_TRUE(runGcloudCommand({"both", "[]", "WARNING: Property validation skipped."}).ok());
}

// Output longer than 500 bytes is cut in the log, never in the result.
TEST_F(RealRunnersTest, LongOutputIsCutAt500BytesInTheLog) {
  const std::string cut = std::string(500, 'x') + "... (truncated)";
  auto gcloud = runGcloudCommand({"big", "1"});
  ASSERT_TRUE(gcloud.ok());
  EXPECT_EQ(gcloud.output, std::string(1024, 'x'));
  auto aws = runAWSCommand({"big", "1"});
  ASSERT_TRUE(aws.ok());
  EXPECT_EQ(aws.output, std::string(1024, 'x'));
  EXPECT_EQ(LogLines(), (Lines{"[GCP] CMD: gcloud big 1", "[GCP] OUT: " + cut, "[GCP] OK",
                               "[AWS] CMD: aws big 1", "[AWS] OUT: " + cut, "[AWS] OK"}));
}

TEST_F(RealRunnersTest, AwsCombinesStreamsAndTurnsOffPagerAndPrompts) {
  platform::ScopedEnv pager("AWS_PAGER", "less");
  platform::ScopedEnv prompt("AWS_CLI_AUTO_PROMPT", "on");
  auto combined = runAWSCommand({"both", "out", "err"});
  ASSERT_TRUE(combined.ok());
  EXPECT_EQ(combined.output, "outerr");
  auto pagerSeen = runAWSCommand({"env", "AWS_PAGER"});
  ASSERT_TRUE(pagerSeen.ok());
  EXPECT_EQ(pagerSeen.output, "");
  auto promptSeen = runAWSCommand({"env", "AWS_CLI_AUTO_PROMPT"});
  ASSERT_TRUE(promptSeen.ok());
  EXPECT_EQ(promptSeen.output, "off");

  auto failed = runAWSCommand({"fail", "255", "", "An error occurred"});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.output, "An error occurred");
  EXPECT_EQ(failed.error->Message(), "exit status 255");
  EXPECT_TRUE(failed.error->Is(common::kExitStatus));

  EXPECT_EQ(LogLines(), (Lines{
                            "[AWS] CMD: aws both out err",
                            "[AWS] OUT: outerr",
                            "[AWS] OK",
                            "[AWS] CMD: aws env AWS_PAGER",
                            "[AWS] OUT: ",
                            "[AWS] OK",
                            "[AWS] CMD: aws env AWS_CLI_AUTO_PROMPT",
                            "[AWS] OUT: off",
                            "[AWS] OK",
                            "[AWS] CMD: aws fail 255  An error occurred",
                            "[AWS] ERR: exit status 255",
                            "Output: An error occurred",
                        }));
}

// hcloud and vultr-cli: one buffer for both streams; a failure returns no
// output and the error "<exit status>: <whole output>" wrapping the exit status.
TEST_F(RealRunnersTest, HcloudAndVultrWrapTheOutputIntoTheError) {
  auto hcloudOk = runHcloudCommand({"both", "{}", "warn"});
  ASSERT_TRUE(hcloudOk.ok());
  EXPECT_EQ(hcloudOk.output, "{}warn");
  auto vultrOk = runVultrCommand({"both", "[]", ""}, {});
  ASSERT_TRUE(vultrOk.ok());
  EXPECT_EQ(vultrOk.output, "[]");

  auto hcloudFailed = runHcloudCommand({"fail", "1", "", "hcloud: invalid input"});
  ASSERT_FALSE(hcloudFailed.ok());
  EXPECT_EQ(hcloudFailed.output, "");
  EXPECT_EQ(hcloudFailed.error->Message(), "exit status 1: hcloud: invalid input");
  EXPECT_TRUE(hcloudFailed.error->Is(common::kExitStatus));
  auto vultrFailed = runVultrCommand({"fail", "2", "out ", "err"}, {});
  ASSERT_FALSE(vultrFailed.ok());
  EXPECT_EQ(vultrFailed.output, "");
  EXPECT_EQ(vultrFailed.error->Message(), "exit status 2: out err");
  EXPECT_TRUE(vultrFailed.error->Is(common::kExitStatus));

  EXPECT_EQ(LogLines(), (Lines{
                            "[HETZNER] Running: hcloud both {} warn",
                            "[VULTR] Running: vultr-cli both [] ",
                            "[VULTR] OUT: []",
                            "[HETZNER] Running: hcloud fail 1  hcloud: invalid input",
                            "[HETZNER] Error: exit status 1, Output: hcloud: invalid input",
                            "[VULTR] Running: vultr-cli fail 2 out  err",
                            "[VULTR] Error: exit status 2, Output: out err",
                        }));
}

TEST(ToolTimeLimitTest, ChangesWaitOnTheCloudEverythingElseAnswersSoon) {
  const ToolTimeLimits limits = GetToolTimeLimits();
  struct Case {
    std::vector<std::string> args;
    bool change;
  } cases[] = {
      {{"vm", "list", "-d", "-o", "json"}, false},
      {{"server", "list", "-o", "json"}, false},
      {{"account", "info"}, false},
      {{"ec2", "describe-instances", "--region", "us-east-1"}, false},
      {{"compute", "machine-types", "list", "--filter", "name:start"},
       false},  // a value, not a verb
      {{"vm", "create", "--name", "web"}, true},
      {{"group", "delete", "--name", "rg-web", "--yes"}, true},
      {{"compute", "instances", "stop", "web", "--zone", "europe-west1-b"}, true},
      {{"ec2", "run-instances", "--image-id", "ami-1"}, true},
      {{"server", "poweroff", "web"}, true},
      {{"instance", "delete", "3f2a"}, true},
      {{"vm", "deallocate", "-g", "rg-web", "-n", "web"}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ToolTimeLimit(c.args), c.change ? limits.change : limits.call)
        << common::Join(c.args, " ");
  }
  EXPECT_GE(limits.call, std::chrono::minutes(1));
  EXPECT_GE(limits.change, std::chrono::minutes(10));
}

// A hung tool (a `hcloud server list` that never answers) held its task, and
// the child outlived the program: the call is ended at its limit and fails.
TEST_F(RealRunnersTest, AHungToolIsEndedAtItsTimeLimit) {
  const ToolTimeLimits saved = GetToolTimeLimits();
  SetToolTimeLimits({std::chrono::milliseconds(300), std::chrono::milliseconds(300)});
  const auto start = std::chrono::steady_clock::now();
  auto hcloud = runHcloudCommand({"sleep", "600000"});
  auto gcloud = runGcloudCommand({"sleep", "600000"});
  SetToolTimeLimits(saved);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  ASSERT_FALSE(hcloud.ok());
  ASSERT_FALSE(gcloud.ok());
  EXPECT_NE(hcloud.error->Message().find("timed out"), std::string::npos)
      << hcloud.error->Message();
  EXPECT_NE(gcloud.error->Message().find("timed out"), std::string::npos)
      << gcloud.error->Message();
}

// Output logged whole (a failure's, Vultr's answers) stops at 64 KiB: a tool
// gone wild must not put megabytes into the day log on every listing. The
// caller still gets all of it.
TEST_F(RealRunnersTest, OutputLoggedWholeStopsAt64KiB) {
  const std::string kept = std::string(64 * 1024, 'x');
  auto vultr = runVultrCommand({"big", "100"}, {});
  ASSERT_TRUE(vultr.ok());
  EXPECT_EQ(vultr.output.size(), 100u * 1024);
  const std::string huge(100 * 1024, 'x');
  auto hcloud = runHcloudCommand({"failbig", "1", "100"});
  ASSERT_FALSE(hcloud.ok());
  EXPECT_EQ(hcloud.error->Message(), "exit status 1: " + huge);
  auto aws = runAWSCommand({"failbig", "1", "100"});
  ASSERT_FALSE(aws.ok());
  Lines lines = LogLines();
  const std::string more = "... (" + std::to_string(36 * 1024) + " more bytes)";
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[1], "[VULTR] OUT: " + kept + more);
  EXPECT_EQ(lines[3], "[HETZNER] Error: exit status 1, Output: " + kept + more);
  EXPECT_EQ(lines[6], "Output: " + kept + more);
}

// The Vultr key travels in the child's environment only; a start-up script
// and passwords in answers never reach the log.
TEST_F(RealRunnersTest, VultrEnvironmentReachesOnlyTheChildAndSecretsStayOutOfTheLog) {
  platform::ScopedEnv stray("SKERRYMOOR_TEST_STRAY", "present");
  auto key = runVultrCommand({"env", "VULTR_API_KEY"},
                             {{"VULTR_API_KEY", "K3Y"}, {"SKERRYMOOR_TEST_STRAY", std::nullopt}});
  ASSERT_TRUE(key.ok());
  EXPECT_EQ(key.output, "K3Y");
  EXPECT_FALSE(platform::GetEnv("VULTR_API_KEY").has_value());
  auto stripped =
      runVultrCommand({"env", "SKERRYMOOR_TEST_STRAY"}, {{"SKERRYMOOR_TEST_STRAY", std::nullopt}});
  ASSERT_TRUE(stripped.ok());
  EXPECT_EQ(stripped.output, "<unset>");
  auto secret = runVultrCommand(
      {"both", "{\"default_password\": \"hunter2\"}", "", "--userdata", "pass=s3cret"}, {});
  ASSERT_TRUE(secret.ok());
  EXPECT_EQ(secret.output, "{\"default_password\": \"hunter2\"}");

  EXPECT_EQ(LogLines(), (Lines{
                            "[VULTR] Running: vultr-cli env VULTR_API_KEY",
                            "[VULTR] OUT: K3Y",
                            "[VULTR] Running: vultr-cli env SKERRYMOOR_TEST_STRAY",
                            "[VULTR] OUT: <unset>",
                            "[VULTR] Running: vultr-cli both {\"default_password\": \"****\"}  "
                            "--userdata [redacted]",
                            "[VULTR] OUT: {\"default_password\": \"****\"}",
                        }));
}

// The key look-up ran before every vultr-cli run and logged each time: it is
// logged when what it finds changes, and the key itself never.
TEST_F(RealRunnersTest, VultrKeyLookupIsLoggedWhenItChanges) {
  const fs::path home = dir_->Path() / "home";
  fs::create_directories(home);
  platform::ScopedEnv homeEnv("HOME", home.string());
  platform::ScopedEnv profileEnv("USERPROFILE", home.string());
  platform::ScopedEnv keyEnv("VULTR_API_KEY", std::nullopt);
  const fs::path yaml = home / ".vultr-cli.yaml";
  // Keys of this run alone: what an earlier test left found is not one of them.
  static int run = 0;
  ++run;
  const std::string first = fmt::format("FIRSTKEY{}AAAA", run);
  const std::string second = fmt::format("SECONDKEY{}BBBB", run);
  struct Step {
    const char* name;
    std::optional<std::string> key;
    size_t wantLines;
    std::string wantLine;
  };
  const Step steps[] = {
      {"a key in the file", first, 1,
       fmt::format("[VULTR] Using Vultr API key from {} (****AAAA)", platform::PathToUtf8(yaml))},
      {"another key in the file", second, 1,
       fmt::format("[VULTR] Using Vultr API key from {} (****BBBB)", platform::PathToUtf8(yaml))},
      // No backup to restore the file from, no key found.
      {"no key", std::nullopt, 3, "[VULTR] Vultr API key not found in env or ~/.vultr-cli.yaml"},
  };
  std::unique_ptr<VultrProvider> vultr = NewVultrProvider(nullptr);
  size_t seen = LogLines().size();
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    if (step.key) {
      ASSERT_TRUE(
          platform::WriteFile(yaml, "api-key: " + *step.key + "\n", platform::Access::kOwnerOnly));
    } else {
      fs::remove(yaml);
    }
    for (int i = 0; i < 3; ++i) {
      EXPECT_FALSE(vultr->GetRegions());  // the stand-in knows no such command: each runs it
    }
    Lines lines = LogLines();
    Lines lookups;
    for (size_t i = seen; i < lines.size(); ++i) {
      if (!lines[i].starts_with("[VULTR] Running:") && !lines[i].starts_with("[VULTR] Error:")) {
        lookups.push_back(lines[i]);
      }
    }
    seen = lines.size();
    EXPECT_EQ(lookups.size(), step.wantLines) << common::Join(lookups, "\n");
    EXPECT_NE(std::find(lookups.begin(), lookups.end(), step.wantLine), lookups.end())
        << common::Join(lookups, "\n");
  }
  for (const std::string& line : LogLines()) {
    EXPECT_EQ(line.find(first), std::string::npos) << line;
    EXPECT_EQ(line.find(second), std::string::npos) << line;
  }
}

TEST_F(RealRunnersTest, MissingToolIsNotInstalled) {
  path_.reset();
  path_.emplace("PATH", (dir_->Path() / "appdata").string());
  const CommandResult results[] = {runGcloudCommand({"x"}), runAWSCommand({"x"}),
                                   runHcloudCommand({"x"}), runVultrCommand({"x"}, {})};
  for (const auto& r : results) {
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error->Is(common::kNotInstalled)) << r.error->Message();
  }
}

}  // namespace
}  // namespace skerrymoor::cloud
