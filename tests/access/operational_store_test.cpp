// The operational records' store and queue: the save with its replay, revision and conflict rules,
// the list with sync states, the push selection, and what the cloud's records and answers do.

#include "access/operational_store.h"

#include "access_fixture.h"

#include <gtest/gtest.h>

namespace vexul::operational_store_test {
namespace {

using local_session::LocalSession;
using nlohmann::json;
using testing::failure_of;
using testing::operator_1;
using testing::operator_2;
using testing::store_a;

// The two ids sort in this order, which the list test relies on: it saves seller_2 first and still
// expects seller_1 at the top.
constexpr const char* seller_1 = "5e110000-0000-4000-8000-000000000001";
constexpr const char* seller_2 = "5e110000-0000-4000-8000-000000000002";

// The n-th operation id.
std::string operation(int n) {
  // Room for the 36 characters of a UUID and the closing zero. The prefix is 24 characters long
  // and the number is padded to 12 digits, so ids also sort by number.
  char text[37];
  std::snprintf(text, sizeof text, "0e000000-0000-4000-8000-%012d", n);
  return text;
}

json with(json value, const std::string& member, json member_value) {
  value[member] = std::move(member_value);
  return value;
}

// Name and code are the parts that vary. Two sellers in one test need different codes, because the
// duplicate rule runs on each new save.
json seller(const std::string& name = "Bruno", const std::string& code = "V01") {
  return {{"code", code}, {"name", name}, {"phone", ""}, {"email", ""}, {"commission_bps", 250}, {"active", true}};
}

// Saves go through the real function, while queue states and some user rows are set directly in
// the tables to stand for what a push or the cloud would have left behind.
class OperationalStore : public testing::StoreFixture {
 protected:
  void SetUp() override {
    bind();
    db = open();
  }

  // Returns the refusal's message or an empty text. The operation is given as a number so that a
  // test can repeat one on purpose: the same number means the same operation id, and so a replay
  // or a reuse.
  std::string save(int op, const std::string& id, std::int64_t expected, const json& document,
                   const LocalSession* who = nullptr, const std::string& kind = "seller") {
    return failure_of([&] {
      operational::save_operational_record(db, who ? *who : admin, operation(op), kind, id, expected, document, {});
    });
  }
  // The result is dereferenced without a test, so the query must return a value. Counts always do;
  // a plain column needs a row to exist.
  std::int64_t count(const std::string& sql) { return *sqlite::query_int64(db, sql); }
  std::string text(const std::string& sql) { return sqlite::query_text(db, sql).value_or("<null>"); }
  // Changes the state and nothing else. The row keeps its last_error and the record keeps its
  // revision, unlike an answer from the cloud, which also sets the error text.
  void set_state(int op, const std::string& state) {
    db.prepare("UPDATE operational_outbox SET state=?2 WHERE operation=?1").bind_all(operation(op), state).run();
  }
  // A plain insert with no queue row, so the user appears as already synced. The revision can be
  // chosen freely, which a save would not allow.
  void store_user(const std::string& id, const json& document, std::int64_t revision) {
    db.prepare("INSERT INTO operational_records VALUES(?1,'user',?2,?3,?4)")
        .bind_all(store_a, id, revision, document.dump())
        .run();
  }
  // Gives the operation ids in the order they would be pushed. The argument lists what was already
  // tried in the current run, and leaving it empty stands for a new run.
  std::vector<std::string> due(const std::vector<std::string>& attempted = {}) {
    std::vector<std::string> out;
    for (const auto& event : operational::pending_operational_operations(db, store_a, attempted)) {
      out.push_back(event["operation"]);
    }
    return out;
  }

