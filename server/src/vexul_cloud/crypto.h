#pragma once

// The small cryptographic pieces of the front, all over libsodium and libargon2: random texts,
// base64url, SHA-256, constant-time comparison, HS256 tokens and Argon2id password hashes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vexul::cloud_server {

// Throws when libsodium cannot start (no entropy source).
void start_crypto();

std::string random_bytes(std::size_t count);
std::string base64url(std::string_view bytes);
std::optional<std::string> from_base64url(std::string_view text);
std::string sha256_hex(std::string_view bytes);
bool same_secret(std::string_view a, std::string_view b);

// A random UUID (version 4), lower case.
std::string random_uuid();
// `count` characters drawn uniformly from `alphabet`.
std::string random_text(std::size_t count, std::string_view alphabet);

// "sb_publishable_" and 31 characters of letters, digits, "-" and "_": the form the program checks.
std::string new_publishable_key();
bool is_publishable_key(std::string_view key);

// HS256 JSON Web Tokens.
std::string sign_jwt(const nlohmann::json& claims, std::string_view secret);
enum class JwtVerdict { valid, malformed, bad_signature, expired };
struct VerifiedJwt {
  JwtVerdict verdict = JwtVerdict::malformed;
  nlohmann::json claims;
};
// How far the times of a token may stand ahead of the server's clock (its own steps).
inline constexpr std::int64_t jwt_leeway_seconds = 30;
// Checks the header (alg HS256 only), the signature (constant time), `exp` against `now`, `nbf`
// and `iat` not ahead of `now` by more than the leeway, and, given `issuer`, that `iss` is it.
VerifiedJwt verify_jwt(std::string_view token, std::string_view secret, std::int64_t now,
                       std::optional<std::string_view> issuer = std::nullopt);

// `plain` sealed (secretbox) under a key drawn from `token`: only a holder of `token` opens it.
std::string seal_with_token(std::string_view token, std::string_view plain);
std::optional<std::string> open_with_token(std::string_view token, std::string_view sealed);

// Argon2id PHC strings ($argon2id$v=19$m=...,t=...,p=1$salt$hash).
std::string hash_password(std::string_view password, std::uint32_t memory_kib, std::uint32_t iterations);
bool verify_password(std::string_view password, const std::string& phc);
// Spends the time of one verification against nothing, so an unknown e-mail answers as slowly as a
// wrong password.
void verify_password_against_nothing(std::string_view password);

}  // namespace vexul::cloud_server
