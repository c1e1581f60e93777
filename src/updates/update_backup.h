#pragma once

// The copy of every database of this computer made before an update is installed: a new folder
// `update-backups/{uuid4}` in the data folder (0700), holding a `VACUUM INTO` copy (0600) of each
// database at the path it has under the data folder. Nothing is ever removed.

#include <filesystem>
#include <string_view>

namespace vexul::update_backup {

inline constexpr std::string_view backups_folder_name = "update-backups";
inline constexpr std::string_view no_data_folder = "Diretório de dados indisponível.";
inline constexpr std::string_view backup_failed_prefix = "O backup pré-atualização falhou: ";
inline constexpr std::string_view invalid_target = "Destino de backup inválido.";

// Given the legacy database path (its folder is the data folder). Failure
// "O backup pré-atualização falhou: {cause}" at the first file that cannot be copied; the copies
// made before it stay.
void backup_before_update(const std::filesystem::path& legacy_database);

// Whether the bytes are well-formed UTF-8.
bool is_utf8(std::string_view text);

}  // namespace vexul::update_backup
