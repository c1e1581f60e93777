// Saving a product edit offline: what a creation and an edit write, a repeated operation that
// writes nothing, the markup price a repeat keeps, and every refusal in its order, each leaving
// the database as it was.
#include "catalog/product_admin_save.h"

#include "catalog/product_admin_read.h"
#include "catalog/product_admin_sync.h"
#include "support/json_text.h"

#include "product_admin_fixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <regex>

namespace vexul::product_admin {
namespace {

using nlohmann::json;
using testing::id;
using testing::operation;
using testing::operator_1;
using testing::operator_2;
using testing::product_document;
using testing::store_a;

// Runs saves through the fixture and compares the rows and refusal texts they leave with expected
// values. A creation leaves a product at revision 1, which is why the edits that follow expect 1
// and each accepted one raises it. Where a test tries many requests on one starting state, each
// runs inside a savepoint that is rolled back afterwards, and written() is taken before and after
// to show that a refusal changed no row. Tests that call save() rely on its own transaction for
// that instead. The constants here are the refusals that several tests share.
constexpr const char* reused = "UUID já usado com outro conteúdo";
// Expected when the operation id belongs to another kind of operation, such as a sale, whereas the
// text above is for an id that a product save has already used.
constexpr const char* used_elsewhere = "UUID já utilizado por outra operação";
// Expected when the revision or the available stock in the request differs from what the database
// holds.
constexpr const char* stale = "Produto ou estoque mudou nesta sessão; recarregue antes de salvar";

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class ProductSaveTest : public testing::ProductAdminFixture {};

TEST_F(ProductSaveTest, ACreationWritesTheCatalogueRowTheCacheTheEditAndItsStock) {
  // The name holds a link and the notes an e-mail address because the save turns texts into upper
  // case except for such parts, as the expected values below show.
  json document = product_document("caneta http://loja.example/c azul");
  document["notes"] = "ver com ana@loja.example";
  document["supplier_code"] = "F-12";
  document["_creating"] = true;
  ASSERT_EQ(save({.product = 1, .operation = 1, .document = document, .target = 2500}), "");

  // The catalogue's own stock stays 0 although 2500 was requested: the quantity is kept as a
  // movement until it is confirmed. The empty barcode becomes null, while the empty storage
  // location stays an empty text. The question marks in the date pattern are escaped so that they
  // cannot form a trigraph.
  EXPECT_EQ(
      text("SELECT json_array(internal_code,name,unit,price_cents,cost_cents,stock_milliunits,status,version,"
           "catalog_details_valid,barcode,storage_location,supplier_code,updated_at GLOB '2?\?\?-\?\?-\?\?T*Z') FROM "
           "products WHERE id='" +
           id(1) + "'"),
      R"(["P-00000000000040008000000000000001","CANETA http://loja.example/c AZUL","un",1250,900,0,"active",1,1,)"
      R"(null,"",)"
      R"("F-12",1])");
  // The code is P- followed by the product id without its hyphens, so its digits are lower case
  // only because the id is.
  EXPECT_TRUE(std::regex_match(text("SELECT internal_code FROM products"), std::regex("P-[0-9a-f]{32}")));

  const json cache = cached(1);
  EXPECT_EQ(count("SELECT revision FROM product_admin_cache"), 1);
  EXPECT_EQ(cache["admin_revision"], 1);
  EXPECT_EQ(cache["id"], id(1));
  EXPECT_EQ(cache["establishment_id"], store_a);
  EXPECT_EQ(cache["internal_code"], "P-00000000000040008000000000000001");
  EXPECT_EQ(cache["version"], 1);
  // The cached document also shows the confirmed figure, not the 2500 that is still waiting.
  EXPECT_EQ(cache["stock_quantity"], 0);
  // Presence is tested first because reading an absent key of a constant JSON object is undefined;
  // the key must exist and hold null.
  EXPECT_TRUE(cache.contains("photo_path") && cache["photo_path"].is_null());
  EXPECT_TRUE(std::regex_match(cache["created_at"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")));
  EXPECT_FALSE(cache.contains("_creating"));
  EXPECT_EQ(cache["name"], "CANETA http://loja.example/c AZUL");
  EXPECT_EQ(cache["notes"], "VER COM ana@loja.example");

  // The recorded fields are the request after normalisation: without the creation mark and with
  // the texts in upper case.
  json fields = document;
  fields.erase("_creating");
  fields["name"] = "CANETA http://loja.example/c AZUL";
  fields["notes"] = "VER COM ana@loja.example";
  // 2500 is the target less the 0 seen before. The pending list is empty because it holds the
  // movements found before this save, not the one this save adds.
  EXPECT_EQ(edit_record(1), (json{{"fields", fields},
                                  {"creating", true},
                                  {"stock_delta_milliunits", 2500},
                                  {"stock_before_milliunits", 0},
                                  {"stock_target_milliunits", 2500},
                                  {"stock_base_confirmed_milliunits", 0},
                                  {"stock_base_version", 1},
                                  {"stock_pending", json::array()}}));
  EXPECT_EQ(text("SELECT json_array(operator,terminal,product,expected_revision,state) FROM product_admin_outbox"),
            json::array({operator_1, terminal, id(1), 0, "pending"}).dump());
  // The request is kept beside the normalised fields, so the name here is still in lower case.
  EXPECT_EQ(json::parse(text("SELECT requested_fields FROM product_admin_outbox")), document)
      << "the request kept as received, _creating included";
  EXPECT_EQ(text("SELECT json_group_array(json_array(operation_id,product_id,delta_milliunits)) FROM "
                 "product_admin_movements"),
            json::array({json::array({operation(1), id(1), 2500})}).dump());
  // The confirmed 0 plus the movement of 2500, whose edit is still pending.
  EXPECT_EQ(available(1), 2500);

  // Without a stock change there is no movement.
  create(2);
  // The target equals the available 0, so the difference is 0 and no movement row is written.
  EXPECT_EQ(count("SELECT count(*) FROM product_admin_movements WHERE product_id='" + id(2) + "'"), 0);
}

// A creation inserts its catalogue row with what laying the saved document over it would write, so
// laying it over once more changes nothing, whatever the document holds.
TEST_F(ProductSaveTest, ANewProductsCatalogueRowAlreadyHoldsWhatItsDocumentLaysOverIt) {
  // One of the documents names this category, and the catalogue's foreign key refuses a category
  // that does not exist.
  put_category(70);
  // The column names come from the table itself, so a column added to the catalogue later is
  // compared too, with no change here.
  const std::string columns = text("SELECT group_concat(name) FROM pragma_table_info('products')");
  const auto row = [&](int n) {
    return text("SELECT json_array(" + columns + ") FROM products WHERE id='" + id(n) + "'");
  };
  const auto with = [](std::initializer_list<std::pair<const char*, json>> members) {
    json document = product_document();
    for (const auto& [key, value] : members) document[key] = value;
    return document;
  };
  // The documents cover optional members that are absent, null, blank, false and set, since each
  // of these could be stored one way on insertion and another way when the document is laid over
  // the row.
  const json documents[] = {
      product_document(),
      with({{"barcode", "7891234567895"}, {"supplier_code", "F-12"}, {"no_stock_control", true}}),
      with({{"barcode", " "}, {"supplier_code", ""}, {"no_stock_control", false}, {"category_id", id(70)}}),
      with({{"supplier_code", nullptr}, {"no_stock_control", nullptr}, {"storage_location", "corredor 3"}}),
      with({{"name", "  café   com leite "}, {"unit", "kg"}, {"status", "inactive"}, {"price_cents", 0}}),
      with({{"supplier_code", "F-9"}, {"extra", "caf\xE9"}}),  // a text that does not read back
  };
  int n = 0;
  for (const json& document : documents) {
    // The row is kept as text right after the insertion, and the cached document is then laid over
    // it. A difference would mean that insertion and later updates follow different rules.
    create(++n, document, 1000);
    const std::string inserted = row(n);
    lay_document_over_catalog(db, store_a, id(n), cached(n));
    EXPECT_EQ(row(n), inserted) << document.dump();
  }
}

// A new product's stock is read as an edit's is when movements already name its id (a sale or an
// edit of a product of that id removed from the catalogue since): unconfirmed ones are counted.
TEST_F(ProductSaveTest, ACreationOverMovementsItsIdAlreadyHasCountsThem) {
  // The sale, the PDV operation and the earlier edit are put once, outside the savepoint; each
  // case then adds only the movement that names product 2.
  put_sale(40, 9, false, "synced");
  put_pdv_operation(operation(41));
  db.prepare(
        "INSERT INTO product_admin_outbox(establishment_id,operation,operator,terminal,product,expected_revision,"
        "document) VALUES(?1,?2,?3,?4,?5,0,'{}')")
      .bind_all(store_a, operation(42), operator_1, terminal, id(2))
      .run();
  // Each source of movements has a case. The counted flag gives both the expected refusal and
  // whether the recorded pending list has entries.
  const struct {
    const char* name;
    std::function<void()> put;
    bool counted;  // then a creation that controls its stock is made against another stock
  } cases[] = {
      {"none", [] {}, false},
      {"a sale's", [&] { put_sale_movement(40, 2, -500); }, true},
      {"a sale's confirmed by its receipt",
       [&] {
         // The receipt is at version 1, the version a new catalogue row gets, so it counts as
         // already included and the movement of -500 changes nothing.
         put_sale_movement(40, 2, -500);
         put_receipt(id(40), 2, 1, -500);
       },
       false},
      {"a terminal operation's", [&] { put_pdv_movement(operation(41), 2, 300); }, true},
      {"an earlier edit's",
       [&] {
         db.prepare("INSERT INTO product_admin_movements VALUES(?1,?2,?3,700)")
             .bind_all(store_a, operation(42), id(2))
             .run();
       },
       true},
  };
  json document = product_document();
  document["_creating"] = true;
  // Without stock control the stock sent is not compared, so this request passes even where the
  // other is refused, and the stock base it records can be looked at.
  json without_stock_control = document;
  without_stock_control["no_stock_control"] = true;
  for (const auto& c : cases) {
    // Rolling back to a savepoint undoes the changes but keeps the savepoint open. It can
    // therefore be used twice in one round, and must be released at the end before the next round
    // opens another of the same name.
    db.exec("SAVEPOINT one_case");
    c.put();
    // The request says 0 is available. With a counted movement of -500 the stock is -500, so the
    // creation is refused as stale.
    EXPECT_EQ(save_within({.product = 2, .operation = 1, .document = document}), c.counted ? stale : "") << c.name;
    db.exec("ROLLBACK TO one_case");
    // The movement has to be put again, because the rollback removed it together with whatever the
    // first attempt wrote. That is also why operation 1 is free to use once more.
    c.put();
    EXPECT_EQ(save_within({.product = 2, .operation = 1, .document = without_stock_control}), "") << c.name;
    // The creation moved no stock, so the product's movements now are the ones it was made against.
    const json unconfirmed = unconfirmed_product_movements(db, store_a, id(2));
    // The record must list exactly what the read function still finds unconfirmed, so the save and
    // the reading cannot disagree about which movements count.
    EXPECT_EQ(edit_record(1)["stock_pending"], unconfirmed) << c.name;
    EXPECT_EQ(unconfirmed.empty(), !c.counted) << c.name;
    EXPECT_EQ(edit_record(1)["stock_base_confirmed_milliunits"], 0) << c.name;
    EXPECT_EQ(edit_record(1)["stock_base_version"], 1) << c.name;
    db.exec("ROLLBACK TO one_case");
    db.exec("RELEASE one_case");
  }
}

TEST_F(ProductSaveTest, AnEditKeepsTheCachedKeysAndRecordsTheStockBaseItWasMadeAgainst) {
  create(1, product_document(), 2500);
  // Adds a key that the edit does not send, to show that an edit is merged into the cached
  // document and does not replace it.
  db.exec("UPDATE product_admin_cache SET document=json_set(document,'$.remote_only','kept')");
  // The sale is shown as synced, yet its movement still counts, because no receipt has proven it
  // included.
  put_sale(40, 1, false, "synced");
  put_sale_movement(40, 1, -500);

  json edit = product_document("caneta vermelha");
  edit["supplier_code"] = nullptr;
  // 2500 from the creation less the 500 sold gives the 2000 that the request must state; going to
  // 800 records a difference of -1200.
  ASSERT_EQ(save({.product = 1, .operation = 2, .document = edit, .expected = 1, .available = 2000, .target = 800}),
            "");
  const json cache = cached(1);
  EXPECT_EQ(count("SELECT revision FROM product_admin_cache"), 2);
  EXPECT_EQ(cache["admin_revision"], 2);
  EXPECT_EQ(cache["remote_only"], "kept");
  EXPECT_EQ(cache["name"], "CANETA VERMELHA");
  EXPECT_EQ(cache["internal_code"], "P-00000000000040008000000000000001");

  const json record = edit_record(2);
  // The key is absent from an edit's record and not set to false.
  EXPECT_FALSE(record.contains("creating"));
  EXPECT_EQ(record["stock_delta_milliunits"], -1200);
  EXPECT_EQ(record["stock_before_milliunits"], 2000);
  EXPECT_EQ(record["stock_target_milliunits"], 800);
  // The sale comes first although its movement is the later one: its id has the lower number, and
  // operation ids start above 500000.
  EXPECT_EQ(record["stock_pending"], json::parse(R"([{"operation":")" + id(40) + R"(","delta_milliunits":-500},)" +
                                                 R"({"operation":")" + operation(1) + R"(","delta_milliunits":2500}])"))
      << "the movements before this save, by operation id";
  // In SQL, joining a null to a text gives null, so the leading bar proves that the null supplier
  // code is stored as an empty text.
  EXPECT_EQ(text("SELECT supplier_code||'|'||name FROM products"), "|CANETA VERMELHA");
  // 2500 - 500 - 1200 = 800, the target that was asked for.
  EXPECT_EQ(available(1), 800);
}

TEST_F(ProductSaveTest, TheSameOperationAgainWritesNothingAndAnyDifferenceIsRefused) {
  create(1);
  const json edit = product_document("caneta preta");
  // Once this is saved, the revision is 2 and the available stock 1000, so the same request sent
  // again is out of date. It can pass only if the repeat is recognised before revision and stock
  // are compared.
  const Save first{.product = 1, .operation = 2, .document = edit, .expected = 1, .available = 0, .target = 1000};
  ASSERT_EQ(save(first), "");
  const std::string before = written();
  ASSERT_EQ(save(first), "") << "a lost answer sent again";
  EXPECT_EQ(written(), before);
  // The case that switches to product 3 needs a product that exists, so that its refusal can come
  // only from the reused operation.
  create(3);

  struct Case {
    const char* name;
    std::function<void(Save&)> change;
  };
  // Each case changes one member of the saved request. Expected revision 2 is in fact the current
  // one, and it is still refused, because the operation was first saved with 1. The case without a
  // change must pass.
  const Case cases[] = {
      {"another document", [](Save& s) { s.document["name"] = "caneta verde"; }},
      {"the same request once more", nullptr},
      {"another expected revision", [](Save& s) { s.expected = 2; }},
      {"another product", [](Save& s) { s.product = 3; }},
      {"another operator", [](Save& s) { s.operator_id = operator_2; }},
      {"another target", [](Save& s) { s.target = 999; }},
      {"another available stock", [](Save& s) { s.available = 1; }},
  };
  for (const auto& c : cases) {
    db.exec("SAVEPOINT one_case");
    Save again = first;
    if (c.change) c.change(again);
    // Taken inside the savepoint and compared after both outcomes, since an accepted repeat must
    // write as little as a refused one.
    const std::string rows = written();
    EXPECT_EQ(save_within(again), c.change ? reused : "") << c.name;
    EXPECT_EQ(written(), rows) << c.name;
    db.exec("ROLLBACK TO one_case");
    db.exec("RELEASE one_case");
  }

  // A row kept before the request was recorded is recognised by its content alone.
  db.exec("UPDATE product_admin_outbox SET requested_fields=NULL WHERE operation='" + operation(2) + "'");
  // With the kept request gone, the save compares the stored record instead, so the same content
  // passes and another name is still refused.
  EXPECT_EQ(save(first), "");
  Save other = first;
  other.document["name"] = "caneta verde";
  EXPECT_EQ(save(other), reused);
}

TEST_F(ProductSaveTest, ARepeatOfAMarkupPricedSaveKeepsItsFirstPrice) {
  put_pricing(R"({"markup_basis_points":2500})");
  json document = product_document();
  document["use_store_markup"] = true;
  document["cost_cents"] = 1000;
  // The price sent is meant to be replaced. A markup of 2500 basis points is 25%, so a cost of
  // 1000 gives 1250 in the cache, in the record and in the catalogue.
  document["price_cents"] = 1;
  create(1, document);
  EXPECT_EQ(cached(1)["price_cents"], 1250);
  EXPECT_EQ(edit_record(1)["fields"]["price_cents"], 1250);
  EXPECT_EQ(price_of(1), 1250);

  put_pricing(R"({"markup_basis_points":5000})", 2);
  // The fixture's creation sets this mark on its own copy of the document, so the repeat has to
  // set it again to be the same request.
  document["_creating"] = true;
  // Priced afresh at the new 50%, this request would come to 1500 and no longer match its first
  // saving; the repeat must keep 1250.
  EXPECT_EQ(save({.product = 1, .operation = 1, .document = document}), "") << "the same creation again";
  EXPECT_EQ(cached(1)["price_cents"], 1250);

  // A new edit that leaves the flag out follows the cached one and takes the new markup.
  json edit = product_document();
  // The document sends a price of 1250 and no markup flag. The cached flag is true, so the price
  // is worked out as 1000 plus 50%, which is 1500.
  edit["cost_cents"] = 1000;
  ASSERT_EQ(save({.product = 1, .operation = 2, .document = edit, .expected = 1}), "");
  EXPECT_EQ(cached(1)["price_cents"], 1500);
  EXPECT_EQ(edit_record(2)["fields"]["use_store_markup"], true);
  EXPECT_EQ(price_of(1), 1500);

  // The cost is accepted by itself; it is the price, about 150 billion cents once 50% is added,
  // that goes over the limit.
  edit["cost_cents"] = 99'999'999'999;
  EXPECT_EQ(save({.product = 1, .operation = 3, .document = edit, .expected = 2}),
            "Preço calculado acima do limite; ajuste custo ou markup");
}

TEST_F(ProductSaveTest, AProductWithoutStockControlIgnoresTheStockItWasSent) {
  json document = product_document();
  document["no_stock_control"] = true;
  create(1, document, 5000);
  // The target of 5000 is dropped: the record shows no difference, and its target equals the 0
  // that was sent as available.
  EXPECT_EQ(edit_record(1)["stock_delta_milliunits"], 0);
  EXPECT_EQ(edit_record(1)["stock_target_milliunits"], 0);
  EXPECT_EQ(count("SELECT no_stock_control FROM products"), 1);

  // The flag left out of the edit is taken from the cached document; the stock seen is not compared.
  ASSERT_EQ(save({.product = 1,
                  .operation = 2,
                  .document = product_document(),
                  .expected = 1,
                  .available = 777,
                  .target = 9000}),
            "");
  EXPECT_EQ(edit_record(2)["fields"]["no_stock_control"], true);
  EXPECT_EQ(edit_record(2)["stock_delta_milliunits"], 0);
  // The recorded target is the available figure as sent, 777, and not the 9000 requested, so that
  // the recorded difference stays 0.
  EXPECT_EQ(edit_record(2)["stock_target_milliunits"], 777);
  EXPECT_EQ(count("SELECT count(*) FROM product_admin_movements"), 0);
  EXPECT_EQ(count("SELECT no_stock_control FROM products"), 1) << "the catalogue keeps the flag the edit left out";

  // Only an explicit false turns stock control back on, since leaving the flag out keeps the
  // cached value. From then on the available stock is compared again, and the 0 sent agrees with
  // it.
  json with_stock = product_document();
  with_stock["no_stock_control"] = false;
  ASSERT_EQ(save({.product = 1, .operation = 3, .document = with_stock, .expected = 2, .available = 0}), "");
  EXPECT_EQ(count("SELECT no_stock_control FROM products"), 0);
}

TEST_F(ProductSaveTest, ACachedDocumentThatDoesNotReadRefusesTheEditAtTheStepThatReadsIt) {
  create(1);
  // Valid for the database, deeper than the reader takes.
  const std::string too_deep = std::string(200, '[') + std::string(200, ']');
  db.prepare("UPDATE product_admin_cache SET document=?1").bind_all(too_deep).run();
  // The parser's message is obtained by running it, so this test does not depend on its wording.
  // The check on the next lines makes sure there is one, as an empty text would stand for a save
  // that passed.
  const std::string parser_text = testing::failure_of([&] { json_text::parse(too_deep); });
  ASSERT_NE(parser_text, "");

  // Sending both flags leaves nothing to take from the cached document early on, so its faulty
  // text is first met by the edit view. The two copies each leave one flag out, to reach an
  // earlier reading.
  json both = product_document();
  both["no_stock_control"] = false;
  both["use_store_markup"] = false;
  json without_markup_flag = both;
  without_markup_flag.erase("use_store_markup");
  json without_stock_flag = both;
  without_stock_flag.erase("no_stock_control");
  const struct {
    const char* name;
    json document;
    std::string refusal;
  } cases[] = {
      {"both flags sent: the edit view's own refusal", both, "Cadastro local inválido"},
      {"the stock flag taken from the cache: a text that does not read counts as none", without_stock_flag,
       "Cadastro local inválido"},
      {"the markup flag taken from the cache: the parser's refusal", without_markup_flag, parser_text},
  };
  // One snapshot serves all cases, because save() rolls back its own transaction on a refusal. For
  // the same reason each case can use operation 2.
  const std::string rows = written();
  for (const auto& c : cases) {
    EXPECT_EQ(save({.product = 1, .operation = 2, .document = c.document, .expected = 1}), c.refusal) << c.name;
    EXPECT_EQ(written(), rows) << c.name;
  }
}

// A new product's document nested deeper than the reader takes is written, then refused where the
// save reads it as the product's cached document.
TEST_F(ProductSaveTest, ACreationWhoseDocumentDoesNotReadBackIsRefusedWhereItIsRead) {
  // Builds the given number of nested arrays, starting from an empty one and wrapping it once per
  // further level. The document around them adds one more level.
  const auto with_arrays = [](int levels) {
    json deep = json::array();
    for (int n = 1; n < levels; ++n) deep = json::array({std::move(deep)});
    json document = product_document();
    document["extra"] = std::move(deep);
    document["_creating"] = true;
    return document;
  };
  // The object and 127 arrays make 128 levels, one more than the reader takes; 126 arrays make 127
  // and pass.
  EXPECT_EQ(save({.product = 1, .operation = 1, .document = with_arrays(127)}), "Cadastro local inválido");
  // The four lists are the cache, the outbox, the movements and the catalogue. The refusal comes
  // after rows were written, so their being empty shows that the transaction took them back.
  EXPECT_EQ(written(), R"([[],[],[],[]])");
  EXPECT_EQ(save({.product = 1, .operation = 1, .document = with_arrays(126)}), "") << "the object and 126 arrays";
}

// A new product whose stored text reads back as another value (bytes that are not UTF-8 in a
// member and in a key the save keeps) ends with the rows of one created from that other value: its
// cached document at the next revision as the writer gives it, and the same catalogue row.
TEST_F(ProductSaveTest, ACreationWhoseTextReadsBackOtherwiseEndsAsOneMadeFromWhatItReadsAs) {
  // Bytes that are not UTF-8 are put in a value, in a key and inside an array, as each of them
  // passes through the writer.
  json written_badly = product_document();
  written_badly["extra"] = "caf\xE9";
  written_badly["caf\xE9"] = json::array({"\xFF"});
  // The same document with each faulty byte already replaced by U+FFFD, which is EF BF BD in
  // UTF-8.
  json read_back = product_document();
  read_back["extra"] = "caf\xEF\xBF\xBD";
  read_back["caf\xEF\xBF\xBD"] = json::array({"\xEF\xBF\xBD"});
  create(1, written_badly, 500);
  create(2, read_back, 500);
  const auto rows = [&](int n) {
    json cache = cached(n);
    // These members differ between two products whatever their documents hold, so they are taken
    // out before the comparison.
    for (const char* own : {"id", "internal_code", "created_at"}) cache.erase(own);
    // Gathers revision, cached document, catalogue columns and recorded stock version in one
    // array. The catalogue query leaves out the id, the internal code and the time, which would
    // differ between the two products.
    return json{
        count("SELECT revision FROM product_admin_cache WHERE id='" + id(n) + "'"), cache,
        text("SELECT json_array(category_id,barcode,name,unit,price_cents,cost_cents,stock_milliunits,status,version,"
             "storage_location,catalog_details_valid,supplier_code,no_stock_control) FROM products WHERE id='" +
             id(n) + "'"),
        edit_record(n)["stock_base_version"]};
  };
  EXPECT_EQ(rows(1), rows(2));
  // Comparing the two products would also pass if both had moved on to revision 2, so the number
  // itself is checked.
  EXPECT_EQ(rows(1)[0], 1);
  EXPECT_EQ(rows(1)[1]["admin_revision"], 1);
}

TEST_F(ProductSaveTest, EveryRefusalComesInItsOrderAndLeavesNothingBehind) {
  // Leaves product 1 at revision 1 with 0 available, the state that the plain edit request below
  // is valid for.
  create(1);
  put_category(70);
  put_category(71);
  // The category keeps its catalogue row while its directory record marks it as deleted, so it is
  // refused as withdrawn and not as unknown.
  put_directory("category:" + id(71), {{"name", "Velha"}, {"deleted", true}});
  put_directory("supplier:" + id(80), {{"name", "Fornecedor"}});
  put_directory("supplier:" + id(81), {{"name", "Retirado"}, {"deleted", true}});
  put_directory("brand:" + id(90), {{"name", "Marca"}});
  put_directory("brand:" + id(91), {{"name", "Retirada"}, {"deleted", true}});
  // This one product serves two refusals: a creation finds it already there, and an edit finds no
  // cached document.
  put_product(5, 100);  // a catalogue row without an administration document
  // From here to the cash operation, one operation id is taken in each of four other tables. The
  // sale uses a plain id, which is why its case gives the operation as text.
  put_pdv_operation(operation(60));
  // The sale is of product 9, so it cannot be the pending sale that holds back a change of unit on
  // product 1.
  put_sale(61, 9, false);
  queue({.operation = operation(62), .key = "brand:x", .state = "pending", .last_error = std::nullopt});
  db.prepare(
        "INSERT INTO cash_operations(establishment_id,operation_id,action,event,state,sequence) VALUES(?1,?2,'open',"
        "'{}','pending',1)")
      .bind_all(store_a, operation(63))
      .run();

  const auto with = [](std::initializer_list<std::pair<const char*, json>> members) {
    json document = product_document();
    for (const auto& [key, value] : members) document[key] = value;
    return document;
  };
  const auto creating = [](json document) {
    document["_creating"] = true;
    return document;
  };
  struct Case {
    // An empty text means that the save is expected to pass.
    const char* refusal;
    Save request;
    // Runs inside the case's savepoint, so what it puts in place is gone before the next case.
    std::function<void()> before = nullptr;
  };
  // A request that would pass as it stands. Cases built on it change one thing, so the refusal can
  // be put down to that change.
  const Save edit{.product = 1, .operation = 10, .expected = 1};
  const auto edit_with = [&](json document) {
    Save s = edit;
    s.document = std::move(document);
    return s;
  };
  // The cases follow the order of the save's checks: form of document and identities, ranges,
  // reuse of the operation, state of the product, then what the document names. An adjustment from
  // the lowest 64-bit value to 1 is refused because the difference does not fit in 64 bits. The
  // highest value as expected revision leaves no room for the next one. A capital A in the id
  // refuses a creation even with hyphens in place. Changing the unit is held by a pending sale but
  // not by a synced or excluded one.
  const std::vector<Case> cases = {
      {"Cadastro inválido", edit_with(json::array())},
      {"Cadastro inválido", edit_with(json("name"))},
      {"Identidade inválida", {.operation = 10, .expected = 1, .product_text = "produto-1"}},
      {"Identidade inválida", {.product = 1, .expected = 1, .operation_text = "op"}},
      {"Identidade inválida",
       {.document = creating(product_document()), .product_text = "0000000040008000800000000000002A"}},
      {"Identidade inválida",
       {.document = creating(product_document()), .product_text = "00000000-0000-4000-8000-00000000002A"}},
      {"Texto de produto inválido", edit_with(with({{"name", nullptr}}))},
      {"Valor de produto inválido", edit_with(with({{"price_cents", 12.5}}))},
      {"Saldo inválido", {.product = 1, .operation = 10, .expected = 1, .target = 99'999'999'999'001}},
      {"Saldo inválido", {.product = 1, .operation = 10, .expected = 1, .target = -99'999'999'999'001}},
      {"Saldo inválido", {.product = 1, .operation = 10, .expected = -1}},
      {"Saldo inválido", {.product = 1, .operation = 10, .expected = INT64_MAX}},
      {"Saldo inválido", {.product = 2, .operation = 10, .document = creating(product_document()), .target = -1}},
      {"Ajuste inválido", {.product = 1, .operation = 10, .expected = 1, .available = INT64_MIN, .target = 1}},
      {used_elsewhere, {.product = 1, .operation = 60, .expected = 1}},
      {used_elsewhere, {.product = 1, .expected = 1, .operation_text = id(61)}},
      {used_elsewhere, {.product = 1, .operation = 62, .expected = 1}},
      {used_elsewhere, {.product = 1, .operation = 63, .expected = 1}},
      {"Novo produto não pode reutilizar revisão ou saldo de edição",
       {.product = 2, .operation = 10, .document = creating(product_document()), .expected = 1}},
      {"Novo produto não pode reutilizar revisão ou saldo de edição",
       {.product = 2, .operation = 10, .document = creating(product_document()), .available = 500}},
      {"Produto já existe", {.product = 5, .operation = 10, .document = creating(product_document())}},
      {product_admin::not_prepared_text.data(), {.product = 5, .operation = 10, .expected = 1}},
      {"Há uma edição em conflito. O cadastro local foi preservado para revisão.", edit,
       [&] { set_edit_state(1, "conflict"); }},
      {stale, {.product = 1, .operation = 10, .expected = 0}},
      {stale, {.product = 1, .operation = 10, .expected = 1, .available = 1, .target = 1}},
      {"Categoria não preparada neste terminal", edit_with(with({{"category_id", id(72)}}))},
      {"Categoria excluída", edit_with(with({{"category_id", id(71)}}))},
      {"Identidade inválida", edit_with(with({{"supplier_id", "fornecedor"}}))},
      {"Fornecedor indisponível neste terminal", edit_with(with({{"supplier_id", id(81)}}))},
      {"Fornecedor indisponível neste terminal", edit_with(with({{"supplier_id", id(82)}}))},
      {"Marca indisponível neste terminal", edit_with(with({{"brand_id", id(91)}}))},
      {"Sincronize as vendas pendentes deste produto antes de mudar sua unidade", edit_with(with({{"unit", "kg"}})),
       [&] { put_sale(64, 1, true); }},
      // The same requests pass once what they name is in place.
      {"", edit_with(with({{"category_id", id(70)}, {"supplier_id", id(80)}, {"brand_id", id(90)}}))},
      {"", edit_with(with({{"unit", "kg"}})), [&] { put_sale(64, 1, true, "synced"); }},
      {"", edit_with(with({{"unit", "kg"}})), [&] { put_sale(64, 1, true, "excluded"); }},  // settled: no hold
  };
  for (const auto& c : cases) {
    db.exec("SAVEPOINT one_case");
    if (c.before) c.before();
    // Taken after the case's preparation, since that may itself change a row the snapshot
    // includes, such as the outbox state set to conflict.
    const std::string rows = written();
    // Nothing is rolled back by this form of the save, so unchanged rows prove that the refusal
    // came before the first write, not that a transaction undid it.
    EXPECT_EQ(save_within(c.request), c.refusal) << c.refusal << " / " << c.request.document.dump().substr(0, 80);
    if (*c.refusal) {
      EXPECT_EQ(written(), rows) << c.refusal;
    }
    db.exec("ROLLBACK TO one_case");
    db.exec("RELEASE one_case");
  }
}

TEST_F(ProductSaveTest, AWithdrawnChoiceMayStayButNotBeNewlyChosen) {
  put_category(70);
  put_category(71);
  json document = product_document();
  document["category_id"] = id(70);
  document["supplier_id"] = id(80);
  document["brand_id"] = id(90);
  put_directory("supplier:" + id(80), {{"name", "Fornecedor"}});
  put_directory("brand:" + id(90), {{"name", "Marca"}});
  create(1, document);
  // Withdraws the supplier and the brand together, after the product was saved with both. The
  // update has no condition and must therefore come before the directory records put later.
  db.exec(R"(UPDATE ux_preferences SET document='{"deleted":true}')");
  put_directory("category:" + id(70), {{"deleted", 1}});  // 1 withdraws a category as true does

  int next = 10;
  // Each attempt takes a new operation id and reads the current revision, so refused attempts,
  // which do not advance the revision, need no special care.
  const auto edit = [&](const json& changed) {
    return save({.product = 1,
                 .operation = next++,
                 .document = changed,
                 .expected = count("SELECT revision FROM product_admin_cache")});
  };
  EXPECT_EQ(edit(document), "") << "every withdrawn choice kept as it was";
  json other = document;
  other["supplier_id"] = "{" + id(80) + "}";  // the same supplier written in another form is another choice
  EXPECT_EQ(edit(other), "Fornecedor indisponível neste terminal");
  // Starts again from the saved document, so that the supplier is back in its first form and only
  // the category differs.
  other = document;
  other["category_id"] = id(71);
  EXPECT_EQ(edit(other), "") << "a category that is not withdrawn";
  // The edit just accepted made 71 the product's category, so 70 is now a new choice although the
  // product once had it.
  other["category_id"] = id(70);
  EXPECT_EQ(edit(other), "Categoria excluída") << "switching back to the withdrawn one";

  // Only the boolean true withdraws a supplier or brand; a record that is no object withdraws nothing.
  put_directory("brand:" + id(92), {{"deleted", 1}});
  put_directory("supplier:" + id(83), json::array());
  other["brand_id"] = id(92);
  other["supplier_id"] = id(83);
  other["category_id"] = id(71);
  // The value 1 withdraws a category but not a brand, and an array has no deleted member to read,
  // so both new choices are accepted.
  EXPECT_EQ(edit(other), "");
}

TEST_F(ProductSaveTest, ACreationNamingAnUnknownCategoryIsRefusedByTheCatalogue) {
  json document = product_document();
  document["category_id"] = id(72);
  document["_creating"] = true;
  // An edit naming an unknown category gets a message from the save itself; for a creation the
  // refusal is SQLite's own, raised by the foreign key.
  EXPECT_EQ(save({.product = 1, .operation = 1, .document = document}), "FOREIGN KEY constraint failed");
  // The counts confirm that no part of the refused creation stays behind, neither in the catalogue
  // nor in the cache.
  EXPECT_EQ(count("SELECT count(*) FROM products"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM product_admin_cache"), 0);
}

TEST_F(ProductSaveTest, AStoredOperationThatDoesNotReadRefusesItsRepeat) {
  create(1);
  // Check constraints are switched off just for the update, so that text which is not valid JSON
  // can be stored, and are on again before the save runs. The single outbox row makes a condition
  // unnecessary.
  const auto stored = [&](const char* column, const char* value) {
    db.exec("PRAGMA ignore_check_constraints=ON");
    db.exec(std::string("UPDATE product_admin_outbox SET ") + column + "=" + value);
    db.exec("PRAGMA ignore_check_constraints=OFF");
  };
  // The creation mark belongs to the request that was first saved; without it the repeat would be
  // a different one.
  json request = product_document();
  request["_creating"] = true;
  const Save repeat{.product = 1, .operation = 1, .document = request};
  const std::string parser_text = testing::failure_of([] { json_text::parse("{"); });
  ASSERT_NE(parser_text, "");

  // The kept request is what a repeat is compared with first, so its faulty text gives the
  // parser's refusal while the record is still intact.
  stored("requested_fields", "'{'");
  EXPECT_EQ(save(repeat), parser_text);
  // With no kept request, the comparison falls to the stored record. It is tried as valid JSON
  // that is no record and then as text that does not parse, and each has its own refusal.
  stored("requested_fields", "NULL");
  stored("document", "'[]'");
  EXPECT_EQ(save(repeat), "Registro inválido");
  stored("document", "'{'");
  EXPECT_EQ(save(repeat), "Registro de edição inválido");

  // A product that follows the markup reads the stored record for its price first.
  request["use_store_markup"] = true;
  // The record is still the unreadable text from the step before. Here it is read earlier, to
  // recover the first price, and that reading passes the parser's message on.
  EXPECT_EQ(save({.product = 1, .operation = 1, .document = request}), parser_text);
}

}  // namespace
}  // namespace vexul::product_admin
