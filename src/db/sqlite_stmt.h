// Prepared statements that finalize themselves; values are only ever bound, never spliced.
// Internal to the db library (and its tests). A statement belongs to the thread
// that made it, which holds the store's lock while it runs.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "common/error.h"
#include "db/db.h"

namespace skerrymoor::db::internal {

// A value for one `?` parameter: text, integer, real or NULL. Text is copied
// by SQLite when bound, so a view of a temporary is fine.
using Param = std::variant<std::string_view, std::int64_t, double, std::nullptr_t>;

class Stmt {
 public:
  Stmt(sqlite3* conn, std::string_view sql);
  ~Stmt();
  Stmt(Stmt&& other) noexcept;
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  Stmt& operator=(Stmt&&) = delete;

  bool ok() const { return rc_ == SQLITE_OK && stmt_ != nullptr; }
  // The connection's latest message, the text every store error carries.
  common::Error error() const { return common::Error(sqlite3_errmsg(conn_)); }

  // Binds to the 1-based parameter `index`.
  bool Bind(int index, const Param& value);
  // Binds `params` to parameters 1..N in order; false when not prepared.
  bool BindAll(std::initializer_list<Param> params);

  // SQLITE_ROW, SQLITE_DONE or an error code.
  int Step() { return sqlite3_step(stmt_); }
  // Steps once: true at a row, false past the last one.
  common::Result<bool> Next();

  // A column of the current row as text; NULL reads empty.
  std::string Text(int column) const;

 private:
  sqlite3* conn_;
  sqlite3_stmt* stmt_ = nullptr;
  int rc_;
};

inline std::unexpected<common::Error> NoRows() {
  return common::FailKind(kNoRows, std::string(kNoRows.name));
}

// Prepares `sql` and binds `params`; a failure carries the connection's message.
common::Result<Stmt> Prepare(sqlite3* conn, std::string_view sql,
                             std::initializer_list<Param> params = {});

// Runs one statement that returns no rows (INSERT, UPDATE, ...).
common::Status Run(sqlite3* conn, std::string_view sql, std::initializer_list<Param> params);

// Runs fixed SQL text without parameters, possibly several statements (schema,
// BEGIN/COMMIT).
common::Status ExecScript(sqlite3* conn, std::string_view sql);

// Runs a query for one row and returns `read(row)`; kNoRows when there is none.
template <typename Read>
auto QueryRow(sqlite3* conn, std::string_view sql, std::initializer_list<Param> params, Read read)
    -> common::Result<std::invoke_result_t<Read&, const Stmt&>> {
  auto stmt = Prepare(conn, sql, params);
  if (!stmt) {
    return std::unexpected(stmt.error());
  }
  auto row = stmt->Next();
  if (!row) {
    return std::unexpected(row.error());
  }
  if (!*row) {
    return NoRows();
  }
  return read(std::as_const(*stmt));
}

// Runs a query and calls `each(row)` for every row it returns.
template <typename Each>
common::Status QueryRows(sqlite3* conn, std::string_view sql, std::initializer_list<Param> params,
                         Each each) {
  auto stmt = Prepare(conn, sql, params);
  if (!stmt) {
    return std::unexpected(stmt.error());
  }
  for (;;) {
    auto row = stmt->Next();
    if (!row) {
      return std::unexpected(row.error());
    }
    if (!*row) {
      return common::Ok();
    }
    each(std::as_const(*stmt));
  }
}

// SQLite's datetime('now') text ("2025-03-07 10:00:00", UTC) or RFC 3339 with a zone.
common::Result<TimePoint> ParseCacheTime(std::string_view s);

}  // namespace skerrymoor::db::internal
