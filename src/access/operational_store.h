#pragma once

// The operational records on this terminal and their queue: a local save writes the record and,
// in the same transaction, queues one OperationalEvent in `operational_outbox` (through the
// storage layer's outbox, which serves every queue table); the sync engine takes the pending events in
// queue order and records each answer; the records the cloud sends are applied here too, the
// equal or higher revision winning and a user record with unconfirmed local changes only
// narrowed. Every function runs on the caller's connection while the caller holds the database
// gate, and throws Failure with its message (database failures with SQLite's text).

#include "access/local_session.h"
#include "access/operational_records.h"
#include "support/sqlite.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexul::operational {

// Largest compact text of a record document a local save accepts.
inline constexpr std::size_t max_document_bytes = 20000;
// Events one selection hands to the sync engine.
inline constexpr int push_batch = 100;

// Compact JSON with the members of every object in byte order: the stored form of documents and
// events, compared byte for byte on a replay. Never throws (invalid UTF-8 is replaced).
std::string canonical_text(const nlohmann::json& value);

// {operator, kind, id, expected_revision, document}: what one save queues.
nlohmann::json operational_event(std::string_view operator_id, std::string_view kind, std::string_view id,
                                 std::int64_t expected_revision, const nlohmann::json& document);

// One local save, as one savepoint on the connection (inside the caller's transaction when there
// is one). In order: "Identificador inválido" (operation, then id, not a UUID), "Cadastro
// inválido" (expected revision below 0 or at the largest value, document over 20,000 bytes), the
// replay of the same operation (the same event text: nothing written; other text: "UUID
// reutilizado com dados diferentes"), "Registro alterado; recarregue antes de salvar", "Registro
// em conflito; revise antes de alterar", the rules of validate_operational_record, then the record
// at expected revision + 1 and its pending queue row with this computer's terminal id.
void save_operational_record(sqlite::Connection& db, const local_session::LocalSession& session,
                             std::string_view operation, std::string_view kind, std::string_view id,
                             std::int64_t expected_revision, const nlohmann::json& document,
                             const SaleHeadReader& sales);

// Every record of the store by kind, then id: {kind, id, revision, sync_error, sync_status,
// document}, the sync state being that of the record's newest queue row ("synced" without one).
// "Cadastro inválido" for a stored document that is not JSON.
nlohmann::json list_operational_records(sqlite::Connection& db, std::string_view store);

// Up to 100 pending events in queue order, each with `operation` and `terminal`, leaving out the
// operations in `attempted` and every row held back by an earlier row of the same record that is
// not synced. "Lista de tentativas inválida", "Evento inválido".
std::vector<nlohmann::json> pending_operational_operations(sqlite::Connection& db, std::string_view store,
                                                           const std::vector<std::string>& attempted);

// Keeps a pending row pending with the blocking code the cloud's refusal was classified as;
// "Diagnóstico operacional inválido" for any other code. A row no longer pending is left alone.
void mark_operational_blocked(sqlite::Connection& db, std::string_view store, std::string_view operation,
                              std::string_view code);

// `last_error` and `state` of the newest queue row of the record; none without a row (the error
// also when it is NULL).
std::optional<std::string> latest_operational_outbox_error(sqlite::Connection& db, std::string_view store,
                                                           std::string_view kind, std::string_view entity);
std::optional<std::string> latest_operational_outbox_state(sqlite::Connection& db, std::string_view store,
                                                           std::string_view kind, std::string_view entity);

// One record the cloud sent ({kind, id, revision, document}), in one statement. Refusals before
// anything is written: "Tipo inválido", "Id inválido", "Identificador inválido", "Revisão
// inválida"; a kind outside the five is the table's constraint text.
void apply_remote_operational_records(sqlite::Connection& db, std::string_view store, const nlohmann::json& record);

// The cloud's answer to one pushed event, written to its row while the row is pending: "accepted"
// synced, "conflict", "error", with the answer's text `code` (empty text without one) as the last
// error. Refusals before anything is written: "Recibo operacional divergente", "Cadastro
// confirmado diverge da tentativa", "Resposta operacional inválida".
void apply_operational_ack(sqlite::Connection& db, std::string_view store, const nlohmann::json& event,
                           const nlohmann::json& answer);

// Stamps the operator's online permission check at `now` (Unix seconds): the start of the 24 hours
// the operator may work offline. Throws sqlite::Error, whose text most callers answer.
void stamp_online_check(sqlite::Connection& db, std::string_view store, std::string_view operator_id, std::int64_t now);

// Whether the access check's answer is the user record of `operator_id` (its `kind` the text
// "user", its `id` the same text): only such an answer is applied at sign-in.
bool is_operator_user_record(const nlohmann::json& record, std::string_view operator_id);

}  // namespace vexul::operational
