// The chunks of an import job: their order, their stored results and replays, and what a failing
// row or a failing chunk leaves. Rows are applied by a stand-in that writes what a product save
// would (a catalogue row and its cached document), so the runner's own bookkeeping is what shows.

#include "catalog/catalog_import_chunks.h"
#include "catalog/catalog_import.h"
#include "catalog/catalog_store.h"
#include "support/json_read.h"

#include "catalog/catalog_fixture.h"
#include "catalog/product_admin_fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace vexul::catalog_import_chunks_test {
namespace {

using nlohmann::json;
using testing::operator_1;
using testing::operator_2;
using testing::store_a;

const std::string job = "0b0b0000-0000-4000-8000-000000000001";

json create_row(int n, const std::string& sku, json related = json::object()) {
  json document = testing::product_document("Produto " + std::to_string(n));
  document["external_sku"] = sku;
  return {{"row", n + 2},         {"action", "create"},
          {"id", testing::id(n)}, {"operation", testing::id(1000 + n)},
          {"document", document}, {"related", std::move(related)}};
}

class ImportChunks : public testing::CatalogFixture {
 protected:
  json directory = json::array();
  int applied = 0;

  // Saves the row's document as a product save would, or refuses as the row apply would: a SKU
  // another product holds, a failing related registration (after writing it), a row marked to fail.
  catalog_import::ChunkServices services() {
    return {
        [this](sqlite::Connection&, std::string_view) { return directory; },
        [this](const json& row, const catalog_import::ProductIdentityIndex& index,
               catalog_import::RelatedRegistrationMap& related,
               catalog_import::CreatedRegistrations& created) -> std::optional<json> {
          ++applied;
          const std::string id = row["id"];
          const auto& document = row["document"];
          const std::string sku = catalog_import::normalize_import_text(document.value("external_sku", ""));
          if (index.used_by_other("sku", sku, id)) throw Failure("SKU/código de barras já pertence a outro produto");
          for (const auto& [kind, name] : row["related"].items()) {
            const std::string key = kind + ":" + name.get<std::string>();
            if (related.find(key)) continue;
            db.prepare("INSERT INTO ux_preferences(establishment_id,pref_key,revision,document) VALUES(?1,?2,1,'{}')")
                .bind_all(store_a, key)
                .run();
            related.add(key, "id-" + key);
            created.emplace_back(key, kind);
          }
          if (row.value("fail", false)) throw Failure("Categoria excluída");
          auto n = std::stoi(id.substr(id.size() - 6));
          catalog::upsert_catalog_product(db, store_a, testing::product(n, document["name"]));
          if (!row.value("without_cache", false)) {
            db.prepare("INSERT OR REPLACE INTO product_admin_cache VALUES(?1,?2,1,?3)")
                .bind_all(store_a, id, document.dump())
                .run();
          }
          return std::nullopt;  // the runner reads the product back
        }};
  }

