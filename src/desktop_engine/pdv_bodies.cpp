/*
 * Runs the point-of-sale commands on a frame the caller has already opened, so store, session and
 * connection come from that frame. Commits and heads are passed to the point-of-sale module, and
 * heads read here get their customer alias resolved before they are returned. The audit and the
 * drafts run their own SQL. The caller asks commit_permission for the permission before opening
 * the frame, and valid_draft_key tests a key separately from draft.
 */
#include "desktop_engine/pdv_bodies.h"

#include "customers/customer_data.h"
#include "pdv/pdv_commit.h"
#include "pdv_store/pdv_heads.h"
#include "pdv_store/pdv_statements.h"
#include "support/failure.h"
#include "support/single_row.h"

#include <array>

namespace vexul::pdv_bodies {

namespace {

using cloud_rows::Head;
using nlohmann::json;

constexpr std::size_t max_draft_key_bytes = 120;
// Compared with the size in bytes, not characters: 150000 letters of two UTF-8 bytes each reach
// the limit exactly and still pass.
constexpr std::size_t max_draft_bytes = 300000;

// Rewrites the id in place through the reference, so only the head in memory changes and the
// stored document keeps its original id. A head without a customer is left alone.
void resolve_customer(engine_frame::Frame& frame, Head& head) {
  auto& customer = head.document.customer_id;
  if (customer) customer = customer_data::resolve_customer_alias(frame.db(), frame.store(), *customer);
}

}  // namespace

// Matching is exact and case-sensitive, so "Edit" falls through to "sales.write". The results are
// string literals, so the returned view never dangles.
std::string_view commit_permission(std::string_view action) {
  if (action == "edit") return "sales.edit";
  if (action == "cancel") return "sales.cancel";
  // Cancelling an order or quote belongs here, not under "sales.cancel", which covers only the
  // plain "cancel" action.
  if (action == "order" || action == "quote" || action == "convert" || action == "quote_sale" ||
      action == "quote_order" || action == "cancel_order" || action == "cancel_quote") {
    return "orders.manage";
  }
  return "sales.write";
}

Head commit(engine_frame::Frame& frame, const pdv_command::Command& command) {
  // Read into a local first because C++ leaves the evaluation order of call arguments open; this
  // way the clock is read before the other arguments.
  const std::int64_t now = frame.now();
  return pdv_operations::commit_pdv_command(frame.db(), frame.session(), command, now);
}

Head head(engine_frame::Frame& frame, std::string_view kind, std::string_view entity) {
  if (kind != "sale" && kind != "order" && kind != "quote") throw Failure("Registro inválido");
  Head found = pdv_operations::read_pdv_head(frame.db(), frame.store(), kind, entity);
  resolve_customer(frame, found);
  return found;
}

std::vector<Head> orders(engine_frame::Frame& frame) {
  auto heads = pdv_operations::list_order_heads(frame.db(), frame.store());
  // The loop takes each head by reference; a copy would lose the resolved id.
  for (auto& order : heads) resolve_customer(frame, order);
  return heads;
}

bool operation_exists(engine_frame::Frame& frame, std::string_view operation) {
  return sqlite::read_single_row(frame.db(), pdv_statements::query_pdv_operation_exists, frame.store(), operation);
}

json audit(engine_frame::Frame& frame, std::string_view entity) {
  // Tests the administrator flag itself, so no granted permission can stand in for it, and does so
  // before any row is read.
  if (!frame.session().admin) throw Failure("Auditoria completa exige administrador");
  // NOT EXISTS drops a remote row whose operation is also stored locally. An operation in both
  // tables thus appears once, with its local state and error, while purely remote rows are given
  // as "synced" with no error. The operation id settles the order of equal times.
  auto rows = frame.db().prepare(
      "SELECT operation_id,operator_id,created_at,action,before_document,after_document,state,last_error FROM "
      "pdv_operations WHERE establishment_id=?1 AND entity_id=?2 UNION ALL SELECT r.operation_id,r.operator_id,"
      "r.created_at,r.action,r.before_document,r.after_document,'synced',NULL FROM pdv_remote_audit r WHERE "
      "r.establishment_id=?1 AND r.entity_id=?2 AND NOT EXISTS(SELECT 1 FROM pdv_operations l WHERE "
      "l.establishment_id=r.establishment_id AND l.operation_id=r.operation_id) ORDER BY created_at,operation_id");
  rows.bind_all(frame.store(), entity);
  using K = sqlite::ColumnKind;
  // Must follow the SELECT's column order and agree with the std::get types below, since a
  // mismatch throws. Only the last column, the error, may be NULL.
  static constexpr std::array columns = {K::text, K::text, K::text, K::text,
                                         K::text, K::text, K::text, K::text_or_null};
  json entries = json::array();
  while (rows.step()) {
    auto row = sqlite::read_current_row(rows, columns);
    const auto& error = std::get<std::optional<std::string>>(row[7]);
    entries.push_back({{"operation", std::get<std::string>(row[0])},
                       {"operator", std::get<std::string>(row[1])},
                       {"at", std::get<std::string>(row[2])},
                       {"action", std::get<std::string>(row[3])},
                       {"before", std::get<std::string>(row[4])},
                       {"after", std::get<std::string>(row[5])},
                       {"state", std::get<std::string>(row[6])},
                       {"error", error ? json(*error) : json(nullptr)}});
  }
  return entries;
}

// An empty key passes, as there is no byte to reject. "cart:2-a" passes too, while "cart_2" and
// "cart 2" fail.
bool valid_draft_key(std::string_view key) {
  if (key.size() > max_draft_key_bytes) return false;
  for (char c : key) {
    // Plain range tests keep the locale out of the rule, and the bytes of accented letters are
    // rejected.
    const bool allowed =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' || c == '-';
    if (!allowed) return false;
  }
  return true;
}

// Removal wins over a given document, and with neither the call only reads. The key is bound as
// received.
std::optional<std::string> draft(engine_frame::Frame& frame, std::string_view key, std::string_view operator_id,
                                 const std::optional<std::string>& document, bool remove) {
  const auto& session = frame.session();
  // Stops a draft begun by one operator from being stored under another who logged in meanwhile.
  if (operator_id != session.operator_id) throw Failure("Operador alterado durante salvamento");
  auto& db = frame.db();
  if (remove) {
    // Removal stores a marker instead of deleting the row, so the read below returns
    // {"removed":true} rather than no value.
    db.prepare(
          "INSERT INTO pdv_drafts(establishment_id,operator_id,draft_key,document) "
          "VALUES(?1,?2,?3,'{\"removed\":true}') "
          "ON CONFLICT(establishment_id,operator_id,draft_key) DO UPDATE SET document=excluded.document")
        .bind_all(frame.store(), session.operator_id, key)
        .run();
  } else if (document) {
    // The SAX check keeps no tree and no recursion, so any nesting is safe to check.
    if (document->size() > max_draft_bytes || !json::accept(*document)) throw Failure("Rascunho inválido");
    db.prepare(
          "INSERT INTO pdv_drafts(establishment_id,operator_id,draft_key,document) VALUES(?1,?2,?3,?4) ON "
          "CONFLICT(establishment_id,operator_id,draft_key) DO UPDATE SET document=excluded.document,"
          "updated_at=strftime('%Y-%m-%dT%H:%M:%fZ','now')")
        .bind_all(frame.store(), session.operator_id, key, *document)
        .run();
  }
  // Reads back after any write, so a save answers with the stored text; no value means that no row
  // exists for this operator and key.
  return sqlite::read_optional_row(db, pdv_statements::query_pdv_draft_document, frame.store(), session.operator_id,
                                   key);
}

}  // namespace vexul::pdv_bodies
