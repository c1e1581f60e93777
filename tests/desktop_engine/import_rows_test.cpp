// One imported row applied through the real product save: whose SKU, barcode or name it may take,
// the registrations it links or creates, the stale plans and stock targets it refuses.

#include "catalog/catalog_import_rows.h"
#include "catalog/product_admin_read.h"
#include "customers/ux_preferences.h"

#include "catalog/product_admin_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vexul::catalog_import_rows_test {
namespace {

using nlohmann::json;
using testing::id;
using testing::operator_1;
using testing::product_document;
using testing::store_a;

// A member in `extra` replaces the one of the same name in the fixture's document whole, so a case
// can override a default as well as add to it.
json doc(const std::string& name, json extra = json::object()) {
  json document = product_document(name);
  document.update(extra);
  return document;
}

// Drives apply_import_row with everything its caller has to supply: context() gives the rights and
// the save callback, create_row and update_row make the plan rows, and apply() runs them while
// keeping the lookup maps in step with the database.
class ImportRows : public testing::ProductAdminFixture {
 protected:
  // Read again by context() for each row, so a test has to set it before it calls apply().
  bool may_adjust = true;
  // Holds the keys handed to the save callback, in call order. A row's rollback does not shorten
  // it, so its size counts attempted saves and not the registrations that remain.
  std::vector<std::string> saved_keys;

  catalog_import::RowContext context() {
    // The callback captures `this`, so the context must not outlive the fixture. It saves on the
    // connection it is given, which keeps the registration inside the row's savepoint.
    return {.store = store_a,
            .operator_id = operator_1,
            .terminal = terminal,
            .may_adjust_stock = may_adjust,
            .save_registration = [this](sqlite::Connection& c, std::string_view key, std::string_view operation,
                                        std::int64_t expected, const json& document) {
              // Recorded before the save, so a save that throws is still counted.
              saved_keys.emplace_back(key);
              ux_preferences::save_preference(c, store_a, operator_1, true, key, operation, expected, document);
            }};
  }

  // Revision 0 and available 0 describe a product that does not exist yet. The default target of 0
  // equals that stock, so a plain create moves nothing and needs no adjustment right.
  json create_row(int n, json document, json related = json::object(), std::int64_t target = 0) {
    return {{"action", "create"},   {"id", id(n)},        {"operation", testing::operation(n)},
            {"revision", 0},        {"available", 0},     {"target", target},
            {"document", document}, {"related", related}, {"stock_policy", "balance"}};
  }
  // Plans against revision 1, the one a product has right after create(). The operation number is
  // separate from the product's, because create_row already uses operation(n) for product n. No
  // `related` member is written, so the document's own links stand.
  json update_row(int n, int operation_n, json document, std::int64_t available, std::int64_t target,
                  const char* policy = "balance") {
    return {{"action", "update"},
            {"id", id(n)},
            {"operation", testing::operation(operation_n)},
            {"revision", 1},
            {"available", available},
            {"target", target},
            {"document", document},
            {"stock_policy", policy}};
  }

