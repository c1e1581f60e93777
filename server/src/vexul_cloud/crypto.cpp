/*
 * Wraps libsodium and libargon2 behind strings, which here hold raw bytes as well as text. Signing
 * and checking a JWT share one HMAC function and the base64url pair, and sealed texts travel in
 * the same encoding. A seal takes its key from the token alone, so token and sealed text are
 * enough to open it. start_crypto belongs before the other calls, since libsodium wants its
 * initialisation first.
 */
#include "vexul_cloud/crypto.h"

#include <argon2.h>
#include <sodium.h>

#include <stdexcept>

namespace vexul::cloud_server {

void start_crypto() {
  // A repeated call returns 1, which is no failure; only a negative result is.
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not start");
}

std::string random_bytes(std::size_t count) {
  std::string out(count, '\0');
  randombytes_buf(out.data(), out.size());
  return out;
}

std::string base64url(std::string_view bytes) {
  const int variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
  // The computed length includes the closing NUL, which the resize below cuts off: one byte
  // encodes to 2 characters in a buffer of 3.
  std::string out(sodium_base64_encoded_len(bytes.size(), variant), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    variant);
  out.resize(std::char_traits<char>::length(out.c_str()));
  return out;
}

std::optional<std::string> from_base64url(std::string_view text) {
  // The 3 spare bytes cover the rounding of the division: 43 characters need 32 bytes and get 35.
  std::string out(text.size() * 3 / 4 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, the decoder may stop at a foreign character and still report success.
  // Comparing `end` with the end of the text refuses such input, "=" padding included.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &length, &end, sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  char hex[crypto_hash_sha256_BYTES * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return hex;
}

bool same_secret(std::string_view a, std::string_view b) {
  // sodium_memcmp needs equal lengths, so these are compared first; its time does not depend on
  // where the contents differ.
  return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string random_uuid() {
  auto bytes = random_bytes(16);
  // The high half of byte 6 becomes the version, 4, and the top two bits of byte 8 the variant,
  // 10: 0xab turns into 0x4b, 0xff into 0xbf.
  bytes[6] = static_cast<char>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<char>((bytes[8] & 0x3f) | 0x80);
  char hex[33];
  sodium_bin2hex(hex, sizeof hex, reinterpret_cast<const unsigned char*>(bytes.data()), 16);
  std::string h(hex);
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20);
}

std::string random_text(std::size_t count, std::string_view alphabet) {
  std::string out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    // randombytes_uniform avoids the bias a plain remainder would give. The alphabet must not be
    // empty, as index 0 is read even then.
    out.push_back(alphabet[randombytes_uniform(static_cast<std::uint32_t>(alphabet.size()))]);
  }
  return out;
}

namespace {
constexpr std::string_view publishable_prefix = "sb_publishable_";
// With 64 characters each one drawn carries 6 bits, 186 for the 31 of a key. The same set checks a
// key's form.
constexpr std::string_view key_alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
}  // namespace

std::string new_publishable_key() { return std::string(publishable_prefix) + random_text(31, key_alphabet); }

bool is_publishable_key(std::string_view key) {
  // The form is 15 + 31 = 46 characters. A match says nothing about whether the key was ever
  // issued.
  if (key.size() != publishable_prefix.size() + 31 || !key.starts_with(publishable_prefix)) return false;
  return key.substr(publishable_prefix.size()).find_first_not_of(key_alphabet) == std::string_view::npos;
}

namespace {

std::string hmac_sha256(std::string_view message, std::string_view secret) {
  crypto_auth_hmacsha256_state state;
  // The init, update and final calls take a secret of any length; libsodium's one-call form
  // expects exactly 32 bytes.
  crypto_auth_hmacsha256_init(&state, reinterpret_cast<const unsigned char*>(secret.data()), secret.size());
  crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(message.data()), message.size());
  std::string mac(crypto_auth_hmacsha256_BYTES, '\0');
  crypto_auth_hmacsha256_final(&state, reinterpret_cast<unsigned char*>(mac.data()));
  return mac;
}

}  // namespace

std::string sign_jwt(const nlohmann::json& claims, std::string_view secret) {
  static const std::string header = base64url(R"({"alg":"HS256","typ":"JWT"})");
  // The signature covers the encoded text, so a verifier works on the token as received and never
  // has to write the JSON out again.
  const std::string signing_input = header + "." + base64url(claims.dump());
  return signing_input + "." + base64url(hmac_sha256(signing_input, secret));
}

