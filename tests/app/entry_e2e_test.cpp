// The built program, run as a child process with a temporary APPDATA and HOME.
#include <gmock/gmock.h>
#include <sqlite3.h>

#include <algorithm>
#include <csignal>
#include <regex>

#include "app/entry.h"
#include "common/version.h"
#include "platform/env.h"
#include "platform/fault.h"
#include "platform/files.h"
#include "platform/localtime.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace skerrymoor::app {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// std::regex rather than gtest's own, which is a reduced one on Windows; the
// CR LF of a Windows console counts as LF.
MATCHER_P(ContainsRegex, pattern, "contains regular expression " + std::string(pattern)) {
  std::string text = std::regex_replace(std::string(arg), std::regex("\r\n"), "\n");
  return std::regex_search(text, std::regex(pattern));
}

std::string WithoutCr(const std::string& text) {
  return std::regex_replace(text, std::regex("\r\n"), "\n");
}

constexpr const char* kDatePrefix = "^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ";

std::string TodayName() {
  auto t = platform::ToLocalTime(std::chrono::system_clock::now());
  return fmt::format("{:04}-{:02}-{:02}.log", t.year, t.month, t.day);
}

std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

class EntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = platform::TempDir::Create("entry-e2e-");
    ASSERT_TRUE(dir);
    temp_.emplace(std::move(*dir));
    appdata_ = temp_->Path() / "roaming";
    fs::create_directories(appdata_);
    fs::create_directories(temp_->Path() / "home");
  }

  platform::ProcessResult Run(std::vector<std::string> args,
                              std::optional<std::string> path = std::nullopt) {
    platform::ProcessOptions options;
    options.argv = {SKERRYMOOR_BINARY};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.env = {{"APPDATA", appdata_.string()},
                   {"HOME", (temp_->Path() / "home").string()},
                   {"USERPROFILE", (temp_->Path() / "home").string()},
                   {"SKERRYMOOR_DEBUG", std::nullopt},
                   {"SKERRYMOOR_DEBUG_LOG", std::nullopt}};
    // Never the machine's PATH: it may hold real provider tools. The default
    // folder holds only gzip, which the log rotation may use.
    options.env.emplace_back("PATH", path ? *path : ToolsBin().string());
    options.timeout = std::chrono::seconds(60);
    auto result = platform::RunProcess(options);
    EXPECT_TRUE(result) << result.error().Message();
    return result.value_or(platform::ProcessResult{.exitCode = -1});
  }

  fs::path ToolsBin() {
    fs::path bin = temp_->Path() / "bin";
    if (!fs::exists(bin)) {
      fs::create_directories(bin);
      if (auto gzip = platform::FindExecutable("gzip")) {
        std::error_code ec;
        fs::create_symlink(*gzip, bin / "gzip", ec);
      }
    }
    return bin;
  }
  // Without a terminal the console start-up runs through and the dashboard
  // cannot open one: a TUI error, which is fatal.
  void ExpectEndedAtTheDashboard(const platform::ProcessResult& result) {
    EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
    std::string log = platform::ReadFile(LogDir() / TodayName()).value_or("");
    EXPECT_NE(log.find("] TUI error: "), std::string::npos) << log;
    // And the console says why, not only the log.
    EXPECT_THAT(result.err, HasSubstr("TUI error: ")) << result.out;
  }
  fs::path ConfigDir() const { return appdata_ / "vexholt" / "skerrymoor"; }
  fs::path LogDir() const { return ConfigDir() / "logs"; }

  std::optional<platform::TempDir> temp_;
  fs::path appdata_;
};

TEST_F(EntryTest, VersionQueryPrintsVersionAndCreatesNothing) {
  for (auto args : std::vector<std::vector<std::string>>{
           {"--version"}, {"--version", "extra"}, {"-v"}, {"version"}}) {
    auto result = Run(args);
    EXPECT_EQ(result.exitCode, 0) << args[0];
    EXPECT_EQ(WithoutCr(result.out), std::string(common::kVersion) + "\n") << args[0];
    EXPECT_TRUE(fs::is_empty(appdata_)) << args[0];
    EXPECT_TRUE(fs::is_empty(temp_->Path() / "home")) << args[0];
  }
}

