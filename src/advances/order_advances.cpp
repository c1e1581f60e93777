#include "advances/order_advances.h"

#include "support/failure.h"
#include "support/single_row.h"

namespace vexul::order_advances {

namespace {

inline constexpr sqlite::RowQuery<2, sqlite::Flag> query_order_has_advance_events{
    "SELECT EXISTS(SELECT 1 FROM order_advance_events WHERE establishment_id=?1 AND order_id=?2)"};

}  // namespace

AdvanceComponents settle_order_advances_into_sale(sqlite::Connection& db, const local_session::LocalSession& session,
                                                  std::string_view order, std::string_view, std::string_view,
                                                  std::int64_t, const std::optional<nlohmann::json>&) {
  if (!sqlite::read_single_row(db, query_order_has_advance_events, session.store_id, order)) return {};
  throw Failure("Confirme manualmente o abatimento dos sinais antes de finalizar");
}

void require_advances_resolved_before_cancel(sqlite::Connection& db, std::string_view store, std::string_view order) {
  if (!sqlite::read_single_row(db, query_order_has_advance_events, store, order)) return;
  throw Failure("Este pedido possui sinais. Defina devolução, crédito ou retenção antes de cancelar");
}

}  // namespace vexul::order_advances
