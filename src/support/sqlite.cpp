#include "support/sqlite.h"

#include "support/single_row.h"
#include "support/sqlite_vfs.h"

#include <array>
#include <map>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <utility>

namespace vexul::sqlite {

namespace detail {

struct CachedStatement {
  sqlite3_stmt* stmt = nullptr;
  bool in_use = false;
};

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};

struct StatementCache {
  // Node-based: a CachedStatement keeps its address while others come and go.
  std::unordered_map<std::string, CachedStatement, TextHash, std::equal_to<>> statements;
  std::map<std::type_index, std::unique_ptr<ConnectionState>> states;
  bool closed = false;
};

}  // namespace detail

namespace {

// Texts built with values in them (rare here: every value is a parameter) would fill the cache;
// past this many, further texts are compiled for their one use only.
constexpr std::size_t statement_cache_limit = 512;

[[noreturn]] void throw_error(sqlite3* db, int rc) {
  const char* message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  int code = db ? sqlite3_extended_errcode(db) : rc;
  if ((code & 0xFF) != (rc & 0xFF)) code = rc;  // the handle's last error may be another call's
  throw Error(code, message ? message : sqlite3_errstr(rc));
}

bool is_savepoint_name(const std::string& name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (!(c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

// A savepoint keeps the first copy of every page written while it is open, to put back at its
// rollback; SQLite holds those copies in memory up to 64 KiB and past that in a temporary file of
// its own, created and removed again for each such transaction. A sale inside the frame's
// transaction runs in a savepoint and changes about 50 pages (200 KiB): each commit created that
// file and wrote every page to it one write at a time. In memory up to the page cache's own size,
// past which SQLite writes to the file as before. The setting is the library's, and only before
// its first use; when it comes later (another part of the process opened SQLite first) the
// default stays, which changes no result.
constexpr int savepoint_copies_in_memory_bytes = 2 * 1024 * 1024;

void keep_savepoint_copies_in_memory() {
  static const int configured = sqlite3_config(SQLITE_CONFIG_STMTJRNL_SPILL, savepoint_copies_in_memory_bytes);
  static_cast<void>(configured);
}

}  // namespace

Connection Connection::open(const std::filesystem::path& path, int flags, int busy_timeout_ms) {
  sqlite3* db = nullptr;
  // Plain paths only: a file: URI could name other options or files.
  flags &= ~SQLITE_OPEN_URI;
  keep_savepoint_copies_in_memory();
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, batching_vfs_name());
  Connection connection(db);
  if (rc != SQLITE_OK) {
    if (db == nullptr) throw Error(rc, sqlite3_errstr(rc));
    throw_error(db, rc);
  }
  sqlite3_extended_result_codes(db, 1);
  connection.check(sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr));
  connection.check(sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DML, 0, nullptr));
  connection.check(sqlite3_busy_timeout(db, busy_timeout_ms));
  return connection;
}

Connection::Connection(sqlite3* db) : db_(db), cache_(std::make_shared<detail::StatementCache>()) {}

Connection::~Connection() { close(); }

Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), cache_(std::move(other.cache_)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    close();
    db_ = std::exchange(other.db_, nullptr);
    cache_ = std::move(other.cache_);
  }
  return *this;
}

void Connection::close() {
  if (cache_) {
    cache_->states.clear();
    // A kept statement still in use is finalized by its holder when it lets go.
    cache_->closed = true;
    for (auto& [text, kept] : cache_->statements) {
      if (!kept.in_use) sqlite3_finalize(kept.stmt);
    }
    cache_->statements.clear();
    cache_.reset();
  }
  if (db_ != nullptr) {
    // Statements are RAII-owned and finalized before their connection goes.
    sqlite3_close_v2(db_);
    db_ = nullptr;
  }
}

std::unique_ptr<ConnectionState>& Connection::state_slot(const std::type_info& type) {
  if (!cache_) throw std::logic_error("state of a connection that is not open");
  return cache_->states[std::type_index(type)];
}

std::size_t Connection::kept_statements() const { return cache_ ? cache_->statements.size() : 0; }