TEST_F(EntryTest, FirstStartCreatesStoreCatalogAndDayFile) {
  auto result = Run({"--help"});  // not a version query: starts normally
  ExpectEndedAtTheDashboard(result);
#ifndef _WIN32  // Windows files carry the profile's ACL, not mode bits
  EXPECT_EQ(fs::status(ConfigDir()).permissions() & fs::perms::all, fs::perms::owner_all);
#endif

  sqlite3* conn = nullptr;
  ASSERT_EQ(sqlite3_open_v2((ConfigDir() / "skerrymoor.db").string().c_str(), &conn,
                            SQLITE_OPEN_READONLY, nullptr),
            SQLITE_OK);
  auto column = [conn](const char* sql) {
    std::vector<std::string> out;
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(conn, sql, -1, &stmt, nullptr), SQLITE_OK);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    }
    sqlite3_finalize(stmt);
    return out;
  };
  EXPECT_EQ(
      column("SELECT name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY rowid"),
      (std::vector<std::string>{"clouds", "regions", "boxes", "box_specs", "disks", "networks",
                                "firewall_rules", "metrics", "api_cache", "image_catalog",
                                "idx_api_cache_key", "idx_api_cache_updated"}));
  EXPECT_EQ(column("SELECT count(*) FROM image_catalog"), std::vector<std::string>{"64"});
  EXPECT_EQ(column("SELECT ssh_user FROM image_catalog WHERE cloud = 'gcp' AND "
                   "provider_id = 'debian-12'"),
            std::vector<std::string>{"debian"});
  sqlite3_close(conn);

  auto log = platform::ReadFile(LogDir() / TodayName());
  ASSERT_TRUE(log) << "no day file";
  EXPECT_THAT(*log, ContainsRegex("\\[[0-9:]{8}\\] Starting TUI\n\\[[0-9:]{8}\\] TUI error: "));
}

// Both with the gzip program and with the built-in compressor.
TEST_F(EntryTest, SecondStartCompressesOlderDaysAndKeepsThirty) {
  for (bool withGzip : {true, false}) {
    if (withGzip && !platform::FindExecutable("gzip")) {
      continue;  // no gzip program on this system's PATH (a Windows test run)
    }
    fs::remove_all(LogDir());
    fs::create_directories(LogDir());
    for (int day = 1; day <= 31; ++day) {
      ASSERT_TRUE(platform::WriteFile(LogDir() / fmt::format("2025-01-{:02}.log", day),
                                      "old entry\n", platform::Access::kOwnerOnly));
    }
    fs::path emptyBin = temp_->Path() / "empty-bin";
    fs::create_directories(emptyBin);
    auto result = withGzip ? Run({}) : Run({}, emptyBin.string());
    ExpectEndedAtTheDashboard(result);
    // Trimming runs before this start writes its own day file.
    auto names = Names(LogDir());
    ASSERT_EQ(names.size(), 31u) << "gzip: " << withGzip;
    EXPECT_EQ(names.front(), "2025-01-02.log.gz");
    EXPECT_EQ(names.back(), TodayName());
    EXPECT_EQ(std::count_if(names.begin(), names.end(),
                            [](const std::string& n) { return n.ends_with(".log.gz"); }),
              30);
    auto again = withGzip ? Run({}) : Run({}, emptyBin.string());
    ExpectEndedAtTheDashboard(again);
    names = Names(LogDir());
    ASSERT_EQ(names.size(), 30u);
    EXPECT_EQ(names.front(), "2025-01-03.log.gz");
    EXPECT_EQ(names.back(), TodayName()) << "today's file is never compressed";
    // The rotation notice comes first, before the start-up checks print.
    const std::string notice =
        "Log rotation: gzip not found; using built-in compression for log rotation";
    if (withGzip) {
      EXPECT_EQ(result.out.find(notice), std::string::npos);
    } else {
      EXPECT_THAT(result.out.substr(0, result.out.find('\n') + 1),
                  ContainsRegex(std::string(kDatePrefix) + notice + "\n$"));
    }
  }
}

