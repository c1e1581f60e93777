/*
 * Hashes a typed code or password into an Argon2id string, stores it in SQLite and later checks
 * attempts against it while counting failures. A save checks the length, hashes, then upserts the
 * row with cleared counters. Both verify functions go through verify_row, which reads the row,
 * calls verifier_matches and writes the counters back in one transaction. An e-mail login becomes
 * a hashed key: saving a password stores an alias under it, and resolve_offline_alias must derive
 * the same key to find the operator. Saves and lookups throw Failure, while the verify and delete
 * functions are noexcept and log their errors.
 */
#include "access/offline_access.h"

#include "access/operational.h"
#include "support/failure.h"
#include "support/log_sink.h"
#include "support/text.h"
#include "support/uuid.h"

#include <argon2.h>
#include <sodium.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <array>
#include <charconv>
#include <limits>
#include <stdexcept>
#include <vector>

namespace vexul::offline_access {

namespace {

constexpr std::int64_t int64_max = std::numeric_limits<std::int64_t>::max();
constexpr std::size_t min_output_bytes = 10;
constexpr std::size_t max_output_bytes = 64;
constexpr std::size_t max_salt_bytes = 1024;

// Wipes a derived output when it goes out of scope.
struct Secret {
  std::vector<unsigned char> bytes;
  explicit Secret(std::size_t size) : bytes(size) {}
  ~Secret() {
    // sodium_memzero is used because a compiler may drop an ordinary memset on memory that is
    // about to be freed.
    if (!bytes.empty()) sodium_memzero(bytes.data(), bytes.size());
  }
};

// Narrows the half-open range [begin, end) from both sides and copies what is left. It moves by
// whole code points, so a surrogate pair is not cut in two. For blank text the first loop brings
// begin up to end and the result is empty.
void trim_unicode_white_space(const icu::UnicodeString& text, icu::UnicodeString& out) {
  int32_t begin = 0;
  int32_t end = text.length();
  while (begin < end && u_isUWhiteSpace(text.char32At(begin))) begin = text.moveIndex32(begin, 1);
  while (end > begin) {
    int32_t previous = text.moveIndex32(end, -1);
    if (!u_isUWhiteSpace(text.char32At(previous))) break;
    end = previous;
  }
  out = icu::UnicodeString(text, begin, end - begin);
}

struct Phc {
  argon2_type type = Argon2_id;
  std::uint32_t version = ARGON2_VERSION_10;
  std::uint32_t memory = 0;
  std::uint32_t passes = 0;
  std::uint32_t lanes = 0;
  std::vector<unsigned char> salt;
  std::vector<unsigned char> output;
};

// Keeps empty pieces, so callers can test the exact part count: "a,,b" gives three parts and an
// empty text gives one. The parts are views into the text, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    auto at = text.find(separator, start);
    parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

// "name=<decimal>" with a value of at most 10 digits, no sign and no leading zero.
bool parse_number(std::string_view part, std::string_view name, std::uint32_t& out) {
  if (part.size() <= name.size() + 1 || part.substr(0, name.size()) != name || part[name.size()] != '=') return false;
  auto digits = part.substr(name.size() + 1);
  if (digits.size() > 10 || (digits.size() > 1 && digits[0] == '0')) return false;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // from_chars stops without an error at the first non-digit after a number, so the end pointer is
  // checked too; otherwise "2x" would pass as 2.
  if (error != std::errc() || end != digits.data() + digits.size() || value > 0xFFFFFFFFu) return false;
  out = static_cast<std::uint32_t>(value);
  return true;
}

bool decode_base64(std::string_view text, std::size_t min, std::size_t max, std::vector<unsigned char>& out) {
  if (text.empty()) return false;
  out.assign(text.size(), 0);
  std::size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium reports success even when it stops early at a foreign
  // character, so that pointer must be compared with the end of the text.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL_NO_PADDING) != 0 ||
      end != text.data() + text.size()) {
    return false;
  }
  out.resize(length);
  return length >= min && length <= max;
}

// Splits "$argon2id$v=19$m=19456,t=2,p=1$salt$hash" into six parts, the first empty because the
// string opens with a separator; without the version field there are five. After a false result
// phc may be partly filled and must not be used.
bool parse_phc(std::string_view encoded, Phc& phc) {
  auto parts = split(encoded, '$');
  if (parts.size() != 5 && parts.size() != 6) return false;
  if (!parts[0].empty()) return false;
  if (parts[1] == "argon2id") phc.type = Argon2_id;
  else if (parts[1] == "argon2i") phc.type = Argon2_i;
  else if (parts[1] == "argon2d") phc.type = Argon2_d;
  else return false;
  std::size_t next = 2;
  if (parts.size() == 6) {
    std::uint32_t version = 0;
    if (!parse_number(parts[2], "v", version)) return false;
    if (version != ARGON2_VERSION_10 && version != ARGON2_VERSION_13) return false;
    phc.version = version;
    next = 3;
  } else {
    phc.version = ARGON2_VERSION_10;  // strings of the first version carry no "v="
  }
  auto costs = split(parts[next], ',');
  if (costs.size() != 3 || !parse_number(costs[0], "m", phc.memory) || !parse_number(costs[1], "t", phc.passes) ||
      !parse_number(costs[2], "p", phc.lanes)) {
    return false;
  }
  // Deliberately narrower: costs above the caps are refused, not taken as the verifier records them, so a forged
  // row cannot exhaust memory or stall the thread.
  if (phc.passes < 1 || phc.passes > max_time_cost || phc.lanes < 1 || phc.lanes > max_parallelism ||
      phc.memory > max_memory_cost_kib || phc.memory < 8 * phc.lanes) {
    // Also reached when memory is below 8 KiB per lane, the least Argon2 accepts: p=8 needs m of
    // at least 64. The lane cap is tested earlier in the chain, so 8 * lanes cannot overflow.
    return false;
  }
  // The stored output's length sets how many bytes verifier_matches compares, so the lower bound
  // matters: with a one-byte output, about one wrong secret in 256 would match.
  return decode_base64(parts[next + 1], ARGON2_MIN_SALT_LENGTH, max_salt_bytes, phc.salt) &&
         decode_base64(parts[next + 2], min_output_bytes, max_output_bytes, phc.output);
}

// The caller adds a positive lockout, so overflow can only go upward. A wrapped, negative sum
// would read as a lock that has already ended.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t out;
  return __builtin_add_overflow(a, b, &out) ? int64_max : out;
}

