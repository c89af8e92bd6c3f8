// GetOrGuess and ApplyOverrides against a real store in a temporary file.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <string>

#include "db/db.h"
#include "geo/guess.h"
#include "geo/overrides.h"
#include "platform/env.h"
#include "platform/files.h"

namespace skerrymoor::geo {
namespace {

// Each test gets a fresh temporary directory and database file. dir_ is declared before db_, so
// db_ is destroyed first and the handle is gone before the directory is removed.
class GeoStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = platform::TempDir::Create("geo-test");
    ASSERT_TRUE(dir) << dir.error().Message();
    dir_ = std::make_unique<platform::TempDir>(std::move(*dir));
    // The path is kept so Exec and Age can open second connections to the same file.
    path_ = dir_->Path() / "skerrymoor.db";
    auto db = db::DB::New(path_);
    ASSERT_TRUE(db) << db.error().Message();
    db_ = std::move(*db);
  }

  // db_ is null if SetUp stopped before the store opened. The result of Close is discarded.
  void TearDown() override {
    if (db_) {
      (void)db_->Close();
    }
  }

  // Any failure from GetCache, including a missing key, comes back as nullopt.
  std::optional<std::string> Cached(const std::string& key) {
    auto v = db_->GetCache(key);
    if (!v) {
      return std::nullopt;
    }
    return *v;
  }

