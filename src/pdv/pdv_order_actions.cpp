/*
 * Shapes the working document for the order and quote actions and records the sale behind each new
 * sale or conversion. Each shaping validates first, then sets the status, time and stock
 * commitment the commit relies on afterwards. Conversions also create a second head for the order
 * or sale they make, while the working document goes on to describe the entity being converted.
 * The order of assignments therefore matters: what is set before the copy reaches both documents,
 * what is set after it stays with one. The advance and receipt helpers keep money received earlier
 * from being counted twice.
 */
#include "pdv/pdv_order_actions.h"

#include "cash/cash_records.h"
#include "pdv/offline_sales.h"
#include "pdv/pdv_validation.h"
#include "pdv_store/local_sale_document.h"
#include "pdv_store/pdv_statements.h"
#include "support/failure.h"
#include "support/single_row.h"
#include "support/uuid.h"

#include <vector>

namespace vexul::pdv_operations {

namespace {

using document::Document;
namespace q = pdv_statements;

// Reads the database's clock, used for the moment of a cancellation; command_time instead formats
// the second given with the command.
inline constexpr sqlite::RowQuery<0, sqlite::Text> query_now_millis{"SELECT strftime('%Y-%m-%dT%H:%M:%fZ','now')"};

std::string command_time(sqlite::Connection& db, std::int64_t now) {
  return sqlite::read_single_row(db, q::query_iso_time_millis_from_unix, now);
}

// The id a conversion makes, present and a UUID.
const std::string& conversion_id(const std::optional<std::string>& id, const char* missing) {
  // A missing id gets the text of the calling action, while a malformed one gets the general text.
  if (!id) throw Failure(missing);
  if (!uuid::is_uuid(*id)) throw Failure("Identificador inválido");
  return *id;
}

// The head of an entity a conversion makes: a plain insert at revision 1, so an id that already
// has a head refuses the whole commit with the database's own text.
void insert_new_head(sqlite::Connection& db, std::string_view store, std::string_view kind, std::string_view entity,
                     const Document& document) {
  db.prepare("INSERT INTO pdv_heads(establishment_id,entity_kind,entity_id,revision,document) VALUES(?1,?2,?3,1,?4)")
      .bind_all(store, kind, entity, document::document_to_json_text(document))
      .run();
}

// The sale a conversion makes, from the working document once its sale is recorded.
Document converted_sale_document(const Document& working) {
  // The new sale has no link to itself and holds no commitment, since its stock is taken by the
  // local sale. The order or quote keeps its own values because this works on a copy.
  Document sale = working;
  sale.status = "completed";
  sale.stock_commitment_version = 0;
  sale.converted_sale_id.reset();
  return sale;
}

void mark_cancelled(const ActionInput& input, Document& working) {
  working.status = "cancelled";
  working.cancelled_at = sqlite::read_single_row(input.db, query_now_millis);
  working.cancelled_by = input.session.operator_id;
  working.cancelled_terminal = input.terminal;
}

void shape_order(const ActionInput& input, Document& working, const Document* previous) {
  validate_pdv_document(input.db, input.session.store_id, working, input.allow_discount, false, previous);
  // An order keeps the time of its first save through later edits; the command's time is used for
  // a new order or when the stored one has no time.
  working.occurred_at =
      previous && !previous->occurred_at.empty() ? previous->occurred_at : command_time(input.db, input.now);
  // New orders hold stock. An existing order keeps its version, so one saved without a hold does
  // not start taking stock because of an edit.
  working.stock_commitment_version = previous ? previous->stock_commitment_version : 1;
  working.status = "open";
  working.converted_sale_id.reset();
}

void shape_quote(const ActionInput& input, Document& working, const Document* previous) {
  validate_pdv_document(input.db, input.session.store_id, working, input.allow_discount, false, previous);
  // Orders have no such check here, so this refusal applies to quotes alone.
  if (working.items.empty()) throw Failure("Adicione itens ao orçamento");
  working.status = "pending";
  working.converted_sale_id.reset();
  working.converted_order_id.reset();
  working.occurred_at =
      previous && !previous->occurred_at.empty() ? previous->occurred_at : command_time(input.db, input.now);
}

void shape_quote_order(const ActionInput& input, Document& working, const Document& previous) {
  if (previous.status != "pending") throw Failure("Orçamento já encerrado");
  validate_pdv_document(input.db, input.session.store_id, working, input.allow_discount, false, &previous);
  const std::string order = conversion_id(working.converted_order_id, "Identidade de pedido ausente");
  // Set before the copy so that both documents carry it: on the working document it marks the
  // stock the commit takes for this operation, and on the order it lets a later edit or
  // cancellation account for that hold.
  working.stock_commitment_version = 1;
  Document made = working;
  made.status = "open";
  made.original_quote_id = input.command.entity;
  // The copy still carries the id of the order being made, which would otherwise point the order
  // at itself.
  made.converted_order_id.reset();
  made.converted_sale_id.reset();
  made.occurred_at = command_time(input.db, input.now);
  insert_new_head(input.db, input.session.store_id, "order", order, made);
  // From here on only the quote is described: it becomes closed and goes back to its own date,
  // while the order already stored has the command's time.
  working.status = "converted_order";
  working.occurred_at = previous.occurred_at;
}

void shape_quote_sale(const ActionInput& input, Document& working, const Document& previous) {
  // Payments are required because the result is a completed sale, unlike when a quote becomes an
  // order.
  validate_pdv_document(input.db, input.session.store_id, working, input.allow_discount, true, nullptr);
  const std::string sale = conversion_id(working.converted_sale_id, "Identidade de conversão ausente");
  record_command_sale(input.db, input.session, working, input.allow_discount, input.now, sale);
  // Copied right after recording, so the sale has the time and operator of the local sale; the
  // quote's own time is put back on the working document below.
  Document made = converted_sale_document(working);
  made.original_quote_id = input.command.entity;
  insert_new_head(input.db, input.session.store_id, "sale", sale, made);
  working.status = "converted_sale";
  working.occurred_at = previous.occurred_at;
  working.stock_commitment_version = 0;
}

void shape_convert(const ActionInput& input, Document& working, const Document* previous) {
  validate_pdv_document(input.db, input.session.store_id, working, input.allow_discount, true, nullptr);
  const std::string sale = conversion_id(working.converted_sale_id, "Identidade de conversão ausente");
  record_command_sale(input.db, input.session, working, input.allow_discount, input.now, sale);
  // Carries over whether the order held stock, which the commit reads to release it: 1 releases
  // the previous quantities, 0 releases nothing. The sale inserted next gets 0 regardless.
  working.stock_commitment_version = previous ? previous->stock_commitment_version : 0;
  insert_new_head(input.db, input.session.store_id, "sale", sale, converted_sale_document(working));
  working.status = "converted";
}

void shape_cancel_order(const ActionInput& input, Document& working, const Document& previous) {
  // Unresolved advances stop the cancellation before the document is touched. The stored order
  // then replaces the command's document, so the status tested below is the stored one.
  input.advances.require_resolved_before_cancel(input.db, input.session.store_id, input.command.entity);
  working = previous;
  if (working.status != "open") throw Failure("Somente pedido aberto pode ser cancelado");
  mark_cancelled(input, working);
  working.cancellation_reason = "Pedido cancelado pelo operador";
}

void shape_cancel_quote(const ActionInput& input, Document& working, const Document& previous) {
  // The quote is closed as it was stored; changes sent along with the cancellation are dropped.
  working = previous;
  mark_cancelled(input, working);
}

}  // namespace

const OrderAdvances& real_order_advances() {
  // A function-local static lives until the program ends, so callers may hold the returned
  // reference for the whole commit.
  static const OrderAdvances advances{&order_advances::settle_order_advances_into_sale,
                                      &order_advances::require_advances_resolved_before_cancel};
  return advances;
}

void record_command_sale(sqlite::Connection& db, const local_session::LocalSession& session, Document& working,
                         bool allow_discount, std::int64_t now, std::string_view sale_id) {
  const std::string& store = session.store_id;
  // Checked before anything is recorded, so a sale id that is already taken gets a clear refusal.
  if (sqlite::read_single_row(db, q::query_local_sale_exists, store, sale_id)) {
    throw Failure("Identificador já usado em outra venda");
  }
  // Replaces the status that came with the command; each conversion sets its final status once the
  // sale is recorded.
  working.status = document::default_document_status();
  std::vector<pdv_command::SaleLineInput> lines;
  for (const auto& item : working.items) {
    lines.push_back(
        {item.product_id, item.quantity_milliunits, item.unit_price_cents, item.discount_cents, item.notes});
  }
  std::vector<pdv_command::SalePaymentInput> payments;
  for (const auto& payment : working.payments) {
    payments.push_back({payment.method, payment.amount_cents, payment.tendered_cents});
  }
  offline_sales::record_offline_sale(db, store, session.operator_id, allow_discount, now, sale_id, lines, payments,
                                     working.notes, /*operation_prices=*/true, working.total_discount_cents);
  // The two fields the stored sale gives the document: the rest was just written from it.
  working.occurred_at = sqlite::read_single_row(db, q::query_local_sale_created_at, store, sale_id);
  working.sale_operator_id = sqlite::read_single_row(db, q::query_local_sale_operator, store, sale_id);
}

void shape_order_action(const ActionInput& input, Document& working, const Document* previous) {
  const std::string& action = input.command.action;
  // These three accept a missing head, because each may create its entity at revision 0.
  if (action == "order") return shape_order(input, working, previous);
  if (action == "quote") return shape_quote(input, working, previous);
  if (action == "convert") return shape_convert(input, working, previous);
  // The other four act on an existing head, which the frame has found.
  if (!previous) throw Failure("Pedido não encontrado");
  if (action == "quote_order") return shape_quote_order(input, working, *previous);
  if (action == "quote_sale") return shape_quote_sale(input, working, *previous);
  if (action == "cancel_order") return shape_cancel_order(input, working, *previous);
  if (action == "cancel_quote") return shape_cancel_quote(input, working, *previous);
  throw Failure("Ação inválida");
}

// The stored quote keeps its lines and prices as quoted, even if they were changed while
// converting; the log's after document holds the changed version. Only the status and the two
// links move over.
Document converted_quote_head(const Document& previous, const Document& working) {
  Document head = previous;
  head.status = working.status;
  head.converted_order_id = working.converted_order_id;
  head.converted_sale_id = working.converted_sale_id;
  return head;
}

void reduce_receipt_by_advances(sqlite::Connection& db, std::string_view store, std::string_view operation,
                                const order_advances::AdvanceComponents& advances) {
  // A sale that recorded no movement received nothing: every advance is then above its receipt.
  const auto stored = sqlite::read_optional_row(db, q::query_cash_movement_components, store, operation);
  // No movement is treated as an empty receipt, while a stored one that cannot be read is refused.
  auto components = stored ? cash::read_components(*stored) : std::optional<cash::MethodCents>(cash::MethodCents{});
  if (!components) throw Failure("Recebimento final inválido");
  for (const auto& [method, advance] : advances) {
    const auto found = components->find(method);
    const std::int64_t received = found == components->end() ? 0 : found->second;
    // Each method must cover its own advance: 10000 received with a 3000 advance leaves 7000, but
    // a 3000 advance in a method that received 2000, or is absent, refuses the commit.
    if (received < advance) throw Failure("Formas de pagamento divergentes dos sinais conferidos");
    (*components)[method] = received - advance;
  }
  // A method fully covered by its advance, such as 3000 minus 3000, is removed instead of being
  // stored as zero.
  std::erase_if(*components, [](const auto& entry) { return entry.second == 0; });
  db.prepare("UPDATE cash_movements SET components=?3 WHERE establishment_id=?1 AND operation_id=?2")
      .bind_all(store, operation, cash::compact_json(cash::components_json(*components)))
      .run();
}

}  // namespace vexul::pdv_operations
