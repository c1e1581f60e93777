// The finance and card-closing audits on real files: a created and cancelled payable, and the card
// closing of a session, each proven by a fixture that holds and then changed one thing at a time
// (inside a transaction rolled back after each case).

#include "cash/card_settlements.h"
#include "readiness/readiness_checks.h"
#include "support/uuid.h"

#include "readiness/readiness_fixture.h"

#include <gtest/gtest.h>

#include <functional>

namespace vexul::finance_audits_test {
namespace {

using nlohmann::json;
using namespace primary_choice;
using testing::failure_of;
using testing::nth_id;
using testing::operator_1;
using testing::operator_2;
using testing::store_a;

// Runs `change` and the judgement inside a transaction that is rolled back, so every case starts
// from the same file.
template <class F>
std::string judged(sqlite::Connection& db, const std::string& change, F&& judge) {
  // SQLite's DDL is transactional too, so a change that drops triggers or rewrites whole tables is
  // undone by the same ROLLBACK as a plain UPDATE.
  db.exec("BEGIN");
  std::string outcome;
  try {
    if (!change.empty()) db.exec(change);
    // Three kinds of result share one string: a judgement that holds, one that does not, and the
    // text of a Failure when the evaluation could not be finished. The tables below can therefore
    // tell a refusal from an aborted evaluation.
    outcome = judge() ? "true" : "false";
  } catch (const Failure& failure) {
    outcome = failure.what();
  }
  db.exec("ROLLBACK");
  return outcome;
}

// Keeps a payable's whole life as two outbox rows and the record they lead to. The revisions form
// a chain: the creation expects 0 and gives 1, the cancellation expects 1 and gives 2, and the
// local record stands at 2. Most cases break one link of that chain or one fact beside it.
class CancelledPayable : public testing::ReadinessFixture {
 protected:
  const std::string payable = nth_id("7a000000", 1);
  const std::string first = nth_id("f1000000", 1);
  const std::string second = nth_id("f1000000", 2);
  // The document both events share. The cancelled one is a copy with another status, so name,
  // party, amount of 12000, due date and recurrence stay equal between the two.
  const json created = {{"name", "Aluguel"},      {"party", "Imobiliária"}, {"amount_cents", 12000},
                        {"due_on", "2026-05-10"}, {"status", "open"},       {"recurrence", "none"}};

  // Builds an event with exactly six top-level members; a case below adds a seventh and expects a
  // refusal. The operation id stands both at the top and inside the command, and `before` is null
  // for a creation or the previous document for a later save.
  json event(const std::string& operation, int expected, const json& document, const json& before) {
    return {{"protocol", "finance_local_patch29"},
            {"operation", operation},
            {"store", store_a},
            {"intent",
             {{"command",
               {{"operation", operation},
                {"action", "save"},
                {"kind", "payable"},
                {"id", payable},
                {"expected", expected},
                {"document", document}}},
              {"operator", operator_1},
              {"terminal", terminal}}},
            {"captured_at", "2026-05-01T10:00:00.000Z"},
            {"before", before}};
  }

  void SetUp() override {
    ReadinessFixture::SetUp();
    json cancelled = created;
    cancelled["status"] = "cancelled";
    // The second event carries the first one's document as its `before`, and the sequences 1 and 2
    // give the order. The cases address the rows by these sequence numbers, so changing them here
    // changes what `set` reaches.
    run("INSERT INTO finance_outbox(operation,establishment_id,event,sequence) VALUES(?1,?2,?3,1),(?4,?2,?5,2)", first,
        store_a, event(first, 0, created, nullptr).dump(), second, event(second, 1, cancelled, created).dump());
    // Revision 2 is what two saves starting from 0 leave behind, and the document equals the one
    // in the second event. The values are positional, so they must follow the table's column
    // order.
    run("INSERT INTO finance_records VALUES(?1,'payable',?2,2,?3)", store_a, payable, cancelled.dump());
    // The account that the payment entries of two cases refer to. Updates without a WHERE reach
    // this record as well, which does not matter to the payable.
    run("INSERT INTO finance_records VALUES(?1,'account',?2,1,'{}')", store_a, nth_id("ac000000", 1));
  }

