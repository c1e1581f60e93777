// The operational step of a sync run against the stateful loopback cloud: the push loop in
// batches with each operation offered once per run, the permissions each event needs, refusals
// with and without a label, the answers' checks, the identity reviews held back, the snapshot pull
// and the identity authority's six codes.

#include "sync/operational_sync.h"

#include "readiness/primary_choice.h"
#include "readiness/protected_name_fixture.h"
#include "storage/catalog_tables.h"
#include "sync/sync_fixture.h"

#include <gtest/gtest.h>

namespace vexul::operational_sync_test {
namespace {

using nlohmann::json;
using testing::failure_of;
using testing::FakeReply;
using testing::op;
using testing::operator_1;
using testing::operator_2;
using testing::record_id;
using testing::store_a;

// GoogleTest builds this fixture anew for each test, so the sets and the connection start fresh
// there. Within one test both persist across calls of sync(): a second call continues the same
// run, and a test that wants a new run assigns sets = {} first. What the fake shop has recorded
// also adds up over a whole test, so later expectations count from its start.
class OperationalSync : public testing::SyncFixture {
 protected:
  sync_steps::OperationSets sets;
  cloud_rpc::CloudConnection cloud_connection = connect();

  // An empty result means that the step reached its end; single rows may still be in conflict or
  // held back.
  std::string sync() {
    return failure_of([&] {
      operational_sync::sync_operational_records(db, *state.database_gate, *state.session_state, session,
                                                 cloud_connection, sets);
    });
  }
  std::vector<std::string> pushed_operations() {
    std::vector<std::string> out;
    for (const auto& event : shop.pushed()) out.push_back(event.value("operation", ""));
    return out;
  }
  // Joins state and error, as in 'synced/' or 'pending/<null>'. The coalesce keeps a NULL error
  // apart from an empty one, which an accepted row has, and it is needed because || with a NULL
  // operand would make the whole text NULL.
  std::string row(int operation) {
    return text("SELECT state||'/'||coalesce(last_error,'<null>') FROM operational_outbox WHERE operation='" +
                op(operation) + "'");
  }
  // A pending row of `kind` for record n, as `author` queued it on this terminal.
  void queue_row(int operation, const std::string& kind, int id, const std::string& author) {
    db.prepare("INSERT INTO operational_records VALUES(?1,?2,?3,1,'{}') ON CONFLICT DO NOTHING")
        .bind_all(store_a, kind, record_id(id))
        .run();
    const json event = operational::operational_event(author, kind, record_id(id), 1, json::object());
    db.prepare(
          "INSERT INTO operational_outbox(establishment_id,operation,operator,terminal,kind,entity,"
          "expected_revision,document) VALUES(?1,?2,?3,?4,?5,?6,1,?7)")
        .bind_all(store_a, op(operation), author, catalog::read_installation_id(db), kind, record_id(id),
                  operational::canonical_text(event))
        .run();
  }
};

// 250 operations cross the batch limit twice: batches of 100, 100 and 50, then a query that finds
// nothing. Each seller has one operation, so no row has to wait for another and the queue order
// can be checked exactly.
TEST_F(OperationalSync, PushesInBatchesOfOneHundredThenPullsTheSnapshot) {
  for (int n = 1; n <= 250; ++n) save_seller(n, n);
  EXPECT_EQ(sync(), "");
  const auto pushed = pushed_operations();
  ASSERT_EQ(pushed.size(), 250u);
  for (int n = 1; n <= 250; ++n) EXPECT_EQ(pushed[n - 1], op(n)) << "queue order";
  // Three batches and an empty one, between the operator check and the snapshot.
  EXPECT_EQ(procedures().front(), "desktop_operator_status");
  EXPECT_EQ(procedures().back(), "operational_snapshot_v26");
  EXPECT_EQ(count("SELECT count(*) FROM operational_outbox WHERE state='synced' AND last_error=''"), 250);
  EXPECT_EQ(count("SELECT count(*) FROM operational_records WHERE kind='seller' AND revision=1"), 250);
  EXPECT_EQ(sets.attempted.size(), 250u);
  // The snapshot holds the 250 sellers and the user: pages of 200 and 51.
  const auto pages = bodies("operational_snapshot_v26");
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0], (json{{"_store", store_a}, {"_after", ""}, {"_limit", 200}}));
  // The cursor is the kind and id of the last row received, joined by a colon. Sellers sort before
  // the user, so row 200 is seller 200.
  EXPECT_EQ(pages[1]["_after"], "seller:" + record_id(200));

