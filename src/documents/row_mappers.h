#pragma once

// Row mappers of stored queue and list documents: each turns one row, with its stored JSON
// text, into the value a module pushes or lists. The first bad row ends the batch with the
// mapper's Portuguese message (a Failure); the JSON reader's own text is never shown.
//
// Two mappers need single-row queries of their caller's connection; their SQL is given here
// and the caller hands over the answers, so this module stays free of the database layer.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vexul::row_mappers {

using Json = nlohmann::json;

// An event text of a pending finance_outbox row. "Fila financeira inválida".
Json parse_finance_queue_event(std::string_view event_text);

// The live categories of the store's directory entries ({key, revision, document}) as
// {id, name}; never fails, entries of another shape are dropped.
std::vector<Json> category_options_from_directory(std::span<const Json> entries);

// A pending operational_outbox row with `operation` and `terminal` set. "Evento inválido".
Json operational_push_event_from_row(std::string_view operation, std::string_view terminal,
                                     std::string_view document_text);

// A supplier preference row as {id, name, tax_id, deleted}. "Fornecedor inválido".
Json supplier_entry_from_preference_row(std::string_view id, std::string_view document_text);

// A pending support message intent with `operation`, `store`, `operator`, `terminal` set.
// "Mensagem inválida".
Json support_message_event_from_row(std::string_view operation, std::string_view intent_text, std::string_view store_id,
                                    std::string_view operator_id, std::string_view terminal_id);

// ?1 establishment, ?2 the event's operation: one boolean.
inline constexpr std::string_view advance_resolution_pending_sql =
    "SELECT EXISTS(SELECT 1 FROM order_advance_resolutions r JOIN cash_operations c ON "
    "c.establishment_id=r.establishment_id AND c.operation_id=r.operation_id WHERE r.establishment_id=?1 AND "
    "r.source_operation=?2 AND c.state='pending')";

// An order-advance event with `resolution_pending`, `sync_state` and `sync_error` set. The
// document is parsed first ("Histórico financeiro inválido"); then `resolution_pending` is
// asked for the event's operation (its `operation` text, else empty) and runs the query above,
// throwing the database error's Failure.
Json advance_history_entry_from_row(std::string_view document_text, std::string_view sync_state,
                                    const std::optional<std::string>& last_error,
                                    const std::function<bool(std::string_view operation)>& resolution_pending);

// ?1 establishment, ?2 kind, ?3 entity: the newest outbox row's last_error, then its state.
inline constexpr std::string_view operational_last_error_sql =
    "SELECT last_error FROM operational_outbox WHERE establishment_id=?1 AND kind=?2 AND entity=?3 ORDER BY "
    "sequence DESC LIMIT 1";
inline constexpr std::string_view operational_state_sql =
    "SELECT state FROM operational_outbox WHERE establishment_id=?1 AND kind=?2 AND entity=?3 ORDER BY sequence "
    "DESC LIMIT 1";

// An operational_records row as {kind, id, revision, sync_error, sync_status, document}, after
// the caller ran both queries above: `last_error` null when no row or NULL, `state` none when
// no row ("synced"). "Cadastro inválido" when the document does not parse.
Json operational_record_entry_from_row(std::string_view kind, std::string_view id, std::int64_t revision,
                                       std::string_view document_text, const std::optional<std::string>& last_error,
                                       const std::optional<std::string>& state);

}  // namespace vexul::row_mappers