  json chunk(std::uint64_t offset, const char* who = operator_1, const std::string& which = job) {
    return catalog_import::import_catalog_chunk(db, {store_a, who, which, offset}, services());
  }
  std::string refusal(std::uint64_t offset, const char* who = operator_1, const std::string& which = job) {
    return error_of([&] { chunk(offset, who, which); });
  }
  // A braced list of rows is always an array of them: a list of one json would be that json itself
  // to clang (a copy), an array of it to GCC.
  void begin(std::initializer_list<json> rows, const std::string& which = job) {
    json array = json::array();
    for (const auto& row : rows) array.push_back(row);
    begin(std::move(array), which);
  }
  void begin(json rows, const std::string& which = job) {
    catalog_import::begin_catalog_import(db, store_a, operator_1, which, {{"rows", std::move(rows)}}, "/copia");
  }
};

TEST_F(ImportChunks, ChunksRunInOrderAndAStoredOneAnswersAgainUnchanged) {
  json rows = json::array();
  for (int n = 1; n <= 120; ++n) rows.push_back(create_row(n, "sku-" + std::to_string(n)));
  begin(rows);

  EXPECT_EQ(refusal(50), "Posição de lote inválida");
  EXPECT_EQ(refusal(100), "Processe os lotes em ordem");
  EXPECT_EQ(refusal(0, operator_2), "Importação não encontrada neste estabelecimento/usuário");
  EXPECT_EQ(refusal(0, operator_1, "0b0b0000-0000-4000-8000-000000000002"),
            "Importação não encontrada neste estabelecimento/usuário");
  EXPECT_EQ(applied, 0);

  const json first = chunk(0);
  EXPECT_EQ(first["next"], 100);
  EXPECT_EQ(first["total"], 120);
  EXPECT_EQ(first["created"], 100);
  EXPECT_EQ(first["rows"].size(), 100u);
  EXPECT_EQ(first["rows"][0], json({{"row", 3}, {"status", "created"}, {"message", ""}, {"product", "Produto 1"}}));
  EXPECT_EQ(applied, 100);
  EXPECT_EQ(chunk(0), first) << "a replay";
  EXPECT_EQ(applied, 100) << "applies nothing";
  EXPECT_EQ(text("SELECT result FROM catalog_import_chunks WHERE \"offset\"=0"), first.dump());

  const json last = chunk(100);
  EXPECT_EQ(last["next"], 120);
  EXPECT_EQ(last["rows"].size(), 20u);
  EXPECT_EQ(refusal(200), "Lote fora do plano");
  EXPECT_EQ(refusal(120), "Posição de lote inválida");
  EXPECT_EQ(count("SELECT count(*) FROM product_admin_cache"), 120);
}

TEST_F(ImportChunks, PlannedSkipsAndErrorsAreReportedAndNeverApplied) {
  begin(json::parse(R"([
    {"action":"skip"},
    {"action":"skip","reason":"Produto existente ignorado.","document":{"name":"CAFÉ"}},
    {"action":"error","row":9},
    {"action":"error","reason":""}
  ])"));
  const json result = chunk(0);
  EXPECT_EQ(applied, 0);
  const json expected = json::parse(R"([
    {"row":null,"status":"ignored","message":"Existente ignorado","product":null},
    {"row":null,"status":"ignored","message":"Produto existente ignorado.","product":"CAFÉ"},
    {"row":9,"status":"errors","message":"Linha inválida","product":null},
    {"row":null,"status":"errors","message":"","product":null}
  ])");
  EXPECT_EQ(result["rows"], expected);
  EXPECT_EQ(result["ignored"], 2);
  EXPECT_EQ(result["errors"], 2);
  EXPECT_EQ(result["next"], 4);
}

