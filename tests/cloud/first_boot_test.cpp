#include "cloud/first_boot.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/files.h"
#include "platform/paths.h"

namespace skerrymoor::cloud {
namespace {

namespace fs = std::filesystem;

TEST(FirstBootScriptTest, NoScriptNoFile) {
  auto script = FirstBootScript::Write("");
  ASSERT_TRUE(script) << script.error().Message();
  EXPECT_FALSE(*script);
}

// The script (it may carry a password) is readable by its owner alone and
// gone once the create call that held it has returned.
TEST(FirstBootScriptTest, OwnerOnlyFileThatLivesAsLongAsTheObject) {
  std::string path;
  {
    auto script = FirstBootScript::Write("#!/bin/sh\necho hi\n");
    ASSERT_TRUE(script) << script.error().Message();
    ASSERT_TRUE(*script);
    path = script->Path();
    auto text = platform::ReadFile(platform::PathFromUtf8(path));
    ASSERT_TRUE(text) << text.error().Message();
    EXPECT_EQ(*text, "#!/bin/sh\necho hi\n");
#ifndef _WIN32
    const auto perms = fs::status(platform::PathFromUtf8(path)).permissions();
    EXPECT_EQ(perms & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
#endif
  }
  EXPECT_FALSE(fs::exists(platform::PathFromUtf8(path)));
}

}  // namespace
}  // namespace skerrymoor::cloud
