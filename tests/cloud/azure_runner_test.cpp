// RealCommandRunner against a stand-in `az` on PATH (the helper child under that
// name), checking what reaches the Azure command log.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "cloud/real_runners.h"
#include "common/strings.h"
#include "platform/env.h"
#include "platform/files.h"

namespace skerrymoor::cloud {
namespace {

namespace fs = std::filesystem;

// Runs the real runner against a copy of the helper named az. PATH holds only that copy and
// APPDATA points at a private folder, so each test reads only its own log.
class AzRunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = platform::TempDir::Create("skerrymoor-az-runner-");
    ASSERT_TRUE(dir) << dir.error().Message();
    dir_.emplace(std::move(*dir));
    fs::path helper = HELPER_CHILD_PATH;
    fs::create_directories(dir_->Path() / "bin");
    // Keeps the helper's extension, so the copy is found as "az" on every system.
    fs::copy_file(helper, dir_->Path() / "bin" / ("az" + helper.extension().string()));
    appdata_.emplace("APPDATA", (dir_->Path() / "appdata").string());
    path_.emplace("PATH", (dir_->Path() / "bin").string());
  }

  // The log lines without their time stamps; each must carry "[hh:mm:ss] [AZ] ".
  std::vector<std::string> LogLines() {
    // The log sits under APPDATA in vexholt/skerrymoor; no file means no lines.
    auto text =
        platform::ReadFile(dir_->Path() / "appdata" / "vexholt" / "skerrymoor" / "skerrymoor.log");
    if (!text) {
      return {};
    }
    std::vector<std::string> lines;
    static const std::regex kStamp(R"(^\[\d\d:\d\d:\d\d\] \[AZ\] )");
    for (auto& line : common::Split(*text, "\n")) {
      // Empty pieces, such as the one after the last newline, are skipped.
      if (line.empty()) {
        continue;
      }
      std::smatch m;
      // A line without the stamp fails the test; its match length is then 0, so the whole line is
      // still compared.
      EXPECT_TRUE(std::regex_search(line, m, kStamp)) << line;
      lines.push_back(line.substr(m.length()));
    }
    return lines;
  }

  std::optional<platform::TempDir> dir_;
  std::optional<platform::ScopedEnv> appdata_;
  std::optional<platform::ScopedEnv> path_;
  RealCommandRunner runner_;
};

// The caller gets all 1024 characters; only the log line is cut to 500 and marked.
TEST_F(AzRunnerTest, LongOutputIsCutInTheLog) {
  auto r = runner_.Run({"big", "1"});
  ASSERT_TRUE(r.ok()) << r.error->Message();
  EXPECT_EQ(r.output, std::string(1024, 'x'));
  EXPECT_EQ(LogLines(), (std::vector<std::string>{
                            "CMD: az big 1",
                            "OUT: " + std::string(500, 'x') + "... (truncated)",
                            "OK",
                        }));
}

#ifndef _WIN32  // Windows files carry the profile's ACL, not mode bits
// The log holds command lines and output: it and the folder it creates are
// the owner's alone.
TEST_F(AzRunnerTest, LogAndItsFolderAreOwnerOnly) {
  ASSERT_TRUE(runner_.Run({"args", "x"}).ok());
  fs::path dir = dir_->Path() / "appdata" / "vexholt" / "skerrymoor";
  EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(dir / "skerrymoor.log").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}
#endif

// Standard error never joins the returned output. It shows only as a STDERR line, after OUT and
// before OK.
TEST_F(AzRunnerTest, StandardErrorIsOnlyLogged) {
  auto r = runner_.Run({"both", "[1]", "WARNING: preview"});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.output, "[1]");
  EXPECT_EQ(LogLines(), (std::vector<std::string>{"CMD: az both [1] WARNING: preview", "OUT: [1]",
                                                  "STDERR: WARNING: preview", "OK"}));
}

// The value after --admin-password becomes eight stars in the CMD line, and no log line holds it.
TEST_F(AzRunnerTest, AdminPasswordIsRedactedInTheLog) {
  auto r = runner_.Run({"both", "[1]", "--admin-password", "Str0ng-Enough"});
  ASSERT_TRUE(r.ok());
  auto lines = LogLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "CMD: az both [1] --admin-password ********");
  for (const auto& line : lines) {
    EXPECT_EQ(line.find("Str0ng-Enough"), std::string::npos) << line;
  }
}

// The error text is only the exit status, without stderr, and a failed run logs ERR in place of
// OUT and OK.
TEST_F(AzRunnerTest, FailuresCarryOnlyTheExitStatus) {
  auto r = runner_.Run({"exit", "3"});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error->Message(), "exit status 3");
  EXPECT_TRUE(r.error->Is(common::kExitStatus));
  EXPECT_EQ(LogLines(), (std::vector<std::string>{"CMD: az exit 3", "ERR: exit status 3"}));
}

TEST_F(AzRunnerTest, MissingToolIsAnErrorValue) {
  // PATH now names only the appdata folder, which holds no az, so the tool cannot start and the
  // log has just the CMD and ERR lines.
  path_.reset();
  path_.emplace("PATH", (dir_->Path() / "appdata").string());
  auto r = runner_.Run({"account", "show"});
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error->Is(common::kNotInstalled)) << r.error->Message();
  auto lines = LogLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "CMD: az account show");
  EXPECT_TRUE(lines[1].starts_with("ERR: ")) << lines[1];
}

}  // namespace
}  // namespace skerrymoor::cloud
