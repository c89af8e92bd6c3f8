// The dashboard as a user drives it, against the simulated provider tools.
// The program's PATH holds only the simulated tools (and a test's stand-ins).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/strings.h"
#include "platform/files.h"
#include "support/e2e.h"

namespace skerrymoor::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const char* const kAllBoxes[] = {"demo-azure-1", "demo-gcp-1", "demo-aws-1", "demo-hetzner-1",
                                 "demo-vultr-1"};

class DashboardE2ETest : public ::testing::Test {
 protected:
  // Console phase (no SSH key made), theme question, login, main page with
  // every box listed.
  void StartDashboard(E2EOptions options = DashboardScenario()) {
    auto started = E2ESession::Start(options);
    ASSERT_TRUE(started) << started.error().Message();
    session_ = std::move(*started);
    auto shown = session_->StartToDashboard();
    ASSERT_TRUE(shown) << shown.error().Message();
  }
  void WaitForAllBoxes(std::string* screen) {
    for (const char* name : kAllBoxes) {
      ASSERT_TRUE(session_->WaitForText(name, 60s, screen)) << name << "\n" << *screen;
    }
    // Answers keep arriving for a moment; let the order settle.
    std::this_thread::sleep_for(1500ms);
    *screen = session_->Capture().value_or("");
  }
  // Moves the table's selection from the header row to the row of `name`.
  void SelectBox(const std::string& screen, const std::string& name) {
    std::vector<std::string> order;
    for (const std::string& line : common::Split(screen, "\n")) {
      for (const char* box : kAllBoxes) {
        if (line.find(box) != std::string::npos && line.find("│") != std::string::npos) {
          order.push_back(box);
        }
      }
    }
    auto it = std::find(order.begin(), order.end(), name);
    ASSERT_NE(it, order.end()) << name << "\n" << screen;
    for (long i = 0; i <= it - order.begin(); ++i) {
      ASSERT_TRUE(session_->SendKeys({"Down"}));
    }
  }
  std::string Calls() {
    auto state = session_->ReadState();
    return state ? (*state)["calls"].dump() : std::string();
  }
  std::unique_ptr<E2ESession> session_;
};

// Scenarios (1) and (8) run with this build and with the Windows build under
// wine (when scripts/test.sh names the cross-built files; skipped otherwise).
class BothBuildsE2ETest : public DashboardE2ETest, public ::testing::WithParamInterface<bool> {
 protected:
  void StartBuild() {
    E2EOptions options = DashboardScenario();
    if (GetParam()) {
      auto wine = UnderWine(options);
      if (!wine) {
        GTEST_SKIP() << "SKERRYMOOR_WINE_PROGRAM or SKERRYMOOR_WINE_CLOUDSIM_DIR is not set";
      }
      options = *wine;
    }
    StartDashboard(options);
  }
};

INSTANTIATE_TEST_SUITE_P(Builds, BothBuildsE2ETest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& build) {
                           return build.param ? "WindowsUnderWine" : "Linux";
                         });

// (1) First start with all five signed in.
TEST_P(BothBuildsE2ETest, FirstStartShowsEveryProvidersBoxesAndTheFooter) {
  StartBuild();
  if (IsSkipped() || HasFatalFailure()) {
    return;
  }
  std::string screen;
  WaitForAllBoxes(&screen);
  for (const char* text :
       {" SKERRYMOOR Cloud-Agnostic VPS Dashboard", "BOX", "CLOUD", "GEO", "STATE", "CHIPS", "RAM",
        "COST/MO", "POWER", "ACTIONS", "Rent", "Provision new BOX", "Fresh", "Quit",
        "Press 'h' for help | Boxes: 5 | Total Cost: $"}) {
    EXPECT_NE(screen.find(text), std::string::npos) << text << "\n" << screen;
  }
}

