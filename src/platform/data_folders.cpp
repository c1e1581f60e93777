/*
 * Finds the program's data folders from environment variables and creates folders and files that
 * only their owner may use. The path functions create nothing, so callers pass their result to one
 * of the folder functions before writing there.
 */
#include "platform/data_folders.h"

#include "config/app_config.h"
#include "support/failure.h"

#include <cstdlib>

namespace fs = std::filesystem;

namespace vexul::data_folders {

fs::path local_app_data() {
  const char* value = std::getenv("LOCALAPPDATA");
  // Deliberately narrower: an empty variable is refused as missing, not only an unset one, or data would land in
  // the working folder.
  if (value == nullptr || *value == '\0') throw Failure("LOCALAPPDATA ausente; startup recusado");
  return fs::path(value);
}

fs::path local_data_folder() { return local_app_data() / std::string(app_config::identifier); }

fs::path roaming_app_data() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // A relative path would depend on the working folder, so it is passed over and HOME is tried.
  if (config != nullptr && *config != '\0' && fs::path(config).is_absolute()) return fs::path(config);
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0' && fs::path(home).is_absolute()) return fs::path(home) / ".config";
  throw Failure("Diretório indisponível");
}

fs::path roaming_data_folder() { return roaming_app_data() / std::string(app_config::identifier); }

void ensure_private_folder(const fs::path& folder) {
  // Parents created here get the default mode; only the last folder is narrowed.
  fs::create_directories(folder);
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
}

void create_folder_tree(const fs::path& folder) {
  fs::path partial;
  for (const auto& part : folder) {
    partial /= part;
    // create_directory returns true only for a folder it made. For "/home/ana/x/y" with
    // "/home/ana" present, just "x" and "x/y" are changed.
    if (fs::create_directory(partial)) fs::permissions(partial, fs::perms::owner_all, fs::perm_options::replace);
  }
}

void ensure_private_folder_tree(const fs::path& folder) {
  create_folder_tree(folder);
  // Needed for a folder that already existed, which the call above left alone.
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
}

void restrict_file(const fs::path& file) {
  // Replacing the mode also drops any group, other or execute bits.
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
}

}  // namespace vexul::data_folders
