#pragma once

// The finance side of the cloud sync on this terminal: which finance event is pushed, the finance
// page and its cursor, and the receipts by which the cloud confirms, adopts or refuses finance
// operations and carries their records and ledger entries back. Each runs on the caller's
// connection while it holds the database gate; a receipt is applied in one transaction of its
// own. Refusals are Failure texts, database failures sqlite::Error.

#include "access/local_session.h"
#include "support/sqlite.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexul::finance_sync {

using Json = nlohmann::json;

inline constexpr std::string_view receipt_protocol = "vexul_finance_receipt_v1";
inline constexpr std::string_view page_protocol = "vexul_finance_page_v1";

// --- Local changes and stored entries (the receipts' view of the finance book).

// Whether an event of the store that is not yet synced touches the record of that kind and id.
// "Fila financeira inválida" for an event that is not JSON or whose action is not text, "Estorno
// sem origem" for a reversal without a text id.
bool finance_record_has_local_changes(sqlite::Connection& db, std::string_view store, std::string_view kind,
                                      std::string_view id);

// The entry as stored: {account_id, amount_cents, date, document, operation, principal_cents,
// reverses, title_id, title_kind}; none without a row.
std::optional<Json> stored_finance_entry(sqlite::Connection& db, std::string_view store, std::string_view id);

// Whether an element of the array is an object whose `id` is a text equal to `id`.
bool installments_contain_id(const Json& installments, std::string_view id);

// --- Receipt items.

// The member as a UUID text kept as received: "Recibo financeiro sem identidade" when missing or
// not text, "Recibo financeiro com identidade inválida" when it does not parse.
std::string receipt_uuid_text(const Json& object, std::string_view key);

// "Data financeira inválida" unless a YYYY-MM-DD text that SQLite gives back unchanged.
void check_finance_date(sqlite::Connection& db, const Json& value);

bool is_finance_title_kind(std::string_view kind);

struct ReceiptRecord {
  std::string kind;
  std::string id;
  std::int64_t revision = 0;
  std::string document;  // compact, keys in byte order
};
ReceiptRecord read_finance_receipt_record(sqlite::Connection& db, const Json& item);

// One record item into the book: skipped while local work on it is unsynced or when the stored
// revision is higher; an equal revision must carry an equal document.
void apply_receipt_record(sqlite::Connection& db, std::string_view store, const Json& item);

// One entry item: inserted once, and afterwards only ever found equal.
void apply_receipt_entry(sqlite::Connection& db, std::string_view store, std::string_view operation, const Json& item);

// --- Receipts.

// 8 to 99 bytes, "finance_" first, ASCII letters, digits and underscores only.
bool is_finance_code(const Json& value);

// A push answer (with the pushed event, `advance_cursor` false) or a page row (no event, true).
void apply_finance_receipt(sqlite::Connection& db, std::string_view store, const std::optional<Json>& pushed,
                           const Json& receipt, bool advance_cursor);

// --- Push and pages.

// The store's pending events written on this terminal by this operator, oldest first, at most
// 25; "Fila financeira inválida" for one that is not JSON.
std::vector<Json> pending_finance_events(sqlite::Connection& db, std::string_view store, std::string_view terminal,
                                         std::string_view operator_id);

// The first event whose intent names the session's operator.
std::optional<Json> find_entry_by_intent_operator(std::vector<Json> events, const local_session::LocalSession& session);

// The store's page cursor; 0 without a row.
std::int64_t finance_sync_cursor(sqlite::Connection& db, std::string_view store);

// Checks the page and applies its rows in order, each its own transaction; returns how many.
// "Página financeira divergente", "Página financeira inválida", "Sequência financeira regressiva",
// "Sequência financeira não corresponde ao recibo", or the first failing receipt's message.
std::size_t ingest_finance_page(sqlite::Connection& db, std::string_view store, std::int64_t cursor, const Json& page);

}  // namespace vexul::finance_sync
