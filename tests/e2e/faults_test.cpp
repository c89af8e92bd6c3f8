// Faults the program survives: a provider tool that hangs, crashes mid-answer
// or floods its output, a store shared with or locked by another copy of the
// program, a store file that is not a database, a huge day log. Each case
// states what the user sees and checks that nothing is lost.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "common/strings.h"
#include "db/db.h"
#include "platform/files.h"
#include "support/e2e.h"

namespace skerrymoor::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const char* const kOtherBoxes[] = {"demo-azure-1", "demo-gcp-1", "demo-aws-1", "demo-vultr-1"};

class FaultsE2ETest : public ::testing::Test {
 protected:
  void Start(const E2EOptions& options) {
    auto started = E2ESession::Start(options);
    ASSERT_TRUE(started) << started.error().Message();
    session_ = std::move(*started);
  }
  void StartDashboard(const E2EOptions& options) {
    Start(options);
    if (HasFatalFailure()) {
      return;
    }
    auto shown = session_->StartToDashboard();
    ASSERT_TRUE(shown) << shown.error().Message();
  }
  // Every box but Hetzner's (the provider the faults hit) is listed.
  void WaitForOtherBoxes() {
    std::string screen;
    for (const char* name : kOtherBoxes) {
      ASSERT_TRUE(session_->WaitForText(name, 90s, &screen)) << name << "\n" << screen;
    }
  }
  // How many times the simulator was asked for `tool`'s listing so far.
  size_t Listings(const std::string& tool, const std::string& args) {
    auto state = session_->ReadState();
    if (!state) {
      return 0;
    }
    size_t n = 0;
    for (const auto& call : (*state)["calls"]) {
      if (call["tool"] == tool &&
          common::Join(call["args"].get<std::vector<std::string>>(), " ") == args) {
        ++n;
      }
    }
    return n;
  }
  // The program stops at start with status 1 and says the store is the
  // reason: "Failed to initialize database: ... <reason>".
  void ExpectStartRefusedByTheStore(std::string_view reason) {
    auto status = session_->WaitForExit(60s);
    ASSERT_TRUE(status.has_value()) << session_->Capture().value_or("");
    EXPECT_EQ(*status, 1);
    std::string screen = session_->Capture().value_or("");
    EXPECT_NE(screen.find("Failed to initialize database"), std::string::npos) << screen;
    EXPECT_NE(screen.find(reason), std::string::npos) << screen;
  }
  // "q" ends the program with status 0 in good time.
  void QuitCleanly() {
    ASSERT_TRUE(session_->SendKeys({"q"}));
    auto status = session_->WaitForExit(30s);
    ASSERT_TRUE(status.has_value()) << session_->Capture().value_or("");
    EXPECT_EQ(*status, 0) << session_->Capture().value_or("");
  }
  std::unique_ptr<E2ESession> session_;
};

E2EOptions WithHetznerListingFault(nlohmann::json fault) {
  E2EOptions options = DashboardScenario();
  fault["tool"] = "hcloud";
  fault["match"] = "server list";
  options.scenario["faults"] = nlohmann::json::array({fault});
  return options;
}

// The Hetzner listing hangs for a minute: the other providers' boxes are
// listed, keys still work (the help page opens and closes), and "q" quits at
// once, abandoning the hung tool instead of waiting for it.
TEST_F(FaultsE2ETest, HungToolLeavesTheDashboardResponsive) {
  StartDashboard(WithHetznerListingFault({{"delayMs", 60000}}));
  if (HasFatalFailure()) {
    return;
  }
  WaitForOtherBoxes();
  if (HasFatalFailure()) {
    return;
  }
  ASSERT_GE(Listings("hcloud", "server list -o json"), 1u);
  std::string screen = session_->Capture().value_or("");
  EXPECT_EQ(screen.find("demo-hetzner-1"), std::string::npos) << screen;
  ASSERT_TRUE(session_->SendKeys({"h"}));
  ASSERT_TRUE(session_->WaitForText("SKERRYMOOR - Keyboard Shortcuts", 15s, &screen)) << screen;
  ASSERT_TRUE(session_->SendKeys({"Escape"}));
  ASSERT_TRUE(session_->WaitForText("Total Cost:", 15s, &screen)) << screen;
  const auto quitAt = std::chrono::steady_clock::now();
  QuitCleanly();
  EXPECT_LT(std::chrono::steady_clock::now() - quitAt, 30s);
}

