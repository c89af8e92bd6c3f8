/*
 * Wraps a prepared SQLite statement in Stmt, which owns the handle and finalizes it when
 * destroyed. Helpers are built on top of it: Prepare compiles and binds, Run steps once and
 * expects no rows, and ExecScript runs a text holding several statements. Parameters are bound by
 * visiting the Param variant with Binder.
 */
#include "db/sqlite_stmt.h"

namespace skerrymoor::db::internal {

namespace {

// One visitor per bound kind; each answers SQLite's result code.
struct Binder {
  sqlite3_stmt* stmt;
  int index;

  // SQLITE_TRANSIENT copies the text, so the caller's view may end right after.
  int operator()(std::string_view text) const {
    return sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()),
                             SQLITE_TRANSIENT);
  }
  int operator()(std::int64_t value) const {
    return sqlite3_bind_int64(stmt, index, static_cast<sqlite3_int64>(value));
  }
  int operator()(double value) const { return sqlite3_bind_double(stmt, index, value); }
  int operator()(std::nullptr_t) const { return sqlite3_bind_null(stmt, index); }
};

}  // namespace

Stmt::Stmt(sqlite3* conn, std::string_view sql) : conn_(conn) {
  rc_ = sqlite3_prepare_v2(conn, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr);
}

// sqlite3_finalize on a null handle does nothing, so a moved-from or never-prepared Stmt can be
// destroyed without harm.
Stmt::~Stmt() { sqlite3_finalize(stmt_); }

Stmt::Stmt(Stmt&& other) noexcept : conn_(other.conn_), stmt_(other.stmt_), rc_(other.rc_) {
  other.stmt_ = nullptr;
}

bool Stmt::Bind(int index, const Param& value) {
  return std::visit(Binder{stmt_, index}, value) == SQLITE_OK;
}

bool Stmt::BindAll(std::initializer_list<Param> params) {
  if (!ok()) {
    return false;
  }
  // SQLite numbers parameters from 1, hence the pre-increment: the first param binds at index 1.
  int index = 0;
  for (const Param& value : params) {
    // Binding stops at the first failure, and later parameters are left unbound.
    if (!Bind(++index, value)) {
      return false;
    }
  }
  return true;
}

common::Result<bool> Stmt::Next() {
  int rc = Step();
  if (rc == SQLITE_ROW) {
    return true;
  }
  if (rc == SQLITE_DONE) {
    return false;
  }
  // Any other code, such as SQLITE_BUSY once the timeout has run out, becomes an error carrying
  // error()'s text.
  return common::Fail(error());
}

std::string Stmt::Text(int column) const {
  // A NULL column gives nullptr and reads as an empty string. The length comes from
  // sqlite3_column_bytes after the text call, so embedded zero bytes are kept.
  const unsigned char* text = sqlite3_column_text(stmt_, column);
  if (text == nullptr) {
    return {};
  }
  return std::string(reinterpret_cast<const char*>(text),
                     static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
}

common::Result<Stmt> Prepare(sqlite3* conn, std::string_view sql,
                             std::initializer_list<Param> params) {
  Stmt stmt(conn, sql);
  if (!stmt.BindAll(params)) {
    return common::Fail(stmt.error());
  }
  return stmt;
}

common::Status Run(sqlite3* conn, std::string_view sql, std::initializer_list<Param> params) {
  auto stmt = Prepare(conn, sql, params);
  if (!stmt) {
    return std::unexpected(stmt.error());
  }
  // A statement that yields a row counts as a failure here, just as an error does.
  if (stmt->Step() != SQLITE_DONE) {
    return common::Fail(stmt->error());
  }
  return common::Ok();
}

common::Status ExecScript(sqlite3* conn, std::string_view sql) {
  char* message = nullptr;
  // The SQL is copied into a std::string to get the terminating zero that sqlite3_exec needs. Each
  // statement in the text runs in turn until one of them fails.
  if (sqlite3_exec(conn, std::string(sql).c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    common::Error err(message != nullptr ? message : sqlite3_errmsg(conn));
    sqlite3_free(message);
    return common::Fail(std::move(err));
  }
  return common::Ok();
}

}  // namespace skerrymoor::db::internal