// Malformed also stands for a token from the future or of another issuer. An expired token comes
// back with its claims filled in, so a caller must look at the verdict and not at whether there
// are claims.
VerifiedJwt verify_jwt(std::string_view token, std::string_view secret, std::int64_t now,
                       std::optional<std::string_view> issuer) {
  VerifiedJwt out;
  if (token.size() > 8192) return out;
  const auto first = token.find('.');
  // Exactly two dots are required. Without a first one the search must not go on, because npos + 1
  // wraps to 0.
  const auto second = first == std::string_view::npos ? first : token.find('.', first + 1);
  if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos) return out;
  const auto header = from_base64url(token.substr(0, first));
  const auto payload = from_base64url(token.substr(first + 1, second - first - 1));
  const auto signature = from_base64url(token.substr(second + 1));
  if (!header || !payload || !signature) return out;
  const auto header_json = nlohmann::json::parse(*header, nullptr, false);
  // The algorithm is fixed here and not chosen by the token: one naming "none" stops before its
  // signature is looked at.
  if (!header_json.is_object() || header_json.value("alg", nlohmann::json()) != "HS256") return out;
  if (!same_secret(*signature, hmac_sha256(token.substr(0, second), secret))) {
    out.verdict = JwtVerdict::bad_signature;
    return out;
  }
  // The claims are parsed only once the signature holds.
  auto claims = nlohmann::json::parse(*payload, nullptr, false);
  if (!claims.is_object()) return out;
  const auto exp = claims.find("exp");
  if (exp == claims.end() || !exp->is_number()) return out;
  // Both times are optional, but one that is present must be a number. At 1000, an `iat` of 1030
  // passes and 1031 does not.
  for (const char* name : {"nbf", "iat"}) {
    const auto found = claims.find(name);
    if (found == claims.end()) continue;
    if (!found->is_number() || found->get<double>() > static_cast<double>(now + jwt_leeway_seconds)) return out;
  }
  if (issuer) {
    const auto iss = claims.find("iss");
    if (iss == claims.end() || !iss->is_string() || iss->get<std::string>() != *issuer) return out;
  }
  out.claims = std::move(claims);
  // No leeway applies to `exp`, and the limit itself is too late: 1000 is expired at 1000, 1001 is
  // still valid. It is read from `out`, since `claims` has been moved from.
  out.verdict = out.claims["exp"].get<double>() <= static_cast<double>(now) ? JwtVerdict::expired : JwtVerdict::valid;
  return out;
}

namespace {

std::string token_key(std::string_view token) {
  static constexpr std::string_view context = "vexul-cloud refresh token seal";
  std::string key(crypto_secretbox_KEYBYTES, '\0');
  // The context goes in as the hash's key, which sets this value apart from a plain hash of the
  // same token. Changing the context makes earlier seals impossible to open.
  crypto_generichash(reinterpret_cast<unsigned char*>(key.data()), key.size(),
                     reinterpret_cast<const unsigned char*>(token.data()), token.size(),
                     reinterpret_cast<const unsigned char*>(context.data()), context.size());
  return key;
}

}  // namespace

std::string seal_with_token(std::string_view token, std::string_view plain) {
  const std::string key = token_key(token);
  // The layout is nonce (24 bytes), MAC (16), ciphertext. Five bytes of text make 45, or 60
  // characters encoded. The nonce is drawn anew, so sealing the same text twice gives different
  // results.
  std::string out = random_bytes(crypto_secretbox_NONCEBYTES);
  out.resize(out.size() + crypto_secretbox_MACBYTES + plain.size());
  // Taken after the resize, which may move the buffer.
  auto* nonce = reinterpret_cast<unsigned char*>(out.data());
  crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char*>(plain.data()),
                        plain.size(), nonce, reinterpret_cast<const unsigned char*>(key.data()));
  return base64url(out);
}

std::optional<std::string> open_with_token(std::string_view token, std::string_view sealed) {
  const auto bytes = from_base64url(sealed);
  // This minimum keeps the subtraction below from wrapping. Exactly 40 bytes is the seal of an
  // empty text.
  if (!bytes || bytes->size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) return std::nullopt;
  const std::string key = token_key(token);
  const auto* nonce = reinterpret_cast<const unsigned char*>(bytes->data());
  std::string plain(bytes->size() - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
  // A wrong token and an altered text fail alike at the MAC, and nothing of the plain text is
  // handed out.
  if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()), nonce + crypto_secretbox_NONCEBYTES,
                                 bytes->size() - crypto_secretbox_NONCEBYTES, nonce,
                                 reinterpret_cast<const unsigned char*>(key.data())) != 0) {
    return std::nullopt;
  }
  return plain;
}

std::string hash_password(std::string_view password, std::uint32_t memory_kib, std::uint32_t iterations) {
  const auto salt = random_bytes(16);
  // argon2 takes iterations before memory, the reverse of this function's own parameters. The
  // length counts the closing NUL, removed after hashing.
  const std::size_t length = argon2_encodedlen(iterations, memory_kib, 1, 16, 32, Argon2_id);
  std::string encoded(length, '\0');
  const int rc = argon2id_hash_encoded(iterations, memory_kib, 1, password.data(), password.size(), salt.data(),
                                       salt.size(), 32, encoded.data(), encoded.size());
  if (rc != ARGON2_OK) throw std::runtime_error(std::string("argon2: ") + argon2_error_message(rc));
  encoded.resize(std::char_traits<char>::length(encoded.c_str()));
  return encoded;
}

bool verify_password(std::string_view password, const std::string& phc) {
  if (!phc.starts_with("$argon2id$")) return false;
  // Costs and salt are read from the PHC string itself, so hashes made with other costs still
  // verify.
  return argon2id_verify(phc.c_str(), password.data(), password.size()) == ARGON2_OK;
}

void verify_password_against_nothing(std::string_view password) {
  // Made once, on the first call. The time spent is that of hashes carrying these same costs, so
  // they belong in step with the costs used for stored passwords.
  static const std::string nothing = hash_password(random_bytes(16), 19456, 2);
  (void)verify_password(password, nothing);
}

}  // namespace vexul::cloud_server
