#pragma once

// Shared helpers of the storage tests: files built at a chosen schema version, schema dumps and a
// recorder for the diagnostic log.

#include "storage/local_store.h"
#include "storage/schema_steps.h"
#include "support/log_sink.h"
#include "support/sqlite.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

namespace vexul::storage_testing {

// A file whose schema stands at `version`, built by running steps 1..version the way an older
// release left it.
inline sqlite::Connection make_file_at_version(const std::filesystem::path& path, int version) {
  auto db = sqlite::Connection::open(path);
  local_store::register_search_function(db);
  db.exec("PRAGMA foreign_keys = ON");
  for (int n = 1; n <= version; ++n) {
    sqlite::Transaction tx(db, sqlite::Transaction::Mode::Immediate);
    db.exec(schema_steps::step_script(n));
    db.set_user_version(n);
    tx.commit();
  }
  return db;
}

using SchemaRow = std::tuple<std::string, std::string, std::string, std::string>;

// Every object of the schema: type, name, table, SQL text.
inline std::vector<SchemaRow> schema_dump(sqlite::Connection& db) {
  std::vector<SchemaRow> rows;
  auto stmt = db.prepare("SELECT type, name, tbl_name, coalesce(sql, '') FROM sqlite_master ORDER BY type, name");
  while (stmt.step())
    rows.emplace_back(stmt.column_text(0), stmt.column_text(1), stmt.column_text(2), stmt.column_text(3));
  return rows;
}

inline bool has_table(sqlite::Connection& db, const std::string& name) {
  auto stmt = db.prepare("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?1");
  stmt.bind(1, name);
  stmt.step();
  return stmt.column_int64(0) == 1;
}

inline std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::filesystem::perms mode_of(const std::filesystem::path& path) {
  return std::filesystem::status(path).permissions() & std::filesystem::perms::mask;
}

// Captures the lines written to the diagnostic log while it lives.
class LogRecorder {
 public:
  LogRecorder() {
    lines().clear();
    log_sink::set_log_sink(&record);
  }
  ~LogRecorder() { log_sink::set_log_sink(nullptr); }
  std::vector<std::string> recorded() {
    std::lock_guard lock(mutex());
    return lines();
  }

 private:
  static std::vector<std::string>& lines() {
    static std::vector<std::string> all;
    return all;
  }
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static void record(std::string_view line) {
    std::lock_guard lock(mutex());
    lines().emplace_back(line);
  }
};

}  // namespace vexul::storage_testing