  // The same run again: nothing is offered twice.
  shop.account.set_access(user_record);
  EXPECT_EQ(sync(), "");
  EXPECT_EQ(shop.pushed().size(), 250u);
}

TEST_F(OperationalSync, ARecordsLaterChangeWaitsForItsEarlierOneAndAConflictHoldsIt) {
  save_seller(1, 1);
  save_seller(2, 1, 1, "Bruno Silva");
  save_seller(3, 2);
  shop.answer_operational([](const json& event) -> std::optional<FakeReply> {
    if (event["operation"] == op(3)) return FakeReply::json({{"operation", op(3)}, {"status", "conflict"}});
    return std::nullopt;
  });
  EXPECT_EQ(sync(), "");
  // op 2 is offered only after op 1 was answered, in a later batch.
  EXPECT_EQ(pushed_operations(), (std::vector<std::string>{op(1), op(3), op(2)}));
  EXPECT_EQ(row(3), "conflict/");

  queue_row(4, "seller", 2, operator_1);  // behind a conflict: never offered
  // A new run, so op 4 stays home because of the conflict on seller 2 and not because of what the
  // earlier run attempted.
  sets = {};
  EXPECT_EQ(sync(), "");
  EXPECT_EQ(pushed_operations().size(), 3u);
  EXPECT_EQ(row(4), "pending/<null>");
}

// Four sellers that do not depend on each other, refused in turn. Ops 1 and 2 get refusals the
// step can name, so it notes the label and goes on; op 3 gets a 401 without a label, which stops
// the loop, so op 4 is never sent.
TEST_F(OperationalSync, RefusalsWithALabelAreKeptAndTheRestEndTheStep) {
  for (int n = 1; n <= 4; ++n) save_seller(n, n);
  shop.answer_operational([](const json& event) -> std::optional<FakeReply> {
    if (event["operation"] == op(1)) return FakeReply::error(403, "42501", "permission denied");
    if (event["operation"] == op(2)) return FakeReply::error(400, "P0001", "  existing_identity_protected\n");
    if (event["operation"] == op(3)) return FakeReply::error(401, "PGRST301", "JWT expired");
    return std::nullopt;
  });
  const std::string refusal = sync();
  EXPECT_EQ(refusal,
            "Sincronização de sync_operational_v26 recusada (HTTP 401, código PGRST301): autenticação recusada; entre "
            "novamente na conta. Os dados continuam salvos neste terminal.");
  EXPECT_EQ(row(1), "pending/operational_blocked_permission");
  EXPECT_EQ(row(2), "pending/operational_blocked_identity");
  EXPECT_EQ(row(3), "pending/<null>");
  EXPECT_EQ(row(4), "pending/<null>") << "not sent after the refusal";
  EXPECT_EQ(pushed_operations(), (std::vector<std::string>{op(1), op(2), op(3)}));
  EXPECT_EQ(sets.blocked, (std::set<std::string>{op(1), op(2)}));
  EXPECT_TRUE(log.contains("operational: operation=" + op(1) +
                           " kind=seller http=403 code=42501 reason=operational_blocked_permission; pending payload "
                           "preserved"));
  EXPECT_TRUE(log.contains("operational: operation=" + op(2) +
                           " kind=seller http=400 code=P0001 reason=operational_blocked_identity; pending payload "
                           "preserved"));
  EXPECT_EQ(shop.calls("operational_snapshot_v26"), 0) << "a failed push ends the step before the snapshot";
}

