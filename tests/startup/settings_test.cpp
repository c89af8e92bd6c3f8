/*
 * Tests loading and saving settings.json under APPDATA/vexholt/skerrymoor. Each test gets a fresh
 * APPDATA folder. LoadSettings returns a settings record plus an error value, and SaveSettings
 * returns a result that tests as true on success. The cases check defaults without error when the
 * file is missing, lenient key matching, all-or-nothing decoding, the exact saved text with
 * owner-only mode, a full round trip, and an unusable config folder. On POSIX systems a save onto
 * a full disk is also tried inside a forked child process.
 */
#include "startup/settings.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>
#endif

#include "platform/env.h"
#include "platform/files.h"

namespace skerrymoor::startup {
namespace {

namespace fs = std::filesystem;

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = platform::TempDir::Create("settings-test-");
    ASSERT_TRUE(dir);
    temp_.emplace(std::move(*dir));
    appdata_.emplace("APPDATA", temp_->Path().string());
  }
  fs::path File() const { return temp_->Path() / "vexholt" / "skerrymoor" / "settings.json"; }
  // Writes arbitrary text as settings.json, creating the folders first, so tests can plant broken
  // files.
  void WriteRaw(std::string_view text) {
    ASSERT_TRUE(platform::CreateDirectories(File().parent_path(), platform::Access::kOthersRead));
    ASSERT_TRUE(platform::WriteFile(File(), text, platform::Access::kOwnerOnly));
  }

  std::optional<platform::TempDir> temp_;
  std::optional<platform::ScopedEnv> appdata_;
};

// A missing file is not an error: the defaults come back with error unset.
TEST_F(SettingsTest, MissingFileGivesDefaultsWithoutError) {
  auto loaded = LoadSettings();
  EXPECT_FALSE(loaded.error);
  EXPECT_EQ(loaded.settings, Settings{});
}

// Keys match in any case, unknown keys such as "future" are skipped, and fields not mentioned keep
// their defaults.
TEST_F(SettingsTest, ReadsPartialCaseInsensitiveAndIgnoresUnknownKeys) {
  WriteRaw(R"({"theme": "light", "SKIP_AWS_INSTALL": true, "future": [1, 2]})");
  auto loaded = LoadSettings();
  ASSERT_FALSE(loaded.error);
  Settings want;
  want.Theme = "light";
  want.SkipAWSInstall = true;
  EXPECT_EQ(loaded.settings, want);
}

TEST_F(SettingsTest, BrokenFileGivesDefaultsAndErrorThenSaveRepairsIt) {
  // Three kinds of breakage: bad syntax, a wrong value type and an array at the top level. Each
  // gives an error and pure defaults, even where another key such as skip_aws_install was valid.
  // The save that follows overwrites the broken file.
  for (std::string_view broken : {"{not json", R"({"theme": 5, "skip_aws_install": true})", "[]"}) {
    WriteRaw(broken);
    auto loaded = LoadSettings();
    EXPECT_TRUE(loaded.error) << broken;
    EXPECT_EQ(loaded.settings, Settings{}) << "no partly decoded record: " << broken;
  }
  Settings s;
  s.Theme = "dark";
  ASSERT_TRUE(SaveSettings(s));
  auto loaded = LoadSettings();
  EXPECT_FALSE(loaded.error);
  EXPECT_EQ(loaded.settings, s);
}

