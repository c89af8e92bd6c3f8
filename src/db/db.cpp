/*
 * Implements DB over one SQLite connection opened in serialized mode. New creates the file
 * owner-only, checks that it is a database, applies the schema and seeds the image catalog, in
 * that order. mu_ is taken shared for reads and exclusive for writes of the connection. The offer
 * rows of api_cache feed a per-cloud price index kept in priceIndexes_ under priceMu_. A SetCache
 * of any offers key drops every index and bumps offersGeneration_, so an index built from rows
 * read before that write is used once and not kept.
 */
#include "db/db.h"

#include <sqlite3.h>

#include <charconv>
#include <mutex>
#include <optional>

#include "common/strings.h"
#include "common/time.h"
#include "db/sqlite_stmt.h"
#include "models/models.h"
#include "models/offer_prices.h"
#include "platform/files.h"

namespace skerrymoor::db {

namespace {

using internal::ExecScript;
using internal::Stmt;

// A second running copy of the program shares the file; wait for its lock
// instead of failing with "database is locked".
constexpr int kBusyTimeoutMs = 5000;

// Every statement is IF NOT EXISTS, so the script runs at each open without touching existing
// tables or rows; api_cache.updated_at is filled by datetime('now') in SetCache.
constexpr std::string_view kSchema = R"sql(
CREATE TABLE IF NOT EXISTS clouds (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS regions (
  id TEXT PRIMARY KEY,
  cloud_id TEXT NOT NULL,
  name TEXT NOT NULL,
  latitude REAL,
  longitude REAL,
  FOREIGN KEY (cloud_id) REFERENCES clouds(id)
);
CREATE TABLE IF NOT EXISTS boxes (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  cloud_id TEXT NOT NULL,
  region_id TEXT NOT NULL,
  state TEXT NOT NULL,
  power_state TEXT NOT NULL,
  cost_per_minute REAL,
  cost_per_month REAL,
  actual_cost_to_date REAL,
  created_at TEXT NOT NULL,
  last_updated_at TEXT NOT NULL,
  FOREIGN KEY (cloud_id) REFERENCES clouds(id),
  FOREIGN KEY (region_id) REFERENCES regions(id)
);
CREATE TABLE IF NOT EXISTS box_specs (
  box_id TEXT PRIMARY KEY,
  cpu_count INTEGER,
  ram_gb INTEGER,
  disk_count INTEGER,
  FOREIGN KEY (box_id) REFERENCES boxes(id)
);
CREATE TABLE IF NOT EXISTS disks (
  id TEXT PRIMARY KEY,
  box_id TEXT NOT NULL,
  size_gb INTEGER,
  disk_type TEXT,
  is_boot_disk INTEGER,
  FOREIGN KEY (box_id) REFERENCES boxes(id)
);
CREATE TABLE IF NOT EXISTS networks (
  box_id TEXT PRIMARY KEY,
  public_ip TEXT,
  private_ip TEXT,
  ssh_key_name TEXT,
  ssh_public_key TEXT,
  FOREIGN KEY (box_id) REFERENCES boxes(id)
);
CREATE TABLE IF NOT EXISTS firewall_rules (
  id TEXT PRIMARY KEY,
  box_id TEXT NOT NULL,
  direction TEXT NOT NULL,
  protocol TEXT,
  source_ip TEXT,
  dest_port INTEGER,
  rule_name TEXT,
  FOREIGN KEY (box_id) REFERENCES boxes(id)
);
CREATE TABLE IF NOT EXISTS metrics (
  box_id TEXT NOT NULL,
  cpu_percent REAL,
  memory_percent REAL,
  disk_read_mbps REAL,
  disk_write_mbps REAL,
  network_in_mbps REAL,
  network_out_mbps REAL,
  timestamp TEXT NOT NULL,
  FOREIGN KEY (box_id) REFERENCES boxes(id)
);
CREATE TABLE IF NOT EXISTS api_cache (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL,
  updated_at DATETIME NOT NULL
);
CREATE TABLE IF NOT EXISTS image_catalog (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  cloud TEXT NOT NULL,
  provider_id TEXT NOT NULL,
  display_name TEXT NOT NULL,
  ssh_user TEXT NOT NULL,
  os_family TEXT,
  UNIQUE(cloud, provider_id)
);
CREATE INDEX IF NOT EXISTS idx_api_cache_key ON api_cache(key);
CREATE INDEX IF NOT EXISTS idx_api_cache_updated ON api_cache(updated_at);
)sql";

}  // namespace

namespace internal {

// SQLite's datetime('now') form (UTC), or RFC 3339 with a zone and optional fraction.
common::Result<TimePoint> ParseCacheTime(std::string_view s) {
  // SQLite's datetime('now') gives exactly 19 characters, 'YYYY-MM-DD HH:MM:SS' in UTC. Swapping
  // the space for 'T' and appending 'Z' turns that into RFC 3339, 'YYYY-MM-DDTHH:MM:SSZ'.
  if (s.size() == 19 && s[10] == ' ') {
    std::string rfc(s);
    rfc[10] = 'T';
    rfc += 'Z';
    if (auto t = common::ParseRFC3339(rfc)) {
      return *t;
    }
  }
  // Anything else, including a 19-character string that failed the first try, is parsed as RFC
  // 3339 just as given.
  if (auto t = common::ParseRFC3339(s)) {
    return *t;
  }
  return common::Fail("cannot parse \"{}\" as a time", s);
}

}  // namespace internal

common::Result<std::unique_ptr<DB>> DB::New(const std::filesystem::path& path) {
  // The constructor is private, so make_unique cannot reach it. If any later step fails, returning
  // drops db, and ~DB closes whatever connection was opened.
  std::unique_ptr<DB> db(new DB());
  // A new store file is owner-only from the start; SQLite gives its journal
  // and WAL files the same permissions.
  if (!path.empty() && path != ":memory:") {
    std::error_code ec;
    // Only a path known not to exist is pre-created; an error from exists() skips this and leaves
    // creation to SQLite. The AppendFile result is ignored, and the open below decides success.
    if (!std::filesystem::exists(path, ec) && !ec) {
      (void)platform::AppendFile(path, "", platform::Access::kOwnerOnly);
    }
  }
  auto u8 = path.u8string();
  std::string name(reinterpret_cast<const char*>(u8.c_str()), u8.size());
  int rc =
      sqlite3_open_v2(name.c_str(), &db->conn_,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // sqlite3_open_v2 normally hands back a handle with the message on it even when it fails;
    // without a handle, the message comes from the result code alone.
    common::Error cause(db->conn_ != nullptr ? sqlite3_errmsg(db->conn_) : sqlite3_errstr(rc));
    return common::Wrapf(cause, "failed to open database: {}");
  }
  sqlite3_busy_timeout(db->conn_, kBusyTimeoutMs);
  // The ping reads the file header, so a file that is not a database fails
  // here, before anything could be written to it.
  if (auto st = ExecScript(db->conn_, "SELECT count(*) FROM sqlite_master"); !st) {
    return common::Wrapf(st.error(), "failed to ping database: {}");
  }
  if (auto st = ExecScript(db->conn_, kSchema); !st) {
    return common::Wrapf(st.error(), "failed to initialize schema: {}");
  }
  // Seeding needs the image_catalog table created just above. It takes mu_ itself, which is free
  // here because nothing else holds this DB yet.
  if (auto st = db->SeedImageCatalog(); !st) {
    return common::Wrapf(st.error(), "failed to seed image catalog: {}");
  }
  return db;
}

DB::~DB() { (void)Close(); }

common::Status DB::Close() {
  std::unique_lock lock(mu_);
  if (conn_ == nullptr) {
    return common::Ok();
  }
  // sqlite3_close fails while statements are still unfinalized; conn_ is then kept, so a later
  // Close can try again.
  int rc = sqlite3_close(conn_);
  if (rc != SQLITE_OK) {
    return common::Fail("{}", sqlite3_errmsg(conn_));
  }
  conn_ = nullptr;
  return common::Ok();
}

common::Result<std::string> DB::GetCache(std::string_view key) {
  std::shared_lock lock(mu_);
  return internal::QueryRow(conn_, "SELECT value FROM api_cache WHERE key = ?", {key},
                            [](const Stmt& row) { return row.Text(0); });
}

common::Result<std::string> DB::GetCacheWithTTL(std::string_view key, std::chrono::seconds ttl) {
  // The lock covers the read only; the time stamp is checked after it is let go.
  auto row = [&] {
    std::shared_lock lock(mu_);
    return internal::QueryRow(conn_, "SELECT value, updated_at FROM api_cache WHERE key = ?", {key},
                              [](const Stmt& r) {
                                return std::pair{r.Text(0), r.Text(1)};
                              });
  }();
  if (!row) {
    // A missing key or a failed query is passed through unchanged, so callers can still tell the
    // kNoRows kind apart from 'cache expired'.
    return std::unexpected(row.error());
  }
  auto& [value, updatedAt] = *row;
  auto written = internal::ParseCacheTime(updatedAt);
  if (!written) {
    return common::Wrapf(written.error(), "failed to parse cache timestamp: {}");
  }
  // Example: with a ttl of 3600 s, a row written 3601 s ago fails with 'cache expired'. One
  // written exactly 3600 s ago still counts as fresh, because the test is strictly greater.
  if (std::chrono::system_clock::now() - *written > ttl) {
    return common::Fail("cache expired");
  }
  return std::move(value);
}

common::Status DB::SetCache(std::string_view key, std::string_view value) {
  // The write lock is let go before DropPriceIndexes takes priceMu_, so the two locks are never
  // held together here.
  common::Status st = [&] {
    std::unique_lock lock(mu_);
    return internal::Run(conn_,
                         "INSERT OR REPLACE INTO api_cache (key, value, updated_at) "
                         "VALUES (?, ?, datetime('now'))",
                         {key, value});
  }();
  // The look-ups read rows by LIKE, which ignores ASCII case: so does this.
  if (common::ContainsIgnoreCase(key, ":offers:")) {
    // This runs whether or not the write succeeded; an extra drop only costs a rebuild on the next
    // price lookup.
    DropPriceIndexes();
  }
  return st;
}

common::Result<OfferCaches> DB::GetAllOfferCaches() {
  std::shared_lock lock(mu_);
  OfferCaches out;
  bool first = true;
  auto st = internal::QueryRows(
      conn_,
      "SELECT key, value, updated_at FROM api_cache WHERE key LIKE '%:offers:%' "
      "ORDER BY updated_at DESC",
      {}, [&](const Stmt& row) {
        auto written = internal::ParseCacheTime(row.Text(2));
        // A stamp that will not parse counts as the zero time (the clock's epoch), so such a row
        // pulls oldest down to it.
        TimePoint t = written ? *written : TimePoint{};
        if (first || t < out.oldest) {
          out.oldest = t;
          first = false;
        }
        out.entries[row.Text(0)] = row.Text(1);
      });
  if (!st) {
    // With no row read yet, a failure is returned as an error. After at least one row, the rows
    // read so far come back with err set.
    if (first) {
      return std::unexpected(st.error());
    }
    out.err = st.error();
  }
  return out;
}

namespace {

// Fills what `facts` does not know yet from one offer.
void Learn(SizeFacts& facts, const models::OfferPrice& offer) {
  // Each field is set only while it is still unknown, so the first offer in scan order that knows
  // it wins. The test is written as !(x > 0), so a NaN also counts as unknown.
  if (!(facts.PricePerMonth > 0) && offer.PricePerHour > 0) {
    facts.PricePerMonth = offer.PricePerHour * models::kHoursPerMonth;
  }
  if (facts.VCPU <= 0 && offer.VCPU > 0) {
    facts.VCPU = offer.VCPU;
  }
  if (!(facts.RAMGb > 0) && offer.RAMGb > 0) {
    facts.RAMGb = offer.RAMGb;
  }
}

}  // namespace

// On a hit, the index is used under priceMu_. On a miss, it is built without priceMu_
// (BuildPriceIndex takes mu_ itself), and priceMu_ is then retaken to use the index and maybe keep
// it. Two threads that miss together both build, and the later insert_or_assign replaces the
// earlier index.
void DB::WithPriceIndex(std::string_view cloud, const std::function<void(const PriceIndex&)>& use) {
  unsigned long long generation = 0;
  {
    std::lock_guard lock(priceMu_);
    if (auto it = priceIndexes_.find(cloud); it != priceIndexes_.end()) {
      use(it->second);
      return;
    }
    generation = offersGeneration_;
  }
  PriceIndex index = BuildPriceIndex(cloud);
  std::lock_guard lock(priceMu_);
  use(index);
  // An offer list written while this one was read makes it stale: answer
  // from it this once, keep it not.
  if (generation == offersGeneration_) {
    // Example: generation 3 is read before the build. A SetCache of an offers key bumps it to 4
    // during the build, so this index answers the caller but is not stored.
    priceIndexes_.insert_or_assign(std::string(cloud), std::move(index));
  }
}

double DB::GetPriceForSKU(std::string_view cloud, std::string_view instanceType) {
  // Example: ' M5.Large ' becomes the key 'm5.large', lowered the same way BuildPriceIndex lowers
  // SKUs. A blank type returns 0 without building any index.
  std::string_view sku = common::TrimSpace(instanceType);
  if (sku.empty()) {
    return 0;
  }
  const std::string key = common::ToLower(sku);
  double monthly = 0;
  WithPriceIndex(cloud, [&](const PriceIndex& index) {
    if (auto it = index.find(key); it != index.end()) {
      monthly = it->second.any.PricePerMonth;
    }
  });
  return monthly;
}

std::optional<SizeFacts> DB::GetSizeFacts(std::string_view cloud, std::string_view instanceType,
                                          std::string_view region) {
  std::string_view sku = common::TrimSpace(instanceType);
  if (sku.empty()) {
    return std::nullopt;
  }
  const std::string key = common::ToLower(sku);
  std::optional<SizeFacts> facts;
  WithPriceIndex(cloud, [&](const PriceIndex& index) {
    auto it = index.find(key);
    if (it == index.end()) {
      return;
    }
    facts = it->second.any;
    // The region is lowered but not trimmed, unlike the type. An unknown region leaves the
    // all-regions figures as they are.
    auto local = it->second.byRegion.find(common::ToLower(region));
    if (local == it->second.byRegion.end()) {
      return;
    }
    // The region's own figures first; what it does not know, from the rest.
    const SizeFacts& here = local->second;
    // Example: all regions {4 vCPU, 16 GB, 100} and this region {4, 0, 120} give {4, 16, 120}.
    if (here.VCPU > 0) {
      facts->VCPU = here.VCPU;
    }
    if (here.RAMGb > 0) {
      facts->RAMGb = here.RAMGb;
    }
    if (here.PricePerMonth > 0) {
      facts->PricePerMonth = here.PricePerMonth;
    }
  });
  return facts;
}

DB::PriceIndex DB::BuildPriceIndex(std::string_view cloud) {
  PriceIndex index;
  // The cloud is matched literally: LIKE wildcards in it are escaped.
  std::string pattern;
  // Example: cloud 'a_b' gives the pattern 'a\_b:offers:%', so 'axb:offers:...' does not match.
  // LIKE still ignores ASCII case, so rows keyed 'AWS:...' match cloud 'aws'.
  for (char c : cloud) {
    if (c == '%' || c == '_' || c == '\\') {
      pattern += '\\';
    }
    pattern += c;
  }
  pattern += ":offers:%";
  std::shared_lock lock(mu_);
  // Unreadable rows and a failed query both just mean "unknown".
  auto stmt = internal::Prepare(
      conn_, "SELECT key, value FROM api_cache WHERE key LIKE ? ESCAPE '\\'", {pattern});
  if (!stmt) {
    return index;
  }
  while (stmt->Step() == SQLITE_ROW) {
    auto offers = models::DecodeOfferPrices(stmt->Text(1));
    if (!offers) {
      continue;
    }
    // The key is "<cloud>:offers:<region>".
    const std::string key = stmt->Text(0);
    // The marker is found on the lowered key, matching the case-blind LIKE; 8 is the length of
    // ':offers:'. Example: 'AWS:offers:US-East-1' gives the region 'us-east-1'. A key without the
    // marker files its offers under the region ''.
    const size_t mark = common::ToLower(key).find(":offers:");
    const std::string region =
        common::ToLower(mark == std::string::npos ? "" : key.substr(mark + 8));
    for (const auto& offer : *offers) {
      // operator[] creates the entry the first time a SKU is seen, so an offer with nothing usable
      // still makes the type known, with zeros.
      SkuFacts& facts = index[common::ToLower(offer.ProviderSKU)];
      Learn(facts.any, offer);
      Learn(facts.byRegion[region], offer);
    }
  }
  return index;
}

void DB::DropPriceIndexes() {
  std::lock_guard lock(priceMu_);
  // Bumping the generation stops builds still in progress from storing their now-stale index.
  ++offersGeneration_;
  priceIndexes_.clear();
}

}  // namespace skerrymoor::db
