// The clean-up of the last way out: files removed, tools ended, a full table
// refused, and what is forgotten left alone.
#include "platform/last_resort.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/process.h"

namespace skerrymoor::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class LastResortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = TempDir::Create("skm-last-resort-");
    ASSERT_TRUE(dir) << dir.error().Message();
    dir_.emplace(std::move(*dir));
  }
  fs::path File(const std::string& name) {
    fs::path p = dir_->Path() / name;
    EXPECT_TRUE(WriteFile(p, "secret", Access::kOwnerOnly));
    return p;
  }
  std::optional<TempDir> dir_;
};

TEST_F(LastResortTest, RemovesTheRegisteredFilesAndNotTheForgottenOnes) {
  const fs::path kept = File("kept");
  const fs::path removed = File("removed");
  int forgotten = RegisterLastResortFile(kept);
  int registered = RegisterLastResortFile(removed);
  ASSERT_GE(forgotten, 0);
  ASSERT_GE(registered, 0);
  ForgetLastResortFile(forgotten);
  RunLastResortCleanup();
  EXPECT_TRUE(fs::exists(kept));
  EXPECT_FALSE(fs::exists(removed));
  ForgetLastResortFile(registered);
  EXPECT_EQ(RegisterLastResortFile(""), -1);
  EXPECT_EQ(RegisterLastResortFile(dir_->Path() / std::string(2000, 'x')), -1);
}

// A temporary file of ours is in the table for exactly as long as it lives,
// so a fatal signal removes it, and a file later made at the same path is
// not touched.
TEST_F(LastResortTest, ATempFileIsCoveredWhileItLives) {
  auto temp = TempFile::Create("skm-lr-", ".sh", dir_->Path());
  ASSERT_TRUE(temp) << temp.error().Message();
  const fs::path path = temp->Path();
  TempFile moved = std::move(*temp);
  RunLastResortCleanup();
  EXPECT_FALSE(fs::exists(path));

  auto again = TempFile::Create("skm-lr-", ".sh", dir_->Path());
  ASSERT_TRUE(again);
  const fs::path second = again->Path();
  again->Remove();
  ASSERT_TRUE(WriteFile(second, "someone else's", Access::kOwnerOnly));
  RunLastResortCleanup();
  EXPECT_TRUE(fs::exists(second));
}

TEST_F(LastResortTest, AFullTableRefusesAndFreedPlacesAreUsedAgain) {
  std::vector<int> slots;
  for (int i = 0;; ++i) {
    int slot = RegisterLastResortFile(File("f" + std::to_string(i)));
    if (slot < 0) {
      break;
    }
    slots.push_back(slot);
    ASSERT_LT(i, 1000) << "the table never fills";
  }
  EXPECT_GE(slots.size(), 32u);
  ForgetLastResortFile(slots.back());
  EXPECT_EQ(RegisterLastResortFile(File("again")), slots.back());
  for (int slot : slots) {
    ForgetLastResortFile(slot);
  }
}

// A tool still running when the clean-up runs is ended with what it
// started (its process group, or its job on Windows).
TEST_F(LastResortTest, EndsTheToolsStillRunning) {
  ProcessOptions o;
  o.argv = {HELPER_CHILD_PATH, "sleep", "60000"};
  o.streams = Streams::kSeparate;
  auto started = std::chrono::steady_clock::now();
  auto run = std::async(std::launch::async, [&] { return RunProcess(o); });
  // The clean-up finds the child only once it is registered: try until it ends.
  while (run.wait_for(100ms) != std::future_status::ready) {
    RunLastResortCleanup();
    ASSERT_LT(std::chrono::steady_clock::now() - started, 30s) << "the tool was never ended";
  }
  auto result = run.get();
  ASSERT_TRUE(result) << result.error().Message();
  EXPECT_NE(result->exitCode, 0);
}

}  // namespace
}  // namespace skerrymoor::platform