// Two rules meet here. The kind decides the basic right: sellers.manage for seller, goal and
// release, users.manage for user. An event queued by another operator needs users.manage in
// addition, so the seller of operator_2 goes only when operator_1 holds both.
TEST_F(OperationalSync, EachEventNeedsTheRightsOfItsKindAndOfItsAuthor) {
  struct Case {
    const char* name;
    std::vector<const char*> rights;
    const char* author;
    const char* kind;
    bool pushed;
  };
  const std::vector<Case> cases = {
      {"own seller with sellers.manage", {"sellers.manage"}, operator_1, "seller", true},
      {"own seller without it", {"users.manage"}, operator_1, "seller", false},
      {"another's seller with both", {"users.manage", "sellers.manage"}, operator_2, "seller", true},
      {"another's seller with sellers.manage only", {"sellers.manage"}, operator_2, "seller", false},
      {"a goal needs sellers.manage", {"sellers.manage"}, operator_1, "goal", true},
      {"not users.manage", {"users.manage"}, operator_1, "goal", false},
      {"a release", {"sellers.manage"}, operator_1, "release", true},
      {"a payment", {"users.manage"}, operator_1, "payment", false},
      {"a user needs users.manage", {"users.manage"}, operator_1, "user", true},
      {"not sellers.manage", {"sellers.manage"}, operator_1, "user", false},
  };
  // An empty snapshot brings no record, so the pull cannot write over the permissions that each
  // case gives the local user.
  shop.script("operational_snapshot_v26", [](int, const json&) { return FakeReply::json(json::array()); });
  put_user(operator_1, testing::user_document("admin"));
  int n = 0;
  for (const auto& c : cases) {
    ++n;
    queue_row(n, c.kind, n, c.author);
    nlohmann::json permissions = nlohmann::json::object();
    for (const char* key : c.rights) permissions[key] = true;
    // json_set replaces the whole permissions object, so no right is left over from the case
    // before. The json() call makes SQLite store an object; the bare parameter would be stored as
    // a quoted string.
    db.prepare(
          "UPDATE operational_records SET document=json_set(document,'$.permissions',json(?2)) WHERE kind='user' "
          "AND id=?1")
        .bind_all(operator_1, permissions.dump())
        .run();
    const auto before = shop.pushed().size();
    sets = {};
    EXPECT_EQ(sync(), "") << c.name;
    EXPECT_EQ(shop.pushed().size() - before, c.pushed ? 1u : 0u) << c.name;
    EXPECT_EQ(row(n), c.pushed ? "synced/" : "pending/<null>") << c.name;
    // An event held back for want of rights still counts as attempted, which keeps the push loop
    // from picking the same row again and again.
    EXPECT_EQ(sets.attempted.count(op(n)), 1u) << c.name << ": not offered again in the run";
    // Out of the way of the next case.
    db.prepare("UPDATE operational_outbox SET state='synced' WHERE operation=?1").bind_all(op(n)).run();
  }
}

// Each answer arrives as ordinary JSON but fails to fit the attempt in one point: the operation,
// the status, or the revision or id of the returned record. The step fails without changing the
// state or error of the outbox row, so the same row serves every case.
TEST_F(OperationalSync, AnswersThatDoNotFitTheAttemptEndTheStepAndKeepTheRowPending) {
  struct Case {
    const char* name;
    std::function<json(const json& event)> answer;
    const char* refusal;
  };
  const std::vector<Case> cases = {
      {"another operation",
       [](const json&) {
         return json{{"operation", op(99)}, {"status", "accepted"}};
       },
       "Recibo operacional divergente"},
      {"status rejected",
       [](const json& e) {
         return json{{"operation", e["operation"]}, {"status", "rejected"}};
       },
       "Resposta operacional inválida"},
      {"no status",
       [](const json& e) {
         return json{{"operation", e["operation"]}};
       },
       "Resposta operacional inválida"},
      {"a record at another revision",
       [](const json& e) {
         auto a = testing::FakeAccount::accepted(e);
         a["record"]["revision"] = 5;
         return a;
       },
       "Cadastro confirmado diverge da tentativa"},
      {"a record of another id",
       [](const json& e) {
         auto a = testing::FakeAccount::accepted(e);
         a["record"]["id"] = record_id(77);
         return a;
       },
       "Cadastro confirmado diverge da tentativa"},
  };
  save_seller(1, 1);
  for (const auto& c : cases) {
    cloud.on_rpc("sync_operational_v26",
                 [&](const testing::RecordedRequest& r) { return FakeReply::json(c.answer(r.json_body()["_event"])); });
    // op 1 was attempted in the case before; with the old sets it would not be offered again and
    // the answer of this case would never be asked for.
    sets = {};
    EXPECT_EQ(sync(), c.refusal) << c.name;
    EXPECT_EQ(row(1), "pending/<null>") << c.name;
  }
}

TEST_F(OperationalSync, EventsThatCannotBeSentStopTheStep) {
  save_seller(1, 1);
  struct Case {
    const char* name;
    const char* sql;
    const char* refusal;
    std::size_t attempted;  // a refused kind was offered already; a bad id never is
  };
  const std::vector<Case> cases = {
      {"a kind outside the five", "UPDATE operational_outbox SET document=json_set(document,'$.kind','product')",
       "Tipo operacional inválido", 1},
      {"an operation that is no UUID", "UPDATE operational_outbox SET operation='op-1'",
       "Identificador operacional inválido", 0},
  };
  for (const auto& c : cases) {
    // The changes add up on the one row: in the second case the document still says product, yet
    // the refusal concerns the identifier. The id is therefore checked before the kind, and before
    // the operation enters the attempted set, which explains 0 against 1.
    db.exec(c.sql);
    sets = {};
    EXPECT_EQ(sync(), c.refusal) << c.name;
    EXPECT_TRUE(shop.pushed().empty()) << c.name;
    EXPECT_EQ(sets.attempted.size(), c.attempted) << c.name;
  }
}

