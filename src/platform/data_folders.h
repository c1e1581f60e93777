#pragma once

// Where the program keeps its data. On Linux the local application-data folder is still the one
// named by LOCALAPPDATA, as on the shop's Windows machines.

#include <filesystem>

namespace vexul::data_folders {

// LOCALAPPDATA, or Failure "LOCALAPPDATA ausente; startup recusado".
std::filesystem::path local_app_data();

// LOCALAPPDATA joined with the application identifier (not created).
std::filesystem::path local_data_folder();

// Creates the folder and its missing parents; the folder itself gets mode 0700.
void ensure_private_folder(const std::filesystem::path& folder);

// Mode 0600 for a file the program wrote.
void restrict_file(const std::filesystem::path& file);

}  // namespace vexul::data_folders
