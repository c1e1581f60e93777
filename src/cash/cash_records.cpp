/*
 * Turns JSON fields and stored texts into checked C++ values and writes cash movements to the
 * database. Numbers taken from parsed JSON go through whole_number, on which the member, cents and
 * revision readers rest, so fractions and oversized integers are refused alike. A movement's
 * components go out through components_json and compact_json and come back through
 * read_components, whose fast path expects that same compact form. Optional results leave the
 * decision to the caller; the text and cents readers throw a Failure naming the key.
 */
#include "cash/cash_records.h"

#include "access/terminal_queries.h"
#include "support/failure.h"
#include "support/json_text.h"
#include "support/uuid.h"

#include <limits>

namespace vexul::cash {

std::optional<std::int64_t> whole_number(const Json& value) {
  // Unsigned values come first because is_number_integer is also true for them, and
  // get<std::int64_t> would wrap a large one: 9223372036854775808 is one past the signed maximum
  // and must give none, not a negative amount.
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(n);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

std::optional<std::int64_t> whole_member(const Json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(std::string(key));
  if (it == object.end()) return std::nullopt;
  return whole_number(*it);
}

// Both failure types become an empty optional, so each caller picks its own message or fallback;
// other exceptions still pass through.
std::optional<Json> parse_json_text(std::string_view text) {
  try {
    return json_text::parse(text);
  } catch (const Failure&) {
    return std::nullopt;
  } catch (const Json::exception&) {
    return std::nullopt;
  }
}

namespace {

// The form movements are stored in (compact, plain keys, integers of up to 18 digits) read without
// building a value: a session's summaries read every one of its movements. Anything else (space,
// escapes, -0, longer numbers, fractions) is left to the parser, so both give the same answer.
std::optional<MethodCents> read_plain_components(std::string_view text) {
  if (text.size() < 2 || text.front() != '{') return std::nullopt;
  MethodCents out;
  std::size_t at = 1;
  if (text[at] == '}') return at + 1 == text.size() ? std::optional(std::move(out)) : std::nullopt;
  while (true) {
    if (at >= text.size() || text[at] != '"') return std::nullopt;
    const std::size_t key = ++at;
    while (at < text.size() && text[at] != '"') {
      const auto c = static_cast<unsigned char>(text[at]);
      if (c < 0x20 || c > 0x7E || c == '\\') return std::nullopt;
      ++at;
    }
    // There must be a colon and at least one byte after it, since text[at] is read below without
    // another bounds check.
    if (at + 2 >= text.size() || text[at + 1] != ':') return std::nullopt;
    const std::string_view name = text.substr(key, at - key);
    at += 2;
    const bool negative = text[at] == '-';
    if (negative) ++at;
    const std::size_t digits = at;
    std::int64_t cents = 0;
    // Digits past the eighteenth are only counted (such a number goes to the parser): adding them
    // would overflow.
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
      if (at - digits < 18) cents = cents * 10 + (text[at] - '0');
    }
    const std::size_t count = at - digits;
    // Rejects a missing number, more than 18 digits, leading zeros such as 007, and -0. For
    // {"a":-500} the loop leaves cents at 500 with count 3, and the sign is applied when the value
    // is stored.
    if (count == 0 || count > 18 || (text[digits] == '0' && (count > 1 || negative))) return std::nullopt;
    if (at >= text.size()) return std::nullopt;
    // A repeated key keeps the last, as the parser does.
    out.insert_or_assign(std::string(name), negative ? -cents : cents);
    // The closing brace has to be the last byte; with anything after it, even a space, the text
    // goes to the parser.
    if (text[at] == '}') return at + 1 == text.size() ? std::optional(std::move(out)) : std::nullopt;
    if (text[at++] != ',') return std::nullopt;
  }
}

}  // namespace

std::optional<MethodCents> read_components(std::string_view text) {
  // An empty result here means only that the text is not in the plain form, not that it is
  // invalid, so the full parser decides.
  if (auto plain = read_plain_components(text)) return plain;
  const auto value = parse_json_text(text);
  if (!value || !value->is_object()) return std::nullopt;
  MethodCents out;
  for (auto it = value->begin(); it != value->end(); ++it) {
    const auto cents = whole_number(it.value());
    // One value that is not a whole number refuses the entire text, so a summary never works on
    // part of a movement.
    if (!cents) return std::nullopt;
    out.emplace(it.key(), *cents);
  }
  return out;
}

Json components_json(const MethodCents& components) {
  Json out = Json::object();
  for (const auto& [method, cents] : components) out[method] = cents;
  return out;
}

// Non-ASCII characters stay as UTF-8 bytes instead of becoming escapes, so components with an
// accented key are read back by the parser, not by the fast path.
std::string compact_json(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

void insert_cash_movement(sqlite::Connection& db, const Movement& m) {
  // Without a column list the values follow the table's column order, so a change to
  // cash_movements must be matched here. Eleven parameters fill twelve columns because ?2 is used
  // twice.
  auto insert = db.prepare("INSERT INTO cash_movements VALUES(?1,?2,?3,?2,?4,?5,?6,?7,?8,?9,?10,?11)");
  insert.bind(1, m.store)
      .bind(2, m.operation)
      .bind(3, m.session)
      .bind(4, m.terminal)
      .bind(5, m.operator_id)
      .bind(6, m.kind)
      .bind(7, m.occurred_at)
      .bind(8, m.description)
      .bind(9, compact_json(components_json(m.components)))
      .bind(10, m.sale_id)
      .bind(11, m.mixed ? 1 : 0);
  insert.run();
}

std::optional<Json> read_cash_configuration(sqlite::Connection& db, std::string_view store) {
  auto read = db.prepare("SELECT document FROM cash_configuration WHERE establishment_id=?1");
  read.bind(1, store);
  if (!read.step()) return std::nullopt;
  auto document = parse_json_text(read.column_text(0));
  if (!document) throw Failure("Configuração inválida");
  return document;
}

std::string json_text_field(const Json& object, std::string_view key) {
  if (object.is_object()) {
    const auto it = object.find(std::string(key));
    if (it != object.end() && it->is_string()) return it->get<std::string>();
  }
  throw Failure("Campo inválido: " + std::string(key));
}

std::int64_t json_cents_field(const Json& object, std::string_view key) {
  const auto cents = whole_member(object, key);
  // Both ends are allowed: 0 and 9000000000000 pass, while -1 and 9000000000001 are refused, as
  // are missing or fractional values.
  if (!cents || *cents < 0 || *cents > money_limit_cents) throw Failure("Valor inválido: " + std::string(key));
  return *cents;
}

std::optional<std::int64_t> json_revision_field(const Json& object) { return whole_member(object, "revision"); }

std::optional<std::int64_t> first_positive_integer_value(const Json& object) {
  if (!object.is_object()) return std::nullopt;
  for (const auto& value : object) {
    const auto n = whole_number(value);
    if (n && *n > 0) return n;
  }
  return std::nullopt;
}

void parse_operation_uuid(std::string_view text) {
  if (!uuid::parse(text)) throw Failure("Identificador inválido");
}

std::string query_iso_time_from_unix(sqlite::Connection& db, std::int64_t seconds) {
  auto query = db.prepare("SELECT strftime('%Y-%m-%dT%H:%M:%SZ',?1,'unixepoch')");
  query.bind(1, seconds);
  // The result of step needs no check because a SELECT without FROM yields one row; 0 seconds
  // gives 1970-01-01T00:00:00Z.
  query.step();
  return query.column_text(0);
}

std::string read_terminal_id(sqlite::Connection& db) { return terminal_queries::read_installation_id(db); }

}  // namespace vexul::cash
