// The market page as a user drives it, against the simulated provider tools:
// the offers the prefetch stored, a fresh fetch behind "r", the filters, the
// sort keys, and a region slower than its time limit.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <thread>

#include "common/strings.h"
#include "db/db.h"
#include "support/e2e.h"

namespace skerrymoor::testing {
namespace {

using namespace std::chrono_literals;

class MarketE2ETest : public ::testing::Test {
 protected:
  // Console phase, theme question, main page; then waits until the prefetch
  // after login has stored every provider's offers.
  void StartDashboard() {
    E2EOptions options;
    options.systemPath = false;
    options.cols = 160;
    options.rows = 50;
    options.scenario = {{"settleListings", 0}};
    options.env = {{"SKERRYMOOR_DEBUG", "1"}};
    auto started = E2ESession::Start(options);
    ASSERT_TRUE(started) << started.error().Message();
    session_ = std::move(*started);
    auto shown = session_->StartToDashboard("Total Cost:");
    ASSERT_TRUE(shown) << shown.error().Message();
    ASSERT_TRUE(session_->WaitForLog("Market: Fetched ", 180s)) << session_->ActivityLog();
  }
  // The table's data rows on screen (lines with a column line and a CHIP cell).
  std::vector<std::string> Rows() {
    std::vector<std::string> rows;
    static const std::regex chip(R"(│\s*\d+v )");
    for (const std::string& line : common::Split(session_->Capture().value_or(""), "\n")) {
      if (std::regex_search(line, chip)) {
        rows.push_back(line);
      }
    }
    return rows;
  }
  // Waits until every data row satisfies `pred` (and there is at least one).
  bool WaitForRows(const std::function<bool(const std::string&)>& pred, std::string* why) {
    auto end = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < end) {
      auto rows = Rows();
      if (!rows.empty() && std::all_of(rows.begin(), rows.end(), pred)) {
        return true;
      }
      std::this_thread::sleep_for(200ms);
    }
    *why = session_->Capture().value_or("");
    return false;
  }
  void Keys(std::vector<std::string> keys) { ASSERT_TRUE(session_->SendKeys(keys)); }

  std::unique_ptr<E2ESession> session_;
};

TEST_F(MarketE2ETest, CachedThenFreshDataFiltersSortAndBack) {
  StartDashboard();
  std::string screen;
  Keys({"o"});
  ASSERT_TRUE(session_->WaitForText("Data current as of", 30s, &screen)) << screen;
  ASSERT_TRUE(session_->WaitForText("New data available (", 180s, &screen)) << screen;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(screen, m, std::regex(R"(New data available \((\d+) offers\))")));
  EXPECT_GT(std::stoi(m[1]), 0);
  Keys({"r"});
  ASSERT_TRUE(session_->Tmux().WaitForTextGone("New data available", 10s)) << screen;
  EXPECT_TRUE(session_->WaitForText("Data current as of", 5s));
  EXPECT_TRUE(session_->WaitForText("$/HR ↑", 5s));  // price, ascending

  // FIND (case does not matter) keeps the offers whose text holds it.
  Keys({"/"});
  ASSERT_TRUE(session_->SendText("CX32"));
  std::string why;
  EXPECT_TRUE(WaitForRows(
      [](const std::string& row) { return row.find("cx32") != std::string::npos; }, &why))
      << why;
  Keys({"BSpace", "BSpace", "BSpace", "BSpace"});
  // CLOUD: All, aws, azure, gcp, hetzner, vultr.
  Keys({"Tab", "Enter", "Down", "Down", "Down", "Down", "Enter"});
  EXPECT_TRUE(WaitForRows(
      [](const std::string& row) { return row.find("hetzner") != std::string::npos; }, &why))
      << why;
  // CHIPS: at least 16 vCPUs.
  Keys({"Tab", "Tab", "Tab"});
  ASSERT_TRUE(session_->SendText("16+"));
  static const std::regex chip(R"(│\s*(\d+)v )");
  EXPECT_TRUE(WaitForRows(
      [](const std::string& row) {
        std::smatch c;
        return std::regex_search(row, c, chip) && std::stoi(c[1]) >= 16 &&
               row.find("hetzner") != std::string::npos;
      },
      &why))
      << why;
  // Back to the table (RAM, then the table); "s" and "S" move the arrow.
  Keys({"Tab", "Tab", "s"});
  EXPECT_TRUE(session_->WaitForText("PERF ↑", 5s, &screen)) << screen;
  EXPECT_TRUE(session_->WaitForText("sort=PERF↑", 5s, &screen)) << screen;
  Keys({"S"});
  EXPECT_TRUE(session_->WaitForText("PERF ↓", 5s, &screen)) << screen;
  Keys({"Escape"});
  EXPECT_TRUE(session_->Tmux().WaitForTextGone("Data current as of", 10s));
  EXPECT_TRUE(session_->WaitForText("Total Cost:", 5s));
}

TEST_F(MarketE2ETest, ASlowRegionTimesOutWhileTheOthersArriveAndStillReachesTheStore) {
  StartDashboard();
  // The last AWS region's instance types answer after 25 seconds. AWS's
  // other regions are done by the time it holds AWS's lock, so only this one
  // times out.
  ASSERT_TRUE(
      session_->UpdateState({{"faults",
                              {{{"tool", "aws"},
                                {"match", "ProcessorInfo:ProcessorInfo} --region ap-south-1"},
                                {"delayMs", 25000}}}}}));
  const auto opened = std::chrono::system_clock::now();
  Keys({"o"});
  std::string screen;
  ASSERT_TRUE(session_->WaitForText("New data available (", 200s, &screen)) << screen;
  const auto log = session_->ActivityLog();
  EXPECT_NE(log.find("Market: offers timeout cloud=aws region=ap-south-1"), std::string::npos)
      << log;
  EXPECT_NE(log.find("Market: offers fetched cloud=azure region="), std::string::npos) << log;
  // The call goes on after its time-out and stores its offers.
  auto db = db::DB::New(session_->ConfigDir() / "skerrymoor.db");
  ASSERT_TRUE(db) << db.error().Message();
  common::Result<std::string> stored = common::Fail("not yet read");
  for (int i = 0; i < 60 && !stored; ++i) {
    std::this_thread::sleep_for(1s);
    auto since = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now() -
                                                                  opened) +
                 1s;
    stored = (*db)->GetCacheWithTTL("aws:offers:ap-south-1", since);
  }
  EXPECT_TRUE(stored) << stored.error().Message();
  (void)(*db)->Close();
}

}  // namespace
}  // namespace skerrymoor::testing
