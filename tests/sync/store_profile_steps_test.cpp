// The push phase's store steps against the loopback cloud over TLS: the settings snapshot and the
// profile base it carries, the queued store-profile edits sent one call each until one is not
// confirmed, and the refused directory and quote operations the cloud may allow again.

#include "sync/profile_push.h"
#include "sync/retry_probe.h"
#include "sync/store_snapshot.h"

#include "profile/scope_save.h"
#include "sync/sync_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace vexul::store_profile_steps_test {
namespace {

using nlohmann::json;
using testing::failure_of;
using testing::FakeReply;
using testing::op;
using testing::operator_1;
using testing::store_a;
using testing::user_document;

// Runs the snapshot, the profile push and the retry probe one at a time, each over a connection
// opened for that call, and turns a failure into text. Edits are queued through the real save
// function, and the answer of a snapshot can be handed to a later push to tell it which contract
// was announced. Assertions look at both sides: the local queue and document rows, and the
// requests the fake shop took in. RetryProbe adds rows inserted in an already refused state.
class StoreSteps : public testing::SyncFixture {
 protected:
  std::vector<std::string> phases;
  // Each phase is copied into a string, because the view need not outlive the call that passes it.
  sync_steps::Progress progress = [this](std::string_view phase) { phases.emplace_back(phase); };

  void SetUp() override {
    SyncFixture::SetUp();
    // The profile push needs this permission as well as the session's admin flag; with either one
    // missing it sends nothing and reports no failure.
    put_user(operator_1, user_document("admin", {"settings.manage"}));
  }

  // Lets a failure through as an exception and gives back the result, for tests that need the
  // answer or the flag. The session is a parameter so that a test can pass a copy without the
  // admin flag while the signed-in state stays as it was.
  store_snapshot::StoreSnapshot snapshot_step(const local_session::LocalSession& s) {
    const auto connection = connect();
    return store_snapshot::apply_store_snapshot(db, *state.database_gate, *state.session_state, s, store_a, connection,
                                                progress);
  }
  std::string snapshot_failure(const local_session::LocalSession& s) {
    return failure_of([&] { snapshot_step(s); });
  }
  // Reads "<null>" when no base is stored, which the tests use to show that a snapshot left
  // nothing behind.
  std::string remote_base() { return text("SELECT document FROM patch30_documents WHERE scope='profile_remote_base'"); }

