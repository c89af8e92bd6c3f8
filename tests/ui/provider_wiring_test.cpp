// What ProviderDepsFrom really builds over a real adapter (its tool answered by
// a fake runner), rather than the hand-filled AppDeps of the view tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "cloud/aws.h"
#include "cloud/aws_fixture.h"
#include "cloud/azure.h"
#include "cloud/fake_runner.h"
#include "common/strings.h"
#include "db/db.h"
#include "models/models.h"
#include "platform/env.h"
#include "platform/files.h"
#include "tui/application.h"
#include "tui/fake_terminal.h"
#include "ui/app.h"
#include "ui/login.h"
#include "ui/market.h"
#include "ui_fixture.h"

namespace skerrymoor::ui {
namespace {

using cloud::testing::FakeRunner;

class ProviderWiringTest : public ConfigDirTest {
 protected:
  std::unique_ptr<cloud::AzureProvider> Azure() {
    cloud::AzureDeps deps;
    deps.runner = runner_;
    return std::make_unique<cloud::AzureProvider>(nullptr, std::move(deps));
  }

  std::shared_ptr<FakeRunner> runner_ = std::make_shared<FakeRunner>();
};

// Users without Azure (az missing or signed out) got an "Azure subscription
// error" modal at every start: that is no subscription and no error.
TEST_F(ProviderWiringTest, AzureSubscriptionIsAnErrorOnlyForASignedInAccount) {
  const FakeRunner::Args idQuery = {"account", "show", "--query", "id", "-o", "tsv"};
  const FakeRunner::Args account = {"account", "show", "-o", "json"};
  struct Case {
    const char* name;
    bool signedIn;
    bool accountReadable;
    bool wantError;
    std::string wantID;
  } cases[] = {
      {"signed out", false, false, false, ""},
      {"signed in", true, true, false, "sub-dev"},
      {"signed in, account unreadable", true, false, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    runner_ = std::make_shared<FakeRunner>();
    if (c.signedIn) {
      runner_->On(idQuery, "sub-dev\n");
    } else {
      runner_->Fail(idQuery, "exit status 1", "Please run 'az login' to setup account.");
    }
    if (c.accountReadable) {
      runner_->On(account, R"({"id":"sub-dev","name":"Dev","isDefault":true})");
    } else {
      runner_->Fail(account, "exit status 1", "ERROR: no subscription");
    }
    auto azure = Azure();
    AppDeps deps = ProviderDepsFrom({.azure = azure.get()});
    ASSERT_TRUE(deps.azureSubscription);
    auto sub = deps.azureSubscription();
    EXPECT_EQ(!sub.has_value(), c.wantError) << (sub ? *sub : sub.error().Message());
    if (sub) {
      EXPECT_EQ(*sub, c.wantID);
    }
  }
}

// Azure actions followed whatever subscription az had selected at the time:
// each names the subscription the box was listed from.
TEST_F(ProviderWiringTest, AzureActionsNameTheBoxesOwnSubscription) {
  runner_->Otherwise([](const FakeRunner::Args&) { return cloud::CommandResult{"{}", {}}; });
  auto azure = Azure();
  AppDeps deps = ProviderDepsFrom({.azure = azure.get()});
  models::Box box;
  box.Name = "web";
  box.Cloud = "azure";
  box.ID =
      "/subscriptions/sub-prod/resourceGroups/rg-web/providers/Microsoft.Compute/"
      "virtualMachines/web";
  box.ResourceGroup = "rg-web";
  box.SubscriptionID = "sub-prod";
  ASSERT_EQ(deps.clouds.size(), 1u);
  (void)deps.clouds[0].power(box, false);
  (void)deps.resize(box, "Standard_B2s");
  (void)deps.clouds[0].remove(box);
  const auto calls = runner_->Calls();
  ASSERT_FALSE(calls.empty());
  for (const FakeRunner::Args& call : calls) {
    auto at = std::find(call.begin(), call.end(), "--subscription");
    ASSERT_NE(at, call.end()) << common::Join(call, " ");
    ASSERT_NE(at + 1, call.end());
    EXPECT_EQ(*(at + 1), "sub-prod") << common::Join(call, " ");
  }
}

// The dashboard looked for aws on the search path itself, beside the adapter's
// own installed check (what a test replaces, and how the adapter finds its
// tool): the sign-in check, the box refresh, the market and the prefetch now
// all ask the adapter.
TEST_F(ProviderWiringTest, EveryAWSCheckAsksTheAdapterWhetherItsToolIsInstalled) {
  auto noTools = platform::TempDir::Create("no-tools-");
  ASSERT_TRUE(noTools);
  platform::ScopedEnv path("PATH", noTools->Path().string());  // only the adapter can say
  for (bool installed : {true, false}) {
    SCOPED_TRACE(installed ? "installed" : "not installed");
    auto runner = std::make_shared<FakeRunner>();
    runner->On(cloud::testing::kSTSCall, "{}");
    cloud::AWSDeps awsDeps = cloud::testing::TestDeps(runner);
    awsDeps.toolInstalled = [installed] { return installed; };
    auto aws = cloud::NewAWSProviderWith(nullptr, std::move(awsDeps));
    const Providers providers{.aws = aws.get()};

    LoginChecks login = DefaultLoginChecks(providers);
    ASSERT_TRUE(login.aws);
    EXPECT_EQ(login.aws(), installed) << "sign-in check";
    AppDeps deps = ProviderDepsFrom(providers);
    ASSERT_EQ(deps.clouds.size(), 1u);
    EXPECT_EQ(deps.clouds[0].usable(), installed) << "box refresh";
    std::vector<OfferSource> sources = ProviderSources(providers);
    ASSERT_EQ(sources.size(), 1u);
    EXPECT_EQ(sources[0].usable(), installed) << "market";
    // Some offers stored, none of AWS: whether AWS is usable decides.
    auto store = db::DB::New(":memory:");
    ASSERT_TRUE(store);
    ASSERT_TRUE((*store)->SetCache("hetzner:offers:fsn1", "[]"));
    tui::Application tapp(std::make_unique<tui::FakeTerminal>(80, 24));
    auto shell = NewApp({.app = &tapp, .db = store->get(), .providers = providers});
    EXPECT_EQ(shell->shouldPrefetchOffers(), installed) << "prefetch";
  }
}

}  // namespace
}  // namespace skerrymoor::ui
