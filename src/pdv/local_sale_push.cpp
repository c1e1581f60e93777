/*
 * Finds the sales of this terminal that are due for sending and leases one of them by id. Listing
 * returns ids only and reserves nothing, so the claim checks the sale's state again. That check,
 * the reading of items and payments and the taking of the lease share one immediate transaction,
 * and a refusal leaves it uncommitted. The remaining event fields are filled in after the commit.
 */
#include "pdv/local_sale_push.h"

#include "storage/catalog_tables.h"
#include "storage/outbox.h"
#include "support/failure.h"
#include "support/single_row.h"
#include "support/uuid.h"

#include <optional>
#include <tuple>

namespace vexul::offline_sales {

namespace {

using sqlite::Count;
using sqlite::Flag;
using sqlite::Integer;
using sqlite::RowQuery;
using sqlite::Text;

// A sale made by converting an order or a quote travels inside that PDV operation.
inline constexpr RowQuery<2, Flag> query_carried_by_conversion{
    "SELECT EXISTS(SELECT 1 FROM pdv_operations p WHERE p.establishment_id=?1 AND p.action IN ('convert','quote_sale') "
    "AND json_extract(p.after_document,'$.converted_sale_id')=?2)"};
inline constexpr RowQuery<2, Count> query_live_bindings{
    "SELECT COUNT(*) FROM terminal_bindings WHERE establishment_id=?1 AND terminal_id=?2 AND revoked_at IS NULL"};
// The terminal is part of the condition, so a sale recorded by another terminal is answered as not
// found.
inline constexpr RowQuery<3, Text, Text, Text, Flag, Flag> query_claimable_sale{
    "SELECT s.operator_id,s.created_at,c.display_state,c.excluded,c.requires_review FROM local_sales s JOIN "
    "local_sale_sync_control c ON c.establishment_id=s.establishment_id AND c.operation_id=s.id WHERE "
    "s.establishment_id=?1 AND s.id=?2 AND s.terminal_id=?3"};
inline constexpr RowQuery<0, Integer> query_database_second{"SELECT CAST(strftime('%s','now') AS INTEGER)"};
inline constexpr RowQuery<2, Integer> query_lease_until{
    "SELECT lease_until FROM local_sale_sync_control WHERE establishment_id=?1 AND operation_id=?2"};
inline constexpr RowQuery<2, Text, Integer> query_notes_and_discount{
    "SELECT notes,total_discount_cents FROM local_sales WHERE establishment_id=?1 AND id=?2"};

// Paging goes by the last id seen rather than by an offset, so sales that leave the list between
// two batches do not make later ones slip past. A syncing sale comes back once its lease has run
// out: with lease_until 1000 it is listed from second 1000 on, the same boundary the claim uses.
const std::string list_sql =
    "SELECT c.operation_id FROM local_sale_sync_control c JOIN local_sales s ON "
    "s.establishment_id=c.establishment_id AND s.id=c.operation_id WHERE c.establishment_id=?1 AND "
    "s.terminal_id=(SELECT installation_id FROM installation_identity WHERE singleton=1) AND c.operation_id>?3 AND "
    "NOT EXISTS(SELECT 1 FROM pdv_operations p WHERE p.establishment_id=c.establishment_id AND p.action IN "
    "('convert','quote_sale') AND json_extract(p.after_document,'$.converted_sale_id')=c.operation_id) AND "
    "c.excluded=0 AND c.requires_review=0 AND (c.display_state='pending' OR (c.display_state='syncing' AND "
    "c.lease_until<=CAST(strftime('%s','now') AS INTEGER))) ORDER BY c.operation_id LIMIT ?2";

}  // namespace

std::vector<std::string> list_pending_offline_sale_ids(sqlite::Connection& db, std::string_view store,
                                                       std::string_view cursor) {
  auto rows = db.prepare(list_sql);
  rows.bind(1, store).bind(2, static_cast<std::int64_t>(pending_batch_size)).bind(3, cursor);
  std::vector<std::string> ids;
  while (rows.step()) ids.push_back(rows.column_text(0));
  return ids;
}

LocalSaleEvent claim_offline_sale_for_push(sqlite::Connection& db, std::string_view store, std::string_view operation) {
  if (!uuid::is_uuid(operation)) throw Failure("Identificador inválido");
  if (sqlite::read_single_row(db, query_carried_by_conversion, store, operation)) {
    throw Failure("Esta venda será enviada junto com a conversão do pedido pelo ciclo automático");
  }
  std::string terminal;
  // A storage error here is a refusal with its own text, unlike in the queries around it, whose
  // sqlite::Error reaches the caller.
  try {
    terminal = catalog::read_installation_id(db);
  } catch (const sqlite::Error&) {
    throw Failure("Terminal inválido");
  }

  LocalSaleEvent event;
  {
    // Immediate mode takes the write lock at the start, so no other connection can change the sale
    // between the checks and the claim.
    sqlite::Transaction transaction(db, sqlite::Transaction::Mode::Immediate);
    if (sqlite::read_single_row(db, query_live_bindings, store, terminal) != 1) throw Failure("Terminal revogado");
    std::optional<std::tuple<std::string, std::string, std::string, bool, bool>> sale;
    // A row whose columns cannot be read gets the same refusal as a missing one.
    try {
      sale = sqlite::read_optional_row(db, query_claimable_sale, store, operation, terminal);
    } catch (const sqlite::Error&) {
      throw Failure("Venda local não encontrada");
    }
    if (!sale) throw Failure("Venda local não encontrada");
    // These names refer into `sale`, so the strings moved out below need it to stay alive until
    // then.
    auto& [operator_id, created_at, display_state, excluded, requires_review] = *sale;
    if (excluded) throw Failure("Venda excluída da sincronização");
    if (requires_review) throw Failure("Venda anterior à sincronização requer exclusão administrativa");
    if (display_state == "synced") throw Failure("Venda já sincronizada");
    // One reading of the clock serves both the lease check and the claim, so the two cannot
    // disagree about the current second.
    const std::int64_t now = sqlite::read_single_row(db, query_database_second);
    const std::int64_t lease_until = sqlite::read_single_row(db, query_lease_until, store, operation);
    // With now at 1000, a lease until 1001 still blocks and one until 1000 does not.
    if (display_state == "syncing" && lease_until > now) throw Failure("Operação em sincronização");

    // Read before the lease is taken, so a sale without items or payments is refused while its
    // state is still untouched.
    event.items = read_local_sale_event_items(db, store, operation);
    event.payments = read_local_sale_event_payments(db, store, operation);
    if (event.items.empty() || event.payments.empty()) throw Failure("Venda local incompleta");

    // One conditional update: of two claimers of the sale only one gets the lease.
    if (!outbox::claim(db, outbox::local_sale_sync_control, store, operation, now, outbox::ClaimFrom::due_or_refused)) {
      throw Failure("Operação em sincronização");
    }
    transaction.commit();
    event.operator_id = std::move(operator_id);
    event.captured_at = std::move(created_at);
  }
  // Notes and discount are written when the sale is recorded and not changed by its sync state, so
  // they can be read after the commit.
  auto [notes, total_discount] = sqlite::read_single_row(db, query_notes_and_discount, store, operation);
  event.total_discount_cents = total_discount;
  event.store = std::string(store);
  event.operation = std::string(operation);
  // A local sale's id doubles as its operation id, so both fields get the same value.
  event.sale = std::string(operation);
  event.terminal = std::move(terminal);
  event.notes = std::move(notes);
  return event;
}

}  // namespace vexul::offline_sales
