#pragma once

// Zip archives made in memory for the update packages of the tests, with the entries' names,
// Unix modes and contents as given, malformed ones included (links, devices, paths with "..").

#include <sys/types.h>

#include <string>
#include <vector>

namespace vexul::testing {

struct ZipEntry {
  std::string name;  // a folder ends in "/"
  std::string bytes;
  mode_t mode = 0100644;  // type and permission bits, as Unix stores them in the archive
};

std::string make_zip(const std::vector<ZipEntry>& entries);

// A package whose `vexul` is a shell script that prints one JSON line with `marker` and its
// arguments, and a data file beside it.
std::string program_package(const std::string& marker);

}  // namespace vexul::testing