// A failing row leaves nothing and is counted; the rows around it stay, and a later row sees what
// an earlier one saved.
TEST_F(ImportChunks, AFailedRowIsUndoneAloneAndCountsNothingItCreated) {
  json failing = create_row(3, "sku-3", {{"brand", "ACME"}});
  failing["fail"] = true;
  begin({create_row(1, "sku-1", {{"brand", "ACME"}, {"supplier", "DIST"}}), create_row(2, " SKU-1 "), failing,
         create_row(4, "sku-4", {{"category", "BEBIDAS"}, {"brand", "NOVA"}}),
         create_row(5, "sku-5", {{"brand", "NOVA"}})});
  db.exec("DELETE FROM ux_preferences");
  // The brand ACME is created by row 1, so row 3 finds it and creates nothing of its own; NOVA by row 4 only.
  const json result = chunk(0);
  EXPECT_EQ(result["created"], 3);
  EXPECT_EQ(result["errors"], 2);
  EXPECT_EQ(result["brands"], 2);
  EXPECT_EQ(result["suppliers"], 1);
  EXPECT_EQ(result["categories"], 1);
  EXPECT_EQ(result["rows"][1]["message"], "SKU/código de barras já pertence a outro produto");
  EXPECT_EQ(result["rows"][2]["message"], "Categoria excluída");
  EXPECT_EQ(count("SELECT count(*) FROM products WHERE id IN ('" + testing::id(2) + "','" + testing::id(3) + "')"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM ux_preferences"), 4);
}

TEST_F(ImportChunks, ARegistrationUndoneWithItsRowIsCreatedAgainByTheNext) {
  json failing = create_row(1, "sku-1", {{"brand", "ACME"}});
  failing["fail"] = true;
  begin({failing, create_row(2, "sku-2", {{"brand", "ACME"}})});
  const json result = chunk(0);
  EXPECT_EQ(result["brands"], 1);
  EXPECT_EQ(count("SELECT count(*) FROM ux_preferences WHERE pref_key='brand:ACME'"), 1);
}

// A failure of the chunk itself leaves nothing of it, and the same chunk can be asked for again.
TEST_F(ImportChunks, AChunkThatFailsLeavesNothingAndCanBeAskedAgain) {
  json unread = create_row(2, "sku-2");
  unread["without_cache"] = true;
  begin({create_row(1, "sku-1"), unread});
  EXPECT_EQ(refusal(0), "Query returned no rows") << "a saved product that cannot be read back";
  EXPECT_EQ(count("SELECT count(*) FROM products"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM catalog_import_chunks"), 0);

  const std::string other = "0b0b0000-0000-4000-8000-000000000002";
  begin({create_row(3, "sku-3")}, other);
  directory = json::parse(R"([{"key":"brand-sem-tipo","revision":1,"document":{"name":"X","deleted":false}}])");
  const int before = applied;
  EXPECT_EQ(refusal(0, operator_1, other), "Cadastro inválido");
  EXPECT_EQ(applied, before) << "refused before any row";
  directory = json::array();
  EXPECT_EQ(chunk(0, operator_1, other)["created"], 1);
}

// A saved product is indexed from the document its save wrote exactly as from its stored row, which
// the database reads its own way: an object or an array member as its text, a text ended at an
// escaped NUL, bytes that are not UTF-8 as they were stored.
TEST_F(ImportChunks, ASavedProductIsIndexedAsItsStoredRowReads) {
  const json documents[] = {
      {{"name", " Café  com leite "}, {"external_sku", " sku-1 "}, {"barcode", "789"}, {"internal_code", "P-1"}},
      {{"name", std::string("A\0B", 3)}, {"external_sku", std::string("\0", 1)}},
      {{"name", "x"}, {"internal_code", {{"a", 1}}}},
      {{"name", "x"}, {"external_sku", json::array({"s"})}},
      {{"name", "x"}, {"barcode", 789}, {"external_sku", nullptr}, {"internal_code", true}},
      {{"name", "caf\xC3"}, {"barcode", "\xFF\xFE"}},
      {{"name", "tab\there \x1f"}, {"notes", {{"deep", json::array()}}}},
      json::object(),
  };
  catalog::upsert_catalog_product(db, store_a, testing::product(1, "x"));
  for (const auto& document : documents) {
    const std::string stored = json_read::compact_text(document);
    db.prepare("INSERT OR REPLACE INTO product_admin_cache VALUES(?1,?2,1,?3)")
        .bind_all(store_a, testing::id(1), stored)
        .run();
    catalog_import::ProductIdentityIndex from_save;
    catalog_import::index_saved_product(db, store_a, testing::id(1), &document, from_save);
    EXPECT_EQ(from_save.products(), 1u);
    EXPECT_TRUE(from_save == catalog_import::load_product_identity_index(db, store_a)) << stored;
  }
}

TEST_F(ImportChunks, AStoredPlanThatIsNoPlanIsRefused) {
  db.exec("PRAGMA ignore_check_constraints=ON");
  for (const char* plan : {R"({"rows":{}})", R"({"file":"a"})", "[", R"({"rows":[1],"rows":7})"}) {
    db.exec("DELETE FROM catalog_import_jobs");
    db.prepare("INSERT INTO catalog_import_jobs(establishment_id,operator,id,plan,backup_path) VALUES(?1,?2,?3,?4,'')")
        .bind_all(store_a, operator_1, job, plan)
        .run();
    EXPECT_EQ(refusal(0), "Plano inválido") << plan;
  }
}

// The chunks of a job see every product saved before them: their own job's earlier chunks, and a
// product another command wrote between two chunks, through another connection or the same one.
TEST_F(ImportChunks, EachChunkSeesTheProductsSavedBeforeIt) {
  json rows = json::array();
  for (int n = 1; n <= 300; ++n) rows.push_back(create_row(n, "sku-" + std::to_string(n)));
  rows[149] = create_row(150, "sku-5");  // created by the first chunk
  begin(rows);
  const auto save_elsewhere = [&](sqlite::Connection& connection, int n, const std::string& sku) {
    catalog::upsert_catalog_product(connection, store_a, testing::product(n, "Outro"));
    connection.prepare("INSERT INTO product_admin_cache VALUES(?1,?2,1,?3)")
        .bind_all(store_a, testing::id(n), json({{"name", "Outro"}, {"external_sku", sku}}).dump())
        .run();
  };
  EXPECT_EQ(chunk(0)["created"], 100);
  {
    auto other = open();
    save_elsewhere(other, 900, "SKU-120");
  }
  const json second = chunk(100);
  EXPECT_EQ(second["errors"], 2);
  EXPECT_EQ(second["rows"][19]["message"], "SKU/código de barras já pertence a outro produto") << "another connection";
  EXPECT_EQ(second["rows"][49]["message"], "SKU/código de barras já pertence a outro produto") << "an earlier chunk";
  save_elsewhere(db, 901, "sku-230");
  const json third = chunk(200);
  EXPECT_EQ(third["errors"], 1);
  EXPECT_EQ(third["rows"][29]["message"], "SKU/código de barras já pertence a outro produto") << "the same connection";
}

}  // namespace
}  // namespace vexul::catalog_import_chunks_test