  // Both rows' answers, "first second".
  std::string pair(const std::string& change) {
    // Each row is judged in its own transaction, so the change is applied twice. C++ does not fix
    // which operand of + is evaluated first; the rollback after each judgement makes the order
    // irrelevant, and the text still reads first, then second.
    return judged(db, change, [&] { return judge_cancelled_payable_audit(db, store_a, terminal, first); }) + " " +
           judged(db, change, [&] { return judge_cancelled_payable_audit(db, store_a, terminal, second); });
  }
  // Returns SQL for a change to the stored events. `value` is pasted in as an SQL expression, so a
  // text must bring its own quotes and a JSON null is written as json('null'). `which` is a
  // sequence number; left empty, both events are changed.
  static std::string set(const char* path, const std::string& value, const char* which = "") {
    // json_set creates a member that is absent as well as replacing one that exists, which is how
    // the cases add `extra` or `source_sale_id`.
    std::string sql = "UPDATE finance_outbox SET event=json_set(event,'" + std::string(path) + "'," + value + ")";
    if (*which) sql += std::string(" WHERE sequence=") + which;
    return sql;
  }
};

TEST_F(CancelledPayable, APairThatCancelsOutIsALocalAuditAndAnythingElseBlocks) {
  // This entry names no title at all, only the operation that made it. It still spoils both rows,
  // because the two are judged as a pair: money moved by one half means the pair no longer cancels
  // out.
  const std::string entry =
      "INSERT INTO finance_entries(establishment_id,id,operation,account_id,title_kind,title_id,amount_cents,"
      "occurred_on,document) VALUES('" +
      std::string(store_a) + "','e1','" + first + "','" + nth_id("ac000000", 1) + "',NULL,NULL,100,'2026-05-01','{}')";
  // Where a value occurs in several places, a case moves them all together so that the named rule
  // is what decides. For the amount of 0, both event documents, the second event's `before` and
  // the local record become 0; changing one alone would fail as a plain disagreement. Each answer
  // gives the first row's result, then the second's.
  const struct {
    const char* name;
    std::string change;
    const char* answers;
  } cases[] = {
      {"the pair as recorded", "", "true true"},
      {"a payment entry of the first operation", entry, "false false"},
      {"an entry of another operation paying the payable",
       "INSERT INTO finance_outbox(operation,establishment_id,event,sequence) VALUES('" + nth_id("f1000000", 7) +
           "','" + std::string(store_a) + "','{\"intent\":{\"command\":{\"id\":\"" + nth_id("ac000000", 1) +
           "\"}}}',7); " +
           "INSERT INTO finance_entries(establishment_id,id,operation,account_id,title_kind,title_id,amount_cents,"
           "occurred_on,document) VALUES('" +
           std::string(store_a) + "','e2','" + nth_id("f1000000", 7) + "','" + nth_id("ac000000", 1) + "','payable','" +
           payable + "',-100,'2026-05-01','{}')",
       "false false"},
      {"the cancellation also changed the amount",
       set("$.intent.command.document.amount_cents", "13000", "2") +
           "; UPDATE finance_records SET document=json_set(document,'$.amount_cents',13000)",
       "false false"},
      {"a third pending operation of the payable",
       "INSERT INTO finance_outbox(operation,establishment_id,event,sequence) SELECT '" + nth_id("f1000000", 3) +
           "',establishment_id,json_set(event,'$.operation','" + nth_id("f1000000", 3) +
           "'),3 FROM finance_outbox WHERE sequence=2",
       "false false"},
      {"the first already synced", "UPDATE finance_outbox SET state='synced' WHERE sequence=1", "false false"},
      {"an error kept on the second", "UPDATE finance_outbox SET error='' WHERE sequence=2", "false false"},
      {"a payable made from a sale", set("$.intent.command.document.source_sale_id", "'" + nth_id("5a1e0000", 1) + "'"),
       "false false"},
      {"a null source sale is none",
       set("$.intent.command.document.source_sale_id", "json('null')") +
           "; UPDATE finance_records SET document=json_set(document,'$.source_sale_id',"
           "json('null'))",
       "true true"},
      {"the record at another revision", "UPDATE finance_records SET revision=3", "false false"},
      {"no local record", "DELETE FROM finance_records WHERE kind='payable'", "false false"},
      {"the record not cancelled", "UPDATE finance_records SET document=json_set(document,'$.status','open')",
       "false false"},
      {"written on another terminal", set("$.intent.terminal", "'" + nth_id("7e770000", 1) + "'", "1"), "false false"},
      {"another operator cancelled it", set("$.intent.operator", std::string("'") + operator_2 + "'", "2"),
       "false false"},
      {"an event of another store", set("$.store", "'" + testing::nth_id("0f000000", 9) + "'", "1"), "false false"},
      {"created against revision 0.0", set("$.intent.command.expected", "0.0", "1"), "false false"},
      {"a creation with a before", set("$.before", "json('{}')", "1"), "false false"},
      {"an amount of 0",
       set("$.intent.command.document.amount_cents", "0") +
           "; UPDATE finance_outbox SET event=json_set(event,'$.before.amount_cents',0) WHERE "
           "sequence=2; UPDATE finance_records SET document=json_set(document,'$.amount_cents',0)",
       "false false"},
      {"an amount of 2^53",
       set("$.intent.command.document.amount_cents", "9007199254740992") +
           "; UPDATE finance_outbox SET event=json_set(event,'$.before.amount_cents',"
           "9007199254740992) WHERE sequence=2; UPDATE finance_records SET "
           "document=json_set(document,'$.amount_cents',9007199254740992)",
       "false false"},
      {"an event with a seventh member", set("$.extra", "1", "2"), "false false"},
      {"an action other than save", set("$.intent.command.action", "'delete'", "2"), "false false"},
      {"a receivable", set("$.intent.command.kind", "'receivable'"), "false false"},
  };
  for (const auto& c : cases) EXPECT_EQ(pair(c.change), c.answers) << c.name;

  // A payable id that is no canonical UUID is not judged further.
  EXPECT_EQ(pair(set("$.intent.command.id", "upper('" + payable + "')")), "false false");

  // A stored event that is not JSON ends the evaluation: read as the judged row's own event, or
  // failing the database's search of the payable's rows.
  db.exec("PRAGMA ignore_check_constraints=ON");
  EXPECT_EQ(pair("UPDATE finance_outbox SET event='{' WHERE sequence=2"),
            std::string(proof_unavailable) + " " + std::string(invalid_document));
  // An operation with no outbox row raises a Failure instead of answering false: there is nothing
  // to judge, which differs from a row judged and refused.
  EXPECT_EQ(judged(db, "", [&] { return judge_cancelled_payable_audit(db, store_a, terminal, nth_id("f1000000", 9)); }),
            proof_unavailable);
}

// Keeps a closed session whose ledger, settlement, source row and outbox intent all tell the same
// sum. The credit movements give 7000 - 2000 = 5000, the source and the settlement's gross are
// 5000, and 4800 net plus 200 fee make 5000 again.
class LocalClosing : public testing::ReadinessFixture {
 protected:
  const std::string session = nth_id("5e550000", 1);
  // One id in several roles: it names the settlement's closing, the operation that closed the
  // session and, in the last test, the request of the shared closing. The evidence is tied
  // together through it.
  const std::string closing = nth_id("c1000000", 1);
  const std::string sale = nth_id("5a1e0000", 1);
  const std::string other_sale = nth_id("5a1e0000", 2);
  const std::string closed_at = "2026-05-01T20:00:00Z";
  std::string operation;
  // The agreeing intent, built once in SetUp. Cases edit copies of it and never this member.
  json intent;

