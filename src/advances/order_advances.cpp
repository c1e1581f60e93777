/*
 * Converts an order's recorded advances into a deduction on the sale it becomes, and holds back a
 * cancellation while advance money is still available. Settlement goes from a cheap existence
 * check to one summary read, then through the refusals, and ends with one inserted row and the
 * cents per payment method. The checks all use that same summary, so the amounts confirmed, stored
 * and returned come from one reading. Refusals are thrown as Failure before the insert.
 */
#include "advances/order_advances.h"

#include "advances/advance_json.h"
#include "advances/order_advance_state.h"
#include "cash/cash_records.h"
#include "support/failure.h"
#include "support/json_equal.h"
#include "support/single_row.h"

namespace vexul::order_advances {

using detail::integer_member;
using detail::member_or_null;
using nlohmann::json;

namespace {

// EXISTS yields one row holding 0 or 1, so an order without events reads as a false flag, not as a
// missing row.
inline constexpr sqlite::RowQuery<2, sqlite::Flag> query_order_has_advance_events{
    "SELECT EXISTS(SELECT 1 FROM order_advance_events WHERE establishment_id=?1 AND order_id=?2)"};

// The confirmation the operator ticked, for the very state and total the commit now sees.
bool confirms(const json& confirmation, const json& snapshot, std::string_view order, std::int64_t sale_total) {
  // A missing amount counts as 0 here, but a field missing from the confirmation equals no number,
  // not even 0. With 3000 available and a total of 10000, the confirmation must carry exactly 3000
  // and 10000; with a total of 2500 even an exact match fails, because the advances exceed the
  // sale.
  const auto available = integer_member(snapshot, "available_cents").value_or(0);
  return member_or_null(confirmation, "confirmed") == json(true) &&
         json_equal::same_json(member_or_null(confirmation, "revision"), member_or_null(snapshot, "revision")) &&
         integer_member(confirmation, "amount_cents") == available &&
         integer_member(confirmation, "total_cents") == sale_total &&
         detail::text_member(confirmation, "order") == order && available <= sale_total;
}

}  // namespace

AdvanceComponents settle_order_advances_into_sale(sqlite::Connection& db, const local_session::LocalSession& session,
                                                  std::string_view order, std::string_view sale,
                                                  std::string_view operation, std::int64_t sale_total_cents,
                                                  const std::optional<json>& confirmation) {
  const std::string& store = session.store_id;
  if (!sqlite::read_single_row(db, query_order_has_advance_events, store, order)) return {};
  const json summary = order_advance_summary(db, store, order);
  // A reference into `summary`, which must stay alive until the settlement document is built.
  // Indexing a const object adds no missing key, so "snapshot" has to be present.
  const json& snapshot = summary["snapshot"];
  if (integer_member(snapshot, "count").value_or(0) == 0) return {};
  if (integer_member(snapshot, "pending_refund_cents").value_or(0) > 0) {
    throw Failure("Execute ou regularize a devolução pendente antes de finalizar");
  }
  if (any_entry_in_conflict_or_error(snapshot["history"])) {
    throw Failure("Resolva o recebimento em conflito antes de finalizar");
  }
  if (!confirmation) throw Failure("Confirme manualmente o abatimento dos sinais antes de finalizar");
  if (!confirms(*confirmation, snapshot, order, sale_total_cents)) {
    throw Failure("Sinais ou total alterados. Confira e confirme novamente o abatimento");
  }
  AdvanceComponents components;
  const json& stored = summary["components"];
  if (!stored.is_object()) throw Failure("Sinais inválidos");
  // One non-integer amount refuses the whole settlement; nothing has been written yet at this
  // point.
  for (const auto& [method, cents] : stored.items()) {
    const auto value = detail::integer_value(cents);
    if (!value) throw Failure("Sinais inválidos");
    components[method] = *value;
  }
  const json document = {{"amount_cents", snapshot["available_cents"]},
                         {"components", stored},
                         {"confirmation", *confirmation},
                         {"history", snapshot["history"]},
                         {"operator", session.operator_id}};
  // The insert names no columns, so the five values must keep the table's column order.
  db.prepare("INSERT INTO order_advance_settlements VALUES(?1,?2,?3,?4,?5)")
      .bind_all(store, order, sale, operation, cash::compact_json(document))
      .run();
  return components;
}

void require_advances_resolved_before_cancel(sqlite::Connection& db, std::string_view store, std::string_view order) {
  const json state = order_advance_state(db, store, order);
  // A missing amount counts as 0 and lets the cancellation pass.
  if (integer_member(state, "available_cents").value_or(0) >= 1) {
    throw Failure("Este pedido possui sinais. Defina devolução, crédito ou retenção antes de cancelar");
  }
}

}  // namespace vexul::order_advances
