#include "configdir/configdir.h"

#include <gtest/gtest.h>

#include "platform/env.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace skerrymoor::configdir {
namespace {

namespace fs = std::filesystem;

class ConfigDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = platform::TempDir::Create("configdir-test-");
    ASSERT_TRUE(dir);
    temp_.emplace(std::move(*dir));
    // HOME on POSIX, USERPROFILE on Windows.
    home_.emplace("HOME", (temp_->Path() / "home").string());
    profile_.emplace("USERPROFILE", (temp_->Path() / "home").string());
  }
  fs::path Root() const { return temp_->Path(); }

  std::optional<platform::TempDir> temp_;
  std::optional<platform::ScopedEnv> home_;
  std::optional<platform::ScopedEnv> profile_;
};

TEST_F(ConfigDirTest, UsesAppDataWhenSet) {
  platform::ScopedEnv appdata("APPDATA", (Root() / "roam").string());
  auto dir = ConfigDir();
  ASSERT_TRUE(dir);
  EXPECT_EQ(*dir, Root() / "roam" / "vexholt" / "skerrymoor");
  EXPECT_FALSE(fs::exists(*dir)) << "ConfigDir must not create anything";
}

TEST_F(ConfigDirTest, FallsBackToHomeWhenAppDataEmptyOrUnset) {
  for (std::optional<std::string> value :
       {std::optional<std::string>(""), std::optional<std::string>()}) {
    platform::ScopedEnv appdata("APPDATA", value);
    auto dir = ConfigDir();
    ASSERT_TRUE(dir);
    EXPECT_EQ(*dir, Root() / "home" / "AppData" / "Roaming" / "vexholt" / "skerrymoor");
  }
}

TEST_F(ConfigDirTest, EnsureCreatesParentsOwnerOnly) {
  platform::ScopedEnv appdata("APPDATA", (Root() / "a" / "b").string());
  auto dir = EnsureConfigDir();
  ASSERT_TRUE(dir) << dir.error().Message();
  ASSERT_TRUE(fs::is_directory(*dir));
#ifndef _WIN32  // Windows files carry the profile's ACL, not mode bits
  auto perms = fs::status(*dir).permissions();
  EXPECT_EQ(perms & fs::perms::all, fs::perms::owner_all);
#endif
  auto again = EnsureConfigDir();  // existing folder is fine
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *dir);
}

// A profile folder with letters outside ASCII ("José"): APPDATA is UTF-8 text
// and the folder is created under exactly that name.
TEST_F(ConfigDirTest, NonAsciiAppDataIsUsedAsItIs) {
  const std::string roaming = platform::PathToUtf8(Root()) + "/Jos\xc3\xa9 \xe6\x9d\xb1/Roaming";
  platform::ScopedEnv appdata("APPDATA", roaming);
  auto dir = EnsureConfigDir();
  ASSERT_TRUE(dir) << dir.error().Message();
  EXPECT_EQ(platform::PathToUtf8(dir->parent_path().parent_path()),
            platform::PathToUtf8(platform::PathFromUtf8(roaming)));
  EXPECT_TRUE(fs::is_directory(*dir));
  EXPECT_TRUE(platform::WriteFile(*dir / "probe", "x", platform::Access::kOwnerOnly));
  EXPECT_EQ(platform::ReadFile(platform::PathFromUtf8(roaming + "/vexholt/skerrymoor/probe"))
                .value_or(""),
            "x");
}

// Run by a script that starts this program in a wine prefix whose profile
// folder is "C:\users\José" (wine takes APPDATA from the prefix's registry,
// not from the Unix environment): the APPDATA the system gives us works.
TEST(ConfigDirProfileTest, NonAsciiProfileOfTheSystem) {
  if (!platform::GetEnv("SKERRYMOOR_TEST_NON_ASCII_PROFILE")) {
    GTEST_SKIP() << "only in a prefix prepared for it";
  }
  const std::string appdata = platform::GetEnvOr("APPDATA");
  ASSERT_NE(appdata.find("Jos\xc3\xa9"), std::string::npos) << appdata;
  auto dir = EnsureConfigDir();
  ASSERT_TRUE(dir) << dir.error().Message();
  EXPECT_EQ(platform::PathToUtf8(*dir), appdata + "\\vexholt\\skerrymoor");
  EXPECT_TRUE(fs::is_directory(*dir));
}

TEST_F(ConfigDirTest, EnsureFailsUnderAPlainFile) {
  ASSERT_TRUE(platform::WriteFile(Root() / "plain", "x", platform::Access::kOwnerOnly));
  platform::ScopedEnv appdata("APPDATA", (Root() / "plain").string());
  EXPECT_FALSE(EnsureConfigDir());
}

}  // namespace
}  // namespace skerrymoor::configdir