// (8) "q" ends the program normally; the activity log closes the session.
TEST_P(BothBuildsE2ETest, QQuitsWithStatusZero) {
  StartBuild();
  if (IsSkipped() || HasFatalFailure()) {
    return;
  }
  std::string screen;
  ASSERT_TRUE(session_->WaitForText("demo-gcp-1", 60s, &screen)) << screen;
  ASSERT_TRUE(session_->SendKeys({"q"}));
  auto status = session_->WaitForExit(30s);
  ASSERT_TRUE(status.has_value()) << session_->Capture().value_or("");
  EXPECT_EQ(*status, 0);
  std::string log = session_->ActivityLog();
  size_t start = log.rfind("Starting TUI");
  size_t exited = log.rfind("TUI exited");
  ASSERT_NE(start, std::string::npos) << log;
  ASSERT_NE(exited, std::string::npos) << log;
  EXPECT_LT(start, exited);
  EXPECT_EQ(common::TrimSpace(log.substr(exited)), "TUI exited");
  EXPECT_EQ(session_->Tmux().Display("#{alternate_on}").value_or(""), "0");
}

// (2) Enter on a box opens its details; Esc returns.
TEST_F(DashboardE2ETest, EnterOpensDetailsEscReturns) {
  StartDashboard();
  std::string screen;
  WaitForAllBoxes(&screen);
  SelectBox(screen, "demo-vultr-1");
  ASSERT_TRUE(session_->SendKeys({"Enter"}));
  ASSERT_TRUE(session_->WaitForText("Details: demo-vultr-1", 10s, &screen)) << screen;
  ASSERT_TRUE(session_->SendKeys({"Escape"}));
  ASSERT_TRUE(session_->Tmux().WaitForTextGone("Details: demo-vultr-1", 10s));
  EXPECT_TRUE(session_->WaitForText("Total Cost:", 5s));
}

// Seen as a new user: with the market holding hundreds of Azure offers, the
// Azure box read "--" RAM and $0.00, and the total counted it as free. Once
// the offers are stored, the next listing takes its size's figures; its price
// stays unknown here (the simulated world has no Azure price service), which
// the row and the footer say. At 200 columns, where the table left two thirds
// of its space empty.
TEST_F(DashboardE2ETest, BoxesShowTheirSizesFiguresFromTheStoredOffers) {
  E2EOptions options = DashboardScenario();
  options.cols = 200;
  StartDashboard(options);
  std::string screen;
  WaitForAllBoxes(&screen);
  ASSERT_TRUE(session_->WaitForLog("Market: Fetched ", 180s)) << session_->ActivityLog();
  ASSERT_TRUE(session_->SendKeys({"f"}));
  // The cells of the table row of `name`, trimmed.
  auto cellsOf = [](const std::string& text, const std::string& name) {
    std::vector<std::string> cells;
    for (const std::string& line : common::Split(text, "\n")) {
      if (line.find(name) != std::string::npos && line.find("│") != std::string::npos) {
        for (const std::string& cell : common::Split(line, "│")) {
          cells.emplace_back(common::TrimSpace(cell));
        }
        break;
      }
    }
    return cells;
  };
  // Standard_B2s: 2 vCPUs, 4 GB. Cells: frame, BOX, CLOUD, GEO, STATE,
  // CHIPS, RAM, COST/MO, POWER.
  std::vector<std::string> cells;
  for (int i = 0; i < 300 && (cells.size() < 8 || cells[6] != "4G"); ++i) {
    std::this_thread::sleep_for(100ms);
    screen = session_->Capture().value_or("");
    cells = cellsOf(screen, "demo-azure-1");
  }
  ASSERT_GE(cells.size(), 8u) << screen;
  EXPECT_EQ(cells[5], "2") << screen;
  EXPECT_EQ(cells[6], "4G") << screen;
  EXPECT_EQ(cells[7], "--") << screen;
  EXPECT_EQ(screen.find("$0.00"), std::string::npos) << screen;
  // (How many depends on which clouds priced their offers by then.)
  EXPECT_NE(screen.find(" of unknown price)"), std::string::npos) << screen;
  // At 200 columns the table takes the width: its frame meets the action
  // panel's (it used to end a third of the way across).
  for (const std::string& line : common::Split(screen, "\n")) {
    if (line.find("demo-azure-1") != std::string::npos) {
      EXPECT_NE(line.find("││ (d)Delete"), std::string::npos) << screen;
    }
  }
}

