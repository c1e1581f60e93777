#pragma once

// Where the program keeps its data. On Linux the local application-data folder is still the one
// named by LOCALAPPDATA, as on the shop's Windows machines.

#include <filesystem>

namespace vexul::data_folders {

// LOCALAPPDATA, or Failure "LOCALAPPDATA ausente; startup recusado".
std::filesystem::path local_app_data();

// LOCALAPPDATA joined with the application identifier (not created).
std::filesystem::path local_data_folder();

// The user's configuration folder, standing in for the roaming application-data folder:
// XDG_CONFIG_HOME when it is an absolute path, else HOME/.config; Failure "Diretório
// indisponível" when neither is known.
std::filesystem::path roaming_app_data();

// The roaming folder joined with the application identifier (not created): it keeps the
// protected per-user files (remembered access, cloud sessions).
std::filesystem::path roaming_data_folder();

// Creates the folder and its missing parents; the folder itself gets mode 0700.
void ensure_private_folder(const std::filesystem::path& folder);

// Creates the folder and its missing parents, each folder it creates with mode 0700; folders
// that already existed (or a link standing in the folder's place) keep their mode.
void create_folder_tree(const std::filesystem::path& folder);

// As create_folder_tree, then the folder itself gets mode 0700.
void ensure_private_folder_tree(const std::filesystem::path& folder);

// Mode 0600 for a file the program wrote.
void restrict_file(const std::filesystem::path& file);

}  // namespace vexul::data_folders