// Where a verifier row lives and how its counters are written back.
struct RowAccess {
  std::string_view select_sql;
  std::string_view store;
  // Set for a row of operator_offline_access and empty for the establishment's row; it decides
  // which table verify_row updates.
  std::optional<std::string_view> operator_id;
};

// Read, verify and count in one transaction: when the counter cannot be written back the attempt
// is refused, or guessing would be unlimited.
bool verify_row(sqlite::Connection& db, const RowAccess& row, std::string_view secret, std::int64_t now) noexcept {
  try {
    // Immediate mode takes SQLite's write lock before the read, so two connections cannot both
    // read the same count and record two wrong guesses as one.
    sqlite::Transaction transaction(db, sqlite::Transaction::Mode::Immediate);
    std::string verifier;
    std::int64_t failed_attempts = 0;
    std::int64_t locked_until = 0;
    {
      auto select = db.prepare(row.select_sql);
      select.bind(1, row.store);
      if (row.operator_id) select.bind(2, *row.operator_id);
      if (!select.step()) return false;
      verifier = select.column_text(0);
      failed_attempts = select.column_int64(1);
      locked_until = select.column_int64(2);
    }
    // A locked row is refused before hashing and without counting, so attempts made during the
    // lock do not extend it. With 1300 stored, an attempt at 1299 is refused and one at 1300 is
    // checked.
    if (now < locked_until) return false;
    const std::int64_t attempts = failed_attempts == int64_max ? int64_max : failed_attempts + 1;
    const bool matches = verifier_matches(verifier, secret);
    std::int64_t next_failed = 0;
    std::int64_t next_locked = 0;
    // Failures one to four store their number. The fifth stores a zero count and a lock: at
    // now=1000 it writes 0 and 1300, so counting starts afresh once the lock ends. A match leaves
    // both values at zero.
    if (!matches) {
      if (attempts < max_failed_attempts) next_failed = attempts;
      else next_locked = saturating_add(now, lockout_seconds);
    }
    if (row.operator_id) {
      auto update = db.prepare(
          "UPDATE operator_offline_access SET failed_attempts=?3,locked_until=?4 WHERE establishment_id=?1 AND "
          "operator_id=?2");
      update.bind(1, row.store).bind(2, *row.operator_id).bind(3, next_failed).bind(4, next_locked);
      update.run();
    } else if (matches) {
      auto update = db.prepare("UPDATE offline_access SET failed_attempts=0,locked_until=0 WHERE establishment_id=?1");
      update.bind(1, row.store);
      update.run();
    } else {
      auto update =
          db.prepare("UPDATE offline_access SET failed_attempts=?2,locked_until=?3 WHERE establishment_id=?1");
      update.bind(1, row.store).bind(2, next_failed).bind(3, next_locked);
      update.run();
    }
    // SQLite counts matched rows even when their values stay the same, so a match on counters that
    // are already clear still gives 1. With any other count, even a correct secret is refused.
    if (db.changes() != 1) return false;
    transaction.commit();
    return matches;
  } catch (const std::exception& error) {
    // The caller's answer to any failure is "not verified"; the cause still reaches the log.
    log_sink::write_log_line(std::string("offline_access: verification failed: ") + error.what());
    return false;
  }
}

