// The set-up shared by the Azure tests: a fake `az`, a fake price service, a
// placement stub, an in-memory store and a private config folder for azLog.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cloud/azure.h"
#include "db/db.h"
#include "fake_console.h"
#include "fake_http.h"
#include "fake_runner.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/process.h"

namespace skerrymoor::cloud::testing {

class AzureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = platform::TempDir::Create("skerrymoor-azure-test-");
    ASSERT_TRUE(dir) << dir.error().Message();
    configDir_.emplace(std::move(*dir));
    appdata_ = std::make_unique<platform::ScopedEnv>("APPDATA", configDir_->Path().string());
    auto opened = db::DB::New(":memory:");
    ASSERT_TRUE(opened) << opened.error().Message();
    store_ = std::move(*opened);
  }

  // A provider over the fakes; `withStore` false gives one without a store,
  // `realPlacement` the geography package's placement instead of the stub.
  std::unique_ptr<AzureProvider> Provider(bool withStore = true, bool realPlacement = false) {
    AzureDeps deps;
    deps.runner = runner_;
    deps.http = http_;
    if (!realPlacement) {
      deps.locate = [this](db::DB*, std::string_view cloud, std::string_view /*region*/,
                           std::string_view name) {
        ++placements_;
        EXPECT_EQ(cloud, "azure");
        return RegionPlace{"City of " + std::string(name), 10.5, 20.25};
      };
    }
    deps.console = console_.IO();
    return std::make_unique<AzureProvider>(withStore ? store_.get() : nullptr, std::move(deps));
  }

  // What azLog wrote so far.
  std::string AzLogText() const {
    auto text =
        platform::ReadFile(configDir_->Path() / "vexholt" / "skerrymoor" / "skerrymoor.log");
    return text ? *text : std::string();
  }

  std::optional<platform::TempDir> configDir_;
  std::unique_ptr<platform::ScopedEnv> appdata_;
  std::unique_ptr<db::DB> store_;
  std::shared_ptr<FakeRunner> runner_ = std::make_shared<FakeRunner>();
  std::shared_ptr<FakeHttpClient> http_ = std::make_shared<FakeHttpClient>();
  std::atomic<int> placements_{0};
  FakeConsole console_;
};

}  // namespace skerrymoor::cloud::testing
