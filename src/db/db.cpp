#include "db/db.h"

#include <sqlite3.h>

#include <charconv>
#include <mutex>
#include <optional>

#include "common/strings.h"
#include "db/sqlite_stmt.h"
#include "models/models.h"

namespace skerrymoor::db {

namespace {

using internal::Stmt;

// A second running copy of the program shares the file; wait for its lock
// instead of failing with "database is locked".
constexpr int kBusyTimeoutMs = 5000;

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

common::Status Exec(sqlite3* conn, std::string_view sql) {
  char* message = nullptr;
  if (sqlite3_exec(conn, std::string(sql).c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    common::Error err(message != nullptr ? message : sqlite3_errmsg(conn));
    sqlite3_free(message);
    return common::Fail(std::move(err));
  }
  return common::Ok();
}

// Reads `n` decimal digits at `pos`.
bool Digits(std::string_view s, size_t pos, size_t n, int& out) {
  if (pos + n > s.size()) {
    return false;
  }
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') {
      return false;
    }
  }
  return std::from_chars(s.data() + pos, s.data() + pos + n, out).ec == std::errc{};
}

// "YYYY-MM-DD?HH:MM:SS" with `sep` between date and time; the instant read as UTC.
std::optional<TimePoint> ParseDateTime(std::string_view s, char sep) {
  int y, mo, d, h, mi, se;
  if (s.size() < 19 || !Digits(s, 0, 4, y) || s[4] != '-' || !Digits(s, 5, 2, mo) || s[7] != '-' ||
      !Digits(s, 8, 2, d) || s[10] != sep || !Digits(s, 11, 2, h) || s[13] != ':' ||
      !Digits(s, 14, 2, mi) || s[16] != ':' || !Digits(s, 17, 2, se)) {
    return std::nullopt;
  }
  std::chrono::year_month_day ymd{std::chrono::year(y), std::chrono::month(unsigned(mo)),
                                  std::chrono::day(unsigned(d))};
  if (!ymd.ok() || h > 23 || mi > 59 || se > 59) {
    return std::nullopt;
  }
  return std::chrono::sys_days(ymd) + std::chrono::hours(h) + std::chrono::minutes(mi) +
         std::chrono::seconds(se);
}

}  // namespace

namespace internal {

// SQLite's datetime('now') form, or RFC 3339 with a zone and optional fraction.
common::Result<TimePoint> ParseCacheTime(std::string_view s) {
  if (s.size() == 19) {
    if (auto t = ParseDateTime(s, ' ')) {
      return *t;
    }
  }
  auto bad = [s] { return common::Fail("cannot parse \"{}\" as a time", s); };
  auto t = ParseDateTime(s, 'T');
  if (!t) {
    return bad();
  }
  size_t pos = 19;
  std::chrono::nanoseconds fraction{0};
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    size_t start = pos;
    long long scale = 100000000;
    long long ns = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      ns += (s[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start) {
      return bad();
    }
    fraction = std::chrono::nanoseconds(ns);
  }
  std::string_view zone = s.substr(pos);
  std::chrono::minutes offset{0};
  if (zone != "Z") {
    int zh, zm;
    if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || !Digits(zone, 1, 2, zh) ||
        zone[3] != ':' || !Digits(zone, 4, 2, zm) || zh > 23 || zm > 59) {
      return bad();
    }
    offset = std::chrono::hours(zh) + std::chrono::minutes(zm);
    if (zone[0] == '-') {
      offset = -offset;
    }
  }
  return std::chrono::time_point_cast<TimePoint::duration>(*t + fraction - offset);
}

}  // namespace internal

common::Result<std::unique_ptr<DB>> DB::New(const std::filesystem::path& path) {
  std::unique_ptr<DB> db(new DB());
  auto u8 = path.u8string();
  std::string name(reinterpret_cast<const char*>(u8.c_str()), u8.size());
  int rc =
      sqlite3_open_v2(name.c_str(), &db->conn_,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    common::Error cause(db->conn_ != nullptr ? sqlite3_errmsg(db->conn_) : sqlite3_errstr(rc));
    return common::Wrapf(cause, "failed to open database: {}");
  }
  sqlite3_busy_timeout(db->conn_, kBusyTimeoutMs);
  // The ping reads the file header, so a file that is not a database fails
  // here, before anything could be written to it.
  if (auto st = Exec(db->conn_, "SELECT count(*) FROM sqlite_master"); !st) {
    return common::Wrapf(st.error(), "failed to ping database: {}");
  }
  if (auto st = Exec(db->conn_, kSchema); !st) {
    return common::Wrapf(st.error(), "failed to initialize schema: {}");
  }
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
  int rc = sqlite3_close(conn_);
  if (rc != SQLITE_OK) {
    return common::Fail("{}", sqlite3_errmsg(conn_));
  }
  conn_ = nullptr;
  return common::Ok();
}