std::string make_verifier_or(std::string_view secret, const char* failure_text) {
  try {
    return make_verifier(secret);
  } catch (const std::exception&) {
    throw Failure(failure_text);
  }
}

// Used for both the personal code and the account password, so saving one replaces the other's
// verifier in the same row. VALUES names no columns, so the statement depends on the table's
// column order.
const char* const operator_upsert_sql =
    "INSERT INTO operator_offline_access VALUES(?1,?2,?3,0,0) ON CONFLICT(establishment_id,operator_id) DO UPDATE "
    "SET verifier=excluded.verifier,failed_attempts=0,locked_until=0";

}  // namespace

// Saving and resolving an alias both derive the key here, so changing any step makes the aliases
// already stored unreachable for the logins it affects.
std::string offline_login_key(std::string_view login) {
  const auto text = icu::UnicodeString::fromUTF8(icu::StringPiece(login.data(), static_cast<int32_t>(login.size())));
  icu::UnicodeString trimmed;
  trim_unicode_white_space(text, trimmed);
  // The root locale keeps the key independent of the computer's language; Turkish rules, for
  // instance, lower-case "I" differently.
  trimmed.toLower(icu::Locale::getRoot());
  std::string normalised;
  trimmed.toUTF8String(normalised);
  if (normalised.size() > 320 || normalised.find('@') == std::string::npos) throw Failure("Login offline inválido");
  // Runs after trimming, so a tab or line break at either end is already gone, while one inside
  // the login is refused.
  for (int32_t i = 0; i < trimmed.length(); i = trimmed.moveIndex32(i, 1)) {
    const UChar32 c = trimmed.char32At(i);
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) throw Failure("Login offline inválido");
  }
  return text::sha256_hex_text(normalised);
}