TEST_F(OperationalSync, AnotherOnlineOperatorStopsTheStepBeforeAnythingIsSent) {
  save_seller(1, 1);
  shop.catalog.set_operator_status({{"operator_id", operator_2}, {"admin", true}, {"store_name", "Loja"}});
  EXPECT_EQ(sync(), "Entre online com o mesmo operador da sessão local para sincronizar");
  EXPECT_TRUE(shop.pushed().empty());
}

TEST_F(OperationalSync, StoredIdentityReviewsAreEvaluatedAgainstTheAuthorityBeforeThePush) {
  save_seller(1, 1);
  EXPECT_EQ(sync(), "");
  EXPECT_EQ(shop.calls("operational_snapshot_v26"), 1) << "no review on this computer: no authority read";

  // A review that retains nothing (its digests match no intent): the authority is read, the
  // intents are evaluated, and every row is offered as before.
  db.exec(
      "CREATE TABLE primary_identity_reviews(establishment_id TEXT NOT NULL,operation TEXT NOT NULL,terminal_id TEXT "
      "NOT NULL,actor_id TEXT NOT NULL,event_sha256 TEXT NOT NULL,authority_sha256 TEXT NOT NULL,review_operation "
      "TEXT NOT NULL,snapshot_before TEXT NOT NULL,decision TEXT NOT NULL,reviewed_at INTEGER NOT NULL)");
  // The review names op 2, which is queued just below, but its digests are the plain texts x, y
  // and z. Naming the operation is not enough to hold it back; op 2 must still be sent.
  db.prepare("INSERT INTO primary_identity_reviews VALUES(?1,?2,?3,?4,'x','y',?5,'z',?6,5)")
      .bind_all(store_a, op(2), catalog::read_installation_id(db), operator_1, op(9),
                "retain_protected_name_intent_not_applied")
      .run();
  save_seller(2, 2);
  sets = {};
  cloud.clear_requests();
  EXPECT_EQ(sync(), "");
  EXPECT_EQ(pushed_operations(), (std::vector<std::string>{op(1), op(2)}));
  EXPECT_EQ(row(2), "synced/");
  // The shop's counter runs on from the first sync, as clear_requests() does not reset it: 1 pull
  // before, then one read of the authority and one pull.
  EXPECT_EQ(shop.calls("operational_snapshot_v26"), 3) << "the authority, then the pull";

  db.exec("DROP TABLE primary_identity_reviews");
  // The table exists and has a row for this store, but the columns a review needs are gone. The
  // step refuses to push at all, since it could not tell which intents are to be held back.
  db.exec("CREATE TABLE primary_identity_reviews(establishment_id TEXT)");
  db.prepare("INSERT INTO primary_identity_reviews VALUES(?1)").bind_all(store_a).run();
  save_seller(3, 3);
  EXPECT_EQ(sync(), primary_choice::proof_unavailable) << "a review table that cannot be read";
  EXPECT_EQ(row(3), "pending/<null>");
}

TEST_F(OperationalSync, ARetainedIntentStaysPendingAndUnsentWhileEveryOtherRowGoes) {
  user_record = testing::legacy_admin_record(operator_1);
  shop.account.set_access(user_record);
  shop.put_record(user_record);
  testing::keep_local_user(db, store_a, user_record);
  testing::queue_own_change(db, store_a, op(1), user_record, catalog::read_installation_id(db),
                            testing::renamed(user_record));
  save_seller(2, 1);
  const auto shown = primary_choice::evaluate_protected_name_intents(db, store_a, operator_1, user_record);
  ASSERT_EQ(shown.identity_reviewable, (std::vector<std::string>{op(1)}));
  // The review is tied to the hash of what was shown above. As long as the local and cloud records
  // give the same picture, op 1 is held; op 9 is the id of the review itself.
  primary_choice::record_identity_review(db, store_a, operator_1, user_record, shown.snapshot_hash, op(9), 1700000000);

  EXPECT_EQ(sync(), "");
  EXPECT_EQ(pushed_operations(), (std::vector<std::string>{op(2)}));
  // The label is written although the cloud never saw the event: here it comes from the review,
  // not from a refusal.
  EXPECT_EQ(row(1), "pending/operational_blocked_identity");

  // The cloud's record moved on: the review no longer matches and the intent is offered again.
  user_record["document"]["login"] = "admin2@loja.com";
  shop.account.set_access(user_record);
  shop.put_record(user_record);
  sets = {};
  EXPECT_EQ(sync(), "");
  EXPECT_EQ(pushed_operations(), (std::vector<std::string>{op(2), op(1)}));
}

