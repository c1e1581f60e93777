// The local side of the product administration sync: a pulled record checked and cached unless a
// local edit is unsettled, that edit laid over the catalogue row, the edits that may be sent now,
// and the cloud's answer to one sent edit with its stock receipt.
#include "catalog/product_admin_sync.h"

#include "catalog/product_admin_read.h"
#include "product_admin_fixture.h"

#include <gtest/gtest.h>

#include <functional>

namespace vexul::product_admin {
namespace {

using nlohmann::json;
using testing::id;
using testing::operation;
using testing::operator_1;
using testing::product_document;
using testing::store_a;
using testing::store_b;

// A pulled record the checks accept.
json remote(int n, std::int64_t revision, const std::string& name = "Remoto") {
  // The members from cost_cents to stock_quantity are ones a pulled record may not lack. A price
  // and the stock flag are left out on purpose, so a test that needs them adds them itself.
  return {{"id", id(n)},
          {"establishment_id", store_a},
          {"admin_revision", revision},
          {"name", name},
          {"cost_cents", 400},
          {"minimum_quantity", 0},
          {"notes", ""},
          {"photo_path", nullptr},
          {"created_at", "2026-01-01T00:00:00.000Z"},
          {"storage_location", ""},
          {"version", 1},
          {"stock_quantity", 0}};
}

// Wraps the calls under test so that each gives back its error text, where the empty text means it
// went through. The tests can then compare refusals word for word.
class ProductAdminSyncTest : public testing::ProductAdminFixture {
 protected:
  // The establishment passed in is always store_a, so a record that names store_b, or names none,
  // is refused as foreign.
  std::string pull(const json& record) {
    return error_of([&] { apply_remote_product_admin_row(db, store_a, record); });
  }
  // Reads the revision column, not the admin_revision inside the cached document. The two can
  // differ, since some tests raise the column alone.
  std::int64_t cached_revision(int n) {
    return count("SELECT revision FROM product_admin_cache WHERE id='" + id(n) + "'");
  }
  // The pending edits selected now, by operation number.
  std::vector<std::string> selected() {
    // Keeps the order in which the edits were selected, so comparisons with this list check the
    // queue order as well as the membership.
    std::vector<std::string> operations;
    for (const auto& event : next_pending_product_admin_ops(db, store_a)) operations.push_back(event["operation"]);
    return operations;
  }
  // The event is one handed out by the selection, at times altered by the test, and the reply
  // stands for what the cloud said about it.
  std::string answer(const json& event, const json& reply) {
    return error_of([&] { apply_product_admin_receipt(db, store_a, event, reply); });
  }
  std::string state_of(int operation_n) {
    // The coalesce keeps a null error apart from an empty one: an untouched edit reads
    // "pending/<null>", while one answered without a code reads "synced/".
    return text("SELECT state||'/'||coalesce(last_error,'<null>') FROM product_admin_outbox WHERE operation='" +
                operation(operation_n) + "'");
  }
};

// Each case changes one member of a valid record, so the refusal can only come from that member. A
// refused record must leave the cache empty, and an accepted one must leave exactly one row.
TEST_F(ProductAdminSyncTest, APulledRecordIsCheckedBeforeAnythingIsStored) {
  struct Case {
    const char* member;
    std::optional<json> value;  // none: removed
    const char* refusal;
  };
  // Types count as well as values: 7.0 parses as a floating-point number and "7" as text, so
  // neither passes for a revision, while the integer 0 is the lowest one accepted.
  const Case cases[] = {
      {"id", std::nullopt, "Produto remoto inválido"},
      {"id", json(5), "Produto remoto inválido"},
      {"id", json("produto"), "Identidade inválida"},
      {"establishment_id", json(store_b), "Cadastro remoto fora do estabelecimento"},
      {"establishment_id", std::nullopt, "Cadastro remoto fora do estabelecimento"},
      {"admin_revision", json(-1), "Cadastro remoto fora do estabelecimento"},
      {"admin_revision", json::parse("7.0"), "Cadastro remoto fora do estabelecimento"},
      {"admin_revision", json("7"), "Cadastro remoto fora do estabelecimento"},
      {"admin_revision", std::nullopt, "Cadastro remoto fora do estabelecimento"},
      {"cost_cents", std::nullopt, "Cadastro completo remoto inválido"},
      {"minimum_quantity", std::nullopt, "Cadastro completo remoto inválido"},
      {"notes", std::nullopt, "Cadastro completo remoto inválido"},
      {"photo_path", std::nullopt, "Cadastro completo remoto inválido"},
      {"created_at", std::nullopt, "Cadastro completo remoto inválido"},
      {"storage_location", std::nullopt, "Cadastro completo remoto inválido"},
      {"version", std::nullopt, "Cadastro completo remoto inválido"},
      {"stock_quantity", std::nullopt, "Cadastro completo remoto inválido"},
      {"admin_revision", json(0), ""},
      {"cost_cents", json(nullptr), ""},  // present with any value
      {"name", std::nullopt, ""},         // the document's own members are not checked here
  };
  for (const auto& c : cases) {
    // Accepted cases do store a row. Undoing each case gives the next one an empty cache, without
    // which the row counts would depend on the order of the table.
    db.exec("SAVEPOINT one_case");
    json record = remote(1, 3);
    if (c.value) record[c.member] = *c.value;
    else record.erase(c.member);
    EXPECT_EQ(pull(record), c.refusal) << c.member;
    // The first character of an empty refusal is the terminating zero, which counts as false, so a
    // case without a refusal expects one cached row.
    EXPECT_EQ(count("SELECT count(*) FROM product_admin_cache"), *c.refusal ? 0 : 1) << c.member;
    db.exec("ROLLBACK TO one_case");
    // ROLLBACK TO undoes the changes but leaves the savepoint open. The release closes it, so that
    // savepoints do not pile up from case to case.
    db.exec("RELEASE one_case");
  }
  // The record itself must be an object: an array gets the same refusal as an object without an
  // id.
  EXPECT_EQ(pull(json::array()), "Produto remoto inválido");
}

// The cached revision is a lower bound. With 7 in the cache, another 7 replaces it, and once the
// cache stands at 8 a 7 is dropped along with its stock flag.
TEST_F(ProductAdminSyncTest, ARecordReplacesTheCacheFromItsRevisionOnAndSetsTheStockFlag) {
  put_product(1, 1000);
  ASSERT_EQ(pull(remote(1, 7, "Sete")), "");
  EXPECT_EQ(cached_revision(1), 7);
  // nlohmann::json keeps object keys sorted by default, so dump() gives one predictable text and
  // the stored document can be compared whole.
  EXPECT_EQ(text("SELECT document FROM product_admin_cache"), remote(1, 7, "Sete").dump())
      << "the whole record, compact, keys in byte order";

  // Equal revisions must replace, not be skipped: the new name and the flag both have to arrive
  // although the number stays at 7.
  json same_revision = remote(1, 7, "Sete de novo");
  same_revision["no_stock_control"] = true;
  ASSERT_EQ(pull(same_revision), "");
  EXPECT_EQ(cached(1)["name"], "Sete de novo");
  EXPECT_EQ(count("SELECT no_stock_control FROM products"), 1);

  // Raises the column alone while the document inside still says 7. The drop that follows shows
  // that the column is what a pulled revision is compared with.
  db.exec("UPDATE product_admin_cache SET revision=8");
  ASSERT_EQ(pull(remote(1, 7, "Antigo")), "") << "an older record is dropped without a message";
  EXPECT_EQ(cached(1)["name"], "Sete de novo");
  EXPECT_EQ(count("SELECT no_stock_control FROM products"), 1);

  // Revision 9 passes the 8 in the cache. A null flag clears the column, which the record before
  // had set to 1.
  json flag_cleared = remote(1, 9);
  flag_cleared["no_stock_control"] = nullptr;
  ASSERT_EQ(pull(flag_cleared), "");
  EXPECT_EQ(count("SELECT no_stock_control FROM products"), 0);

  // The flag's type is not checked beforehand: the text reaches the products table, and its CHECK
  // constraint is what refuses the record.
  json flag_odd = remote(1, 10);
  flag_odd["no_stock_control"] = "sim";
  EXPECT_EQ(pull(flag_odd), "CHECK constraint failed: no_stock_control IN (0, 1)");

  EXPECT_EQ(pull(remote(2, 1)), "") << "a record without a catalogue row is cached all the same";
  EXPECT_EQ(cached_revision(2), 1);
}

// The price sent with a record that uses the store markup is not trusted. It is worked out again
// from the cost, and both the cached document and the catalogue row take the result.
TEST_F(ProductAdminSyncTest, APulledRecordIsRepricedAsTheCacheHoldsItAfterwards) {
  put_pricing(R"({"markup_basis_points":2500})");
  put_product(1, 100);
  json pulled = remote(1, 5);
  pulled["use_store_markup"] = true;
  pulled["cost_cents"] = 1000;
  // A price that no markup on this cost would give, so the 1250 below must have been computed:
  // 1000 plus 2500 basis points, or 25 percent, is 1250.
  pulled["price_cents"] = 1;
  ASSERT_EQ(pull(pulled), "");
  // Only price_cents may differ from what was pulled. Comparing the whole text shows that
  // repricing leaves the other members alone.
  json expected = pulled;
  expected["price_cents"] = 1250;
  EXPECT_EQ(text("SELECT document FROM product_admin_cache"), expected.dump()) << "the stored record, repriced";
  EXPECT_EQ(price_of(1), 1250);

  // A record older than the cache is dropped: the newer cached document prices the product.
  db.exec("UPDATE product_admin_cache SET revision=9,document=json_set(document,'$.cost_cents',2000)");
  // Had this cost been used, the price would be 5000. The cached cost of 2000 gives 2500 instead,
  // so even a dropped record leads to a repricing, but from the document that stays.
  pulled["cost_cents"] = 4000;
  ASSERT_EQ(pull(pulled), "");
  EXPECT_EQ(cached_revision(1), 9);
  EXPECT_EQ(cached(1)["cost_cents"], 2000);
  EXPECT_EQ(cached(1)["price_cents"], 2500);
  EXPECT_EQ(price_of(1), 2500);
}

// Two things are kept apart here: whose document stays in the cache, and whether the product is
// repriced. An unsettled edit decides the first and does not stop the second.
TEST_F(ProductAdminSyncTest, AnUnsettledLocalEditWinsOverPulledRecordsButTheProductIsStillRepriced) {
  put_pricing(R"({"markup_basis_points":2500})");
  json document = product_document("local");
  document["use_store_markup"] = true;
  document["cost_cents"] = 1000;
  document["no_stock_control"] = true;
  create(1, document);
  ASSERT_EQ(price_of(1), 1250);
  // Clears the flag behind the edit's back, so the 1 expected below has to be written again from
  // the local document.
  db.exec("UPDATE products SET no_stock_control=0");
  // The markup goes from 25 to 50 percent, so the local cost of 1000 should now give 1500 in place
  // of 1250.
  put_pricing(R"({"markup_basis_points":5000})", 2);

  // Revision 5 is above the cached 1, so by revision alone this record would win. Only the state
  // of the local edit keeps it out.
  json pulled = remote(1, 5, "Remoto");
  pulled["no_stock_control"] = false;
  // A conflict or an error counts as unsettled just like a pending edit, because the local
  // document has not been accepted and would be lost if the pulled one took its place.
  for (const char* state : {"pending", "error", "conflict"}) {
    set_edit_state(1, state);
    ASSERT_EQ(pull(pulled), "") << state;
    EXPECT_EQ(cached(1)["name"], "LOCAL") << state;
    EXPECT_EQ(cached_revision(1), 1) << state;
    EXPECT_EQ(count("SELECT no_stock_control FROM products"), 1) << "taken from the local document, " << state;
    EXPECT_EQ(price_of(1), 1500) << state;
  }
  // Once the edit is settled, the very record that was held back is accepted, and its false flag
  // replaces the local true.
  set_edit_state(1, "synced");
  ASSERT_EQ(pull(pulled), "");
  EXPECT_EQ(cached(1)["name"], "Remoto");
  EXPECT_EQ(count("SELECT no_stock_control FROM products"), 0);
}

// Calls the overlay directly, with no pull, to show which columns it writes back after the
// catalogue row has been overwritten, and how members of the wrong type end up in them.
TEST_F(ProductAdminSyncTest, TheUnsettledEditIsLaidOverTheCatalogueRowAsItsColumnsAllow) {
  put_category(70);
  json document = product_document("local");
  document["category_id"] = id(70);
  document["supplier_code"] = "F-1";
  document["barcode"] = "789";
  document["storage_location"] = "A1";
  document["status"] = "inactive";
  document["unit"] = "kg";
  create(1, document);
  const auto overlay = [&] { return error_of([&] { apply_local_product_edit_to_catalog(db, store_a, id(1)); }); };
  // Reads the columns as one JSON array, which keeps null apart from the empty text. That
  // difference matters for the barcode, the category and the supplier code.
  const auto catalogue_row = [&] {
    return text(
        "SELECT json_array(name,unit,storage_location,status,category_id,barcode,price_cents,cost_cents,"
        "supplier_code) FROM products");
  };
  const std::string local = R"(["LOCAL","kg","A1","inactive",")" + id(70) + R"(","789",1250,900,"F-1"])";
  // Plays the part of a catalogue pull: it overwrites the columns the overlay covers and raises
  // the version, so values that return must come from the cached document.
  const std::string pulled_row =
      "UPDATE products SET name='Remoto',unit='un',storage_location='',status='active',category_id=NULL,"
      "barcode='1',price_cents=5,cost_cents=4,supplier_code='',version=version+1";

  db.exec(pulled_row);
  ASSERT_EQ(overlay(), "");
  EXPECT_EQ(catalogue_row(), local) << "whatever the catalogue version";

  // Puts an empty text in the barcode and numbers where text belongs. The barcode and the category
  // fall back to null, but the supplier code falls back to the empty text.
  db.exec(
      "UPDATE product_admin_cache SET document=json_set(document,'$.barcode','','$.supplier_code',7,"
      "'$.category_id',3)");
  ASSERT_EQ(overlay(), "");
  EXPECT_EQ(catalogue_row(), R"(["LOCAL","kg","A1","inactive",null,null,1250,900,""])")
      << "an empty barcode and members that are no text leave null or empty";

  // A price held as text is not converted to 12. It becomes null, and the column's NOT NULL
  // constraint makes the whole overlay fail.
  db.exec("UPDATE product_admin_cache SET document=json_set(document,'$.price_cents','12')");
  EXPECT_EQ(overlay(), "NOT NULL constraint failed: products.price_cents");

  set_edit_state(1, "synced");
  db.exec(pulled_row);
  ASSERT_EQ(overlay(), "");
  EXPECT_EQ(catalogue_row(), R"(["Remoto","un","","active",null,"1",5,4,""])") << "a settled edit lays nothing over";

  // The stock flag comes with the document: true sets it, left out clears it, and so does an
  // unsettled edit whose cached document is gone.
  set_edit_state(1, "pending");
  const auto flag = [&] { return count("SELECT no_stock_control FROM products"); };
  // Restores a numeric price after the failure above. SQL has no JSON boolean of its own in
  // SQLite, where a bare true would be stored as 1, so json('true') is needed to set a real one.
  db.exec(
      "UPDATE product_admin_cache SET document=json_set(document,'$.price_cents',1250,'$.no_stock_control',"
      "json('true'))");
  ASSERT_EQ(overlay(), "");
  EXPECT_EQ(flag(), 1);
  db.exec("UPDATE product_admin_cache SET document=json_remove(document,'$.no_stock_control')");
  ASSERT_EQ(overlay(), "");
  EXPECT_EQ(flag(), 0);
  // Taken while the document still exists, as the row to compare with after it is deleted.
  const std::string laid = catalogue_row();
  // Set by hand first, since the flag is already 0 here and a clearing could not be seen
  // otherwise.
  db.exec("UPDATE products SET no_stock_control=1");
  db.exec("DELETE FROM product_admin_cache");
  ASSERT_EQ(overlay(), "");
  EXPECT_EQ(flag(), 0);
  EXPECT_EQ(catalogue_row(), laid) << "and nothing else is laid over";
}

// Three things can hold an edit back: an earlier edit of the same product, an unsynced sale at the
// catalogue price, and a pending directory edit of a category or supplier it names.
TEST_F(ProductAdminSyncTest, AnEditWaitsForWhatMustReachTheCloudBeforeIt) {
  put_category(70);
  put_directory("supplier:" + id(80), {{"name", "Fornecedor"}});
  create(1);
  create(2);
  create(3);
  // A second edit of product 1, queued behind operation 1. It must stay out of the selection until
  // operation 1 is synced.
  ASSERT_EQ(save({.product = 1, .operation = 11, .expected = 1}), "");
  EXPECT_EQ(selected(), (std::vector<std::string>{operation(1), operation(2), operation(3)}))
      << "one edit per product, the oldest";

  set_edit_state(1, "synced");
  // Operation 11 comes last although it belongs to product 1: the order is that of the queue, not
  // of the products.
  EXPECT_EQ(selected(), (std::vector<std::string>{operation(2), operation(3), operation(11)}));
  // Later edits build on the revision the earlier one was to produce, so one that was not accepted
  // still blocks them.
  for (const char* state : {"conflict", "error"}) {
    set_edit_state(1, state);
    EXPECT_EQ(selected(), (std::vector<std::string>{operation(2), operation(3)}))
        << "an edit left in " << state << " keeps its product's later edits pending";
  }
  set_edit_state(1, "synced");

  put_sale(40, 2, false);  // sold at the catalogue price, not yet synced
  put_sale(41, 3, true);   // a manual price waits for the edit instead
  for (const char* state : {"pending", "syncing"}) {
    // With no WHERE clause both sales change state together. Product 2's edit drops out because of
    // sale 40, while product 3's stays because sale 41 has only a manual price.
    db.exec("UPDATE local_sale_sync_control SET display_state='" + std::string(state) + "'");
    EXPECT_EQ(selected(), (std::vector<std::string>{operation(3), operation(11)})) << state;
  }
  // All four of these states release the edit, not just synced, so a sale that failed cannot block
  // a product for good.
  for (const char* state : {"synced", "conflict", "error", "excluded"}) {
    db.exec("UPDATE local_sale_sync_control SET display_state='" + std::string(state) + "'");
    EXPECT_EQ(selected(), (std::vector<std::string>{operation(2), operation(3), operation(11)})) << state;
  }

  // Directory edits of what an edit names go first.
  set_edit_state(2, "synced");
  set_edit_state(3, "synced");
  set_edit_state(11, "synced");
  // With the other edits settled, operation 12 is the only candidate left, so an empty selection
  // below can only mean that the directory edit holds it.
  json named = product_document();
  named["category_id"] = id(70);
  named["supplier_id"] = id(80);
  ASSERT_EQ(save({.product = 2, .operation = 12, .document = named, .expected = 1}), "");
  for (const std::string& key : {"category:" + id(70), "supplier:" + id(80)}) {
    queue({.operation = operation(90), .key = key, .state = "pending", .last_error = std::nullopt});
    EXPECT_TRUE(selected().empty()) << key;
    // Unlike an earlier edit of the same product, a directory edit that ended in conflict or error
    // no longer holds anything back.
    for (const char* state : {"synced", "conflict", "error"}) {
      db.exec("UPDATE ux_outbox SET state='" + std::string(state) + "'");
      EXPECT_EQ(selected(), (std::vector<std::string>{operation(12)})) << key << " " << state;
    }
    db.exec("DELETE FROM ux_outbox");
  }
  // Shares its id with the supplier the edit names. The edit is still selected, so the kind in the
  // key is matched as well as the id.
  queue({.operation = operation(90), .key = "brand:" + id(80), .state = "pending", .last_error = std::nullopt});
  EXPECT_EQ(selected(), (std::vector<std::string>{operation(12)})) << "a brand the edit does not name";

  const auto events = next_pending_product_admin_ops(db, store_a);
  ASSERT_EQ(events.size(), 1u);
  // Equality on the whole object also fails on an extra member, so this fixes the exact shape of
  // an event, which is later handed back together with the cloud's answer.
  EXPECT_EQ(events[0], (json{{"operation", operation(12)},
                             {"operator", operator_1},
                             {"terminal", terminal},
                             {"product", id(2)},
                             {"expected_revision", 1},
                             {"document", edit_record(12)}}));
  // Selection is limited to one establishment: store_a's waiting edit does not show up for
  // store_b.
  EXPECT_TRUE(next_pending_product_admin_ops(db, store_b).empty());
}

// Neither queue waits for ever: a sale and an edit of one product that would wait on each other
// (the sale sells it at a manual price and at the catalogue price) let the sale go first, and
// whichever settles in conflict, error or excluded holds the other no longer.
TEST_F(ProductAdminSyncTest, ASaleGoesBeforeTheEditItWouldWaitOnAndWhatSettledHoldsNothing) {
  create(1);
  put_sale(40, 1, true);
  // Adds a line at the catalogue price to a sale that already has one at a manual price. The first
  // would make the edit wait for the sale, the second would make the sale wait for the edit.
  db.prepare(
        "INSERT INTO local_sale_items(establishment_id,sale_id,id,product_id,quantity_milliunits,unit_price_cents,"
        "catalog_version,stock_at_capture_milliunits) VALUES(?1,?2,'catalogue',?3,1000,0,1,0)")
      .bind_all(store_a, id(40), id(1))
      .run();
  put_sale(41, 1, true);  // only the manual price: it waits for the edit
  // True means the sale must wait, because it sells at a manual price and an edit of that product
  // has yet to go out.
  const auto held = [&](int sale) { return sale_has_unsynced_price_override(db, store_a, id(sale)); };
  const auto set_sale_state = [&](int sale, const std::string& state) {
    db.prepare("UPDATE local_sale_sync_control SET display_state=?2 WHERE operation_id=?1")
        .bind_all(id(sale), state)
        .run();
  };

  EXPECT_FALSE(held(40)) << "the sale goes first";
  EXPECT_TRUE(held(41));
  EXPECT_TRUE(selected().empty()) << "the edit waits for sale 40";
  for (const char* state : {"conflict", "error", "excluded", "synced"}) {
    // Sale 41 stays unsettled throughout and yet the edit is released, so a sale with only a
    // manual price never counts against it.
    set_sale_state(40, state);
    EXPECT_EQ(selected(), std::vector<std::string>{operation(1)}) << "a sale in " << state << " holds nothing";
  }
  // Puts sale 40 back to pending, so that in the next loop it is the edit's state, not the sale's,
  // that is being tested.
  set_sale_state(40, "pending");
  for (const char* state : {"conflict", "error"}) {
    set_edit_state(1, state);
    EXPECT_FALSE(held(41)) << "an edit in " << state << " holds nothing";
    EXPECT_FALSE(held(40)) << state;
  }
}

// Each edit has a product of its own, so the rule of one edit per product removes none of them and
// only the batch limit can cut the list.
TEST_F(ProductAdminSyncTest, ASelectionTakesAtMostAHundredEditsInQueueOrder) {
  for (int n = 1; n <= 101; ++n) {
    db.prepare(
          "INSERT INTO product_admin_outbox(establishment_id,operation,operator,terminal,product,expected_revision,"
          "document) VALUES(?1,?2,?3,?4,?5,0,'{}')")
        .bind_all(store_a, operation(200 - n), operator_1, terminal, id(n))
        .run();
  }
  const auto operations = selected();
  ASSERT_EQ(operations.size(), pending_batch_limit);
  EXPECT_EQ(operations.front(), operation(199));
  EXPECT_EQ(operations.back(), operation(100));
}

// Starts from a valid event and answer and spoils one detail at a time. A refused answer must
// leave the edit pending and the receipts as they were, so that it can still be settled later.
TEST_F(ProductAdminSyncTest, AnAnswerIsCheckedAndSettlesThePendingEditWithItsReceipt) {
  create(1, product_document(), 3000);
  // Going from 3000 available to a target of 1000 makes a stock change of -2000, which the receipt
  // must repeat exactly.
  ASSERT_EQ(save({.product = 1, .operation = 2, .expected = 1, .available = 3000, .target = 1000}), "");
  // Settles the creation without storing a receipt for its 3000, which matters for the available
  // stock checked at the end.
  set_edit_state(1, "synced");
  const json event = next_pending_product_admin_ops(db, store_a).at(0);
  ASSERT_EQ(event["operation"], operation(2));
  // An accepted edit moves the product one revision on, so an expected revision of 1 must be
  // answered with 2. The 3 among the cases below is refused for that reason.
  const json accepted = {{"operation", operation(2)},
                         {"status", "accepted"},
                         {"code", "ok"},
                         {"product", id(1)},
                         {"revision", 2},
                         {"stock_receipt", {{"product_id", id(1)}, {"delta_milliunits", -2000}, {"version", 4}}}};

  struct Case {
    const char* refusal;
    std::function<void(json& event, json& reply)> change;
  };
  // Numbers must be integers here too: -2000.0 and 4.0 are refused although their values are
  // right. In the last case a receipt stored earlier for the same operation says version 3 where
  // the answer says 4.
  const Case cases[] = {
      {"Operação inválida", [](json& e, json&) { e["operation"] = 2; }},
      {"Comprovante de cadastro inválido", [](json&, json& r) { r["operation"] = operation(3); }},
      {"Comprovante de cadastro inválido", [](json&, json& r) { r.erase("operation"); }},
      {"Resposta de cadastro inválida", [](json&, json& r) { r["status"] = "Accepted"; }},
      {"Resposta de cadastro inválida", [](json&, json& r) { r.erase("status"); }},
      {"Ajuste inválido", [](json& e, json&) { e["document"]["stock_delta_milliunits"] = -2000.0; }},
      {"Ajuste inválido", [](json& e, json&) { e["document"] = nullptr; }},
      {"Revisão de cadastro inválida", [](json&, json& r) { r["product"] = id(2); }},
      {"Revisão de cadastro inválida", [](json&, json& r) { r["revision"] = 3; }},
      {"Revisão de cadastro inválida", [](json&, json& r) { r["revision"] = "2"; }},
      {"Comprovante de estoque inválido", [](json&, json& r) { r.erase("stock_receipt"); }},
      {"Comprovante de estoque inválido", [](json&, json& r) { r["stock_receipt"]["product_id"] = id(2); }},
      {"Comprovante de estoque inválido", [](json&, json& r) { r["stock_receipt"]["delta_milliunits"] = 2000; }},
      {"Comprovante de estoque inválido", [](json&, json& r) { r["stock_receipt"]["version"] = 0; }},
      {"Comprovante de estoque inválido", [](json&, json& r) { r["stock_receipt"]["version"] = 4.0; }},
      {"Comprovante de estoque divergente", [this](json&, json&) { put_receipt(operation(2), 1, 3, -2000); }},
  };
  // The answer runs in a transaction of its own, so each case undoes what it put in place.
  for (const auto& c : cases) {
    json e = event;
    json r = accepted;
    c.change(e, r);
    // Counted after the change, so a receipt planted by the case itself is included and only one
    // written by the refused answer would show.
    const std::int64_t receipts = count("SELECT count(*) FROM local_stock_receipts");
    EXPECT_EQ(answer(e, r), c.refusal);
    EXPECT_EQ(state_of(2), "pending/<null>") << c.refusal;
    EXPECT_EQ(count("SELECT count(*) FROM local_stock_receipts"), receipts) << c.refusal;
    // Removes the planted receipt, which would otherwise contradict the valid answer that follows
    // the loop.
    db.exec("DELETE FROM local_stock_receipts");
  }

  ASSERT_EQ(answer(event, accepted), "");
  EXPECT_EQ(state_of(2), "synced/ok");
  EXPECT_EQ(text("SELECT json_group_array(json_array(operation_id,product_id,applied_version,delta_milliunits)) FROM "
                 "local_stock_receipts"),
            json::array({json::array({operation(2), id(1), 4, -2000})}).dump());
  // Both local changes still count on top of the catalogue: 0 + 3000 - 2000 = 1000. The receipt's
  // change stops counting only when the catalogue reaches its version.
  EXPECT_EQ(available(1), 1000) << "the catalogue has not reached version 4 yet";
  // At version 4 the -2000 is taken as part of the catalogue's 1000 and no longer added. The
  // creation has no receipt, so its 3000 still is, which gives 4000.
  db.exec("UPDATE products SET version=4,stock_milliunits=1000");
  EXPECT_EQ(available(1), 4000) << "the creation's gain is still unproven";

  // An answer may arrive twice, for instance when an edit is sent again. The stored receipt then
  // agrees with the new one, so it is not reported as divergent.
  ASSERT_EQ(answer(event, accepted), "") << "the same answer again changes nothing";
  EXPECT_EQ(state_of(2), "synced/ok");
  json late = accepted;
  late["status"] = "conflict";
  ASSERT_EQ(answer(event, late), "");
  EXPECT_EQ(state_of(2), "synced/ok") << "a settled row stays as it is";
}

// A receipt is asked for only when an accepted edit changes stock. These creations change none,
// and a conflict or an error is settled without a product or a revision in the reply.
TEST_F(ProductAdminSyncTest, ARefusalOrAStocklessAcceptanceNeedsNoReceipt) {
  create(1);
  create(2);
  create(3);
  const auto events = next_pending_product_admin_ops(db, store_a);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(
      answer(events[0], {{"operation", operation(1)}, {"status", "accepted"}, {"product", id(1)}, {"revision", 1}}),
      "");
  EXPECT_EQ(answer(events[1], {{"operation", operation(2)}, {"status", "conflict"}}), "");
  // The code 17 is not text, so it is stored as the empty text, like an absent one, and does not
  // cause a refusal.
  EXPECT_EQ(answer(events[2], {{"operation", operation(3)}, {"status", "error"}, {"code", 17}}), "");
  EXPECT_EQ(state_of(1), "synced/");
  EXPECT_EQ(state_of(2), "conflict/") << "an absent code is the empty text";
  EXPECT_EQ(state_of(3), "error/");
  EXPECT_EQ(count("SELECT count(*) FROM local_stock_receipts"), 0);
}

}  // namespace
}  // namespace vexul::product_admin
