// A prepared statement that finalizes itself; values are only ever bound, never spliced.
#pragma once

#include <sqlite3.h>

#include <string>
#include <string_view>

#include "common/error.h"
#include "db/db.h"

namespace skerrymoor::db::internal {

class Stmt {
 public:
  Stmt(sqlite3* conn, std::string_view sql) : conn_(conn) {
    rc_ = sqlite3_prepare_v2(conn, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr);
  }
  ~Stmt() { sqlite3_finalize(stmt_); }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  bool ok() const { return rc_ == SQLITE_OK && stmt_ != nullptr; }
  common::Error error() const { return common::Error(sqlite3_errmsg(conn_)); }

  // Binds text to the 1-based parameter; SQLITE_TRANSIENT copies it.
  bool Bind(int index, std::string_view text) {
    return sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()),
                             SQLITE_TRANSIENT) == SQLITE_OK;
  }

  // SQLITE_ROW, SQLITE_DONE or an error code.
  int Step() { return sqlite3_step(stmt_); }

  std::string Text(int column) const {
    const unsigned char* text = sqlite3_column_text(stmt_, column);
    if (text == nullptr) {
      return {};
    }
    return std::string(reinterpret_cast<const char*>(text),
                       static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
  }

 private:
  sqlite3* conn_;
  sqlite3_stmt* stmt_ = nullptr;
  int rc_;
};

// SQLite's datetime('now') text ("2025-03-07 10:00:00", UTC) or RFC 3339 with a zone.
common::Result<TimePoint> ParseCacheTime(std::string_view s);

inline std::unexpected<common::Error> NoRows() {
  return common::FailKind(kNoRows, std::string(kNoRows.name));
}

}  // namespace skerrymoor::db::internal
