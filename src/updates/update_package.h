#pragma once

// The update package on Linux: a zip of the install folder's files. Only the verified bytes in
// memory are read; entries must be relative paths without "..", never links or devices, at most
// 10,000 of them and 1 GiB unpacked. They are unpacked into a new 0700 folder inside the install
// folder (each file created exclusively with its archive mode and flushed); then each old file is
// renamed aside into a second private folder before the new one is renamed into its place. Until
// the new program has started, every old file can be put back: a failure at any step puts them
// all back, so the previous program stays whole and startable.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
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

inline constexpr std::string_view previous_incomplete =
    " A versão anterior não pôde ser restaurada por completo; seus arquivos estão em ";

// How a file is moved inside the install folder: rename(2)'s contract (0, or -1 with errno).
using Rename = std::function<int(const char* from, const char* to)>;
int system_rename(const char* from, const char* to);

// The new files in place, the old ones kept aside until the new program runs.
class Installation {
 public:
  Installation(const Installation&) = delete;
  Installation& operator=(const Installation&) = delete;
  Installation(Installation&& other) noexcept;
  Installation& operator=(Installation&&) = delete;
  // Puts the old files back unless keep() or put_back() was called.
  ~Installation();

  // The files put in place (relative paths), in package order.
  const std::vector<std::string>& files() const { return files_; }
  // The new program runs: the old files are dropped.
  void keep();
  // Every old file back where it was and every new one gone. Nothing when all of it was put back;
  // else the sentence to add to the failure's message (what could not be put back stays in the
  // aside folder, which it names).
  [[nodiscard]] std::optional<std::string> put_back();

 private:
  friend Installation install_package(std::string_view, const std::filesystem::path&, const Rename&);
  struct Placed {
    std::filesystem::path target;
    std::optional<std::filesystem::path> old;  // where the old file waits; none when it is new
  };
  explicit Installation(Rename rename);
  std::optional<std::string> undo();

  std::filesystem::path aside_;
  Rename rename_;
  std::vector<std::string> files_;
  std::vector<Placed> placed_;
  std::vector<std::filesystem::path> made_folders_;  // in the order they were made
  bool settled_ = false;
};

// Unpacks into a new private folder of `install_folder`, then puts every file in place as said
// above; on any failure every file is as it was and Failure carries one of the messages above.
Installation install_package(std::string_view bytes, const std::filesystem::path& install_folder,
                             const Rename& rename = system_rename);

// Starts `{install_folder}/vexul` with an argument vector, no shell; Failure when it cannot start.
pid_t start_program(const std::filesystem::path& install_folder);

}  // namespace vexul::update_package
