// The finance command: its rights and checks before the transaction, the event it writes, the
// replay of a repeated operation and the refusal of a reused one, the save and the installments,
// and that every refusal leaves nothing behind.

#include "finance/finance_actions.h"

#include "finance/finance_fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace vexul::finance_actions_test {
namespace {

using nlohmann::json;
using testing::account;
using testing::account_id;
using testing::op_id;
using testing::operator_1;
using testing::operator_2;
using testing::payable;
using testing::store_a;
using testing::store_b;
using testing::title_id;
using testing::user_document;

// Adds nothing to the shared fixture; the derived class gives these tests a suite name of their
// own, so the helpers used here (commit, refusal, footprint, text) come from FinanceFixture.
class FinanceActions : public testing::FinanceFixture {};

// Compares the stored text itself, not parsed JSON, because a change of key order or spacing would
// go unnoticed once the event is parsed.
TEST_F(FinanceActions, TheEventIsCompactWithItsSixMembersInByteOrder) {
  // The nested object is written with z before a, and the expected text below has a before z:
  // sorting reaches inside the document too. The accented text must come out as plain UTF-8, not
  // as escapes.
  const json document = payable(10'000, {{"notes", "Açúcar"}, {"b", {{"z", 1}, {"a", 2}}}});
  EXPECT_EQ(commit(op_id(1), "save", "payable", title_id(1), 0, document),
            (json{{"duplicate", false}, {"operation", op_id(1)}, {"state", "pending"}}));
  const std::string event = text("SELECT event FROM finance_outbox WHERE operation='" + op_id(1) + "'");
  const std::string command =
      R"({"action":"save","document":{"amount_cents":10000,"b":{"a":2,"z":1},"due_on":"2026-05-10","name":"Aluguel",)"
      R"("notes":"Açúcar","party":"Imobiliária","status":"open"},"expected":0,"id":")" +
      title_id(1) + R"(","kind":"payable","operation":")" + op_id(1) + R"("})";
  EXPECT_EQ(event, R"({"before":null,"captured_at":"2026-05-01T12:00:00Z","intent":{"command":)" + command +
                       R"(,"operator":")" + operator_1 + R"(","terminal":")" + terminal + R"("},"operation":")" +
                       op_id(1) + R"(","protocol":"finance_local_patch29","store":")" + store_a + R"("})");
  // In SQLite joining text with NULL gives NULL, so the empty error is turned into '-' to keep the
  // rest readable.
  EXPECT_EQ(text("SELECT state||'/'||coalesce(error,'-')||'/'||sequence FROM finance_outbox"), "pending/-/1");
  // Expected 0 means the record must not exist yet, and the first save stores it at revision 1.
  // The document is kept in the same compact form that the event uses.
  EXPECT_EQ(text("SELECT revision||'/'||document FROM finance_records"), "1/" + finance::compact(document));

  // The next save carries the record as it was; sequences count per store.
  commit(op_id(2), "save", "payable", title_id(1), 1, payable(12'000));
  // The amount comes from "before", so it is the 10000 of the first save and not the 12000 just
  // written; the sequence has moved from 1 to 2.
  EXPECT_EQ(text("SELECT json_extract(event,'$.before.amount_cents')||'/'||sequence FROM finance_outbox WHERE "
                 "operation='" +
                 op_id(2) + "'"),
            "10000/2");
  // The save named revision 1, the one stored, and so moved the record to 2. Naming any other
  // revision is refused, as the later tests show.
  EXPECT_EQ(revision("payable", title_id(1)), 2);
  // Another establishment kept in the same file numbers its own.
  finance::Command other{op_id(3), "save", "account", account_id(1), 0, account()};
  // Calls the command directly, since the session has to name the second store and the commit
  // helper takes no store argument.
  finance::commit_finance_action(db, local_session::LocalSession{store_b, "B", operator_1, true, 1}, other, now);
  // The inner query fixes the insertion order before the rows are joined: the first store reads 1
  // then 2, and the second starts again at 1.
  EXPECT_EQ(text("SELECT group_concat(establishment_id||':'||sequence,' ') FROM (SELECT * FROM finance_outbox ORDER "
                 "BY rowid)"),
            std::string(store_a) + ":1 " + store_a + ":2 " + store_b + ":1");
}

// An operation id stands for one exact intent. The same intent again gets the first answer with
// duplicate set to true; a different one under that id is refused.
TEST_F(FinanceActions, ARepeatIsAReplayAndAReusedIdIsRefused) {
  const json document = payable(10'000);
  commit(op_id(1), "save", "payable", title_id(1), 0, document);
  const std::string before = footprint();
  // Key order and spacing play no part in the comparison.
  EXPECT_EQ(commit(op_id(1), "save", "payable", title_id(1), 0, json::parse(document.dump(2))),
            (json{{"duplicate", true}, {"operation", op_id(1)}, {"state", "pending"}}));
  // A replay writes nothing: no second event, and no second revision, although the record is now
  // at 1 and the command still says 0. The stored operation must therefore be looked up before the
  // revision is compared.
  EXPECT_EQ(footprint(), before);

  // The second operator needs the admin role and both rights, or the row below would stop at the
  // permission check and never reach the comparison.
  put_user(operator_2, user_document("admin", {"cash.manage", "settings.manage"}));
  const struct {
    const char* name;
    // Runs just before the attempt. It is a std::function because the terminal row captures the
    // fixture to change the database.
    std::function<void()> setup;
    // As json values 10000 and 10000.0 compare equal in nlohmann::json, yet that row must be
    // refused: what counts is the written form of the number, not its value.
    json document;
    std::int64_t expected;
    const char* operator_id;
  } cases[] = {
      {"another member", [] {}, payable(10'001), 0, operator_1},
      {"10000 written as 10000.0", [] {}, payable(10'000, {{"amount_cents", 10'000.0}}), 0, operator_1},
      {"another expected", [] {}, document, 1, operator_1},
      {"another operator", [] {}, document, 0, operator_2},
      {"another terminal",
       [this] { db.exec("UPDATE installation_identity SET installation_id='7e770000-0000-4000-8000-000000000001'"); },
       document, 0, operator_1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.setup();
    EXPECT_EQ(refusal(op_id(1), "save", "payable", title_id(1), c.expected, c.document, c.operator_id),
              "UUID reutilizado com conteúdo diferente");
    // Puts the terminal back after each row, so that a row differs from the stored intent in one
    // respect alone.
    db.prepare("UPDATE installation_identity SET installation_id=?1").bind_all(terminal).run();
  }
  // A stored event the reader cannot take (nested deeper than it reads) cannot be compared.
  db.prepare("UPDATE finance_outbox SET event=?1").bind_all(std::string(200, '[') + std::string(200, ']')).run();
  // The command is the original one, which would be a replay if the event could be read. An
  // unreadable event must end in a refusal, not in a second write or a guessed answer.
  EXPECT_EQ(refusal(op_id(1), "save", "payable", title_id(1), 0, document), "Auditoria inválida");
}

// The rows run from the checks on the command itself to those that need the stored record or the
// document's contents, all against an empty book.
TEST_F(FinanceActions, RefusalsBeforeAndInsideTheTransactionLeaveNothing) {
  const struct {
    const char* name;
    std::string operation;
    std::string action;
    std::string kind;
    std::string id;
    std::int64_t expected;
    json document;
    const char* message;
  } cases[] = {
      {"operation", "x", "save", "payable", title_id(1), 0, payable(), "UUID inválido"},
      {"id", op_id(1), "save", "payable", "x", 0, payable(), "UUID inválido"},
      {"expected 2^53 - 1", op_id(1), "save", "payable", title_id(1), 9'007'199'254'740'991, payable(),
       "Operação inválida"},
      {"expected below 0", op_id(1), "save", "payable", title_id(1), -1, payable(), "Operação inválida"},
      {"document past 3,000,000 bytes", op_id(1), "save", "payable", title_id(1), 0,
       json{{"x", std::string(3'000'000 - 7, 'x')}}, "Operação inválida"},
      {"action", op_id(1), "delete", "payable", title_id(1), 0, payable(), "Ação financeira inválida"},
      {"action in capitals", op_id(1), "Save", "payable", title_id(1), 0, payable(), "Ação financeira inválida"},
      {"new record with a revision", op_id(1), "save", "payable", title_id(1), 3, payable(),
       "Revisão alterada; atualize o cadastro"},
      {"record rule", op_id(1), "save", "payable", title_id(1), 0, payable(0), "Valor deve ser maior que zero"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(refusal(c.operation, c.action, c.kind, c.id, c.expected, c.document), c.message);
    // Checked after each row, so a leftover is reported under the row that caused it.
    EXPECT_EQ(footprint(), "0/0/0/0");
  }
  // The limits themselves pass those checks.
  EXPECT_EQ(refusal(op_id(1), "save", "payable", title_id(1), 9'007'199'254'740'990, payable()),
            "Revisão alterada; atualize o cadastro");
  // The wrapping {"x":""} takes 8 bytes, so 3,000,000 - 8 letters make exactly 3,000,000 bytes,
  // which is allowed. The row above with 7 makes 3,000,001 and is refused for its size.
  EXPECT_EQ(refusal(op_id(1), "save", "payable", title_id(1), 0, json{{"x", std::string(3'000'000 - 8, 'x')}}),
            "Cadastro financeiro inválido");
  // The id fixed, the same operation goes through.
  EXPECT_EQ(refusal(op_id(1), "save", "payable", title_id(1), 0, payable()), "");
}

// The first two users lack one right each, the third holds both under another role, and the fourth
// holds both as admin but is built with a final false, which is enough to refuse the first right.
TEST_F(FinanceActions, RightsAreTestedInTheirOrder) {
  const struct {
    json user;
    const char* message;
  } cases[] = {
      {user_document("admin", {"settings.manage"}), "Sem permissão: cash.manage"},
      {user_document("admin", {"cash.manage"}), "Sem permissão: settings.manage"},
      {user_document("manager", {"cash.manage", "settings.manage"}),
       "Zaduza financeira nesta fase exige administrador"},
      {user_document("admin", {"cash.manage", "settings.manage"}, false), "Sem permissão: cash.manage"},
  };
  for (const auto& c : cases) {
    put_user(operator_1, c.user);
    // The operation id "x" is malformed on purpose. The answer is still about rights, so those are
    // tested before the command is looked at.
    EXPECT_EQ(refusal("x", "save", "payable", title_id(1), 0, payable()), c.message);
  }
}

// Operation ids are shared by all these queues, so finance must look for an id outside its own
// table. The rows filled in with the second store show that the search is not limited to the store
// of the command.
TEST_F(FinanceActions, AnIdOfAnyOtherQueueIsTaken) {
  const std::string id = op_id(7);
  const char* inserts[] = {
      "INSERT INTO cash_operations(establishment_id,operation_id,action,event,state,sequence) "
      "VALUES('{store}','{id}','supply','{}','pending',1)",
      "INSERT INTO card_settlement_outbox(operation,establishment_id,intent,captured_at) "
      "VALUES('{id}','{store}','{}','2026-05-01T10:00:00Z')",
      "INSERT INTO operational_outbox(operation,establishment_id,operator,terminal,kind,entity,expected_revision,"
      "document) VALUES('{id}','"
      "0f5c7a52-9a43-4c1e-8f5e-0c6d2b1a9e01"
      "','o','t','user','"
      "11111111-1111-4111-8111-111111111111"
      "',0,'{}')",
      "INSERT INTO patch30_outbox(operation,establishment_id,operator_id,terminal_id,intent,scope,document_key,"
      "captured_at) VALUES('{id}','{store}','o','t','{}','profile','k',1)",
      "INSERT INTO ux_outbox(operation,establishment_id,operator,pref_key,expected_revision,document) "
      "VALUES('{id}','{store}','o','settings',0,'{}')",
      "INSERT INTO product_admin_outbox(operation,establishment_id,operator,terminal,product,expected_revision,"
      "document) VALUES('{id}','{store}','o','t','p',0,'{}')",
  };
  for (const char* sql : inserts) {
    std::string statement = sql;
    // Fills in the two placeholders wherever they occur. The search restarts from the beginning
    // each time and ends because neither replacement contains a placeholder; the '{}' documents
    // match neither and stay as they are.
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"{store}", store_b}, {"{id}", id}}) {
      for (auto at = statement.find(from); at != std::string::npos; at = statement.find(from))
        statement.replace(at, from.size(), to);
    }
    SCOPED_TRACE(statement);
    db.exec(statement);
    EXPECT_EQ(refusal(id, "save", "payable", title_id(1), 0, payable()), "Identificador já utilizado");
    EXPECT_EQ(footprint(), "0/0/0/0");
    // Frees the id again, so that the next refusal can come only from the next queue's row.
    remove_queued(id);
  }
}

// A batch is one operation however many records it creates: sixty installments add one event and
// sixty records.
TEST_F(FinanceActions, InstallmentsAreOneEventAndOneRecordEach) {
  json installments = json::array();
  // Builds 61, one above the limit; the last one stays unsaved and serves the rows below.
  for (int i = 1; i <= 61; ++i) {
    installments.push_back(
        {{"id", title_id(i)}, {"document", payable(100, {{"name", "Parcela " + std::to_string(i)}})}});
  }
  json sixty = installments;
  // Index 60 is the 61st element, so exactly sixty remain.
  sixty.erase(60);
  EXPECT_EQ(commit(op_id(1), "save_batch", "payable", title_id(1), 0, {{"installments", sixty}})["duplicate"], false);
  EXPECT_EQ(footprint(), "1/60/0/60");

  // Uses the 61st installment, which is not stored, so the refusal can come only from the
  // repetition inside the batch.
  json repeated = json::array({installments[60], installments[60]});
  repeated[1]["id"] = installments[60]["id"];
  const struct {
    const char* name;
    std::string kind;
    std::int64_t expected;
    json document;
    const char* message;
  } cases[] = {
      {"61", "payable", 0, {{"installments", installments}}, "Parcelamento inválido"},
      {"empty", "payable", 0, {{"installments", json::array()}}, "Parcelamento inválido"},
      {"not an array", "payable", 0, {{"installments", json::object()}}, "Parcelamento inválido"},
      {"an account", "account", 0, {{"installments", sixty}}, "Parcelamento inválido"},
      {"expected 1", "payable", 1, {{"installments", sixty}}, "Parcelamento inválido"},
      {"repeated in the batch", "payable", 0, {{"installments", repeated}}, "Parcela já cadastrada"},
      {"already stored", "payable", 0, {{"installments", json::array({installments[0]})}}, "Parcela já cadastrada"},
      {"an id of 41 characters",
       "payable",
       0,
       {{"installments", json::array({{{"id", title_id(70) + "abcde"}}})}},
       "Campo inválido: id"},
      {"an id that is no UUID", "payable", 0, {{"installments", json::array({{{"id", "x"}}})}}, "UUID inválido"},
      {"a document missing",
       "payable",
       0,
       {{"installments", json::array({{{"id", title_id(70)}}})}},
       "Cadastro financeiro inválido"},
  };
  // The account and "expected 1" rows carry the sixty installments already stored and still get
  // the message about the batch: the batch as a whole is judged before its elements.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(refusal(op_id(2), "save_batch", c.kind, title_id(100), c.expected, c.document), c.message);
    // The counts stay those of the first batch. In the repeated row this means that the first
    // copy, valid by itself, is not kept either.
    EXPECT_EQ(footprint(), "1/60/0/60");
  }
}

}  // namespace
}  // namespace vexul::finance_actions_test
