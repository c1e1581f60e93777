/*
 * Runs the protected storage for remembered access and cloud sessions against real files in a
 * temporary folder. Values pass through the public read and write calls, while the tests also
 * open, damage or replace the files beneath them to see which layer refuses. Both kinds of entry
 * depend on the key folder "protection" beside them, so moving it affects sessions as well. The
 * folder is found through XDG_CONFIG_HOME, which is state of the whole process and has to be set
 * before the first call and cleared afterwards.
 */
#include "access/protected_storage.h"

#include "platform/protected_data.h"

#include "access_fixture.h"

#include <sys/stat.h>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace vexul {
namespace {

namespace fs = std::filesystem;
using testing::failure_of;

// A file that cannot be opened yields an empty string, not an error.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

// The temporary stream closes at the end of the statement, so the bytes are in the file before the
// next call reads it. Existing content is truncated.
void write_file(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Counts direct children only, folders included, and throws if the folder does not exist.
std::size_t entries_in(const fs::path& folder) {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++count;
  return count;
}

class ProtectedStorageTest : public ::testing::Test {
 protected:
  // Must stay the first member: the two paths below are initialised from it in declaration order.
  vexul::testing::TempDir dir;
  fs::path roaming = dir / "config" / "br.com.vexul.desktop";
  fs::path access_file = roaming / "remember-access.dpapi";

  void SetUp() override { ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1); }
  void TearDown() override { ::unsetenv("XDG_CONFIG_HOME"); }

  std::optional<nlohmann::json> read() { return protected_storage::remember_access_read(); }
  void write(const nlohmann::json& document) { protected_storage::remember_access_write(document); }
  // An empty result means that no entry exists, and it is also what a successful write or remove
  // returns. An entry holding an empty text comes back as "" instead.
  std::optional<std::string> session(const char* action, std::optional<std::string> value = std::nullopt,
                                     const char* key = "sb-abc123-auth-token") {
    return protected_storage::cloud_session_storage(key, action, value);
  }
};

TEST_F(ProtectedStorageTest, RememberedAccessRoundTripsProtectedAndCompact) {
  EXPECT_EQ(read(), std::nullopt);
  // An empty object is a stored value and must stay distinct from nothing stored.
  write(nlohmann::json::object());
  EXPECT_EQ(read(), nlohmann::json::object());
  const nlohmann::json access = {{"store", testing::store_a},
                                 {"password", "senha secreta"},
                                 {"email", "ana@loja.com"},
                                 {"offlineSecret", "codigo-do-terminal"}};
  write(access);
  EXPECT_EQ(read(), access);
  const std::string blob = read_file(access_file);
  EXPECT_EQ(blob.find("senha"), std::string::npos);
  // With false the transform removes the protection; with true, as further down, it applies it.
  // The expected text has no spaces between tokens and its keys sorted, although the document
  // above lists them in another order.
  EXPECT_EQ(protected_data::dpapi_transform(blob, false),
            std::string("{\"email\":\"ana@loja.com\",\"offlineSecret\":\"codigo-do-terminal\",\"password\":\"senha "
                        "secreta\",\"store\":\"") +
                testing::store_a + "\"}");
  struct stat info {};
  ASSERT_EQ(::stat(access_file.c_str(), &info), 0);
  // The mask drops the file type bits, leaving owner read and write for the file and, below, full
  // owner access for the folder.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(roaming.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // Only the key folder and the file: no temporary file is left behind.
  EXPECT_EQ(entries_in(roaming), 2u);
  // Null erases the remembered access instead of storing a JSON null.
  write(nullptr);
  EXPECT_EQ(read(), std::nullopt);
  write(nullptr);  // forgetting when nothing is stored succeeds
}

TEST_F(ProtectedStorageTest, RememberedAccessIsValidatedBeforeAnythingIsStored) {
  // Stored first so that the read after the loop can show that no refused document replaced it.
  write({{"email", "ana@loja.com"}});
  const std::string refused = "Acesso inválido";
  const nlohmann::json invalid[] = {
      nlohmann::json::array(),
      "texto",
      {{"Email", "ana@loja.com"}},
      {{"email", "a"}, {"store", "b"}, {"password", "c"}, {"offlineSecret", "d"}, {"extra", "e"}},
      {{"password", 123456}},
      {{"password", std::string(2049, 'x')}},
  };
  for (const auto& document : invalid) EXPECT_EQ(failure_of([&] { write(document); }), refused) << document.dump();
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(read(), (nlohmann::json{{"email", "ana@loja.com"}}));
  // The longest text accepted is 2,048 characters; the 2,049 above were refused.
  write({{"password", std::string(2048, 'x')}});
  EXPECT_EQ((*read())["password"].get<std::string>().size(), 2048u);
}

// (The main-window rule of the two remembered-access commands is the dispatcher's; see the
// registration tests.)
TEST_F(ProtectedStorageTest, WithoutARoamingFolderNothingIsRead) {
  ::unsetenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  // Copied before HOME is cleared, because the pointer from getenv need not survive a change of
  // the environment.
  const std::string saved = home ? home : "";
  ::unsetenv("HOME");
  EXPECT_EQ(failure_of([&] { read(); }), "Diretório indisponível");
  EXPECT_EQ(failure_of([&] { session("read"); }), "Diretório indisponível");
  // Later tests in the same process need HOME back. The checks above do not abort the test, so a
  // failed one still reaches this line.
  if (home) ::setenv("HOME", saved.c_str(), 1);
}

TEST_F(ProtectedStorageTest, TamperedOrForeignFilesAreRefused) {
  write({{"email", "ana@loja.com"}});
  ASSERT_EQ(session("write", "{\"access_token\":\"t\"}"), std::nullopt);
  const fs::path entry = roaming / "cloud-session" / "sb-abc123-auth-token.dpapi";
  const std::string transform_failed = protected_data::transform_failed_text;

  std::string blob = read_file(access_file);
  // Flipping one bit always changes the byte, so the file keeps its length and differs in one
  // place only.
  blob[blob.size() / 2] ^= 0x20;
  write_file(access_file, blob);
  EXPECT_EQ(failure_of([&] { read(); }), transform_failed);

  // Another user's key cannot open this user's entry.
  fs::rename(roaming / "protection", dir / "saved-protection");
  EXPECT_EQ(failure_of([&] { session("read"); }), transform_failed);
  // A directory cannot be renamed onto one that has content, so any key folder present by now has
  // to go first. Removing a missing path is not an error.
  fs::remove_all(roaming / "protection");
  fs::rename(dir / "saved-protection", roaming / "protection");
  EXPECT_EQ(session("read"), "{\"access_token\":\"t\"}");

  // Unprotected bytes that are not JSON, or not UTF-8.
  write_file(access_file, protected_data::dpapi_transform("{nao json", true));
  // A different text from the transform failure: the protection opened correctly and the content
  // was refused.
  EXPECT_EQ(failure_of([&] { read(); }), "Acesso protegido inválido");
  write_file(entry, protected_data::dpapi_transform("\xc3\x28", true));
  EXPECT_EQ(failure_of([&] { session("read"); }), "Sessão protegida inválida");
}

TEST_F(ProtectedStorageTest, CloudSessionEntries) {
  EXPECT_EQ(session("read"), std::nullopt);
  EXPECT_EQ(session("remove"), std::nullopt);
  EXPECT_EQ(session("write", ""), std::nullopt);
  // The value argument has no effect on a read.
  EXPECT_EQ(session("read", "ignored"), "");
  // The limit is 256 × 1,024 bytes; one more is refused below.
  const std::string largest(262144, 'a');
  EXPECT_EQ(session("write", largest), std::nullopt);
  EXPECT_EQ(session("read"), largest);
  EXPECT_EQ(failure_of([&] { session("write", largest + "a"); }), "Sessão inválida");
  EXPECT_EQ(failure_of([&] { session("write"); }), "Sessão inválida");
  EXPECT_EQ(session("read"), largest);  // a refused write keeps the entry
  EXPECT_EQ(failure_of([&] { session("Read"); }), "Operação de sessão inválida");
  EXPECT_EQ(failure_of([&] { session("delete"); }), "Operação de sessão inválida");
  EXPECT_EQ(session("write", "outra"), std::nullopt);
  EXPECT_EQ(session("read", std::nullopt, "sb-other-auth-token"), std::nullopt);  // entries are per key
  // Repeated writes replaced the one file, and reading the other key created none.
  EXPECT_EQ(entries_in(roaming / "cloud-session"), 1u);
  EXPECT_EQ(session("remove"), std::nullopt);
  EXPECT_EQ(session("read"), std::nullopt);
}

// The key becomes the file name of the entry, so separators and dots must not get through. The
// part between "sb-" and the suffix may be empty, and the whole key may have at most 100 bytes: 3
// + 86 + 11 passes, 3 + 87 + 11 does not.
TEST(CloudSessionKey, KeyRule) {
  struct Case {
    std::string key;
    bool valid;
  };
  const Case cases[] = {
      {"sb-abcdefghijkl-auth-token", true},
      {"sb-x-auth-token-code-verifier", true},
      {"sb--auth-token", true},
      {"sb-" + std::string(86, 'a') + "-auth-token", true},  // 100 bytes
      {"sb-" + std::string(87, 'a') + "-auth-token", false},
      {"SB-abc-auth-token", false},
      {"sb-abc-token", false},
      {"xsb-abc-auth-token", false},
      {"sb-../../x-auth-token", false},
      {"sb-abc_x-auth-token", false},
      {"sb-ação-auth-token", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(protected_storage::valid_cloud_session_key(c.key), c.valid) << c.key;
  // The storage call applies the same rule itself, even to a plain read.
  EXPECT_EQ(failure_of([] { protected_storage::cloud_session_storage("sb-../x-auth-token", "read", std::nullopt); }),
            "Chave de sessão inválida");
}

}  // namespace
}  // namespace vexul
