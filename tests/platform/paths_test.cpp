/*
 * Checks that the home folder comes from HOME, and that the executable search looks only in
 * absolute PATH entries. On Windows both bodies skip their checks, so only the temporary folder is
 * created.
 */
#include "platform/paths.h"

#include <gtest/gtest.h>

#include "platform/env.h"
#include "platform/files.h"

namespace skerrymoor::platform {
namespace {

TEST(PathsTest, HomeDirFollowsEnvironment) {
#ifndef _WIN32
  ScopedEnv home("HOME", "/tmp/some-home");
  EXPECT_EQ(HomeDir().value(), std::filesystem::path("/tmp/some-home"));
#endif
}

TEST(PathsTest, FindExecutableSearchesOnlyAbsolutePathEntries) {
  auto dir = TempDir::Create("skerrymoor-path-test-");
  ASSERT_TRUE(dir);
#ifndef _WIN32
  auto tool = dir->Path() / "fake-tool";
  ASSERT_TRUE(WriteFile(tool, "#!/bin/sh\n", Access::kOwnerOnly));
  // The search needs the owner-execute bit; a plain written file would not count as a program.
  std::filesystem::permissions(tool, std::filesystem::perms::owner_exec,
                               std::filesystem::perm_options::add);
  {
    // The relative entry is skipped and the absolute temporary folder is searched, so the tool is
    // found there and a missing name gives nullopt.
    ScopedEnv path("PATH", "relative/dir:" + dir->Path().string());
    EXPECT_EQ(FindExecutable("fake-tool"), tool);
    EXPECT_EQ(FindExecutable("missing-tool"), std::nullopt);
  }
  {
    // An empty entry means the current folder to a shell; we never search it.
    std::error_code ec;
    auto cwd = std::filesystem::current_path();
    // The tool now sits in the current folder, which both the empty entry and "." would reach if
    // they were searched.
    std::filesystem::current_path(dir->Path());
    ScopedEnv path("PATH", ":.");
    EXPECT_EQ(FindExecutable("fake-tool"), std::nullopt);
    // The test restores the working folder itself, because later tests depend on it.
    std::filesystem::current_path(cwd);
  }
#endif
}

}  // namespace
}  // namespace skerrymoor::platform
