// Renting from the dashboard's rent dialog ("R"), against the simulated
// provider tools: one box on every cloud, a refused image, the name checks
// and a Cancel while the preflight is still running.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/strings.h"
#include "platform/files.h"
#include "platform/process.h"
#include "support/e2e.h"

namespace skerrymoor::testing {
namespace {

using namespace std::chrono_literals;

// What each simulated tool is asked when a box is created.
struct CloudCase {
  std::string display;
  int option;  // position in CLOUD
  std::string tool;
  std::string createCommand;
  std::string defaultSize;  // what an untouched CHIPS rents
};
const std::vector<CloudCase> kClouds = {
    {"AWS", 0, "aws", "ec2 run-instances", "t3.micro"},
    {"Azure", 1, "az", "vm create", "Standard_B1s"},
    {"GCP", 2, "gcloud", "compute instances create", "e2-micro"},
    {"Hetzner", 3, "hcloud", "server create", "cx22"},
    {"Vultr", 4, "vultr-cli", "instance create", "vc2-1c-1gb"},
};

class RentE2ETest : public ::testing::Test {
 protected:
  void StartDashboard(E2EOptions options = DashboardScenario()) {
    auto started = E2ESession::Start(options);
    ASSERT_TRUE(started) << started.error().Message();
    session_ = std::move(*started);
    auto shown = session_->StartToDashboard("demo-vultr-1");
    ASSERT_TRUE(shown) << shown.error().Message();
  }
  // "R", then the BOX field holds `name` (focus stays on it).
  void OpenDialog(const std::string& name) {
    std::string screen;
    ASSERT_TRUE(session_->SendKeys({"R"}));
    ASSERT_TRUE(session_->WaitForText(" RENT-A-BOX ", 10s, &screen)) << screen;
    for (int i = 0; i < 6; ++i) {
      ASSERT_TRUE(session_->SendKeys({"BSpace"}));
    }
    if (!name.empty()) {
      ASSERT_TRUE(session_->SendText(name));
    }
  }
  // From the BOX field: picks the cloud and waits until its sizes and images
  // are in; focus ends on CLOUD.
  void ChooseCloud(const CloudCase& c) {
    ASSERT_TRUE(session_->SendKeys({"Tab", "Enter"}));
    for (int i = 0; i < c.option; ++i) {
      ASSERT_TRUE(session_->SendKeys({"Down"}));
    }
    ASSERT_TRUE(session_->SendKeys({"Enter"}));
    // Until the chosen cloud's regions are in, GEO still shows AWS's.
    WaitForLists(c.display == "AWS" ? "" : "(us-east-1)");
  }
  void WaitForLists(const std::string& stale = "") {
    // The sizes and images of a region take a while under a sanitizer build.
    std::string screen;
    ASSERT_TRUE(session_->WaitForFormLists(stale, 90s, &screen)) << "lists never loaded\n"
                                                                 << screen;
  }
  // From CLOUD: Tab past GEO, CHIPS, OS and SETUP to RENT-A-BOX and press it.
  void PressRentFromCloud() {
    ASSERT_TRUE(session_->SendKeys({"Tab", "Tab", "Tab", "Tab", "Tab", "Enter"}));
  }
  std::vector<std::string> CallsOf(const std::string& tool) { return session_->CallsOf(tool); }
  bool Called(const std::string& tool, const std::string& part) {
    return session_->Called(tool, part);
  }

  // The AWS box `name` sits in a security group of its own that opens SSH
  // alone (a shared group once carried every box's ports to all of them).
  void ExpectOwnGroupWithSSHOnly(const std::string& name) {
    auto state = session_->ReadState();
    ASSERT_TRUE(state) << state.error().Message();
    const nlohmann::json& aws = (*state)["aws"];
    std::vector<std::string> groupIDs;
    for (const auto& in : aws.value("instances", nlohmann::json::array())) {
      if (in["tags"].value("Name", "") == name) {
        for (const auto& g : in["securityGroups"]) {
          groupIDs.push_back(g.value("GroupId", ""));
        }
      }
    }
    ASSERT_EQ(groupIDs.size(), 1u) << aws.dump();
    bool found = false;
    for (const auto& [region, groups] : aws["securityGroups"].items()) {
      for (const auto& g : groups) {
        if (g["GroupId"] != groupIDs[0]) {
          continue;
        }
        found = true;
        EXPECT_EQ(g["GroupName"], "skerrymoor-" + name);
        std::vector<long> ports;
        for (const auto& perm : g["IpPermissions"]) {
          ports.push_back(perm.value("FromPort", 0L));
        }
        EXPECT_EQ(ports, std::vector<long>{22}) << g.dump();
      }
    }
    EXPECT_TRUE(found) << aws.dump();
  }

