// The package's zip entries and how they are put in place over the install folder.
#include "updates/update_package.h"

#include "support/failure.h"

#include "common/temp_dir.h"
#include "fakes/zip_builder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>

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
  const auto files = update_package::install_package(zip, install.path());
  EXPECT_EQ(files, (std::vector<std::string>{"vexul", "share/LEIA-ME.txt"}));
  EXPECT_EQ(read_file(install / "vexul"), "#!/bin/sh\nexit 0\n");
  EXPECT_EQ(read_file(install.path() / "share" / "LEIA-ME.txt"), "novo");
  EXPECT_EQ(read_file(install / "kept.txt"), "not in the package");
  struct stat info {};
  ASSERT_EQ(::stat((install / "vexul").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0755u);
  ASSERT_EQ(::stat((install.path() / "share" / "LEIA-ME.txt").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  // Nothing of the unpacking folder stays.
  for (const auto& entry : fs::directory_iterator(install.path())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".vexul-update-")) << entry.path();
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

}  // namespace
}  // namespace update_package_test
}  // namespace vexul