std::string make_verifier(std::string_view secret) {
  std::array<unsigned char, salt_bytes> salt{};
  randombytes_buf(salt.data(), salt.size());
  const std::size_t length =
      argon2_encodedlen(time_cost, memory_cost_kib, parallelism, salt_bytes, output_bytes, Argon2_id);
  std::string encoded(length, '\0');
  const int rc = argon2id_hash_encoded(time_cost, memory_cost_kib, parallelism, secret.data(), secret.size(),
                                       salt.data(), salt.size(), output_bytes, encoded.data(), encoded.size());
  if (rc != ARGON2_OK) throw std::runtime_error(argon2_error_message(rc));
  encoded.resize(std::char_traits<char>::length(encoded.c_str()));
  // Ties the fixed settings to verifier_length: 31 characters up to the salt, 22 of salt, one
  // separator and 43 of hash make 97. A cost with a different number of digits fails here until
  // the constant is changed too.
  if (encoded.size() != verifier_length) throw std::runtime_error("unexpected verifier length");
  return encoded;
}

bool verifier_matches(std::string_view verifier, std::string_view secret) noexcept {
  try {
    Phc phc;
    if (!parse_phc(verifier, phc)) return false;
    Secret computed(phc.output.size());
    const int rc =
        argon2_hash(phc.passes, phc.memory, phc.lanes, secret.data(), secret.size(), phc.salt.data(), phc.salt.size(),
                    computed.bytes.data(), computed.bytes.size(), nullptr, 0, phc.type, phc.version);
    if (rc != ARGON2_OK) return false;
    return sodium_memcmp(computed.bytes.data(), phc.output.data(), phc.output.size()) == 0;
  } catch (const std::exception& error) {
    log_sink::write_log_line(std::string("offline_access: verifier check failed: ") + error.what());
    return false;
  }
}

void save_establishment_offline_code(sqlite::Connection& db, std::string_view store, std::string_view operator_id,
                                     std::string_view code) {
  const auto length = count_characters(code);
  if (length < 8 || length > 128) throw Failure("Código local deve ter pelo menos oito caracteres");
  // Hashing comes before any database work, so a failure here leaves the earlier code and its
  // counters in place.
  const std::string verifier = make_verifier_or(code, "Falha no código local");
  sqlite::errors_as_failure([&] {
    auto upsert = db.prepare(
        "INSERT INTO offline_access(establishment_id,operator_id,verifier,failed_attempts,locked_until) VALUES "
        "(?1,?2,?3,0,0) ON CONFLICT(establishment_id) DO UPDATE SET operator_id=excluded.operator_id,"
        "verifier=excluded.verifier,failed_attempts=0,locked_until=0");
    upsert.bind(1, store).bind(2, operator_id).bind(3, verifier);
    upsert.run();
  });
}

bool verify_establishment_offline_code(sqlite::Connection& db, std::string_view store, std::string_view code,
                                       std::int64_t now) noexcept {
  return verify_row(db,
                    {"SELECT verifier,failed_attempts,locked_until FROM offline_access WHERE establishment_id=?1",
                     store, std::nullopt},
                    code, now);
}

void delete_establishment_offline_access(sqlite::Connection& db, std::string_view store) noexcept {
  try {
    auto statement = db.prepare("DELETE FROM offline_access WHERE establishment_id=?1");
    statement.bind(1, store);
    statement.run();
  } catch (const std::exception& error) {
    // Forgetting the access is best effort: the caller goes on, the cause reaches the log.
    log_sink::write_log_line(std::string("offline_access: delete failed: ") + error.what());
  }
}

void save_operator_offline_code(sqlite::Connection& db, std::string_view store, std::string_view operator_id,
                                std::string_view code) {
  const auto length = count_characters(code);
  if (length < 8 || length > 128) throw Failure("Código local deve ter 8 a 128 caracteres");
  const std::string verifier = make_verifier_or(code, "Código inválido");
  sqlite::errors_as_failure([&] {
    auto upsert = db.prepare(operator_upsert_sql);
    upsert.bind(1, store).bind(2, operator_id).bind(3, verifier);
    upsert.run();
  });
}