  // Runs SQL through a second connection, behind the handle's back.
  void Exec(const char* sql) {
    sqlite3* conn = nullptr;
    // A separate connection changes the file without passing through db_, so the store sees the
    // change as if it came from outside.
    ASSERT_EQ(sqlite3_open(path_.string().c_str(), &conn), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(conn, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql;
    sqlite3_close(conn);
  }

  // Moves an entry's time stamp into the past, through a second connection.
  void Age(const std::string& key, const char* modifier) {
    sqlite3* conn = nullptr;
    ASSERT_EQ(sqlite3_open(path_.string().c_str(), &conn), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    // datetime('now', ?) applies a modifier such as '-366 days' to the current time.
    ASSERT_EQ(sqlite3_prepare_v2(conn,
                                 "UPDATE api_cache SET updated_at = datetime('now', ?) "
                                 "WHERE key = ?",
                                 -1, &stmt, nullptr),
              SQLITE_OK);
    sqlite3_bind_text(stmt, 1, modifier, -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 2, key.c_str(), -1, SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(stmt), SQLITE_DONE);
    // Exactly one changed row proves the key existed; aging a missing key would otherwise pass
    // silently.
    EXPECT_EQ(sqlite3_changes(conn), 1);
    sqlite3_finalize(stmt);
    sqlite3_close(conn);
  }

  std::unique_ptr<platform::TempDir> dir_;
  std::filesystem::path path_;
  std::unique_ptr<db::DB> db_;
};

TEST_F(GeoStoreTest, MissComputesAndCachesThenHitReturnsCached) {
  // Cache keys take the form geo:guess:v4:<cloud>:<region>.
  const std::string key = "geo:guess:v4:gcp:us-west9";
  EXPECT_FALSE(Cached(key));
  // "us-west9" is not in the seed, so this guess is computed and then cached.
  const Guess first = GetOrGuess(db_.get(), "gcp", "us-west9", "us-west9");
  EXPECT_EQ(first, (Guess{"Des Moines", 41.5868, -93.625}));
  // The cached JSON holds city, lat and lon in that order, with coordinates written as given.
  EXPECT_EQ(Cached(key), R"({"city":"Des Moines","lat":41.5868,"lon":-93.625})");

  // The cached value is what comes back, whatever the rules would say.
  ASSERT_TRUE(db_->SetCache(key, R"({"city":"Elsewhere","lat":1.5,"lon":-2})"));
  // A hit is returned as stored, with no recomputation.
  EXPECT_EQ(GetOrGuess(db_.get(), "gcp", "us-west9", "us-west9"), (Guess{"Elsewhere", 1.5, -2}));
}

TEST_F(GeoStoreTest, SeededRegionIsWrittenToTheCache) {
  // A region found in the seed is served from it and written to the cache like a computed guess.
  EXPECT_EQ(GetOrGuess(db_.get(), "azure", "centralindia", "Central India"),
            (Guess{"Pune", 18.5204, 73.8567}));
  EXPECT_EQ(Cached("geo:guess:v4:azure:centralindia"),
            R"({"city":"Pune","lat":18.5204,"lon":73.8567})");
}

TEST_F(GeoStoreTest, RegionCaseSharesOneEntryCloudCaseDoesNot) {
  ASSERT_TRUE(db_->SetCache("geo:guess:v4:azure:uksouth", R"({"city":"Mine","lat":1,"lon":1})"));
  // "UKSouth" reads the entry stored under "uksouth". "Azure" builds a different key, misses, gets
  // the computed "Frankfurt", and caches it under its own key.
  EXPECT_EQ(GetOrGuess(db_.get(), "azure", "UKSouth", "UK South").City, "Mine");
  EXPECT_EQ(GetOrGuess(db_.get(), "Azure", "uksouth", "UK South").City, "Frankfurt");
  EXPECT_TRUE(Cached("geo:guess:v4:Azure:uksouth"));
}

TEST_F(GeoStoreTest, UnusableCachedEntriesAreReplaced) {
  const std::string key = "geo:guess:v4:azure:uksouth";
  // Rejected entries include all-empty values, an empty object, JSON null, empty text, non-JSON, a
  // wrong field type and an array. Each is recomputed and overwritten.
  for (const char* bad : {R"({"city":"","lat":0,"lon":0})", "{}", "null", "", "garbage",
                          R"({"city":7})", R"(["London"])"}) {
    ASSERT_TRUE(db_->SetCache(key, bad));
    EXPECT_EQ(GetOrGuess(db_.get(), "azure", "uksouth", "uksouth"),
              (Guess{"London", 51.5072, -0.1276}))
        << bad;
    EXPECT_EQ(Cached(key), R"({"city":"London","lat":51.5072,"lon":-0.1276})") << bad;
  }
  // Any one of city, latitude or longitude makes an entry usable.
  for (const char* good : {R"({"city":"","lat":0,"lon":3})", R"({"city":"","lat":3,"lon":0})",
                           R"({"city":"Somewhere","lat":0,"lon":0})"}) {
    ASSERT_TRUE(db_->SetCache(key, good));
    // DecodeGuess gives the value a usable entry should come back as.
    auto want = DecodeGuess(good);
    ASSERT_TRUE(want);
    EXPECT_EQ(GetOrGuess(db_.get(), "azure", "uksouth", "uksouth"), *want) << good;
  }
}

TEST_F(GeoStoreTest, EntriesOlderThanAYearAreRecomputed) {
  const std::string key = "geo:guess:v4:gcp:us-west1";
  ASSERT_TRUE(db_->SetCache(key, R"({"city":"Old","lat":1,"lon":1})"));
  // At 364 days the entry is still served, and at 366 it is recomputed, so the cutoff lies between
  // the two.
  Age(key, "-364 days");
  EXPECT_EQ(GetOrGuess(db_.get(), "gcp", "us-west1", "").City, "Old");
  Age(key, "-366 days");
  EXPECT_EQ(GetOrGuess(db_.get(), "gcp", "us-west1", ""), (Guess{"San Jose", 37.3382, -121.8863}));
  EXPECT_EQ(Cached(key), R"({"city":"San Jose","lat":37.3382,"lon":-121.8863})");
}

TEST_F(GeoStoreTest, OtherVersionKeysAreNeverRead) {
  ASSERT_TRUE(db_->SetCache("geo:guess:v3:gcp:us-west1", R"({"city":"V3","lat":1,"lon":1})"));
  // Keys are read only under the v4 prefix, so the v3 entry is ignored and the guess is computed
  // afresh.
  EXPECT_EQ(GetOrGuess(db_.get(), "gcp", "us-west1", "").City, "San Jose");
}

TEST_F(GeoStoreTest, ApplyOverridesWritesEverySeedEntryAndTheMarker) {
  // The force variable is unset for this scope so the run does not depend on the caller's
  // environment.
  platform::ScopedEnv noForce(std::string(kForceSeedEnv), std::nullopt);
  ASSERT_TRUE(db_->SetCache("geo:guess:v4:azure:uksouth", R"({"city":"Stale","lat":1,"lon":1})"));
  ASSERT_TRUE(ApplyOverrides(db_.get()));
  EXPECT_EQ(Cached("geo:overrides:applied:2025-12-24-geo-seed-2"), "1");
  // A seeded entry overwrites what was cached.
  EXPECT_EQ(Cached("geo:guess:v4:azure:uksouth"),
            R"({"city":"London","lat":51.5072,"lon":-0.1276})");
  // Each seed key splits at its first colon into cloud and region, and cacheKey rebuilds the guess
  // key from them.
  for (const auto& [key, guess] : loadOverrides().lookup) {
    const auto colon = key.find(':');
    auto text = Cached(cacheKey(key.substr(0, colon), key.substr(colon + 1)));
    ASSERT_TRUE(text) << key;
    EXPECT_EQ(DecodeGuess(*text).value(), guess) << key;
  }
}

TEST_F(GeoStoreTest, ApplyOverridesRunsOncePerVersionUnlessForced) {
  const std::string key = "geo:guess:v4:azure:uksouth";
  const std::string mine = R"({"city":"Mine","lat":1,"lon":1})";
  {
    platform::ScopedEnv noForce(std::string(kForceSeedEnv), std::nullopt);
    ASSERT_TRUE(ApplyOverrides(db_.get()));
    ASSERT_TRUE(db_->SetCache(key, mine));
    // A later start with the marker present writes nothing.
    ASSERT_TRUE(ApplyOverrides(db_.get()));
    EXPECT_EQ(Cached(key), mine);
  }
  // Only the exact text "1" forces a rewrite. "true", "yes", "01", " 1" and empty text all count
  // as not set.
  for (const char* notForce : {"true", "yes", "01", " 1", ""}) {
    platform::ScopedEnv env{std::string(kForceSeedEnv), std::string(notForce)};
    ASSERT_TRUE(ApplyOverrides(db_.get()));
    EXPECT_EQ(Cached(key), mine) << "'" << notForce << "'";
  }
  {
    platform::ScopedEnv force(std::string(kForceSeedEnv), std::string("1"));
    ASSERT_TRUE(ApplyOverrides(db_.get()));
    EXPECT_EQ(Cached(key), R"({"city":"London","lat":51.5072,"lon":-0.1276})");
  }
}

// Each version has its own marker, so version "b" is written even though "a" was already applied.
// "XX-1" lower-cases onto the same key and replaces "One".
TEST_F(GeoStoreTest, NewSeedVersionIsWrittenOnceMore) {
  auto v1 = parseOverrides(R"({"version":"a","overrides":[
      {"cloud":"aws","region":"xx-1","city":"One","lat":1,"lon":1}]})");
  auto v2 = parseOverrides(R"({"version":"b","overrides":[
      {"cloud":"aws","region":"XX-1","city":"Two","lat":2,"lon":2}]})");
  ASSERT_TRUE(applyOverrides(db_.get(), v1, false));
  EXPECT_EQ(GetOrGuess(db_.get(), "aws", "xx-1", "").City, "One");
  // The marker for "a" is now present, so this second call is a no-op.
  ASSERT_TRUE(applyOverrides(db_.get(), v1, false));
  ASSERT_TRUE(applyOverrides(db_.get(), v2, false));
  EXPECT_EQ(GetOrGuess(db_.get(), "aws", "xx-1", "").City, "Two");
  EXPECT_EQ(Cached("geo:overrides:applied:a"), "1");
  EXPECT_EQ(Cached("geo:overrides:applied:b"), "1");
}

