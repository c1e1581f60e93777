#include "vexul_cloud/migrate.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "vexul_cloud/crypto.h"

namespace vexul::cloud_server {

namespace fs = std::filesystem;

namespace {

std::vector<fs::path> sql_files(const fs::path& dir) {
  std::vector<fs::path> files;
  if (!fs::is_directory(dir)) return files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.is_regular_file() && entry.path().extension() == ".sql") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });
  return files;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("migrate: cannot read " + path.string());
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

MigrationReport migrate(Connection& db, const fs::path& sql_folder) {
  if (!fs::is_directory(sql_folder / "migrations")) {
    throw std::runtime_error("migrate: no migrations folder in " + sql_folder.string());
  }
  db.exec_script(
      "create schema if not exists vexul_meta;"
      "revoke all on schema vexul_meta from public;"
      "create table if not exists vexul_meta.applied_migrations ("
      " name text primary key, sha256 text not null, applied_at timestamptz not null default now())");
  MigrationReport report;
  for (const char* part : {"platform", "migrations"}) {
    for (const auto& file : sql_files(sql_folder / part)) {
      const std::string name = std::string(part) + "/" + file.filename().string();
      const std::string text = read_text(file);
      const std::string digest = sha256_hex(text);
      db.exec("begin");
      try {
        // One migrator at a time: a second waits here and then finds the files applied.
        db.exec("select pg_advisory_xact_lock(hashtextextended('vexul_meta.applied_migrations', 0))");
        auto kept = db.exec("select sha256 from vexul_meta.applied_migrations where name = $1", {name});
        if (kept.size() == 1) {
          db.exec("rollback");
          if (kept.text(0, 0) != digest) {
            throw std::runtime_error("migrate: " + name + " changed after it was applied; write a new migration");
          }
          ++report.already;
          continue;
        }
        db.exec_script(text);
        db.exec("insert into vexul_meta.applied_migrations (name, sha256) values ($1, $2)", {name, digest});
        db.exec("commit");
      } catch (const DatabaseError& e) {
        db.exec("rollback");
        throw std::runtime_error("migrate: " + name + " failed: " + e.sqlstate + " " + e.message);
      }
      report.applied.push_back(name);
    }
  }
  return report;
}

}  // namespace vexul::cloud_server
