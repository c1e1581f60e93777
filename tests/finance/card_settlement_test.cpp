// Per-sale card settlements: their refusals in order (each leaving the card tables as they
// were), the settlement with its fee expense and intent, the replay of a repeat, batches that are
// all or none with one capture time, and the card-fee reading.

#include "finance/card_fees.h"

#include "cash/cash_fixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace vexul::card_settlement_test {
namespace {

using nlohmann::json;
using testing::failure_of;
using testing::operator_1;
using testing::sale_1;
using testing::sale_2;
using testing::session_1;
using testing::store_a;
using testing::user_document;
using Command = card_fees::SettlementCommand;

// Settles card payments singly and in batches against a ledger with one debit and one credit sale.
// An accepted command is matched to a payment still open in that ledger, then written as a
// settlement row, a fee expense when net is below gross, and an outbox intent. The operation id
// ties these together: the same command under it is answered as a replay, while other content is
// refused. A settled payment leaves the candidates, so it can't be settled again under a new id.
// Helpers turn refusals and row counts into text, which lets the tests check both the answer and
// what the tables hold.
constexpr const char* op_1 = "0c000000-0000-4000-8000-000000000001";
constexpr const char* op_2 = "0c000000-0000-4000-8000-000000000002";
constexpr const char* op_3 = "0c000000-0000-4000-8000-000000000003";
// 2026-05-02T09:30:00Z
constexpr std::int64_t now = 1'777'714'200;

// The defaults fit the debit payment of sale_1 in SetUp, so this command passes as it is, with a
// fee of 10,000 - 9,800 = 200. The fields are filled by position; the two flags are received and
// then deduction_confirmed, and swapping them would still compile.
Command debit(const char* operation = op_1, const char* sale = sale_1, std::int64_t net = 9'800) {
  return Command{operation, sale, "debit", 10'000, net, "2026-05-02", "Extrato 123", true, true, "Cielo"};
}

class CardSettlements : public testing::CashFixture {
 protected:
  void SetUp() override {
    CashFixture::SetUp();
    // The role and both rights are needed between settling and reading; the tests about rights
    // overwrite this user.
    put_user(operator_1, user_document("admin", {"cash.manage", "reports.read"}));
    open_session(session_1);
    // PIX is no card payment, so this sale offers only its debit of 10,000 for settlement.
    add_movement(session_1, "m-1", "sale", R"({"debit":10000,"pix":500})", "2026-05-01T10:00:00Z", sale_1);
    add_movement(session_1, "m-2", "sale", R"({"credit":4000})", "2026-05-01T11:00:00Z", sale_2);
  }
  json settle(const Command& command) {
    return card_fees::commit_card_settlement_transaction(db, session_of(), command, now);
  }
  // Empty text means that the command was recorded, and its rows stay for the rest of the test.
  // Database errors come back as text too, so a broken constraint shows up as an unexpected
  // message.
  std::string refusal(const Command& command) {
    try {
      settle(command);
    } catch (const Failure& failure) {
      return failure.what();
    } catch (const sqlite::Error& error) {
      return error.what();
    }
    return "";
  }
  // Counts settlements, fee expenses and intents, in that order: "2/1/2" is two settlements of
  // which one had a fee.
  std::string card_rows() {
    return text(
        "SELECT (SELECT count(*) FROM card_settlements)||'/'||(SELECT count(*) FROM card_fee_expenses)||'/'||(SELECT "
        "count(*) FROM card_settlement_outbox)");
  }
};

TEST_F(CardSettlements, ASettlementWithItsFeeExpenseAndIntent) {
  EXPECT_EQ(settle(debit()),
            (json{{"fee_cents", 200}, {"id", op_1}, {"state", "pending"}, {"transport", "not_enabled"}}));
  // In SQL, joining with || gives NULL as soon as one part is NULL, so this single comparison also
  // proves that each listed column is filled.
  EXPECT_EQ(text("SELECT id||'|'||source_sale||'|'||source_session||'|'||source_terminal||'|'||method||'|'||"
                 "gross_cents||'|'||net_cents||'|'||fee_cents||'|'||received_on||'|'||reference||'|'||captured_at||"
                 "'|'||operator_id||'|'||captured_terminal FROM card_settlements"),
            std::string(op_1) + "|" + sale_1 + "|" + session_1 + "|" + terminal +
                "|debit|10000|9800|200|2026-05-02|Extrato 123|2026-05-02T09:30:00Z|" + operator_1 + "|" + terminal);
  EXPECT_EQ(text("SELECT settlement_id||'|'||amount_cents||'|'||category FROM card_fee_expenses"),
            std::string(op_1) + "|200|Taxas de Maquininha");
  // Compared as text rather than parsed, so the key order and the spacing of the stored intent are
  // held fixed as well.
  EXPECT_EQ(text("SELECT intent FROM card_settlement_outbox"),
            R"({"command":{"deduction_confirmed":true,"gross_cents":10000,"method":"debit","net_cents":9800,)"
            R"("operation":")" +
                std::string(op_1) +
                R"(","provider":"Cielo","received":true,"received_on":)"
                R"("2026-05-02","reference":"Extrato 123","sale":")" +
                sale_1 + R"("},"operator":")" + operator_1 + R"(","protocol":"card_settlement_patch32","store":")" +
                store_a + R"(","terminal":")" + terminal + R"("})");
  // The receipt is NULL at this point; without coalesce it would turn the whole text into NULL.
  EXPECT_EQ(text("SELECT state||'/'||captured_at||'/'||coalesce(server_receipt,'-') FROM card_settlement_outbox"),
            "pending/2026-05-02T09:30:00Z/-");

  // The repeat is a replay; the payment is no candidate any more.
  EXPECT_EQ(settle(debit()), (json{{"duplicate", true}, {"id", op_1}, {"state", "pending"}}));
  EXPECT_EQ(card_rows(), "1/1/1");
  // A new id gets past the replay check, but the debit of sale_1 has already left the candidates.
  EXPECT_EQ(refusal(debit(op_2)), "Recebimento já conciliado, venda cancelada ou inexistente nesta loja");
  // Net equal to gross: no expense, and the deduction flag is not looked at.
  Command whole{op_3, sale_2, "credit", 4'000, 4'000, "2026-05-02", "Extrato 124", true, false, std::nullopt};
  EXPECT_EQ(settle(whole)["fee_cents"], 0);
  // The second settlement adds a row and an intent but no expense, because 4,000 - 4,000 leaves no
  // fee.
  EXPECT_EQ(card_rows(), "2/1/2");
  // json_type gives SQL NULL for a path that is absent but the text 'null' for a stored JSON null,
  // so 1 means that the provider key was left out.
  EXPECT_EQ(text("SELECT json_type(intent,'$.command.provider') IS NULL FROM card_settlement_outbox WHERE "
                 "operation='" +
                 std::string(op_3) + "'"),
            "1");
}