TEST_F(OperationalSync, TheSnapshotIsPulledPageByPageAndItsCursorMustMoveOn) {
  // 449 sellers and the user: 450 rows in pages of 200, 200 and 50.
  for (int n = 1; n <= 449; ++n) {
    shop.put_record(
        {{"kind", "seller"}, {"id", record_id(n)}, {"revision", 2}, {"document", testing::seller_document()}});
  }
  const auto pull = [&] {
    return failure_of([&] {
      operational_sync::pull_operational_snapshot(db, *state.database_gate, *state.session_state, session,
                                                  cloud_connection);
    });
  };
  EXPECT_EQ(pull(), "");
  auto pages = bodies("operational_snapshot_v26");
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(pages[1]["_after"], "seller:" + record_id(200));
  EXPECT_EQ(pages[2]["_after"], "seller:" + record_id(400));
  EXPECT_EQ(count("SELECT count(*) FROM operational_records WHERE kind='seller' AND revision=2"), 449);

  // Exactly 400 rows: a third request answers an empty page.
  cloud.clear_requests();
  shop.script("operational_snapshot_v26", [](int call, const json&) -> std::optional<FakeReply> {
    json rows = json::array();
    if (call == 3) return FakeReply::json(rows);
    for (int n = call * 200 - 199; n <= call * 200; ++n) {
      rows.push_back({{"kind", "seller"}, {"id", record_id(n)}, {"revision", 3}});
    }
    return FakeReply::json(rows);
  });
  EXPECT_EQ(pull(), "");
  // A full page cannot show that it is the last one, so the pull has to ask again; only a page
  // under 200 rows ends it.
  EXPECT_EQ(bodies("operational_snapshot_v26").size(), 3u);

  // A server repeating its full page: the first page stays applied.
  cloud.clear_requests();
  shop.script("operational_snapshot_v26", [](int, const json&) {
    json rows = json::array();
    // Both answers end in seller 200, so the cursor after the second page would equal the one just
    // sent. The check on it stops what would otherwise be an endless loop.
    for (int n = 1; n <= 200; ++n) rows.push_back({{"kind", "seller"}, {"id", record_id(n)}, {"revision", 7}});
    return std::optional<FakeReply>(FakeReply::json(rows));
  });
  EXPECT_EQ(pull(), "Cursor operacional inválido");
  EXPECT_EQ(bodies("operational_snapshot_v26").size(), 2u);
  // Pages are applied one by one with no rollback of the whole pull: sellers 1 to 200 are now at
  // revision 7 while 201 to 400 keep revision 3.
  EXPECT_EQ(count("SELECT count(*) FROM operational_records WHERE revision=7"), 200);

  struct Case {
    const char* name;
    FakeReply reply;
    const char* refusal;
  };
  // The kind and id of the last row make the cursor, so they must be texts even on a page of one
  // row. The case with id x has a good last row, so its failure comes from applying the records
  // and not from the cursor.
  const std::vector<Case> cases = {
      {"not an array", FakeReply::json({{"rows", json::array()}}), "Snapshot operacional inválido"},
      {"last row without a text kind", FakeReply::json(json::array({{{"kind", 1}, {"id", record_id(1)}}})),
       "Tipo inválido"},
      {"last row without a text id", FakeReply::json(json::array({{{"kind", "seller"}}})), "Id inválido"},
      {"a row the records refuse",
       FakeReply::json(json::array({{{"kind", "seller"}, {"id", "x"}, {"revision", 1}},
                                    {{"kind", "seller"}, {"id", record_id(5)}, {"revision", 1}}})),
       "Identificador inválido"},
      {"unauthenticated", FakeReply::error(401, "PGRST301"),
       "Sincronização de operational_snapshot_v26 recusada (HTTP 401, código PGRST301): autenticação recusada; entre "
       "novamente na conta. Os dados continuam salvos neste terminal."},
      {"forbidden", FakeReply::error(403, "42501"), ""},
  };
  for (const auto& c : cases) {
    shop.script("operational_snapshot_v26", [&](int, const json&) { return std::optional<FakeReply>(c.reply); });
    EXPECT_EQ(pull(), c.refusal) << c.name;
  }
  // The forbidden pull returned an empty text like a success, so this log line is the only sign
  // here that nothing was fetched.
  EXPECT_TRUE(log.contains("operational: snapshot forbidden; local records preserved; other queues may continue"));
}

