// The silent offer prefetch after sign-in, as the shell decides it over real
// adapters whose tools answer through fake runners.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "cloud/azure.h"
#include "cloud/fake_runner.h"
#include "cloud/gcp.h"
#include "db/db.h"
#include "tui/application.h"
#include "tui/fake_terminal.h"
#include "ui/app.h"
#include "ui_fixture.h"

namespace skerrymoor::ui {
namespace {

using cloud::testing::FakeRunner;

const FakeRunner::Args kAzureSignedIn = {"account", "show", "--query", "id", "-o", "tsv"};
const FakeRunner::Args kGCPSignedIn = {"auth", "list", "--filter=status:ACTIVE",
                                       "--format=value(account)"};

class PrefetchTest : public ConfigDirTest {};

// Users without Azure or Google Cloud got the whole offer prefetch (every
// region of every provider) at each start: a cloud without stored offers was
// counted as missing them even while signed out.
TEST_F(PrefetchTest, RunsOnlyForASignedInCloudWithoutStoredOffers) {
  struct Case {
    const char* name;
    std::string missing;  // the cloud without stored offers
    bool signedIn;
    bool wantFetch;
  } cases[] = {
      {"Azure signed out", "azure", false, false},
      {"Azure signed in", "azure", true, true},
      {"Google Cloud signed out", "gcp", false, false},
      {"Google Cloud signed in", "gcp", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto runner = std::make_shared<FakeRunner>();
    runner->Otherwise([](const FakeRunner::Args&) {
      return cloud::CommandResult{"", common::Error("exit status 1", &common::kExitStatus)};
    });
    const FakeRunner::Args& check = c.missing == "azure" ? kAzureSignedIn : kGCPSignedIn;
    if (c.signedIn) {
      runner->On(check, c.missing == "azure" ? "sub-1\n" : "me@example.com\n");
    } else {
      runner->Fail(check, "exit status 1");
    }
    cloud::AzureProvider azure(nullptr, {.runner = runner});
    auto gcp = cloud::NewGCPProviderWith(nullptr, {.runner = runner});
    auto store = db::DB::New(":memory:");
    ASSERT_TRUE(store);
    const std::string stored = c.missing == "azure" ? "gcp" : "azure";
    ASSERT_TRUE((*store)->SetCache(stored + ":offers:region-1", "[]"));
    tui::Application tapp(std::make_unique<tui::FakeTerminal>(80, 24));
    {
      auto shell = NewApp(
          {.app = &tapp, .db = store->get(), .providers = {.azure = &azure, .gcp = gcp.get()}});
      EXPECT_EQ(shell->shouldPrefetchOffers(), c.wantFetch);
      shell->prefetchMarketOffers();
    }
    size_t fetchCalls = 0;
    for (const FakeRunner::Args& call : runner->Calls()) {
      fetchCalls += call != kAzureSignedIn && call != kGCPSignedIn ? 1 : 0;
    }
    EXPECT_EQ(fetchCalls > 0, c.wantFetch) << fetchCalls << " tool runs besides the checks";
  }
}

}  // namespace
}  // namespace skerrymoor::ui
