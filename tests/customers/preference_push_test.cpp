// The batches the push sends, the cloud's answers to them (a confirmed store markup, a customer
// merged into its canonical record) and the comments put back to pending once their document is
// in the cloud.

#include "customers/customer_data.h"
#include "customers/preference_fixture.h"
#include "customers/ux_preferences.h"

#include <gtest/gtest.h>

namespace vexul::preference_push_test {
namespace {

using nlohmann::json;
using testing::failure_of;
using testing::store_a;
using testing::test_id;

// Both helpers work on store_a and turn results into plain strings, so a check can compare keys or
// refusal texts directly.
class Push : public testing::PreferenceStore {
 protected:
  // Keeps the keys in the order the batch gives them and hands a null filter on as it is. An
  // exception from the batch passes through, which the unreadable document at the end of the first
  // test relies on.
  std::vector<std::string> batch(const std::function<bool(const json&)>& eligible = nullptr) {
    std::vector<std::string> keys;
    for (const auto& event : ux_preferences::pending_preference_batch(db, store_a, eligible)) {
      keys.push_back(event["key"].get<std::string>());
    }
    return keys;
  }
  // An empty string means the answer was taken without a failure, which includes an answer that
  // changed nothing. Tests that care about the difference read the ux_outbox state afterwards.
  std::string receipt(const std::string& operation, const json& answer) {
    return failure_of([&] { ux_preferences::apply_preference_receipts(db, store_a, operation, answer); });
  }
};

TEST_F(Push, BatchesInQueueOrderHoldingYoungerChangesBack) {
  EXPECT_TRUE(batch().empty());
  // Each event gets a key of its own, so the rule that holds back a younger change of the same key
  // plays no part here. Starting at 1001 keeps the keys equally wide: k1001 to k1150.
  for (int n = 1; n <= 150; ++n) queue(test_id('b', n), "k" + std::to_string(1000 + n), "pending");
  auto first = ux_preferences::pending_preference_batch(db, store_a);
  ASSERT_EQ(first.size(), 100u);
  EXPECT_EQ(first.front()["key"], "k1001");
  EXPECT_EQ(first.back()["key"], "k1100");
  // The queued rows carry no terminal here, and the event leaves the field out instead of sending
  // it as null.
  EXPECT_FALSE(first.front().contains("terminal"));
  // Relies on a fresh queue whose sequence starts at 1: the first hundred rows are settled and
  // k1101 to k1150 remain, hence 50.
  db.exec("UPDATE ux_outbox SET state='synced' WHERE sequence<=100");
  EXPECT_EQ(batch().size(), 50u);

  // Passed-over events never fill the batch: the 51st and later ones of this store still come.
  int offered = 0;
  // The counter rises on every call, so the filter turns down the first ten events offered (k1101
  // to k1110) and later k1149: 50 - 10 - 1 = 39. The sum works out only if the filter is asked
  // once per event.
  const auto others = batch([&](const json& event) { return ++offered > 10 && event["key"] != "k1149"; });
  EXPECT_EQ(others.size(), 39u);
  // Settles what is left so the next batches show nothing but the keys queued below.
  db.exec("UPDATE ux_outbox SET state='synced'");

  queue(test_id('c', 1), "same", "pending");
  queue(test_id('c', 2), "same", "pending");
  // Two pending changes share the key, yet one comes out. The younger must wait, because the cloud
  // has to see the changes of one key in their order.
  EXPECT_EQ(batch(), std::vector<std::string>{"same"});
  // Only the older change is refused; c2 is still pending, so the empty batch shows that an error
  // blocks its key just as an unsent change does.
  db.exec("UPDATE ux_outbox SET state='error' WHERE operation='" + test_id('c', 1) + "'");
  EXPECT_TRUE(batch().empty()) << "an older refused change holds the younger back";

  // The exception to the rule above: an error row whose document has reprice_existing true does
  // not block its key. The key "same" is still held back, so "pricing" is the sole key expected.
  queue(test_id('c', 3), "pricing", "error", R"({"markup_basis_points":1,"reprice_existing":true})");
  queue(test_id('c', 4), "pricing", "pending", R"({"markup_basis_points":2})");
  EXPECT_EQ(batch(), std::vector<std::string>{"pricing"}) << "a refused repricing request holds nothing back";
  // One pending document that does not parse fails the whole call, so the pricing change that was
  // ready a moment ago is not returned either.
  queue(test_id('c', 5), "bad", "pending", "{nope");
  EXPECT_EQ(failure_of([&] { batch(); }), "Preferência inválida");
}

TEST_F(Push, AnswersMoveOnlyPendingChanges) {
  queue(test_id('b', 1), "printing", "pending");
  // The operation named inside the answer must be the one the receipt is applied for; b2 in an
  // answer for b1 is refused before the status matters.
  EXPECT_EQ(receipt(test_id('b', 1), {{"operation", test_id('b', 2)}, {"status", "accepted"}}),
            "Recibo de preferência inválido");
  // Here the operation matches, so the refusal comes from the status, which is not one the push
  // knows.
  EXPECT_EQ(receipt(test_id('b', 1), {{"operation", test_id('b', 1)}, {"status", "rejected"}}),
            "Resposta de preferência inválida");
  // A conflict is a valid answer, not a failure: the row takes the state "conflict" and the
  // answer's code becomes last_error.
  EXPECT_EQ(
      receipt(test_id('b', 1), {{"operation", test_id('b', 1)}, {"status", "conflict"}, {"code", "revision_conflict"}}),
      "");
  EXPECT_EQ(text("SELECT state||'/'||last_error FROM ux_outbox"), "conflict/revision_conflict");
  // A late or repeated answer must not fail the push, but it must not turn a conflict into a
  // synced change either.
  EXPECT_EQ(receipt(test_id('b', 1), {{"operation", test_id('b', 1)}, {"status", "accepted"}}), "");
  EXPECT_EQ(text("SELECT state FROM ux_outbox"), "conflict") << "a change no longer pending keeps its state";
  queue(test_id('b', 3), "printing", "pending");
  // A code that is a number does not spoil an accepted answer, and it is not stored: last_error
  // stays null, which coalesce shows as "-", giving "synced-".
  EXPECT_EQ(receipt(test_id('b', 3), {{"operation", test_id('b', 3)}, {"status", "accepted"}, {"code", 7}}), "");
  EXPECT_EQ(text("SELECT state||coalesce(last_error,'-') FROM ux_outbox WHERE operation='" + test_id('b', 3) + "'"),
            "synced-");
}

TEST_F(Push, AConfirmedStoreMarkup) {
  // A save with reprice_existing true leaves ux_preferences empty and only queues the request, so
  // the preference row read further down comes from the receipt.
  ASSERT_EQ(save("pricing", {{"markup_basis_points", 2500}, {"reprice_existing", true}}, 0, test_id('a', 1)), "");
  // The answer starts with two faults, revision 0 and a previous markup of 100001. The steps below
  // correct or add one value at a time, so each expected text has a single cause left once the
  // revision is right.
  json answer = {{"operation", test_id('a', 1)},
                 {"status", "accepted"},
                 {"revision", 0},
                 {"canonical_document", {{"markup_basis_points", 2500}, {"reprice_existing", true}}},
                 {"affected", 3},
                 {"preserved", 1},
                 {"invalid_cost", 0},
                 {"recorded_at", "2026-05-01T10:00:00.000Z"},
                 {"previous_markup_basis_points", 100001}};
  // With both faults present the revision is reported, so it is checked before the previous
  // markup. Revision 0 would mean nothing was stored, which a confirmed markup cannot have.
  EXPECT_EQ(receipt(test_id('a', 1), answer), "Revisão de markup inválida");
  answer["revision"] = 1;
  EXPECT_EQ(receipt(test_id('a', 1), answer), "Markup anterior inválido");
  // 100000 is the highest previous markup taken, since 100001 was refused just above. It stays in
  // the answer and turns up in the audit row at the end.
  answer["previous_markup_basis_points"] = 100000;
  // The cloud's document must equal the one queued with the operation: 2400 against the requested
  // 2500 is a different markup and may not be confirmed.
  answer["canonical_document"]["markup_basis_points"] = 2400;
  EXPECT_EQ(receipt(test_id('a', 1), answer), "Recibo de markup divergente");
  answer["canonical_document"]["markup_basis_points"] = 2500;
  answer["preserved"] = -1;
  EXPECT_EQ(receipt(test_id('a', 1), answer), "Total preservado inválido");
  answer["preserved"] = 1;
  EXPECT_EQ(text("SELECT state FROM ux_outbox"), "pending") << "each refusal wrote nothing";
  // The same operation can be answered again after four refusals because none of them touched the
  // queue. Now the preference, the audit and the queue state move together.
  EXPECT_EQ(receipt(test_id('a', 1), answer), "");
  EXPECT_EQ(text("SELECT revision||document FROM ux_preferences"),
            R"(1{"markup_basis_points":2500,"reprice_existing":true})");
  // The columns are joined without separators: after the document comes affected 3, then the time
  // 2026-05-01, which reads as "32026-05-01". All values are the cloud's; the local save alone
  // records a previous markup of 0, no affected products and an empty change list.
  EXPECT_EQ(text("SELECT before_document||affected||created_at||changes FROM pricing_audit"),
            R"({"markup_basis_points":100000}32026-05-01T10:00:00.000Z{"invalid_cost":0,"preserved":1})");
  EXPECT_EQ(text("SELECT state FROM ux_outbox"), "synced");
}

TEST_F(Push, ACustomerMergedIntoItsCanonicalRecord) {
  // The alias is the id this store gave the customer; the canonical id is the record the cloud
  // already had for the same person.
  const std::string alias = test_id('c', 1);
  const std::string canonical = test_id('c', 2);
  ASSERT_EQ(save("customer:" + alias,
                 {{"name", "ANA"}, {"phone", "11987654321"}, {"active", true}, {"auto_registration", true}}, 0,
                 test_id('a', 1)),
            "");
  // The cloud's name differs from the local one, which is allowed. The phone ends in 4322 where
  // the saved one ends in 4321, and that alone makes the receipt diverge.
  json answer = {{"operation", test_id('a', 1)},
                 {"status", "accepted"},
                 {"canonical_customer",
                  {{"id", canonical},
                   {"revision", 5},
                   {"document", {{"name", "ANA SOUZA"}, {"phone", "(11) 98765-4322"}, {"active", true}}}}}};
  EXPECT_EQ(receipt(test_id('a', 1), answer), "Recibo de cliente divergente") << "another phone";
  // The punctuation differs from the saved 11987654321 but the digits are the same, so the phones
  // match.
  answer["canonical_customer"]["document"]["phone"] = "(11) 98765-4321";
  // 5.0 equals 5 in value, yet it is held as a floating-point JSON number, and a revision must be
  // an integer.
  answer["canonical_customer"]["revision"] = 5.0;
  EXPECT_EQ(receipt(test_id('a', 1), answer), "Revisão inválida");
  answer["canonical_customer"]["revision"] = 5;
  EXPECT_EQ(receipt(test_id('a', 1), answer), "");
  // The alias row keeps the phone as the cloud wrote it, punctuation included, and the operation
  // that caused the merge.
  EXPECT_EQ(text("SELECT customer_id||'|'||phone||'|'||operation_id FROM customer_aliases"),
            canonical + "|(11) 98765-4321|" + test_id('a', 1));
  // group_concat runs over the whole table, so a leftover row under the alias id would show up as
  // a second entry. The same holds for the preference keys below.
  EXPECT_EQ(text("SELECT group_concat(id||':'||revision) FROM ux_customers"), canonical + ":5");
  EXPECT_EQ(text("SELECT group_concat(pref_key||':'||revision) FROM ux_preferences"), "customer:" + canonical + ":5");
  // Ids already handed out must go on working: looking up the old id leads to the canonical
  // customer.
  EXPECT_EQ(customer_data::resolve_customer_alias(db, store_a, alias), canonical);
}

TEST_F(Push, CommentsRetriedOncePerParentRevision) {
  const std::string customer = test_id('c', 3);
  const std::string order = test_id('d', 1);
  const std::string key = "operation_note:" + customer + ":order:" + order;
  db.prepare("INSERT INTO ux_customers(establishment_id,id,name) VALUES(?1,?2,'ANA')")
      .bind_all(store_a, customer)
      .run();
  // The order is bound to the customer through customer_id in its document. Its revision 3 is what
  // the retry remembers as the parent revision.
  db.prepare(
        "INSERT INTO pdv_heads(establishment_id,entity_kind,entity_id,revision,document) VALUES(?1,'order',?2,3,?3)")
      .bind_all(store_a, order,
                json{{"customer_id", customer}, {"items", json::array()}, {"payments", json::array()}}.dump())
      .run();
  // Two refused changes of one key. Only b1 goes back to pending; the check further down still
  // finds b2 in conflict.
  queue(test_id('b', 1), key, "error", R"({"text":"oi"})", 0, "invalid_note_binding");
  queue(test_id('b', 2), key, "conflict", R"({"text":"oi"})", 0, "invalid_note_binding");
  const auto retry = [&] { return ux_preferences::retry_note_dependencies(db, store_a); };
  EXPECT_EQ(retry(), 1u);
  // Reads the retry record afresh on each call. It counts on patch30_documents holding a single
  // row, which is also why a later retry has to replace that row.
  const auto stored = [&] { return json::parse(text("SELECT document FROM patch30_documents")); };
  EXPECT_EQ(stored()["parent_revision"], 3);
  EXPECT_EQ(stored()["previous"], nullptr);
  EXPECT_EQ(stored()["route"], "sync_ux_operation_note_v1");
  // This is the revision of the retry record itself, which rises by one per retry, and not the
  // order's revision 3 inside the document.
  EXPECT_EQ(count("SELECT revision FROM patch30_documents"), 1);

  // The record already names parent revision 3 and the order has not moved, so another try could
  // only be refused again. Without this stop the comment would circle between pending and error.
  db.exec("UPDATE ux_outbox SET state='error' WHERE operation='" + test_id('b', 1) + "'");
  EXPECT_EQ(retry(), 0u) << "refused again at the same revision";
  db.exec("UPDATE pdv_heads SET revision=4");
  EXPECT_EQ(retry(), 1u);
  EXPECT_EQ(count("SELECT revision FROM patch30_documents"), 2);
  // The earlier attempt is nested under "previous", so the record shows which parent revisions
  // have been tried: 4 now, 3 before.
  EXPECT_EQ(stored()["previous"]["parent_revision"], 3);
  EXPECT_EQ(text("SELECT state FROM ux_outbox WHERE operation='" + test_id('b', 2) + "'"), "conflict");

  // Refused for its key: once through the present route.
  db.exec("UPDATE ux_outbox SET state='error',last_error='invalid_key' WHERE operation='" + test_id('b', 1) + "'");
  EXPECT_EQ(retry(), 0u) << "already retried through sync_ux_operation_note_v1";
  // Makes the record look like one written without a route. The parent revision is still 4, so the
  // retry that follows is due to the route alone.
  db.exec("UPDATE patch30_documents SET document=json_remove(document,'$.route')");
  EXPECT_EQ(retry(), 1u);
  // A document that no longer belongs to the customer is left, without failing.
  db.exec("UPDATE ux_outbox SET state='error'");
  // The revision is raised along with the new customer_id so that the zero cannot be put down to
  // an unchanged parent. The key names customer c3 while the order now belongs to c9.
  db.exec("UPDATE pdv_heads SET revision=9,document=json_set(document,'$.customer_id','" + test_id('c', 9) + "')");
  EXPECT_EQ(retry(), 0u);
}

}  // namespace
}  // namespace vexul::preference_push_test
