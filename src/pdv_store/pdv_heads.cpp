/*
 * Builds heads for single reads and for the order and quote lists, and stores the heads pulled
 * from the cloud. A read takes the document from pdv_heads, or from the local sale rows when a
 * sale has no head, and then finish_pdv_head derives what is not stored with it, chiefly the sync
 * state. That state is the most severe among up to three sources, so it follows the operation
 * tables without being written anywhere here. The upsert leaves entities with unsynced operations
 * alone, which keeps local changes from being overwritten by an older cloud view.
 */
#include "pdv_store/pdv_heads.h"

#include "documents/document.h"
#include "documents/document_helpers.h"
#include "pdv_store/commercial_numbers.h"
#include "pdv_store/local_sale_document.h"
#include "pdv_store/pdv_statements.h"
#include "support/failure.h"
#include "support/uuid.h"

#include <optional>
#include <string>

namespace vexul::pdv_operations {

namespace {

namespace q = pdv_statements;
using document_helpers::sync_state_outranks;
using document_helpers::sync_state_outranks_or_equal;

constexpr std::int64_t max_remote_revision = 9'007'199'254'740'991;

// One source's proposal for the head's sync state. State and error travel together, so the error
// shown belongs to the state shown.
struct Candidate {
  std::string state;
  std::optional<std::string> last_error;
};

std::optional<Candidate> candidate(std::optional<std::tuple<std::string, std::optional<std::string>>> row) {
  if (!row) return std::nullopt;
  return Candidate{std::move(std::get<0>(*row)), std::move(std::get<1>(*row))};
}

// Runs a listing statement that takes the store as ?1 and gives the id in its first column. The
// ids are all collected before any head is read, so the listing statement is no longer open during
// those reads.
std::vector<std::string> entity_ids(sqlite::Connection& db, std::string_view store, std::string_view sql) {
  std::vector<std::string> ids;
  auto rows = db.prepare(sql);
  rows.bind(1, store);
  while (rows.step()) ids.push_back(rows.column_text(0));
  return ids;
}

// The entity's own most severe unsynced operation (query_own_unsynced_state): its lone candidate
// when it has only one, as after a new sale; the ordered statement only to choose among several.
std::optional<Candidate> own_unsynced_state(sqlite::Connection& db, std::string_view store, std::string_view kind,
                                            std::string_view entity) {
  auto lone = sqlite::read_lone_row(db, q::query_own_unsynced_candidates, store, kind, entity);
  if (!lone.more) return candidate(std::move(lone.answer));
  return candidate(sqlite::read_optional_row(db, q::query_own_unsynced_state, store, kind, entity));
}

}  // namespace

Head read_pdv_head(sqlite::Connection& db, std::string_view store, std::string_view kind, std::string_view entity,
                   const WrittenHead* written) {
  if (!uuid::is_uuid(entity)) throw Failure("Identificador inválido");
  Head head;
  head.entity_kind = std::string(kind);
  head.entity_id = std::string(entity);
  if (auto stored = sqlite::read_optional_row(db, q::query_pdv_head_row, store, kind, entity)) {
    head.revision = std::get<0>(*stored);
    const std::string& text = std::get<1>(*stored);
    // The tests run from cheap to costly: without `written`, or with a stored text that differs
    // from it, the text is parsed as usual. Equal text alone is not enough, as the document in
    // memory must also be what a parse would give.
    head.document = written != nullptr && text == written->text && document::reads_back_as_written(text)
                        ? written->document
                        : document::stored_document_from_text(text);
  } else if (kind == "sale") {
    head.document = read_local_sale_document(db, store, entity);
    head.revision = 1;
  } else {
    // Reached by every kind but "sale", so a missing quote gets this message too.
    throw Failure("Pedido não encontrado");
  }
  finish_pdv_head(db, store, head);
  return head;
}

void finish_pdv_head(sqlite::Connection& db, std::string_view store, Head& head, const FinishKnown& known) {
  // Views into the head's own strings: entity_kind and entity_id must not be reassigned while this
  // function runs.
  const std::string_view kind = head.entity_kind;
  const std::string_view entity = head.entity_id;
  // An order saved without a time takes that of its first "order" operation, and stays without one
  // if there is no such operation.
  if (kind == "order" && head.document.occurred_at.empty()) {
    head.document.occurred_at = sqlite::read_single_row(db, q::query_first_order_operation_time, store, entity);
  }

  auto chosen = known.no_own_unsynced ? std::nullopt : own_unsynced_state(db, store, kind, entity);
  if ((kind == "order" || kind == "sale") && !known.no_conversions) {
    // This statement takes the entity before the kind, the reverse of the others here. Both are
    // text, so swapping them would compile and simply find no row.
    auto conversion =
        candidate(sqlite::read_first_of_all_rows(db, q::query_pending_quote_conversion_state, store, entity, kind));
    // On a tie the entity's own operation stays: with both in "error", its last_error is the one
    // shown. The local sale below is compared with the or-equal form, so there a tie goes to the
    // local sale.
    if (conversion && (!chosen || sync_state_outranks(conversion->state, chosen->state))) chosen = conversion;
  }
  if (kind == "sale" && !known.no_local_sale_state) {
    auto local_sale = candidate(sqlite::read_optional_row(db, q::query_local_sale_sync_state, store, entity));
    if (local_sale && (!chosen || sync_state_outranks_or_equal(local_sale->state, chosen->state))) chosen = local_sale;
  }
  if (chosen) {
    head.sync_status = chosen->state;
    head.sync_error = chosen->last_error;
  } else {
    head.sync_status = "synced";
  }

  if (kind == "order") {
    if (const auto link = sqlite::read_optional_row(db, q::query_order_cash_link, store, entity)) {
      head.cash_session_id = std::get<0>(*link);
      head.cash_session_closed = std::get<1>(*link);
    }
  }
  if (!known.no_commercial_number) {
    head.commercial_number = commercial_numbers::read_commercial_number(db, store, kind, entity);
  }
}

std::optional<Head> next_listed_order_head(OrderHeadWalk& walk) {
  while (!walk.ids.empty()) {
    // Refers to a string in the caller's vector, not in the span, so it stays valid when the span
    // moves on. The move comes before the read: an id whose head throws has already been passed.
    const std::string& id = walk.ids.front();
    walk.ids = walk.ids.subspan(1);
    Head head = read_pdv_head(walk.db, walk.store, "order", id);
    const auto& status = head.document.status;
    // An order of another status is passed over while "pending", but returned once its state is
    // "conflict" or "error".
    if (status == "open" || status == "cancelled" || head.sync_status == "conflict" || head.sync_status == "error") {
      return head;
    }
  }
  return std::nullopt;
}

std::vector<Head> list_order_heads(sqlite::Connection& db, std::string_view store) {
  // julianday turns the times into numbers, so texts with different UTC offsets sort by instant.
  // An empty occurred_at counts as missing and falls back to the first "order" operation, much as
  // finish_pdv_head fills it in; the id settles equal times, which keeps the order stable between
  // calls.
  const auto ids = entity_ids(
      db, store,
      "SELECT entity_id FROM pdv_heads WHERE establishment_id=?1 AND entity_kind='order' ORDER BY "
      "julianday(coalesce(nullif(json_extract(document,'$.occurred_at'),''),(SELECT min(created_at) FROM "
      "pdv_operations o WHERE o.establishment_id=pdv_heads.establishment_id AND o.entity_id=pdv_heads.entity_id AND "
      "o.action='order'))) DESC NULLS LAST,entity_id DESC");
  std::vector<Head> heads;
  // The walk borrows `ids`, which must outlive it and stay unchanged until it ends.
  OrderHeadWalk walk{db, store, ids};
  while (auto head = next_listed_order_head(walk)) heads.push_back(std::move(*head));
  return heads;
}

std::vector<Head> list_quote_heads(sqlite::Connection& db, std::string_view store) {
  const auto ids = entity_ids(db, store,
                              "SELECT entity_id FROM pdv_heads WHERE establishment_id=?1 AND entity_kind='quote' "
                              "ORDER BY json_extract(document,'$.occurred_at') DESC NULLS LAST,entity_id DESC");
  std::vector<Head> heads;
  for (const auto& id : ids) heads.push_back(read_pdv_head(db, store, "quote", id));
  return heads;
}

void upsert_remote_pdv_head(sqlite::Connection& db, std::string_view store, std::span<const Head> heads) {
  sqlite::Savepoint page(db, "remote_pdv_heads");
  auto unsynced = db.prepare(
      "SELECT EXISTS(SELECT 1 FROM pdv_operations WHERE establishment_id=?1 AND entity_kind=?2 AND entity_id=?3 AND "
      "state<>'synced')");
  // The WHERE on the update makes an older revision a silent no-op. With revision 5 stored, an
  // incoming 4 changes nothing, 5 rewrites the document and 6 replaces both.
  auto upsert = db.prepare(
      "INSERT INTO pdv_heads(establishment_id,entity_kind,entity_id,revision,document) VALUES(?1,?2,?3,?4,?5) ON "
      "CONFLICT(establishment_id,entity_kind,entity_id) DO UPDATE SET revision=excluded.revision,"
      "document=excluded.document WHERE excluded.revision>=pdv_heads.revision");
  for (const auto& head : heads) {
    // Checked before the test for local work, so a malformed head refuses the page even when its
    // entity would have been skipped.
    if (!uuid::is_uuid(head.entity_id)) throw Failure("Identificador inválido");
    const bool known_kind = head.entity_kind == "order" || head.entity_kind == "quote" || head.entity_kind == "sale";
    // A revision the interface cannot hold exactly, or one that leaves no room for the next local
    // revision, is refused like any other bad snapshot.
    if (!known_kind || head.revision < 1 || head.revision > max_remote_revision) throw Failure("Snapshot inválido");
    unsynced.bind_all(store, head.entity_kind, head.entity_id);
    unsynced.step();
    const bool local_work = unsynced.column_int64(0) != 0;
    // Reset before the skip, not after it: the statement is bound again for the next head on
    // either path, and SQLite refuses to bind one that is still mid-step.
    unsynced.reset();
    if (local_work) continue;
    upsert.bind_all(store, head.entity_kind, head.entity_id, head.revision,
                    document::document_to_json_text(head.document));
    upsert.run();
    upsert.reset();
  }
  page.release();
}

}  // namespace vexul::pdv_operations
