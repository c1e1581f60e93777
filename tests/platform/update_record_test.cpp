// The update record and the entry state it loads: the reader's rules, the version rule, the
// outcome of a check and the record write.
#include "platform/update_entry.h"
#include "support/semver.h"

#include "common/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace vexul {
namespace update_record_test {
namespace {

namespace fs = std::filesystem;
using update_entry::UpdateCheckOutcome;
using update_entry::UpdateEntryState;

// Both stand-alone channels have 64 characters, the length update_channel produces, and differ
// from each other throughout.
const std::string channel(64, 'a');
const std::string other_channel(64, 'b');

// The version member is inserted as raw JSON, so callers supply the quotes themselves or pass
// null. Member order and spacing match what serialize_update_record writes, which lets tests
// compare whole files with this text.
std::string record(const std::string& version_member, const std::string& channel_text = channel) {
  return "{\"schema\":1,\"channel\":\"" + channel_text + "\",\"version\":" + version_member + "}";
}

// The stream is a temporary, closed at the end of the statement, so the bytes are on file before
// the caller goes on.
void write_file(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// A missing file reads as an empty string, the same as an empty one.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// An empty result means that no Failure was thrown; any other exception escapes to the test
// framework.
std::string failure_of(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const Failure& failure) {
    return failure.what();
  }
  return "";
}

TEST(SemanticVersion, ParsesOnlyTheStrictGrammarAndOrdersByPrecedence) {
  for (const char* good : {"0.2.19", "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-0.3.7", "1.0.0-x.7.z.92",
                           "1.0.0+20130313144700", "1.0.0-beta+exp.sha.5114f85", "1.0.0+001", "1.0.0-alpha-a.b-c"}) {
    auto parsed = semver::parse(good);
    ASSERT_TRUE(parsed) << good;
    // The text must come back unchanged, build metadata and its leading zeros included, because
    // versions are stored and shown as text.
    EXPECT_EQ(parsed->text(), good);
  }
  // Numeric parts must fit 64 unsigned bits: 18446744073709551616 is 2^64 and is refused, while
  // 2^64 - 1 closes the ascending list below. Leading zeros are refused in the core and in numeric
  // pre-release parts, yet allowed in build metadata, as 1.0.0+001 shows above.
  for (const char* bad :
       {"", "1", "1.2", "1.2.3.4", "v1.2.3", "01.2.3", "1.02.3", "1.2.03", "1.2.3-", "1.2.3+", "1.2.3-01", "1.2.3-a..b",
        "1.2.3+a..b", " 1.2.3", "1.2.3 ", "1.2.3-ä", "18446744073709551616.0.0", "-1.2.3"}) {
    EXPECT_FALSE(semver::parse(bad)) << bad;
  }
  // Each version ranks strictly above the one before it.
  const char* ascending[] = {"1.0.0-alpha",
                             "1.0.0-alpha.1",
                             "1.0.0-alpha.beta",
                             "1.0.0-beta",
                             "1.0.0-beta.2",
                             "1.0.0-beta.11",
                             "1.0.0-rc.1",
                             "1.0.0",
                             "1.0.0+1",
                             "1.0.0+2",
                             "1.0.0+10",
                             "1.0.0+a",
                             "1.0.1",
                             "1.1.0",
                             "2.0.0",
                             "18446744073709551615.0.0"};
  // Checking neighbours is enough to pin the whole list. Numeric parts compare as numbers, so
  // beta.2 comes before beta.11 and +2 before +10. Build metadata takes part in the order here,
  // although the SemVer standard ignores it for precedence.
  for (std::size_t i = 1; i < std::size(ascending); ++i) {
    EXPECT_TRUE(semver::compare(*semver::parse(ascending[i - 1]), *semver::parse(ascending[i])) < 0)
        << ascending[i - 1] << " < " << ascending[i];
  }
}

// The parser judges shape only. A schema of 0 or 255 and a channel of "x" are accepted here,
// because comparing them with the expected values belongs to read_update_record.
TEST(UpdateRecord, ReaderAcceptsTheRecordInAnyOrderAndRefusesEveryOtherShape) {
  struct Case {
    std::string text;
    std::optional<update_entry::Saved> saved;
  };
  const update_entry::Saved one{1, channel, "0.3.0"};
  // An absent version and a null one both give an empty version. Schema must be an integer from 0
  // to 255, so 256, -1, 1.0 and "1" are refused. Unknown members are skipped, but a repeated known
  // member, a byte order mark, trailing text or invalid UTF-8 refuses the whole record.
  const Case cases[] = {
      {record("\"0.3.0\""), one},
      {"{\"version\":\"0.3.0\",\"channel\":\"" + channel + "\",\"schema\":1}", one},
      {" \t\r\n" + record("\"0.3.0\"") + "\n", one},
      {record("null"), update_entry::Saved{1, channel, std::nullopt}},
      {"{\"schema\":1,\"channel\":\"" + channel + "\"}", update_entry::Saved{1, channel, std::nullopt}},
      {"{\"schema\":1,\"channel\":\"" + channel + "\",\"version\":\"0.3.0\",\"note\":{\"x\":[1]}}", one},
      {"{\"schema\":0,\"channel\":\"x\"}", update_entry::Saved{0, "x", std::nullopt}},
      {"{\"schema\":255,\"channel\":\"x\"}", update_entry::Saved{255, "x", std::nullopt}},
      {"{\"schema\":256,\"channel\":\"x\"}", std::nullopt},
      {"{\"schema\":-1,\"channel\":\"x\"}", std::nullopt},
      {"{\"schema\":1.0,\"channel\":\"x\"}", std::nullopt},
      {"{\"schema\":\"1\",\"channel\":\"x\"}", std::nullopt},
      {"{\"channel\":\"x\"}", std::nullopt},
      {"{\"schema\":1}", std::nullopt},
      {"{\"schema\":1,\"channel\":7}", std::nullopt},
      {"{\"schema\":1,\"channel\":\"x\",\"version\":3}", std::nullopt},
      {"{\"schema\":1,\"channel\":\"x\",\"channel\":\"x\"}", std::nullopt},
      {"{\"schema\":1,\"schema\":1,\"channel\":\"x\"}", std::nullopt},
      {"\xEF\xBB\xBF" + record("null"), std::nullopt},
      {record("null") + "x", std::nullopt},
      {record("null") + record("null"), std::nullopt},
      {"[" + record("null") + "]", std::nullopt},
      {"{\"schema\":1,\"channel\":\"\xC3\x28\"}", std::nullopt},
      {"{\"schema\":1,\"channel\":\"x\"", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(update_entry::parse_update_record(c.text), c.saved) << c.text;
  // Writing has one fixed form: schema, channel, version, without spaces. A missing version is
  // written as an explicit null, not left out.
  EXPECT_EQ(update_entry::serialize_update_record(one), record("\"0.3.0\""));
  EXPECT_EQ(update_entry::serialize_update_record({1, channel, std::nullopt}), record("null"));
}

// Gives each test its own folder with no record in it. The folder member must stay declared before
// the path, since members are initialised in declaration order and the path is built from it.
class UpdateRecordFile : public ::testing::Test {
 protected:
  testing::TempDir dir;
  fs::path path = dir.path() / "update-required.json";

  // Loads the state as a program start would, always for the first channel; tests call it again to
  // see what the next start finds.
  UpdateEntryState read(const std::string& installed = "0.2.19") {
    return update_entry::read_update_record(installed, channel, path);
  }
};

TEST_F(UpdateRecordFile, StartUpReadsWhatTheRecordSays) {
  struct Case {
    const char* label;
    std::optional<std::string> bytes;  // none: no file
    std::optional<std::string> registered;
    std::optional<std::string> error;
  };
  // Trailing spaces are valid JSON, so the padded record differs from a good one in size alone.
  // The record has 107 bytes, so 3989 spaces bring it to 4096; one more space makes it too long.
  const std::string at_limit = record("\"0.3.0\"") + std::string(4096 - record("\"0.3.0\"").size(), ' ');
  // Rows with neither a version nor an error show that a record which is absent, null, equal to or
  // older than the installed version demands nothing. A newer one is registered, and an unusable
  // one gives an error without a version.
  const Case cases[] = {
      {"no file", std::nullopt, std::nullopt, std::nullopt},
      {"newer version", record("\"0.3.0\""), "0.3.0", std::nullopt},
      {"exactly 4096 bytes", at_limit, "0.3.0", std::nullopt},
      {"4097 bytes", at_limit + " ", std::nullopt, "Registro de atualização inválido."},
      {"no version", record("null"), std::nullopt, std::nullopt},
      {"the installed version", record("\"0.2.19\""), std::nullopt, std::nullopt},
      {"an older version", record("\"0.2.18\""), std::nullopt, std::nullopt},
      {"pre-release of the installed", record("\"0.2.19-rc.1\""), std::nullopt, std::nullopt},
      {"build metadata counts as newer", record("\"0.2.19+b\""), "0.2.19+b", std::nullopt},
      {"leading v", record("\"v1.2.3\""), std::nullopt, "Versão inválida no canal de atualizações."},
      {"schema 2", "{\"schema\":2,\"channel\":\"" + channel + "\",\"version\":\"0.3.0\"}", std::nullopt,
       "O canal da atualização registrada precisa ser conferido."},
      {"another channel", record("\"0.3.0\"", other_channel), std::nullopt,
       "O canal da atualização registrada precisa ser conferido."},
      {"schema 256", "{\"schema\":256,\"channel\":\"" + channel + "\"}", std::nullopt,
       "Registro de atualização inválido."},
      {"schema as text", "{\"schema\":\"1\",\"channel\":\"" + channel + "\"}", std::nullopt,
       "Registro de atualização inválido."},
      {"channel missing", "{\"schema\":1,\"version\":\"0.3.0\"}", std::nullopt, "Registro de atualização inválido."},
      {"extra members", "{\"schema\":1,\"extra\":true,\"channel\":\"" + channel + "\",\"version\":\"0.3.0\"}", "0.3.0",
       std::nullopt},
      {"channel twice", "{\"schema\":1,\"channel\":\"" + channel + "\",\"channel\":\"" + channel + "\"}", std::nullopt,
       "Registro de atualização inválido."},
  };
  for (const auto& c : cases) {
    // Removing a file that does not exist is not an error, so the first row works too, and no row
    // sees the bytes of the one before.
    fs::remove(path);
    if (c.bytes) write_file(path, *c.bytes);
    const auto state = read();
    // Even an unreadable record leaves the state configured with its path set, so a later check
    // still knows where to write.
    EXPECT_TRUE(state.configured) << c.label;
    EXPECT_FALSE(state.checked || state.check_running || state.installing) << c.label;
    EXPECT_EQ(state.record_path, path) << c.label;
    EXPECT_EQ(state.registered_version, c.registered) << c.label;
    EXPECT_EQ(state.error, c.error) << c.label;
    EXPECT_EQ(state.registration_failed, c.error.has_value()) << c.label;
    // A failed read never touches the file.
    if (c.bytes) {
      EXPECT_EQ(read_file(path), *c.bytes) << c.label;
    }
  }
}

TEST_F(UpdateRecordFile, ALinkAsTheRecordIsRefusedWhereverItPoints) {
  const fs::path real = dir.path() / "elsewhere.json";
  write_file(real, record("\"0.3.0\""));
  // The link leads to a valid record of a newer version, so the refusal can only be due to the
  // link itself.
  fs::create_symlink(real, path);
  auto state = read();
  EXPECT_EQ(state.error, "Registro de atualização inválido.");
  EXPECT_TRUE(state.registration_failed);
  EXPECT_FALSE(state.registered_version);

  // Lowering the flag shows that the refusal below does not rest on the mark left by the failed
  // read: recording meets the link again and stops.
  state.registration_failed = false;
  EXPECT_EQ(update_entry::record_update_check_result(state, UpdateCheckOutcome::none()),
            "Registro de atualização inválido.");
  // Had the write followed the link, this file would now hold a null version.
  EXPECT_EQ(read_file(real), record("\"0.3.0\""));
  // The two entries are the link and the file it points to.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2) << "no temporary file";

  fs::remove(path);
  fs::create_directory(path);
  // A folder in the record's place gets a different text from a link or a malformed record:
  // unavailable, not invalid.
  EXPECT_EQ(read().error, "Registro de atualização indisponível.");
}

TEST(UpdateVersions, IsNewerVersionComparesSemanticVersionsOnly) {
  EXPECT_TRUE(update_entry::is_newer_version("0.2.20", "0.2.19"));
  EXPECT_TRUE(update_entry::is_newer_version("1.0.0+b", "1.0.0"));
  EXPECT_TRUE(update_entry::is_newer_version("1.2.0", "1.2.0-beta.1"));
  EXPECT_FALSE(update_entry::is_newer_version("1.2.0-beta.1", "1.2.0"));
  EXPECT_FALSE(update_entry::is_newer_version("0.2.19", "0.2.19"));
  EXPECT_FALSE(update_entry::is_newer_version("0.2.18", "0.2.19"));
  // The text tells which argument was at fault: this one for the candidate, the next for the
  // installed version.
  EXPECT_EQ(failure_of([] { update_entry::is_newer_version("v0.3.0", "0.2.19"); }),
            "Versão inválida no canal de atualizações.");
  EXPECT_EQ(failure_of([] { update_entry::is_newer_version("0.3.0", "0.2"); }), "Versão instalada inválida.");
  // The candidate is read first.
  EXPECT_EQ(failure_of([] { update_entry::is_newer_version("x", "y"); }), "Versão inválida no canal de atualizações.");
}

// One state passes through all the outcomes in turn, so each step starts from what the last one
// left in memory and on disk. The returned text reports trouble in handling the outcome, while
// state.error holds what the state shows afterwards.
TEST_F(UpdateRecordFile, CheckOutcomesMoveTheStateAndTheRecordTogether) {
  auto state = read();
  // A newer version is registered and written.
  EXPECT_EQ(update_entry::record_update_check_result(state, UpdateCheckOutcome::announced("0.3.0")), std::nullopt);
  EXPECT_TRUE(state.checked);
  EXPECT_EQ(state.registered_version, "0.3.0");
  EXPECT_EQ(read_file(path), record("\"0.3.0\""));
  EXPECT_EQ(read().registered_version, "0.3.0") << "the next start reads it back";

  // A failed check keeps the version, stores its text and leaves the record alone.
  state.registration_failed = true;
  // The check failed, yet nothing is returned: its text was stored as intended, and only a problem
  // in recording would come back.
  EXPECT_EQ(update_entry::record_update_check_result(state, UpdateCheckOutcome::failed("sem rede")), std::nullopt);
  EXPECT_EQ(state.registered_version, "0.3.0");
  EXPECT_EQ(state.error, "sem rede");
  EXPECT_TRUE(state.registration_failed) << "kept as it was";
  EXPECT_EQ(read_file(path), record("\"0.3.0\""));

  // Refused announcements leave everything but the error as it was.
  state.check_running = true;
  // 0.2.19 is the installed version, so an announcement of it is not newer and is refused. The
  // returned text and the one kept in the state differ on purpose of the caller seeing the precise
  // cause.
  EXPECT_EQ(update_entry::record_update_check_result(state, UpdateCheckOutcome::announced("0.2.19")),
            "Versão inválida no canal.");
  EXPECT_FALSE(state.check_running);
  EXPECT_EQ(state.error, "O canal anunciou uma versão inválida.");
  EXPECT_EQ(update_entry::record_update_check_result(state, UpdateCheckOutcome::announced("v0.4.0")),
            "Versão inválida no canal de atualizações.");
  EXPECT_EQ(state.error, "O canal anunciou uma versão inválida.");
  EXPECT_EQ(state.registered_version, "0.3.0");
  EXPECT_EQ(read_file(path), record("\"0.3.0\""));

  // No newer version: the record says so and the demand is cleared at once.
  EXPECT_EQ(update_entry::record_update_check_result(state, UpdateCheckOutcome::none()), std::nullopt);
  EXPECT_FALSE(state.registered_version);
  EXPECT_FALSE(state.error);
  EXPECT_FALSE(state.registration_failed);
  EXPECT_EQ(read_file(path), record("null"));

  // 1.0.0+b against 1.0.0 counts as newer.
  UpdateEntryState plain;
  plain.installed_version = "1.0.0";
  EXPECT_EQ(update_entry::record_update_check_result(plain, UpdateCheckOutcome::announced("1.0.0+b")), std::nullopt);
  EXPECT_EQ(plain.registered_version, "1.0.0+b") << "without a record path nothing is written";
}

// Memory and disk may part when a write fails, and the direction depends on the outcome. A newly
// announced version stays demanded although it was not saved, whereas an existing demand is not
// lifted until the record saying so has been written.
TEST_F(UpdateRecordFile, AFailedWriteKeepsTheNewVersionRegisteredAndTheOldRecordOnDisk) {
  write_file(path, record("null"));
  auto state = read();
  // A folder where the record is cannot be renamed over: the write's last step fails.
  fs::remove(path);
  // The state was read while the path still held a plain file, so the folder is met only when the
  // new record is put in place.
  fs::create_directory(path);
  EXPECT_EQ(update_entry::record_update_check_result(state, UpdateCheckOutcome::announced("0.3.0")),
            "Não foi possível confirmar o registro da atualização.");
  EXPECT_EQ(state.registered_version, "0.3.0");
  EXPECT_TRUE(state.registration_failed);
  EXPECT_EQ(state.error, "Não foi possível confirmar o registro da atualização.");
  EXPECT_TRUE(fs::is_directory(path));
  // The one entry left is the folder standing at the record's path.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1) << "temporary removed";

  // A folder that is gone: the temporary file cannot be made.
  state.record_path = dir.path() / "gone" / "update-required.json";
  EXPECT_EQ(update_entry::record_update_check_result(state, UpdateCheckOutcome::none()),
            "Não foi possível registrar a atualização neste computador.");
  // The outcome was "no newer version", but it could not be recorded. Clearing the demand in
  // memory alone would let it return at the next start, so it stays.
  EXPECT_EQ(state.registered_version, "0.3.0");

  // Files left by an interrupted write are neither reused nor removed.
  fs::remove(path);
  state.record_path = path;
  // The leftover sits beside the record under a temporary-style name with a fixed identifier; the
  // next write has to succeed around it.
  const fs::path leftover = dir.path() / "update-required-00000000-0000-4000-8000-000000000000.tmp";
  write_file(leftover, "left");
  EXPECT_EQ(update_entry::record_update_check_result(state, UpdateCheckOutcome::none()), std::nullopt);
  EXPECT_EQ(read_file(leftover), "left");
  EXPECT_EQ(read_file(path), record("null"));
  // The finished record is readable and writable by its owner alone, mode 0600, whatever the mode
  // of the file it replaces.
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST(UpdateChannel, IsTheDigestOfTheCanonicalSection) {
  const nlohmann::json a = nlohmann::json::parse(R"({"pubkey":"k","endpoints":["https://x/producao/latest.json"]})");
  // Same members in the opposite order. nlohmann::json keeps object keys sorted, so both sections
  // serialise to the same text and must give one channel.
  const nlohmann::json b = nlohmann::json::parse(R"({"endpoints":["https://x/producao/latest.json"],"pubkey":"k"})");
  EXPECT_EQ(update_entry::update_channel(a), update_entry::update_channel(b));
  // A SHA-256 digest has 32 bytes, written as 64 hexadecimal digits.
  EXPECT_EQ(update_entry::update_channel(a).size(), 64u);
  // SHA-256 of {"endpoints":["https://x/producao/latest.json"],"pubkey":"k"}, computed apart.
  EXPECT_EQ(update_entry::update_channel(a), "7ced53437d58114a3df4cf5109c2ed15b68ea89e62ecb135e6d718ccf6f741f0");
  nlohmann::json changed = a;
  // Changing the key alone must give another channel, so a record made under the old section no
  // longer matches.
  changed["pubkey"] = "k2";
  EXPECT_NE(update_entry::update_channel(changed), update_entry::update_channel(a));
}

}  // namespace
}  // namespace update_record_test
}  // namespace vexul