common::Result<std::string> DB::GetCache(std::string_view key) {
  std::shared_lock lock(mu_);
  Stmt stmt(conn_, "SELECT value FROM api_cache WHERE key = ?");
  if (!stmt.ok() || !stmt.Bind(1, key)) {
    return common::Fail(stmt.error());
  }
  int rc = stmt.Step();
  if (rc == SQLITE_DONE) {
    return internal::NoRows();
  }
  if (rc != SQLITE_ROW) {
    return common::Fail(stmt.error());
  }
  return stmt.Text(0);
}

common::Result<std::string> DB::GetCacheWithTTL(std::string_view key, std::chrono::seconds ttl) {
  std::string value;
  std::string updatedAt;
  {
    std::shared_lock lock(mu_);
    Stmt stmt(conn_, "SELECT value, updated_at FROM api_cache WHERE key = ?");
    if (!stmt.ok() || !stmt.Bind(1, key)) {
      return common::Fail(stmt.error());
    }
    int rc = stmt.Step();
    if (rc == SQLITE_DONE) {
      return internal::NoRows();
    }
    if (rc != SQLITE_ROW) {
      return common::Fail(stmt.error());
    }
    value = stmt.Text(0);
    updatedAt = stmt.Text(1);
  }
  auto written = internal::ParseCacheTime(updatedAt);
  if (!written) {
    return common::Wrapf(written.error(), "failed to parse cache timestamp: {}");
  }
  if (std::chrono::system_clock::now() - *written > ttl) {
    return common::Fail("cache expired");
  }
  return value;
}

common::Status DB::SetCache(std::string_view key, std::string_view value) {
  std::unique_lock lock(mu_);
  Stmt stmt(conn_,
            "INSERT OR REPLACE INTO api_cache (key, value, updated_at) "
            "VALUES (?, ?, datetime('now'))");
  if (!stmt.ok() || !stmt.Bind(1, key) || !stmt.Bind(2, value)) {
    return common::Fail(stmt.error());
  }
  if (stmt.Step() != SQLITE_DONE) {
    return common::Fail(stmt.error());
  }
  return common::Ok();
}

common::Result<OfferCaches> DB::GetAllOfferCaches() {
  std::shared_lock lock(mu_);
  Stmt stmt(conn_,
            "SELECT key, value, updated_at FROM api_cache WHERE key LIKE '%:offers:%' "
            "ORDER BY updated_at DESC");
  if (!stmt.ok()) {
    return common::Fail(stmt.error());
  }
  OfferCaches out;
  bool first = true;
  for (;;) {
    int rc = stmt.Step();
    if (rc == SQLITE_DONE) {
      break;
    }
    if (rc != SQLITE_ROW) {
      return common::Fail(stmt.error());
    }
    auto written = internal::ParseCacheTime(stmt.Text(2));
    TimePoint t = written ? *written : TimePoint{};
    if (first || t < out.oldest) {
      out.oldest = t;
      first = false;
    }
    out.entries[stmt.Text(0)] = stmt.Text(1);
  }
  return out;
}

double DB::GetPriceForSKU(std::string_view cloud, std::string_view instanceType) {
  std::string_view sku = common::TrimSpace(instanceType);
  if (sku.empty()) {
    return 0;
  }
  // The cloud is matched literally: LIKE wildcards in it are escaped.
  std::string pattern;
  for (char c : cloud) {
    if (c == '%' || c == '_' || c == '\\') {
      pattern += '\\';
    }
    pattern += c;
  }
  pattern += ":offers:%";
  std::shared_lock lock(mu_);
  Stmt stmt(conn_, "SELECT value FROM api_cache WHERE key LIKE ? ESCAPE '\\'");
  if (!stmt.ok() || !stmt.Bind(1, pattern)) {
    return 0;
  }
  while (stmt.Step() == SQLITE_ROW) {
    auto offers = models::DecodeOffers(stmt.Text(0));
    if (!offers) {
      continue;
    }
    for (const auto& offer : *offers) {
      if (offer.PricePerHour > 0 && common::EqualsIgnoreCase(offer.ProviderSKU, sku)) {
        return offer.PricePerHour * models::kHoursPerMonth;
      }
    }
  }
  return 0;
}

}  // namespace skerrymoor::db