TEST_F(GeoStoreTest, BrokenSeedIsReportedAndWritesNothing) {
  auto broken = parseOverrides(R"({"version":"x","overrides":"no"})");
  // The parse error is carried in the set, and applying it returns that error.
  auto st = applyOverrides(db_.get(), broken, true);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Message().starts_with("failed to parse geo overrides: "));
  // Neither an empty-version marker nor one for "x" is written, so nothing from the broken set is
  // stored.
  EXPECT_FALSE(Cached("geo:overrides:applied:"));
  EXPECT_FALSE(Cached("geo:overrides:applied:x"));
}

TEST_F(GeoStoreTest, FailingStoreIsTreatedAsMissesAndWritesAreIgnored) {
  Exec("DROP TABLE api_cache");
  // The probe shows that writes really fail once the table is gone.
  EXPECT_FALSE(db_->SetCache("probe", "1"));  // the store really fails now
  // Reads become misses and failed writes are ignored, so guesses are still computed and returned.
  EXPECT_EQ(GetOrGuess(db_.get(), "azure", "uksouth", ""), (Guess{"London", 51.5072, -0.1276}));
  EXPECT_EQ(GetOrGuess(db_.get(), "vultr", "ewr", "ewr").City, "Frankfurt");
  platform::ScopedEnv force{std::string(kForceSeedEnv), std::string("1")};
  // ApplyOverrides still reports success, even when forced, while every write fails.
  EXPECT_TRUE(ApplyOverrides(db_.get()));
}

}  // namespace
}  // namespace skerrymoor::geo
