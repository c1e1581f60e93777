// Saving a preference: the checks in their order, the replay of a repeated operation, the new
// revision with its derived rows and its queued change, and the rules that tell a key or a
// comment's dependencies still unsettled.

#include "customers/preference_fixture.h"
#include "customers/ux_preferences.h"

#include <gtest/gtest.h>

namespace vexul::preference_save_test {
namespace {

using nlohmann::json;
using testing::store_a;
using testing::test_id;

class Save : public testing::PreferenceStore {};

// A valid set of fields. Tests copy it and alter one thing, so a refusal can have only that cause.
const json fields = json::array({{{"key", "field1"}, {"kind", "text"}, {"label", "Placa"}},
                                 {{"key", "field2"}, {"kind", "text"}, {"label", "Km"}},
                                 {{"key", "field3"}, {"kind", "phone"}, {"label", "Telefone"}}});

TEST_F(Save, RevisionReplayAndTheRowsItQueues) {
  const std::string key = "shortcuts:" + std::string(testing::operator_1);
  const json six = {{"shortcuts", {"sale", "cash", "rapid", "order", "orders", "product"}}};
  const std::string operation = test_id('a', 1);
  // Nothing is stored yet, so the current revision is 0 and an expected 1 is out of date. The last
  // argument, false, leaves the queued change without a terminal, as the check for "none" below
  // shows.
  EXPECT_EQ(save(key, six, 1, operation, false), "Configuração mudou em outra janela; recarregue");
  // A negative revision and an operation that is no UUID get the same text, as both mean the
  // request itself is malformed.
  EXPECT_EQ(save(key, six, -1, operation, false), "Operação inválida");
  EXPECT_EQ(save(key, six, 0, "not-a-uuid", false), "Operação inválida");
  // The refusals above used this operation already; they left no trace of it, so it can still be
  // saved.
  EXPECT_EQ(save(key, six, 0, operation, false), "");
  // The stored revision is 1 by now, so the expected 0 would be stale for a new save. The repeated
  // operation has to be recognised before that check for a client to repeat a call whose answer it
  // lost.
  EXPECT_EQ(save(key, six, 0, operation, false), "") << "the same call again is a replay";
  EXPECT_EQ(count("SELECT count(*) FROM ux_outbox"), 1);
  EXPECT_EQ(text("SELECT revision||' '||document FROM ux_preferences WHERE pref_key LIKE 'shortcuts:%'"),
            std::string("1 ") + six.dump());

  // Another save moves the revision on; the first operation still replays without effect.
  const json other = {{"shortcuts", {"sale", "cash", "rapid", "order", "orders", "missing"}}};
  // Saved on top of revision 1, so the preference reaches 2 and a second change is queued.
  EXPECT_EQ(save(key, other, 1, test_id('a', 2), false), "");
  EXPECT_EQ(save(key, six, 0, operation, false), "");
  EXPECT_EQ(count("SELECT max(revision) FROM ux_preferences"), 2);
  json changed = six;
  // The altered list is the very one the preference now holds from the second save. It is still
  // refused, because a repeat is compared with what its own operation sent, not with the current
  // preference.
  changed["shortcuts"][5] = "missing";
  EXPECT_EQ(save(key, changed, 0, operation, false), "UUID já usado com outros dados");
  EXPECT_EQ(text("SELECT coalesce(terminal_id,'none') FROM ux_outbox ORDER BY sequence LIMIT 1"), "none");
  // Each queued change carries the revision it was saved on, 0 and then 1, which lets the cloud
  // notice a change made on an old base.
  EXPECT_EQ(text("SELECT group_concat(expected_revision||':'||state) FROM ux_outbox"), "0:pending,1:pending");
}

TEST_F(Save, ChecksBeforeTheReplay) {
  // A repeated comment whose document no longer belongs to its customer is refused, not replayed.
  const std::string customer = test_id('c', 1);
  const std::string order = test_id('d', 1);
  const std::string key = "operation_note:" + customer + ":order:" + order;
  put_preference("customer:" + customer, 1, R"({"name":"MARIA"})");
  db.prepare("INSERT INTO ux_customers(establishment_id,id,name) VALUES(?1,?2,'MARIA')")
      .bind_all(store_a, customer)
      .run();
  // This order has no customer_id, only a name. The name " maria " is accepted for the customer
  // MARIA, so blanks at the ends and letter case do not count.
  db.prepare(
        "INSERT INTO pdv_heads(establishment_id,entity_kind,entity_id,revision,document) VALUES(?1,'order',?2,1,?3)")
      .bind_all(store_a, order, R"({"customer":" maria ","items":[],"payments":[]})")
      .run();
  const std::string operation = test_id('a', 3);
  EXPECT_EQ(save(key, {{"text", "ligar amanhã"}}, 0, operation, false), "");
  // The order changes hands between two identical calls, so the only difference the second one can
  // meet is the binding.
  db.prepare("UPDATE pdv_heads SET document=?2 WHERE establishment_id=?1")
      .bind_all(store_a, R"({"customer":"JOSÉ","items":[],"payments":[]})")
      .run();
  // Were the replay looked up first, this would return an empty string as the repeated shortcuts
  // save does. The binding check has to run before it.
  EXPECT_EQ(save(key, {{"text", "ligar amanhã"}}, 0, operation, false), "A operação não pertence a este cliente");
}

TEST_F(Save, CustomFieldKindsAfterTheDocumentRules) {
  EXPECT_EQ(save("settings", {{"fields", fields}}), "");
  // Swaps the kinds of the first and third field, so the phone is no longer last. The message
  // numbers the fields 2, 3 and 4, which are field1, field2 and field3 here.
  json phone_first = fields;
  phone_first[0]["kind"] = "phone";
  phone_first[2]["kind"] = "text";
  EXPECT_EQ(save("settings", {{"fields", phone_first}}, 1), "Campos 2/3 são texto livre e campo 4 é TELEFONE");
  // The kind is still phone; the label alone causes the refusal.
  json relabelled = fields;
  relabelled[2]["label"] = "Celular";
  EXPECT_EQ(save("settings", {{"fields", relabelled}}, 1), "Campos 2/3 são texto livre e campo 4 é TELEFONE");
  // The label is compared without regard to case. The expected revision is still 1, since the two
  // refused saves changed nothing.
  relabelled[2]["label"] = "telefone";
  EXPECT_EQ(save("settings", {{"fields", relabelled}}, 1), "");
}

TEST_F(Save, DerivedRowsOfEachKey) {
  const std::string supplier = test_id('f', 1);
  const std::string category = test_id('f', 2);
  // Name, address and notes go in as small letters and are stored in capitals, except for the
  // e-mail address inside the notes, which keeps its spelling.
  EXPECT_EQ(
      save("supplier:" + supplier,
           {{"name", "acme"}, {"deleted", false}, {"address", "rua das flores, 10"}, {"notes", "ana@acme.com ok"}}),
      "");
  // The keys come out in alphabetical order because the JSON library sorts them, not in the order
  // they were passed.
  EXPECT_EQ(text("SELECT document FROM ux_preferences WHERE pref_key LIKE 'supplier:%'"),
            R"({"address":"RUA DAS FLORES, 10","deleted":false,"name":"ACME","notes":"ana@acme.com OK"})");
  EXPECT_EQ(count("SELECT count(*) FROM categories"), 0) << "a supplier writes no category row";
  EXPECT_EQ(save("category:" + category, {{"name", "bebidas"}, {"deleted", true}}), "");
  EXPECT_EQ(text("SELECT name FROM categories"), "BEBIDAS") << "a deleted category keeps its row";
  // Counts the supplier and the category saves. Saved without the false argument, a change carries
  // this installation's id as its terminal.
  EXPECT_EQ(count("SELECT count(*) FROM ux_outbox WHERE terminal_id=(SELECT installation_id FROM "
                  "installation_identity)"),
            2);

  // The store's name is held in two places, and the save has to update the terminal binding as
  // well as the preference.
  EXPECT_EQ(save("store_profile", {{"name", "Loja Nova"}}), "");
  EXPECT_EQ(text("SELECT name FROM terminal_bindings"), "Loja Nova");

  const std::string customer = test_id('c', 2);
  // An empty phone and an inactive customer are both allowed. Without person_type the name stays
  // in small letters.
  EXPECT_EQ(save("customer:" + customer, {{"name", "ana"}, {"phone", ""}, {"active", false}}), "");
  EXPECT_EQ(text("SELECT name||'|'||phone||'|'||active||'|'||revision||'|'||document FROM ux_customers"),
            R"(ana||0|1|{"active":false,"name":"ana","phone":""})")
      << "without a person type the document is kept as sent";
  // With person_type present the same name is stored as ANA and the phone as bare digits. The
  // customer row follows the preference's revision, now 2.
  EXPECT_EQ(save("customer:" + customer,
                 {{"name", "ana"}, {"phone", "(11) 98765-4321"}, {"active", true}, {"person_type", "PF"}}, 1),
            "");
  EXPECT_EQ(text("SELECT name||'|'||phone||'|'||revision FROM ux_customers"), "ANA|11987654321|2");
}

TEST_F(Save, BlockedChangesAndDuplicatesInTheirOrder) {
  const std::string a = test_id('c', 3);
  const std::string b = test_id('c', 4);
  // This customer is inactive on purpose: the duplicate found below shows that inactive records
  // still reserve their phone.
  const json ana = {{"name", "Ana"}, {"phone", "11987654321"}, {"active", false}};
  EXPECT_EQ(save("customer:" + a, ana), "");
  // A refused change makes the key of b blocked, so the next save breaks two rules at once and
  // reveals which is reported first.
  queue(test_id('b', 1), "customer:" + b, "error", "{}", 0, "revision_conflict");
  const json bia = {{"name", "Bia"}, {"phone", "(11) 98765-4321"}, {"active", true}};
  EXPECT_EQ(save("customer:" + b, bia),
            "Cliente já cadastrado com este telefone ou documento. Selecione o cadastro existente.")
      << "the duplicate before the blocked text";
  // The empty phone matches no other customer, which removes the duplicate and leaves the blocked
  // key as the reason.
  EXPECT_EQ(save("customer:" + b, {{"name", "Bia"}, {"phone", ""}, {"active", true}}),
            "Alteração em conflito: revise antes de salvar novamente");
  // The phone is found in the store, but on the record being saved, so it must not count as a
  // duplicate.
  EXPECT_EQ(save("customer:" + a, ana, 1), "") << "a customer saved again with its own phone";
}

TEST_F(Save, StoreMarkupChangesAndRepricingRequests) {
  EXPECT_EQ(save("pricing", {{"markup_basis_points", 2500}, {"reprice_existing", true}}), "");
  EXPECT_EQ(count("SELECT count(*) FROM ux_preferences"), 0) << "a repricing request changes no preference";
  // The audit row exists as soon as the request is made: previous markup 0 because none was
  // stored, new markup 2500, and no affected products or changes until the cloud answers.
  EXPECT_EQ(text("SELECT before_document||'|'||markup_basis_points||'|'||affected||'|'||changes FROM pricing_audit"),
            R"({"markup_basis_points":0}|2500|0|[])");
  EXPECT_EQ(count("SELECT count(*) FROM ux_outbox WHERE terminal_id IS NOT NULL"), 1);
  // Only one repricing request may be waiting. The expected revision is still 0 and correct, so
  // the refusal is due to the pending request alone.
  EXPECT_EQ(save("pricing", {{"markup_basis_points", 3000}, {"reprice_existing", true}}),
            "Aguarde a confirmação da atualização de preços anterior.");
  // A refused repricing request neither blocks the key nor dirties it.
  db.exec("UPDATE ux_outbox SET state='error',last_error='x'");
  EXPECT_FALSE(ux_preferences::key_has_unsettled_operations(db, store_a, "pricing", "blocked"));
  // With reprice_existing false this is an ordinary change: it writes the preference at once, at
  // revision 1, despite the refused request on the same key.
  EXPECT_EQ(save("pricing", {{"markup_basis_points", 1500}, {"reprice_existing", false}}), "");
  EXPECT_EQ(text("SELECT revision||document FROM ux_preferences"),
            R"(1{"markup_basis_points":1500,"reprice_existing":false})");
  // Turns only the ordinary change into an error. Unlike a refused repricing request, it does
  // block the key.
  db.exec("UPDATE ux_outbox SET state='error' WHERE pref_key='pricing' AND state='pending'");
  EXPECT_TRUE(ux_preferences::key_has_unsettled_operations(db, store_a, "pricing", "blocked"));
  // The expected revision 1 is the current one, so the refusal cannot come from a stale revision.
  EXPECT_EQ(save("pricing", {{"markup_basis_points", 1}}, 1),
            "Alteração em conflito: revise antes de salvar novamente");
}

TEST_F(Save, ACommentIsDirtyWhileItsDocumentOrCustomerIs) {
  const std::string customer = test_id('c', 5);
  const std::string sale = test_id('d', 2);
  const std::string key = "operation_note:" + customer + ":sale:" + sale;
  // The sale has an unsynced operation but neither a head nor a customer row is created, so the
  // answer depends on what is queued and not on the documents themselves.
  db.prepare(
        "INSERT INTO pdv_operations(establishment_id,operation_id,terminal_id,operator_id,entity_kind,entity_id,"
        "expected_revision,action,before_document,after_document,state) VALUES(?1,?2,(SELECT installation_id FROM "
        "installation_identity),'o','sale',?3,0,'sale','{}','{}','pending')")
      .bind_all(store_a, test_id('b', 9), sale)
      .run();
  EXPECT_TRUE(ux_preferences::note_dependency_dirty(db, store_a, key));
  db.exec("UPDATE pdv_operations SET state='synced'");
  EXPECT_FALSE(ux_preferences::note_dependency_dirty(db, store_a, key));
  // The sale is settled by now, so this shows the customer as a cause of its own. A comment sent
  // ahead of either would refer to something the cloud does not have yet.
  queue(test_id('b', 10), "customer:" + customer, "pending");
  EXPECT_TRUE(ux_preferences::note_dependency_dirty(db, store_a, key));
  // A malformed key fails instead of answering false, which a caller would read as ready to send.
  EXPECT_EQ(testing::failure_of([&] { ux_preferences::note_dependency_dirty(db, store_a, "operation_note:x"); }),
            "Vínculo de comentário inválido");
}

}  // namespace
}  // namespace vexul::preference_save_test
