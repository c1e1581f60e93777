#pragma once

// `migrate`: applies sql/platform/*.sql, then sql/migrations/*.sql, each in the order of its name,
// each once, in its own transaction, recorded with the SHA-256 of its text. A file already applied
// whose text has changed since is refused: a migration is never edited after it ran.

#include <filesystem>
#include <string>
#include <vector>

#include "vexul_cloud/database.h"

namespace vexul::cloud_server {

struct MigrationReport {
  std::vector<std::string> applied;  // "platform/000_hosted_platform.sql", ...
  std::size_t already = 0;
};

// Throws std::runtime_error naming the file that failed or changed (the database's text included).
MigrationReport migrate(Connection& db, const std::filesystem::path& sql_folder);

}  // namespace vexul::cloud_server
