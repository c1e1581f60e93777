#pragma once

// The shared helpers of the cash module: the movement insert, the configuration read, the field
// readers of commands and stored documents, the operation-id check and the timestamps of cash
// events. Each works on the caller's connection and transaction; a refusal is a Failure with its
// text, a database failure an sqlite::Error (its text reaches the operator unchanged).

#include "support/sqlite.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vexul::cash {

using Json = nlohmann::json;
// Payment method to signed cents; ordered by method text.
using MethodCents = std::map<std::string, std::int64_t>;

// Money read from commands and documents: whole cents from 0 to this.
inline constexpr std::int64_t money_limit_cents = 9'000'000'000'000;

// A JSON number written without fraction or exponent that fits in signed 64 bits; none otherwise.
std::optional<std::int64_t> whole_number(const Json& value);

// The member `key` of `object` as whole_number; none when `object` is not an object or lacks it.
std::optional<std::int64_t> whole_member(const Json& object, std::string_view key);

// Components text of a movement: a JSON object (white space around it allowed) whose every value
// is a whole number; none for anything else.
std::optional<MethodCents> read_components(std::string_view text);

Json components_json(const MethodCents& components);

// Compact JSON with keys in byte order; invalid UTF-8 in stored texts is replaced, never thrown.
std::string compact_json(const Json& value);

// The JSON value of a stored text; none when the text is not JSON.
std::optional<Json> parse_json_text(std::string_view text);

struct Movement {
  std::string store;
  std::string operation;  // also the movement's id
  std::string session;
  std::string terminal;
  std::string operator_id;
  std::string kind;
  std::string occurred_at;
  std::string description;
  MethodCents components;
  std::optional<std::string> sale_id;
  bool mixed = false;
};

// INSERT INTO cash_movements, the operation id bound to both `id` and `operation_id`.
void insert_cash_movement(sqlite::Connection& db, const Movement& movement);

// The stored configuration document; none when the store has no row. "Configuração inválida"
// when the stored text is not JSON.
std::optional<Json> read_cash_configuration(sqlite::Connection& db, std::string_view store);

// The text under `key`. "Campo inválido: {key}" when missing or not text.
std::string json_text_field(const Json& object, std::string_view key);

// Whole cents from 0 to money_limit_cents under `key`. "Valor inválido: {key}" otherwise.
std::int64_t json_cents_field(const Json& object, std::string_view key);

// The whole number under `revision`; none when missing or not a whole number.
std::optional<std::int64_t> json_revision_field(const Json& object);

// The first member value, in key order, that is a whole number greater than 0.
std::optional<std::int64_t> first_positive_integer_value(const Json& object);

// "Identificador inválido" unless `text` is a UUID.
void parse_operation_uuid(std::string_view text);

// "YYYY-MM-DDTHH:MM:SSZ" of Unix seconds, made by SQLite.
std::string query_iso_time_from_unix(sqlite::Connection& db, std::int64_t seconds);

// This computer's terminal id: the installation id of the database file.
std::string read_terminal_id(sqlite::Connection& db);

}  // namespace vexul::cash
