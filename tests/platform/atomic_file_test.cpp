/*
 * Exercises two ways of putting a complete file under its final name: writing bytes to a named
 * temporary file that then becomes the target, and moving a temporary file that is already
 * finished. A result that tests false means success, hence ASSERT_FALSE on the calls that must
 * work. Target and temporary file are then read back, because a failure has to leave the old
 * target whole.
 */
#include "platform/atomic_file.h"

#include "common/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <fstream>
#include <sstream>

namespace vexul {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(AtomicFile, ReplacesTheTargetWholeWithAPrivateFile) {
  testing::TempDir dir;
  const fs::path target = dir / "entry.dpapi";
  ASSERT_FALSE(atomic_file::write_file_atomically({dir / "a.tmp", "first", target}));
  // This write lands on an existing target. The explicit length of 7 keeps the bytes after the
  // embedded NUL, which a plain C string would drop.
  ASSERT_FALSE(atomic_file::write_file_atomically({dir / "b.tmp", std::string_view("se\0cond", 7), target}));
  EXPECT_EQ(read_file(target), std::string("se\0cond", 7));
  EXPECT_FALSE(fs::exists(dir / "a.tmp"));
  EXPECT_FALSE(fs::exists(dir / "b.tmp"));
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  // Masking with 0777 leaves only the permission bits, so the file type in st_mode does not
  // disturb the comparison.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(AtomicFile, AFinishedTemporaryFileIsMovedOverTheTarget) {
  testing::TempDir dir;
  const fs::path target = dir / "boleto.pdf";
  std::ofstream(target) << "old";
  std::ofstream(dir / "boleto.pdf.part") << "new bytes";
  ASSERT_FALSE(atomic_file::move_into_place(dir / "boleto.pdf.part", target));
  EXPECT_EQ(read_file(target), "new bytes");
  EXPECT_FALSE(fs::exists(dir / "boleto.pdf.part"));
  // A temporary file that is not there fails and leaves the target as it was.
  EXPECT_TRUE(atomic_file::move_into_place(dir / "missing.part", target));
  EXPECT_EQ(read_file(target), "new bytes");
}

TEST(AtomicFile, AnExistingTemporaryFileFailsAndTheTargetStays) {
  testing::TempDir dir;
  const fs::path target = dir / "entry";
  ASSERT_FALSE(atomic_file::write_file_atomically({dir / "x.tmp", "kept", target}));
  std::ofstream(dir / "y.tmp") << "someone else's";
  // The temporary file must be created exclusively: one already at that path is neither
  // overwritten nor deleted.
  EXPECT_EQ(atomic_file::write_file_atomically({dir / "y.tmp", "new", target}), std::errc::file_exists);
  EXPECT_EQ(read_file(target), "kept");
  EXPECT_EQ(read_file(dir / "y.tmp"), "someone else's");
  // A target in a folder that does not exist is an error, not a crash.
  EXPECT_TRUE(atomic_file::write_file_atomically({dir / "z.tmp", "x", dir / "missing" / "entry"}));
}

}  // namespace
}  // namespace vexul
