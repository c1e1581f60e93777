// The review of a refused customer or comment change: the cloud's copy kept as the remote base,
// each preview refusal, the resolution with its record and digests, and its replay.

#include "customers/ux_recovery.h"
#include "customers/preference_fixture.h"
#include "customers/ux_preferences.h"
#include "support/text.h"

#include <gtest/gtest.h>

namespace vexul::ux_recovery_test {
namespace {

using nlohmann::json;
using testing::failure_of;
using testing::operator_1;
using testing::refusal_of;
using testing::store_a;
using testing::test_id;

class Review : public testing::PreferenceStore {
 protected:
  const std::string customer = test_id('c', 1);
  // Built from the member above it; members are initialised in the order they are declared, so the
  // two must not be swapped.
  const std::string key = "customer:" + customer;

  // Leaving out the last argument records a base for the fixture's customer. An empty result means
  // the call did not fail, even where it stored nothing.
  std::string record(std::int64_t revision, const json& document, const std::string& on = "") {
    return refusal_of(
        [&] { ux_recovery::record_ux_remote_base(db, store_a, on.empty() ? key : on, revision, document); });
  }
  std::string preview_refusal() {
    return refusal_of([&] { ux_recovery::preview_ux_conflict(db, store_a, key); });
  }
  // The commit is reached only if the resolution returns normally; a refusal leaves the block
  // before it. Tests can therefore check that a refused request wrote nothing.
  std::string resolve(const json& request, bool admin = true) {
    return failure_of([&] {
      sqlite::Transaction transaction(db);
      ux_recovery::resolve_ux_conflict(db, store_a, operator_1, admin, key, request);
      transaction.commit();
    });
  }
  // A customer saved here at revision 1 and refused by the cloud, which holds revision 3.
  void refused_customer() {
    put_preference(key, 1, R"({"active":false,"name":"ANA","phone":""})");
    db.prepare("INSERT INTO ux_customers(establishment_id,id,name,active) VALUES(?1,?2,'ANA',0)")
        .bind_all(store_a, customer)
        .run();
    // The change was made on revision 1, and revision_conflict is the refusal that a review can
    // settle. The document text matters to the byte, since its digest is checked later.
    queue(test_id('b', 1), key, "conflict", R"({"active":false,"name":"ANA","phone":""})", 1, "revision_conflict");
    // The cloud's copy carries deleted, deleted_at, id and revision besides the plain fields, to
    // show what a reactivation does with them. A failing ASSERT here ends only this helper, not
    // the test that called it.
    ASSERT_EQ(record(3, {{"name", "ANA MARIA"},
                         {"phone", "11987654321"},
                         {"active", false},
                         {"deleted", true},
                         {"deleted_at", "2026-01-01T00:00:00.000Z"},
                         {"id", customer},
                         {"revision", 3}}),
              "");
  }
  // The request that fits the state set up above: local revision 1, remote revision 3 and the
  // refused operation as its source. Tests copy it and change one field.
  json request() {
    return {{"confirmed", true},   {"operation", test_id('a', 1)}, {"source_operation", test_id('b', 1)},
            {"local_revision", 1}, {"remote_revision", 3},         {"action", "reactivate"}};
  }
};

TEST_F(Review, TheRemoteBaseMovesForwardOnly) {
  EXPECT_EQ(record(2, {{"name", "A"}}), "");
  // Snapshots may arrive out of order, so an older one is passed over silently and does not count
  // as an error.
  EXPECT_EQ(record(1, {{"name", "older"}}), "") << "a lower revision leaves the stored base";
  EXPECT_EQ(record(2, {{"name", "A"}}), "");
  // One revision can stand for only one content. The same document at revision 2 was accepted
  // again just before; a different one is refused.
  EXPECT_EQ(record(2, {{"name", "B"}}), "Cadastro remoto mudou sem revisão");
  EXPECT_EQ(text("SELECT revision||document FROM patch30_documents"), R"(2{"document":{"name":"A"},"revision":2})");
  EXPECT_EQ(record(-1, {{"name", "A"}}), "Snapshot de cadastro inválido");
  EXPECT_EQ(record(4, nullptr), "Snapshot de cadastro inválido");
  // Revision 0 gets past the snapshot check and is stopped by the table's own constraint. Another
  // customer is used because the first has base 2, where a lower revision would simply be skipped.
  // Only the first 23 characters are compared, the fixed part of SQLite's message.
  EXPECT_EQ(record(0, {{"name", "A"}}, "customer:" + test_id('c', 2)).substr(0, 23), "CHECK constraint failed");
  // The null document was refused for a customer key above, so here the key must be looked at
  // first.
  EXPECT_EQ(record(5, nullptr, "settings"), "") << "not a reviewable key: nothing kept";
  // Stores the base's revision as a string. It cannot be compared with the new one, so the call
  // fails instead of overwriting the record.
  db.exec("UPDATE patch30_documents SET document='{\"revision\":\"2\"}'");
  EXPECT_EQ(record(2, {{"name", "A"}}), "Revisão remota inválida");
}

TEST_F(Review, ReviewableKeys) {
  const std::string c = test_id('c', 9);
  EXPECT_TRUE(ux_recovery::is_reviewable_key("customer:" + c));
  EXPECT_TRUE(ux_recovery::is_reviewable_key("operation_note:" + c + ":sale:" + c));
  // The kind in the key must be in small letters, a further segment is not tolerated, and the id
  // has to be a full UUID.
  EXPECT_FALSE(ux_recovery::is_reviewable_key("operation_note:" + c + ":SALE:" + c));
  EXPECT_FALSE(ux_recovery::is_reviewable_key("operation_note:" + c + ":sale:" + c + ":x"));
  EXPECT_FALSE(ux_recovery::is_reviewable_key("customer:abc"));
}

TEST_F(Review, EachPreviewRefusal) {
  EXPECT_EQ(failure_of([&] { ux_recovery::preview_ux_conflict(db, store_a, "settings"); }),
            "Somente cadastros de clientes e comentários podem ser revisados aqui");
  // Used twice, since a review needs exactly one unsynced change: at the start there is none, and
  // at the end there are two.
  const std::string pending =
      "Há operações anteriores pendentes. Aguarde a sincronização antes de revisar este cadastro";
  EXPECT_EQ(preview_refusal(), pending) << "nothing unsynced";
  // From here each step removes the cause of the refusal before it, so the checks are met one
  // after another in the order they run.
  queue(test_id('b', 1), key, "error", "{}", 1, "invalid_key");
  EXPECT_EQ(preview_refusal(),
            "A operação anterior foi recusada pela Central. Aguarde a sincronização desta atualização. Se persistir, "
            "será necessária uma versão compatível da Central. O texto local foi preservado.");
  // A refusal code with no text of its own is shown at the end of the message; where there is
  // none, as for the pending change next, the state takes its place.
  db.exec("UPDATE ux_outbox SET last_error='customer_locked'");
  EXPECT_EQ(preview_refusal(), "Esta pendência precisa ser conferida antes de tentar novamente: customer_locked");
  db.exec("UPDATE ux_outbox SET state='pending',last_error=NULL");
  EXPECT_EQ(preview_refusal(), "Esta pendência precisa ser conferida antes de tentar novamente: pending");
  // This is the code that lets the review go on. What stops it now is that no copy from the cloud
  // has been recorded.
  db.exec("UPDATE ux_outbox SET state='conflict',last_error='revision_conflict'");
  EXPECT_EQ(preview_refusal(),
            "Conecte e aguarde a sincronização para consultar a revisão atual da Central. Os dados locais foram "
            "preservados.");
  // The refused change was made on revision 1, so a base at 1 cannot be what it conflicted with;
  // it must be at least 2.
  EXPECT_EQ(record(1, {{"name", "A"}}), "");
  EXPECT_EQ(preview_refusal(),
            "A revisão atual da Central ainda não foi recebida. Aguarde a sincronização e tente revisar novamente")
      << "a base no newer than the refused change";
  EXPECT_EQ(record(2, {{"name", "A"}}), "");
  EXPECT_EQ(preview_refusal(), "Query returned no rows") << "no local record";
  // With two refused changes it would be unclear which one the review settles, so this is reported
  // ahead of the local record that is not there.
  queue(test_id('b', 2), key, "error", "{}", 1, "revision_conflict");
  EXPECT_EQ(preview_refusal(), pending) << "two refused changes";
}

TEST_F(Review, ResolvingAReactivationAndItsReplay) {
  refused_customer();
  // The preview supplies the three values a request must repeat: both revisions and the source
  // operation.
  const json preview = ux_recovery::preview_ux_conflict(db, store_a, key);
  EXPECT_EQ(preview["kind"], "customer");
  EXPECT_EQ(preview["local_revision"], 1);
  EXPECT_EQ(preview["remote_revision"], 3);
  EXPECT_EQ(preview["source_operation"], test_id('b', 1));

  json stale = request();
  // The record is at revision 1. A request that names another was prepared from a different state
  // and must not overwrite it.
  stale["local_revision"] = 2;
  EXPECT_EQ(resolve(stale), "O cadastro mudou durante a conferência. Abra a revisão novamente");
  json unconfirmed = request();
  // The text "true" is not the boolean true, and only the latter counts as a confirmation.
  unconfirmed["confirmed"] = "true";
  EXPECT_EQ(resolve(unconfirmed), "Confirme a revisão antes de salvar");
  json wrong_action = request();
  // "note" is an action for comments; for a customer key it is not valid.
  wrong_action["action"] = "note";
  EXPECT_EQ(resolve(wrong_action), "Ação de revisão inválida");
  EXPECT_EQ(count("SELECT count(*) FROM ux_outbox"), 1) << "a refusal writes nothing";

  ASSERT_EQ(resolve(request()), "");
  // The cloud's name and phone with active set and deleted cleared; deleted_at, id and revision
  // are left out of the new document.
  const std::string replacement = R"({"active":true,"deleted":false,"name":"ANA MARIA","phone":"11987654321"})";
  // The new revision is the cloud's 3 plus 1, not the local 1 plus 1, so it follows on from what
  // the cloud holds.
  EXPECT_EQ(text("SELECT revision||document FROM ux_preferences"), "4" + replacement);
  // Reads as revision 4 followed by active 1.
  EXPECT_EQ(text("SELECT revision||active FROM ux_customers"), "41");
  // The replacement is queued as a change made on revision 3, the revision the cloud has, so the
  // same conflict should not arise again.
  EXPECT_EQ(text("SELECT expected_revision||state||document FROM ux_outbox WHERE operation='" + test_id('a', 1) + "'"),
            "3pending" + replacement);
  // The scope has to be named because the remote base is kept in this table too.
  const json record = json::parse(text("SELECT document FROM patch30_documents WHERE scope='ux_conflict_resolution'"));
  // The digests tie the record to the exact text of the refused change and of its replacement; a
  // record whose texts have changed no longer counts.
  EXPECT_EQ(record["source_sha256"], text::sha256_hex_text(R"({"active":false,"name":"ANA","phone":""})"));
  EXPECT_EQ(record["replacement_sha256"], text::sha256_hex_text(replacement));
  EXPECT_EQ(record["remote_revision"], 3);
  EXPECT_EQ(record["request"], request());
  EXPECT_EQ(record["actor"], operator_1);
  // The record is looked up by the refused operation, not by the replacement a1.
  EXPECT_TRUE(ux_recovery::load_ux_conflict_resolution(db, store_a, test_id('b', 1)));

  // The revisions have moved on to 4, so checked as new the request would be stale. It is
  // recognised as already settled, and the queue stays at two rows.
  EXPECT_EQ(resolve(request()), "") << "the same request again";
  EXPECT_EQ(count("SELECT count(*) FROM ux_outbox"), 2);
  json other = request();
  // Only the operation differs, but a conflict that has been settled cannot be settled a second
  // time under another operation.
  other["operation"] = test_id('a', 2);
  EXPECT_EQ(resolve(other), "A revisão já foi confirmada com outros dados. Recarregue o cadastro");

  // The settled source counts nowhere; once the replacement is synced the key is clean.
  EXPECT_EQ(ux_preferences::read_ux_settings(db, store_a, operator_1, "Loja")["conflicts"], 0);
  // The source no longer counts, so what keeps the key dirty is the replacement, still pending.
  EXPECT_TRUE(ux_preferences::key_has_unsettled_operations(db, store_a, key, "dirty"));
  db.exec("UPDATE ux_outbox SET state='synced' WHERE operation='" + test_id('a', 1) + "'");
  EXPECT_FALSE(ux_preferences::key_has_unsettled_operations(db, store_a, key, "dirty"));
  // Put back to pending, the source is an ordinary unsynced change again.
  db.exec("UPDATE ux_outbox SET state='pending' WHERE operation='" + test_id('b', 1) + "'");
  EXPECT_FALSE(ux_recovery::load_ux_conflict_resolution(db, store_a, test_id('b', 1)));
}

TEST_F(Review, AResolutionRecordOnlyCountsWhileItMatches) {
  refused_customer();
  ASSERT_EQ(resolve(request()), "");
  const std::string source = test_id('b', 1);
  const auto resolved = [&] { return ux_recovery::load_ux_conflict_resolution(db, store_a, source); };
  ASSERT_TRUE(resolved());
  // Altering the replacement's queued text is enough to void the resolution; the record itself is
  // untouched.
  db.exec("UPDATE ux_outbox SET document='{}' WHERE operation='" + test_id('a', 1) + "'");
  EXPECT_FALSE(resolved()) << "the replacement's digest";
  // Restoring the exact text makes the record count again, so validity is worked out at each
  // lookup and not remembered.
  db.exec("UPDATE ux_outbox SET document='" +
          std::string(R"({"active":true,"deleted":false,"name":"ANA MARIA","phone":"11987654321"})") +
          "' WHERE operation='" + test_id('a', 1) + "'");
  ASSERT_TRUE(resolved());
  // Both digests still match here. The store named inside the record must agree as well, whatever
  // row it sits in.
  db.exec("UPDATE patch30_documents SET document=json_set(document,'$.store','" + std::string(testing::store_b) +
          "') WHERE scope='ux_conflict_resolution'");
  EXPECT_FALSE(resolved()) << "a record of another store";
}

TEST_F(Review, ACommentKeepsTheConfirmedText) {
  const std::string order = test_id('d', 1);
  const std::string note = "operation_note:" + customer + ":order:" + order;
  db.prepare("INSERT INTO ux_customers(establishment_id,id,name) VALUES(?1,?2,'ANA')")
      .bind_all(store_a, customer)
      .run();
  db.prepare(
        "INSERT INTO pdv_heads(establishment_id,entity_kind,entity_id,revision,document) VALUES(?1,'order',?2,1,?3)")
      .bind_all(store_a, order,
                json{{"customer_id", customer}, {"items", json::array()}, {"payments", json::array()}}.dump())
      .run();
  put_preference(note, 1, R"({"text":"meu texto"})");
  // This change was made on revision 0 and the cloud's copy is at 2, which is newer, so the review
  // is open.
  queue(test_id('b', 3), note, "error", R"({"text":"meu texto"})", 0, "revision_conflict");
  ASSERT_EQ(record(2, {{"text", "texto da central"}}, note), "");
  const json preview = ux_recovery::preview_ux_conflict(db, store_a, note);
  EXPECT_EQ(preview["kind"], "note");
  EXPECT_EQ(preview["remote_document"], (json{{"text", "texto da central"}}));
  json request = {{"confirmed", true},   {"operation", test_id('a', 3)}, {"source_operation", test_id('b', 3)},
                  {"local_revision", 1}, {"remote_revision", 2},         {"action", "note"}};
  // Captures the request by reference, so the text added below reaches the second attempt. The
  // false says the operator is no administrator, which does not stop the review of a comment.
  const auto attempt = [&] {
    return failure_of([&] { ux_recovery::resolve_ux_conflict(db, store_a, operator_1, false, note, request); });
  };
  EXPECT_EQ(attempt(), "Comentário ausente");
  // The text is the one the operator confirmed and is required even if it equals the local one. It
  // wins over the cloud's text, and the comment is stored at revision 3, the cloud's 2 plus 1.
  request["text"] = "meu texto";
  EXPECT_EQ(attempt(), "");
  EXPECT_EQ(text("SELECT revision||document FROM ux_preferences WHERE pref_key='" + note + "'"),
            R"(3{"text":"meu texto"})");
}

}  // namespace
}  // namespace vexul::ux_recovery_test