  // A store-profile save of the signed-in administrator, as the settings screen makes it.
  void save_profile(int operation, std::int64_t expected, const std::string& phone, const std::string& tax_id = "") {
    // The save runs inside the caller's transaction, so the commit at the end is what leaves the
    // edit queued for the push.
    sqlite::Transaction transaction(db);
    patch30::save_scope_document(db, session, "profile", op(operation), expected,
                                 {{"name", "Loja Centro"},
                                  {"legal_name", ""},
                                  {"tax_id", tax_id},
                                  {"state_registration", ""},
                                  {"address", ""},
                                  {"phone", phone},
                                  {"email", ""}},
                                 1'777'636'800);
    transaction.commit();
  }
  // snapshot_answer is what the push looks at to see whether the common contract was announced; an
  // empty object stands for a snapshot that did not announce it.
  std::string push(const local_session::LocalSession& s, const json& snapshot_answer) {
    const auto connection = connect();
    return failure_of([&] {
      profile_push::push_store_profile_operations(db, *state.database_gate, *state.session_state, s, store_a,
                                                  connection, progress, snapshot_answer);
    });
  }
  // Sorted by operation, so the nth word belongs to op(n) whatever order the edits were sent in.
  std::string states() {
    std::string out;
    auto statement = db.prepare("SELECT state FROM patch30_outbox WHERE scope='profile' ORDER BY operation");
    while (statement.step()) out += (out.empty() ? "" : " ") + statement.column_text(0);
    return out;
  }
  // In the order the cloud received them, unlike states(), so an edit that was held back and sent
  // later shows up after its successors.
  std::vector<std::string> sent_operations() {
    std::vector<std::string> out;
    for (const auto& body : shop.profile.events()) out.push_back(body["_event"]["operation"]);
    return out;
  }
};

TEST_F(StoreSteps, TheSnapshotsPreferencesAreCheckedInOrder) {
  struct Row {
    const char* name;
    json preferences;
    std::string refusal;
  };
  // An empty refusal means the snapshot is accepted. -1 passes, so the sign is not checked, but
  // 2.5 is refused even though the entry before it is good. The last revision is 2^63, one past
  // the largest signed 64-bit value, and the ULL suffix makes json hold it as unsigned instead of
  // overflowing.
  const std::vector<Row> rows = {
      {"empty", json::array(), ""},
      {"a negative revision passed on", {{{"key", "sales"}, {"revision", -1}, {"document", json::object()}}}, ""},
      {"no document", {{{"key", "sales"}, {"revision", 2}}}, ""},
      {"not an array", json::object(), "Preferências inválidas"},
      {"absent", nullptr, "Preferências inválidas"},
      {"a key that is no text", {{{"key", 1}, {"revision", 2}}}, "Preferência inválida"},
      {"a fractional revision after a good one",
       {{{"key", "sales"}, {"revision", 1}}, {{"key", "whatsapp"}, {"revision", 2.5}}},
       "Revisão inválida"},
      {"a revision past 2^63 - 1",
       {{{"key", "sales"}, {"revision", 9'223'372'036'854'775'808ULL}}},
       "Revisão inválida"},
  };
  for (const auto& row : rows) {
    // The rows share one fixture, so without this the phases of earlier rows would still be in the
    // list.
    phases.clear();
    shop.preferences.set_snapshot_member("preferences", row.preferences);
    EXPECT_EQ(snapshot_failure(session), row.refusal) << row.name;
    // Progress is reported only once the preferences have passed their checks, so a refused
    // snapshot leaves the list empty.
    EXPECT_EQ(phases, row.refusal.empty() ? std::vector<std::string>{"preferences"} : std::vector<std::string>{})
        << row.name;
  }
  EXPECT_EQ(bodies("ux_snapshot_v4").back(), (json{{"_store", store_a}}));
}

TEST_F(StoreSteps, AnAnswerThatIsNoObjectAppliesNothing) {
  shop.profile.set_profile_base({{"name", "LOJA"}}, 3);
  shop.preferences.on("ux_snapshot_v4", [](const json&) { return FakeReply::json({1, 2}); });
  // An array has no preferences member, so the refusal is the one given when the list is absent.
  EXPECT_EQ(snapshot_failure(session), "Preferências inválidas");
  EXPECT_EQ(remote_base(), "<null>");
}

TEST_F(StoreSteps, TheStoreDefaultsFlagNeedsTheExactContract) {
  // The comparison is exact and case-sensitive. Another version, other capitals or null turns the
  // flag off without failing the snapshot.
  for (const auto& [contract, flag] : std::vector<std::pair<json, bool>>{
           {"store_defaults_v1", true}, {"store_defaults_v2", false}, {"STORE_DEFAULTS_V1", false}, {nullptr, false}}) {
    shop.preferences.set_snapshot_member("settings_contract", contract);
    const auto result = snapshot_step(session);
    EXPECT_EQ(result.store_defaults, flag) << contract;
    // The answer is handed back as it came, even with a contract the step does not know, because
    // the profile push reads it afterwards.
    EXPECT_EQ(result.answer["settings_contract"], contract);
  }
}

TEST_F(StoreSteps, TheProfileBaseIsStoredForAnAdministratorUnderTheCommonContract) {
  local_session::LocalSession cashier = session;
  cashier.admin = false;
  struct Row {
    const char* name;
    json contract;
    json base;
    const local_session::LocalSession* who;
    std::string refusal;
    std::string stored;
  };
  // The base is looked at only under the common contract: without a revision it is refused there,
  // but ignored under store_profile_v3. Under the common contract an array is passed over quietly,
  // while an object that lacks its revision or document is refused. In the first row revision 4 is
  // stored as remote_revision 4.
  const std::vector<Row> rows = {
      {"stored",
       "store_profile_common_v1",
       {{"revision", 4}, {"document", {{"name", "LOJA"}}}},
       &session,
       "",
       R"({"document":{"name":"LOJA"},"remote_revision":4})"},
      {"not for a cashier",
       "store_profile_common_v1",
       {{"revision", 4}, {"document", {{"name", "LOJA"}}}},
       &cashier,
       "",
       "<null>"},
      {"another contract", "store_profile_v3", {{"revision", 4}}, &session, "", "<null>"},
      {"no revision",
       "store_profile_common_v1",
       {{"document", {{"name", "LOJA"}}}},
       &session,
       "Revisão remota ausente",
       "<null>"},
      {"no revision, another contract", "store_profile_v3", {{"document", {{"name", "LOJA"}}}}, &session, "", "<null>"},
      {"base not an object", "store_profile_common_v1", json::array(), &session, "", "<null>"},
      {"no document",
       "store_profile_common_v1",
       {{"revision", 4}},
       &session,
       "Base remota cadastral inválida",
       "<null>"},
  };
  for (const auto& row : rows) {
    // Without this the base stored by the first row would still be there for the cashier's row,
    // which expects none.
    db.exec("DELETE FROM patch30_documents");
    shop.preferences.set_snapshot_member("profile_common_contract", row.contract);
    shop.preferences.set_snapshot_member("profile_base", row.base);
    EXPECT_EQ(snapshot_failure(*row.who), row.refusal) << row.name;
    EXPECT_EQ(remote_base(), row.stored) << row.name;
  }
}

// An edit left unconfirmed keeps its outcome and the push goes on with the next one (here the
// cloud, whose revision did not move, refuses each later edit in its turn).
TEST_F(StoreSteps, ProfileEditsGoOneCallEachPastOneThatIsNotConfirmed) {
  // Edit n expects revision n - 1. Edit 1 moves the cloud from 0 to 1; edit 2 gets the scripted
  // conflict, so the cloud stays at 1 while edits 3, 4 and 5 expect 2, 3 and 4.
  for (int n = 1; n <= 5; ++n) save_profile(n, n - 1, "100" + std::to_string(n));
  const json no_contract = json::object();
  shop.profile.script("sync_ux_operation_zip14", [](const json& body) -> std::optional<FakeReply> {
    if (body["_event"]["operation"] != op(2)) return std::nullopt;
    return FakeReply::json({{"status", "conflict"}, {"code", "revision_conflict"}, {"operation", op(2)}});
  });
  EXPECT_EQ(push(session, no_contract), "");
  EXPECT_EQ(sent_operations(), (std::vector<std::string>{op(1), op(2), op(3), op(4), op(5)}));
  // One report for each answered edit, conflicts included.
  EXPECT_EQ(phases, (std::vector<std::string>(5, "profile")));
  EXPECT_EQ(states(), "confirmed conflict conflict conflict conflict");
  const json first = shop.profile.events()[0];
  EXPECT_EQ(first["_store"], store_a);
  EXPECT_EQ(first["_event"]["key"], "store_profile");
  EXPECT_EQ(first["_event"]["document"]["phone"], "1001");
}

TEST_F(StoreSteps, ARefusedCallEndsThePushAndLeavesItsEditUntouched) {
  for (int n = 1; n <= 3; ++n) save_profile(n, n - 1, "100" + std::to_string(n));
  shop.profile.script("sync_ux_operation_zip14", [](const json& body) -> std::optional<FakeReply> {
    if (body["_event"]["operation"] != op(3)) return std::nullopt;
    return FakeReply::error(400, "P0001", "Perfil bloqueado");
  });
  const std::string refusal = push(session, json::object());
  EXPECT_NE(refusal.find("HTTP 400"), std::string::npos) << refusal;
  // A refused call is not a conflict: the edit keeps its pending state and has no receipt, so it
  // is still in the queue.
  EXPECT_EQ(states(), "confirmed confirmed pending");
  EXPECT_EQ(text("SELECT coalesce(server_receipt,'-') FROM patch30_outbox WHERE operation='" + op(3) + "'"), "-");
  // Progress follows an answer that was recorded, so the third edit, whose call failed, adds no
  // report.
  EXPECT_EQ(phases, (std::vector<std::string>{"profile", "profile"}));
}

TEST_F(StoreSteps, WhoPushesAndWhichEventsWaitForTheCommonContract) {
  save_profile(1, 0, "1001");
  local_session::LocalSession cashier = session;
  cashier.admin = false;
  EXPECT_EQ(push(cashier, json::object()), "");
  put_user(operator_1, user_document("admin", {}));
  EXPECT_EQ(push(session, json::object()), "");
  EXPECT_TRUE(shop.profile.events().empty());
  EXPECT_EQ(states(), "pending");
  put_user(operator_1, user_document("admin", {"settings.manage"}));

  // Once a remote base is known an edit goes field by field, and such an event waits for the
  // snapshot to announce the contract; the plain edit after it (a new tax id) still goes.
  EXPECT_EQ(push(session, json::object()), "");
  shop.profile.set_profile_base({{"name", "LOJA CENTRO"}, {"phone", "1001"}}, 1);
  // This stores the base locally, which must happen before the next two saves if the first of them
  // is to go field by field. The answer is kept so that a later push can be given the announced
  // contract.
  const json announced = snapshot_step(session).answer;
  save_profile(2, 1, "2002");
  save_profile(3, 2, "2002", "12.345.678/0001-90");
  EXPECT_EQ(text("SELECT json_type(intent,'$.common_event') FROM patch30_outbox WHERE operation='" + op(2) + "'"),
            "object");
  EXPECT_EQ(text("SELECT coalesce(json_type(intent,'$.common_event'),'-') FROM patch30_outbox WHERE operation='" +
                 op(3) + "'"),
            "-");
  // Edit 2 is skipped, not treated as a failure, so edit 3 overtakes it. Edit 3 expects revision 2
  // while the cloud is still at 1, hence the conflict.
  EXPECT_EQ(push(session, json::object()), "");
  EXPECT_EQ(sent_operations(), (std::vector<std::string>{op(1), op(3)}));
  EXPECT_EQ(states(), "confirmed pending conflict");  // the cloud has not seen the edit it expects
  // Now edit 2 goes out and matches revision 1. Edit 3 is already in conflict and is not sent
  // again.
  EXPECT_EQ(push(session, announced), "");
  EXPECT_EQ(sent_operations(), (std::vector<std::string>{op(1), op(3), op(2)}));
  EXPECT_EQ(states(), "confirmed confirmed conflict");
  EXPECT_EQ(shop.profile.profile()["phone"], "2002");
  // No snapshot was taken since the base was stored at revision 1, so it is the confirmed edit
  // that moved the local base to 2.
  EXPECT_EQ(json::parse(remote_base())["remote_revision"], 2);
}

TEST_F(StoreSteps, AtMostAHundredEditsInOnePush) {
  for (int n = 1; n <= 130; ++n) save_profile(n, n - 1, std::to_string(n));
  EXPECT_EQ(push(session, json::object()), "");
  // 130 edits are queued and one push sends 100; the other 30 stay pending for a later push.
  EXPECT_EQ(shop.profile.events().size(), 100u);
  EXPECT_EQ(count("SELECT count(*) FROM patch30_outbox WHERE state='pending'"), 30);
}

TEST_F(StoreSteps, AnAnswerAfterTheSessionChangedIsNotRecorded) {
  save_profile(1, 0, "1001");
  // Closes the session while the call is under way, then returns nullopt so that the fake cloud
  // answers as usual. The push has to check the session again after the answer and before it
  // writes the result, so the row stays pending.
  shop.profile.script("sync_ux_operation_zip14", [this](const json&) -> std::optional<FakeReply> {
    local_session::close_local_session(*state.session_state);
    return std::nullopt;
  });
  EXPECT_EQ(push(session, json::object()), "Sessão encerrada ou operador alterado");
  EXPECT_EQ(states(), "pending");
}

class RetryProbe : public StoreSteps {
 protected:
  // The expected revision is fixed at 3, the number the probe must send as _expected. The state
  // can be "conflict" or "error", and rows in both states are asked about.
  void refused_preference(int operation, const std::string& key, const std::string& code,
                          const std::string& refused_state = "conflict") {
    db.prepare(
          "INSERT INTO ux_outbox(establishment_id,operation,operator,pref_key,expected_revision,document,state,"
          "last_error) VALUES(?1,?2,?3,?4,3,'{}',?5,?6)")
        .bind_all(store_a, op(operation), operator_1, key, refused_state, code)
        .run();
  }
  // Leaving out terminal_id gives the row this installation's own id. The lease starts at 99 so
  // that its reset to 0 on an allowed retry can be seen.
  void refused_quote(int operation, const std::string& action, const std::string& code,
                     const std::string& terminal_id = "") {
    db.exec("PRAGMA foreign_keys=OFF");
    db.prepare(
          "INSERT INTO pdv_operations(establishment_id,operation_id,terminal_id,operator_id,entity_kind,entity_id,"
          "expected_revision,action,before_document,after_document,state,lease_until,last_error) VALUES(?1,?2,"
          "coalesce(nullif(?3,''),(SELECT installation_id FROM installation_identity)),?4,'quote',?5,2,?6,'{}','{}',"
          "'error',99,?7)")
        .bind_all(store_a, op(operation), terminal_id, operator_1, "quote-" + std::to_string(operation), action, code)
        .run();
    db.exec("PRAGMA foreign_keys=ON");
  }
  std::string probe(const local_session::LocalSession& s) {
    const auto connection = connect();
    return failure_of([&] {
      retry_probe::probe_refused_operations(db, *state.database_gate, *state.session_state, s, store_a, connection);
    });
  }
  // Sorted, so the tests do not depend on the order in which the probes are sent.
  std::vector<std::string> asked() {
    std::vector<std::string> out;
    for (const auto& body : shop.profile.probes()) out.push_back(body["_operation"]);
    std::sort(out.begin(), out.end());
    return out;
  }
  std::string preference_row(int operation) {
    return text("SELECT state||'/'||coalesce(last_error,'-') FROM ux_outbox WHERE operation='" + op(operation) + "'");
  }
  std::string quote_row(int operation) {
    return text(
        "SELECT state||'/'||coalesce(last_error,'-')||'/'||lease_until FROM pdv_operations WHERE "
        "operation_id='" +
        op(operation) + "'");
  }
};

TEST_F(RetryProbe, TheCandidatesAndWhatAnAllowedOneBecomes) {
  refused_preference(1, "category:bebidas", "revision_conflict");
  refused_preference(2, "supplier:acme", "invalid_action", "error");
  refused_preference(3, "category:doces", "invalid_payload");  // a code only quotes retry on
  // This row has the same code and state as the first, but its key is neither a category nor a
  // supplier, so it is not asked about.
  refused_preference(4, "pricing", "revision_conflict");
  refused_quote(5, "quote_order", "invalid_payload");
  refused_quote(6, "quote", "revision_conflict", "another-terminal");
  refused_quote(7, "sale", "revision_conflict");
  refused_quote(8, "cancel_quote", "category_linked");
  // Of the three operations asked about, only 1 and 5 are allowed. Operation 2 is asked about too,
  // but keeps its state and its error.
  shop.profile.allow_retry(op(1));
  shop.profile.allow_retry(op(5));
  EXPECT_EQ(probe(session), "");
  EXPECT_EQ(asked(), (std::vector<std::string>{op(1), op(2), op(5)}));
  EXPECT_EQ(preference_row(1), "pending/-");
  EXPECT_EQ(preference_row(2), "error/invalid_action");
  // An allowed retry goes back to pending with its error cleared, and for a quote the lease drops
  // from 99 to 0.
  EXPECT_EQ(quote_row(5), "pending/-/0");
  const auto bodies = shop.profile.probes();
  const auto first = std::find_if(bodies.begin(), bodies.end(), [](const json& b) { return b["_operation"] == op(1); });
  EXPECT_EQ(*first, (json{{"_store", store_a},
                          {"_kind", "directory"},
                          {"_entity", "category:bebidas"},
                          {"_operation", op(1)},
                          {"_expected", 3}}));
}

TEST_F(RetryProbe, ACashierAsksOnlyAboutQuotes) {
  refused_preference(1, "category:bebidas", "revision_conflict");
  refused_quote(2, "quote", "invalid_action");
  local_session::LocalSession cashier = session;
  cashier.admin = false;
  EXPECT_EQ(probe(cashier), "");
  EXPECT_EQ(asked(), std::vector<std::string>{op(2)});
}

TEST_F(RetryProbe, OnlyAnAnswerNamingTheOperationWithRetryTrueChangesAnything) {
  // In turn: another operation's id, retry false, retry missing, retry as text instead of a
  // boolean, and an answer that is no object.
  const std::vector<json> answers = {
      {{"operation", op(9)}, {"retry", true}},
      {{"operation", op(1)}, {"retry", false}},
      {{"operation", op(1)}},
      {{"operation", op(1)}, {"retry", "true"}},
      json::array(),
  };
  refused_preference(1, "category:bebidas", "revision_conflict");
  for (const auto& answer : answers) {
    shop.profile.script("zip14_retry_probe", [answer](const json&) { return FakeReply::json(answer); });
    EXPECT_EQ(probe(session), "") << answer;
    // The row stays refused after each answer, which is what lets one row serve all five passes.
    EXPECT_EQ(preference_row(1), "conflict/revision_conflict") << answer;
  }
}

TEST_F(RetryProbe, ARefusedProbeEndsTheStep) {
  refused_quote(1, "quote", "invalid_action");
  refused_quote(2, "quote", "invalid_action");
  shop.profile.allow_retry(op(1));
  shop.profile.allow_retry(op(2));
  // Atomic because the fake cloud calls the handler, possibly on a thread other than the test's.
  std::atomic<int> calls = 0;
  shop.profile.script("zip14_retry_probe", [&calls](const json&) -> std::optional<FakeReply> {
    if (++calls == 2) return FakeReply::error(500, "XX000");
    return std::nullopt;
  });
  EXPECT_NE(probe(session).find("HTTP 500"), std::string::npos);
  // The failed call is counted as well: the first probe was allowed and the second got the 500.
  EXPECT_EQ(shop.profile.probes().size(), 2u);
  // The one allowed before the failure stays pending.
  EXPECT_EQ(count("SELECT count(*) FROM pdv_operations WHERE state='pending'"), 1);
}

}  // namespace
}  // namespace vexul::store_profile_steps_test