void Connection::check(int rc) const {
  if (rc != SQLITE_OK && rc != SQLITE_ROW && rc != SQLITE_DONE) throw_error(db_, rc);
}

void Connection::exec(std::string_view sql) {
  std::string text(sql);
  char* message = nullptr;
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    std::string what = message ? message : sqlite3_errstr(rc);
    sqlite3_free(message);
    throw Error(sqlite3_extended_errcode(db_), what);
  }
}

Statement Connection::prepare(std::string_view sql) {
  const bool cacheable = cache_ && !cache_->closed;
  if (cacheable) {
    auto found = cache_->statements.find(sql);
    if (found != cache_->statements.end() && !found->second.in_use) {
      Statement statement(db_, found->second.stmt);
      found->second.in_use = true;
      statement.cache_ = cache_;
      statement.kept_ = &found->second;
      return statement;
    }
    if (found == cache_->statements.end() && cache_->statements.size() < statement_cache_limit) {
      sqlite3_stmt* stmt = nullptr;
      int rc =
          sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
      if (rc != SQLITE_OK) throw_error(db_, rc);
      if (stmt == nullptr) return Statement(db_, nullptr);  // only white space or comments
      auto& kept = cache_->statements.emplace(std::string(sql), detail::CachedStatement{stmt, true}).first->second;
      Statement statement(db_, stmt);
      statement.cache_ = cache_;
      statement.kept_ = &kept;
      return statement;
    }
  }
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) throw_error(db_, rc);
  return Statement(db_, stmt);
}

bool Connection::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

namespace {

// The connection's count of rows written when a Transaction last began: nothing was written in it
// while the count stands.
struct TransactionBegun final : ConnectionState {
  std::int64_t changes = -1;
};

}  // namespace

bool Connection::may_hold_unsettled_writes() {
  if (sqlite3_txn_state(db_, nullptr) != SQLITE_TXN_WRITE) return false;
  const std::int64_t begun = state<TransactionBegun>().changes;
  return begun < 0 || sqlite3_total_changes64(db_) != begun;
}
std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
int Connection::changes() const { return sqlite3_changes(db_); }

std::int64_t Connection::user_version() {
  auto stmt = prepare("PRAGMA user_version");
  return stmt.step() ? stmt.column_int64(0) : 0;
}

void Connection::set_user_version(std::int64_t version) {
  // Pragmas take no parameters; the value is an integer we formatted ourselves.
  exec("PRAGMA user_version = " + std::to_string(version));
}

Statement::~Statement() { let_go(); }

// A kept statement goes back to its connection reset, with its parameters cleared, so that it
// holds no read lock and no value between two uses; any other is finalized.
void Statement::let_go() noexcept {
  if (stmt_ != nullptr) {
    if (kept_ != nullptr && !cache_->closed) {
      sqlite3_reset(stmt_);
      sqlite3_clear_bindings(stmt_);
      kept_->in_use = false;
    } else {
      sqlite3_finalize(stmt_);
    }
  }
  stmt_ = nullptr;
  kept_ = nullptr;
  cache_.reset();
}

Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      stmt_(std::exchange(other.stmt_, nullptr)),
      cache_(std::move(other.cache_)),
      kept_(std::exchange(other.kept_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    let_go();
    db_ = std::exchange(other.db_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
    cache_ = std::move(other.cache_);
    kept_ = std::exchange(other.kept_, nullptr);
  }
  return *this;
}

void Statement::check_bind(int rc) const {
  if (rc != SQLITE_OK) throw_error(db_, rc);
}

Statement& Statement::bind(int index, std::int64_t value) {
  check_bind(sqlite3_bind_int64(stmt_, index, value));
  return *this;
}

Statement& Statement::bind(int index, double value) {
  check_bind(sqlite3_bind_double(stmt_, index, value));
  return *this;
}

Statement& Statement::bind(int index, std::string_view value) {
  check_bind(sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
  return *this;
}

Statement& Statement::bind_text_in_place(int index, std::string_view value) {
  check_bind(sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_STATIC, SQLITE_UTF8));
  return *this;
}

Statement& Statement::bind(int index, std::nullptr_t) {
  check_bind(sqlite3_bind_null(stmt_, index));
  return *this;
}

Statement& Statement::bind_blob(int index, std::string_view bytes) {
  check_bind(sqlite3_bind_blob64(stmt_, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT));
  return *this;
}

bool Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  throw_error(db_, rc);
}

