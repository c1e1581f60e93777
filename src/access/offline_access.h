#pragma once

// What lets a person unlock this terminal without the cloud: Argon2id verifiers of the terminal
// local code (one per establishment) and of each operator's account password or personal code
// (one per establishment and operator), each with a count of consecutive failures and a
// lock-out, and the e-mail aliases that find an operator from the e-mail typed offline.
//
// Callers hold the database gate for the whole call. The two verify operations never say why
// they answered false.

#include "support/sqlite.h"
#include "support/text.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vexul::offline_access {

// Fixed settings of every verifier made here.
inline constexpr std::uint32_t memory_cost_kib = 19456;
inline constexpr std::uint32_t time_cost = 2;
inline constexpr std::uint32_t parallelism = 1;
inline constexpr std::size_t salt_bytes = 16;
inline constexpr std::size_t output_bytes = 32;
inline constexpr std::size_t verifier_length = 97;

// Costs read from a stored verifier are capped before hashing, so a corrupt row cannot exhaust
// memory or time; a verifier above them never verifies.
inline constexpr std::uint32_t max_memory_cost_kib = 262144;
inline constexpr std::uint32_t max_time_cost = 10;
inline constexpr std::uint32_t max_parallelism = 8;

// Five consecutive failures lock a verifier row for 300 seconds.
inline constexpr std::int64_t max_failed_attempts = 5;
inline constexpr std::int64_t lockout_seconds = 300;

// The offline login key: SHA-256 (64 lower-case hex digits) of the login trimmed of Unicode white
// space and lower-cased with Unicode's full mapping. Failure "Login offline inválido" when that
// text is over 320 bytes, has no at sign, or holds a control character.
std::string offline_login_key(std::string_view login);

// The text without Unicode white space at either end; Unicode scalar values in UTF-8 text.
using text::count_characters;
using text::trim_white_space;

// A new PHC string `$argon2id$v=19$m=19456,t=2,p=1$<salt>$<hash>` (97 characters) with a fresh
// random salt. Throws std::runtime_error when hashing fails; callers answer their own text.
std::string make_verifier(std::string_view secret);

// Whether `secret` matches the PHC string, hashed with the variant (argon2d, argon2i, argon2id),
// version (16, 19), costs, salt and output length (10 to 64 bytes) that the string records,
// compared in constant time. A string that does not parse, or whose costs pass the caps, is false.
bool verifier_matches(std::string_view verifier, std::string_view secret) noexcept;

// Stores the establishment's terminal local code for `operator_id` (counters reset; an existing
// row keeps its role). Failures: "Código local deve ter pelo menos oito caracteres" (outside 8 to
// 128 characters), "Falha no código local", or the database text.
void save_establishment_offline_code(sqlite::Connection& db, std::string_view store, std::string_view operator_id,
                                     std::string_view code);

// True when `code` matches the establishment's verifier and the row is not locked at `now`.
bool verify_establishment_offline_code(sqlite::Connection& db, std::string_view store, std::string_view code,
                                       std::int64_t now) noexcept;

// Removes the establishment's terminal local code row; a failure is ignored.
void delete_establishment_offline_access(sqlite::Connection& db, std::string_view store) noexcept;

// Stores an operator's personal local code. Failures: "Código local deve ter 8 a 128
// caracteres", "Código inválido", or the database text.
void save_operator_offline_code(sqlite::Connection& db, std::string_view store, std::string_view operator_id,
                                std::string_view code);

// Stores the verifier of an operator's account password together with the e-mail alias of
// `login`, both or neither. Failures in order: "Estabelecimento inválido", "Operador inválido",
// "Login offline inválido", "Senha não pode ser preparada offline" (outside 6 to 1024
// characters), "Falha na proteção offline", "Acesso offline indisponível", "Não foi possível
// salvar a proteção offline", "Não foi possível salvar a identidade offline", "Acesso offline não
// confirmado".
void save_operator_offline_password(sqlite::Connection& db, std::string_view store, std::string_view operator_id,
                                    std::string_view login, std::string_view password);

// True when `secret` matches the operator's verifier and the row is not locked at `now`.
bool verify_operator_offline_secret(sqlite::Connection& db, std::string_view store, std::string_view operator_id,
                                    std::string_view secret, std::int64_t now) noexcept;

// The operator id that the e-mail alias of `login` names, as stored; none without an alias.
// Failures: "Login offline inválido", "Acesso offline indisponível", "Vínculo offline inválido",
// "Identidade offline ausente", "Identidade offline inválida".
std::optional<std::string> resolve_offline_alias(sqlite::Connection& db, std::string_view store,
                                                 std::string_view login);

}  // namespace vexul::offline_access
