#pragma once

// Files only the server's user may read, made so from their first byte: opened with mode 0600 (and
// folders made 0700) rather than under a changed umask, which is the whole process's and would
// reach every other thread's files while it lasts.

#include <filesystem>
#include <string>
#include <vector>

namespace vexul::cloud_server {

// Creates or truncates `path` with mode 0600 and writes `content`; throws std::runtime_error.
void write_owner_only_file(const std::filesystem::path& path, const std::string& content);
// Copies `from` into a new `to` of mode 0600; throws std::runtime_error.
void copy_to_owner_only_file(const std::filesystem::path& from, const std::filesystem::path& to);
// Makes the folder (and its parents) and sets it 0700; throws std::runtime_error.
void make_owner_only_folder(const std::filesystem::path& folder);

// Each existing file whose group or others may reach it is set 0600, each folder 0700; one line per
// one tightened, for the operator.
std::vector<std::string> tighten_owner_only(const std::vector<std::filesystem::path>& files,
                                            const std::vector<std::filesystem::path>& folders);

}  // namespace vexul::cloud_server
