/*
 * Decodes minisign keys and signatures and checks package bytes against them. The full path is
 * verify_package, which turns the key text into a PublicKey and the signature text into a
 * Signature, then hands both to verify. A malformed key comes back as an empty optional, while a
 * malformed signature throws a Failure at once. No state is kept between calls, and verify returns
 * normally only when its checks have all passed.
 */
#include "updates/minisign.h"

#include "support/failure.h"
#include "support/semver.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace vexul::minisign {

namespace {

// Strict decoding: padding is required and no character is skipped, so a stray line feed fails.
// The buffer leaves spare room: 56 characters reserve 45 bytes for the 42 they hold.
std::optional<std::string> base64_decode(std::string_view text) {
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium reports success even when it stopped early at a foreign
  // character, hence the comparison with the end of the text.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

// Lines split at line feeds, a carriage return before one dropped; empty lines at the end dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into the caller's text, which has to outlive them. "a\r\n\nb\n\n" gives "a",
  // "" and "b": an empty line in the middle still counts.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// Reads N bytes without a check, so callers establish the size of the source first.
template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& target, std::string_view bytes) {
  std::memcpy(target.data(), bytes.data(), N);
}

constexpr std::string_view untrusted_prefix = "untrusted comment: ";
constexpr std::string_view trusted_prefix = "trusted comment: ";

[[noreturn]] void refuse(std::string_view message) { throw Failure(std::string(message)); }

}  // namespace

std::optional<PublicKey> read_public_key(std::string_view base64_file) {
  const auto file = base64_decode(base64_file);
  if (!file) return std::nullopt;
  const auto lines = lines_of(*file);
  if (lines.size() != 2 || !lines[0].starts_with(untrusted_prefix)) return std::nullopt;
  const auto key_line = base64_decode(lines[1]);
  // 42 is 2 bytes of algorithm, 8 of key id and 32 of key, which keeps the fixed offsets below in
  // range.
  if (!key_line || key_line->size() != 42 || key_line->substr(0, 2) != "Ed") return std::nullopt;
  PublicKey key;
  copy_into(key.key_id, std::string_view(*key_line).substr(2, 8));
  copy_into(key.key, std::string_view(*key_line).substr(10, 32));
  return key;
}

Signature read_signature_file(std::string_view text) {
  const auto lines = lines_of(text);
  if (lines.size() != 4 || !lines[0].starts_with(untrusted_prefix) || !lines[2].starts_with(trusted_prefix)) {
    refuse(signature_invalid);
  }
  const auto signature_line = base64_decode(lines[1]);
  if (!signature_line || signature_line->size() != 74) refuse(signature_invalid);
  const std::string_view algorithm = std::string_view(*signature_line).substr(0, 2);
  // The two accepted marks differ in case alone, so this comparison has to stay case-sensitive. A
  // line of the wrong length was already refused above, whatever its mark.
  if (algorithm != "ED" && algorithm != "Ed") refuse(algorithm_refused);
  const auto global = base64_decode(lines[3]);
  if (!global || global->size() != 64) refuse(signature_invalid);
  Signature signature;
  signature.prehashed = algorithm == "ED";
  copy_into(signature.key_id, std::string_view(*signature_line).substr(2, 8));
  copy_into(signature.signature, std::string_view(*signature_line).substr(10, 64));
  signature.trusted_comment = std::string(lines[2].substr(trusted_prefix.size()));
  copy_into(signature.global_signature, *global);
  return signature;
}

Signature read_signature(std::string_view base64_file) {
  const auto file = base64_decode(base64_file);
  if (!file) refuse(signature_invalid);
  return read_signature_file(*file);
}

// "timestamp:1\tversion:v1.2.3" gives "1.2.3": the first field fails the prefix test, the text
// moves past the tab, and the second one matches.
std::optional<std::string> signed_version(std::string_view trusted_comment) {
  for (;;) {
    const auto end = trusted_comment.find('\t');
    auto field = trusted_comment.substr(0, end);
    if (field.starts_with("version:")) {
      field.remove_prefix(8);
      while (field.starts_with('v')) field.remove_prefix(1);
      return std::string(field);
    }
    if (end == std::string_view::npos) return std::nullopt;
    trusted_comment.remove_prefix(end + 1);
  }
}

void verify(std::string_view bytes, const Signature& signature, const PublicKey& key,
            const std::optional<std::string>& expected_version) {
  // sodium_init returns 1 when the library is already initialised, so repeated calls pass and a
  // negative result alone is a failure.
  if (sodium_init() < 0) refuse(signature_invalid);
  // The id merely names a key and proves nothing; comparing it first gives a wrong key its own
  // message instead of a mismatch.
  if (signature.key_id != key.key_id) refuse(other_key);
  std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
  const unsigned char* message = reinterpret_cast<const unsigned char*>(bytes.data());
  unsigned long long message_size = bytes.size();
  // For a prehashed signature the signed message is the 64-byte digest, so pointer and size must
  // be switched together.
  if (signature.prehashed) {
    crypto_generichash(digest.data(), digest.size(), message, message_size, nullptr, 0);
    message = digest.data();
    message_size = digest.size();
  }
  if (crypto_sign_verify_detached(signature.signature.data(), message, message_size, key.key.data()) != 0) {
    refuse(package_mismatch);
  }
  // The global signature covers the 64 raw signature bytes followed directly by the comment text,
  // without its "trusted comment: " prefix.
  std::string signed_text(signature.signature.begin(), signature.signature.end());
  signed_text += signature.trusted_comment;
  if (crypto_sign_verify_detached(signature.global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(signed_text.data()), signed_text.size(),
                                  key.key.data()) != 0) {
    refuse(comment_mismatch);
  }
  // The version is read from the comment only now, after the global signature has vouched for that
  // text.
  if (!expected_version) return;
  const auto named = signed_version(signature.trusted_comment);
  const auto named_version = named ? semver::parse(*named) : std::nullopt;
  const auto expected = semver::parse(*expected_version);
  // Equal in every part, build metadata included: the grammar has one spelling per version.
  if (!named_version || !expected || named_version->text() != expected->text()) refuse(version_mismatch);
}

void verify_package(std::string_view bytes, std::string_view base64_signature, std::string_view base64_key,
                    const std::optional<std::string>& expected_version) {
  // The key is read before the signature, so when both are malformed the key's message is the one
  // reported.
  const auto key = read_public_key(base64_key);
  if (!key) refuse(key_invalid);
  verify(bytes, read_signature(base64_signature), *key, expected_version);
}

}  // namespace vexul::minisign