// A Hetzner listing that ends mid-answer: the other providers list, the
// failure is in the activity log, the dashboard lives on, and no box is made
// up from the partial answer. A run that says it succeeded but printed half
// a document is a failure too, never an empty list.
struct CrashCase {
  const char* name;
  nlohmann::json fault;
  const char* logged;  // what the activity log says about the failed listing
};
void PrintTo(const CrashCase& c, std::ostream* os) { *os << c.name; }

class CrashMidAnswerE2ETest : public FaultsE2ETest,
                              public ::testing::WithParamInterface<CrashCase> {};

TEST_P(CrashMidAnswerE2ETest, OtherProvidersListAndTheFailureIsLogged) {
  nlohmann::json fault = GetParam().fault;
  fault["stdout"] = "[{\"id\": 4242, \"name\": \"half-a-box\", \"sta";
  StartDashboard(WithHetznerListingFault(fault));
  if (HasFatalFailure()) {
    return;
  }
  WaitForOtherBoxes();
  if (HasFatalFailure()) {
    return;
  }
  EXPECT_TRUE(session_->WaitForLog(GetParam().logged, 60s)) << session_->ActivityLog();
  std::string screen = session_->Capture().value_or("");
  EXPECT_EQ(screen.find("half-a-box"), std::string::npos) << screen;
  EXPECT_TRUE(session_->WaitForText("Boxes: 4 |", 15s, &screen)) << screen;
  // Still alive: a key is answered.
  ASSERT_TRUE(session_->SendKeys({"h"}));
  ASSERT_TRUE(session_->WaitForText("SKERRYMOOR - Keyboard Shortcuts", 15s, &screen)) << screen;
  ASSERT_TRUE(session_->SendKeys({"Escape"}));
  // The help page is gone before "q": an Esc still pending in the key reader
  // would make "Esc q" one key (and "q" on the help page closes it).
  ASSERT_TRUE(session_->Tmux().WaitForTextGone("SKERRYMOOR - Keyboard Shortcuts", 15s));
  QuitCleanly();
}

INSTANTIATE_TEST_SUITE_P(
    Faults, CrashMidAnswerE2ETest,
    ::testing::Values(CrashCase{"KilledBySignal",
                                {{"signal", 9}},
                                "Error: exit status 137, Output: [{\"id\": 4242"},
                      CrashCase{"NonZeroExit",
                                {{"exitCode", 2}, {"stderr", "panic: runtime error"}},
                                "Error: exit status 2, Output: [{\"id\": 4242"},
                      CrashCase{"ZeroExit", {{"exitCode", 0}}, "failed to parse servers"}),
    [](const ::testing::TestParamInfo<CrashCase>& c) { return std::string(c.param.name); });

// 50 MiB on the Hetzner listing's output (a tool gone wild), on a run that
// says it succeeded and on one that failed: the program reads it all (there
// is no output limit; the child is never left blocked on a full pipe), the
// listing is refused and the failure logged, the dashboard stays responsive,
// and the activity log does not grow by the flood.
struct FloodCase {
  const char* name;
  int exitCode;
  const char* logged;
};
void PrintTo(const FloodCase& c, std::ostream* os) { *os << c.name; }

class FloodE2ETest : public FaultsE2ETest, public ::testing::WithParamInterface<FloodCase> {};

TEST_P(FloodE2ETest, FiftyMegabytesOfOutputAreReadAndRefused) {
  const std::string line = std::string(1023, 'x') + "\n";
  StartDashboard(WithHetznerListingFault(
      {{"exitCode", GetParam().exitCode}, {"stdout", line}, {"repeat", 50 * 1024}, {"times", 1}}));
  if (HasFatalFailure()) {
    return;
  }
  WaitForOtherBoxes();
  if (HasFatalFailure()) {
    return;
  }
  EXPECT_TRUE(session_->WaitForLog(GetParam().logged, 120s))
      << session_->ActivityLog().substr(0, 4000);
  std::string screen;
  ASSERT_TRUE(session_->SendKeys({"h"}));
  ASSERT_TRUE(session_->WaitForText("SKERRYMOOR - Keyboard Shortcuts", 30s, &screen)) << screen;
  ASSERT_TRUE(session_->SendKeys({"Escape"}));
  ASSERT_TRUE(session_->WaitForText("Total Cost:", 30s, &screen)) << screen;
  // The next listing (the fault is used up) brings the box.
  ASSERT_TRUE(session_->SendKeys({"f"}));
  EXPECT_TRUE(session_->WaitForText("demo-hetzner-1", 90s, &screen)) << screen;
  EXPECT_LT(session_->ActivityLog().size(), 1u << 20);
  QuitCleanly();
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FloodE2ETest,
    ::testing::Values(
        FloodCase{"ZeroExit", 0, "Failed to list hetzner boxes: failed to parse servers"},
        FloodCase{"NonZeroExit", 1,
                  "Failed to list hetzner boxes: failed to list servers: exit status 1"}),
    [](const ::testing::TestParamInfo<FloodCase>& c) { return std::string(c.param.name); });

