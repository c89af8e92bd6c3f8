/*
 * Exercises the DB store over a real SQLite file in a temporary folder. It covers the schema and
 * seeded image catalog, the api_cache table with its TTL reads, the price and size look-ups built
 * from cached offer lists, SSH-user and display-name inference, open failures, and use from
 * several threads and handles. The fixture opens one DB per test and, on demand, a raw sqlite3
 * connection to the same file, so a test can move time stamps or reshape tables behind the store's
 * back. Hourly offer prices come back scaled by 730 (0.01 gives 7.3).
 */
#include "db/db.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <thread>

#include "db/sqlite_stmt.h"
#include "models/models.h"
#include "platform/files.h"

namespace skerrymoor::db {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A store in a temporary file plus a raw second connection to move time stamps.
class DBTest : public ::testing::Test {
 protected:
  // Each test gets a fresh folder, so the store always starts from a new file holding only its
  // seed rows; a failed open stops the test with the store's message.
  void SetUp() override {
    auto dir = platform::TempDir::Create("db-test-");
    ASSERT_TRUE(dir);
    temp_.emplace(std::move(*dir));
    auto db = DB::New(Path());
    ASSERT_TRUE(db) << db.error().Message();
    db_ = std::move(*db);
  }
  // The store's connection is closed first, then the raw one, but only if a test opened it.
  void TearDown() override {
    db_.reset();
    if (raw_ != nullptr) {
      sqlite3_close(raw_);
    }
  }
  fs::path Path() const { return temp_->Path() / "skerrymoor.db"; }

