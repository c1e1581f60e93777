// Committing PDV commands: what a sale writes and answers, the replay of an operation id, the
// refusals in the order of their checks (each leaving nothing written), and the cash and stock
// effects of an edit and a cancellation.

#include "pdv/pdv_commit.h"

#include "pdv/offline_sales.h"
#include "pdv/pdv_fixture.h"
#include "pdv_store/pdv_heads.h"
#include "support/json_read.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace vexul::pdv_commit_test {
namespace {

using cloud_rows::Head;
using document::Document;
using nlohmann::json;
using pdv_command::Command;
using testing::commit_time;
using testing::failure_of;
using testing::line;
using testing::op_id;
using testing::operator_1;
using testing::operator_2;
using testing::product_a;
using testing::product_b;
using testing::product_free;
using testing::sale_command;
using testing::sale_document;
using testing::store_a;

// Used both as the operation id and as the entity id, because a new sale is refused with
// "Identidade de venda inválida" when the two differ.
const std::string sale = op_id(1);

// Two parafusos (1000 each), three porcas (250 each) and a service without stock control.
Document three_lines() {
  // Quantities are in milliunits and prices in cents, so 2000 at 1000 is two units for 2000 cents.
  // The three lines come to 2000 + 750 + 3000 = 5750, the total the tests below start from.
  Document d =
      sale_document({line(1, product_a, 2000, 1000), line(2, product_b, 3000, 250), line(3, product_free, 1000, 3000)});
  // Written in lower case with an accented letter, since the commit stores notes and customer in
  // capitals and the first test compares them as such.
  d.notes = "entregar amanhã";
  d.customer = "maria";
  return d;
}

// Commits go through the code under test, while the other helpers read the tables with plain SQL,
// so a wrong write cannot be hidden by the code that made it.
class PdvCommit : public testing::PdvFixture {
 protected:
  // Without a session given, the administrator's is used. The time is the fixed commit_time, which
  // is why the tests can compare timestamps with literals.
  Head commit(const Command& command, std::optional<local_session::LocalSession> who = std::nullopt) {
    return pdv_operations::commit_pdv_command(db, who ? *who : admin(), command, commit_time);
  }
  // Gives back the text of the failure, so a test can compare the exact message the commit refused
  // with.
  std::string refusal(const Command& command, std::optional<local_session::LocalSession> who = std::nullopt) {
    return failure_of([&] { commit(command, who); });
  }
  // Answers JSON null when the operation left no row. The previous document stays raw text because
  // its key order is compared byte for byte, while the later one is parsed so its fields can be
  // looked up.
  json log_row(const std::string& operation) {
    auto read = db.prepare(
        "SELECT before_document,after_document,created_at,state,expected_revision,terminal_id,sale_payload IS NULL "
        "FROM pdv_operations WHERE operation_id=?1");
    // Parameters are bound from 1, whereas the columns below are read from 0.
    read.bind(1, operation);
    if (!read.step()) return nullptr;
    return {{"before", read.column_text(0)},          {"after", json::parse(read.column_text(1))},
            {"created_at", read.column_text(2)},      {"state", read.column_text(3)},
            {"expected", read.column_int64(4)},       {"terminal", read.column_text(5)},
            {"no_payload", read.column_int64(6) != 0}};
  }
  // The inner query sorts by product before group_concat joins the rows, so the expected text does
  // not depend on the order of insertion. An operation without rows reads as an empty string.
  std::string stock_rows(const std::string& operation) {
    return text(
        "SELECT group_concat(product_id||':'||delta_milliunits,' ') FROM (SELECT * FROM pdv_stock_movements "
        "WHERE operation_id='" +
        operation + "' ORDER BY product_id)");
  }
  // Joins the three columns with spaces, as in "sale Venda #5a1e0000 {"cash":5750}". In SQL a null
  // in one of them would make the whole text null.
  std::string movement(const std::string& operation) {
    return text("SELECT kind||' '||description||' '||components FROM cash_movements WHERE operation_id='" + operation +
                "'");
  }
  // Takes the lines of every local sale in the file, without a filter by sale. Tests compare it
  // before and after a correction to show that the rows first recorded stay as they were.
  std::string local_sale_rows() {
    return text(
        "SELECT group_concat(product_id||'x'||quantity_milliunits||'@'||unit_price_cents,' ') FROM (SELECT * "
        "FROM local_sale_items ORDER BY product_id)");
  }
};

TEST_F(PdvCommit, ASaleWritesEverythingOnceAndAnswersItsHead) {
  const Head head = commit(sale_command(sale, three_lines()));

  EXPECT_EQ(head.entity_kind, "sale");
  EXPECT_EQ(head.entity_id, sale);
  EXPECT_EQ(head.revision, 1);
  EXPECT_EQ(head.sync_status, "pending");
  // Each line is quantity times price over 1000: 3000 milliunits at 250 cents give 750.
  EXPECT_EQ(head.document.total_cents, 2000 + 750 + 3000);
  EXPECT_EQ(head.document.notes, "ENTREGAR AMANHÃ");
  EXPECT_EQ(head.document.customer, "MARIA");
  EXPECT_EQ(head.document.items[1].name, "porca sextavada");
  EXPECT_EQ(head.document.occurred_at, "2026-04-24T03:06:40.000Z");
  EXPECT_EQ(head.document.sale_operator_id, operator_1);

  // The local sale with its stock movements (none for the service), the cash receipt, the log
  // row and the head: everything of the sale, and nothing else.
  EXPECT_EQ(written(), "1/1/0/1/3/1/2/1/2/1");
  EXPECT_EQ(local_sale_rows(),
            std::string(product_a) + "x2000@1000 " + product_b + "x3000@250 " + product_free + "x1000@3000");
  EXPECT_EQ(text("SELECT group_concat(delta_milliunits) FROM local_stock_movements"), "-2000,-3000");
  EXPECT_EQ(text("SELECT price_override FROM local_sale_items LIMIT 1"), "1");
  // The number after # is the start of the sale's id, and the components map each payment method
  // to its cents: here the whole 5750 in cash.
  EXPECT_EQ(movement(sale), "sale Venda #5a1e0000 {\"cash\":5750}");
  EXPECT_EQ(text("SELECT cash_session_id FROM local_sales"), testing::session_1);
  // The receipt's context is the open session as the commit found it.
  const json context =
      json::parse(text("SELECT context FROM cash_financial_context WHERE operation_id='" + sale + "'"));
  EXPECT_EQ(context["session_id"], testing::session_1);
  EXPECT_EQ(context["session_revision"], 3);
  EXPECT_EQ(context["configuration_revision"], 1);
  EXPECT_EQ(context["sale_id"], sale);

  const json row = log_row(sale);
  EXPECT_EQ(row["created_at"], "2026-04-24T03:06:40.000Z");
  EXPECT_EQ(row["state"], "pending");
  // A new entity is expected at revision 0 and its first head gets revision 1, so the log row
  // holds the revision before the move and the head the one after.
  EXPECT_EQ(row["expected"], 0);
  EXPECT_EQ(row["terminal"], terminal);
  EXPECT_TRUE(row["no_payload"].get<bool>());
  EXPECT_EQ(row["after"]["total_cents"], 5750);
  // Keys in byte order at every level, the previous document null, the document as sent.
  const std::string before = row["before"];
  // Searching backwards from position 0 can match at the very start or nowhere, so a result of 0
  // means that the text begins with this prefix.
  EXPECT_EQ(
      before.rfind(
          R"({"document":null,"intent":{"action":"sale","document":{"cancellation_reason":"","converted_sale_id":null,)",
          0),
      0u)
      << before;
  // The entity comes right after the document and before expected_revision and operator, which is
  // the byte order of those keys.
  EXPECT_NE(before.find(R"(,"entity":")" + sale + R"(","expected_revision":0,"operator":")"), std::string::npos);
  // A new sale takes its stock through local_stock_movements. Rows in pdv_stock_movements appear
  // with later corrections, so there are none under this id.
  EXPECT_EQ(stock_rows(sale), "");
  EXPECT_EQ(text("SELECT revision FROM pdv_heads"), "1");
}

// The log row's before_document as the value {document, intent} of the command, compacted.
std::string before_as_a_value(const Document* before, const Command& command) {
  // The JSON object keeps its keys sorted, so the order in which they are listed here has no
  // effect on the compacted text.
  json intent = {{"action", command.action},      {"document", document::document_to_value(command.document)},
                 {"entity", command.entity},      {"expected_revision", command.expected_revision},
                 {"operator", command.operator_}, {"reason", command.reason}};
  // The two optional parts are added when they are set and left out otherwise. A key holding null
  // would give a different text from a missing key.
  if (command.advance_confirmation) intent["advance_confirmation"] = *command.advance_confirmation;
  if (command.refund) intent["refund"] = pdv_command::sale_refund_to_json(*command.refund);
  return json_read::compact_text(
      json{{"document", before ? document::document_to_value(*before) : json(nullptr)}, {"intent", intent}});
}

// Every commit answers the head as a read of it right after finds it (a catalogue name holding
// U+FFFD is read back from the stored text), and logs the intent as its value compacts, whatever its
// texts hold.
TEST_F(PdvCommit, TheAnswerIsTheStoredHeadAndTheLogHoldsTheIntentsValue) {
  // The name is written as raw bytes cast to text, so its quote and its non-ASCII characters reach
  // the column exactly, with no SQL or C++ escaping in between.
  db.exec("UPDATE products SET name=CAST(X'50617261667573c3b320efbfbd22' AS TEXT) WHERE id='" + std::string(product_a) +
          "'");
  Document sold = three_lines();
  // A quote, a tab, a backslash and non-ASCII letters each take their own path through JSON
  // escaping, so the logged text must treat all of them as compact_text does.
  sold.notes = "nota \"1\"\t\\ ç €";
  Command sell = sale_command(sale, sold);
  // Holds keys out of order, a nested array and a null, to cover a confirmation of free shape and
  // not just flat fields.
  sell.advance_confirmation = json{{"z", 1}, {"a", json::array({true, nullptr, "é"})}};
  Document cheaper = three_lines();
  cheaper.items[0].quantity_milliunits = 1000;
  // One unit less at 1000 brings 5750 down to 4750. The payment has to follow the new total, and
  // the refund below has to be exactly the 1000 between them.
  cheaper.payments[0] = {"cash", 4750, 4750};
  Command edit = testing::change_command(op_id(2), "edit", sale, 1, cheaper);
  edit.refund = pdv_command::SaleRefund{"cash", 1000, true};
  Command cancel = testing::change_command(op_id(3), "cancel", sale, 2, three_lines());
  cancel.reason = "cliente desistiu";
  Command plain = sale_command(op_id(4), sale_document({line(1, product_b, 1000, 250)}));

  // The order matters: the edit expects revision 1, left by the sale, and the cancellation expects
  // revision 2, left by the edit. The last sale has its own id and starts again from 0.
  for (const Command& command : {sell, edit, cancel, plain}) {
    std::optional<Head> previous;
    // The head has to be read before the commit replaces it, since the log keeps the document as
    // it was. A command expecting revision 0 has no earlier document, and its log holds null
    // there.
    if (command.expected_revision > 0) previous = pdv_operations::read_pdv_head(db, store_a, "sale", command.entity);
    const Head answered = commit(command);
    EXPECT_EQ(answered, pdv_operations::read_pdv_head(db, store_a, "sale", command.entity)) << command.action;
    EXPECT_EQ(log_row(command.operation)["before"],
              before_as_a_value(previous ? &previous->document : nullptr, command))
        << command.action;
  }
  EXPECT_EQ(pdv_operations::read_pdv_head(db, store_a, "sale", sale).document.items[0].name, "Parafusó \xef\xbf\xbd\"");
}

TEST_F(PdvCommit, ASellerIsCopiedFromItsRecord) {
  const char* seller = "5e110000-0000-4000-8000-000000000001";
  // A rate of 250 basis points is 2.5 percent. The record is the source of both seller fields
  // checked below.
  db.prepare("INSERT INTO operational_records VALUES(?1,'seller',?2,1,?3)")
      .bind_all(store_a, seller, json{{"name", "Bia"}, {"active", true}, {"commission_bps", 250}}.dump())
      .run();
  Document d = three_lines();
  d.seller_id = seller;
  // This name must not survive: the head takes the name from the seller's record, whatever the
  // command carries.
  d.seller_name = "sent by the window";
  const Head head = commit(sale_command(sale, d));
  EXPECT_EQ(head.document.seller_name, "Bia");
  EXPECT_EQ(head.document.seller_commission_bps, 250);
}

TEST_F(PdvCommit, ReplayAnswersTheCurrentHeadAndWritesNothing) {
  const Command first = sale_command(sale, three_lines());
  const Head committed = commit(first);
  const std::string after_first = written();
  // The same id with the same intent is answered from the stored head, without a second receipt or
  // stock movement.
  EXPECT_EQ(commit(first), committed);
  EXPECT_EQ(written(), after_first);

  // After a later edit, the replay of the sale answers the newer head.
  Command edit = testing::change_command(op_id(2), "edit", sale, 1, three_lines());
  edit.document.notes = "outra nota";
  commit(edit);
  const Head replayed = commit(first);
  // The repeated command still expects revision 0 while the head is at 2, and yet it is answered.
  // The id must therefore be recognised before the revision is compared, or a retry after an edit
  // would be refused as out of date.
  EXPECT_EQ(replayed.revision, 2);
  EXPECT_EQ(replayed.document.notes, "OUTRA NOTA");

  // Any change of the intent is refused, and so is the id under another store's row.
  for (const auto& change : std::vector<std::function<void(Command&)>>{
           [](Command& c) { c.reason = "x"; },
           [](Command& c) { c.document.notes += "!"; },
           [](Command& c) { c.document.payments[0].tendered_cents += 100; },
           [](Command& c) { c.advance_confirmation = json::object(); },
       }) {
    // Each change is applied to a new copy of the first command, so every refusal is caused by a
    // single difference.
    Command changed = first;
    change(changed);
    EXPECT_EQ(refusal(changed), "UUID reutilizado com conteúdo diferente");
  }
  // Compared with the figures after one sale, the first, ninth and tenth have gone up by one
  // through the edit. The replays and the refused changes add nothing.
  EXPECT_EQ(written(), "2/1/0/1/3/1/2/1/3/2");
}

TEST_F(PdvCommit, AnOperationIdInCapitalsIsKeptAsSent) {
  std::string upper = op_id(7);
  // The cast to unsigned char is needed because toupper has undefined behaviour for a negative
  // char.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  commit(sale_command(upper, three_lines()));
  EXPECT_EQ(text("SELECT operation_id||' '||entity_id FROM pdv_operations"), upper + " " + upper);
}

// An empty arrange means the store needs no preparation. The command is a function so that it is
// built when its case runs, and as_admin sets the administrator flag of the session that sends it.
struct RefusalCase {
  const char* name;
  std::function<void()> arrange;
  std::function<Command()> command;
  bool as_admin;
  std::string refusal;
};

TEST_F(PdvCommit, RefusalsInStepOrderWriteNothing) {
  // Starts each case from a valid sale, which the case then spoils in one place, or in two where
  // it also shows which check answers first.
  const auto a_sale = [] { return sale_command(sale, three_lines()); };
  const std::vector<RefusalCase> cases = {
      {"operation not a UUID, operator also wrong", nullptr,
       [&] {
         // Both the id and the operator are wrong, and the answer is about the id, so identifiers
         // are checked before the operator.
         auto c = a_sale();
         c.operation = "x";
         c.operator_ = operator_2;
         return c;
       },
       true, "Identificador inválido"},
      {"entity not a UUID", nullptr,
       [&] {
         auto c = a_sale();
         c.entity = "x";
         return c;
       },
       true, "Identificador inválido"},
      {"another operator, action also unknown", nullptr,
       [&] {
         // With an unknown action as well, the operator's refusal still comes first.
         auto c = a_sale();
         c.operator_ = operator_2;
         c.action = "x";
         return c;
       },
       true, "Operador alterado; reabra o PDV"},
      {"unknown action", nullptr,
       [&] {
         // Actions are compared with their case: "Sale" is not "sale".
         auto c = a_sale();
         c.action = "Sale";
         return c;
       },
       true, "Ação inválida"},
      {"a quote conversion of a quote never saved", nullptr,
       [&] {
         auto c = a_sale();
         c.action = "quote_order";
         return c;
       },
       true, "Pedido não encontrado"},
      {"an edit without the administrator flag", nullptr,
       [&] { return testing::change_command(op_id(2), "edit", sale, 1, three_lines()); }, false,
       "Somente administrador pode corrigir ou cancelar venda"},
      {"id of a product edit",
       [this] {
         // An operation id must be unused across product edits too, not just among the rows of
         // pdv_operations.
         db.exec(
             "INSERT INTO product_admin_outbox(establishment_id,operation,operator,terminal,product,"
             "expected_revision,document) VALUES('" +
             std::string(store_a) + "','" + sale + "','o','t','p',0,'{}')");
       },
       a_sale, true, "UUID já utilizado por uma edição de produto"},
      {"id of a cash operation", [this] { add_operation(sale, "withdrawal", "pending"); }, a_sale, true,
       "UUID já utilizado por uma edição de produto"},
      {"no open cash session", [this] { db.exec("UPDATE cash_sessions SET status='closed'"); }, a_sale, true,
       "cash_closed"},
      {"entity with a refused operation",
       [this] {
         // The row in error belongs to another operation on the same entity. It blocks the entity
         // as a whole, not a repetition of that operation.
         db.exec(
             "INSERT INTO pdv_operations(establishment_id,operation_id,terminal_id,operator_id,entity_kind,"
             "entity_id,expected_revision,action,before_document,after_document,state) VALUES('" +
             std::string(store_a) + "','" + op_id(9) + "','" + terminal + "','o','sale','" + sale +
             "',0,'sale','{}','{}','error')");
       },
       a_sale, true, "Operação em conflito; revise o histórico antes de nova correção"},
      {"seller not in the store", nullptr,
       [&] {
         auto c = a_sale();
         c.document.seller_id = "5e110000-0000-4000-8000-000000000009";
         return c;
       },
       true, "Vendedor não cadastrado nesta loja"},
      {"sale entity other than its operation", nullptr,
       [&] {
         // The other id is well formed, so it passes the identifier check and fails because it
         // differs from the operation.
         auto c = a_sale();
         c.entity = op_id(3);
         return c;
       },
       true, "Identidade de venda inválida"},
      {"sale on revision 1", nullptr,
       [&] {
         auto c = a_sale();
         c.expected_revision = 1;
         return c;
       },
       true, "Identidade de venda inválida"},
      {"a sale without lines", nullptr,
       [&] {
         // The payment of 5750 stays in the document, and the missing lines are what is reported.
         auto c = a_sale();
         c.document.items.clear();
         return c;
       },
       true, "Adicione ao menos um item"},
      {"id of an offline sale",
       [this] {
         const std::vector<pdv_command::SaleLineInput> lines = {{product_a, 1000, 1000, 0, ""}};
         const std::vector<pdv_command::SalePaymentInput> payments = {{"pix", 1000, 1000}};
         offline_sales::record_offline_sale(db, store_a, operator_1, false, commit_time, sale, lines, payments, "",
                                            false, 0);
       },
       a_sale, true, "Identificador já usado em outra venda"},
      {"a refund on a sale", nullptr,
       [&] {
         // The refund is confirmed and by an accepted method; it is refused because the action is
         // not an edit.
         auto c = a_sale();
         c.refund = pdv_command::SaleRefund{"cash", 100, true};
         return c;
       },
       true, "Devolução disponível apenas ao editar uma venda concluída"},
      {"a discount without sales.edit", nullptr,
       [&] {
         auto c = a_sale();
         // One cent is taken off the payment as well as the total, 5750 to 5749, so the two still
         // agree and the discount itself is what gets refused.
         c.document.total_discount_cents = 1;
         c.document.payments[0].amount_cents -= 1;
         c.document.payments[0].tendered_cents -= 1;
         return c;
       },
       false, "Desconto total inválido ou não autorizado"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case runs inside a savepoint, so its rows are gone before the next one. The commit
    // therefore works within an open transaction, where SQLite would refuse a plain BEGIN.
    db.exec("SAVEPOINT arrange");
    if (c.arrange) c.arrange();
    // Taken after the preparation, so the rows a case adds are not mistaken for something the
    // refused commit wrote.
    const std::string before = written();
    EXPECT_EQ(refusal(c.command(), session_of(operator_1, c.as_admin)), c.refusal);
    EXPECT_EQ(written(), before);
    // ROLLBACK TO undoes the changes but leaves the savepoint open; the RELEASE closes it.
    db.exec("ROLLBACK TO arrange; RELEASE arrange");
  }
}

// A sale reads the open session as its view reads it: every refusal of that view, on data no
// program of ours writes, is the sale's answer, the first in the view's order winning; figures
// that stay in range however they are summed leave the sale recorded.
TEST_F(PdvCommit, TheOpenSessionsRefusalsAreTheSalesAnswer) {
  using testing::session_1;
  // Returns a function to run later, inside the savepoint of its case. The number becomes the last
  // digit of both the id and the minute, so it must be a single digit: 2 gives an id ending in 2
  // at 10:02.
  const auto movement_of = [this](int n, const char* kind, const char* components) {
    return [this, n, kind, components] {
      add_movement(session_1, "0e000000-0000-4000-8000-00000000000" + std::to_string(n), kind, components,
                   "2026-05-01T10:0" + std::to_string(n) + ":00Z", std::nullopt, false, "");
    };
  };
  const auto bank_check_not_json = [this] {
    // The table's check constraints would reject this text, so they are ignored for this one
    // insert and switched back on right after it.
    db.exec("PRAGMA ignore_check_constraints=ON");
    db.prepare("INSERT INTO cash_bank_checks VALUES(?1,?2,'0c000000-0000-4000-8000-000000000001','{')")
        .bind_all(store_a, session_1)
        .run();
    db.exec("PRAGMA ignore_check_constraints=OFF");
  };
  // Runs two preparations in order. They are captured by value because the parameters are gone by
  // the time the returned function is called.
  const auto both = [](std::function<void()> first, std::function<void()> second) {
    return [first, second] {
      first();
      second();
    };
  };
  const std::string review = "Caixa em revisão; consulte o histórico e a sincronização";
  // The large figures sit at the ends of a signed 64-bit integer. The maximum plus 1 overflows,
  // and the most negative value has no positive counterpart, but the maximum and its negative add
  // up to 0, so that sale must be recorded even if a partial sum reaches the edge.
  const struct {
    const char* name;
    std::function<void()> arrange;
    std::string refusal;  // empty: the sale is recorded
  } cases[] = {
      {"a cash operation in error", [this] { add_operation(op_id(7), "withdrawal", "error"); }, review},
      {"another session in review, this one's document not JSON",
       [this] {
         // The session in review is reported although the open session's document cannot be parsed
         // either, so the review check has to come before the document is read.
         add_session(testing::session_2, "review", 1, "2026-04-30T10:00:00Z");
         db.exec("UPDATE cash_sessions SET document='{' WHERE status='open'");
       },
       review},
      {"the document not JSON", [this] { db.exec("UPDATE cash_sessions SET document='{'"); }, "Sessão inválida"},
      {"the document an array", [this] { db.exec("UPDATE cash_sessions SET document='[1]'"); }, "Sessão inválida"},
      {"the document JSON null, so without an id", [this] { db.exec("UPDATE cash_sessions SET document='null'"); },
       "Campo inválido: id"},
      {"a movement's components not an object, the bank check not JSON either",
       both(movement_of(1, "supply", "[]"), bank_check_not_json), "Componente financeiro inválido"},
      {"supplies past the range",
       both(movement_of(1, "supply", R"({"cash":9223372036854775807})"), movement_of(2, "supply", R"({"cash":1})")),
       "Saldo acima do limite"},
      {"a pix refund of the most negative amount, the bank check not JSON either",
       both(movement_of(1, "order_refund", R"({"pix":-9223372036854775808})"), bank_check_not_json),
       "Total bancário acima do limite"},
      {"pix receipts that cancel out at the range's ends",
       both(movement_of(1, "sale", R"({"pix":9223372036854775807})"),
            movement_of(2, "edit", R"({"pix":-9223372036854775807})")),
       ""},
      {"a card settlement of the store whose reference is not text, the bank check not JSON either",
       [this, bank_check_not_json] {
         // The settlement hangs on another, closed session, yet it stops the sale: settlements are
         // read for the whole store and not just for the open session.
         add_session(testing::session_2, "closed", 1, "2026-04-30T10:00:00Z");
         db.prepare(
               "INSERT INTO card_settlements VALUES(?1,'0c000000-0000-4000-8000-000000000002','s',?2,'t','debit',100,"
               "90,10,'2026-05-01',x'00','2026-05-01T10:00:00Z','o','t')")
             .bind_all(store_a, testing::session_2)
             .run();
         // Adds a second fault, which is read later, so the settlement's message is the one that
         // must come out.
         bank_check_not_json();
       },
       "Invalid column type Blob at index: 9, name: reference"},
      {"the bank check not JSON", bank_check_not_json, "Conferência bancária inválida"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    db.exec("SAVEPOINT arrange");
    c.arrange();
    const std::string before = written();
    // An empty refusal marks data that looks extreme but is valid, so the sale has to go through
    // with its usual receipt.
    if (c.refusal.empty()) {
      EXPECT_EQ(commit(sale_command(sale, three_lines())).revision, 1);
      EXPECT_EQ(movement(sale), "sale Venda #5a1e0000 {\"cash\":5750}");
    } else {
      EXPECT_EQ(refusal(sale_command(sale, three_lines())), c.refusal);
      EXPECT_EQ(written(), before);
    }
    db.exec("ROLLBACK TO arrange; RELEASE arrange");
  }
}

TEST_F(PdvCommit, EditAndCancelChecksTheHeadTheReasonAndTheRefund) {
  commit(sale_command(sale, three_lines()));
  // The attempts below can share operation id 2 because a refused commit writes nothing and so
  // leaves the id unused.
  const auto edit = [&](int operation, std::int64_t revision, const Document& d) {
    return testing::change_command(op_id(operation), "edit", sale, revision, d);
  };
  Document cheaper = three_lines();
  cheaper.items[0].quantity_milliunits = 1000;  // one parafuso less: 1000 to give back
  cheaper.payments[0] = {"cash", 4750, 4750};
  Document dearer = three_lines();
  dearer.items[0].quantity_milliunits = 3000;
  // One unit more at 1000 raises the total from 5750 to 6750, so there is nothing to give back to
  // the customer.
  dearer.payments[0] = {"cash", 6750, 6750};

  struct Attempt {
    const char* name;
    Command command;
    std::string refusal;
  };
  Command wrong_amount = edit(2, 1, cheaper);
  // One cent short of the 1000 difference: the refund must match it exactly.
  wrong_amount.refund = pdv_command::SaleRefund{"cash", 999, true};
  Command unconfirmed = edit(2, 1, cheaper);
  unconfirmed.refund = pdv_command::SaleRefund{"cash", 1000, false};
  Command by_cheque = edit(2, 1, cheaper);
  by_cheque.refund = pdv_command::SaleRefund{"cheque", 1000, true};
  Command dearer_refund = edit(2, 1, dearer);
  dearer_refund.refund = pdv_command::SaleRefund{"cash", 1000, true};
  Command short_reason = testing::change_command(op_id(2), "cancel", sale, 1, three_lines());
  // Six characters as sent but two once trimmed, so the minimum of 3 is measured on the trimmed
  // text.
  short_reason.reason = "  ok  ";
  Command long_reason = short_reason;
  // 1 + 499 + 1 = 501 characters. Trimmed it would fit in 500, so the maximum is measured on the
  // text as sent.
  long_reason.reason = " " + std::string(499, 'a') + " ";
  Command refund_on_cancel = short_reason;
  // A valid reason lets the command get past that check, so the refusal can be traced to the
  // refund.
  refund_on_cancel.reason = "cliente desistiu";
  refund_on_cancel.refund = pdv_command::SaleRefund{"cash", 5750, true};
  const std::vector<Attempt> attempts = {
      {"another revision", edit(2, 2, three_lines()), "Registro alterado; atualize antes de salvar"},
      {"lower total without refund", edit(2, 1, cheaper), "Confirme a devolução da diferença ao cliente"},
      {"refund of another amount", wrong_amount, "Confirmação de devolução inválida. Confira valor e forma."},
      {"refund not confirmed", unconfirmed, "Confirmação de devolução inválida. Confira valor e forma."},
      {"refund by cheque", by_cheque, "Confirmação de devolução inválida. Confira valor e forma."},
      {"refund on a higher total", dearer_refund, "A venda não tem diferença a devolver"},
      {"reason of two letters", short_reason, "Informe o motivo obrigatório (3 a 500 caracteres)"},
      {"reason of 501 characters as sent", long_reason, "Informe o motivo obrigatório (3 a 500 caracteres)"},
      {"refund on a cancellation", refund_on_cancel, "Devolução disponível apenas ao editar uma venda concluída"},
  };
  const std::string before = written();
  for (const auto& attempt : attempts) EXPECT_EQ(refusal(attempt.command), attempt.refusal) << attempt.name;
  EXPECT_EQ(written(), before);
}

TEST_F(PdvCommit, AnEditWithRefundAndACancelMoveCashAndStock) {
  commit(sale_command(sale, three_lines()));
  const std::string local_sale = local_sale_rows();

  Document cheaper = three_lines();
  cheaper.items[0].quantity_milliunits = 1000;
  cheaper.items.push_back(line(4, product_b, 1000, 250));  // a second porca line: 3000 + 1000
  // The price changes too, and the new total is 750 + 750 + 3000 + 250 = 4750, which leaves 1000
  // to refund from the 5750 paid.
  cheaper.items[0].unit_price_cents = 750;
  cheaper.payments[0] = {"cash", 4750, 4750};
  Command edit = testing::change_command(op_id(2), "edit", sale, 1, cheaper);
  edit.refund = pdv_command::SaleRefund{"cash", 1000, true};
  const Head edited = commit(edit);
  EXPECT_EQ(edited.revision, 2);
  EXPECT_EQ(edited.document.total_cents, 4750);
  EXPECT_EQ(edited.document.occurred_at, "2026-04-24T03:06:40.000Z");
  EXPECT_EQ(movement(op_id(2)), "edit Devolução na edição #5a1e0000 {\"cash\":-1000}");
  // 2000 → 1000 parafusos returns 1000; 3000 → 4000 porcas takes 1000 more.
  EXPECT_EQ(stock_rows(op_id(2)), std::string(product_a) + ":1000 " + product_b + ":-1000");
  // The edit is kept in the head and in its own movements; the rows of the original local sale are
  // not rewritten.
  EXPECT_EQ(local_sale_rows(), local_sale);

  // The cancellation keeps the previous document whatever is sent, and gives every quantity back.
  Command cancel = testing::change_command(op_id(3), "cancel", sale, 2, three_lines());
  // The spaces around the reason are dropped before it is stored, as the check below shows.
  cancel.reason = "  cliente desistiu  ";
  const Head cancelled = commit(cancel);
  EXPECT_EQ(cancelled.revision, 3);
  EXPECT_EQ(cancelled.document.status, "cancelled");
  EXPECT_EQ(cancelled.document.cancellation_reason, "cliente desistiu");
  // Four lines, as the edit left them, and not the three sent with this command.
  EXPECT_EQ(cancelled.document.items.size(), 4u);
  // Gives back what the till still holds from this sale: 5750 received less the 1000 already
  // refunded.
  EXPECT_EQ(movement(op_id(3)), "cancel Cancelamento #5a1e0000 {\"cash\":-4750}");
  // Over the sale, the edit and this cancellation each product returns to zero: -2000 + 1000 +
  // 1000 for the first and -3000 - 1000 + 4000 for the second.
  EXPECT_EQ(stock_rows(op_id(3)), std::string(product_a) + ":1000 " + product_b + ":4000");
  EXPECT_EQ(local_sale_rows(), local_sale);

  // The revision is current and the reason long enough, so it is the cancelled status that refuses
  // the command.
  Command again = testing::change_command(op_id(4), "cancel", sale, 3, three_lines());
  again.reason = "de novo";
  EXPECT_EQ(refusal(again), "Registro já encerrado");
}

TEST_F(PdvCommit, ALocalSaleWithoutHeadIsEditedFromRevisionOne) {
  const std::vector<pdv_command::SaleLineInput> lines = {{product_a, 1000, 1000, 0, ""}};
  const std::vector<pdv_command::SalePaymentInput> payments = {{"pix", 1000, 1000}};
  // Recorded without going through the commit, the sale has no head. It counts as revision 1, so
  // the edit expects 1 and produces 2.
  offline_sales::record_offline_sale(db, store_a, operator_1, false, commit_time, sale, lines, payments, "", false, 0);
  // Same line, total and method as the recorded sale, so the edit has no difference to refund.
  Document same = sale_document({line(1, product_a, 1000, 1000)}, "pix");
  const Head edited = commit(testing::change_command(op_id(2), "edit", sale, 1, same));
  EXPECT_EQ(edited.revision, 2);
  EXPECT_EQ(edited.document.sale_operator_id, operator_1);

  // An excluded local sale can no longer be corrected.
  db.exec("UPDATE local_sale_sync_control SET display_state='excluded',excluded=1");
  // The earlier edit is marked as synced, so the refusal below comes from the excluded local sale
  // and not from that edit's row.
  db.exec("UPDATE pdv_operations SET state='synced'");
  EXPECT_EQ(refusal(testing::change_command(op_id(3), "edit", sale, 2, same)),
            "Operação de origem em conflito; revise antes de editar");
}

// A stored head can hold a revision the next one cannot follow: the commit refuses it instead of
// wrapping round, and keeps nothing of the edit.
TEST_F(PdvCommit, ARevisionWithNoNextIsRefused) {
  const std::int64_t top = std::numeric_limits<std::int64_t>::max();
  Document stored = three_lines();
  // The head is inserted directly, so the total a commit would have worked out is set by hand. It
  // equals the edit's own total, which leaves no refund to confirm.
  stored.total_cents = 5750;
  db.prepare("INSERT INTO pdv_heads VALUES(?1,'sale',?2,?3,?4)")
      .bind_all(store_a, sale, top, document::document_to_json_text(stored))
      .run();
  const std::string before = written();
  // The expected revision matches the stored one, so the command gets as far as the next number,
  // which does not fit: adding 1 to the largest signed value is undefined behaviour in C++.
  EXPECT_EQ(refusal(testing::change_command(op_id(2), "edit", sale, top, three_lines())), "Registro local inválido");
  EXPECT_EQ(written(), before);
}

}  // namespace
}  // namespace vexul::pdv_commit_test
