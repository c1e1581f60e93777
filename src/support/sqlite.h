#pragma once

// A thin RAII layer over the SQLite C API: connections, prepared statements with numbered
// parameters, transactions and savepoints. Every connection made here has SQLite's
// double-quoted-string fallback turned off, so "x" is always an identifier and never a literal,
// and opens its files through support/sqlite_vfs (a WAL commit's frames written in a few writes).
//
// A connection keeps the statements it prepared: `prepare` of a text it compiled before hands back
// the same compiled statement, reset and cleared when its last user let it go, so a connection
// kept between commands compiles each statement once. A statement is never shared: the same text
// asked for while its kept statement is in use is compiled anew for that caller.

#include "support/failure.h"

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

namespace vexul::sqlite {

// A failed SQLite call: SQLite's own message and its extended result code.
class Error : public std::runtime_error {
 public:
  Error(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
  int code() const noexcept { return code_; }
  int primary_code() const noexcept { return code_ & 0xFF; }

 private:
  int code_;
};

inline constexpr int default_open_flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;

class Statement;

namespace detail {
struct StatementCache;
struct CachedStatement;
}  // namespace detail

// What a module keeps with one connection, built from what it read there and meaningless to any
// other: destroyed when the connection closes.
class ConnectionState {
 public:
  virtual ~ConnectionState() = default;
};

class Connection {
 public:
  Connection() = default;
  // Opens by plain path (never a file: URI). Extended result codes on, DQS off, busy timeout.
  static Connection open(const std::filesystem::path& path, int flags = default_open_flags, int busy_timeout_ms = 5000);
  ~Connection();
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Runs a batch of statements without results.
  void exec(std::string_view sql);
  // The first statement of `sql`, compiled once per connection (see above).
  Statement prepare(std::string_view sql);
  // How many compiled statements the connection keeps now (tests and measurements).
  std::size_t kept_statements() const;

  // The state of type T (a ConnectionState made on first use) kept with this open connection.
  template <class T>
  T& state() {
    std::unique_ptr<ConnectionState>& slot = state_slot(typeid(T));
    if (!slot) slot = std::make_unique<T>();
    return static_cast<T&>(*slot);
  }

  bool in_transaction() const;  // not in autocommit mode
  // Whether the open transaction may have written what it could still undo: false outside a write
  // transaction, and in one that a Transaction began and in which nothing was inserted, updated or
  // deleted since (triggers' writes included).
  bool may_hold_unsettled_writes();
  std::int64_t last_insert_rowid() const;
  int changes() const;
  std::int64_t user_version();
  void set_user_version(std::int64_t version);

  sqlite3* handle() const { return db_; }
  explicit operator bool() const { return db_ != nullptr; }
  void close();

  // Throws Error for a non-OK code with this connection's message.
  void check(int rc) const;

 private:
  explicit Connection(sqlite3* db);
  std::unique_ptr<ConnectionState>& state_slot(const std::type_info& type);
  sqlite3* db_ = nullptr;
  std::shared_ptr<detail::StatementCache> cache_;
};

class Statement {
 public:
  Statement() = default;
  // Owns `stmt` and finalizes it.
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  ~Statement();
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Parameters are numbered from 1 (?1, ?2, ...).
  Statement& bind(int index, std::int64_t value);
  Statement& bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
  Statement& bind(int index, bool value) { return bind(index, static_cast<std::int64_t>(value ? 1 : 0)); }
  Statement& bind(int index, double value);
  Statement& bind(int index, std::string_view value);
  Statement& bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
  Statement& bind(int index, const char* value) { return bind(index, std::string_view(value)); }
  Statement& bind(int index, std::nullptr_t);
  template <typename T>
  Statement& bind(int index, const std::optional<T>& value) {
    return value ? bind(index, *value) : bind(index, nullptr);
  }
  Statement& bind_blob(int index, std::string_view bytes);
  // A text SQLite reads where it is rather than copying (for a text of many MiB): it must stay
  // alive and unchanged until the statement is reset or destroyed.
  Statement& bind_text_in_place(int index, std::string_view value);

  // Binds each argument to ?1, ?2, ... in order.
  template <typename... Args>
  Statement& bind_all(const Args&... args) {
    int index = 1;
    (bind(index++, args), ...);
    return *this;
  }

  // True while a row is available; false when the statement is done.
  bool step();
  // Steps to completion, ignoring rows.
  void run();
  void reset();

  int column_count() const;
  int column_type(int column) const;  // SQLITE_INTEGER, SQLITE_TEXT, SQLITE_NULL, ...
  bool is_null(int column) const { return column_type(column) == SQLITE_NULL; }
  std::int64_t column_int64(int column) const;
  double column_double(int column) const;
  std::string column_text(int column) const;  // "" for NULL
  std::optional<std::string> column_optional_text(int column) const;
  std::optional<std::int64_t> column_optional_int64(int column) const;
  std::string column_blob(int column) const;
  std::string column_name(int column) const;

  sqlite3_stmt* handle() const { return stmt_; }

 private:
  friend class Connection;
  void check_bind(int rc) const;
  void let_go() noexcept;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  // Set for a statement of its connection's cache: handed back there instead of finalized.
  std::shared_ptr<detail::StatementCache> cache_;
  detail::CachedStatement* kept_ = nullptr;
};

// BEGIN ... COMMIT; rolls back when destroyed uncommitted (an exception unwinding included).
class Transaction {
 public:
  enum class Mode { Deferred, Immediate, Exclusive };
  explicit Transaction(Connection& db, Mode mode = Mode::Deferred);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  // A COMMIT that fails leaves the transaction open; it is rolled back before the error is thrown.
  void commit();
  void rollback();

 private:
  Connection& db_;
  bool open_ = true;
};

// SAVEPOINT name ... RELEASE; rolled back to and released when destroyed unreleased.
class Savepoint {
 public:
  Savepoint(Connection& db, std::string name);
  ~Savepoint();
  Savepoint(const Savepoint&) = delete;
  Savepoint& operator=(const Savepoint&) = delete;
  void release();
  void rollback();

 private:
  Connection& db_;
  std::string name_;
  bool open_ = true;
};

// The display text of a database error: SQLite's own English message, or the fixed text of this
// layer's own refusals ("Query returned no rows", "Query is not read-only", ...). The one place
// where a database failure becomes the text a command or a sync step answers.
inline std::string database_error_text(const Error& error) { return error.what(); }

// Runs the work with a database error turned into the ordinary refusal carrying its display text,
// for callers whose answer to a database failure is that text.
template <class F>
auto errors_as_failure(F&& work) -> decltype(work()) {
  try {
    return work();
  } catch (const Error& error) {
    throw Failure(database_error_text(error));
  }
}

// Single-value reads without parameters, on the single-row routine (support/single_row.h): the
// first row's first column, none for no row or NULL; another storage class is the routine's
// invalid-column-type error.
std::optional<std::int64_t> query_int64(Connection& db, std::string_view sql);
std::optional<std::string> query_text(Connection& db, std::string_view sql);

}  // namespace vexul::sqlite
