// The order and quote actions in the commit: their refusals in the order of their steps (each
// leaving nothing written), the receipt of a converted order reduced by its advances, the cash link
// of a new order, the stock each move of an order holds or gives back, and the orders saved before
// stock commitment existed.

#include "pdv/pdv_commit.h"
#include "pdv/pdv_order_actions.h"

#include "pdv/offline_sales.h"
#include "pdv/pdv_fixture.h"

#include <gtest/gtest.h>

#include <functional>

namespace vexul::order_actions_test {
namespace {

using cloud_rows::Head;
using document::Document;
using nlohmann::json;
using pdv_command::Command;
using testing::change_command;
using testing::commit_time;
using testing::failure_of;
using testing::line;
using testing::op_id;
using testing::product_a;
using testing::product_b;
using testing::product_free;
using testing::sale_document;
using testing::store_a;

// order_1 and quote_1 are the records the tests start from. made_order and made_sale are ids a
// conversion is asked to create, so nothing may exist under them unless a case puts it there on
// purpose.
const std::string order_1 = "0d000000-0000-4000-8000-000000000001";
const std::string quote_1 = "0c000000-0000-4000-8000-000000000001";
const std::string made_order = "0d000000-0000-4000-8000-000000000009";
const std::string made_sale = "5a1e0000-0000-4000-8000-000000000900";

// Two parafusos, three porcas and a service without stock control, paid in cash.
Document lines() {
  // The total is 2 × 1000 + 3 × 250 + 1 × 3000 = 5750 cents.
  return sale_document(
      {line(1, product_a, 2000, 1000), line(2, product_b, 3000, 250), line(3, product_free, 1000, 3000)});
}

// Works on its own copy of the document. The id is a parameter so that a case can pass one that is
// not a UUID.
Document converting(Document d, const std::string& sale = made_sale) {
  d.converted_sale_id = sale;
  return d;
}

class OrderActions : public testing::PdvFixture {
 protected:
  // The first overload commits with the module's own handling of advances; the second lets a test
  // put its own functions in that place. Both use the same time and the same administrator.
  Head commit(const Command& command) { return pdv_operations::commit_pdv_command(db, admin(), command, commit_time); }
  Head commit(const Command& command, const pdv_operations::OrderAdvances& advances) {
    return pdv_operations::commit_pdv_command(db, admin(), command, commit_time, advances);
  }
  // Unlike a helper with its own savepoint, this one undoes nothing. What a refused commit left
  // behind would still be there for the comparison with written().
  std::string refusal(const Command& command) {
    return failure_of([&] { commit(command); });
  }
  // The rows of one operation in the order of their product ids, as "-2000 -3000"; empty when the
  // operation moved no stock.
  std::string stock_rows(const std::string& operation) {
    return text(
        "SELECT group_concat(delta_milliunits,' ') FROM (SELECT * FROM pdv_stock_movements WHERE operation_id='" +
        operation + "' ORDER BY product_id)");
  }
  // Changes the status inside the stored document and leaves the revision alone, so a command that
  // expects revision 1 still gets past the revision check and meets the status.
  void set_head_status(const std::string& entity, const std::string& status) {
    db.prepare("UPDATE pdv_heads SET document=json_set(document,'$.status',?2) WHERE entity_id=?1")
        .bind_all(entity, status)
        .run();
  }
  // A received advance of 50,00 in cash, as the ledger stores it.
  void add_advance_event(const std::string& order) {
    // Written straight into the ledger's table, so a case can have an advance without going
    // through the action that receives one. The order's revision stays as it was.
    const std::string operation = "0a0e0000-0000-4000-8000-000000000001";
    const json event = {{"operation", operation},
                        {"order", order},
                        {"kind", "receive"},
                        {"expected_revision", 0},
                        {"captured_at", "2026-05-01T10:00:00Z"},
                        {"document", {{"amount_cents", 5000}, {"method", "cash"}}}};
    db.prepare(
          "INSERT INTO order_advance_events(establishment_id,operation_id,order_id,action,document) VALUES(?1,?2,?3,"
          "'receive',?4)")
        .bind_all(store_a, operation, order, event.dump())
        .run();
  }
};

// `arrange` may be null when the saved records are enough. `command` is a function, so the command
// is built only after the arrangement has been made.
struct Refusal {
  const char* name;
  std::function<void()> arrange;
  std::function<Command()> command;
  std::string refusal;  // a prefix for the database's own texts
};

TEST_F(OrderActions, RefusalsInStepOrderWriteNothing) {
  // Both commits stay outside the savepoint of the loop, so every case starts with the order and
  // the quote at revision 1.
  commit(change_command(op_id(1), "order", order_1, 0, lines()));
  commit(change_command(op_id(2), "quote", quote_1, 0, lines()));
  // The builders name revision 1, the current one, and an operation id that nothing else has used.
  // What is refused is then due to the case's own change.
  const auto edit_order = [] { return change_command(op_id(10), "order", order_1, 1, lines()); };
  // The quote's document has to name the order it becomes. Cases below remove that id, spoil it or
  // point it at an order that exists.
  const auto quote_order = [] {
    Document d = lines();
    d.converted_order_id = made_order;
    return change_command(op_id(10), "quote_order", quote_1, 1, d);
  };
  const auto convert = [] { return change_command(op_id(10), "convert", order_1, 1, converting(lines())); };
  const auto cancel_order = [] { return change_command(op_id(10), "cancel_order", order_1, 1, lines()); };
  const std::vector<Refusal> cases = {
      {"an order log row refused by the cloud",
       [this] { db.exec("UPDATE pdv_operations SET state='error' WHERE action='order'"); }, edit_order,
       "Operação em conflito; revise o histórico antes de nova correção"},
      {"a new order on an order that exists", nullptr,
       [] { return change_command(op_id(10), "order", order_1, 0, lines()); },
       "Pedido já existe; atualize antes de salvar"},
      {"a new quote on a quote that exists", nullptr,
       [] { return change_command(op_id(10), "quote", quote_1, 0, lines()); },
       "Pedido já existe; atualize antes de salvar"},
      {"a converted order named on an order that exists", nullptr,
       [] { return change_command(op_id(10), "convert", order_1, 0, converting(lines())); },
       "Pedido já existe; atualize antes de salvar"},
      {"an order made from a quote whose conversion was refused",
       [this] {
         // The refused operation belongs to another quote and is tied to order_1 only by
         // converted_order_id in its document. So the edit must be stopped through the content of
         // that document, not through the entity id of the log row.
         db.prepare(
               "INSERT INTO pdv_operations(establishment_id,operation_id,terminal_id,operator_id,entity_kind,entity_id,"
               "expected_revision,action,before_document,after_document,state) VALUES(?1,?2,?3,'o','quote',?4,1,"
               "'quote_order','{}',?5,'error')")
             .bind_all(store_a, op_id(9), terminal, "0c000000-0000-4000-8000-000000000002",
                       json{{"converted_order_id", order_1}}.dump())
             .run();
       },
       edit_order, "Operação de origem em conflito; revise antes de editar"},
      {"another revision", nullptr, [] { return change_command(op_id(10), "order", order_1, 2, lines()); },
       "Registro alterado; atualize antes de salvar"},
      {"a cancelled order", [this] { set_head_status(order_1, "cancelled"); }, convert, "Registro já encerrado"},
      {"a quote neither pending nor closed", [this] { set_head_status(quote_1, "open"); }, quote_order,
       "Orçamento já encerrado"},
      {"a quote conversion without the order's id", nullptr,
       [] { return change_command(op_id(10), "quote_order", quote_1, 1, lines()); }, "Identidade de pedido ausente"},
      {"a quote conversion to an order id that is not a UUID", nullptr,
       [&] {
         Command c = quote_order();
         c.document.converted_order_id = "pedido-1";
         return c;
       },
       "Identificador inválido"},
      {"a quote conversion to an order that exists", nullptr,
       [&] {
         // order_1 was saved at the start, so the second order head under its id is stopped by the
         // table's own constraint. The expected text is just the beginning of the database's
         // message.
         Command c = quote_order();
         c.document.converted_order_id = order_1;
         return c;
       },
       "UNIQUE constraint failed"},
      {"a quote sold without the sale's id", nullptr,
       [] { return change_command(op_id(10), "quote_sale", quote_1, 1, lines()); }, "Identidade de conversão ausente"},
      {"a quote sold without an open cash session", [this] { db.exec("UPDATE cash_sessions SET status='closed'"); },
       [] { return change_command(op_id(10), "quote_sale", quote_1, 1, converting(lines())); }, "cash_closed"},
      {"a conversion without an open cash session", [this] { db.exec("UPDATE cash_sessions SET status='closed'"); },
       convert, "cash_closed"},
      {"a conversion into a sale id that is not a UUID", nullptr,
       [] { return change_command(op_id(10), "convert", order_1, 1, converting(lines(), "venda-1")); },
       "Identificador inválido"},
      {"a conversion into the id of an offline sale",
       [this] {
         // An offline sale takes the id first. One unit at the catalogue price of 1000, paid
         // exactly, is accepted, so the refusal can only come from the conversion.
         const std::vector<pdv_command::SaleLineInput> sold = {{product_a, 1000, 1000, 0, ""}};
         const std::vector<pdv_command::SalePaymentInput> paid = {{"pix", 1000, 1000}};
         offline_sales::record_offline_sale(db, store_a, testing::operator_1, false, commit_time, made_sale, sold, paid,
                                            "", false, 0);
       },
       convert, "Identificador já usado em outra venda"},
      {"a conversion into a sale that already has a head",
       [this] {
         // Here the id has a head but no offline sale, so the check of the case before finds
         // nothing and the table's constraint refuses the second head.
         db.prepare("INSERT INTO pdv_heads VALUES(?1,'sale',?2,1,?3)")
             .bind_all(store_a, made_sale, document::document_to_json_text(lines()))
             .run();
       },
       convert, "UNIQUE constraint failed"},
      {"a conversion of an order with advances", [this] { add_advance_event(order_1); }, convert,
       "Confirme manualmente o abatimento dos sinais antes de finalizar"},
      {"a conversion with a refund", nullptr,
       [&] {
         // The conversion is otherwise valid; the refund alone makes it fail.
         Command c = convert();
         c.refund = pdv_command::SaleRefund{"cash", 100, true};
         return c;
       },
       "Devolução disponível apenas ao editar uma venda concluída"},
      {"a cancellation of an order with advances, before its status is looked at",
       [this] {
         // Two reasons to refuse at once. The text about the advances is expected; the next case
         // has the same draft status without an advance and gets the text about the status.
         add_advance_event(order_1);
         set_head_status(order_1, "draft");
       },
       cancel_order, "Este pedido possui sinais. Defina devolução, crédito ou retenção antes de cancelar"},
      {"a cancellation of an order neither open nor closed", [this] { set_head_status(order_1, "draft"); },
       cancel_order, "Somente pedido aberto pode ser cancelado"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case runs inside this savepoint, so closed sessions, changed statuses and inserted rows
    // are gone before the next one.
    db.exec("SAVEPOINT arrange");
    if (c.arrange) c.arrange();
    // Taken after the arrangement, which may itself write rows. Only what the refused command does
    // can make a difference.
    const std::string before = written();
    const std::string links = text("SELECT count(*)||'' FROM order_cash_links");
    // rfind with position 0 asks whether the text begins with the expected one. The second call,
    // in the message, runs only when the check fails.
    EXPECT_EQ(refusal(c.command()).rfind(c.refusal, 0), 0u) << refusal(c.command());
    EXPECT_EQ(written(), before);
    EXPECT_EQ(text("SELECT count(*)||'' FROM order_cash_links"), links);
    db.exec("ROLLBACK TO arrange; RELEASE arrange");
  }
}

// An order holding 5,000 in advance by pix, converted with three ways of paying the rest.
TEST_F(OrderActions, TheReceiptOfAConvertedOrderLosesItsAdvances) {
  // One call of the settling function, with its arguments copied into strings, since a string_view
  // need not stay valid after the call.
  struct Settled {
    std::string order, sale, operation;
    std::int64_t total = 0;
    std::optional<json> confirmation;
  };
  std::vector<Settled> calls;
  // The first function stands for the settling of advances: it notes its arguments and reports
  // 5000 received by pix, whatever the order. The second does nothing in this test.
  const pdv_operations::OrderAdvances advances{
      [&](sqlite::Connection&, const local_session::LocalSession&, std::string_view order, std::string_view sale,
          std::string_view operation, std::int64_t total, const std::optional<json>& confirmation) {
        calls.push_back({std::string(order), std::string(sale), std::string(operation), total, confirmation});
        return order_advances::AdvanceComponents{{"pix", 5000}};
      },
      [](sqlite::Connection&, std::string_view, std::string_view) {}};
  struct Case {
    std::int64_t units;
    std::vector<document::Payment> payments;
    std::string components;  // empty: refused
  };
  // The payments cover the full total, and the 5000 advance is then taken off the pix part. With
  // 13 units pix has only 3000, so it is refused although cash would be enough. With 15 units 8000
  // - 5000 leaves 3000. With 5 units nothing is left, and a method at zero is dropped, which gives
  // "{}".
  const std::vector<Case> cases = {
      {13, {{"pix", 3000, 3000}, {"cash", 10000, 10000}}, ""},
      {15, {{"pix", 8000, 8000}, {"cash", 7000, 7000}}, R"({"cash":7000,"pix":3000})"},
      {5, {{"pix", 5000, 5000}}, "{}"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.units);
    // The counter goes up here, and the sale and operation ids below use the new value, so the
    // cases run as operations 21, 22 and 23. The order is never saved beforehand: the conversion
    // expects revision 0 and creates it.
    const std::string order = "0d000000-0000-4000-8000-00000000010" + std::to_string(++n);
    const std::string sale = "5a1e0000-0000-4000-8000-00000000010" + std::to_string(n);
    Document d = sale_document({line(1, product_a, 1000 * c.units, 1000)});
    d.payments = c.payments;
    Command convert = change_command(op_id(20 + n), "convert", order, 0, converting(d, sale));
    convert.advance_confirmation = json{{"confirmed", true}};
    const std::string before = written();
    // Refused after the advances are known, and still nothing may remain of the sale, its receipt
    // or the order.
    if (c.components.empty()) {
      EXPECT_EQ(failure_of([&] { commit(convert, advances); }),
                "Formas de pagamento divergentes dos sinais conferidos");
      EXPECT_EQ(written(), before);
      continue;
    }
    commit(convert, advances);
    // The third case expects "{}", not an empty text: a sale paid completely by its advances still
    // has its movement.
    EXPECT_EQ(text("SELECT components FROM cash_movements WHERE operation_id='" + op_id(20 + n) + "'"), c.components);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().order, order);
    EXPECT_EQ(calls.back().sale, sale);
    EXPECT_EQ(calls.back().operation, op_id(20 + n));
    // The function gets the full value of the sale, before any advance is taken off.
    EXPECT_EQ(calls.back().total, 1000 * c.units);
    EXPECT_EQ(calls.back().confirmation, convert.advance_confirmation);
  }

  // The reduction itself refuses a receipt it cannot read, and a sale that recorded no movement
  // received nothing, so any advance is above it.
  db.exec("UPDATE cash_movements SET components='{\"pix\":1.5}' WHERE operation_id='" + op_id(22) + "'");
  // Operation 22 is the conversion of 15 units, whose movement now holds a fraction of a cent. Its
  // pix amount would be large enough for the advance of 1, so the refusal is about the amount's
  // form.
  EXPECT_EQ(failure_of([&] {
              pdv_operations::reduce_receipt_by_advances(db, store_a, op_id(22), {{"pix", 1}});
            }),
            "Recebimento final inválido");
  EXPECT_EQ(failure_of([&] {
              pdv_operations::reduce_receipt_by_advances(db, store_a, op_id(99), {{"pix", 1}});
            }),
            "Formas de pagamento divergentes dos sinais conferidos");
  // Without advances there is nothing to subtract, so the missing movement is no error.
  EXPECT_NO_THROW(pdv_operations::reduce_receipt_by_advances(db, store_a, op_id(99), {}));
}

TEST_F(OrderActions, AnOrderIsLinkedOnlyToTheSessionOpenWhenItWasFirstSaved) {
  // An order can be saved with the session closed, unlike a conversion, which is refused with
  // cash_closed. It simply gets no link, and the edit after the reopening does not add one.
  db.exec("UPDATE cash_sessions SET status='closed'");
  Head saved = commit(change_command(op_id(1), "order", order_1, 0, lines()));
  EXPECT_FALSE(saved.cash_session_id);
  db.exec("UPDATE cash_sessions SET status='open'");
  saved = commit(change_command(op_id(2), "order", order_1, 1, lines()));
  EXPECT_FALSE(saved.cash_session_id);
  EXPECT_EQ(count("SELECT count(*) FROM order_cash_links"), 0);
}

// The service line carries no stock flag of its own: the catalogue says it moves no stock, so no
// move of an order writes a row for it, while the stock-controlled lines are held, changed, given
// back, taken by a quote's order and released to the sale that converts it.
TEST_F(OrderActions, OnlyStockControlledProductsMoveWithAnOrder) {
  // One parafuso fewer than lines(), so the revision has to give back exactly 1000.
  Document fewer = lines();
  fewer.items[0].quantity_milliunits = 1000;
  Document from_quote = lines();
  from_quote.converted_order_id = made_order;
  struct Move {
    const char* name;
    Command command;
    const char* stock;  // the operation's rows, by product: parafuso, porca
  };
  // The moves build on one another, so their order and revisions matter. The order holds 2000 and
  // 3000, the revision gives back 1000, and the cancellation the remaining 1000 and 3000. The
  // cancel command carries lines() with 2000 parafusos, yet only 1000 come back: what counts is
  // what the saved order held. The quote's order starts at revision 1 when the quote is converted.
  const std::vector<Move> moves = {
      {"a new order holds its items", change_command(op_id(1), "order", order_1, 0, lines()), "-2000 -3000"},
      {"a revision gives back what it no longer holds", change_command(op_id(2), "order", order_1, 1, fewer), "1000"},
      {"a cancellation gives back the rest", change_command(op_id(3), "cancel_order", order_1, 2, lines()),
       "1000 3000"},
      {"a quote holds nothing", change_command(op_id(4), "quote", quote_1, 0, lines()), ""},
      {"the order made from the quote holds its items", change_command(op_id(5), "quote_order", quote_1, 1, from_quote),
       "-2000 -3000"},
      {"the conversion releases them to its sale",
       change_command(op_id(6), "convert", made_order, 1, converting(lines())), "2000 3000"},
  };
  for (const auto& move : moves) {
    SCOPED_TRACE(move.name);
    commit(move.command);
    EXPECT_EQ(stock_rows(move.command.operation), move.stock);
  }
  EXPECT_EQ(count("SELECT count(*) FROM pdv_stock_movements WHERE product_id='" + std::string(product_free) + "'"), 0);
  // The conversion writes both sides: the order's hold comes back in pdv_stock_movements, and the
  // sale takes the same quantities in local_stock_movements. The stock is therefore not counted
  // twice.
  EXPECT_EQ(text("SELECT group_concat(delta_milliunits,' ') FROM (SELECT * FROM local_stock_movements WHERE sale_id='" +
                 made_sale + "' ORDER BY product_id)"),
            "-2000 -3000");
}

// An order saved before stock commitment existed keeps version 0 and never moves stock through the
// log; a new order, saved without items, holds nothing and still counts as saved.
TEST_F(OrderActions, AnOrderWithoutStockCommitmentNeverMovesStock) {
  Document old = lines();
  // The head below is written without a commit, so the status a saved order would have must be set
  // by hand.
  old.status = "open";
  db.prepare("INSERT INTO pdv_heads VALUES(?1,'order',?2,4,?3)")
      .bind_all(store_a, order_1, document::document_to_json_text(old))
      .run();
  Document fewer = lines();
  fewer.items[0].quantity_milliunits = 1000;
  // The head was inserted at revision 4, so the edit expects 4 and the cancellation after it 5.
  // With stock commitment this edit would have given back 1000.
  const Head edited = commit(change_command(op_id(1), "order", order_1, 4, fewer));
  EXPECT_EQ(edited.document.stock_commitment_version, 0);
  const Head cancelled = commit(change_command(op_id(2), "cancel_order", order_1, 5, lines()));
  EXPECT_EQ(cancelled.document.status, "cancelled");
  EXPECT_EQ(count("SELECT count(*) FROM pdv_stock_movements"), 0);

  // The version comes from being saved as a new order, not from having items. That tells an order
  // that holds nothing from an old one whose stock was never committed.
  const Head empty = commit(change_command(op_id(3), "order", made_order, 0, sale_document({})));
  EXPECT_EQ(empty.document.stock_commitment_version, 1);
  EXPECT_EQ(stock_rows(op_id(3)), "");
}

}  // namespace
}  // namespace vexul::order_actions_test