// Holds a write lock on SQLite's shared-lock bytes of a store file, as a
// connection in another process does while it writes (an EXCLUSIVE lock):
// nobody can read the file until it is let go.
class StoreWriteLock {
 public:
  explicit StoreWriteLock(const fs::path& file) : fd_(::open(file.c_str(), O_RDWR)) {
    if (fd_ < 0) {
      return;
    }
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0x40000000 + 2;  // SQLite's SHARED_FIRST (after PENDING and RESERVED)
    lock.l_len = 510;               // SHARED_SIZE
    held_ = ::fcntl(fd_, F_SETLK, &lock) == 0;
  }
  ~StoreWriteLock() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  bool Held() const { return held_; }

 private:
  int fd_ = -1;
  bool held_ = false;
};

common::Status SeedStore(const fs::path& config) {
  auto store = db::DB::New(config / "skerrymoor.db");
  if (!store) {
    return common::Fail(store.error());
  }
  return (*store)->SetCache("faults-test-key", "kept");
}

void ExpectStoreKept(const fs::path& config) {
  auto store = db::DB::New(config / "skerrymoor.db");
  ASSERT_TRUE(store) << store.error().Message();
  auto kept = (*store)->GetCache("faults-test-key");
  ASSERT_TRUE(kept) << kept.error().Message();
  EXPECT_EQ(*kept, "kept");
}

