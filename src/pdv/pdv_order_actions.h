#pragma once

// The sale a command records, and the seven order and quote actions (order, quote, quote_order,
// quote_sale, convert, cancel_order, cancel_quote) as the commit shapes them: each sets the
// working document's fields, validates it and makes the entities a conversion implies (the local
// sale and the head of the converted sale, or the head of the order made from a quote). The commit
// around them writes the cash effect, the log row, the stock rows, the entity's head and the cash
// link. Everything runs inside the commit's transaction, which a refusal rolls back.

#include "access/local_session.h"
#include "advances/order_advances.h"
#include "documents/document.h"
#include "documents/pdv_command.h"
#include "support/sqlite.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vexul::pdv_operations {

// What the commit asks of an order's down payments; the advances module answers it (a test may
// stand in for it).
struct OrderAdvances {
  std::function<order_advances::AdvanceComponents(
      sqlite::Connection&, const local_session::LocalSession&, std::string_view order, std::string_view sale,
      std::string_view operation, std::int64_t sale_total_cents, const std::optional<nlohmann::json>& confirmation)>
      settle_into_sale;
  std::function<void(sqlite::Connection&, std::string_view store, std::string_view order)>
      require_resolved_before_cancel;
};

const OrderAdvances& real_order_advances();

// The command and what the frame derived from it, for the shaping of one action.
struct ActionInput {
  sqlite::Connection& db;
  const local_session::LocalSession& session;
  const pdv_command::Command& command;
  const std::string& terminal;
  bool allow_discount;
  std::int64_t now;  // T, whole Unix seconds
  const OrderAdvances& advances;
};

// Records the working document, already validated as a sale, as a new local sale under `sale_id`:
// refused with "Identificador já usado em outra venda" when the id already names a local sale (a
// repeat there would adopt that sale and count its money twice), recorded, and stamped with the
// recorded sale's time and operator. The refusals of the recording.
void record_command_sale(sqlite::Connection& db, const local_session::LocalSession& session,
                         document::Document& working, bool allow_discount, std::int64_t now, std::string_view sale_id);

// Shapes the working document of an order or quote action; `previous` is the head document the
// command was checked against, or none for a new order, quote or conversion. Refusals in the order
// of each action's steps ("Adicione itens ao orçamento", "Orçamento já encerrado", "Identidade de
// pedido ausente", "Identidade de conversão ausente", "Identificador inválido", "Somente pedido
// aberto pode ser cancelado", the advances', the validation's, the local sale's, and the
// database's own for a conversion id that already has a head).
void shape_order_action(const ActionInput& input, document::Document& working, const document::Document* previous);

// The head a quote keeps after quote_order or quote_sale: the previous quote document with only
// its status and conversion ids taken from the working document.
document::Document converted_quote_head(const document::Document& previous, const document::Document& working);

// The sale's receipt recorded under `operation` loses the advance money already counted when it
// was received: each method's amount is reduced by its advance and methods left at 0 are dropped.
// Refusals: "Recebimento final inválido" (components not an object of whole numbers), "Formas de
// pagamento divergentes dos sinais conferidos" (an advance above the receipt's amount of its
// method; a sale that recorded no movement under `operation` counts as one of empty components).
void reduce_receipt_by_advances(sqlite::Connection& db, std::string_view store, std::string_view operation,
                                const order_advances::AdvanceComponents& advances);

}  // namespace vexul::pdv_operations
