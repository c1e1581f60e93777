#pragma once

// The update package on Linux: a zip of the install folder's files. Only the verified bytes in
// memory are read; entries must be relative paths without "..", never links or devices, at most
// 10,000 of them and 1 GiB unpacked. They are unpacked into a new 0700 folder inside the install
// folder (each file created exclusively with its archive mode and flushed), then each is renamed
// over its old file.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vexul::update_package {

inline constexpr std::size_t entry_limit = 10'000;
inline constexpr std::uint64_t unpacked_limit = 1ull << 30;

inline constexpr std::string_view package_invalid = "Pacote de atualização inválido.";
inline constexpr std::string_view path_refused = "O pacote de atualização contém um caminho não permitido.";
inline constexpr std::string_view kind_refused = "O pacote de atualização contém um link ou dispositivo.";
inline constexpr std::string_view too_many_entries = "O pacote de atualização tem arquivos demais.";
inline constexpr std::string_view too_large = "O pacote de atualização é grande demais.";
inline constexpr std::string_view install_failed_prefix = "Não foi possível instalar a atualização: ";

struct PackageEntry {
  std::string name;  // as stored, "/" between folders, a folder ending in "/"
  bool folder = false;
  mode_t mode = 0;  // permission bits only (no set-id, no sticky)
  std::uint64_t size = 0;
};

// Whether an entry name is a relative path of plain components.
bool is_safe_entry_name(std::string_view name);

// The entries, checked; Failure with one of the messages above.
std::vector<PackageEntry> list_package(std::string_view bytes);

// Unpacks into a new private folder of `install_folder`, then renames every file over its old
// one; returns the files put in place (relative paths). Failure with one of the messages above.
std::vector<std::string> install_package(std::string_view bytes, const std::filesystem::path& install_folder);

// Starts `{install_folder}/vexul` with an argument vector, no shell; Failure when it cannot start.
pid_t start_program(const std::filesystem::path& install_folder);

}  // namespace vexul::update_package
