/*
 * Seals and restores text with a key kept in a file, and checks where that key lives and who may
 * read it. One function works in both directions: its last argument is true to protect and false
 * to restore, and the key file comes into being on first use. Refusals surface as a Failure whose
 * text the tests compare. The folder tests change process-wide environment variables, which the
 * default key path depends on.
 */
#include "platform/protected_data.h"

#include "platform/data_folders.h"
#include "support/failure.h"

#include "common/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <cstdlib>

namespace vexul {
namespace {

namespace fs = std::filesystem;

// Gives back the text of the Failure thrown by the action, or an empty string when nothing is
// thrown. Other exception types pass through and fail the test.
std::string failure_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const Failure& failure) {
    return failure.what();
  }
  return "";
}

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  // A path that cannot be examined yields 0, which matches neither the 0600 nor the 0700 expected
  // by the callers.
  if (::stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 0777;
}

TEST(ProtectedData, RoundTripsAndTheKeyIsPrivateToTheUser) {
  testing::TempDir dir;
  const fs::path key = dir / "config" / "protection" / "user.key";
  // The inputs cover empty text, ordinary JSON and 70,000 bytes of 0xFF, which is not valid UTF-8,
  // so sealing has to treat its input as raw bytes.
  for (std::string clear : {std::string(), std::string("{\"password\":\"segredo\"}"), std::string(70000, '\xff')}) {
    const std::string sealed = protected_data::dpapi_transform(key, clear, true);
    EXPECT_EQ(sealed.find("segredo"), std::string::npos);
    EXPECT_EQ(protected_data::dpapi_transform(key, sealed, false), clear);
  }
  EXPECT_EQ(fs::file_size(key), 32u);
  EXPECT_EQ(mode_of(key), 0600u);
  EXPECT_EQ(mode_of(key.parent_path()), 0700u);
  // Both folder levels were missing before the first call, so each one created on the way to the
  // key must be private, not just the innermost.
  EXPECT_EQ(mode_of(key.parent_path().parent_path()), 0700u);
  // Each protection takes a fresh nonce.
  EXPECT_NE(protected_data::dpapi_transform(key, "same", true), protected_data::dpapi_transform(key, "same", true));
}

TEST(ProtectedData, TamperedTruncatedAndForeignBlobsAreRefused) {
  testing::TempDir dir;
  const fs::path mine = dir / "mine" / "user.key";
  const fs::path theirs = dir / "theirs" / "user.key";
  const std::string sealed = protected_data::dpapi_transform(mine, "token-value", true);
  const std::string refused = protected_data::transform_failed_text;
  EXPECT_EQ(refused, "Windows não conseguiu proteger/restaurar o acesso. Digite suas credenciais novamente.");
  for (std::size_t at : {std::size_t{0}, std::size_t{23}, std::size_t{24}, sealed.size() - 1}) {
    std::string changed = sealed;
    // Flipping a single bit keeps the length the same, so the refusal has to come from the content
    // and not from a size check.
    changed[at] = static_cast<char>(changed[at] ^ 0x01);
    EXPECT_EQ(failure_of([&] { protected_data::dpapi_transform(mine, changed, false); }), refused) << at;
  }
  // Empty input, a short fragment and a blob lacking just its last byte must all give the same
  // text as a changed one.
  for (std::size_t length : {std::size_t{0}, std::size_t{39}, sealed.size() - 1}) {
    EXPECT_EQ(failure_of([&] { protected_data::dpapi_transform(mine, sealed.substr(0, length), false); }), refused)
        << length;
  }
  // The blob itself is intact here; only the key differs, as the second path gets a key of its
  // own.
  EXPECT_EQ(failure_of([&] { protected_data::dpapi_transform(theirs, sealed, false); }), refused);
}

TEST(ProtectedData, AKeyFileOthersCanReadIsNotUsed) {
  testing::TempDir dir;
  const fs::path key = dir / "p" / "user.key";
  const std::string sealed = protected_data::dpapi_transform(key, "x", true);
  // The mode goes from 0600 to 0640. That one extra bit is enough to refuse a key that worked a
  // moment earlier.
  fs::permissions(key, fs::perms::group_read, fs::perm_options::add);
  EXPECT_EQ(failure_of([&] { protected_data::dpapi_transform(key, sealed, false); }),
            protected_data::transform_failed_text);
  // Nor is it silently replaced by a new key.
  EXPECT_EQ(fs::file_size(key), 32u);
}

TEST(ProtectedData, DefaultKeyLivesInTheRoamingFolderOfTheUser) {
  testing::TempDir dir;
  ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
  EXPECT_EQ(protected_data::default_key_file(), dir / "br.com.vexul.desktop" / "protection" / "user.key");
  const std::string sealed = protected_data::dpapi_transform("abc", true);
  EXPECT_EQ(protected_data::dpapi_transform(sealed, false), "abc");
  EXPECT_TRUE(fs::exists(protected_data::default_key_file()));
  ::unsetenv("XDG_CONFIG_HOME");
}

TEST(DataFolders, RoamingFolderFollowsTheUserConfigurationFolder) {
  const char* saved_home = std::getenv("HOME");
  // The value is copied because later setenv and unsetenv calls may invalidate the pointer that
  // getenv returned.
  const std::string home = saved_home ? saved_home : "";
  ::setenv("XDG_CONFIG_HOME", "/srv/config", 1);
  EXPECT_EQ(data_folders::roaming_data_folder(), fs::path("/srv/config/br.com.vexul.desktop"));
  ::setenv("XDG_CONFIG_HOME", "relative/config", 1);  // not absolute: ignored
  ::setenv("HOME", "/home/caixa", 1);
  EXPECT_EQ(data_folders::roaming_app_data(), fs::path("/home/caixa/.config"));
  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("HOME");
  // With neither variable set there is no base folder to build on, so the call throws and does not
  // fall back to a relative path.
  EXPECT_EQ(failure_of([] { data_folders::roaming_app_data(); }), "Diretório indisponível");
  if (saved_home) ::setenv("HOME", home.c_str(), 1);
}

}  // namespace
}  // namespace vexul