void save_operator_offline_password(sqlite::Connection& db, std::string_view store, std::string_view operator_id,
                                    std::string_view login, std::string_view password) {
  if (!uuid::parse(store)) throw Failure("Estabelecimento inválido");
  if (!uuid::parse(operator_id)) throw Failure("Operador inválido");
  const std::string key = offline_login_key(login);
  const auto length = count_characters(password);
  if (length < 6 || length > 1024) throw Failure("Senha não pode ser preparada offline");
  // The input checks and the slow hash finish before the transaction opens, which keeps the
  // database lock short.
  const std::string verifier = make_verifier_or(password, "Falha na proteção offline");
  const std::string alias = nlohmann::json{{"operator", std::string(operator_id)}}.dump();

  // The optional lets opening the transaction have its own failure text while the object outlives
  // that try block. A throw from a later block leaves without the commit, so neither row is kept
  // alone.
  std::optional<sqlite::Transaction> transaction;
  try {
    transaction.emplace(db);
  } catch (const sqlite::Error&) {
    throw Failure("Acesso offline indisponível");
  }
  try {
    auto upsert = db.prepare(operator_upsert_sql);
    upsert.bind(1, store).bind(2, operator_id).bind(3, verifier);
    upsert.run();
  } catch (const sqlite::Error&) {
    throw Failure("Não foi possível salvar a proteção offline");
  }
  try {
    // A new alias starts at revision 1 and each later save adds one. If the login already pointed
    // to another operator, it now points to this one.
    auto upsert = db.prepare(
        "INSERT INTO patch30_documents(establishment_id,scope,document_key,revision,document) "
        "VALUES(?1,'account_offline_alias',?2,1,?3) ON CONFLICT(establishment_id,scope,document_key) DO UPDATE SET "
        "revision=patch30_documents.revision+1,document=excluded.document");
    upsert.bind(1, store).bind(2, key).bind(3, alias);
    upsert.run();
  } catch (const sqlite::Error&) {
    throw Failure("Não foi possível salvar a identidade offline");
  }
  try {
    transaction->commit();
  } catch (const sqlite::Error&) {
    throw Failure("Acesso offline não confirmado");
  }
}

bool verify_operator_offline_secret(sqlite::Connection& db, std::string_view store, std::string_view operator_id,
                                    std::string_view secret, std::int64_t now) noexcept {
  return verify_row(db,
                    {"SELECT verifier,failed_attempts,locked_until FROM operator_offline_access WHERE "
                     "establishment_id=?1 AND operator_id=?2",
                     store, operator_id},
                    secret, now);
}

std::optional<std::string> resolve_offline_alias(sqlite::Connection& db, std::string_view store,
                                                 std::string_view login) {
  const std::string key = offline_login_key(login);
  std::string text;
  try {
    auto select = db.prepare(
        "SELECT document FROM patch30_documents WHERE establishment_id=?1 AND scope='account_offline_alias' AND "
        "document_key=?2");
    select.bind(1, store).bind(2, key);
    if (!select.step()) return std::nullopt;
    text = select.column_text(0);
  } catch (const sqlite::Error&) {
    throw Failure("Acesso offline indisponível");
  }
  const auto document = nlohmann::json::parse(text, nullptr, false);
  if (document.is_discarded()) throw Failure("Vínculo offline inválido");
  // A document that is not an object is given end() as its search result, so the next test covers
  // both a wrong type and a missing member.
  auto member = document.is_object() ? document.find("operator") : document.end();
  if (member == document.end() || !member->is_string()) throw Failure("Identidade offline ausente");
  const auto& operator_id = member->get_ref<const std::string&>();
  if (!uuid::parse(operator_id)) throw Failure("Identidade offline inválida");
  return operator_id;
}

}  // namespace vexul::offline_access