// (3) NUKE: the box leaves the table and the provider was told.
TEST_F(DashboardE2ETest, DeleteRemovesTheBox) {
  StartDashboard();
  std::string screen;
  WaitForAllBoxes(&screen);
  SelectBox(screen, "demo-hetzner-1");
  ASSERT_TRUE(session_->SendKeys({"d"}));
  ASSERT_TRUE(session_->WaitForText("This will delete the Hetzner server.", 10s, &screen))
      << screen;
  ASSERT_TRUE(session_->SendKeys({"Left", "Enter"}));  // NUKE IT (Cancel has the focus)
  ASSERT_TRUE(session_->Tmux().WaitForTextGone("demo-hetzner-1", 30s))
      << session_->Capture().value_or("");
  EXPECT_TRUE(session_->WaitForText("Boxes: 4 |", 10s, &screen)) << screen;
  EXPECT_NE(Calls().find("\"server\",\"delete\""), std::string::npos) << Calls();
}

// (3b) "d" then Enter at once deletes nothing: the confirmation opens on
// Cancel and names the box with its cloud and region.
TEST_F(DashboardE2ETest, DThenEnterDeletesNothing) {
  StartDashboard();
  std::string screen;
  WaitForAllBoxes(&screen);
  SelectBox(screen, "demo-hetzner-1");
  ASSERT_TRUE(session_->SendKeys({"d"}));
  ASSERT_TRUE(session_->WaitForText("(hetzner, fsn1)?", 10s, &screen)) << screen;
  ASSERT_TRUE(session_->SendKeys({"Enter"}));
  ASSERT_TRUE(session_->Tmux().WaitForTextGone("NUKE (delete)", 10s))
      << session_->Capture().value_or("");
  // The refresh a deletion would be followed by has time to come.
  std::this_thread::sleep_for(2s);
  screen = session_->Capture().value_or("");
  EXPECT_NE(screen.find("demo-hetzner-1"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Boxes: 5 |"), std::string::npos) << screen;
  EXPECT_EQ(Calls().find("\"server\",\"delete\""), std::string::npos) << Calls();
}

// (4) Power Stop on a running box.
TEST_F(DashboardE2ETest, PowerStopShowsStopped) {
  StartDashboard();
  std::string screen;
  WaitForAllBoxes(&screen);
  SelectBox(screen, "demo-gcp-1");
  ASSERT_TRUE(session_->SendKeys({"p"}));
  ASSERT_TRUE(session_->WaitForText("Do you want to Stop demo-gcp-1?", 10s, &screen)) << screen;
  ASSERT_TRUE(session_->SendKeys({"Enter"}));
  ASSERT_TRUE(session_->WaitForText("stopped", 30s, &screen)) << screen;
  EXPECT_NE(Calls().find("\"instances\",\"stop\",\"demo-gcp-1\""), std::string::npos) << Calls();
}

// (5) SSH: the UI steps aside for the client, which gets the box's address;
// Enter brings the dashboard back.
TEST_F(DashboardE2ETest, SSHRunsTheClientAndComesBack) {
  E2EOptions options = DashboardScenario();
  options.scripts = {
      {"ssh", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$HOME/ssh-args\"\necho SSH-STAND-IN-RAN\n"}};
  StartDashboard(options);
  std::string screen;
  WaitForAllBoxes(&screen);
  SelectBox(screen, "demo-vultr-1");
  ASSERT_TRUE(session_->SendKeys({"s"}));
  ASSERT_TRUE(session_->WaitForText("Connect to demo-vultr-1?", 10s, &screen)) << screen;
  EXPECT_NE(screen.find("ssh root@45.77.112.31"), std::string::npos) << screen;
  ASSERT_TRUE(session_->SendKeys({"Enter"}));
  ASSERT_TRUE(session_->WaitForText("[Press Enter to return to SKERRYMOOR]", 10s, &screen))
      << screen;
  EXPECT_NE(screen.find("SSH-STAND-IN-RAN"), std::string::npos) << screen;
  EXPECT_EQ(platform::ReadFile(session_->Home() / "ssh-args").value_or(""), "root@45.77.112.31\n");
  ASSERT_TRUE(session_->SendKeys({"Enter"}));
  ASSERT_TRUE(session_->WaitForText("Cloud-Agnostic VPS Dashboard", 10s, &screen)) << screen;
  EXPECT_TRUE(session_->WaitForText("demo-vultr-1", 10s));
}

// (6) A provider whose listing fails keeps its boxes.
TEST_F(DashboardE2ETest, FailedListingKeepsThePreviousBoxes) {
  StartDashboard();
  std::string screen;
  WaitForAllBoxes(&screen);
  ASSERT_TRUE(session_->UpdateState({{"faults",
                                      {{{"tool", "vultr-cli"},
                                        {"match", "instance list"},
                                        {"exitCode", 1},
                                        {"stderr", "simulated outage"}}}}}));
  auto listings = [this] {
    std::string calls = Calls();
    size_t n = 0;
    for (size_t at = calls.find("\"instance\",\"list\""); at != std::string::npos;
         at = calls.find("\"instance\",\"list\"", at + 1)) {
      ++n;
    }
    return n;
  };
  const size_t before = listings();
  ASSERT_TRUE(session_->SendKeys({"f"}));
  for (int i = 0; i < 100 && listings() == before; ++i) {
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_GT(listings(), before);
  std::this_thread::sleep_for(1500ms);
  screen = session_->Capture().value_or("");
  EXPECT_NE(screen.find("demo-vultr-1"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Boxes: 5 |"), std::string::npos) << screen;
}

// (7) A box name with colour tags and a terminal escape shows literally.
TEST_F(DashboardE2ETest, ProviderTextsShowLiterally) {
  E2EOptions options = DashboardScenario();
  options.scenario["hcloud"] = {{"servers",
                                 {{{"id", 4242},
                                   {"name", "[red]evil\x1b[2Jbox"},
                                   {"status", "running"},
                                   {"type", "cx22"},
                                   {"location", "fsn1"},
                                   {"image", "ubuntu-24.04"},
                                   {"ip", "116.203.45.78"},
                                   {"labels", {{"ManagedBy", "SKERRYMOOR"}}},
                                   {"created", "2026-11-30T09:15:00Z"}}}}};
  StartDashboard(options);
  std::string screen;
  ASSERT_TRUE(session_->WaitForText("[red]evil[2Jbox", 60s, &screen)) << screen;
  EXPECT_TRUE(session_->WaitForText("demo-vultr-1", 30s, &screen)) << screen;
  EXPECT_NE(screen.find("Cloud-Agnostic VPS Dashboard"), std::string::npos) << screen;
}

// (9) A fault inside a queued update: exit 1, the crash line, the terminal
// given back.
TEST_F(DashboardE2ETest, FaultInAQueuedUpdateEndsWithTheCrashLine) {
  E2EOptions options = DashboardScenario();
  options.env = {{"SKERRYMOOR_DIAG_FAULT", "queued-update"}};
  StartDashboard(options);
  std::string screen;
  ASSERT_TRUE(session_->WaitForText("demo-gcp-1", 60s, &screen)) << screen;
  ASSERT_TRUE(session_->SendKeys({"f"}));
  auto status = session_->WaitForExit(30s);
  ASSERT_TRUE(status.has_value()) << session_->Capture().value_or("");
  EXPECT_EQ(*status, 1);
  EXPECT_NE(
      session_->ActivityLog().find("Application crashed. Check the config log file for details."),
      std::string::npos);
  EXPECT_EQ(session_->Tmux().Display("#{alternate_on}").value_or(""), "0");
  EXPECT_EQ(session_->ActivityLog().find("TUI exited"), std::string::npos);
}

}  // namespace
}  // namespace skerrymoor::testing
