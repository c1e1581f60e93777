// The finance receipts of the cloud: a push answer and the same receipt as a page row, refusals
// that mark the local event, adoption of an operation this file never saw, the records and
// entries a receipt carries beside local work, and the checks of a finance page.

#include "finance/finance_sync.h"

#include "finance/finance_fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace vexul::finance_receipts_test {
namespace {

using nlohmann::json;
using testing::account;
using testing::account_id;
using testing::failure_of;
using testing::op_id;
using testing::payable;
using testing::store_a;
using testing::store_b;
using testing::title_id;
using testing::with;

// An array holding an array ... `depth` levels down.
json deep(int depth) {
  // deep(1) is the empty array itself and each pass of the loop adds one wrapper, so deep(3) gives
  // [[[]]] and deep(200) has 200 levels. Below 2 the loop doesn't run and the result is still one
  // level.
  json value = json::array();
  for (int i = 1; i < depth; ++i) value = json::array({std::move(value)});
  return value;
}

// Builders for the cloud's JSON, wrappers that turn a refusal into text, and readers that squeeze
// a row into one string. The builders give a well-formed item by default, and a test then damages
// one member through with(), so the expected message can be tied to that member.
class FinanceReceipts : public testing::FinanceFixture {
 protected:
  // Reads the event back from the outbox instead of rebuilding it, because a push is compared with
  // the queued content and a single differing member is refused.
  json event(const std::string& operation) {
    return json::parse(text("SELECT event FROM finance_outbox WHERE operation='" + operation + "'"));
  }
  // The cloud's acceptance of a local event, carrying the given records and entries.
  json accepted(const json& pushed, std::int64_t sequence, json records = json::array(), json entries = json::array()) {
    // The operation is copied out of the event, so envelope and event agree unless a test changes
    // one of them. The member "duplicate" is left out here; tests that need it add it.
    return {{"protocol", "vexul_finance_receipt_v1"},
            {"store", store_a},
            {"operation", pushed["operation"]},
            {"status", "accepted"},
            {"sequence", sequence},
            {"event", pushed},
            {"records", std::move(records)},
            {"entries", std::move(entries)}};
  }
  // The event of an operation made on another computer, as the cloud holds it.
  json remote_event(const std::string& operation, const json& command) {
    // The operation id is put both in the command and at the top of the event, as one value, so
    // the two can't drift apart.
    return {{"before", nullptr},
            {"captured_at", "2026-05-01T08:00:00Z"},
            {"intent",
             {{"command", with(command, {{"operation", operation}})},
              {"operator", testing::operator_2},
              {"terminal", "7e770000-0000-4000-8000-000000000001"}}},
            {"operation", operation},
            {"protocol", "finance_local_patch29"},
            {"store", store_a}};
  }
  // The revision and document go in unchecked, which lets the tests build items with revision 0,
  // revision 2^53 or a document that is an array.
  json record_item(const std::string& kind, const std::string& id, std::int64_t revision, const json& document) {
    return {{"kind", kind}, {"id", id}, {"revision", revision}, {"document", document}};
  }
  // The defaults describe a payment of 500 cents on payable title 1: the amount is negative and
  // the principal positive. The entry's id equals its operation unless the changes say otherwise,
  // and a test that needs two entries of one operation must give each its own id.
  json entry_item(const std::string& operation, json changes = json::object()) {
    return with({{"id", operation},
                 {"operation", operation},
                 {"account_id", account_id(1)},
                 {"amount_cents", -500},
                 {"principal_cents", 500},
                 {"title_kind", "payable"},
                 {"title_id", title_id(1)},
                 {"date", "2026-05-02"},
                 {"document", {{"method", "pix"}}}},
                changes);
  }
  // Here cursor defaults to false, the way a push answer is applied, while apply_refusal defaults
  // to true, the way a page row is. Check which default applies before moving a call from one to
  // the other.
  void apply(const json& receipt, std::optional<json> pushed = std::nullopt, bool cursor = false) {
    finance_sync::apply_finance_receipt(db, store_a, pushed, receipt, cursor);
  }
  // Returns the message of a Failure or of an SQLite error. An exception of another type isn't
  // caught and fails the test.
  std::string apply_refusal(const json& receipt, std::optional<json> pushed = std::nullopt, bool cursor = true) {
    try {
      apply(receipt, pushed, cursor);
    } catch (const Failure& failure) {
      return failure.what();
    } catch (const sqlite::Error& error) {
      return error.what();
    }
    // An empty string means the receipt was applied, and its effects stay in the database. This
    // lets a table of cases list accepted and refused receipts side by side, with "" as the
    // message of the accepted ones.
    return "";
  }
  // Gives cursor/active/last_error, such as "12/1/-". Without the coalesce a NULL error would make
  // the whole concatenation NULL. The query has no store filter, so it suits tests that keep a
  // state row for one store.
  std::string state_row() {
    return text("SELECT cursor||'/'||active||'/'||coalesce(last_error,'-') FROM finance_sync_state");
  }
  // Same form as state_row: "pending/-" for an event without an error, "conflict/finance_" for one
  // refused with that code.
  std::string outbox(const std::string& operation) {
    return text("SELECT state||'/'||coalesce(error,'-') FROM finance_outbox WHERE operation='" + operation + "'");
  }
};

// The same receipt can arrive twice, first as the answer to a push and later as a page row. The
// second arrival may change only the cursor.
TEST_F(FinanceReceipts, APushAnswerThenTheSamePageRowMovesOnlyTheCursor) {
  save("payable", title_id(1), payable(10'000));
  const std::string operation = op_id(operations);
  const json pushed = event(operation);
  json receipt = accepted(pushed, 12, json::array({record_item("payable", title_id(1), 1, payable(10'000))}));
  // Added before the first apply and erased before the stored text is compared, which shows that
  // the member is dropped from what is kept.
  receipt["duplicate"] = false;
  apply(receipt, pushed, false);
  EXPECT_EQ(outbox(operation), "synced/-");
  // The receipt has sequence 12, yet the cursor stays at 0. Only page rows move it: jumping to 12
  // on a push answer would pass over lower sequences that no page has delivered yet.
  EXPECT_EQ(state_row(), "0/1/-");
  receipt.erase("duplicate");
  // The receipt is kept as compact JSON text, so this compares it byte for byte.
  EXPECT_EQ(text("SELECT sequence||'/'||receipt FROM finance_sync_receipts"), "12/" + finance::compact(receipt));

  // Taken after the push answer. The footprint stays equal below while the cursor goes from 0 to
  // 12, so it doesn't cover the cursor; state_row checks that separately.
  const std::string before = footprint();
  receipt["duplicate"] = true;  // set by the cloud on a repeat, never part of what is kept
  apply(receipt, std::nullopt, true);
  EXPECT_EQ(footprint(), before);
  EXPECT_EQ(state_row(), "12/1/-");
  // The repeat finds the receipt already kept and adds no second row.
  EXPECT_EQ(count("SELECT count(*) FROM finance_sync_receipts"), 1);
  // A cursor never moves back.
  db.exec("UPDATE finance_sync_state SET cursor=20");
  // The row still says 12 and the cursor is already 20, so the larger value stays. An older row
  // read again must not cause later ones to be fetched once more.
  apply(receipt, std::nullopt, true);
  EXPECT_EQ(state_row(), "20/1/-");
}

// A refusal needs a known status and a well-formed code before it may mark the event. A malformed
// one leaves the event pending, so the local work isn't written off because of a bad answer.
TEST_F(FinanceReceipts, ARefusedPushMarksTheEventAndKeepsItsData) {
  save("payable", title_id(1), payable(10'000));
  const std::string operation = op_id(operations);
  const json pushed = event(operation);
  // Has neither status nor code; each case adds its own. The operation matches the pushed event,
  // so the cases get past the identity checks.
  const json refused = {{"protocol", "vexul_finance_receipt_v1"}, {"store", store_a}, {"operation", operation}};
  const struct {
    const char* name;
    json changes;
    // An empty message marks a refusal that is accepted and recorded: conflict becomes the state
    // "conflict", rejected becomes "error", and the code goes into the error column. The prefix
    // "finance_" alone is enough as a code, while 8 + 92 = 100 bytes is refused.
    const char* message;
    const char* state;
  } cases[] = {
      {"conflict without code", {{"status", "conflict"}}, "Recusa financeira inválida", "pending/-"},
      {"a code with a hyphen",
       {{"status", "conflict"}, {"code", "finance_a-b"}},
       "Recusa financeira inválida",
       "pending/-"},
      {"a code in capitals first",
       {{"status", "conflict"}, {"code", "Finance_x"}},
       "Recusa financeira inválida",
       "pending/-"},
      {"a code of 100 bytes",
       {{"status", "conflict"}, {"code", "finance_" + std::string(92, 'x')}},
       "Recusa financeira inválida",
       "pending/-"},
      {"cancelled", {{"status", "cancelled"}, {"code", "finance_x"}}, "Estado financeiro inválido", "pending/-"},
      {"conflict", {{"status", "conflict"}, {"code", "finance_"}}, "", "conflict/finance_"},
      {"rejected", {{"status", "rejected"}, {"code", "finance_rejected"}}, "", "error/finance_rejected"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Undoes the case when the scope ends, so each one starts from a pending event. Without it the
    // mark left by "conflict" would still be there when "rejected" runs.
    sqlite::Savepoint undo(db, "refusal_case");
    EXPECT_EQ(apply_refusal(with(refused, c.changes), pushed), c.message);
    EXPECT_EQ(outbox(operation), c.state);
    // A refusal creates no state row, even though apply_refusal passes cursor as true here.
    EXPECT_EQ(count("SELECT count(*) FROM finance_sync_state"), 0);
  }
  // A valid refusal, now paired with a pushed event that isn't the queued one. Changing only
  // captured_at is enough to be turned away, since the refusal would then concern content the
  // outbox doesn't hold.
  const json rejected = with(refused, {{"status", "rejected"}, {"code", "finance_x"}});
  EXPECT_EQ(apply_refusal(rejected, with(pushed, {{"captured_at", "2026-05-01T12:00:01Z"}})),
            "Conteúdo financeiro mudou; dados preservados");
  // Here the pushed event names operation 9 while the refusal names the saved one, so the answer
  // doesn't belong to this attempt.
  EXPECT_EQ(apply_refusal(rejected, with(pushed, {{"operation", op_id(9)}})), "Tentativa financeira divergente");
  // A synced event stays synced; the refusal still succeeds.
  apply(accepted(pushed, 3), pushed);
  // A refusal that comes after the acceptance is no error, but it can't take a synced event back.
  EXPECT_EQ(apply_refusal(rejected, pushed), "");
  EXPECT_EQ(outbox(operation), "synced/-");
}

TEST_F(FinanceReceipts, EnvelopeChecksInTheirOrder) {
  save("payable", title_id(1), payable(10'000));
  const std::string operation = op_id(operations);
  const json pushed = event(operation);
  // The valid receipt that the cases damage. It isn't applied itself, so the event is still
  // pending throughout.
  const json good = accepted(pushed, 5);
  const struct {
    const char* name;
    json receipt;
    // True applies the receipt as the answer to the pushed event, false as a page row with no
    // event beside it. A conflict is a legitimate answer to a push but not a valid page row, so
    // that case runs without one.
    bool with_push;
    // The 61 records and 3 entries are empty objects, yet the message is about the list and not
    // about an item: the counts are checked before the items are read.
    const char* message;
  } cases[] = {
      {"protocol", with(good, {{"protocol", "vexul_finance_receipt_v2"}}), true,
       "Recibo financeiro pertence a outro contrato/estabelecimento"},
      {"store", with(good, {{"store", store_b}}), true, "Recibo financeiro pertence a outro contrato/estabelecimento"},
      {"operation missing", with(good, {{"operation", nullptr}}), true, "Recibo financeiro sem identidade"},
      {"operation not a UUID", with(good, {{"operation", "x"}}), true, "Recibo financeiro com identidade inválida"},
      {"a page row in conflict", with(good, {{"status", "conflict"}}), false, "Recibo financeiro não confirmado"},
      {"sequence 0", with(good, {{"sequence", 0}}), true, "Sequência financeira inválida"},
      {"sequence -5", with(good, {{"sequence", -5}}), true, "Sequência financeira inválida"},
      {"sequence 1.5", with(good, {{"sequence", 1.5}}), true, "Sequência financeira inválida"},
      {"sequence as text", with(good, {{"sequence", "7"}}), true, "Sequência financeira inválida"},
      {"another event", with(good, {{"event", with(pushed, {{"captured_at", "x"}})}}), true,
       "Recibo não corresponde à operação financeira original"},
      {"no event", with(good, {{"event", nullptr}}), false, "Recibo não corresponde à operação financeira original"},
      {"operator not a UUID",
       with(good, {{"event", with(pushed, {{"intent", with(pushed["intent"], {{"operator", "x"}})}})}}), false,
       "Recibo financeiro com identidade inválida"},
      {"records absent", with(good, {{"records", nullptr}}), true, "Recibo financeiro sem registros válidos"},
      {"61 records", with(good, {{"records", json(std::vector<json>(61, json::object()))}}), true,
       "Recibo financeiro sem registros válidos"},
      {"3 entries", with(good, {{"entries", json(std::vector<json>(3, json::object()))}}), true,
       "Recibo financeiro sem lançamentos válidos"},
      {"over 12,000,000 bytes", with(good, {{"padding", std::string(12'000'000, 'x')}}), true,
       "Recibo financeiro excede o limite"},
      {"nested past the readers' budget", with(good, {{"padding", deep(200)}}), true,
       "Recibo financeiro excede o limite"},
  };
  // The cases share one database without a savepoint, so a refused receipt must leave the event
  // pending for the next case as well.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(apply_refusal(c.receipt, c.with_push ? std::optional<json>(pushed) : std::nullopt), c.message);
    EXPECT_EQ(outbox(operation), "pending/-");
  }
}

TEST_F(FinanceReceipts, AdoptionAndReusedIds) {
  save("account", account_id(1), account());
  // A number far above the fixture's counter, so it can't meet the id of a local save.
  const std::string remote = op_id(500);
  const json command = {
      {"action", "save"}, {"kind", "account"}, {"id", account_id(2)}, {"expected", 0}, {"document", account()}};
  // A page row for an operation that isn't in the local outbox. Applying it has to create the
  // outbox row as well as the account.
  const json page_row =
      accepted(remote_event(remote, command), 3, json::array({record_item("account", account_id(2), 1, account())}));
  apply(page_row, std::nullopt, true);
  // The adopted event takes the next local sequence: the save above has 1, so it gets 2. The
  // cloud's sequence 3 belongs to the receipt and isn't used here.
  EXPECT_EQ(text("SELECT state||'/'||sequence FROM finance_outbox WHERE operation='" + remote + "'"), "synced/2");
  EXPECT_EQ(revision("account", account_id(2)), 1);

  // The same operation id in another store's outbox, or a local event of other content.
  db.exec("UPDATE finance_outbox SET establishment_id='" + std::string(store_b) + "' WHERE operation='" + remote + "'");
  EXPECT_EQ(apply_refusal(page_row), "UUID financeiro reutilizado; dados preservados");
  // Gives the row back to its own store and alters the event instead, so this refusal can come
  // only from the content.
  db.exec("UPDATE finance_outbox SET establishment_id='" + std::string(store_a) +
          "',event=json_set(event,'$.captured_at','x') WHERE operation='" + remote + "'");
  EXPECT_EQ(apply_refusal(page_row), "UUID financeiro reutilizado; dados preservados");
  // Restores the event as it was received. Otherwise the checks below would stop at the reused id
  // and not reach the comparison of receipts.
  db.exec("UPDATE finance_outbox SET event='" + finance::compact(page_row["event"]) + "' WHERE operation='" + remote +
          "'");
  // Another receipt of a stored operation, and another operation under a kept sequence.
  EXPECT_EQ(apply_refusal(with(page_row, {{"sequence", 4}})), "Recibo financeiro mudou; dados preservados");
  // A new operation that claims sequence 3, which the first receipt already holds for this store.
  const json other = accepted(remote_event(op_id(501), command), 3);
  const std::string before = footprint();
  EXPECT_EQ(apply_refusal(other),
            "UNIQUE constraint failed: finance_sync_receipts.establishment_id, finance_sync_receipts.sequence");
  // The unique key fails while the receipt is being applied, so whatever was written before that
  // must be rolled back with it. A remaining outbox row would look like an operation that was
  // synced without a receipt.
  EXPECT_EQ(footprint(), before);
  EXPECT_EQ(count("SELECT count(*) FROM finance_outbox WHERE operation='" + op_id(501) + "'"), 0);
}

TEST_F(FinanceReceipts, RecordItemsFollowRevisionsAndGiveWayToLocalWork) {
  save("account", account_id(1), account());  // revision 1, its event pending
  const json renamed = with(account(), {{"name", "Caixa"}});
  // Calls the record step directly, without envelope or cursor. An empty string means no failure,
  // not that the item was stored: an ignored item gives it too.
  const auto apply_item = [&](const json& item) {
    return failure_of([&] { finance_sync::apply_receipt_record(db, store_a, item); });
  };
  // While the local save is unsynced the item is left out without a message.
  EXPECT_EQ(apply_item(record_item("account", account_id(1), 2, renamed)), "");
  // Revision 2 was offered and the local record stays at 1, so the unsynced save isn't
  // overwritten.
  EXPECT_EQ(revision("account", account_id(1)), 1);
  // With no unsynced event left, the revisions alone decide. Raising the record to 5 leaves room
  // for a lower revision, 4, and a higher one, 6.
  db.exec("UPDATE finance_outbox SET state='synced'");
  db.exec("UPDATE finance_records SET revision=5");
  const struct {
    const char* name;
    std::int64_t revision;
    json document;
    const char* message;
    // The revision expected after the item is applied: 4 against 5 keeps 5, while 6 against 5
    // stores 6.
    std::int64_t stored;
  } cases[] = {
      {"a lower revision is ignored", 4, renamed, "", 5},
      {"the same revision and document", 5, account(), "", 5},
      {"the same revision, another document", 5, renamed,
       "Revisão financeira igual com dados divergentes; preserve e confira", 5},
      {"a higher revision replaces", 6, renamed, "", 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Undoes each case, so that every comparison starts from revision 5 and the original document.
    sqlite::Savepoint undo(db, "record_case");
    EXPECT_EQ(apply_item(record_item("account", account_id(1), c.revision, c.document)), c.message);
    EXPECT_EQ(revision("account", account_id(1)), c.stored);
  }
  // The stored document becomes 200 nested arrays. The item below has the same revision, 5, which
  // forces the stored document to be read for the comparison; its failure gets a message of its
  // own instead of counting as a difference.
  db.prepare("UPDATE finance_records SET document=?1").bind_all(std::string(200, '[') + std::string(200, ']')).run();
  EXPECT_EQ(apply_item(record_item("account", account_id(1), 5, account())), "Cadastro financeiro local inválido");
}

TEST_F(FinanceReceipts, RecordItemChecks) {
  // 180 characters of two bytes each in UTF-8, 360 bytes in all. This name passes below and the
  // one with a further "a" fails, so the limit counts characters and not bytes.
  std::string accented;
  for (int i = 0; i < 180; ++i) accented += "á";
  const json title = payable(100);
  const struct {
    const char* name;
    json item;
    // Revisions must be integers from 1 to 2^53 - 1. The value 3.0 is refused although it is
    // whole, because JSON holds it as a floating-point number.
    const char* message;
  } cases[] = {
      {"not an object", json::array(), "Tipo financeiro inválido"},
      {"kind", record_item("invoice", title_id(1), 1, title), "Tipo financeiro inválido"},
      {"id missing", with(record_item("payable", title_id(1), 1, title), {{"id", nullptr}}),
       "Recibo financeiro sem identidade"},
      {"revision 0", record_item("payable", title_id(1), 0, title), "Revisão financeira inválida"},
      {"revision 2^53", record_item("payable", title_id(1), 9'007'199'254'740'992, title),
       "Revisão financeira inválida"},
      {"revision 3.0", with(record_item("payable", title_id(1), 1, title), {{"revision", 3.0}}),
       "Revisão financeira inválida"},
      {"document not an object", record_item("account", account_id(1), 1, json::array()),
       "Documento financeiro inválido"},
      {"name of 181 characters", record_item("account", account_id(1), 1, {{"name", accented + "a"}}),
       "Documento financeiro inválido"},
      {"name of blanks", record_item("account", account_id(1), 1, {{"name", "  "}}), "Documento financeiro inválido"},
      {"amount 0", record_item("payable", title_id(1), 1, payable(0)), "Título financeiro inválido"},
      {"status paid", record_item("payable", title_id(1), 1, payable(100, {{"status", "paid"}})),
       "Título financeiro inválido"},
      {"no due date", record_item("payable", title_id(1), 1, payable(100, {{"due_on", nullptr}})),
       "Vencimento ausente"},
      {"29 February 2023", record_item("payable", title_id(1), 1, payable(100, {{"due_on", "2023-02-29"}})),
       "Data financeira inválida"},
      {"2024-2-09", record_item("payable", title_id(1), 1, payable(100, {{"due_on", "2024-2-09"}})),
       "Data financeira inválida"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(failure_of([&] { finance_sync::read_finance_receipt_record(db, c.item); }), c.message);
  }
  // The accepted side of the limits: revision 2^53 - 1, 29 February in a leap year and a name of
  // exactly 180 characters. Together with the cases above they pin each limit from both sides.
  for (const json& item :
       {record_item("payable", title_id(1), 9'007'199'254'740'991, payable(100, {{"due_on", "2024-02-29"}})),
        record_item("account", account_id(1), 1, {{"name", accented}})}) {
    EXPECT_EQ(failure_of([&] { finance_sync::read_finance_receipt_record(db, item); }), "");
  }
}

TEST_F(FinanceReceipts, EntryItemsAreStoredOnceAndComparedInTheirStoredShape) {
  const std::string operation = op_id(700);
  // Written by hand so that the entries have a synced operation to belong to without a whole
  // receipt being applied.
  db.exec("INSERT INTO finance_outbox(operation,establishment_id,event,state,sequence) VALUES('" + operation + "','" +
          store_a + "','{}','synced',1)");
  // Catches SQLite errors too, because the last check expects the text of a failed unique key.
  const auto apply_entry = [&](const json& item) {
    try {
      finance_sync::apply_receipt_entry(db, store_a, operation, item);
    } catch (const Failure& failure) {
      // The explicit std::string keeps all the returns of the lambda at one type; a bare what()
      // would be deduced as const char* and not compile beside the others.
      return std::string(failure.what());
    } catch (const sqlite::Error& error) {
      return std::string(error.what());
    }
    return std::string();
  };
  const struct {
    const char* name;
    json item;
    const char* message;
  } cases[] = {
      {"id", entry_item(operation, {{"id", "x"}}), "Recibo financeiro com identidade inválida"},
      {"another operation", entry_item(operation, {{"operation", op_id(1)}}), "Lançamento pertence a outra operação"},
      {"account", entry_item(operation, {{"account_id", nullptr}}), "Recibo financeiro sem identidade"},
      {"amount 0", entry_item(operation, {{"amount_cents", 0}}), "Valor financeiro inválido"},
      {"amount past -(2^53 - 1)", entry_item(operation, {{"amount_cents", -9'007'199'254'740'992}}),
       "Valor financeiro inválido"},
      {"principal fraction", entry_item(operation, {{"principal_cents", 0.5}}), "Principal financeiro inválido"},
      {"a title without its kind", entry_item(operation, {{"title_kind", nullptr}}), "Origem do lançamento inválida"},
      {"a title of an account kind", entry_item(operation, {{"title_kind", "account"}}),
       "Origem do lançamento inválida"},
      {"a kind without its title", entry_item(operation, {{"title_id", nullptr}}), "Origem do lançamento inválida"},
      {"a title that is no UUID", entry_item(operation, {{"title_id", "x"}}), "Título inválido"},
      {"no date", entry_item(operation, {{"date", nullptr}}), "Data ausente"},
      {"date 2024-02-30", entry_item(operation, {{"date", "2024-02-30"}}), "Data financeira inválida"},
      {"reverses", entry_item(operation, {{"reverses", "x"}}), "Estorno inválido"},
      {"document", entry_item(operation, {{"document", "x"}}), "Lançamento sem documento"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(apply_entry(c.item), c.message);
    // No savepoint is used here: a refused item must not leave a row, and the next case relies on
    // the table still being empty.
    EXPECT_EQ(count("SELECT count(*) FROM finance_entries"), 0);
  }

  // A transfer leg: no title and no reversal, sent without those members, with an extra one.
  const json leg = with(entry_item(operation, {{"title_kind", nullptr},
                                               {"title_id", nullptr},
                                               {"amount_cents", -9'007'199'254'740'991},
                                               {"principal_cents", 0}}),
                        {{"note", "x"}});
  // The amount is exactly -(2^53 - 1), the lowest one accepted; one cent less is among the refused
  // cases above.
  EXPECT_EQ(apply_entry(leg), "");
  // The stored shape has a fixed set of members: the absent title_kind, title_id and reverses come
  // back as null, and the extra "note" is gone. Repeats are compared in this shape, not as they
  // were sent.
  EXPECT_EQ(finance_sync::stored_finance_entry(db, store_a, operation), (json{{"account_id", account_id(1)},
                                                                              {"amount_cents", -9'007'199'254'740'991},
                                                                              {"date", "2026-05-02"},
                                                                              {"document", {{"method", "pix"}}},
                                                                              {"operation", operation},
                                                                              {"principal_cents", 0},
                                                                              {"reverses", nullptr},
                                                                              {"title_id", nullptr},
                                                                              {"title_kind", nullptr}}));
  // The same entry again, with null members or non-text ones where it had none, finds itself.
  for (const json& again : {leg, with(leg, {{"reverses", 5}}), with(leg, {{"note", nullptr}})}) {
    // A reverses of 5 isn't text and reads as null, so it equals the stored entry. The text "x" in
    // the refused cases above is different: it is read as an id and fails.
    EXPECT_EQ(apply_entry(again), "");
  }
  EXPECT_EQ(count("SELECT count(*) FROM finance_entries"), 1);
  // An entry with a known id is neither overwritten nor ignored when a value differs. The amount
  // and the nested document are each changed alone to show that both take part in the comparison.
  EXPECT_EQ(apply_entry(with(leg, {{"amount_cents", -1}})), "Lançamento financeiro imutável divergente");
  EXPECT_EQ(apply_entry(with(leg, {{"document", {{"method", "cash"}}}})), "Lançamento financeiro imutável divergente");
  EXPECT_EQ(finance_sync::stored_finance_entry(db, store_a, op_id(701)), std::nullopt);

  // Two entries reversing the same one: the table's key refuses the second.
  const json reversal = entry_item(operation, {{"id", op_id(702)}, {"reverses", op_id(1)}});
  EXPECT_EQ(apply_entry(reversal), "");
  // The key covers store and reverses. SQLite treats NULLs as distinct in a unique key, so entries
  // that reverse nothing don't collide with one another.
  EXPECT_EQ(apply_entry(with(reversal, {{"id", op_id(703)}})),
            "UNIQUE constraint failed: finance_entries.establishment_id, finance_entries.reverses");
}

TEST_F(FinanceReceipts, WhichUnsyncedEventsTouchARecord) {
  save("account", account_id(1), account());
  save("account", account_id(2), account());
  save("payable", title_id(1), payable(1'000));
  // The three saves stay in the outbox as synced events, which must not count as local changes.
  // They also give queue() a highest sequence to continue from.
  db.exec("UPDATE finance_outbox SET state='synced'");
  const auto touched = [&](const std::string& kind, const std::string& id) {
    return finance_sync::finance_record_has_local_changes(db, store_a, kind, id);
  };
  // Stores an event holding only intent.command. The sequence is max + 1, which would be NULL on
  // an empty outbox, so at least one save has to come first.
  const auto queue = [&](const json& command, const char* state = "pending") {
    db.prepare(
          "INSERT INTO finance_outbox(operation,establishment_id,event,state,sequence) VALUES(?1,?2,?3,?4,(SELECT "
          "max(sequence)+1 FROM finance_outbox))")
        .bind_all(op_id(++operations), store_a, json{{"intent", {{"command", command}}}}.dump(), state)
        .run();
  };
  EXPECT_FALSE(touched("payable", title_id(1)));
  {
    sqlite::Savepoint undo(db, "transfer_case");
    queue({{"action", "transfer"},
           {"kind", "account"},
           {"id", account_id(1)},
           {"document", {{"from_account", account_id(1)}, {"to_account", account_id(2)}}}},
          "conflict");
    // Account 2 appears only as to_account in the document while the command's own id is account
    // 1, so both ends of a transfer have to be looked at. The state "conflict" counts as unsynced.
    EXPECT_TRUE(touched("account", account_id(2)));
    // The id matches but the kind doesn't: a transfer touches accounts only.
    EXPECT_FALSE(touched("payable", account_id(2)));
  }
  {
    sqlite::Savepoint undo(db, "batch_case");
    queue({{"action", "save_batch"},
           {"kind", "payable"},
           {"id", title_id(5)},
           {"document", {{"installments", {{{"id", title_id(6)}}}}}}},
          "error");
    // A batch touches the titles listed in its installments. The command's own id, title 5, isn't
    // one of them and stays untouched.
    EXPECT_TRUE(touched("payable", title_id(6)));
    EXPECT_FALSE(touched("payable", title_id(5)));
  }
  {
    sqlite::Savepoint undo(db, "reverse_case");
    // Ties op_id(1) to payable title 1, so a reversal naming that id can be traced to the title.
    // The values go in by position and have to follow the table's column order.
    db.exec("INSERT INTO finance_entries VALUES('" + std::string(store_a) + "','" + op_id(1) + "','" + op_id(1001) +
            "','" + account_id(1) + "','payable','" + title_id(1) + "',-5,5,'2026-05-02','{}',NULL)");
    queue({{"action", "reverse"}, {"kind", "payable"}, {"id", op_id(1)}});
    EXPECT_TRUE(touched("payable", title_id(1)));
    // The entry also names account 1, but a reversal that can be traced counts only for the title.
    EXPECT_FALSE(touched("account", account_id(1)));
    // A reversal whose entry is unknown here touches everything.
    queue({{"action", "reverse"}, {"kind", "payable"}, {"id", op_id(2)}});
    // The same question was answered with false just above. With an untraceable reversal in the
    // queue the answer becomes true, since the record it affects can't be ruled out.
    EXPECT_TRUE(touched("account", account_id(1)));
  }
  {
    sqlite::Savepoint undo(db, "other_case");
    // An action the check has no rule for, without kind or id, also counts as touching every
    // record, even a category that was not saved here.
    queue({{"action", "archive"}});
    EXPECT_TRUE(touched("category", testing::category_id(9)));
  }
  const struct {
    json command;
    const char* message;
  } broken[] = {{{{"action", 1}}, "Fila financeira inválida"}, {{{"action", "reverse"}}, "Estorno sem origem"}};
  // A queued event that can't be read raises an error. Answering false would claim that there is
  // no local work on the record.
  for (const auto& c : broken) {
    sqlite::Savepoint undo(db, "broken_case");
    queue(c.command);
    EXPECT_EQ(failure_of([&] { touched("account", account_id(1)); }), c.message);
  }
}

TEST_F(FinanceReceipts, PageChecks) {
  // Uses one sequence for the row and its receipt, and derives account and operation from n, so
  // rows with different n don't share an id: n = 1 gives account 1 and operation 801.
  const auto row = [&](std::int64_t sequence, int n) {
    const json command = {{"action", "save"}, {"kind", "account"}, {"id", account_id(n)}, {"expected", 0}};
    return json{{"sequence", sequence},
                {"receipt", accepted(remote_event(op_id(800 + n), command), sequence,
                                     json::array({record_item("account", account_id(n), 1, account())}))}};
  };
  const auto page = [&](json rows, json changes = json::object()) {
    return with({{"protocol", "vexul_finance_page_v1"}, {"store", store_a}, {"rows", std::move(rows)}}, changes);
  };
  // Returns only the failure text. The number of applied rows is lost here, so the successful
  // pages at the end call the function directly.
  const auto ingest = [&](const json& p, std::int64_t cursor = 0) {
    return failure_of([&] { finance_sync::ingest_finance_page(db, store_a, cursor, p); });
  };
  std::vector<json> twenty_one;
  for (int i = 1; i <= 21; ++i) twenty_one.push_back(row(i, i));
  // The row says 1 and its receipt says 2. The row's number is valid against the cursor, so only
  // the comparison of the two can refuse it.
  json with_mismatch = row(1, 1);
  with_mismatch["receipt"]["sequence"] = 2;
  const struct {
    const char* name;
    json page;
    std::int64_t cursor;
    const char* message;
  } cases[] = {
      {"not an object", json::array(), 0, "Página financeira divergente"},
      {"protocol", page(json::array(), {{"protocol", "vexul_finance_page_v2"}}), 0, "Página financeira divergente"},
      {"store in capitals", page(json::array(), {{"store", "0F5C7A52-9A43-4C1E-8F5E-0C6D2B1A9E01"}}), 0,
       "Página financeira divergente"},
      {"no rows", page(nullptr), 0, "Página financeira inválida"},
      {"21 rows", page(twenty_one), 0, "Página financeira inválida"},
      {"first row at the cursor", page(json::array({row(4, 1)})), 4, "Sequência financeira regressiva"},
      {"sequence 7.0", page(json::array({with(row(7, 1), {{"sequence", 7.0}})})), 0, "Sequência financeira regressiva"},
      {"sequence as text", page(json::array({with(row(7, 1), {{"sequence", "7"}})})), 0,
       "Sequência financeira regressiva"},
      {"the receipt's own sequence", page(json::array({with_mismatch})), 0,
       "Sequência financeira não corresponde ao recibo"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ingest(c.page, c.cursor), c.message);
    // Neither count can be negative, so a sum of 0 means both tables are empty: a refused page
    // leaves no event and doesn't even create the state row.
    EXPECT_EQ(count("SELECT count(*) FROM finance_outbox") + count("SELECT count(*) FROM finance_sync_state"), 0);
  }
  // Two rows with one sequence: the first stays applied, the cursor at it.
  EXPECT_EQ(ingest(page(json::array({row(1, 1), row(1, 2)}))), "Sequência financeira regressiva");
  // Rows are applied one by one, each with its own cursor step, so a page that breaks halfway can
  // be resumed after its last good row.
  EXPECT_EQ(state_row(), "1/1/-");
  EXPECT_EQ(revision("account", account_id(1)), 1);
  // The fixture gives -1 for a record that doesn't exist, so nothing of the second row was kept.
  EXPECT_EQ(revision("account", account_id(2)), -1);
  // Twenty rows pass; an empty page marks the state active and clears the error.
  twenty_one.pop_back();
  for (json& r : twenty_one) {
    // Shifts the rows past what is already applied: sequence 1 becomes 2 with account 101, and
    // sequence 20 becomes 21 with account 120. Unshifted, the first row would sit at the cursor
    // and be refused.
    r = row(r["sequence"].get<std::int64_t>() + 1, r["sequence"].get<int>() + 100);
  }
  // Twenty rows is the largest page accepted, and the result is the number of rows applied. The
  // cursor passed in is 1, where the broken page left it.
  EXPECT_EQ(finance_sync::ingest_finance_page(db, store_a, 1, page(twenty_one)), 20u);
  EXPECT_EQ(state_row(), "21/1/-");
  db.exec("UPDATE finance_sync_state SET active=0,last_error='finance_transport_unavailable'");
  // With no row to apply the result is 0 and the cursor stays at 21, but the page itself is a
  // valid answer from the cloud, so active goes back to 1 and the transport error is cleared.
  EXPECT_EQ(finance_sync::ingest_finance_page(db, store_a, 21, page(json::array())), 0u);
  EXPECT_EQ(state_row(), "21/1/-");
}

}  // namespace
}  // namespace vexul::finance_receipts_test
