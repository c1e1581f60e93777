// The minisign reader and check: signatures made by `minisign` itself and built by hand, each
// refusal in the order the check makes them.
#include "updates/minisign.h"

#include "config/deployment_settings.h"
#include "support/failure.h"
#include "updates/update_settings.h"

#include "common/subprocess.h"
#include "common/temp_dir.h"
#include "fakes/minisign_signer.h"

#include <gtest/gtest.h>

#include <fstream>

namespace vexul {
namespace minisign_test {
namespace {

namespace fs = std::filesystem;
using testing::base64;

// Used only by the test that compares with the real tool, which first asserts that this path
// exists, so an absent package is reported as that and not as a bad signature.
constexpr const char* minisign_exe = "/usr/bin/minisign";

// Binary mode hands the bytes over unchanged. A file that cannot be opened gives an empty string,
// not an error.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Turns the outcome into text that a test can compare: the Failure's message, or "" when
// verify_package returns. Leaving out `version` passes nullopt, so only the key, the package and
// the trusted comment are judged. An exception of another type is not caught and fails the test.
std::string refusal(std::string_view bytes, const std::string& signature, const std::string& key,
                    std::optional<std::string> version = std::nullopt) {
  try {
    minisign::verify_package(bytes, signature, key, version);
  } catch (const Failure& failure) {
    return failure.what();
  }
  return "";
}

// minisign's own files for `bytes`, signed with a new key pair (no password).
struct CliSignature {
  // Base64 of the whole .pub file, its comment line included, and not just of the key line inside
  // it. The signature below is wrapped the same way.
  std::string key_base64;
  std::string signature_base64;
};

// The key pair must exist before the signing run, which reads key.sec. Each call makes its own
// pair, so two results can never be checked against each other's key. The files are returned as
// text, so nothing the caller holds points into the temporary folder.
CliSignature sign_with_minisign(const std::string& bytes, const std::string& trusted_comment, bool legacy) {
  testing::TempDir dir;
  const auto run = [&](std::vector<std::string> args) {
    auto result = testing::run_process(minisign_exe, args);
    // A failed run is reported with minisign's own error output, but the function goes on: the
    // caller then gets whatever files exist, perhaps empty strings.
    EXPECT_EQ(result.exit_code, 0) << result.err;
  };
  // -W leaves the secret key without a password; otherwise this run and the signing run would both
  // stop to ask for one.
  run({"-G", "-p", (dir / "key.pub").string(), "-s", (dir / "key.sec").string(), "-W"});
  // The stream is a temporary, closed at the end of this statement, so the whole package is on
  // disk before minisign reads it.
  std::ofstream(dir / "pacote.zip", std::ios::binary) << bytes;
  std::vector<std::string> sign = {
      "-S", "-s", (dir / "key.sec").string(), "-m", (dir / "pacote.zip").string(), "-t", trusted_comment};
  // Selects the older format, which signs the file's bytes directly instead of their hash; it is
  // read back below as `prehashed` false.
  if (legacy) sign.push_back("-l");
  run(sign);
  // minisign writes the signature next to the signed file, under the same name with .minisig
  // added.
  return {base64(read_file(dir / "key.pub")), base64(read_file(dir / "pacote.zip.minisig"))};
}

TEST(Minisign, SignaturesMadeByMinisignItselfAreAccepted) {
  ASSERT_TRUE(fs::exists(minisign_exe)) << "Debian's minisign is one of the test packages";
  const std::string bytes = "conteúdo do pacote\n" + std::string(100'000, 'x');
  for (bool legacy : {false, true}) {
    // The signed field says v1.2.3+b.7 and the check below asks for 1.2.3+b.7, so this also covers
    // the dropped "v".
    const auto signed_by_cli = sign_with_minisign(bytes, "timestamp:1\tversion:v1.2.3+b.7\tfile:pacote.zip", legacy);
    const auto signature = minisign::read_signature(signed_by_cli.signature_base64);
    EXPECT_EQ(signature.prehashed, !legacy);
    EXPECT_EQ(refusal(bytes, signed_by_cli.signature_base64, signed_by_cli.key_base64, "1.2.3+b.7"), "") << legacy;
    EXPECT_EQ(refusal(bytes, signed_by_cli.signature_base64, signed_by_cli.key_base64, "1.2.3"),
              minisign::version_mismatch)
        << "build metadata is part of the version";
    // No version is passed, so the one added byte is the only thing left to refuse.
    EXPECT_EQ(refusal(bytes + "!", signed_by_cli.signature_base64, signed_by_cli.key_base64),
              minisign::package_mismatch);
  }
}

// Rows with a single fault show which answer belongs to it. Rows with two show the order: key
// before package, package before trusted comment, and both of those before the version.
TEST(Minisign, TheCheckRefusesInItsOrder) {
  const testing::MinisignKey key;
  const testing::MinisignKey other;
  const std::string bytes = "pacote";
  const std::string comment = "timestamp:1\tversion:2.0.0";
  const auto good = key.sign_file(bytes, comment);
  // The pieces of a good signature, which the helpers below put together again with one of them
  // changed.
  const auto parts = minisign::read_signature_file(good);

  // Keeps both signatures and changes only the text: the package still verifies, but the global
  // signature no longer covers the comment.
  auto edited_comment = [&](std::string_view text) {
    return base64(testing::signature_file("ED", key.key_id(), parts.signature, text, parts.global_signature));
  };
  // "EX" is no known algorithm and is refused as such. "Ed" is known but means unhashed, so a
  // signature made over the hash fails as a package mismatch.
  auto with_algorithm = [&](std::string_view algorithm) {
    return base64(testing::signature_file(algorithm, key.key_id(), parts.signature, comment, parts.global_signature));
  };
  // Signs package and comment afresh, so both signatures hold and only the version rule can object
  // to the text.
  auto signed_comment = [&](std::string_view text) { return key.signature_base64(bytes, text); };
  struct Case {
    const char* label;
    std::string bytes;
    std::string signature;
    std::string pubkey;
    std::optional<std::string> version;
    std::string_view refusal;  // empty: accepted
  };
  // Fields are separated by tabs, and the name must start the field: "old version:2.0.0" holds no
  // version. Of two version fields the first counts, and "vv2.0.0" matches 2.0.0 because repeated
  // leading v's are dropped. "2.0" is refused for lacking its third number. The three-line
  // signature lacks the global signature line. The 42 bytes of 'Z' have the length of a public key
  // (2 for the algorithm, 8 for the key id, 32 for the key) but begin with "ZZ", not "Ed".
  const Case cases[] = {
      {"prehashed", bytes, base64(good), key.public_key_base64(), "2.0.0", ""},
      {"plain", bytes, key.signature_base64(bytes, comment, false), key.public_key_base64(), "2.0.0", ""},
      {"version not asked", bytes, signed_comment("no version"), key.public_key_base64(), std::nullopt, ""},
      {"first version field wins", bytes, signed_comment("a\tversion:vv2.0.0\tversion:3.0.0"), key.public_key_base64(),
       "2.0.0", ""},
      {"other algorithm", bytes, with_algorithm("EX"), key.public_key_base64(), "2.0.0", minisign::algorithm_refused},
      {"other key", bytes, base64(other.sign_file(bytes, comment)), key.public_key_base64(), "2.0.0",
       minisign::other_key},
      {"tampered package", "pacotf", base64(good), key.public_key_base64(), "2.0.0", minisign::package_mismatch},
      {"algorithm changed to plain", bytes, with_algorithm("Ed"), key.public_key_base64(), "2.0.0",
       minisign::package_mismatch},
      {"edited trusted comment", bytes, edited_comment("timestamp:1\tversion:3.0.0"), key.public_key_base64(), "3.0.0",
       minisign::comment_mismatch},
      {"another version signed", bytes, signed_comment("version:2.0.1"), key.public_key_base64(), "2.0.0",
       minisign::version_mismatch},
      {"no version field", bytes, signed_comment("timestamp:1"), key.public_key_base64(), "2.0.0",
       minisign::version_mismatch},
      {"version field not a version", bytes, signed_comment("version:2.0"), key.public_key_base64(), "2.0.0",
       minisign::version_mismatch},
      {"a field that only contains version:", bytes, signed_comment("old version:2.0.0"), key.public_key_base64(),
       "2.0.0", minisign::version_mismatch},
      // Two faults at once: the first in the check's order is the answer.
      {"other key and tampered package", "pacotf", base64(other.sign_file(bytes, comment)), key.public_key_base64(),
       "2.0.0", minisign::other_key},
      {"tampered package and edited trusted comment", "pacotf", edited_comment("timestamp:1\tversion:3.0.0"),
       key.public_key_base64(), "3.0.0", minisign::package_mismatch},
      {"tampered package and another version signed", "pacotf", signed_comment("version:2.0.1"),
       key.public_key_base64(), "2.0.0", minisign::package_mismatch},
      {"edited trusted comment naming another version", bytes, edited_comment("timestamp:1\tversion:3.0.0"),
       key.public_key_base64(), "2.0.0", minisign::comment_mismatch},
      {"signature not base64", bytes, "@@@", key.public_key_base64(), "2.0.0", minisign::signature_invalid},
      {"signature of three lines", bytes, base64("untrusted comment: x\nabc\ntrusted comment: y\n"),
       key.public_key_base64(), "2.0.0", minisign::signature_invalid},
      {"key not base64", bytes, base64(good), "@@@", "2.0.0", minisign::key_invalid},
      {"key of another algorithm", bytes, base64(good),
       base64("untrusted comment: k\n" + base64(std::string(42, 'Z')) + "\n"), "2.0.0", minisign::key_invalid},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refusal(c.bytes, c.signature, c.pubkey, c.version), c.refusal) << c.label;
  }
}

// A key that could not be read would turn every update into key_invalid, however good its
// signature, so a build configured with one fails here.
TEST(Minisign, TheCompiledInKeyIsAMinisignPublicKey) {
  // The deployment key this tree was built with, as the product's update section carries it.
  const std::string compiled_in = deployment::update_pubkey;
  EXPECT_EQ(update_settings::built_in_section()["pubkey"], compiled_in);
  EXPECT_TRUE(minisign::read_public_key(compiled_in)) << compiled_in;
}

}  // namespace
}  // namespace minisign_test
}  // namespace vexul
