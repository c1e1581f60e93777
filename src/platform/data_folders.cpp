#include "platform/data_folders.h"

#include "config/app_config.h"
#include "support/failure.h"

#include <cstdlib>

namespace fs = std::filesystem;

namespace vexul::data_folders {

fs::path local_app_data() {
  const char* value = std::getenv("LOCALAPPDATA");
  if (value == nullptr || *value == '\0') throw Failure("LOCALAPPDATA ausente; startup recusado");
  return fs::path(value);
}

fs::path local_data_folder() { return local_app_data() / std::string(app_config::identifier); }

void ensure_private_folder(const fs::path& folder) {
  fs::create_directories(folder);
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
}

void restrict_file(const fs::path& file) {
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
}

}  // namespace vexul::data_folders