  // Runs SQL on a second connection (test set-up only; fixed statements).
  void Raw(const std::string& sql) {
    // The raw connection opens lazily on first use and is kept for the rest of the test.
    if (raw_ == nullptr) {
      ASSERT_EQ(sqlite3_open(Path().string().c_str(), &raw_), SQLITE_OK);
    }
    char* err = nullptr;
    // sqlite3_exec runs every statement in the string, so one call can carry a whole script; on
    // failure err holds SQLite's message.
    ASSERT_EQ(sqlite3_exec(raw_, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << err;
  }
  // Returns the first column of each row as text; it uses EXPECT rather than ASSERT because
  // gtest's ASSERT can only return from void functions.
  std::vector<std::string> RawColumn(const std::string& sql) {
    if (raw_ == nullptr) {
      EXPECT_EQ(sqlite3_open(Path().string().c_str(), &raw_), SQLITE_OK);
    }
    std::vector<std::string> out;
    // Stmt prepares the query on the raw handle; Step yields SQLITE_ROW once per row, and any
    // other code (done or error) ends the loop.
    internal::Stmt stmt(raw_, sql);
    EXPECT_TRUE(stmt.ok());
    while (stmt.Step() == SQLITE_ROW) {
      out.push_back(stmt.Text(0));
    }
    return out;
  }

  // Members are destroyed in reverse order (raw_, then db_, then temp_), so the folder is removed
  // last.
  std::optional<platform::TempDir> temp_;
  std::unique_ptr<DB> db_;
  // Second connection, null until Raw or RawColumn first needs it.
  sqlite3* raw_ = nullptr;
};

// Builds an offer list with only SKU and hourly price set, encoded as the JSON the store keeps
// under offer keys; the cloud field is always azure, even when the key names another cloud.
std::string OffersJSON(std::vector<std::pair<std::string, double>> skus) {
  std::vector<models::Offer> offers;
  for (auto& [sku, price] : skus) {
    models::Offer o;
    o.Cloud = "azure";
    o.ProviderSKU = sku;
    o.PricePerHour = price;
    offers.push_back(o);
  }
  return models::EncodeOffers(offers);
}

// sqlite_master in rowid order is creation order; a new file also gets 64 seeded catalog rows.
TEST_F(DBTest, CreatesEveryTableAndIndexInOrder) {
  EXPECT_EQ(
      RawColumn("SELECT name FROM sqlite_master WHERE type IN ('table','index') AND "
                "name NOT LIKE 'sqlite_%' ORDER BY rowid"),
      (std::vector<std::string>{"clouds", "regions", "boxes", "box_specs", "disks", "networks",
                                "firewall_rules", "metrics", "api_cache", "image_catalog",
                                "idx_api_cache_key", "idx_api_cache_updated"}));
  EXPECT_EQ(RawColumn("SELECT count(*) FROM image_catalog"), std::vector<std::string>{"64"});
}

// Reopening keeps cache values and user rows, but a seed row changed by UpsertImage gets its seed
// values back: kali's user is kali again, and the count is the 64 seeds plus my-image.
TEST_F(DBTest, ReopeningKeepsDataAndRestoresOnlySeedRows) {
  ASSERT_TRUE(db_->SetCache("k", "v"));
  ASSERT_TRUE(db_->UpsertImage("aws", "kali", "Kali", "someone", "linux"));
  ASSERT_TRUE(db_->UpsertImage("aws", "my-image", "Mine", "me", ""));
  ASSERT_TRUE(db_->Close());
  db_.reset();
  auto again = DB::New(Path());
  ASSERT_TRUE(again) << again.error().Message();
  db_ = std::move(*again);
  EXPECT_EQ(db_->GetCache("k").value_or(""), "v");
  EXPECT_EQ(db_->GetImageSSHUser("aws", "kali").value_or(""), "kali");
  auto mine = db_->GetImageByProvider("aws", "my-image");
  ASSERT_TRUE(mine);
  EXPECT_EQ(mine->SSHUser, "me");
  EXPECT_EQ(RawColumn("SELECT count(*) FROM image_catalog"), std::vector<std::string>{"65"});
}

// Every look-up that misses reports kNoRows rather than an empty value; the catalog id is matched
// with its case, so 'Debian-12' misses the seeded 'debian-12'.
TEST_F(DBTest, MissingKeyIsNoRows) {
  auto value = db_->GetCache("nope");
  ASSERT_FALSE(value);
  EXPECT_TRUE(value.error().Is(kNoRows));
  auto fresh = db_->GetCacheWithTTL("nope", 24h);
  ASSERT_FALSE(fresh);
  EXPECT_TRUE(fresh.error().Is(kNoRows));
  auto image = db_->GetImageByProvider("gcp", "Debian-12");  // exact case
  ASSERT_FALSE(image);
  EXPECT_TRUE(image.error().Is(kNoRows));
}

// SetCache replaces both the value and its stamp. Pushing updated_at back 25 hours makes a 24h TTL
// fail with 'cache expired', while a 26h TTL and the TTL-free GetCache still read the row.
TEST_F(DBTest, TTLExpiresButGetCacheStillReads) {
  ASSERT_TRUE(db_->SetCache("azure:regions", "[]"));
  EXPECT_EQ(db_->GetCacheWithTTL("azure:regions", 24h).value_or("x"), "[]");
  ASSERT_TRUE(db_->SetCache("azure:regions", "[1]"));  // replaces
  Raw("UPDATE api_cache SET updated_at = datetime('now', '-25 hours')");
  auto expired = db_->GetCacheWithTTL("azure:regions", 24h);
  ASSERT_FALSE(expired);
  EXPECT_EQ(expired.error().Message(), "cache expired");
  EXPECT_EQ(db_->GetCache("azure:regions").value_or(""), "[1]");
  EXPECT_TRUE(db_->GetCacheWithTTL("azure:regions", 26h));
}

TEST_F(DBTest, TTLAcceptsRFC3339AndReportsGarbage) {
  ASSERT_TRUE(db_->SetCache("a", "1"));
  ASSERT_TRUE(db_->SetCache("b", "2"));
  // Row a gets local time two hours ahead, marked +02:00, which is now in UTC and so fresh under a
  // 1h TTL. Row b gets text that no form parses, which must be an error and not a miss.
  Raw("UPDATE api_cache SET updated_at = strftime('%Y-%m-%dT%H:%M:%S+02:00', 'now', '+2 hours') "
      "WHERE key = 'a'");
  Raw("UPDATE api_cache SET updated_at = 'yesterday' WHERE key = 'b'");
  EXPECT_EQ(db_->GetCacheWithTTL("a", 1h).value_or(""), "1");
  auto bad = db_->GetCacheWithTTL("b", 1h);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().Message().starts_with("failed to parse cache timestamp: "));
}

// ParseCacheTime takes SQLite's 'YYYY-MM-DD HH:MM:SS' with no zone, or RFC 3339 with a T and a
// zone; a mix of the two, an impossible date or hour 24 is rejected.
TEST(ParseCacheTimeTest, Forms) {
  using internal::ParseCacheTime;
  const TimePoint base = std::chrono::sys_days(std::chrono::year(2025) / 3 / 7) + 10h;
  struct Case {
    std::string_view text;
    std::optional<TimePoint> want;
  } cases[] = {
      {"2025-03-07 10:00:00", base},
      {"2025-03-07T10:00:00Z", base},
      {"2025-03-07T12:30:00+02:30", base},
      {"2025-03-07T05:00:00-05:00", base},
      {"2025-03-07T10:00:00.25Z", base + 250ms},
      {"2025-03-07 10:00:00Z", std::nullopt},
      {"2025-03-07T10:00:00", std::nullopt},
      {"2025-02-30 10:00:00", std::nullopt},
      {"2025-03-07 24:00:00", std::nullopt},
      {"2025-03-07T10:00:00.Z", std::nullopt},
      {"", std::nullopt},
  };
  // Presence is compared first, so a wrong nullopt is reported without dereferencing it.
  for (const auto& c : cases) {
    auto got = ParseCacheTime(c.text);
    EXPECT_EQ(got.has_value(), c.want.has_value()) << c.text;
    if (got && c.want) {
      EXPECT_EQ(*got, *c.want) << c.text;
    }
  }
}

// With no rows, the result is empty and oldest is a default TimePoint. Only keys holding offers
// are picked, each mapped to its value, and oldest is the earliest updated_at among them (the
// hetzner row's stamp).
TEST_F(DBTest, AllOfferCachesSelectsOfferKeysAndTheOldestTime) {
  auto empty = db_->GetAllOfferCaches();
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->entries.empty());
  EXPECT_EQ(empty->oldest, TimePoint{});

