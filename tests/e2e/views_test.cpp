// The dashboard's own pages as a user meets them: the activity-log panel
// follows the day's log, and the help page opens and closes.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "db/db.h"
#include "models/models.h"
#include "support/e2e.h"

namespace skerrymoor::testing {
namespace {

using namespace std::chrono_literals;

// One stored offer list per provider: the market's prefetch after login then
// has nothing to do, and the log is quiet once the boxes are listed.
common::Status SeedOffers(const std::filesystem::path& configDir) {
  auto db = db::DB::New(configDir / "skerrymoor.db");
  if (!db) {
    return common::Fail(db.error());
  }
  for (const auto& [cloud, region] : {std::pair{"azure", "eastus"},
                                      {"gcp", "us-central1"},
                                      {"hetzner", "fsn1"},
                                      {"aws", "us-east-1"},
                                      {"vultr", "ewr"}}) {
    models::Offer offer;
    offer.Cloud = cloud;
    offer.Region.Cloud = cloud;
    offer.Region.ID = region;
    offer.ProviderSKU = "seeded";
    offer.VCPU = 2;
    offer.RAMGb = 4;
    offer.PricePerHour = 0.01;
    auto stored =
        (*db)->SetCache(fmt::format("{}:offers:{}", cloud, region), models::EncodeOffers({offer}));
    if (!stored) {
      return stored;
    }
  }
  return (*db)->Close();
}

class ViewsE2ETest : public ::testing::Test {
 protected:
  void Start(const E2EOptions& options = DashboardScenario()) {
    auto started = E2ESession::Start(options);
    ASSERT_TRUE(started) << started.error().Message();
    session_ = std::move(*started);
    auto shown = session_->StartToDashboard("demo-hetzner-1");
    ASSERT_TRUE(shown) << shown.error().Message();
  }

  std::unique_ptr<E2ESession> session_;
};

// A line logged while the dashboard runs (the adapter's record of a power
// action) is in the panel within two seconds of reaching the log file.
TEST_F(ViewsE2ETest, LogPanelShowsALineLoggedAfterStart) {
  E2EOptions options = DashboardScenario();
  options.prepare = SeedOffers;
  // The power call answers late, so no later line pushes this one out of the
  // panel's few rows before it is seen.
  options.scenario["faults"] = {
      {{"tool", "hcloud"}, {"match", "server poweroff"}, {"delayMs", 5000}}};
  Start(options);
  // The first listing of every provider is done (AWS lists last, region by
  // region) and the log has gone quiet.
  std::string screen;
  ASSERT_TRUE(session_->WaitForText("Boxes: 5", 60s, &screen)) << screen;
  ASSERT_TRUE(session_->WaitForLog("[AWS] ListBoxes complete", 60s)) << session_->ActivityLog();
  size_t size = session_->ActivityLog().size();
  for (int quiet = 0, i = 0; quiet < 8 && i < 240; ++i) {  // 2 s without a new line, at most 60 s
    std::this_thread::sleep_for(250ms);
    const size_t now = session_->ActivityLog().size();
    quiet = now == size ? quiet + 1 : 0;
    size = now;
  }
  const std::string line = "[HETZNER] PowerOff name=demo-hetzner-1";
  screen = session_->Capture().value_or("");
  ASSERT_EQ(screen.find(line), std::string::npos) << screen;
  // The Hetzner box is the selected row's neighbour in any arrival order:
  // walk down until its row is selected and open the power question on it.
  bool asked = false;
  for (int i = 0; i < 6 && !asked; ++i) {
    ASSERT_TRUE(session_->SendKeys({"Down", "p"}));
    asked = session_->WaitForText("Do you want to Stop demo-hetzner-1?", 2s, &screen);
    if (!asked && screen.find("Do you want to") != std::string::npos) {
      ASSERT_TRUE(session_->SendKeys({"Escape"}));
      ASSERT_TRUE(session_->Tmux().WaitForTextGone("Do you want to", 5s));
    }
  }
  ASSERT_TRUE(asked) << screen;
  ASSERT_TRUE(session_->SendKeys({"Enter"}));
  ASSERT_TRUE(session_->WaitForLog(line, 30s)) << session_->ActivityLog();
  EXPECT_TRUE(session_->WaitForText(line, 2s, &screen)) << screen;
  EXPECT_EQ(session_->ActivityLog().find("Market: Fetching fresh offers"), std::string::npos)
      << "the seeded store should have left the prefetch nothing to do";
}

TEST_F(ViewsE2ETest, QuestionMarkOpensHelpEscClosesIt) {
  Start();
  std::string screen;
  ASSERT_TRUE(session_->SendKeys({"?"}));
  ASSERT_TRUE(session_->WaitForText("SKERRYMOOR - Keyboard Shortcuts", 10s, &screen)) << screen;
  ASSERT_TRUE(session_->SendKeys({"Escape"}));
  ASSERT_TRUE(session_->Tmux().WaitForTextGone("SKERRYMOOR - Keyboard Shortcuts", 10s))
      << session_->Capture().value_or("");
  EXPECT_TRUE(session_->WaitForText("Total Cost:", 5s, &screen)) << screen;
}

}  // namespace
}  // namespace skerrymoor::testing
