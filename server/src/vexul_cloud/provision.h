#pragma once

// `init`: makes what a first start needs and is missing (the settings file itself, a private CA,
// the server certificate for the configured names, the JWT secret, the publishable key and the
// mail folder), files 0600 and folders 0700. What already exists is kept.

#include <string>
#include <vector>

#include "vexul_cloud/settings.h"

namespace vexul::cloud_server {

struct InitOptions {
  std::string database;  // written into a new settings file
  int port = 0;          // 0: the default
  std::vector<std::string> host_names;
};

// Writes a settings file when none exists (the database is then required). Throws on failure.
void write_settings_file_if_missing(const std::filesystem::path& file, const InitOptions& options);

// One line per thing made or found, for the operator; never a secret.
std::vector<std::string> provision(const Settings& settings);

std::string read_secret_file(const std::filesystem::path& path);

}  // namespace vexul::cloud_server