  ASSERT_TRUE(db_->SetCache("hetzner:offers:fsn1", "[]"));
  ASSERT_TRUE(db_->SetCache("azure:offers:eastus", "[1]"));
  ASSERT_TRUE(db_->SetCache("gcp:images", "[]"));
  Raw("UPDATE api_cache SET updated_at = '2025-03-07 10:00:00' WHERE key = 'hetzner:offers:fsn1'");
  Raw("UPDATE api_cache SET updated_at = '2025-03-08 10:00:00' WHERE key = 'azure:offers:eastus'");
  auto all = db_->GetAllOfferCaches();
  ASSERT_TRUE(all);
  EXPECT_EQ(all->entries, (std::map<std::string, std::string>{{"azure:offers:eastus", "[1]"},
                                                              {"hetzner:offers:fsn1", "[]"}}));
  EXPECT_EQ(all->oldest, std::chrono::sys_days(std::chrono::year(2025) / 3 / 7) + 10h);
  EXPECT_FALSE(all->err.has_value());
}

// A row that fails while the rows are read (here: an integer overflow in
// the value, newest row first) leaves what was read before it, with the error.
TEST_F(DBTest, AllOfferCachesKeepsTheRowsReadBeforeAFailure) {
  // api_cache becomes a view whose value for 'bad:' keys is abs of the smallest 64-bit integer,
  // which SQLite reports as integer overflow only when that row is stepped. The bad row has the
  // oldest stamp, so with the newest rows first it is read last.
  Raw("DROP TABLE api_cache;"
      "CREATE TABLE cache_rows (key TEXT PRIMARY KEY, value TEXT, updated_at TEXT);"
      "CREATE INDEX cache_rows_at ON cache_rows (updated_at);"
      "INSERT INTO cache_rows VALUES ('gcp:offers:a', '[]', '2025-03-09 10:00:00');"
      "INSERT INTO cache_rows VALUES ('aws:offers:b', '[2]', '2025-03-08 10:00:00');"
      "INSERT INTO cache_rows VALUES ('bad:offers:c', '[]', '2025-03-07 10:00:00');"
      "CREATE VIEW api_cache AS SELECT key, CASE WHEN key LIKE 'bad:%' THEN "
      "abs(-9223372036854775808) ELSE value END AS value, updated_at FROM cache_rows;");
  auto all = db_->GetAllOfferCaches();
  ASSERT_TRUE(all) << all.error().Message();
  EXPECT_EQ(all->entries,
            (std::map<std::string, std::string>{{"aws:offers:b", "[2]"}, {"gcp:offers:a", "[]"}}));
  // oldest comes only from the rows read, so it is the aws row's stamp and not the failing row's.
  EXPECT_EQ(all->oldest, std::chrono::sys_days(std::chrono::year(2025) / 3 / 8) + 10h);
  ASSERT_TRUE(all->err.has_value());
  EXPECT_NE(all->err->Message().find("overflow"), std::string::npos) << all->err->Message();
}

// Broken JSON is skipped and westus's price of 0 is passed over, so eastus's 0.0104 wins: 0.0104 ×
// 730 = 7.592. The SKU is trimmed and matched without case; a blank SKU, another cloud's SKU, or
// '%' as the cloud gives 0.
TEST_F(DBTest, PriceForSKUFindsFirstPricedOfferIgnoringCase) {
  ASSERT_TRUE(db_->SetCache("azure:offers:broken", "{not json"));
  ASSERT_TRUE(db_->SetCache("azure:offers:westus", OffersJSON({{"Standard_B1s", 0}})));
  ASSERT_TRUE(db_->SetCache("azure:offers:eastus",
                            OffersJSON({{"Standard_B2s", 0.04}, {"Standard_B1s", 0.0104}})));
  ASSERT_TRUE(db_->SetCache("gcp:offers:x", OffersJSON({{"e2-micro", 0.01}})));
  EXPECT_NEAR(db_->GetPriceForSKU("azure", "  standard_b1s \n"), 7.592, 1e-9);
  EXPECT_EQ(db_->GetPriceForSKU("azure", "e2-micro"), 0);
  EXPECT_EQ(db_->GetPriceForSKU("azure", "   "), 0);
  EXPECT_EQ(db_->GetPriceForSKU("%", "e2-micro"), 0) << "wildcards in the cloud are literal";
  EXPECT_NEAR(db_->GetPriceForSKU("gcp", "E2-MICRO"), 7.3, 1e-9);
}

// The box table took only a price from the cached offers (and no vCPUs or
// RAM): a size's facts come from its region's offers first, then the cloud's
// other regions.
TEST_F(DBTest, SizeFactsFromTheRegionFirstThenAnyRegion) {
  auto offer = [](std::string sku, long long vcpu, double ram, double price) {
    models::Offer o;
    o.Cloud = "azure";
    o.ProviderSKU = std::move(sku);
    o.VCPU = vcpu;
    o.RAMGb = ram;
    o.PricePerHour = price;
    return o;
  };
  ASSERT_TRUE(db_->SetCache("azure:offers:eastus",
                            models::EncodeOffers({offer("Standard_D4s_v5", 4, 16, 0.2),
                                                  offer("Standard_B1s", 1, 1, 0.0104)})));
  ASSERT_TRUE(db_->SetCache("azure:offers:westeurope",
                            models::EncodeOffers({offer("Standard_D4s_v5", 4, 16, 0.25),
                                                  offer("Standard_E2s_v5", 2, 16, 0)})));
  struct Case {
    const char* sku;
    const char* region;
    std::optional<SizeFacts> want;
  };
  // A SKU priced in the asked region takes that region's price (0.25 in westeurope), whatever the
  // region's case. An unlisted region falls back to another region's offer (0.2 from eastus). A
  // size listed only at price 0 still gives its vCPUs and RAM, and unknown or blank SKUs give
  // nullopt.
  const Case cases[] = {
      {"Standard_D4s_v5", "westeurope", SizeFacts{4, 16, 0.25 * models::kHoursPerMonth}},
      {"standard_d4s_v5", "WestEurope", SizeFacts{4, 16, 0.25 * models::kHoursPerMonth}},
      {"Standard_D4s_v5", "northeurope", SizeFacts{4, 16, 0.2 * models::kHoursPerMonth}},
      {"Standard_B1s", "westeurope", SizeFacts{1, 1, 0.0104 * models::kHoursPerMonth}},
      // Known, but priced nowhere.
      {"Standard_E2s_v5", "westeurope", SizeFacts{2, 16, 0}},
      {"Standard_X9", "eastus", std::nullopt},
      {"  ", "eastus", std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = db_->GetSizeFacts("azure", c.sku, c.region);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.sku << " in " << c.region;
    if (got) {
      EXPECT_EQ(got->VCPU, c.want->VCPU) << c.sku << " in " << c.region;
      EXPECT_EQ(got->RAMGb, c.want->RAMGb) << c.sku << " in " << c.region;
      EXPECT_NEAR(got->PricePerMonth, c.want->PricePerMonth, 1e-9) << c.sku << " in " << c.region;
    }
  }
  // Offer lists are chosen by the cloud in their key, so gcp sees none of the azure lists.
  EXPECT_FALSE(db_->GetSizeFacts("gcp", "Standard_B1s", "eastus")) << "another cloud's offers";
}

// Each SetCache of an offers key changes what GetPriceForSKU sees at once: 0.01 → 7.3, 0.02 →
// 14.6, 0.03 → 21.9, 0.05 → 36.5. Keys of another kind or another cloud leave the answer alone.
TEST_F(DBTest, PriceIndexFollowsEveryOfferListWrite) {
  ASSERT_TRUE(db_->SetCache("aws:offers:us-east-1", OffersJSON({{"t3.micro", 0.01}})));
  EXPECT_NEAR(db_->GetPriceForSKU("aws", "t3.micro"), 7.3, 1e-9);
  EXPECT_EQ(db_->GetPriceForSKU("aws", "t3.small"), 0);

  // A new list of the region and a list of a new region are both seen by
  // the next look-up; a write of another kind of key changes nothing.
  ASSERT_TRUE(db_->SetCache("aws:offers:us-east-1", OffersJSON({{"t3.micro", 0.02}})));
  EXPECT_NEAR(db_->GetPriceForSKU("aws", "t3.micro"), 14.6, 1e-9);
  ASSERT_TRUE(db_->SetCache("aws:offers:eu-west-1", OffersJSON({{"t3.small", 0.03}})));
  EXPECT_NEAR(db_->GetPriceForSKU("aws", "T3.SMALL"), 21.9, 1e-9);
  ASSERT_TRUE(db_->SetCache("aws:images:eu-west-1", "[]"));
  EXPECT_NEAR(db_->GetPriceForSKU("aws", "t3.small"), 21.9, 1e-9);

  // A key in other case is still this cloud's list (the look-up's LIKE
  // ignores case).
  ASSERT_TRUE(db_->SetCache("gcp:offers:europe-west4", OffersJSON({{"t3.small", 9}})));
  // gcp's list also has t3.small at 9, yet aws still reads 21.9, since only aws offer keys count.
  EXPECT_NEAR(db_->GetPriceForSKU("aws", "t3.small"), 21.9, 1e-9);
  ASSERT_TRUE(db_->SetCache("AWS:Offers:eu-central-1", OffersJSON({{"t3.nano", 0.05}})));
  EXPECT_NEAR(db_->GetPriceForSKU("aws", "t3.nano"), 36.5, 1e-9);
}

// These answers come straight from the seed rows, with no inference.
TEST_F(DBTest, SeededCatalogAnswers) {
  auto debian = db_->GetImageByProvider("gcp", "debian-12");
  ASSERT_TRUE(debian);
  EXPECT_EQ(debian->SSHUser, "debian");
  EXPECT_EQ(debian->DisplayName, "Debian 12");
  EXPECT_EQ(debian->OSFamily, "linux");
  auto win = db_->GetImageByProvider("aws", "windows");
  ASSERT_TRUE(win);
  EXPECT_EQ(win->SSHUser, "Administrator");
  EXPECT_EQ(win->OSFamily, "windows");
  EXPECT_EQ(db_->GetImageSSHUser("azure", "Canonical:ubuntu-24_04-lts:server:latest").value_or(""),
            "azureuser");
}

// A row inserted without os_family has NULL there, which the store reads as an empty string.
TEST_F(DBTest, NullOSFamilyReadsEmpty) {
  Raw("INSERT INTO image_catalog (cloud, provider_id, display_name, ssh_user) "
      "VALUES ('vultr', '2284', 'Ubuntu', 'root')");
  auto entry = db_->GetImageByProvider("vultr", "2284");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->OSFamily, "");
}

// The first word found in DetectSSHUserFromImageName's own order wins, whatever the case of the
// name, so openSUSE hits 'suse' first and gets ec2-user. No match and empty input both fall back
// to ec2-user.
TEST(DetectSSHUserTest, FirstMatchingWordWins) {
  struct Case {
    std::string_view name, user;
  } cases[] = {
      {"ubuntu/images/hvm-ssd/ubuntu-jammy", "ubuntu"},
      {"Debian-12-amd64", "admin"},
      {"openSUSE-Leap-15.5", "ec2-user"},  // "suse" before "opensuse"
      {"Fedora-Cloud-39", "fedora"},
      {"Red Hat Enterprise", "ec2-user"},
      {"al2023-ami-2023", "ec2-user"},
      {"archlinux", "arch"},
      {"Rocky-9-EC2", "rocky"},
      {"kali-last-snapshot", "kali"},
      {"Windows_Server-2022", "Administrator"},
      {"something-else", "ec2-user"},
      {"", "ec2-user"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DetectSSHUserFromImageName(c.name), c.user) << c.name;
  }
}

// aws tries the catalog first (kali) and then detects from the name. gcp maps windows to admin,
// cos to ubuntu, and otherwise takes the distro word. For these ids, azure gives azureuser and
// vultr and hetzner give root.
TEST_F(DBTest, InferSSHUserForCloud) {
  struct Case {
    std::string_view cloud, id, user;
  } cases[] = {
      {"aws", "openSUSE-leap-x", "ec2-user"},
      {"aws", "nothing-known", "ec2-user"},
      {"aws", "kali", "kali"},  // from the catalog
      {"gcp", "my-WINDOWS-image", "admin"},
      {"gcp", "cos-stable", "ubuntu"},
      {"gcp", "debian-13", "debian"},
      {"gcp", "rhel-10", "rhel"},
      {"azure", "anything", "azureuser"},
      {"vultr", "ubuntu-24.04", "root"},
      {"hetzner", "ubuntu-24.04", "root"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(db_->InferSSHUserForCloud(c.cloud, c.id), c.user) << c.cloud << " " << c.id;
  }
}

// Covers azure URNs of four parts (offer and sku kept), other azure names spaced and dotted by
// their letters and digits, catalog hits, dashes turned into spaces with capitalised words for gcp
// and hetzner, and ids kept as they are for aws and vultr.
TEST_F(DBTest, InferDisplayName) {
  struct Case {
    std::string_view cloud, id, name;
  } cases[] = {
      {"azure", "Publisher:Offer-X:sku_1:latest", "Offer-X sku_1"},
      {"azure", "a:b", "a:b"},
      {"azure", "UbuntuPro2404", "Ubuntu Pro24.04"},
      {"azure", "Win2025Datacenter", "Win2025 Datacenter"},
      {"azure", "Debian2204x2004", "Debian22.04x20.04"},
      {"azure", "Ubuntu2404", "Ubuntu 24.04 LTS"},  // from the catalog
      {"gcp", "rocky-linux-10", "Rocky Linux 10"},
      {"hetzner", "ubuntu-26.04", "Ubuntu 26.04"},
      {"hetzner", "a--b", "A  B"},
      {"aws", "some-ami", "some-ami"},
      {"vultr", "2284", "2284"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(db_->InferDisplayName(c.cloud, c.id), c.name) << c.cloud << " " << c.id;
  }
}

// Adds a row with an inferred display name, user and OS family only when the id is missing; once a
// row exists, even one a user set is left as it is.
TEST_F(DBTest, EnsureImageInCatalogAddsInferredRowOnce) {
  ASSERT_TRUE(db_->EnsureImageInCatalog("hetzner", "fedora-40"));
  auto entry = db_->GetImageByProvider("hetzner", "fedora-40");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->DisplayName, "Fedora 40");
  EXPECT_EQ(entry->SSHUser, "root");
  EXPECT_EQ(entry->OSFamily, "linux");

  ASSERT_TRUE(db_->EnsureImageInCatalog("aws", "FreeBSD-14"));
  EXPECT_EQ(db_->GetImageByProvider("aws", "FreeBSD-14")->OSFamily, "bsd");
  ASSERT_TRUE(db_->EnsureImageInCatalog("gcp", "windows-2025"));
  EXPECT_EQ(db_->GetImageByProvider("gcp", "windows-2025")->OSFamily, "windows");

  ASSERT_TRUE(db_->UpsertImage("hetzner", "fedora-40", "Mine", "me", "linux"));
  ASSERT_TRUE(db_->EnsureImageInCatalog("hetzner", "fedora-40"));  // present: untouched
  EXPECT_EQ(db_->GetImageByProvider("hetzner", "fedora-40")->SSHUser, "me");
}

// A file that is not SQLite fails at the first query ('ping'), and the file stays byte for byte
// the same.
TEST(DBOpenTest, TextFileIsReportedAndLeftUntouched) {
  auto dir = platform::TempDir::Create("db-test-");
  ASSERT_TRUE(dir);
  fs::path path = dir->Path() / "skerrymoor.db";
  const std::string text = "this is not a database, it is a note to self\n";
  ASSERT_TRUE(platform::WriteFile(path, text, platform::Access::kOwnerOnly));
  auto db = DB::New(path);
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().Message(), "failed to ping database: file is not a database");
  EXPECT_EQ(platform::ReadFile(path).value_or(""), text);
  // The folder still holds only that one file, so no journal or other file was created beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir->Path()), fs::directory_iterator()), 1);
}

// A path inside a missing folder fails when the database is opened, before any query runs.
TEST(DBOpenTest, UnopenableFileIsAnOpenError) {
  auto dir = platform::TempDir::Create("db-test-");
  ASSERT_TRUE(dir);
  auto db = DB::New(dir->Path() / "missing-folder" / "skerrymoor.db");
  ASSERT_FALSE(db);
  EXPECT_TRUE(db.error().Message().starts_with("failed to open database: "))
      << db.error().Message();
}

// The library is built alike on every platform: foreign keys are declared but
// not enforced, so a row may name a box the store has not seen (yet), and a
// double-quoted word that names no column is a string.
TEST_F(DBTest, LibraryBehavesAlikeOnEveryPlatform) {
  // foreign_keys reads 0 on a new connection, so the box_specs insert for an unknown box succeeds.
  EXPECT_EQ(RawColumn("PRAGMA foreign_keys"), std::vector<std::string>{"0"});
  Raw("INSERT INTO box_specs (box_id, cpu_count) VALUES ('no-such-box', 2)");
  EXPECT_EQ(RawColumn("SELECT box_id FROM box_specs"), std::vector<std::string>{"no-such-box"});
  // A double-quoted word that matches no column falls back to a string literal.
  EXPECT_EQ(RawColumn("SELECT \"plain\""), std::vector<std::string>{"plain"});
}

#ifndef _WIN32  // Windows files carry the profile's ACL, not mode bits
TEST_F(DBTest, NewStoreFileIsOwnerOnly) {
  // The store file is created readable and writable by its owner only.
  EXPECT_EQ(fs::status(Path()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}
#endif

TEST(DBOpenTest, InMemoryWorks) {
  // ':memory:' gives SQLite's in-memory database, with no file behind it.
  auto db = DB::New(":memory:");
  ASSERT_TRUE(db);
  ASSERT_TRUE((*db)->SetCache("k", "v"));
  EXPECT_EQ((*db)->GetCache("k").value_or(""), "v");
}

// Readers and writers on one handle, and a second handle on the same file as a
// second running copy would have: nothing may fail with "database is locked".
TEST_F(DBTest, ConcurrentReadersAndWritersAcrossHandles) {
  // second is another DB on the same file; even-numbered threads use db_ and odd-numbered ones use
  // second.
  auto second = DB::New(Path());
  ASSERT_TRUE(second) << second.error().Message();
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    DB* handle = t % 2 == 0 ? db_.get() : second->get();
    // Each thread writes 25 offer keys of its own, reads each one back, adds catalog rows, and
    // runs both price look-ups, counting every failure.
    threads.emplace_back([handle, t, &failures] {
      for (int i = 0; i < 25; ++i) {
        std::string key = fmt::format("aws:offers:r{}-{}", t, i);
        if (!handle->SetCache(key, OffersJSON({{"t3.micro", 0.01}}))) {
          ++failures;
        }
        if (!handle->GetCache(key)) {
          ++failures;
        }
        // The same img-i ids are added by all four threads, so an id that another thread has
        // already added must still count as success.
        if (!handle->EnsureImageInCatalog("aws", fmt::format("img-{}", i))) {
          ++failures;
        }
        (void)handle->GetPriceForSKU("aws", "t3.micro");
        if (!handle->GetAllOfferCaches()) {
          ++failures;
        }
      }
    });
  }
  for (auto& th : threads) {
    th.join();
  }
  EXPECT_EQ(failures.load(), 0);
  // 4 threads × 25 keys gives 100 offer lists, all priced at 0.01, which gives 7.3.
  EXPECT_EQ(db_->GetAllOfferCaches()->entries.size(), 100u);
  EXPECT_NEAR(db_->GetPriceForSKU("aws", "t3.micro"), 7.3, 1e-9);
}

}  // namespace
}  // namespace skerrymoor::db
