#pragma once

// The cash effect of a sale change: at most one movement per sale, edit, cancellation, sold quote
// or converted order, in the session chosen for it, with the financial context that ties it to
// that session. Both operations run inside the caller's transaction (the PDV commit, the offline
// sale) and write nothing themselves on a refusal; the caller rolls its transaction back, so the
// sale change is not stored either.

#include "access/local_session.h"
#include "documents/document.h"
#include "documents/pdv_command.h"
#include "support/sqlite.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vexul::cash {

// The guard of money given back during an edit ("edit" only, with the previous document): a
// lower total needs a confirmed refund of exactly the difference in a valid method, in the sale's
// original session while it is the open one, and a cash refund must fit in the drawer. Writes
// nothing. Refusals in order: "A venda não tem diferença a devolver", "Confirme a devolução da
// diferença ao cliente", "Confirmação de devolução inválida. Confira valor e forma.", the open
// session's refusals, "Dinheiro insuficiente no caixa para registrar a devolução", "A redução só
// pode ser realizada no caixa original da venda enquanto estiver aberto". Answers the open
// session's view once a refund has passed (none when there was nothing to give back), for the
// compensation that follows in the same transaction; `open_session`, when given, is that view
// read earlier in the transaction, taken in place of reading it again.
std::optional<nlohmann::json> record_sale_change_refund(sqlite::Connection& db,
                                                        const local_session::LocalSession& session,
                                                        std::string_view sale_id, const document::Document& previous,
                                                        const document::Document& next,
                                                        const std::optional<pdv_command::SaleRefund>& refund,
                                                        const nlohmann::json* open_session = nullptr);

// Writes the movement of the change (actions "sale", "edit", "cancel", "quote_sale", "convert";
// every other action does nothing) with its financial context and the sale's first session. A
// refund is taken only for "edit" of a sale with a previous document, and only once
// record_sale_change_refund passes for it (checked here again); otherwise "Devolução disponível
// apenas ao editar uma venda concluída". `now` is the commit's clock reading in Unix seconds.
// `open_session`, when given, is require_open_cash_session's view read by the caller earlier in
// the same transaction, taken in place of reading it again.
void record_sale_edit_compensation(sqlite::Connection& db, const local_session::LocalSession& session,
                                   std::string_view operation_id, std::string_view action, std::string_view sale_id,
                                   const document::Document* previous, const document::Document& next, std::int64_t now,
                                   const std::optional<pdv_command::SaleRefund>& refund,
                                   const nlohmann::json* open_session = nullptr);

// The operation id of the session's close operation with the highest sequence; none without one.
std::optional<std::string> latest_close_operation_id(sqlite::Connection& db, std::string_view store,
                                                     std::string_view session);

}  // namespace vexul::cash