  void SetUp() override {
    ReadinessFixture::SetUp();
    // The outbox row's key is computed from store and closing, not chosen freely, so it has to be
    // known before the row is inserted and is the id passed to the judgement.
    operation = card_closing_operation(store_a, closing);
    run("INSERT INTO cash_sessions VALUES(?1,?2,?3,'closed',2,'{}','')", store_a, session, terminal);
    const json close = {{"operation", closing},
                        {"action", "close"},
                        {"session", session},
                        {"terminal", terminal},
                        {"operator", operator_1}};
    // The close must already be synced for the card closing to hold; a case below sets it back to
    // pending and gets false.
    run("INSERT INTO cash_operations VALUES(?1,?2,?3,'close',?4,'synced',NULL,1)", store_a, closing, session,
        close.dump());
    // The 500 in cash belongs to the same sale but not to the card sum. With the edit on the next
    // line, credit is 7000 - 2000 = 5000, the figure that the source and settlement rows repeat.
    movement(1, sale, "sale", json{{"credit", 7000}, {"cash", 500}}, "2026-05-01T11:00:00Z");
    movement(2, sale, "edit", json{{"credit", -2000}}, "2026-05-01T12:00:00Z");
    run("INSERT INTO card_closing_settlements VALUES(?1,?2,?3,?4,'credit',5000,4800,200,'2026-05-02','lote 7',?5,?6,"
        "'Taxas de Maquininha')",
        store_a, closing, session, terminal, closed_at, operator_1);
    run("INSERT INTO card_closing_sources VALUES(?1,?2,?3,'credit',5000)", store_a, closing, sale);
    // Must come after the settlement row is inserted, since settlement() reads it back from the
    // database. The intent has seven top-level members, and a case adding an eighth is refused.
    // Its one source carries the time of the sale at 11:00, not that of the edit at 12:00.
    intent = {{"protocol", "card_closing_patch32c"},
              {"store", store_a},
              {"closing", closing},
              {"operator", operator_1},
              {"terminal", terminal},
              {"settlement", settlement()},
              {"sources", json::array({source(sale, "credit", 5000, "2026-05-01T11:00:00Z")})}};
    run("INSERT INTO card_settlement_outbox VALUES(?1,?2,?3,'2026-05-02T00:00:00Z','pending',NULL)", operation, store_a,
        intent.dump());
  }

