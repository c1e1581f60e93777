#pragma once

// The operational records of an establishment (operator accounts, sellers, goals, commission
// releases and payments): the five kinds, the members each kind's document may carry and the
// rules every local save runs before a record is stored and queued. Records the cloud sends are
// applied without these rules. Everything here only reads; the save does the writing.

#include "access/local_session.h"
#include "documents/cloud_rows.h"
#include "support/sqlite.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

namespace vexul::operational {

inline constexpr std::array<std::string_view, 5> record_kinds = {"user", "seller", "goal", "release", "payment"};

bool is_record_kind(std::string_view kind);

// The sale's local head (kind "sale"), as the point-of-sale module reads it: its sync state and
// its document. The release and payment rules ask for it; the engine hands the reader in, so
// this module stays below the point-of-sale code. Throws Failure with the reader's own text.
using SaleHeadReader =
    std::function<cloud_rows::Head(sqlite::Connection& db, std::string_view store, std::string_view sale_id)>;

// Text rule: a JSON text ("Texto inválido", also when missing) of at most `max_characters`
// Unicode scalar values, without U+0000 and, when `required`, not blank after trimming Unicode
// white space ("Campo inválido: {member}").
void validate_text_field(const nlohmann::json& document, std::string_view member, std::size_t max_characters,
                         bool required);

// Amount rule: a JSON integer from 1 to 2^53 − 1, else "Valor inválido: {member}".
std::int64_t validate_amount_field(const nlohmann::json& document, std::string_view member);

// Date rule: a text YYYY-MM-DD that SQLite's date function gives back unchanged on a private
// in-memory connection, else "Data inválida" (the database text when that connection fails).
void validate_date_field(const nlohmann::json& document, std::string_view member);

// The rules of one local save, in order, the first failure thrown as Failure: the kind ("Cadastro
// inválido"), an object whose members the kind allows ("Campo não autorizado no cadastro"), then
// the kind's own rules. `previous` is the stored document of the same record, null when new.
// `sales` serves the release and payment rules.
void validate_operational_record(sqlite::Connection& db, const local_session::LocalSession& session,
                                 std::string_view kind, std::string_view id, const nlohmann::json& document,
                                 const nlohmann::json* previous, const SaleHeadReader& sales);

}  // namespace vexul::operational