TEST_F(CardSettlements, RefusalsInTheirOrder) {
  // Each case starts from a command that would pass, so the message can be put down to the change
  // made here.
  const auto with = [](std::function<void(Command&)> change) {
    Command command = debit();
    change(command);
    return command;
  };
  // Each letter takes two bytes in UTF-8, so 181 of them are 362 bytes; this tells a limit on
  // characters from one on bytes.
  std::string accented;
  for (int i = 0; i < 181; ++i) accented += "é";
  const struct {
    const char* name;
    Command command;
    const char* message;
  } cases[] = {
      {"operation", with([](Command& c) { c.operation = "x"; }), "UUID inválido"},
      {"sale", with([](Command& c) { c.sale = "x"; }), "UUID inválido"},
      {"method in capitals", with([](Command& c) { c.method = "Debit"; }), "Valores ou modalidade inválidos"},
      {"pix", with([](Command& c) { c.method = "pix"; }), "Valores ou modalidade inválidos"},
      {"gross 0", with([](Command& c) { c.gross_cents = 0; }), "Valores ou modalidade inválidos"},
      {"gross past the limit", with([](Command& c) { c.gross_cents = 9'000'000'000'001; }),
       "Valores ou modalidade inválidos"},
      {"net 0", with([](Command& c) { c.net_cents = 0; }), "Valores ou modalidade inválidos"},
      {"net above gross", with([](Command& c) { c.net_cents = 10'001; }), "Valores ou modalidade inválidos"},
      {"not received, before an empty reference", with([](Command& c) {
         c.received = false;
         c.reference = "";
       }),
       "Recebimento no banco não confirmado; não registrar taxa"},
      {"a fee without the deduction", with([](Command& c) { c.deduction_confirmed = false; }),
       "Confira a dedução no extrato da adquirente; diferença não comprovada não é taxa"},
      {"reference of spaces", with([](Command& c) { c.reference = "   "; }),
       "Informe referência real do extrato da adquirente"},
      {"reference of 181 characters", with([&](Command& c) { c.reference = accented; }),
       "Informe referência real do extrato da adquirente"},
      {"reference with NUL", with([](Command& c) { c.reference = std::string("a\0b", 3); }),
       "Informe referência real do extrato da adquirente"},
      {"provider empty", with([](Command& c) { c.provider = ""; }), "Operadora inválida"},
      {"received on 29 February 2023", with([](Command& c) { c.received_on = "2023-02-29"; }),
       "Data de recebimento inválida"},
      {"received on without padding", with([](Command& c) { c.received_on = "2024-2-5"; }),
       "Data de recebimento inválida"},
      {"received on with a space", with([](Command& c) { c.received_on = "2024-02-05 "; }),
       "Data de recebimento inválida"},
      {"a sale of no card payment", with([](Command& c) { c.sale = "5a1e0009-0000-4000-8000-000000000009"; }),
       "Recebimento já conciliado, venda cancelada ou inexistente nesta loja"},
      {"gross of another payment", with([](Command& c) {
         // 9,000 of 9,999 is a valid pair by itself, so only the comparison with the recorded
         // payment of 10,000 can refuse it.
         c.gross_cents = 9'999;
         c.net_cents = 9'000;
       }),
       "Bruto não corresponde ao pagamento original"},
  };
  // The cases share one database, so each refusal must leave nothing behind: a stored row for
  // sale_1 would turn later cases into replays or payments already settled.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(refusal(c.command), c.message);
    EXPECT_EQ(card_rows(), "0/0/0");
  }
  // What the limits let through.
  Command leap = debit();
  // 2024 is a leap year, so the day refused above for 2023 is valid here.
  leap.received_on = "2024-02-29";
  // Dropping two bytes removes exactly one letter. The remaining 180 characters are 360 bytes and
  // pass, so the limit counts characters.
  leap.reference = accented.substr(2);  // 180 accented letters
  EXPECT_EQ(refusal(leap), "");
}

TEST_F(CardSettlements, RightsAndTheIdsOfOtherQueues) {
  // This user and the next each lack one thing, first the right and then the role, so each message
  // answers for a single check.
  put_user(operator_1, user_document("admin", {"reports.read"}));
  EXPECT_EQ(refusal(debit()), "Sem permissão: cash.manage");
  put_user(operator_1, user_document("operator", {"cash.manage"}));
  EXPECT_EQ(refusal(debit()), "Conciliação de cartões exige administrador");
  put_user(operator_1, user_document("admin", {"cash.manage"}));

  settle(debit());
  // Another operator, or any changed field, under the same operation.
  put_user(testing::operator_2, user_document("admin", {"cash.manage"}));
  // The operator is part of the stored intent, so the same command from someone else is different
  // content and not a replay.
  EXPECT_EQ(failure_of([&] {
              card_fees::commit_card_settlement_transaction(db, session_of(testing::operator_2), debit(), now);
            }),
            "UUID reutilizado com conteúdo diferente");
  // A net of 9,700 is valid in itself; it is refused because the recorded operation has 9,800.
  EXPECT_EQ(refusal(debit(op_1, sale_1, 9'700)), "UUID reutilizado com conteúdo diferente");

  // One row per queue in which an id may already be taken. {id} and {store} are filled in below,
  // while the bare {} are empty JSON documents and stay.
  const char* inserts[] = {
      "INSERT INTO finance_outbox(operation,establishment_id,event,sequence) VALUES('{id}','{store}','{}',1)",
      "INSERT INTO cash_operations(establishment_id,operation_id,action,event,state,sequence) "
      "VALUES('{store}','{id}','supply','{}','pending',9)",
      "INSERT INTO patch30_outbox(operation,establishment_id,operator_id,terminal_id,intent,scope,document_key,"
      "captured_at) VALUES('{id}','{store}','o','t','{}','profile','k',1)",
      "INSERT INTO ux_outbox(operation,establishment_id,operator,pref_key,expected_revision,document) "
      "VALUES('{id}','{store}','o','settings',0,'{}')",
      "INSERT INTO product_admin_outbox(operation,establishment_id,operator,terminal,product,expected_revision,"
      "document) VALUES('{id}','{store}','o','t','p',0,'{}')",
  };
  for (const char* sql : inserts) {
    std::string statement = sql;
    // The rows go to the other store, so the refusal shows that an id counts as used across
    // stores. The inner search restarts from the beginning each time and ends because the inserted
    // values contain no placeholder.
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"{store}", testing::store_b}, {"{id}", op_2}}) {
      for (auto at = statement.find(from); at != std::string::npos; at = statement.find(from))
        statement.replace(at, from.size(), to);
    }
    SCOPED_TRACE(statement);
    db.exec(statement);
    // A debit of 10,000 doesn't match sale_2, which has a credit of 4,000. Getting the message
    // about the id therefore shows that the id is checked before the payment is looked up.
    EXPECT_EQ(refusal(debit(op_2, sale_2)), "Identificador já utilizado por outra operação");
    // The id must be free again before the next round, or the earlier row would cause the refusal
    // and the next queue would go untested.
    for (const char* table : {"finance_outbox", "patch30_outbox", "ux_outbox", "product_admin_outbox"}) {
      db.prepare(std::string("DELETE FROM ") + table + " WHERE operation=?1").bind_all(op_2).run();
    }
    // Kept out of the loop because this table names its id column differently.
    db.prepare("DELETE FROM cash_operations WHERE operation_id=?1").bind_all(op_2).run();
  }
  // An operation of the bank closing's kind is reused content too.
  db.exec("INSERT INTO card_settlement_outbox(operation,establishment_id,intent,captured_at) VALUES('" +
          std::string(op_3) + "','" + store_a + "','{\"protocol\":\"card_closing_patch32c\"}','x')");
  // This row is in the settlements' own outbox, so the answer is about its content and not about
  // another queue.
  EXPECT_EQ(refusal(debit(op_3, sale_2)), "UUID reutilizado com conteúdo diferente");
}

TEST_F(CardSettlements, ABatchIsAllOrNoneWithOneCaptureTime) {
  Command credit{op_2, sale_2, "credit", 4'000, 3'900, "2026-05-02", "Extrato 9", true, true, std::nullopt};
  const auto batch = [&](const std::vector<Command>& commands) {
    return card_fees::commit_card_settlement_batch(db, session_of(), commands, now);
  };
  const auto batch_refusal = [&](const std::vector<Command>& commands) { return failure_of([&] { batch(commands); }); };
  // Both ends of the range are tried from outside: no command at all, and 201.
  EXPECT_EQ(batch_refusal({}), "Selecione de 1 a 200 pagamentos");
  EXPECT_EQ(batch_refusal(std::vector<Command>(201, debit())), "Selecione de 1 a 200 pagamentos");
  // Repeats are found before anything else, even in commands that are invalid.
  Command invalid = debit();
  invalid.method = "pix";
  EXPECT_EQ(batch_refusal({invalid, invalid}), "Pagamento ou UUID repetido no lote");
  // The ids differ here, but both commands name the same sale and method, which is a repeat as
  // well.
  EXPECT_EQ(batch_refusal({debit(op_1), debit(op_2)}), "Pagamento ou UUID repetido no lote");
  // The second fails: neither is recorded, and its own message is the answer.
  Command wrong = credit;
  // One cent above the recorded 4,000, so this command fails only once it is compared with the
  // ledger.
  wrong.gross_cents = 4'001;
  // The debit comes first and is valid alone, so counts of zero afterwards mean that the batch
  // took it back.
  EXPECT_EQ(batch_refusal({debit(), wrong}), "Bruto não corresponde ao pagamento original");
  EXPECT_EQ(card_rows(), "0/0/0");

  // Results follow the order of the commands, each with its own fee: 10,000 - 9,800 = 200 and
  // 4,000 - 3,900 = 100.
  EXPECT_EQ(batch({debit(), credit}),
            (json{{"operations",
                   {{{"fee_cents", 200}, {"id", op_1}, {"state", "pending"}, {"transport", "not_enabled"}},
                    {{"fee_cents", 100}, {"id", op_2}, {"state", "pending"}, {"transport", "not_enabled"}}}},
                  {"state", "pending"},
                  {"transport", "not_enabled"}}));
  EXPECT_EQ(text("SELECT count(DISTINCT captured_at)||'/'||min(captured_at) FROM card_settlements"),
            "1/2026-05-02T09:30:00Z");
  // Again: each a replay.
  EXPECT_EQ(batch({debit(), credit})["operations"][1], (json{{"duplicate", true}, {"id", op_2}, {"state", "pending"}}));
}

TEST_F(CardSettlements, TheReadingOfAnAdministratorWhoMayReadReports) {
  settle(debit());
  const json reading = card_fees::read_card_fees(db, session_of());
  EXPECT_EQ(reading["scope"], "local_actual_receipts");
  EXPECT_EQ(reading["transport"], "not_enabled");
  // The settled debit is gone and the PIX part of sale_1 was never a candidate, which leaves the
  // credit of sale_2.
  EXPECT_EQ(reading["candidates"], (json::array({{{"gross_cents", 4'000},
                                                  {"method", "credit"},
                                                  {"occurred_at", "2026-05-01T11:00:00Z"},
                                                  {"sale", sale_2},
                                                  {"session", session_1},
                                                  {"terminal", terminal}}})));
  ASSERT_EQ(reading["rows"].size(), 1u);
  EXPECT_EQ(reading["rows"][0]["provider"], "Cielo");
  // The first 14 characters are the opening brace, the quoted key and the colon; keys are written
  // in sorted order, so candidates leads.
  EXPECT_EQ(reading.dump().substr(0, 14), R"({"candidates":)");

  // Reading asks for reports.read where settling asks for cash.manage, so a user able to settle is
  // still refused here. The manager after that has the right but not the role.
  put_user(operator_1, user_document("admin", {"cash.manage"}));
  EXPECT_EQ(failure_of([&] { card_fees::read_card_fees(db, session_of()); }), "Sem permissão: reports.read");
  put_user(operator_1, user_document("manager", {"reports.read"}));
  EXPECT_EQ(failure_of([&] { card_fees::read_card_fees(db, session_of()); }),
            "Conciliação de cartões exige administrador");
}

}  // namespace
}  // namespace vexul::card_settlement_test