// A second copy of the program on the same configuration folder shares the
// store: both list the boxes, and the first copy's data survives both.
// gcloud answers an API error on some requests with a warning, an empty
// list and exit status 0: the GCP box vanished ("Boxes: 0") and the log said
// "OK". The box stays, marked stale, and the failure is logged, until a
// listing succeeds again.
TEST_F(FaultsE2ETest, AGcloudListingWithFailedRequestsKeepsItsBoxesMarkedStale) {
  StartDashboard(DashboardScenario());
  if (HasFatalFailure()) {
    return;
  }
  std::string screen;
  ASSERT_TRUE(session_->WaitForText("demo-gcp-1", 90s, &screen)) << screen;
  ASSERT_TRUE(session_->UpdateState(
      {{"gcloud",
        {{"listingError", "Required 'compute.instances.list' permission for 'projects/demo'"}}}}));
  ASSERT_TRUE(session_->SendKeys({"f"}));
  ASSERT_TRUE(session_->WaitForText("(stale)", 60s, &screen)) << screen;
  EXPECT_NE(screen.find("demo-gcp-1"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Listing failed: gcp"), std::string::npos) << screen;
  EXPECT_TRUE(session_->WaitForLog("Failed to list gcp boxes", 30s)) << session_->ActivityLog();

  ASSERT_TRUE(session_->UpdateState({{"gcloud", {{"listingError", ""}}}}));
  ASSERT_TRUE(session_->SendKeys({"f"}));
  EXPECT_TRUE(session_->Tmux().WaitForTextGone("(stale)", 60s));
  EXPECT_NE(session_->Capture().value_or("").find("demo-gcp-1"), std::string::npos);
  QuitCleanly();
}

TEST_F(FaultsE2ETest, SecondCopySharesTheStore) {
  E2EOptions options = DashboardScenario();
  options.prepare = SeedStore;
  StartDashboard(options);
  if (HasFatalFailure()) {
    return;
  }
  WaitForOtherBoxes();
  if (HasFatalFailure()) {
    return;
  }

  E2EOptions second = DashboardScenario();
  second.env = {{"HOME", session_->Home().string()},
                {"APPDATA", session_->AppData().string()},
                {"USERPROFILE", session_->Home().string()},
                {"XDG_CONFIG_HOME", (session_->Home() / ".config").string()},
                {"CLOUDSIM_STATE", session_->StatePath().string()}};
  auto started = E2ESession::Start(second);
  ASSERT_TRUE(started) << started.error().Message();
  auto& copy = **started;
  std::string screen;
  // The theme was chosen by the first copy: after the SSH key question the
  // second goes straight to the dashboard.
  ASSERT_TRUE(copy.WaitForText("[Y/N]:", 90s, &screen)) << screen;
  ASSERT_TRUE(copy.SendText("n"));
  ASSERT_TRUE(copy.SendKeys({"Enter"}));
  ASSERT_TRUE(copy.WaitForText("demo-hetzner-1", 90s, &screen)) << screen;
  ASSERT_TRUE(copy.SendKeys({"q"}));
  auto status = copy.WaitForExit(30s);
  ASSERT_TRUE(status.has_value()) << copy.Capture().value_or("");
  EXPECT_EQ(*status, 0);

  ASSERT_TRUE(session_->SendKeys({"f"}));
  EXPECT_TRUE(session_->WaitForText("demo-hetzner-1", 60s, &screen)) << screen;
  QuitCleanly();
  ExpectStoreKept(session_->ConfigDir());
}

// A copy that finds the store locked for writing longer than it waits (5 s)
// stops at start with the reason, status 1, and leaves the file as it was.
TEST_F(FaultsE2ETest, StoreLockedByAnotherCopyStopsTheStartWithTheReason) {
  E2EOptions options = DashboardScenario();
  std::unique_ptr<StoreWriteLock> lock;
  std::string before;
  options.prepare = [&](const fs::path& config) -> common::Status {
    if (auto seeded = SeedStore(config); !seeded) {
      return seeded;
    }
    before = platform::ReadFile(config / "skerrymoor.db").value_or("");
    lock = std::make_unique<StoreWriteLock>(config / "skerrymoor.db");
    if (!lock->Held()) {
      return common::Fail("cannot lock the store");
    }
    return common::Ok();
  };
  Start(options);
  if (HasFatalFailure()) {
    return;
  }
  ExpectStartRefusedByTheStore("database is locked");
  lock.reset();
  EXPECT_EQ(platform::ReadFile(session_->ConfigDir() / "skerrymoor.db").value_or(""), before);
  ExpectStoreKept(session_->ConfigDir());
}

// A store file of garbage: the program refuses to start and says why; the
// file is left byte for byte as it was (never wiped, never rewritten).
TEST_F(FaultsE2ETest, CorruptStoreStopsTheStartAndKeepsTheFile) {
  std::string garbage;
  for (int i = 0; i < 64 * 1024; ++i) {
    garbage += static_cast<char>((i * 7919 + 13) % 251);
  }
  E2EOptions options = DashboardScenario();
  options.prepare = [&](const fs::path& config) {
    return platform::WriteFile(config / "skerrymoor.db", garbage, platform::Access::kOwnerOnly);
  };
  Start(options);
  if (HasFatalFailure()) {
    return;
  }
  ExpectStartRefusedByTheStore("file is not a database");
  EXPECT_EQ(platform::ReadFile(session_->ConfigDir() / "skerrymoor.db").value_or(""), garbage);
}

// A day log of 100 MB: the dashboard comes up as usual and the log panel
// shows the file's last lines (this session's), not the old flood.
TEST_F(FaultsE2ETest, HugeDayLogStartsQuicklyAndShowsTheTail) {
  E2EOptions options = DashboardScenario();
  options.prepare = [](const fs::path& config) -> common::Status {
    if (auto made = platform::CreateDirectories(config / "logs", platform::Access::kOwnerOnly);
        !made) {
      return made;
    }
    const auto now = std::chrono::system_clock::now();
    std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    ::localtime_r(&t, &local);
    char day[16];
    std::strftime(day, sizeof day, "%Y-%m-%d", &local);
    std::string block;
    for (int i = 0; block.size() < (1u << 20); ++i) {
      block += "[00:00:00] old entry " + std::to_string(i) + " of a very long day\n";
    }
    std::string text;
    text.reserve(101u << 20);
    while (text.size() < 100u << 20) {
      text += block;
    }
    return platform::WriteFile(config / "logs" / (std::string(day) + ".log"), text,
                               platform::Access::kOwnerOnly);
  };
  // The start-up's own limits (the harness's waits) hold: the day log is
  // only appended to before the dashboard, and the panel reads it behind it.
  StartDashboard(options);
  if (HasFatalFailure()) {
    return;
  }
  WaitForOtherBoxes();
  if (HasFatalFailure()) {
    return;
  }
  // This session's lines reach the panel: the file's tail, not its old
  // entries (read from the start, 100 MB kept the panel on them for minutes).
  std::string screen;
  EXPECT_TRUE(session_->WaitForText("Running: hcloud", 60s, &screen)) << screen;
  ASSERT_TRUE(session_->SendKeys({"h"}));
  EXPECT_TRUE(session_->WaitForText("SKERRYMOOR - Keyboard Shortcuts", 30s, &screen)) << screen;
  ASSERT_TRUE(session_->SendKeys({"Escape"}));
  ASSERT_TRUE(session_->Tmux().WaitForTextGone("SKERRYMOOR - Keyboard Shortcuts", 15s));
  QuitCleanly();
}

}  // namespace
}  // namespace skerrymoor::testing