  // Adds one ledger row. The id made from `n` fills both the second and the fourth column, so each
  // call in a test needs its own `n`; SetUp has used 1 and 2. Amounts are signed: an edit holds
  // the difference, not the new total.
  void movement(int n, const std::string& of_sale, const char* kind, const json& components, const std::string& at) {
    run("INSERT INTO cash_movements VALUES(?1,?2,?3,?2,?4,?5,?6,?7,'',?8,?9,0)", store_a, nth_id("0be00000", n),
        session, terminal, operator_1, kind, at, components.dump(), of_sale);
  }
  // Builds one source of six members. There is one per sale and method, so a sale paid by credit
  // and debit needs two of them, both with the same `occurred_at`.
  json source(const std::string& of_sale, const char* method, std::int64_t gross, const std::string& at) {
    return {{"sale", of_sale},  {"session", session},   {"terminal", terminal},
            {"method", method}, {"gross_cents", gross}, {"occurred_at", at}};
  }
  // The closing's record as the settlement list gives it, with its category.
  json settlement() {
    // Reads the row as it stands now, so a call inside a transaction sees a settlement rewritten
    // there. The listed record lacks the category, which the intent must carry; without it the
    // case that erases the member gets false.
    for (json record : card_settlements::list_card_settlements(db, store_a)) {
      if (record["id"] == closing) {
        record["category"] = "Taxas de Maquininha";
        return record;
      }
    }
    // Reached when no listed record has the closing's id; the result is then a JSON null instead
    // of an exception.
    return nullptr;
  }
  std::string judge(const std::string& change) {
    return judged(db, change, [&] { return judge_local_closing_audit(db, store_a, terminal, operation); });
  }
  // The JSON is pasted between single quotes, so no value in it may contain an apostrophe. There
  // is no WHERE because the fixture queues a single row.
  std::string with_intent(const json& changed) {
    return "UPDATE card_settlement_outbox SET intent='" + changed.dump() + "'";
  }
  // The closing settlement rewritten (its rows are immutable outside this test's transaction).
  static std::string rewrite(const std::string& table, const std::string& assignments) {
    // Both triggers are dropped whichever table is changed. DROP TRIGGER fails when the trigger is
    // gone, so one change can use this once; the rollback brings the triggers back for the next
    // case. The assignments reach every row of the table.
    return "DROP TRIGGER card_closing_immutable_update; DROP TRIGGER card_closing_source_immutable_update; UPDATE " +
           table + " SET " + assignments;
  }
};

TEST_F(LocalClosing, AClosingThatAgreesWithTheLedgerIsALocalAuditAndAnythingElseBlocks) {
  // Pins the derivation by spelling out the namespace and the name text. The same store and
  // closing give the same id each time, so a changed prefix, separator or order of parts shows up
  // here.
  EXPECT_EQ(operation, uuid::new_v5("6ba7b812-9dad-11d1-80b4-00c04fd430c8",
                                    "card-closing:" + std::string(store_a) + ":" + closing));
  // Edits a copy and returns the SQL that stores it. The edits run while the table of cases is
  // built, before the first judgement, and do not build on one another.
  const auto changed = [&](const std::function<void(json&)>& edit) {
    json copy = intent;
    edit(copy);
    return with_intent(copy);
  };
  // The credit sum is compared with the source's 5000. Without the edit it is 7000, and with a
  // full cancellation it is 7000 - 2000 - 5000 = 0, so both are refused. The same -5000 under the
  // kind `refund` is left out of the sum, which stays at 5000 and holds.
  const struct {
    const char* name;
    std::string change;
    const char* answer;
  } cases[] = {
      {"as recorded: 7000 and then -2000 of credit", "", "true"},
      {"the edit missing: 7000 alone", "DELETE FROM cash_movements WHERE kind='edit'", "false"},
      {"a cancellation in full sums to 0",
       "INSERT INTO cash_movements VALUES('" + std::string(store_a) + "','" + nth_id("0be00000", 3) + "','" + session +
           "','" + nth_id("0be00000", 3) + "','" + terminal + "','" + operator_1 +
           "','cancel','2026-05-01T13:00:00Z','','{\"credit\":-5000}','" + sale + "',0)",
       "false"},
      {"a movement of another kind does not count",
       "INSERT INTO cash_movements VALUES('" + std::string(store_a) + "','" + nth_id("0be00000", 3) + "','" + session +
           "','" + nth_id("0be00000", 3) + "','" + terminal + "','" + operator_1 +
           "','refund','2026-05-01T13:00:00Z','','{\"credit\":-5000}','" + sale + "',0)",
       "true"},
      {"the settlement without its category", changed([](json& i) { i["settlement"].erase("category"); }), "false"},
      {"another category text", changed([](json& i) { i["settlement"]["category"] = "Taxas"; }), "false"},
      {"a settlement that differs in one member", changed([](json& i) { i["settlement"]["net_cents"] = 4801; }),
       "false"},
      {"two sources of the same sale and method", changed([&](json& i) { i["sources"].push_back(i["sources"][0]); }),
       "false"},
      {"no source", changed([](json& i) { i["sources"] = json::array(); }), "false"},
      {"a source occurred later than the sale", changed([](json& i) { i["sources"][0]["occurred_at"] = "x"; }),
       "false"},
      {"a source with a seventh member", changed([](json& i) { i["sources"][0]["extra"] = 1; }), "false"},
      {"a source of nine trillion and one cents",
       changed([](json& i) { i["sources"][0]["gross_cents"] = 9000000000001; }), "false"},
      {"a source of another amount than its row", rewrite("card_closing_sources", "gross_cents=5001"), "false"},
      {"an intent of another terminal", changed([](json& i) { i["terminal"] = nth_id("7e770000", 1); }), "false"},
      {"an eighth member", changed([](json& i) { i["extra"] = true; }), "false"},
      {"an operator in upper case", changed([](json& i) { i["operator"] = "AAAAAAAA-1111-4111-8111-111111111111"; }),
       "false"},
      {"a sent row", "UPDATE card_settlement_outbox SET state='sending'", "false"},
      {"a row with a receipt", "UPDATE card_settlement_outbox SET server_receipt='{}'", "false"},
      {"the close not yet synced", "UPDATE cash_operations SET state='pending'", "false"},
      {"the session back in review", "UPDATE cash_sessions SET status='review'", "false"},
      {"the close by another operator",
       "UPDATE cash_operations SET event=json_set(event,'$.operator','" + std::string(operator_2) + "')", "false"},
      {"a record of fee other than gross less net",
       rewrite("card_closing_settlements", "fee_cents=100,net_cents=4900") + "; " + changed([&](json& i) {
         // The intent is moved along with the row, to a fee of 100 and a net of 4900. These still
         // add up to the gross of 5000, and both sides agree, so the answer is true.
         i["settlement"]["fee_cents"] = 100;
         i["settlement"]["net_cents"] = 4900;
       }),
       "true"},
      {"a record of the consolidated method for credit alone",
       rewrite("card_closing_settlements", "method='consolidated'") + "; " +
           changed([](json& i) { i["settlement"]["method"] = "consolidated"; }),
       "false"},
  };
  for (const auto& c : cases) EXPECT_EQ(judge(c.change), c.answer) << c.name;

  // A random operation id instead of the derived one.
  const std::string random_id = nth_id("0d000000", 1);
  // Done by hand because `judge` passes the derived id, while here the row has to be looked up
  // under the random one.
  db.exec("BEGIN");
  db.exec("UPDATE card_settlement_outbox SET operation='" + random_id + "'");
  // The row is found and its content is unchanged, but the key is not the one derived from its
  // store and closing, so the answer is false.
  EXPECT_FALSE(judge_local_closing_audit(db, store_a, terminal, random_id));
  db.exec("ROLLBACK");
}

TEST_F(LocalClosing, CreditAndDebitOfOneSaleAreConsolidated) {
  // This debit is added by an edit at 12:30 to a sale made at 11:00. The sale now holds 5000
  // credit and 3000 debit, and the other sale adds 1000 debit: 9000 in all, which is 8600 net plus
  // 400 fee.
  movement(3, sale, "edit", json{{"debit", 3000}}, "2026-05-01T12:30:00Z");
  movement(4, other_sale, "sale", json{{"debit", 1000}}, "2026-05-01T14:00:00Z");
  const std::string consolidate =
      rewrite("card_closing_settlements", "method='consolidated',gross_cents=9000,net_cents=8600,fee_cents=400") +
      "; INSERT INTO card_closing_sources VALUES('" + std::string(store_a) + "','" + closing + "','" + sale +
      "','debit',3000),('" + std::string(store_a) + "','" + closing + "','" + other_sale + "','debit',1000)";
  db.exec("BEGIN");
  db.exec(consolidate);
  json both = intent;
  // Read only after the row has been rewritten; taken earlier, it would still be the credit record
  // of 5000 and disagree with the ledger.
  both["settlement"] = settlement();
  // Three sources for two sales, since credit and debit of one sale count separately. The debit of
  // the first sale carries the sale's 11:00 although the edit that brought it is from 12:30.
  both["sources"] = json::array({source(sale, "credit", 5000, "2026-05-01T11:00:00Z"),
                                 source(sale, "debit", 3000, "2026-05-01T11:00:00Z"),
                                 source(other_sale, "debit", 1000, "2026-05-01T14:00:00Z")});
  db.exec(with_intent(both));
  EXPECT_TRUE(judge_local_closing_audit(db, store_a, terminal, operation));
  db.exec("ROLLBACK");
}

TEST_F(LocalClosing, UnreadableComponentsAndOverflowsEndTheEvaluation) {
  // Each of these ends in a Failure text, not in false, because no sum can be formed. Every member
  // must be a whole number, even one such as `pix` that the settlement does not count. In the last
  // case, 9223372036854775807 is the largest signed 64-bit value, so adding 1 cannot be
  // represented.
  const struct {
    const char* name;
    std::string change;
    std::string_view text;
  } cases[] = {
      {"components as an array", "UPDATE cash_movements SET components='[7000]' WHERE kind='edit'",
       invalid_card_source},
      {"a method amount of 12.5", "UPDATE cash_movements SET components='{\"credit\":12.5}' WHERE kind='edit'",
       invalid_card_source},
      {"another member as a text", "UPDATE cash_movements SET components='{\"pix\":\"1\"}' WHERE kind='edit'",
       invalid_card_source},
      {"components that are not JSON", "UPDATE cash_movements SET components='{' WHERE kind='edit'",
       invalid_card_source},
      // Even a source that would fail a later check: the sum is read first.
      {"unreadable while the sum would differ", "UPDATE cash_movements SET components='[1]' WHERE kind='sale'",
       invalid_card_source},
      {"a sum beyond 64 bits",
       "UPDATE cash_movements SET components='{\"credit\":9223372036854775807}' WHERE kind='sale'; UPDATE "
       "cash_movements SET components='{\"credit\":1}' WHERE kind='edit'",
       card_overflow},
  };
  for (const auto& c : cases) EXPECT_EQ(judge(c.change), c.text) << c.name;
}

TEST_F(LocalClosing, ASessionClosedByTheSharedClosingFollowsItsProof) {
  const std::string request = closing;
  // The same session object goes into the answer twice, inside the decision and beside the
  // request, so the two agree.
  const json closed_session = {
      {"id", session}, {"status", "closed"}, {"closed_by", operator_1}, {"closed_at", closed_at}};
  // Epoch 3 and revision 6 are repeated in the fence row of the proof below, where the revision is
  // written first: 6, then 3.
  const json answer = {{"request",
                        {{"establishment_id", store_a},
                         {"session_id", session},
                         {"request_id", request},
                         {"requester_terminal", terminal},
                         {"requester_actor", operator_1},
                         {"state", "closed"},
                         {"epoch", 3},
                         {"revision", 6},
                         {"decision",
                          {{"status", "accepted"},
                           {"request_id", request},
                           {"session", closed_session},
                           {"intent", {{"action", "finalize"}, {"session_id", session}, {"request_id", request}}}}}}},
                       {"session", closed_session}};
  // The counted 4800 is the settlement's net, not its gross of 5000, and the bank intent below
  // repeats it.
  const json check = {{"scope", "local_check_not_bank_balance"},
                      {"operator", operator_1},
                      {"comparison_basis", "closing_cards"},
                      {"closing_settlement", {{"settlement", settlement()}}},
                      {"counted_cents", 4800}};
  const json bank = {
      {"bank_counted_cents", 4800}, {"bank_expected_basis", "closing_cards"}, {"card_same_receipts_confirmed", true}};
  // Runs outside a transaction, so the ordinary close stays deleted for all four judgements; what
  // `judge` applies is rolled back each time.
  db.exec("DELETE FROM cash_operations");
  const std::string proof =
      "INSERT INTO cash_closing_snapshots VALUES('" + std::string(store_a) + "','" + session + "','" + answer.dump() +
      "'); INSERT INTO cash_closing_fences VALUES('" + std::string(store_a) + "','" + session + "','" + request +
      "',6,3,'closed'); INSERT INTO cash_bank_checks VALUES('" + std::string(store_a) + "','" + session + "','" +
      request + "','" + check.dump() + "'); INSERT INTO cash_closing_bank_intents VALUES('" + std::string(store_a) +
      "','" + request + "','" + session + "','" + operator_1 + "','" + bank.dump() + "',1)";
  EXPECT_EQ(judge(""), "false") << "no close here and no shared proof";
  EXPECT_EQ(judge(proof), "true");
  // An intent not marked as applied makes the proof fail with a plain false, whereas the
  // unreadable snapshot below ends the evaluation with an error text.
  EXPECT_EQ(judge(proof + "; UPDATE cash_closing_bank_intents SET applied=0"), "false");
  EXPECT_EQ(judge(proof + "; UPDATE cash_closing_snapshots SET response='{'"), "SHARED_CLOSING_PROOF_INVALID");
}

}  // namespace
}  // namespace vexul::finance_audits_test