  // Applies the rows in order under one savepoint each, as a chunk does; each row's message, ""
  // when it was saved.
  std::vector<std::string> apply(const std::vector<json>& rows) {
    // Both lookups are read from the database once and then kept up by hand below. A later row of
    // the same call sees what an earlier one saved only because of those updates.
    const auto listed = product_admin::list_product_admin_cache(db, store_a);
    auto index = catalog_import::build_product_identity_index(listed);
    auto related = catalog_import::RelatedRegistrationMap::from_directory(json(directory_entries_of()));
    std::vector<std::string> messages;
    for (const auto& row : rows) {
      // Made anew for each row, so a refused row takes back only the registrations it created
      // itself and not those of rows already saved.
      catalog_import::CreatedRegistrations created;
      // Opened before the row is applied, so a refusal halfway through also undoes a registration
      // that the row had already saved.
      db.exec("SAVEPOINT catalog_row");
      const std::string message = error_of([&] {
        sqlite::errors_as_failure(
            [&] { catalog_import::apply_import_row(db, context(), row, index, related, created); });
      });
      if (message.empty()) {
        // Indexed only after success, from the stored document with its normalised values. The
        // product number is read back from the last six characters of the 36-character id: an id
        // ending in 000053 gives 53.
        index.index(row["id"], cached(std::stoi(row["id"].get<std::string>().substr(30))));
      } else {
        // This undoes the row's writes but leaves the savepoint itself open, which is why the
        // RELEASE below runs on both paths. Without it the next row would nest inside this one.
        db.exec("ROLLBACK TO catalog_row");
        // The rollback removed these records from the database but not from the map. Left there,
        // they would let a later row link its product to a registration that was never kept.
        for (const auto& [key, kind] : created) related.remove(key);
      }
      db.exec("RELEASE catalog_row");
      messages.push_back(message);
    }
    return messages;
  }
  json directory_entries_of() {
    json entries = json::array();
    // The table holds other preferences too, so the prefixes pick out the three kinds of
    // registration a row can name.
    auto rows = db.prepare(
        "SELECT pref_key,revision,document FROM ux_preferences WHERE establishment_id=?1 "
        "AND (pref_key LIKE 'brand:%' OR pref_key LIKE 'category:%' OR pref_key LIKE "
        "'supplier:%') ORDER BY pref_key");
    rows.bind_all(store_a);
    while (rows.step())
      entries.push_back({{"key", rows.column_text(0)},
                         {"revision", rows.column_int64(1)},
                         {"document", json::parse(rows.column_text(2))}});
    return entries;
  }
};

const std::string sku_taken = "SKU/código de barras já pertence a outro produto";

// Row 1 meets its own SKU and barcode, which is no conflict. Rows 3 and 4 collide once blanks and
// case are set aside. Row 5 becomes the name of product 2 and has no identifier to tell them
// apart, while row 6 has the same name with a barcode and passes. Rows 7 and 8 collide inside the
// one batch.
TEST_F(ImportRows, ASkuBarcodeOrBareNameBelongsToOneProduct) {
  create(1, doc("caneta", {{"external_sku", "ab-1"}, {"barcode", "7890000000001"}}));
  create(2, doc("caixa de som"));
  const auto messages = apply({
      update_row(1, 11, doc("caneta", {{"external_sku", "Ab-1"}, {"barcode", "7890000000001"}}), 0, 0),
      create_row(3, doc("outra", {{"external_sku", " ab-1 "}})),
      create_row(4, doc("outra", {{"barcode", " 7890000000001"}})),
      create_row(5, doc("  caixa   DE som ")),
      create_row(6, doc("caixa de som", {{"barcode", "7890000000006"}})),
      create_row(7, doc("nova", {{"external_sku", "n-7"}})),
      create_row(8, doc("mais uma", {{"external_sku", "N-7"}})),
  });
  EXPECT_EQ(messages, (std::vector<std::string>{"", sku_taken, sku_taken,
                                                "Produto sem identificador já possui nome equivalente; revisar", "", "",
                                                sku_taken}));
  EXPECT_EQ(cached(1)["external_sku"], "AB-1") << "the normalised SKU is stored";
  // Products 1, 2, 6 and 7: the four refused rows left nothing behind.
  EXPECT_EQ(count("SELECT count(*) FROM product_admin_cache"), 4);
}

// A registration is found by its normalised name, or created once under the id its name gives; a
// deleted one of that id is restored; two of one name are never guessed between.
TEST_F(ImportRows, RelatedNamesLinkFindOrCreateTheirRegistration) {
  const std::string boa_vista = id(801);
  // The id comes from the store, the kind and the normalised name, so this deleted brand sits
  // exactly where a new ANTIGA would be created.
  const std::string antiga = catalog_import::registration_id(store_a, "brand", "ANTIGA");
  put_directory("brand:" + boa_vista, {{"name", "Boa Vista"}, {"deleted", false}});
  // Two live suppliers whose names differ only in case, so the name "dist" matches both and row 4
  // has to be refused.
  put_directory("supplier:" + id(802), {{"name", "Dist"}, {"deleted", false}});
  put_directory("supplier:" + id(803), {{"name", "DIST"}, {"deleted", false}});
  put_directory("brand:" + antiga, {{"name", "ANTIGA"}, {"deleted", true}}, 3);
  put_category(804);
  // The longest name accepted: row 5 adds one character, making 181, and is refused, while row 6
  // uses these 180 and is saved.
  const std::string long_name(180, 'x');
  const auto messages = apply({
      create_row(1, doc("a"), {{"brand", "  boa   vista "}}),
      create_row(2, doc("b"), {{"brand", "acme"}, {"category", "   "}}),
      create_row(3, doc("c"), {{"brand", "ACME"}}),
      create_row(4, doc("d"), {{"supplier", "dist"}}),
      create_row(5, doc("e"), {{"brand", long_name + "y"}}),
      create_row(6, doc("f"), {{"brand", long_name}}),
      create_row(7, doc("g"), {{"brand", "antiga"}}),
      create_row(8, doc("h", {{"category_id", id(804)}})),
  });
  EXPECT_EQ(messages,
            (std::vector<std::string>{"", "", "", "Cadastros relacionados ambíguos; revise os nomes existentes",
                                      "Nome de cadastro relacionado muito longo", "", "", ""}));
  EXPECT_EQ(cached(1)["brand_id"], boa_vista);
  // The name's version-5 id in the OID namespace, as any computer makes it for this store.
  EXPECT_EQ(cached(2)["brand_id"], "8135089f-803c-5a3a-9ff2-1176b79fc818");
  // A related name of blanks alone counts as given but empty: it clears the link and creates no
  // category.
  EXPECT_EQ(cached(2)["category_id"], nullptr);
  // Row 3 finds the brand that row 2 created moments before, by way of the shared map, and does
  // not save it a second time.
  EXPECT_EQ(cached(3)["brand_id"], cached(2)["brand_id"]);
  EXPECT_EQ(cached(7)["brand_id"], antiga);
  EXPECT_EQ(cached(8)["category_id"], id(804)) << "an absent related name keeps the document's link";
  EXPECT_EQ(saved_keys.size(), 3u) << "ACME once, the long name, ANTIGA";
  // The restore is an ordinary save over revision 3, so the revision goes on to 4 and does not
  // start again at 1.
  EXPECT_EQ(text("SELECT revision||document FROM ux_preferences WHERE pref_key='brand:" + antiga + "'"),
            R"(4{"deleted":false,"name":"ANTIGA"})");
  // The store takes part in the id, so the same brand name in two stores gives two separate
  // registrations.
  EXPECT_NE(catalog_import::registration_id(store_a, "brand", "ACME"),
            catalog_import::registration_id(testing::store_b, "brand", "ACME"));
}

// What an update or a stock target may change: a plan made against another revision or stock is
// stale, a target that moves the stock needs the adjustment right, and the row's own fields are
// checked before the save.
TEST_F(ImportRows, StalePlansAndStockTargetsAreRefused) {
  // One plan row with the right it runs under, the message expected, and the stock the product
  // must have afterwards. A refused row must leave the 5000 it started with.
  struct Case {
    const char* what;
    json row;
    bool may_adjust;
    std::string message;
    std::int64_t stock;  // after the row
  };
  const std::string stale = "Produto/estoque mudou após a prévia; refaça a análise";
  int n = 0;
  // Each call takes the next number, so each case has its own product and operation. The values
  // are json and not integers so that a case can pass a wrong type, such as 1.5 or "1"; the zeros
  // given to update_row are overwritten.
  auto update = [&](json available, json target, const char* policy = "balance", json revision = 1) {
    ++n;
    json row = update_row(n, 100 + n, doc("p" + std::to_string(n)), 0, 0, policy);
    row["available"] = std::move(available);
    row["target"] = std::move(target);
    row["revision"] = std::move(revision);
    return row;
  };
  std::vector<Case> cases;
  // 5000.0 equals the stock as a number and is still stale, so the type of the planned value
  // counts as well as its size.
  cases.push_back({"the stock written 5000.0", update(5000.0, 5000), true, stale, 5000});
  cases.push_back({"another revision", update(5000, 5000, "balance", 2), true, stale, 5000});
  cases.push_back({"a revision that is text", update(5000, 5000, "balance", "1"), true, "Revisão inválida", 5000});
  // With the policy "keep" the target plays no part: -1 passes, even without the adjustment right,
  // and the stock stays at 5000. The next case shows the same -1 refused under "balance".
  cases.push_back({"keep with a negative target", update(5000, -1, "keep"), false, "", 5000});
  cases.push_back(
      {"balance with a negative target", update(5000, -1), true, "O saldo importado deve ser não negativo", 5000});
  cases.push_back({"a target that is no integer", update(5000, 1.5), true, "Saldo alvo inválido", 5000});
  // This case and the next two show that the right is asked for only when the target differs from
  // the stock: 5000 to 7000 needs it, 5000 to 5000 does not.
  cases.push_back({"a new stock without the right", update(5000, 7000), false, "Sem permissão: stock.adjust", 5000});
  cases.push_back({"a new stock with the right", update(5000, 7000), true, "", 7000});
  cases.push_back({"the same stock without the right", update(5000, 5000), false, "", 5000});
  for (auto& c : cases) {
    const int product = std::stoi(c.row["id"].get<std::string>().substr(30));
    // Created just before its row is applied, with the stock of 5000 and the first revision that
    // the plans above were written against.
    create(product, doc("p" + std::to_string(product)), 5000);
    may_adjust = c.may_adjust;
    EXPECT_EQ(apply({c.row}), std::vector<std::string>{c.message}) << c.what;
    EXPECT_EQ(available(product), c.stock) << c.what;
  }

  may_adjust = false;
  json no_id = create_row(50, doc("x"));
  no_id["id"] = 7;
  json no_document = create_row(51, doc("x"));
  no_document["document"] = json::array();
  json no_operation = create_row(52, doc("x"));
  no_operation.erase("operation");
  // Without the right, a create that targets 2000 is refused because it moves the stock from 0,
  // while one that targets 0 is saved. The other three rows each break one member, a numeric id,
  // an array as document and an absent operation, and each gets its own message.
  EXPECT_EQ(apply({create_row(53, doc("x"), {}, 2000), create_row(54, doc("y")), no_id, no_document, no_operation}),
            (std::vector<std::string>{"Sem permissão: stock.adjust", "", "Identidade inválida", "Produto inválido",
                                      "Operação inválida"}));
}

}  // namespace
}  // namespace vexul::catalog_import_rows_test
