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