TEST_F(EntryTest, UnusableConfigDirIsFatal) {
  ASSERT_TRUE(platform::WriteFile(temp_->Path() / "plain", "x", platform::Access::kOwnerOnly));
  appdata_ = temp_->Path() / "plain";
  auto result = Run({});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_THAT(result.out,
              ContainsRegex(std::string(kDatePrefix) + "Failed to determine config directory: "));
  EXPECT_EQ(platform::ReadFile(temp_->Path() / "plain").value_or(""), "x");
}

TEST_F(EntryTest, BrokenFilesAreLeftAsTheyWere) {
  fs::create_directories(ConfigDir());
  const std::string settings = "{ this is not json";
  const std::string notADatabase = "just some text, not a database\n";
  ASSERT_TRUE(
      platform::WriteFile(ConfigDir() / "settings.json", settings, platform::Access::kOwnerOnly));
  ASSERT_TRUE(platform::WriteFile(ConfigDir() / "skerrymoor.db", notADatabase,
                                  platform::Access::kOwnerOnly));
  auto result = Run({});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_THAT(result.out, ContainsRegex(std::string(kDatePrefix) +
                                        "Failed to initialize database: .*file is not a "
                                        "database\n$"));
  EXPECT_EQ(platform::ReadFile(ConfigDir() / "settings.json").value_or(""), settings);
  EXPECT_EQ(platform::ReadFile(ConfigDir() / "skerrymoor.db").value_or(""), notADatabase);
  // The fatal line also reached the activity log before the exit.
  EXPECT_THAT(platform::ReadFile(LogDir() / TodayName()).value_or(""),
              HasSubstr("Failed to initialize database: "));
}

// A forked child (this test binary never logs itself, so the child starts its
// own writer thread) faults; the entry's callback logs the panic and exits 1.
TEST_F(EntryTest, FaultIsLoggedAsPanicLinesAndExitsOne) {
#ifdef _WIN32
  // Windows death tests re-run the whole test in a new process, whose fixture
  // makes a different temporary folder than the one read back here.
  GTEST_SKIP() << "needs a forked death test";
#endif
  GTEST_FLAG_SET(death_test_style, "fast");
  platform::ScopedEnv appdata("APPDATA", appdata_.string());
  EXPECT_EXIT(
      {
        platform::InstallFaultHandler(RecordFault);
        std::raise(SIGSEGV);
      },
      ::testing::ExitedWithCode(1), "");
  auto log = platform::ReadFile(LogDir() / TodayName()).value_or("");
  EXPECT_THAT(log, ContainsRegex("^\\[[0-9:]{8}\\] PANIC: signal SIGSEGV: segmentation "
                                 "violation\n\\[[0-9:]{8}\\] .+\n\\[[0-9:]{8}\\] "));
}

TEST(VersionQueryTest, OnlyTheFirstArgumentCounts) {
  struct Case {
    std::vector<const char*> argv;
    bool want;
  } cases[] = {
      {{"skerrymoor"}, false},           {{"skerrymoor", "--version"}, true},
      {{"skerrymoor", "-v", "x"}, true}, {{"skerrymoor", "version"}, true},
      {{"skerrymoor", "-V"}, false},     {{"skerrymoor", "--help", "--version"}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsVersionQuery(static_cast<int>(c.argv.size()), c.argv.data()), c.want)
        << (c.argv.size() > 1 ? c.argv[1] : "(none)");
  }
}

}  // namespace
}  // namespace skerrymoor::app
