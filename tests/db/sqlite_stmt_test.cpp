/*
 * Tests the sqlite_stmt helpers against a private in-memory connection holding one table t, with a
 * text key and a non-null text value. It covers how each Param kind is bound, the order in which
 * rows arrive, and how failures are reported. Each helper takes the connection, SQL with ?
 * placeholders and a list of Params; the query helpers also take a callback that reads the current
 * row through Stmt.
 */
#include "db/sqlite_stmt.h"

#include <gtest/gtest.h>

#include <vector>

namespace skerrymoor::db::internal {
namespace {

// A private in-memory connection with one small table. (gtest's own Test::Run hides
// ours inside the fixture, hence internal::Run.)
class StmtTest : public ::testing::Test {
 protected:
  // Each test gets a fresh in-memory database, so rows from one test never reach another.
  void SetUp() override {
    ASSERT_EQ(sqlite3_open(":memory:", &conn_), SQLITE_OK);
    ASSERT_TRUE(ExecScript(conn_, "CREATE TABLE t (k TEXT PRIMARY KEY, v TEXT NOT NULL)"));
  }
  void TearDown() override { sqlite3_close(conn_); }

  sqlite3* conn_ = nullptr;
};

TEST_F(StmtTest, BindsEachKindAsItsOwnType) {
  struct Case {
    Param value;
    std::string type, text;
  } cases[] = {
      {std::string_view("x'); DROP TABLE t; --"), "text", "x'); DROP TABLE t; --"},
      {std::string_view(""), "text", ""},
      {std::int64_t{-9007199254740993}, "integer", "-9007199254740993"},
      {2.5, "real", "2.5"},
      {nullptr, "null", ""},
  };
  for (const auto& c : cases) {
    // typeof(?1) names the type SQLite holds for the bound value, and ?1 read as text shows it;
    // the quote-laden string is bound as data, so t still exists and is empty afterward.
    auto got = QueryRow(conn_, "SELECT typeof(?1), ?1", {c.value}, [](const Stmt& row) {
      return std::pair{row.Text(0), row.Text(1)};
    });
    ASSERT_TRUE(got) << c.type << ": " << got.error().Message();
    EXPECT_EQ(got->first, c.type);
    EXPECT_EQ(got->second, c.text) << c.type;
  }
  EXPECT_EQ(QueryRow(conn_, "SELECT count(*) FROM t", {}, [](const Stmt& r) { return r.Text(0); }),
            "0");
}

TEST_F(StmtTest, RunThenQueryRowsInOrder) {
  for (std::string_view k : {"b", "a", "c"}) {
    ASSERT_TRUE(
        internal::Run(conn_, "INSERT INTO t (k, v) VALUES (?, ?)", {k, std::string(k) + "!"}));
  }
  std::vector<std::string> rows;
  // Rows reach the callback in the query's order, and the bound 'c' is compared as a value.
  ASSERT_TRUE(QueryRows(conn_, "SELECT k || '=' || v FROM t WHERE k <> ? ORDER BY k", {"c"},
                        [&](const Stmt& row) { rows.push_back(row.Text(0)); }));
  EXPECT_EQ(rows, (std::vector<std::string>{"a=a!", "b=b!"}));
}

// Failures carry SQLite's own message, unchanged; a missing row is kNoRows.
TEST_F(StmtTest, Failures) {
  auto read = [](const Stmt& row) { return row.Text(0); };
  auto none = QueryRow(conn_, "SELECT v FROM t WHERE k = ?", {"absent"}, read);
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().Is(kNoRows));
  EXPECT_EQ(none.error().Message(), "sql: no rows in result set");

  struct Case {
    const char* what;
    common::Status got;
    std::string want;
  } cases[] = {
      {"syntax", internal::Run(conn_, "INSERT INTO t VALUE (?)", {"k"}),
       R"(near "VALUE": syntax error)"},
      {"constraint", internal::Run(conn_, "INSERT INTO t (k, v) VALUES (?, ?)", {"k", nullptr}),
       "NOT NULL constraint failed: t.v"},
      {"too many parameters", internal::Run(conn_, "DELETE FROM t WHERE k = ?", {"a", "b"}),
       "column index out of range"},
      {"rows of a bad query", QueryRows(conn_, "SELECT * FROM missing", {}, [](const Stmt&) {}),
       "no such table: missing"},
      {"script", ExecScript(conn_, "CREATE TABLE t (x)"), "table t already exists"},
  };
  // Each message is SQLite's own text with no prefix; a Param list longer than the placeholders
  // fails at binding.
  for (const auto& c : cases) {
    ASSERT_FALSE(c.got) << c.what;
    EXPECT_EQ(c.got.error().Message(), c.want) << c.what;
  }
}

}  // namespace
}  // namespace skerrymoor::db::internal
