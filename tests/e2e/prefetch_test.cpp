// The silent offer prefetch after sign-in, as the whole program decides it
// against the simulated provider tools.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>

#include "db/db.h"
#include "support/e2e.h"

namespace skerrymoor::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Users without Azure got the whole prefetch (every region of every provider,
// over a hundred tool runs) at every start, although the other providers'
// offers were stored: the signed-out Azure counted as missing its own.
TEST(PrefetchE2ETest, ASignedOutCloudWithoutStoredOffersStartsNoPrefetch) {
  E2EOptions options = DashboardScenario();
  options.scenario["az"]["signedIn"] = false;
  options.prepare = [](const fs::path& config) -> common::Status {
    auto store = db::DB::New(config / "skerrymoor.db");
    if (!store) {
      return common::Fail(store.error());
    }
    for (const char* key : {"gcp:offers:us-central1", "aws:offers:us-east-1", "hetzner:offers:fsn1",
                            "vultr:offers:ewr"}) {
      if (auto st = (*store)->SetCache(key, "[]"); !st) {
        return st;
      }
    }
    return common::Ok();
  };
  auto started = E2ESession::Start(options);
  ASSERT_TRUE(started) << started.error().Message();
  E2ESession& session = **started;
  std::string screen;
  ASSERT_TRUE(session.WaitForText("Would you like to authenticate with Azure?", 90s, &screen))
      << screen;
  ASSERT_TRUE(session.SendText("n"));
  ASSERT_TRUE(session.SendKeys({"Enter"}));
  auto shown = session.StartToDashboard();
  ASSERT_TRUE(shown) << shown.error().Message();
  for (const char* box : {"demo-gcp-1", "demo-aws-1", "demo-hetzner-1", "demo-vultr-1"}) {
    ASSERT_TRUE(session.WaitForText(box, 60s, &screen)) << box << "\n" << screen;
  }
  // The prefetch is decided as the main page opens, before any listing ends;
  // a moment more for its first line to reach the log.
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(session.ActivityLog().find("Market: Fetching fresh offers"), std::string::npos);
  EXPECT_FALSE(session.Called("gcloud", "machine-types list"));
  ASSERT_TRUE(session.SendKeys({"q"}));
  EXPECT_EQ(session.WaitForExit(30s), 0) << session.Capture().value_or("");
}

}  // namespace
}  // namespace skerrymoor::testing
