#pragma once

// The finance book's records (payable and receivable titles, accounts, categories): the check
// every document passes before it is saved, and the small readers the finance actions share. All
// run on the caller's connection inside its transaction and only read; a refusal is a Failure
// with its Portuguese text, a database failure an sqlite::Error.

#include "support/sqlite.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vexul::finance {

using Json = nlohmann::json;

// 2^53 - 1: the bound of every finance amount and revision.
inline constexpr std::int64_t finance_limit = 9'007'199'254'740'991;

// The member of an object, or null (absent, or not an object).
const Json& member(const Json& document, std::string_view key);

// Compact JSON with keys in byte order, the form every finance document is stored in.
std::string compact(const Json& value);

// A JSON integer that fits in signed 64 bits; a number written with a fraction is none.
std::optional<std::int64_t> json_integer(const Json& value);

// True when the text is empty after trimming white space at both ends, or holds more than 180
// characters as received.
bool blank_or_over_180_chars(std::string_view text);

struct StoredRecord {
  std::int64_t revision = 0;
  Json document;
};

// The record's revision and parsed document; none without a row; "Registro financeiro inválido"
// for a stored text that is not JSON.
std::optional<StoredRecord> load_finance_record(sqlite::Connection& db, std::string_view store, std::string_view kind,
                                                std::string_view id);

// The text of `key`, untrimmed: "Campo obrigatório: {key}" when not text, "Campo inválido: {key}"
// when blank, over `max_characters` or holding NUL.
std::string read_required_text(const Json& document, std::string_view key, std::size_t max_characters);

// A JSON integer from 0 (or -(2^53-1) with negatives) to 2^53-1, else "Valor inválido: {key}".
std::int64_t read_cents_field(const Json& document, std::string_view key, bool negatives_allowed);

// A YYYY-MM-DD date that SQLite gives back unchanged, else "Data inválida" (the required-text
// messages first).
std::string read_finance_date(sqlite::Connection& db, const Json& document, std::string_view key);

// "UUID inválido" unless the text parses as a UUID in one of its four forms.
void check_uuid_text(std::string_view text);

// Sum of principal_cents of the store's entries of that title; 0 without any.
std::int64_t title_paid_principal(sqlite::Connection& db, std::string_view store, std::string_view kind,
                                  std::string_view id);

// Whether any of boleto_barcode, boleto_line, boleto_file is a text not blank after trimming.
bool carries_boleto_data(const Json& document);

// The check of one record document before it is saved under (store, kind, id); `previous` is
// the document stored there, none for a new record. Returns nothing; the first failing rule's
// message is the Failure.
void validate_finance_record(sqlite::Connection& db, std::string_view store, std::string_view kind, std::string_view id,
                             const Json& document, const std::optional<Json>& previous);

}  // namespace vexul::finance