// fetch_operational_snapshot goes through the whole snapshot for the one user row with the
// operator's id and returns that row, or fails with a code as its text. Finding the row does not
// end the search, since a second one on a later page must be noticed.
TEST_F(OperationalSync, TheIdentityAuthorityAnswersItsSixCodes) {
  const auto user = [](long long n) { return json{{"kind", "user"}, {"id", record_id(n)}, {"revision", 1}}; };
  // 200 rows make a full page, so the reader has to ask for another one. The ids run upward from
  // first; with first = call * 1000, page 1 ends at 1199 and page 2 starts at 2000, which keeps
  // the cursor moving.
  const auto full_page = [&](long long first) {
    json rows = json::array();
    for (long long n = first; n < first + 200; ++n) rows.push_back(user(n));
    return rows;
  };
  const json self = {{"kind", "user"}, {"id", operator_1}, {"revision", 4}, {"document", {{"name", "Ana"}}}};
  struct Case {
    const char* name;
    std::function<std::optional<FakeReply>(int call)> page;
    std::string answer;  // the code, or the authority's compact text
  };
  const std::vector<Case> cases = {
      {"found on page 3 of 4",
       [&](int call) -> std::optional<FakeReply> {
         if (call == 3) {
           auto rows = full_page(10000);
           // This is not the last row, so the match has no part in the cursor; page 4 follows and
           // is short, which ends the search.
           rows[7] = self;
           return FakeReply::json(rows);
         }
         if (call == 4) return FakeReply::json(json::array({user(99999)}));
         return FakeReply::json(full_page(call * 1000));
       },
       self.dump()},
      {"a seller with the operator's id does not count",
       [&](int) -> std::optional<FakeReply> {
         return FakeReply::json(json::array({{{"kind", "seller"}, {"id", operator_1}}}));
       },
       "LOCAL_IDENTITY_AUTHORITY_MISSING"},
      {"a second row on a later page",
       [&](int call) -> std::optional<FakeReply> {
         if (call == 3) return FakeReply::json(json::array({self}));
         auto rows = full_page(call * 1000);
         if (call == 1) rows[0] = self;
         return FakeReply::json(rows);
       },
       "LOCAL_IDENTITY_AUTHORITY_AMBIGUOUS"},
      {"not an array", [&](int) -> std::optional<FakeReply> { return FakeReply::json(nullptr); },
       "LOCAL_IDENTITY_AUTHORITY_UNAVAILABLE"},
      {"a full page whose last row has no id",
       [&](int) -> std::optional<FakeReply> {
         auto rows = full_page(1);
         rows.back().erase("id");
         return FakeReply::json(rows);
       },
       "LOCAL_IDENTITY_AUTHORITY_INVALID"},
      {"the same full page twice", [&](int) -> std::optional<FakeReply> { return FakeReply::json(full_page(1)); },
       "LOCAL_IDENTITY_AUTHORITY_CURSOR"},
      {"fifty full pages",
       [&](int call) -> std::optional<FakeReply> {
         // The operator is found on page 1, yet the fiftieth full page leaves the end of the list
         // unseen, so the result is the limit code and not the row.
         auto rows = full_page(call * 1000);
         if (call == 1) rows[0] = self;
         return FakeReply::json(rows);
       },
       "LOCAL_IDENTITY_AUTHORITY_LIMIT"},
      {"forty-nine full pages, then a short one",
       [&](int call) -> std::optional<FakeReply> {
         if (call == 50) return FakeReply::json(json::array({self}));
         return FakeReply::json(full_page(call * 1000));
       },
       self.dump()},
  };
  for (const auto& c : cases) {
    shop.script("operational_snapshot_v26", [&](int call, const json&) { return c.page(call); });
    cloud.clear_requests();
    std::string answer;
    const std::string refusal = failure_of(
        [&] { answer = operational_sync::fetch_operational_snapshot(cloud_connection, store_a, operator_1).dump(); });
    EXPECT_EQ(refusal.empty() ? answer : refusal, c.answer) << c.name;
  }
}

}  // namespace
}  // namespace vexul::operational_sync_test
