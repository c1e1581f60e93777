/*
 * Creates throwaway Ed25519 keys and writes public keys and signatures in minisign's text format,
 * using libsodium. A key signs the content, or its hash, and then signs that signature together
 * with the trusted comment; signature_file() lays the parts out as text. The base64 variants
 * encode the whole text once more, so it fits in a single string.
 */
#include "fakes/minisign_signer.h"

#include <sodium.h>

#include <stdexcept>

namespace vexul::testing {

namespace {

std::string as_text(const std::uint8_t* data, std::size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

}  // namespace

std::string base64(std::string_view bytes) {
  // The length macro counts the terminator: 3 bytes need 5 characters here, and 4 remain after the
  // resize.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

std::string base64_decode(std::string_view text) {
  std::string out(text.size(), '\0');
  std::size_t length = 0;
  // Decoded data is never longer than its text, so the buffer suffices. Newlines are skipped, and
  // with no end pointer any other trailing character is an error: "QUJD\n" gives "ABC".
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), "\n",
                        &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    throw std::runtime_error("not base64");
  }
  out.resize(length);
  return out;
}

MinisignKey::MinisignKey() {
  // A repeated call returns 1, not an error, so any number of keys can be made.
  if (sodium_init() < 0) throw std::runtime_error("libsodium");
  crypto_sign_keypair(public_key_.data(), secret_key_.data());
  randombytes_buf(key_id_.data(), key_id_.size());
}

std::string MinisignKey::public_key_file() const {
  std::string hex_id;
  static constexpr char hex[] = "0123456789ABCDEF";
  // The comment shows the id as a little-endian number, last byte first: bytes 01 to 08 print as
  // 0807060504030201. The key line below keeps the stored order.
  for (auto it = key_id_.rbegin(); it != key_id_.rend(); ++it) {
    hex_id += hex[*it >> 4];
    hex_id += hex[*it & 15];
  }
  // 2 + 8 + 32 = 42 bytes, which encode to 56 characters without padding.
  const std::string key_line = "Ed" + as_text(key_id_.data(), 8) + as_text(public_key_.data(), 32);
  return "untrusted comment: minisign public key " + hex_id + "\n" + base64(key_line) + "\n";
}

std::string MinisignKey::public_key_base64() const { return base64(public_key_file()); }

std::array<std::uint8_t, 64> MinisignKey::raw_sign(std::string_view message) const {
  std::array<std::uint8_t, 64> signature{};
  crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size(), secret_key_.data());
  return signature;
}

std::string MinisignKey::sign_file(std::string_view bytes, std::string_view trusted_comment, bool prehashed) const {
  std::string message(bytes);
  // Prehashed mode signs the 64-byte BLAKE2b digest instead of the content; the "ED" or "Ed" tag
  // tells a verifier which was signed.
  if (prehashed) {
    std::array<unsigned char, 64> digest{};
    crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                       nullptr, 0);
    message = as_text(digest.data(), digest.size());
  }
  const auto signature = raw_sign(message);
  // Binds the trusted comment to this signature, so changing either one breaks the check. It
  // covers the raw 64 bytes and the comment text without its "trusted comment: " label, and is not
  // prehashed.
  const auto global = raw_sign(as_text(signature.data(), 64) + std::string(trusted_comment));
  return signature_file(prehashed ? "ED" : "Ed", key_id_, signature, trusted_comment, global);
}

std::string MinisignKey::signature_base64(std::string_view bytes, std::string_view trusted_comment,
                                          bool prehashed) const {
  return base64(sign_file(bytes, trusted_comment, prehashed));
}

std::string signature_file(std::string_view algorithm, const std::array<std::uint8_t, 8>& key_id,
                           const std::array<std::uint8_t, 64>& signature, std::string_view trusted_comment,
                           const std::array<std::uint8_t, 64>& global_signature) {
  // Takes the parts as given and checks nothing, so mismatched ones can be combined. The line
  // holds 2 + 8 + 64 = 74 bytes, or 100 characters.
  const std::string line = std::string(algorithm) + as_text(key_id.data(), 8) + as_text(signature.data(), 64);
  return "untrusted comment: signature from minisign secret key\n" + base64(line) +
         "\ntrusted comment: " + std::string(trusted_comment) + "\n" + base64(as_text(global_signature.data(), 64)) +
         "\n";
}

}  // namespace vexul::testing