void Statement::run() {
  while (step()) {
  }
}

void Statement::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }
int Statement::column_type(int column) const { return sqlite3_column_type(stmt_, column); }
std::int64_t Statement::column_int64(int column) const { return sqlite3_column_int64(stmt_, column); }
double Statement::column_double(int column) const { return sqlite3_column_double(stmt_, column); }

std::string Statement::column_text(int column) const {
  const auto* text = sqlite3_column_text(stmt_, column);
  if (text == nullptr) return {};
  return std::string(reinterpret_cast<const char*>(text),
                     static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

std::optional<std::string> Statement::column_optional_text(int column) const {
  if (is_null(column)) return std::nullopt;
  return column_text(column);
}

std::optional<std::int64_t> Statement::column_optional_int64(int column) const {
  if (is_null(column)) return std::nullopt;
  return column_int64(column);
}

std::string Statement::column_blob(int column) const {
  const void* data = sqlite3_column_blob(stmt_, column);
  if (data == nullptr) return {};
  return std::string(static_cast<const char*>(data), static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

std::string Statement::column_name(int column) const {
  const char* name = sqlite3_column_name(stmt_, column);
  return name ? name : "";
}

namespace {

// Transaction control through the connection's kept statements: a command's BEGIN, COMMIT and
// savepoints are compiled once per connection rather than at every use.
void run_control(Connection& db, std::string_view sql) { db.prepare(sql).run(); }

}  // namespace

Transaction::Transaction(Connection& db, Mode mode) : db_(db) {
  switch (mode) {
    case Mode::Deferred: run_control(db_, "BEGIN DEFERRED"); break;
    case Mode::Immediate: run_control(db_, "BEGIN IMMEDIATE"); break;
    case Mode::Exclusive: run_control(db_, "BEGIN EXCLUSIVE"); break;
  }
  db_.state<TransactionBegun>().changes = sqlite3_total_changes64(db_.handle());
}

Transaction::~Transaction() {
  if (open_) {
    try {
      rollback();
    } catch (...) {
      // A rollback failure while unwinding must not replace the original error.
    }
  }
}

void Transaction::commit() {
  try {
    run_control(db_, "COMMIT");
  } catch (...) {
    if (db_.in_transaction()) {
      try {
        run_control(db_, "ROLLBACK");
      } catch (...) {
      }
    }
    open_ = false;
    throw;
  }
  open_ = false;
}

void Transaction::rollback() {
  open_ = false;
  if (db_.in_transaction()) run_control(db_, "ROLLBACK");
}

Savepoint::Savepoint(Connection& db, std::string name) : db_(db), name_(std::move(name)) {
  if (!is_savepoint_name(name_)) throw std::invalid_argument("invalid savepoint name");
  run_control(db_, "SAVEPOINT " + name_);
}

Savepoint::~Savepoint() {
  if (open_) {
    try {
      rollback();
    } catch (...) {
    }
  }
}

void Savepoint::release() {
  run_control(db_, "RELEASE " + name_);
  open_ = false;
}

void Savepoint::rollback() {
  open_ = false;
  run_control(db_, "ROLLBACK TO " + name_);
  run_control(db_, "RELEASE " + name_);
}

std::optional<std::int64_t> query_int64(Connection& db, std::string_view sql) {
  static constexpr std::array kinds = {ColumnKind::integer_or_null};
  auto row = query_single_row(db, sql, {}, kinds);
  if (!row) return std::nullopt;
  return std::get<std::optional<std::int64_t>>(std::move(row->front()));
}

std::optional<std::string> query_text(Connection& db, std::string_view sql) {
  static constexpr std::array kinds = {ColumnKind::text_or_null};
  auto row = query_single_row(db, sql, {}, kinds);
  if (!row) return std::nullopt;
  return std::get<std::optional<std::string>>(std::move(row->front()));
}

}  // namespace vexul::sqlite
