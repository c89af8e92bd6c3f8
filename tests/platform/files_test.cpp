/*
 * Tests the file helpers, each test in a fresh temporary directory. It covers plain, appending and
 * atomic writes, and reads that report kNotFound. It also checks nested directory creation and
 * TempFile, which is removed when it is destroyed or when RemoveTempFilesLeftBehind runs. On
 * POSIX, the Access value is checked against the permission bits that result.
 */
#include "platform/files.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace skerrymoor::platform {
namespace {

namespace fs = std::filesystem;

class FilesTest : public ::testing::Test {
 protected:
  // The directory is held in an optional, so it is set only once TempDir::Create has succeeded.
  void SetUp() override {
    auto dir = TempDir::Create("skerrymoor-files-test-");
    ASSERT_TRUE(dir);
    dir_.emplace(std::move(*dir));
  }
  fs::path Dir() const { return dir_->Path(); }
  std::optional<TempDir> dir_;
};

TEST_F(FilesTest, WritesReadsAndAppends) {
  fs::path p = Dir() / "a.txt";
  ASSERT_TRUE(WriteFile(p, "one\n", Access::kOwnerOnly));
  ASSERT_TRUE(AppendFile(p, "two\n", Access::kOwnerOnly));
  EXPECT_EQ(ReadFile(p).value(), "one\ntwo\n");
  // A second WriteFile replaces the content instead of appending to it.
  ASSERT_TRUE(WriteFile(p, "x", Access::kOwnerOnly));
  EXPECT_EQ(ReadFile(p).value(), "x");
}

TEST_F(FilesTest, MissingFileIsNotFound) {
  auto r = ReadFile(Dir() / "missing");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(common::kNotFound));
}

TEST_F(FilesTest, AtomicWriteReplacesWholeFileAndLeavesNoTemp) {
  fs::path p = Dir() / "settings.json";
  ASSERT_TRUE(WriteFileAtomic(p, "old", Access::kOwnerOnly));
  ASSERT_TRUE(WriteFileAtomic(p, "new", Access::kOwnerOnly));
  EXPECT_EQ(ReadFile(p).value(), "new");
  // Exactly one entry means that no temporary file from the atomic write remains beside the
  // target.
  EXPECT_EQ(std::distance(fs::directory_iterator(Dir()), fs::directory_iterator()), 1);
}

TEST_F(FilesTest, CreatesNestedDirectories) {
  fs::path nested = Dir() / "a" / "b" / "c";
  ASSERT_TRUE(CreateDirectories(nested, Access::kOthersRead));
  EXPECT_TRUE(fs::is_directory(nested));
  ASSERT_TRUE(WriteFile(Dir() / "plain", "", Access::kOwnerOnly));
  // A path that runs through a regular file cannot be created.
  EXPECT_FALSE(CreateDirectories(Dir() / "plain" / "sub", Access::kOwnerOnly));
}

TEST_F(FilesTest, TempFileIsExclusiveAndRemoved) {
  fs::path path;
  {
    auto t = TempFile::Create("script-", ".sh", Dir());
    ASSERT_TRUE(t);
    path = t->Path();
    ASSERT_TRUE(t->Write("#!/bin/sh\n"));
    EXPECT_EQ(ReadFile(path).value(), "#!/bin/sh\n");
#ifndef _WIN32
    auto perms = fs::status(path).permissions();
    EXPECT_EQ(perms & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
#endif
  }
  EXPECT_FALSE(fs::exists(path));
}

// An exit that leaves a task behind skips its destructors: the file it held
// (a first-boot script with a password in it) is removed all the same.
TEST_F(FilesTest, TempFilesLeftBehindAreRemovedAtTheExit) {
  auto held = TempFile::Create("script-", ".sh", Dir());
  auto done = TempFile::Create("done-", ".sh", Dir());
  ASSERT_TRUE(held && done);
  const fs::path heldPath = held->Path();
  const fs::path donePath = done->Path();
  // After Remove, another writer reuses the path. The cleanup must delete only files that a
  // TempFile still holds.
  done->Remove();
  ASSERT_TRUE(WriteFile(donePath, "someone else's file now", Access::kOwnerOnly));
  RemoveTempFilesLeftBehind();
  EXPECT_FALSE(fs::exists(heldPath));
  EXPECT_TRUE(fs::exists(donePath)) << "a file no TempFile holds any more stays";
  held->Remove();  // nothing left to do
}

#ifndef _WIN32
TEST_F(FilesTest, OwnerOnlyFilesAreNotReadableByOthers) {
  fs::path p = Dir() / "key";
  ASSERT_TRUE(WriteFile(p, "secret", Access::kOwnerOnly));
  EXPECT_EQ(fs::status(p).permissions() & (fs::perms::group_all | fs::perms::others_all),
            fs::perms::none);
  fs::path q = Dir() / "log";
  ASSERT_TRUE(WriteFile(q, "x", Access::kOthersRead));
  EXPECT_NE(fs::status(q).permissions() & fs::perms::others_read, fs::perms::none);
}
#endif

}  // namespace
}  // namespace skerrymoor::platform