  const LocalSession admin{store_a, "Loja", operator_1, true, 1};
  sqlite::Connection db;
};

TEST_F(OperationalStore, ASaveStoresTheRecordAndQueuesItsEventOnce) {
  // Expected revision 0 means that the record does not exist yet. The save stores it as revision
  // 1.
  ASSERT_EQ(save(1, seller_1, 0, seller()), "");
  EXPECT_EQ(count("SELECT revision FROM operational_records"), 1);
  EXPECT_EQ(text("SELECT document FROM operational_records"), seller().dump());
  // The coalesce is needed because joining a NULL with || makes the whole SQL text NULL, which
  // would hide the other columns.
  EXPECT_EQ(text("SELECT state || ':' || expected_revision || ':' || kind || ':' || entity || ':' || operator || ':' "
                 "|| coalesce(last_error,'null') FROM operational_outbox"),
            std::string("pending:0:seller:") + seller_1 + ":" + operator_1 + ":null");
  // The queue row takes its terminal from the installation's own identity, not from an argument of
  // the save.
  EXPECT_EQ(text("SELECT terminal FROM operational_outbox"), text("SELECT installation_id FROM installation_identity"));
  // The stored event is compact JSON with its keys in byte order, byte for byte.
  EXPECT_EQ(text("SELECT document FROM operational_outbox"),
            std::string("{\"document\":") + seller().dump() + ",\"expected_revision\":0,\"id\":\"" + seller_1 +
                "\",\"kind\":\"seller\",\"operator\":\"" + operator_1 + "\"}");

  // The same save again: accepted, nothing written, even once the row is synced and the record moved on.
  EXPECT_EQ(save(1, seller_1, 0, seller()), "");
  set_state(1, "synced");
  ASSERT_EQ(save(2, seller_1, 1, seller("Bruno Lima")), "");
  // Expected revision 0 is stale by now, since the record stands at 2. The call is accepted
  // because a known operation is recognised before the revision is compared. In the other order a
  // retry after a lost reply would be refused.
  EXPECT_EQ(save(1, seller_1, 0, seller()), "");
  EXPECT_EQ(count("SELECT count(*) FROM operational_outbox"), 2);
  EXPECT_EQ(count("SELECT revision FROM operational_records"), 2);

  // Any difference under the same operation id is a reuse.
  const LocalSession other{store_a, "Loja", operator_2, true, 1};
  // The five attempts below each change one thing: document, record id, expected revision,
  // operator and kind. The other session is also an administrator, so the operator id alone makes
  // the difference.
  const std::string reused = "UUID reutilizado com dados diferentes";
  EXPECT_EQ(save(1, seller_1, 0, seller("Outro")), reused);
  EXPECT_EQ(save(1, seller_2, 0, seller()), reused);
  EXPECT_EQ(save(1, seller_1, 1, seller()), reused);
  EXPECT_EQ(save(1, seller_1, 0, seller(), &other), reused);
  // A seller's document is no valid goal, yet the answer is the reuse message: the operation id is
  // compared before the rules of the kind run.
  EXPECT_EQ(save(1, seller_1, 0, seller(), nullptr, "goal"), reused);
  // Key order and spacing are not differences: the event is compared in its canonical form.
  EXPECT_EQ(save(1, seller_1, 0, json::parse(seller().dump(2))), "");
  EXPECT_EQ(count("SELECT count(*) FROM operational_outbox"), 2);
}

TEST_F(OperationalStore, ChecksBeforeAnythingIsWritten) {
  ASSERT_EQ(save(1, seller_1, 0, seller()), "");
  json big = seller("X", "Z9");
  // Adding the member empty first lets the measured size include its name and punctuation. Filling
  // it with "x", which JSON writes as one byte without escaping, then brings the total to exactly
  // the limit.
  big["created_at"] = "";
  const std::size_t base = operational::canonical_text(big).size();
  big["created_at"] = std::string(operational::max_document_bytes - base, 'x');
  ASSERT_EQ(operational::canonical_text(big).size(), operational::max_document_bytes);
  // One byte over the limit. Together with the document above it shows that the limit itself is
  // still accepted.
  json bigger = big;
  bigger["created_at"] = big["created_at"].get<std::string>() + "x";
  // The attempts are stored as functions and run later, one by one in table order, so each sees
  // what the earlier ones left in the database.
  struct Case {
    const char* name;
    std::function<std::string()> attempt;
    std::string expected;
  };
  // The refused saves share operation 2. That works because a refusal leaves no queue row; if one
  // did, the next attempt would fail with the reuse message. The largest revision is refused since
  // the next one, expected + 1, would not fit in 64 bits.
  const std::vector<Case> cases = {
      {"operation not a UUID",
       [&] {
         // Called directly because the helper turns a number into a valid UUID and could not send
         // a malformed operation id.
         return failure_of([&] {
           operational::save_operational_record(db, admin, "op-1", "seller", seller_2, 0, seller("X", "X"), {});
         });
       },
       "Identificador inválido"},
      {"id not a UUID", [&] { return save(2, "vendedor", 0, seller("X", "X")); }, "Identificador inválido"},
      {"negative revision", [&] { return save(2, seller_2, -1, seller("X", "X")); }, "Cadastro inválido"},
      {"largest revision", [&] { return save(2, seller_2, INT64_MAX, seller("X", "X")); }, "Cadastro inválido"},
      {"20,001 bytes", [&] { return save(2, seller_2, 0, bigger); }, "Cadastro inválido"},
      {"a revision ahead of a new record", [&] { return save(2, seller_2, 1, seller("X", "X")); },
       "Registro alterado; recarregue antes de salvar"},
      {"a stale revision", [&] { return save(2, seller_1, 0, seller("X")); },
       "Registro alterado; recarregue antes de salvar"},
      {"a rule of the kind", [&] { return save(2, seller_2, 0, seller("X", "v01")); },
       "Código de vendedor já cadastrado"},
      {"20,000 bytes", [&] { return save(3, seller_2, 0, big); }, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.attempt(), c.expected) << c.name;
  // The two rows are the first save and the document at the size limit. None of the refusals in
  // between left a queue row or a record.
  EXPECT_EQ(count("SELECT count(*) FROM operational_outbox"), 2);
  EXPECT_EQ(count("SELECT count(*) FROM operational_records"), 2);

  // A record whose change was refused by the cloud cannot be saved again here.
  set_state(1, "error");
  // The expected revision 1 is the current one, so the refusal can come only from the state of the
  // queue row.
  EXPECT_EQ(save(4, seller_1, 1, seller("Bruno Lima")), "Registro em conflito; revise antes de alterar");
  set_state(1, "conflict");
  EXPECT_EQ(save(4, seller_1, 1, seller("Bruno Lima")), "Registro em conflito; revise antes de alterar");
  EXPECT_EQ(count("SELECT count(*) FROM operational_outbox"), 2);
}

TEST_F(OperationalStore, TheListShowsEachRecordsNewestQueueRow) {
  ASSERT_EQ(save(1, seller_2, 0, seller("Bia", "B")), "");
  ASSERT_EQ(save(2, seller_1, 0, seller()), "");
  set_state(2, "error");
  db.exec("UPDATE operational_outbox SET last_error='x' WHERE state='error'");
  // This user has a record but no queue row, which the list must report as synced rather than
  // leave out.
  store_user(operator_2, {{"name", "Caio"}}, 7);
  // Only the first operation is still pending here, so this confirms seller_2 and leaves the
  // refused row of seller_1 as it is.
  db.exec("UPDATE operational_outbox SET state='synced' WHERE state='pending'");
  // A newer pending row after a refused one lists as pending.
  db.prepare(
        "INSERT INTO operational_outbox(establishment_id,operation,operator,terminal,kind,entity,expected_revision,"
        "document) VALUES(?1,?2,?3,'t','seller',?4,1,'{}')")
      .bind_all(store_a, operation(3), operator_1, seller_1)
      .run();
  // Records come back by kind and then by id, so both sellers stand before the user whatever order
  // they were saved in.
  const json list = operational::list_operational_records(db, store_a);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["id"], seller_1);
  EXPECT_EQ(list[0]["sync_status"], "pending");
  // The older refused row still holds an error text. It must not show, because status and error
  // are both taken from the newest row.
  EXPECT_EQ(list[0]["sync_error"], nullptr);
  EXPECT_EQ(list[1]["id"], seller_2);
  EXPECT_EQ(list[1]["sync_status"], "synced");
  EXPECT_EQ(list[2]["kind"], "user");
  EXPECT_EQ(list[2]["sync_status"], "synced") << "no queue row";
  EXPECT_EQ(list[2]["revision"], 7);
  EXPECT_EQ(list[2]["document"], json({{"name", "Caio"}}));
  set_state(3, "error");
  db.exec("UPDATE operational_outbox SET last_error='codigo' WHERE operation='" + operation(3) + "'");
  EXPECT_EQ(operational::list_operational_records(db, store_a)[0]["sync_error"], "codigo");
  // Turns off CHECK constraints on this connection so that broken JSON can be stored. One
  // unreadable document then makes the whole list fail instead of being skipped.
  db.exec("PRAGMA ignore_check_constraints=ON");
  db.exec("UPDATE operational_records SET document='{' WHERE kind='user'");
  EXPECT_EQ(failure_of([&] { operational::list_operational_records(db, store_a); }), "Cadastro inválido");
}

TEST_F(OperationalStore, ThePushSelectionTakesDueRowsInQueueOrder) {
  // Two changes of one record: the second waits for the first.
  ASSERT_EQ(save(1, seller_1, 0, seller()), "");
  ASSERT_EQ(save(2, seller_1, 1, seller("Bruno Lima")), "");
  ASSERT_EQ(save(3, seller_2, 0, seller("Bia", "B")), "");
  // The third operation overtakes the second, since waiting applies per record and not to the
  // queue as a whole.
  EXPECT_EQ(due(), (std::vector<std::string>{operation(1), operation(3)}));
  const auto events = operational::pending_operational_operations(db, store_a, {});
  EXPECT_EQ(events[0]["terminal"], text("SELECT installation_id FROM installation_identity"));
  EXPECT_EQ(events[0]["document"], seller());
  EXPECT_EQ(events[0]["expected_revision"], 0);
  // Having been attempted does not release the next change of the same record. Operation 2 expects
  // revision 1, which the cloud has only once operation 1 is confirmed.
  EXPECT_EQ(due({operation(1)}), (std::vector<std::string>{operation(3)})) << "attempted in this run";
  set_state(1, "synced");
  EXPECT_EQ(due({operation(1)}), (std::vector<std::string>{operation(2), operation(3)}));
  // A blocked push stays pending and due; a refused one holds back what follows.
  operational::mark_operational_blocked(db, store_a, operation(3), "operational_blocked_permission");
  EXPECT_EQ(text("SELECT state || ':' || last_error FROM operational_outbox WHERE operation='" + operation(3) + "'"),
            "pending:operational_blocked_permission");
  // The code must be one the function knows, such as the two used in this test. Free text is
  // refused and the row keeps the earlier code.
  EXPECT_EQ(failure_of([&] { operational::mark_operational_blocked(db, store_a, operation(3), "other"); }),
            "Diagnóstico operacional inválido");
  set_state(2, "conflict");
  // Operation 3 is still pending at this point. A waiting row does not stop further local edits of
  // its record, in contrast to a refused one.
  ASSERT_EQ(save(4, seller_2, 1, seller("Bia Souza", "B")), "");
  set_state(3, "synced");
  operational::mark_operational_blocked(db, store_a, operation(3), "operational_blocked_identity");
  EXPECT_EQ(text("SELECT last_error FROM operational_outbox WHERE operation='" + operation(3) + "'"),
            "operational_blocked_permission")
      << "a row no longer pending is left alone";
  // Operation 2 is in conflict and so not offered, 3 is synced, and that in turn frees 4, which
  // changes the same record as 3.
  EXPECT_EQ(due(), (std::vector<std::string>{operation(4)}));
  // The byte 0xFF never occurs in valid UTF-8, so such a list of attempts is refused instead of
  // being used to filter the queue.
  EXPECT_EQ(failure_of([&] { operational::pending_operational_operations(db, store_a, {std::string("\xff")}); }),
            "Lista de tentativas inválida");
}

TEST_F(OperationalStore, ThePushSelectionStopsAtOneHundred) {
  // The saves have to work inside a transaction that is already open. The commit comes before the
  // selections are read.
  sqlite::Transaction batch(db);  // one commit for the 150 saves
  for (int n = 1; n <= 150; ++n) {
    char id[37];
    std::snprintf(id, sizeof id, "5e110000-0000-4000-8000-%012d", n);
    // Each seller gets its own id and code. A shared id would make the rows wait for each other,
    // and a shared code would break the duplicate rule.
    ASSERT_EQ(save(n, id, 0, seller("V", "V" + std::to_string(n))), "");
  }
  batch.commit();
  const auto first = due();
  ASSERT_EQ(first.size(), 100u);
  EXPECT_EQ(first.front(), operation(1));
  EXPECT_EQ(first.back(), operation(100));
  // Passing the first hundred back as attempted moves the window on to the remaining 50. A caller
  // gets through a long queue by adding each batch to its list until the result is empty.
  const auto second = due(first);
  ASSERT_EQ(second.size(), 50u);
  EXPECT_EQ(second.front(), operation(101));
  std::vector<std::string> both = first;
  both.insert(both.end(), second.begin(), second.end());
  EXPECT_TRUE(due(both).empty());
  EXPECT_EQ(due().size(), 100u) << "a new run offers them again";
}

TEST_F(OperationalStore, CloudRecordsWinByRevisionAndNeverWidenAPendingUser) {
  const auto apply = [&](const json& record) {
    return failure_of([&] { operational::apply_remote_operational_records(db, store_a, record); });
  };
  // Revision and document are taken as JSON values so that the cases can send wrong types, such as
  // a text or a fraction for the revision.
  const auto remote = [](const std::string& kind, const std::string& id, json revision, json document) {
    return json{{"kind", kind}, {"id", id}, {"revision", std::move(revision)}, {"document", std::move(document)}};
  };
  const auto stored = [&](const std::string& id) {
    return text("SELECT revision || ' ' || document FROM operational_records WHERE id='" + id + "'");
  };
  // Checks before anything is written.
  const std::vector<std::pair<json, std::string>> refused = {
      {json(nullptr), "Tipo inválido"},
      {{{"id", seller_1}, {"revision", 1}}, "Tipo inválido"},
      {{{"kind", 3}, {"id", seller_1}, {"revision", 1}}, "Tipo inválido"},
      {{{"kind", "seller"}, {"id", 3}, {"revision", 1}}, "Id inválido"},
      {remote("seller", "vendedor", 1, seller()), "Identificador inválido"},
      {remote("seller", seller_1, 0, seller()), "Revisão inválida"},
      {remote("seller", seller_1, "3", seller()), "Revisão inválida"},
      {remote("seller", seller_1, 3.5, seller()), "Revisão inválida"},
      {remote("seller", seller_1, -2, seller()), "Revisão inválida"},
      {remote("seller", seller_1, json(9223372036854775808ULL), seller()), "Revisão inválida"},
  };
  // The largest revision in the table is 2^63, one more than a signed 64-bit integer can hold, and
  // must be refused rather than wrap to a negative number.
  for (const auto& [record, expected] : refused) EXPECT_EQ(apply(record), expected) << record;
  // The message is left open here because the refusal comes from the database and not from a check
  // with a text of its own.
  EXPECT_NE(apply(remote("customer", seller_1, 1, seller())), "") << "the table's constraint";
  EXPECT_EQ(count("SELECT count(*) FROM operational_records"), 0);

  // The equal or higher revision wins.
  ASSERT_EQ(apply(remote("seller", seller_1, 5, seller("Cinco"))), "");
  // An older revision is no error: the call succeeds and leaves the record alone, so records that
  // arrive late or out of order do no harm to newer data.
  ASSERT_EQ(apply(remote("seller", seller_1, 3, seller("Tres"))), "");
  EXPECT_EQ(stored(seller_1), "5 " + seller("Cinco").dump());
  ASSERT_EQ(apply(remote("seller", seller_1, 5, seller("Outro"))), "");
  EXPECT_EQ(stored(seller_1), "5 " + seller("Outro").dump());
  ASSERT_EQ(apply(remote("seller", seller_1, 6, seller("Seis"))), "");
  EXPECT_EQ(stored(seller_1), "6 " + seller("Seis").dump());
  ASSERT_EQ(apply(json{{"kind", "seller"}, {"id", seller_2}, {"revision", 1}}), "");
  EXPECT_EQ(stored(seller_2), "1 null") << "a record without a document";
  // A user record is replaced whatever its revision.
  store_user(operator_2, {{"name", "Caio"}}, 5);
  // Revision 2 replaces the stored 5, which a seller's record would not allow. No queue row is
  // waiting for this user, so the whole document is taken over.
  ASSERT_EQ(apply(remote("user", operator_2, 2, {{"name", "Caio Lima"}})), "");
  EXPECT_EQ(stored(operator_2), "2 {\"name\":\"Caio Lima\"}");

  // A local change waiting for its answer keeps the record as it is.
  ASSERT_EQ(save(1, seller_1, 6, seller("Local")), "");
  for (const char* state : {"pending", "error", "conflict"}) {
    set_state(1, state);
    ASSERT_EQ(apply(remote("seller", seller_1, 9, seller("Nuvem"))), "");
    EXPECT_EQ(stored(seller_1), "7 " + seller("Local").dump()) << state;
  }

  // ... and a user record waiting for its answer is only narrowed.
  json all_true = operational::default_permissions("admin");
  // Holds a phone that the cloud's record lacks and a name that differs from it, to show which
  // members survive the merge.
  const json local_admin = {{"name", "Ana"},  {"login", "ana"},          {"role", "admin"},
                            {"active", true}, {"permissions", all_true}, {"phone", "1"}};
  store_user(operator_1, local_admin, 4);
  // The state is not given, so the row takes the table's default and counts as pending. That
  // switches the user record from replacement to narrowing.
  db.prepare(
        "INSERT INTO operational_outbox(establishment_id,operation,operator,terminal,kind,entity,expected_revision,"
        "document) VALUES(?1,?2,?3,'t','user',?3,4,'{}')")
      .bind_all(store_a, operation(2), operator_1)
      .run();
  json manager_map = all_true;
  manager_map["users.manage"] = false;
  manager_map["settings.manage"] = false;
  // The role drops to manager and two permissions are withdrawn, so these are applied together
  // with the higher revision. The new name is neither narrower nor wider and is ignored.
  ASSERT_EQ(apply(remote("user", operator_1, 7,
                         {{"name", "Nuvem"}, {"role", "manager"}, {"active", true}, {"permissions", manager_map}})),
            "");
  json narrowed = local_admin;
  narrowed["role"] = "manager";
  narrowed["permissions"] = manager_map;
  EXPECT_EQ(stored(operator_1), "7 " + narrowed.dump()) << "name and phone stay as stored";
  // The cloud offers the administrator role and all permissions again, and neither comes back.
  // Being inactive is a restriction and is applied. The revision stays at 7, the higher of 7 and
  // 2.
  ASSERT_EQ(apply(remote("user", operator_1, 2, {{"role", "admin"}, {"active", false}, {"permissions", all_true}})),
            "");
  narrowed["active"] = false;
  EXPECT_EQ(stored(operator_1), "7 " + narrowed.dump()) << "a lower revision still narrows, never widens";
  // A role that is not text falls back to operator, the narrowest result. The user also stays
  // inactive although the cloud says active, and the revision moves up to 8.
  ASSERT_EQ(apply(remote("user", operator_1, 8, {{"role", 3}, {"active", true}, {"permissions", all_true}})), "");
  narrowed["role"] = "operator";
  EXPECT_EQ(stored(operator_1), "8 " + narrowed.dump());
}

TEST_F(OperationalStore, AnswersMoveTheirRowOutOfPendingOnce) {
  ASSERT_EQ(save(1, seller_1, 0, seller()), "");
  // Taken from the push selection, as a sender would have it, and kept for all the answers below.
  // Each answer is checked against this event.
  const json event = operational::pending_operational_operations(db, store_a, {}).at(0);
  const auto ack = [&](const json& answer) {
    return failure_of([&] { operational::apply_operational_ack(db, store_a, event, answer); });
  };
  // The revision must be the event's expected revision plus one: 0 + 1 = 1. The cases below vary
  // one member of this record at a time.
  const json confirmed = {{"kind", "seller"}, {"id", seller_1}, {"revision", 1}, {"document", seller()}};
  // The record is left out, not sent as null, when none is given. The status is a JSON value so
  // that a number can be tried.
  const auto answer = [&](json status, json record = nullptr) {
    json a = {{"operation", operation(1)}, {"status", std::move(status)}};
    if (!record.is_null()) a["record"] = std::move(record);
    return a;
  };
  const auto row = [&] { return text("SELECT state || ':' || coalesce(last_error,'null') FROM operational_outbox"); };
  // The operation id is compared first, then the status. An accepted answer must also carry a
  // record with the same kind and id and the next revision as an integer, so 1.0 is refused.
  const std::vector<std::pair<json, std::string>> refused = {
      {{{"operation", operation(2)}, {"status", "accepted"}, {"record", confirmed}}, "Recibo operacional divergente"},
      {{{"status", "accepted"}, {"record", confirmed}}, "Recibo operacional divergente"},
      {answer("accepted"), "Cadastro confirmado diverge da tentativa"},
      {answer("accepted", with(confirmed, "revision", 2)), "Cadastro confirmado diverge da tentativa"},
      {answer("accepted", with(confirmed, "id", seller_2)), "Cadastro confirmado diverge da tentativa"},
      {answer("accepted", with(confirmed, "kind", "goal")), "Cadastro confirmado diverge da tentativa"},
      {answer("accepted", with(confirmed, "revision", 1.0)), "Cadastro confirmado diverge da tentativa"},
      {answer("rejected"), "Resposta operacional inválida"},
      {answer(json(1)), "Resposta operacional inválida"},
      {{{"operation", operation(1)}}, "Resposta operacional inválida"},
  };
  for (const auto& [a, expected] : refused) EXPECT_EQ(ack(a), expected) << a;
  // A refused answer leaves the row pending with no error, so the operation can still be pushed
  // again.
  EXPECT_EQ(row(), "pending:null");

  ASSERT_EQ(ack(answer("accepted", confirmed)), "");
  EXPECT_EQ(row(), "synced:") << "no code: an empty text";
  // The late answer is not a failure, it just changes nothing. A repeated or delayed reply
  // therefore cannot turn a confirmed operation into an error.
  ASSERT_EQ(ack(with(answer("error"), "code", "x")), "");
  EXPECT_EQ(row(), "synced:") << "a row that left pending stays";

  ASSERT_EQ(save(2, seller_2, 0, seller("Bia", "B")), "");
  // The first operation is synced and no longer offered, so the event at position 0 belongs to the
  // second save.
  const json second = operational::pending_operational_operations(db, store_a, {}).at(0);
  // Called directly because the ack helper is tied to the first event. An error answer needs no
  // record, and its code becomes the row's last_error.
  ASSERT_EQ(failure_of([&] {
              operational::apply_operational_ack(db, store_a, second,
                                                 {{"operation", operation(2)}, {"status", "error"}, {"code", "x"}});
            }),
            "");
  EXPECT_EQ(text("SELECT state || ':' || last_error FROM operational_outbox WHERE operation='" + operation(2) + "'"),
            "error:x");
}

// Needs no database: the answer depends on the record and the operator's id alone. A record
// without an id, an array and a null all give false instead of throwing.
TEST(OperatorUserRecord, OnlyTheOperatorsOwnUserRecordIsApplied) {
  const std::string op = operator_1;
  EXPECT_TRUE(operational::is_operator_user_record({{"kind", "user"}, {"id", op}}, op));
  EXPECT_FALSE(operational::is_operator_user_record({{"kind", "seller"}, {"id", op}}, op));
  EXPECT_FALSE(operational::is_operator_user_record({{"kind", "user"}, {"id", operator_2}}, op));
  EXPECT_FALSE(operational::is_operator_user_record({{"kind", "user"}}, op));
  EXPECT_FALSE(operational::is_operator_user_record(json::array({"user", op}), op));
  EXPECT_FALSE(operational::is_operator_user_record(nullptr, op));
}

}  // namespace
}  // namespace vexul::operational_store_test
