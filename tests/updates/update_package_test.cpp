// The package's zip entries and how they are put in place over the install folder.
#include "updates/update_package.h"

#include "support/failure.h"

#include "common/temp_dir.h"
#include "fakes/zip_builder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>

namespace vexul {
namespace update_package_test {
namespace {

namespace fs = std::filesystem;
using testing::make_zip;
using testing::ZipEntry;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string refusal_of(const std::string& zip) {
  try {
    update_package::list_package(zip);
  } catch (const Failure& failure) {
    return failure.what();
  }
  return "";
}

TEST(UpdatePackage, EntryRules) {
  struct Case {
    const char* label;
    std::vector<ZipEntry> entries;
    std::string_view refusal;  // empty: accepted
  };
  const Case cases[] = {
      {"files and folders", {{"vexul", "x", 0100755}, {"share/", "", 040755}, {"share/a.txt", "a"}}, ""},
      {"nested file without its folder entry", {{"a/b/c.txt", "c"}}, ""},
      {"no Unix mode", {{"vexul", "x", 0}}, ""},
      {"absolute", {{"/etc/passwd", "x"}}, update_package::path_refused},
      {"parent", {{"../fora", "x"}}, update_package::path_refused},
      {"parent inside", {{"a/../../fora", "x"}}, update_package::path_refused},
      {"dot", {{"./vexul", "x"}}, update_package::path_refused},
      {"empty component", {{"a//b", "x"}}, update_package::path_refused},
      {"backslash", {{"a\\..\\b", "x"}}, update_package::path_refused},
      {"file where a folder is needed", {{"a", "x"}, {"a/b", "y"}}, update_package::path_refused},
      {"symbolic link", {{"vexul", "/bin/sh", 0120777}}, update_package::kind_refused},
      {"character device", {{"tty", "", 020644}}, update_package::kind_refused},
      {"fifo", {{"pipe", "", 010644}}, update_package::kind_refused},
      {"folder mode on a file name", {{"vexul", "", 040755}}, update_package::path_refused},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal_of(make_zip(c.entries)), c.refusal) << c.label;
  // libzip will not write one name twice: the second is renamed in the bytes, and the archive's
  // consistency check refuses it.
  std::string twice = make_zip({{"vexul", "x"}, {"vexuy", "y"}});
  for (auto at = twice.find("vexuy"); at != std::string::npos; at = twice.find("vexuy")) twice.replace(at, 5, "vexul");
  EXPECT_EQ(refusal_of(twice), update_package::package_invalid);
  EXPECT_EQ(refusal_of("not a zip"), update_package::package_invalid);
  EXPECT_EQ(refusal_of(""), update_package::package_invalid);

  std::vector<ZipEntry> many;
  for (int i = 0; i < 10'001; ++i) many.push_back({"f" + std::to_string(i), ""});
  EXPECT_EQ(refusal_of(make_zip(many)), update_package::too_many_entries);
  many.pop_back();
  EXPECT_EQ(refusal_of(make_zip(many)), "") << "10,000 entries";
}

// The archive with the unpacked size of entry `name` set to `size` in both its headers, its data
// left as it is: a small package that claims to unpack to much more.
std::string claiming(std::string zip, std::string_view name, std::uint32_t size) {
  const auto u16 = [&](std::size_t at) {
    return static_cast<std::size_t>(static_cast<unsigned char>(zip[at]) | static_cast<unsigned char>(zip[at + 1]) << 8);
  };
  const auto put32 = [&](std::size_t at) {
    for (int i = 0; i < 4; ++i) zip[at + i] = static_cast<char>((size >> (8 * i)) & 0xff);
  };
  int patched = 0;
  // Local header: name length at 26, name at 30, size at 22. Central header: 28, 46 and 24.
  for (std::size_t at = 0; at + 46 <= zip.size(); ++at) {
    if (zip.compare(at, 4, "PK\x03\x04") == 0 && std::string_view(zip).substr(at + 30, u16(at + 26)) == name) {
      put32(at + 22), ++patched;
    } else if (zip.compare(at, 4, "PK\x01\x02") == 0 && std::string_view(zip).substr(at + 46, u16(at + 28)) == name) {
      put32(at + 24), ++patched;
    }
  }
  EXPECT_EQ(patched, 2) << name;
  return zip;
}

TEST(UpdatePackage, WhatTheEntriesClaimIsHeldTo1GiBUnpacked) {
  constexpr auto limit = static_cast<std::uint32_t>(update_package::unpacked_limit);
  const std::string small = make_zip({{"a", std::string(1000, 'a')}, {"b", std::string(1000, 'b')}});
  struct Case {
    const char* label;
    std::uint32_t a;
    std::uint32_t b;
    std::string_view refusal;  // empty: accepted
  };
  const Case cases[] = {
      {"1 GiB in all", limit / 2, limit / 2, ""},
      {"a byte over in all", limit / 2, limit / 2 + 1, update_package::too_large},
      {"one entry over", limit + 1, 0, update_package::too_large},
  };
  for (const auto& c : cases) {
    const std::string zip = claiming(claiming(small, "a", c.a), "b", c.b);
    EXPECT_EQ(refusal_of(zip), c.refusal) << c.label;
    if (c.refusal.empty()) continue;
    // Refused before anything is unpacked.
    testing::TempDir install;
    try {
      update_package::install_package(zip, install.path());
      ADD_FAILURE() << c.label << ": installed";
    } catch (const Failure& failure) {
      EXPECT_EQ(std::string(failure.what()), c.refusal) << c.label;
    }
    EXPECT_TRUE(fs::is_empty(install.path())) << c.label;
  }
}

TEST(UpdatePackage, SetIdBitsAreDroppedAndModesKept) {
  const auto entries = update_package::list_package(make_zip({{"vexul", "x", 0106755}, {"dados", "y", 0100600}}));
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].mode, 0755u);
  EXPECT_EQ(entries[1].mode, 0600u);
}

TEST(UpdatePackage, UnpackedFilesReplaceTheOldOnesWithTheArchiveModes) {
  testing::TempDir install;
  std::ofstream(install / "vexul") << "old program";
  std::ofstream(install / "kept.txt") << "not in the package";
  const std::string zip = make_zip(
      {{"vexul", "#!/bin/sh\nexit 0\n", 0100755}, {"share/", "", 040755}, {"share/LEIA-ME.txt", "novo", 0100640}});
  auto installation = update_package::install_package(zip, install.path());
  installation.keep();
  EXPECT_EQ(installation.files(), (std::vector<std::string>{"vexul", "share/LEIA-ME.txt"}));
  EXPECT_EQ(read_file(install / "vexul"), "#!/bin/sh\nexit 0\n");
  EXPECT_EQ(read_file(install.path() / "share" / "LEIA-ME.txt"), "novo");
  EXPECT_EQ(read_file(install / "kept.txt"), "not in the package");
  struct stat info {};
  ASSERT_EQ(::stat((install / "vexul").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0755u);
  ASSERT_EQ(::stat((install.path() / "share" / "LEIA-ME.txt").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  // Nothing of the unpacking folder or of the old files stays.
  for (const auto& entry : fs::directory_iterator(install.path())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".vexul-")) << entry.path();
  }

  const pid_t pid = update_package::start_program(install.path());
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(UpdatePackage, ARefusedPackageChangesNothingInTheInstallFolder) {
  testing::TempDir install;
  std::ofstream(install / "vexul") << "old program";
  const std::string zip = make_zip({{"vexul", "new"}, {"../fora", "x"}});
  EXPECT_THROW(update_package::install_package(zip, install.path()), Failure);
  EXPECT_EQ(read_file(install / "vexul"), "old program");
  EXPECT_EQ(std::distance(fs::directory_iterator(install.path()), fs::directory_iterator()), 1);
  EXPECT_FALSE(fs::exists(install.path().parent_path() / "fora"));

  fs::remove(install / "vexul");
  EXPECT_THROW(update_package::start_program(install.path()), Failure);
}

// Every entry of the folder, by relative path: its type, permission bits and bytes.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    struct stat info {};
    EXPECT_EQ(::lstat(entry.path().c_str(), &info), 0) << entry.path();
    std::string shown = std::to_string(info.st_mode);
    if (S_ISREG(info.st_mode)) shown += ":" + read_file(entry.path());
    out[fs::relative(entry.path(), folder).string()] = shown;
  }
  return out;
}

// The exit code of the program the install folder starts.
int started_program_code(const fs::path& folder) {
  const pid_t pid = update_package::start_program(folder);
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// The previous program: a start that ends with 7, a file the package replaces, one it leaves.
void previous_program(const fs::path& folder) {
  const auto write = [&](const std::string& name, const std::string& bytes, fs::perms mode) {
    fs::create_directories((folder / name).parent_path());
    std::ofstream(folder / name, std::ios::binary) << bytes;
    fs::permissions(folder / name, mode);
  };
  write("vexul", "#!/bin/sh\nexit 7\n", fs::perms(0755));
  write("share/LEIA-ME.txt", "Versão anterior.\n", fs::perms(0644));
  write("lib/modulo.so", "anterior", fs::perms(0600));
  write("kept.txt", "not in the package", fs::perms(0644));
}

// Three old files replaced (two renames each) and two new ones, one in a new folder (one each).
const std::vector<ZipEntry> next_version = {{"vexul", "#!/bin/sh\nexit 0\n", 0100755},
                                            {"share/LEIA-ME.txt", "Versão nova.\n", 0100644},
                                            {"share/NOVO.txt", "novo", 0100644},
                                            {"lib/modulo.so", "novo", 0100755},
                                            {"plugins/pdf/leitor.so", "novo", 0100755}};
constexpr int renames_of_next_version = 8;

TEST(UpdatePackage, AFailureAtAnyRenameLeavesThePreviousProgramWholeAndStartable) {
  const std::string zip = make_zip(next_version);
  for (int n = 1;; ++n) {
    testing::TempDir install;
    previous_program(install.path());
    const auto before = snapshot(install.path());
    int calls = 0;
    const update_package::Rename failing_nth = [&](const char* from, const char* to) {
      if (++calls == n) {
        errno = ENOSPC;
        return -1;
      }
      return ::rename(from, to);
    };
    std::string refusal;
    try {
      auto installation = update_package::install_package(zip, install.path(), failing_nth);
      installation.keep();
    } catch (const Failure& failure) {
      refusal = failure.what();
    }
    if (refusal.empty()) {
      // Past the last rename: installed, the new program starts.
      EXPECT_EQ(n, renames_of_next_version + 1);
      EXPECT_EQ(read_file(install / "plugins" / "pdf" / "leitor.so"), "novo");
      EXPECT_EQ(read_file(install / "kept.txt"), "not in the package");
      EXPECT_EQ(started_program_code(install.path()), 0);
      break;
    }
    EXPECT_EQ(refusal, std::string(update_package::install_failed_prefix) + std::strerror(ENOSPC)) << n;
    // Byte for byte, mode for mode, and nothing more: no unpacking or aside folder, no new folder.
    EXPECT_EQ(snapshot(install.path()), before) << "failure at rename " << n;
    EXPECT_EQ(started_program_code(install.path()), 7) << "failure at rename " << n;
    ASSERT_LE(n, renames_of_next_version) << "the installation never got past a refused rename";
  }
}

TEST(UpdatePackage, AnInstallationPutBackIsThePreviousProgramAgain) {
  const std::string zip = make_zip(next_version);
  testing::TempDir install;
  previous_program(install.path());
  const auto before = snapshot(install.path());
  bool refuse_all = false;
  const update_package::Rename rename = [&](const char* from, const char* to) {
    if (refuse_all) {
      errno = EIO;
      return -1;
    }
    return ::rename(from, to);
  };
  {
    auto installation = update_package::install_package(zip, install.path(), rename);
    EXPECT_EQ(started_program_code(install.path()), 0);
    EXPECT_EQ(installation.put_back(), std::nullopt);
  }
  EXPECT_EQ(snapshot(install.path()), before);
  EXPECT_EQ(started_program_code(install.path()), 7);
  {
    // Never kept nor put back (the start failed by an exception): the end of the installation
    // puts the previous program back.
    auto installation = update_package::install_package(zip, install.path(), rename);
  }
  EXPECT_EQ(snapshot(install.path()), before);

  // What cannot be put back is kept, and the sentence says where.
  auto installation = update_package::install_package(zip, install.path(), rename);
  refuse_all = true;
  const auto left = installation.put_back();
  ASSERT_TRUE(left.has_value());
  EXPECT_TRUE(left->starts_with(update_package::previous_incomplete)) << *left;
  std::size_t kept = 0;
  for (const auto& entry : fs::directory_iterator(install.path())) {
    if (!entry.path().filename().string().starts_with(".vexul-previous-")) continue;
    EXPECT_NE(left->find(entry.path().string()), std::string::npos) << *left;
    kept = static_cast<std::size_t>(std::distance(fs::directory_iterator(entry.path()), fs::directory_iterator()));
  }
  EXPECT_EQ(kept, 3u) << "the three old files";
}

}  // namespace
}  // namespace update_package_test
}  // namespace vexul