  std::unique_ptr<E2ESession> session_;
};

TEST_F(RentE2ETest, RentFromTheDialogOnEveryCloud) {
  StartDashboard();
  for (const CloudCase& c : kClouds) {
    SCOPED_TRACE(c.display);
    std::string name = "rent-" + c.tool.substr(0, c.tool.find('-'));
    OpenDialog(name);
    ChooseCloud(c);
    PressRentFromCloud();
    std::string screen;
    ASSERT_TRUE(session_->WaitForText(name, 90s, &screen)) << screen;
    ASSERT_TRUE(session_->Tmux().WaitForTextGone(" RENT-A-BOX ", 90s));
    for (int i = 0; i < 300 && !Called(c.tool, c.createCommand + " "); ++i) {
      std::this_thread::sleep_for(100ms);
    }
    bool created = false;
    for (const auto& line : CallsOf(c.tool)) {
      if (line.starts_with(c.createCommand) && line.find(name) != std::string::npos) {
        created = true;
        EXPECT_NE(line.find(c.defaultSize), std::string::npos) << line;
      }
    }
    EXPECT_TRUE(created) << c.tool << " never ran " << c.createCommand << " for " << name;
    if (c.tool == "aws") {
      ExpectOwnGroupWithSSHOnly(name);
    }
    std::string after = session_->Capture().value_or("");
    EXPECT_EQ(after.find("Failed to create"), std::string::npos) << after;
    if (after.find("Failed to create") != std::string::npos) {
      ASSERT_TRUE(session_->SendKeys({"Enter"}));  // dismiss, go on with the next cloud
    }
    ASSERT_TRUE(session_->SendKeys({"f"}));  // the real box replaces the placeholder
  }
}

TEST_F(RentE2ETest, RentFromAMarketOfferShowsThePlaceholderThenTheRealBox) {
  E2EOptions options = DashboardScenario();
  // The creation answers after 15 seconds: a placeholder seen within 10
  // seconds of RENT was there before the box existed.
  options.scenario["faults"] = {
      {{"tool", "hcloud"}, {"match", "server create"}, {"delayMs", 15000}}};
  StartDashboard(options);
  // Once the prefetch after login has stored every provider's offers, the
  // market opens on them.
  ASSERT_TRUE(session_->WaitForLog("Market: Fetched ", 180s)) << session_->ActivityLog();
  std::string screen;
  ASSERT_TRUE(session_->SendKeys({"o", "/"}));
  ASSERT_TRUE(session_->SendText("cx22"));
  ASSERT_TRUE(session_->WaitForText("│cx22│", 30s, &screen)) << screen;
  // Back from FIND to the table, and Enter on the offer it has selected.
  ASSERT_TRUE(session_->SendKeys({"BTab", "BTab", "Enter"}));
  ASSERT_TRUE(session_->WaitForText(" RENT cx22 from hetzner ", 10s, &screen)) << screen;
  for (int i = 0; i < 6; ++i) {
    ASSERT_TRUE(session_->SendKeys({"BSpace"}));  // the suggested "my-box"
  }
  ASSERT_TRUE(session_->SendText("market-box"));
  // The prompt asks the provider for its images; let that answer land first.
  for (int i = 0; i < 100 && !Called("hcloud", "image list"); ++i) {
    std::this_thread::sleep_for(100ms);
  }
  std::this_thread::sleep_for(1s);
  // IMAGE keeps its default; SETUP: None, Docker, XFCE + VNC, NGINX.
  ASSERT_TRUE(session_->SendKeys({"Tab", "Tab", "Enter"}));
  ASSERT_TRUE(session_->WaitForText("XFCE + VNC", 10s, &screen)) << screen;  // the list is open
  ASSERT_TRUE(session_->SendKeys({"Down", "Down", "Down", "Enter"}));
  ASSERT_TRUE(session_->Tmux().WaitForTextGone("XFCE + VNC", 10s));
  screen = session_->Capture().value_or("");
  ASSERT_NE(screen.find("SETUP  NGINX"), std::string::npos) << screen;
  ASSERT_TRUE(session_->SendKeys({"Tab", "Enter"}));  // RENT

  // The placeholder is on the main page while the tool still works. It goes
  // up once the preflight is through (slow under a sanitizer build and a
  // busy machine) and stays while the simulator holds `server create` for
  // 15 s, so waiting longer for it still sees it before the box exists.
  auto rowOf = [](const std::string& text, const std::string& name) {
    for (const std::string& line : common::Split(text, "\n")) {
      if (line.find(name) != std::string::npos) {
        return line;
      }
    }
    return std::string();
  };
  ASSERT_TRUE(session_->WaitForText("creating...", 60s, &screen)) << screen;
  EXPECT_NE(rowOf(screen, "market-box").find("creating..."), std::string::npos) << screen;

  // The firewall opens the preset's ports (and SSH), and the server joins it.
  for (int i = 0; i < 300 && !Called("hcloud", "server create --name market-box"); ++i) {
    std::this_thread::sleep_for(100ms);
  }
  const std::vector<std::string> calls = CallsOf("hcloud");
  auto has = [&](const std::string& call) {
    return std::find(calls.begin(), calls.end(), call) != calls.end();
  };
  EXPECT_TRUE(has("firewall create --name skerrymoor-market-box-fw"));
  for (const char* port : {"22", "80", "443"}) {
    EXPECT_TRUE(has(std::string("firewall add-rule skerrymoor-market-box-fw --direction in "
                                "--protocol tcp --port ") +
                    port + " --source-ips 0.0.0.0/0 --source-ips ::/0"))
        << port;
  }
  std::string create;
  for (const auto& call : calls) {
    if (call.starts_with("server create --name market-box ")) {
      create = call;
    }
  }
  // The image goes by the id the tool lists for the offer's architecture.
  const std::string head = "server create --name market-box --type cx22 --image ";
  EXPECT_TRUE(create.starts_with(head)) << create;
  EXPECT_NE(create.find(" --location "), std::string::npos) << create;
  EXPECT_NE(create.find(" --firewall skerrymoor-market-box-fw --label ManagedBy=SKERRYMOOR "
                        "--user-data-from-file "),
            std::string::npos)
      << create;

  // Once created, the next refresh lists the real server in its place: the
  // listing's size (4G of RAM) replaces the placeholder's empty cells.
  ASSERT_TRUE(session_->Tmux().WaitForTextGone("creating...", 60s));
  ASSERT_TRUE(session_->SendKeys({"f"}));
  for (int i = 0; i < 900; ++i) {
    screen = session_->Capture().value_or("");
    if (rowOf(screen, "market-box").find("4G") != std::string::npos) {
      break;
    }
    if (i % 200 == 199) {
      ASSERT_TRUE(session_->SendKeys({"f"}));  // a refresh already running took the first
    }
    std::this_thread::sleep_for(100ms);
  }
  const std::string row = rowOf(screen, "market-box");
  EXPECT_NE(row.find("4G"), std::string::npos) << screen;
  EXPECT_NE(row.find("running"), std::string::npos) << screen;
  EXPECT_NE(row.find("hetzner"), std::string::npos) << screen;
}

TEST_F(RentE2ETest, RefusedImageKeepsTheDialogOpen) {
  E2EOptions options = DashboardScenario();
  options.scenario["faults"] = {{{"tool", "aws"},
                                 {"match", "describe-images --image-ids"},
                                 {"exitCode", 254},
                                 {"stderr", "An error occurred (InvalidAMIID.NotFound)"}}};
  StartDashboard(options);
  OpenDialog("refused");  // the defaults of AWS while the lists load
  ASSERT_TRUE(session_->SendKeys({"Tab"}));
  PressRentFromCloud();
  std::string screen;
  ASSERT_TRUE(session_->WaitForText("Image not available:", 90s, &screen)) << screen;
  ASSERT_TRUE(session_->SendKeys({"Enter"}));  // OK
  ASSERT_TRUE(session_->Tmux().WaitForTextGone("Image not available:", 10s));
  screen = session_->Capture().value_or("");
  EXPECT_NE(screen.find(" RENT-A-BOX "), std::string::npos) << screen;
  EXPECT_NE(screen.find("RENT-A-BOX"), std::string::npos);
  EXPECT_FALSE(Called("aws", "run-instances"));
}

TEST_F(RentE2ETest, NamesAreCheckedBeforeAnyToolRuns) {
  StartDashboard();
  std::string screen;
  for (const std::string name : {"", "-name"}) {
    SCOPED_TRACE(name);
    OpenDialog(name);
    ASSERT_TRUE(session_->SendKeys({"Tab"}));
    PressRentFromCloud();
    const char* message = name.empty() ? "BOX name cannot be empty" : "BOX name cannot start with";
    ASSERT_TRUE(session_->WaitForText(message, 10s, &screen)) << screen;
    std::this_thread::sleep_for(1s);
    // The lists may still be loading; no preflight and no creation ran. (The
    // box listing also looks images up by id, for their login names, with a
    // query; the preflight asks for the whole image.)
    EXPECT_FALSE(Called("aws", "run-instances"));
    for (const auto& line : CallsOf("aws")) {
      EXPECT_EQ(line.find(" -name"), std::string::npos) << line;
      const bool preflight = line.find("describe-images --image-ids") != std::string::npos &&
                             line.find("--query") == std::string::npos;
      EXPECT_FALSE(preflight) << line;
    }
    ASSERT_TRUE(session_->SendKeys({"x"}));  // any key: back to the main page
    ASSERT_TRUE(session_->Tmux().WaitForTextGone(message, 10s));
  }
}

TEST_F(RentE2ETest, CancelDuringASlowPreflightCreatesNothing) {
  E2EOptions options = DashboardScenario();
  options.scenario["faults"] = {
      {{"tool", "aws"}, {"match", "describe-images --image-ids"}, {"delayMs", 4000}}};
  StartDashboard(options);
  OpenDialog("walked-away");
  ASSERT_TRUE(session_->SendKeys({"Tab"}));
  PressRentFromCloud();
  std::string screen;
  ASSERT_TRUE(session_->WaitForText("Validating...", 10s, &screen)) << screen;
  ASSERT_TRUE(session_->SendKeys({"Escape"}));
  ASSERT_TRUE(session_->Tmux().WaitForTextGone(" RENT-A-BOX ", 10s));
  std::this_thread::sleep_for(6s);  // the preflight answers meanwhile
  screen = session_->Capture().value_or("");
  EXPECT_EQ(screen.find("walked-away"), std::string::npos) << screen;
  EXPECT_FALSE(Called("aws", "run-instances"));
}

// The rent dialog's look-ups run on threads of their own: a quit just as one
// finished freed the adapters under it (seen once by ASan as a use after
// free in the AWS image look-up, too narrow a moment to hit on purpose; the
// exit now waits for them, see DetachedTest). Quitting with the look-ups
// still under way ends the program cleanly.
TEST_F(RentE2ETest, QuittingWhileTheDialogsLookupsRunExitsCleanly) {
  E2EOptions options = DashboardScenario();
  options.scenario["faults"] = {
      {{"tool", "aws"}, {"match", "ec2 describe-images"}, {"delayMs", 6000}}};
  StartDashboard(options);
  OpenDialog("leaving");
  for (int i = 0; i < 100 && !Called("aws", "describe-images"); ++i) {
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(Called("aws", "describe-images"));
  ASSERT_TRUE(session_->SendKeys({"Escape"}));
  ASSERT_TRUE(session_->Tmux().WaitForTextGone(" RENT-A-BOX ", 10s));
  ASSERT_TRUE(session_->SendKeys({"q"}));
  EXPECT_EQ(session_->WaitForExit(30s), 0) << session_->Capture().value_or("");
}

// Quitting while a box was being created left `hcloud server create` running
// after the program had gone, and the first-boot script in the temp folder.
// The quit waits for the creation (and says so); a second "q" leaves at once
// and ends it; a closed terminal (SIGHUP) or a kill (SIGTERM) ends it too.
// Every way, nothing of ours is left in the temp folder and no tool runs on.
enum class WayOut { kWait, kLeaveNow, kHangUp, kTerminate };

class QuitWhileCreatingE2ETest : public RentE2ETest, public ::testing::WithParamInterface<WayOut> {
 protected:
  // The program's pid: the process below the pane's shell that runs it.
  std::optional<int> ProgramPid() {
    auto pane = session_->Tmux().Display("#{pane_pid}");
    auto ps = platform::RunProcess({.argv = {"ps", "-eo", "pid=,ppid=,args="}});
    if (!pane || !ps) {
      return std::nullopt;
    }
    struct Proc {
      int pid, ppid;
      std::string args;
    };
    std::vector<Proc> all;
    for (const auto& line : common::Split(ps->out, "\n")) {
      std::istringstream in(line);
      Proc p;
      if (in >> p.pid >> p.ppid) {
        std::getline(in >> std::ws, p.args);
        all.push_back(p);
      }
    }
    const std::string program = E2ESession::ProgramPath().string();
    std::vector<int> below = {std::atoi(pane->c_str())};
    for (size_t i = 0; i < below.size(); ++i) {
      for (const Proc& p : all) {
        if (p.ppid != below[i]) {
          continue;
        }
        if (p.args.starts_with(program)) {
          return p.pid;
        }
        below.push_back(p.pid);
      }
    }
    return std::nullopt;
  }
};

TEST_P(QuitWhileCreatingE2ETest, NoWayOutLeavesTheScriptOrTheCreationBehind) {
  const WayOut way = GetParam();
  auto temp = platform::TempDir::Create("skm-quit-tmp-");
  ASSERT_TRUE(temp) << temp.error().Message();
  E2EOptions options = DashboardScenario();
  options.env = {{"TMPDIR", temp->Path().string()},
                 {"TMP", temp->Path().string()},
                 {"TEMP", temp->Path().string()}};
  options.scenario["faults"] = {{{"tool", "hcloud"},
                                 {"match", "server create"},
                                 {"delayMs", way == WayOut::kWait ? 8000 : 120000}}};
  StartDashboard(options);
  OpenDialog("quitter");
  ChooseCloud(kClouds[3]);
  // A first-boot script (the Docker preset), so the create reads a file.
  ASSERT_TRUE(session_->SendKeys({"Tab", "Tab", "Tab", "Tab", "Enter", "Down", "Enter"}));
  ASSERT_TRUE(session_->SendKeys({"Tab", "Enter"}));
  std::string screen;
  ASSERT_TRUE(session_->WaitForText("creating...", 90s, &screen)) << screen;
  for (int i = 0; i < 300 && !Called("hcloud", "server create "); ++i) {
    std::this_thread::sleep_for(100ms);
  }
  switch (way) {
    case WayOut::kWait:
    case WayOut::kLeaveNow:
      ASSERT_TRUE(session_->SendKeys({"q"}));
      ASSERT_TRUE(
          session_->WaitForText("Quitting: waiting for 1 box(es) being created", 10s, &screen))
          << screen;
      if (way == WayOut::kLeaveNow) {
        ASSERT_TRUE(session_->SendKeys({"q"}));
        EXPECT_EQ(session_->WaitForExit(30s), 0) << session_->Capture().value_or("");
      } else {
        // It leaves by itself once the creation has returned.
        EXPECT_EQ(session_->WaitForExit(90s), 0) << session_->Capture().value_or("");
      }
      break;
    case WayOut::kHangUp:
    case WayOut::kTerminate: {
      const int sig = way == WayOut::kHangUp ? SIGHUP : SIGTERM;
      auto pid = ProgramPid();
      ASSERT_TRUE(pid) << "no program under the pane's shell";
      ASSERT_EQ(::kill(*pid, sig), 0);
      EXPECT_EQ(session_->WaitForExit(30s), 128 + sig) << session_->Capture().value_or("");
      break;
    }
  }
  std::error_code ec;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(temp->Path(), ec)) {
    ADD_FAILURE() << "left in the temp folder: " << entry.path();
  }
  // No simulated tool of this run is still running.
  auto ps = platform::RunProcess({.argv = {"ps", "-eo", "args"}});
  ASSERT_TRUE(ps) << ps.error().Message();
  EXPECT_EQ(ps->out.find("server create quitter"), std::string::npos) << ps->out;
}

INSTANTIATE_TEST_SUITE_P(EveryWayOut, QuitWhileCreatingE2ETest,
                         ::testing::Values(WayOut::kWait, WayOut::kLeaveNow, WayOut::kHangUp,
                                           WayOut::kTerminate),
                         [](const ::testing::TestParamInfo<WayOut>& way) {
                           switch (way.param) {
                             case WayOut::kWait:
                               return "Wait";
                             case WayOut::kLeaveNow:
                               return "LeaveNow";
                             case WayOut::kHangUp:
                               return "HangUp";
                             case WayOut::kTerminate:
                               return "Terminate";
                           }
                           return "Unknown";
                         });

}  // namespace
}  // namespace skerrymoor::testing