TEST_F(SettingsTest, SavedFormIsExactOwnerOnlyAndLeavesNoTempFiles) {
  Settings s;
  s.Theme = "dark";
  s.SkipVultrInstall = true;
  ASSERT_TRUE(SaveSettings(s));
  auto text = platform::ReadFile(File());
  ASSERT_TRUE(text);
  // The exact saved text: fixed key order, two-space indent, every field present and no trailing
  // newline.
  EXPECT_EQ(*text,
            "{\n"
            "  \"skip_azure_install\": false,\n"
            "  \"skip_gcloud_install\": false,\n"
            "  \"skip_hcloud_install\": false,\n"
            "  \"skip_aws_install\": false,\n"
            "  \"skip_vultr_install\": true,\n"
            "  \"theme\": \"dark\",\n"
            "  \"vnc_password\": \"\"\n"
            "}");
#ifndef _WIN32  // Windows files carry the profile's ACL, not mode bits
  EXPECT_EQ(fs::status(File()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
#endif
  // Exactly one entry remains in the folder, so any temporary file used while saving is gone.
  int count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(File().parent_path())) {
    ++count;
  }
  EXPECT_EQ(count, 1);
}

TEST_F(SettingsTest, RoundTripKeepsEveryField) {
  // Positional order: the five skip flags, then the theme, then a VNC password whose quote and
  // markup characters must survive escaping.
  Settings s{true, true, true, true, true, "light", "p\"w<&>"};
  ASSERT_TRUE(SaveSettings(s));
  auto loaded = LoadSettings();
  ASSERT_FALSE(loaded.error);
  EXPECT_EQ(loaded.settings, s);
}

TEST_F(SettingsTest, SaveReportsAnUnusableConfigDir) {
  // APPDATA names a plain file, so the config folder cannot be created under it. The save must
  // fail and a load still gives defaults.
  ASSERT_TRUE(platform::WriteFile(temp_->Path() / "plain", "x", platform::Access::kOwnerOnly));
  platform::ScopedEnv appdata("APPDATA", (temp_->Path() / "plain").string());
  EXPECT_FALSE(SaveSettings(Settings{}));
  EXPECT_EQ(LoadSettings().settings, Settings{});
}

#ifndef _WIN32
// A full disk while the settings are saved: the save reports the failure, the
// previous file survives whole and no temporary file is left behind. The disk
// fills in a child process, so nothing leaks into the test program: a tmpfs
// of 64 KiB filled to the last byte (needs the right to mount; skipped
// without it), or a file size limit of 16 bytes (any user: writes past it
// fail with EFBIG, as they fail with ENOSPC on a full disk).
enum class FullDisk { kFilledTmpfs, kFileSizeLimit };

// Exit code the child uses when it cannot set up a full disk; the parent turns it into a skip.
constexpr int kCannotFillTheDisk = 77;

// Runs in the child. 0 when every check held, kCannotFillTheDisk, or the
// number of the first check that failed.
int SaveOnAFullDisk(FullDisk how, const fs::path& dir) {
  // The previous settings are saved first so there is a known file that must survive the failing
  // save.
  Settings previous;
  previous.Theme = "light";
  previous.SkipAWSInstall = true;
  if (how == FullDisk::kFilledTmpfs) {
    // Gives the child its own mount namespace with private propagation, so the 64 KiB tmpfs
    // mounted over the folder is visible only to this child.
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64k") != 0) {
      return kCannotFillTheDisk;
    }
    if (!SaveSettings(previous)) {
      return 1;
    }
    int fd = ::open((dir / "filler").c_str(), O_CREAT | O_WRONLY, 0600);
    if (fd < 0) {
      return 2;
    }
    const std::string block(4096, 'x');
    // Writes 4096-byte blocks until a write fails. The failure must be ENOSPC, which shows the
    // tmpfs really is full.
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    if (errno != ENOSPC) {
      return 3;
    }
    ::close(fd);
  } else {
    if (!SaveSettings(previous)) {
      return 1;
    }
    // Ignoring SIGXFSZ makes a write past the limit fail with EFBIG instead of ending the process.
    std::signal(SIGXFSZ, SIG_IGN);
    // The 16-byte limit is set only after the previous save, which therefore completed normally.
    rlimit limit{16, 16};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
      return kCannotFillTheDisk;
    }
  }
  const std::string before = platform::ReadFile(dir / "settings.json").value_or("");
  Settings changed = previous;
  changed.Theme = "dark";
  // The longer password makes the new file need more space than either setup leaves.
  changed.VNCPassword = "a password long enough to need more than one block of the disk";
  if (SaveSettings(changed)) {
    return 4;  // a failure reported as success
  }
  if (platform::ReadFile(dir / "settings.json").value_or("") != before) {
    return 5;
  }
  auto loaded = LoadSettings();
  if (loaded.error || loaded.settings != previous) {
    return 6;
  }
  // Only the settings file and the filler may remain; any other name is a leftover temporary file.
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name != "settings.json" && name != "filler") {
      return 7;  // a temporary file left behind
    }
  }
  return 0;
}

class SettingsFullDiskTest : public SettingsTest, public ::testing::WithParamInterface<FullDisk> {};

TEST_P(SettingsFullDiskTest, SaveFailsAndThePreviousSettingsSurvive) {
  ASSERT_TRUE(platform::CreateDirectories(File().parent_path(), platform::Access::kOwnerOnly));
  // The config folder exists before fork, so the child starts from the same state as the parent.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::_exit(SaveOnAFullDisk(GetParam(), File().parent_path()));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
  // The child could not mount a tmpfs or limit file sizes here, so the test is skipped rather than
  // failed.
  if (WEXITSTATUS(status) == kCannotFillTheDisk) {
    GTEST_SKIP() << "no right to mount a tmpfs or to limit file sizes here";
  }
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the check that failed (see SaveOnAFullDisk)";
}

INSTANTIATE_TEST_SUITE_P(Disks, SettingsFullDiskTest,
                         ::testing::Values(FullDisk::kFilledTmpfs, FullDisk::kFileSizeLimit),
                         [](const ::testing::TestParamInfo<FullDisk>& disk) {
                           // Gives each instance a readable name in the test list.
                           return disk.param == FullDisk::kFilledTmpfs ? "FilledTmpfs"
                                                                       : "FileSizeLimit";
                         });
#endif

}  // namespace
}  // namespace skerrymoor::startup
