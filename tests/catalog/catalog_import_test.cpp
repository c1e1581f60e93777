// Catalogue import plans, jobs and mappings, and the text and identities the import compares.

#include "catalog/catalog_import.h"
#include "catalog/catalog_import_identity.h"
#include "support/json_text.h"

#include "catalog/catalog_fixture.h"
#include "catalog/product_admin_fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace vexul::catalog_import_test {
namespace {

using nlohmann::json;
using testing::operator_1;
using testing::operator_2;
using testing::store_a;

// The ids of products, operations and jobs have to be UUIDs, as the refusals of "produto-1", "op"
// and "lote-1" show.
const std::string product_id = "5a1e0000-0000-4000-8000-000000000001";
const std::string operation_id = "5a1e0000-0000-4000-8000-0000000000f1";
const std::string job_id = "0b0b0000-0000-4000-8000-000000000001";

// A row that passes every check by default, so a test that passes a bad id or operation has that
// as its single fault.
json create_row(const std::string& id = product_id, const std::string& operation = operation_id) {
  return {{"row", 2},
          {"action", "create"},
          {"id", id},
          {"operation", operation},
          {"document", testing::product_document()}};
}

// The row is taken by value, so the caller's row keeps its document.
json with_document(json row, const char* key, json value) {
  row["document"][key] = std::move(value);
  return row;
}

json plan_of(json rows) { return {{"rows", std::move(rows)}, {"file", "produtos.csv"}, {"policy", "review"}}; }
// A braced list of rows is always an array of them: a list of one json would be that json itself
// to clang (a copy), an array of it to GCC.
json plan_of(std::initializer_list<json> rows) {
  json array = json::array();
  for (const auto& row : rows) array.push_back(row);
  // The array is now a plain json, so this reaches the overload above and does not call itself.
  return plan_of(std::move(array));
}

// Gives the refusal's text, or "" for an accepted plan. Just Failure is caught: an exception of
// another type escapes and fails the test.
std::string refusal(const json& plan) {
  try {
    catalog_import::parse_import_rows(plan);
  } catch (const Failure& failure) {
    return failure.what();
  }
  return "";
}

// The canonical text, or the refusal.
std::string outcome(const json& plan) {
  // The prefix keeps a refusal from being mistaken for a stored text, so one string comparison
  // covers both results.
  try {
    return catalog_import::parse_import_rows(plan);
  } catch (const Failure& failure) {
    return std::string("refused: ") + failure.what();
  }
}
// The same result for a plan still in text form, worded alike so that it can be compared directly
// with outcome().
std::string outcome_of_text(const std::string& text) {
  try {
    return catalog_import::parse_import_rows_text(text);
  } catch (const Failure& failure) {
    return std::string("refused: ") + failure.what();
  }
}

// Wraps a text in the given number of arrays, from the inside out: nested(2) is [["fundo"]].
json nested(int levels) {
  json value = "fundo";
  for (int n = 0; n < levels; ++n) value = json::array({std::move(value)});
  return value;
}

TEST(ImportPlan, ARefusedPlanNamesItsFirstFault) {
  const std::string size = "Importe de 1 a 50.000 linhas, até 32 MB de dados";
  json many = json::array();
  // One row over the limit. The copy below loses its last row, so both sides of 50,000 are tested.
  for (int n = 0; n < 50'001; ++n) many.push_back({{"action", "skip"}});
  json most = many;
  most.erase(most.size() - 1);
  // The reason alone is 32 × 1024 × 1024 = 33,554,432 bytes, so the members around it carry the
  // plan over the limit with a single row.
  json huge = json::array({{{"action", "skip"}, {"reason", std::string(33'554'432, 'x')}}});
  // The depth is put in a skip row, whose document is not validated, to show that the nesting
  // limit covers the whole plan.
  json deep = plan_of(json::array({{{"action", "skip"}, {"warnings", nested(130)}}}));

  struct Case {
    const char* label;
    json plan;
    // Empty when the plan is accepted.
    std::string refusal;
  };
  // Rows are checked in order and the first fault is the answer. In the last case the skip passes,
  // the second row's operation "x" is refused, and the unknown action "?" after it is not
  // reported. Within a row the id comes before the document: an update lacking both is refused for
  // its product. Rows marked skip or error need nothing but their action.
  const Case cases[] = {
      {"not an object", json::array(), "Plano inválido"},
      {"no rows", {{"file", "a.csv"}}, "Plano inválido"},
      {"rows not a list", {{"rows", json::object()}}, "Plano inválido"},
      {"nested past the readers' budget", deep, "Plano inválido"},
      {"no row", plan_of(json::array()), size},
      {"50,001 rows", plan_of(many), size},
      {"one row past 32 MiB", plan_of(huge), size},
      {"50,000 rows", plan_of(most), ""},
      {"capital action", plan_of({{{"action", "Create"}}}), "Ação de importação inválida"},
      {"no action", plan_of({json::object()}), "Ação de importação inválida"},
      {"row not an object", plan_of({"create"}), "Ação de importação inválida"},
      {"action not text", plan_of({{{"action", 1}}}), "Ação de importação inválida"},
      {"skip without anything else", plan_of({{{"action", "skip"}}}), ""},
      {"error without anything else", plan_of({{{"action", "error"}, {"id", 7}}}), ""},
      {"create with a bad id", plan_of({create_row("produto-1")}), "Produto inválido"},
      {"update without an id", plan_of({{{"action", "update"}, {"operation", operation_id}}}), "Produto inválido"},
      {"create with a bad operation", plan_of({create_row(product_id, "op")}), "Operação inválida"},
      {"braced and urn forms", plan_of({create_row("{" + product_id + "}", "urn:uuid:" + operation_id)}), ""},
      {"create whose document the save refuses", plan_of({with_document(create_row(), "unit", "dz")}),
       "Unidade ou situação inválida"},
      {"update without a document", plan_of({{{"action", "update"}, {"id", product_id}, {"operation", operation_id}}}),
       "Texto de produto inválido"},
      {"skip with a refused document", plan_of({{{"action", "skip"}, {"document", {{"unit", "dz"}}}}}), ""},
      {"the first bad row decides", plan_of({{{"action", "skip"}}, create_row(product_id, "x"), {{"action", "?"}}}),
       "Operação inválida"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refusal(c.plan), c.refusal) << c.label;
    // Read from its text, as a begun call's plan is, the plan answers the same.
    EXPECT_EQ(outcome_of_text(c.plan.dump()), outcome(c.plan)) << c.label;
  }
}

// Whether a job's plan is the same one again is judged on this form, so the text has to come out
// identical however the members were ordered or spaced.
TEST(ImportPlan, TheStoredFormIsCompactWithMembersInByteOrder) {
  const json plan = json::parse(R"({"rows":[{"row":2,"action":"skip"}],"file":"a.csv","decimal":","})");
  EXPECT_EQ(catalog_import::parse_import_rows(plan),
            R"({"decimal":",","file":"a.csv","rows":[{"action":"skip","row":2}]})");
  // Read from its text, a plan is stored as its value would be: members in byte order around the
  // rows, the last of repeated members, numbers and texts as the reader takes them.
  const char* texts[] = {
      R"({"rows":[{"row":2,"action":"skip"}],"file":"a.csv","decimal":","})",
      " {\n \"zz\" : 1 ,\"rows\" : [ {\"action\":\"skip\"} , {\"action\" : \"error\"} ] , \"aa\":[ ] } ",
      R"({"rows":[{"action":"skip"}],"rows":[{"action":"error","reason":"\u00e9\n\"x\""}],"file":1,"file":-0})",
      R"({"rows":{},"rows":[{"action":"skip","n":[1.50,-0,1e2,18446744073709551615]}],"row":{"b":1,"a":[]}})",
      R"({"rowsa":1,"row":2,"rows":[{"action":"skip"}],"Rows":3,"\u00e9":4,"r":{}})",
      R"({"rows":[{"action":"skip"}],"rows":{}})",
      R"({"file":"a.csv"})",
      R"({"rows":[]})",
      R"([{"rows":[{"action":"skip"}]}])",
  };
  // The value reader sets the expected result, so the text reader must match it on refusals as
  // well. Of two "rows" members the last decides: an object followed by a list is accepted, and a
  // list followed by an object is refused.
  for (const char* text : texts) {
    EXPECT_EQ(outcome_of_text(text), outcome(json_text::parse_unbounded(text))) << text;
  }
  // Written out in full, so that the two readers cannot be wrong together. In byte order the
  // capital R comes before r, "row" before "rows" and "rowsa", and é after them all because its
  // first UTF-8 byte is above ASCII.
  EXPECT_EQ(outcome_of_text(texts[4]), R"({"Rows":3,"r":{},"row":2,"rows":[{"action":"skip"}],"rowsa":1,"é":4})");
}

// Runs the job and mapping calls against a real database, with refusals read as text so that a
// test can go on after one.
class ImportJobs : public testing::CatalogFixture {
 protected:
  // Returns "" when the job was accepted, which includes a repeat of a job already recorded.
  std::string begin(const std::string& job, const json& plan, const char* who = operator_1,
                    const std::string& backup = "/dados/copia.sqlite") {
    return error_of([&] { catalog_import::begin_catalog_import(db, store_a, who, job, plan, backup); });
  }
};

TEST_F(ImportJobs, AJobIsRecordedOncePerPlan) {
  const json plan = plan_of({create_row()});
  ASSERT_EQ(begin(job_id, plan), "");
  json reordered = json::parse(R"({"policy":"review","file":"produtos.csv"})");
  reordered["rows"] = plan["rows"];
  // The repeat brings another backup path. It is accepted but changes nothing: there is still one
  // row, and the path of the first call is kept.
  EXPECT_EQ(begin(job_id, reordered, operator_1, "/outra/copia.sqlite"), "") << "the same plan in another order";
  EXPECT_EQ(count("SELECT count(*) FROM catalog_import_jobs"), 1);
  EXPECT_EQ(catalog_import::read_import_job(db, store_a, operator_1, job_id)->backup_path, "/dados/copia.sqlite");

  // Two ways for a plan to differ, one in a member beside the rows and one inside a row. Either
  // makes it other content under a used id.
  json other_file = plan;
  other_file["file"] = "outro.csv";
  json other_warning = plan;
  other_warning["rows"][0]["warnings"] = {"Preço não mapeado: zero."};
  for (const auto& changed : {other_file, other_warning})
    EXPECT_EQ(begin(job_id, changed), "Lote já utilizado com outro conteúdo");
  // A refused repeat leaves the stored plan as it was.
  EXPECT_EQ(text("SELECT plan FROM catalog_import_jobs"), catalog_import::parse_import_rows(plan));

  EXPECT_EQ(begin("lote-1", plan), "Lote inválido");
  EXPECT_EQ(begin(job_id, plan_of(json::array())), "Importe de 1 a 50.000 linhas, até 32 MB de dados");
  // Another operator's job of the same id is another job; the id is kept as it came.
  std::string upper = job_id;
  // The cast to unsigned char is needed because toupper is undefined for negative values, which a
  // plain char can hold.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(begin(job_id, other_file, operator_2), "");
  // The lower-case id already holds a different plan for this operator and would be refused.
  // Acceptance shows that ids are compared as written, without folding case.
  EXPECT_EQ(begin(upper, other_file), "");
  EXPECT_EQ(count("SELECT count(*) FROM catalog_import_jobs WHERE id='" + upper + "'"), 1);
  // An id with no job gives an empty result, not an error.
  EXPECT_FALSE(catalog_import::read_import_job(db, store_a, operator_1, "0b0b0000-0000-4000-8000-000000000009"));
}

TEST_F(ImportJobs, TheListHoldsTheOperatorsTenNewestJobs) {
  const json plan = plan_of({{{"action", "skip"}}});
  // Eleven jobs, one more than the list holds. They may share a plan, since a job is told apart by
  // its operator and id.
  for (int n = 1; n <= 11; ++n) {
    ASSERT_EQ(begin(testing::id(n), plan), "");
    // Two jobs share the newest time: the larger id comes first.
    const std::string at = n >= 10 ? "2026-12-10 10:00:00" : "2026-12-0" + std::to_string(n) + " 10:00:00";
    // The times are set by hand, because jobs begun this quickly could share one and leave the
    // order to their ids.
    db.prepare("UPDATE catalog_import_jobs SET created_at=?1 WHERE id=?2").bind_all(at, testing::id(n)).run();
  }
  ASSERT_EQ(begin(testing::id(20), plan, operator_2), "");
  // Lets the unreadable plan '{' be stored in spite of the table's checks, which are turned on
  // again straight after.
  db.exec("PRAGMA ignore_check_constraints=ON");
  db.prepare("UPDATE catalog_import_jobs SET plan='{' WHERE id=?1").bind_all(testing::id(11)).run();
  db.exec("PRAGMA ignore_check_constraints=OFF");

  const json listed = catalog_import::list_import_jobs(db, store_a, operator_1);
  ASSERT_EQ(listed.size(), 10u);
  EXPECT_EQ(listed[0]["id"], testing::id(11));
  // A plan that cannot be read is listed as null, so one damaged job does not hide the others.
  EXPECT_EQ(listed[0]["plan"], nullptr);
  EXPECT_EQ(listed[1]["id"], testing::id(10));
  EXPECT_EQ(listed[1]["plan"], plan);
  EXPECT_EQ(listed[1]["backup"], "/dados/copia.sqlite");
  EXPECT_EQ(listed[1]["date"], "2026-12-10 10:00:00");
  // Jobs 11 down to 2 fill the ten places. Job 1 is the oldest and drops out, and the other
  // operator's job 20 takes none of them.
  EXPECT_EQ(listed[9]["id"], testing::id(2));
}

TEST_F(ImportJobs, AMappingIsKeptUnderItsTrimmedName) {
  const auto save = [&](const std::string& name, const json& document, const char* who = operator_1) {
    return error_of([&] { catalog_import::save_import_mapping(db, store_a, who, name, document); });
  };
  const json columns = {{"columns", json::array()}, {"decimal", ","}};
  // {"x":"..."} is 8 bytes around its text.
  const json exactly = {{"x", std::string(32'000 - 8, 'a')}};
  // One byte more than the document above: 31,993 letters and 8 bytes around them make 32,001,
  // just past the 32,000 allowed.
  const json over = {{"x", std::string(32'000 - 7, 'a')}};
  struct Case {
    std::string name;
    json document;
    std::string refusal;
  };
  // The name's length is measured before trimming. 80 letters pass, while 79 letters between two
  // spaces are 81 characters and are refused, although they would trim to 79. A name made of
  // no-break and em spaces trims to nothing and is refused too.
  const Case cases[] = {
      {"  Fornecedor A  ", columns, ""},
      {std::string(80, 'n'), exactly, ""},
      {" " + std::string(79, 'n') + " ", columns, "Mapeamento inválido"},
      {"\u00a0\u2003 ", columns, "Mapeamento inválido"},
      {"Lista", json::array(), "Mapeamento inválido"},
      {"Lista", over, "Mapeamento inválido"},
      {"Lista", {{"fundo", nested(130)}}, "Mapeamento inválido"},
  };
  for (const auto& c : cases) EXPECT_EQ(save(c.name, c.document), c.refusal) << c.name.size();
  // The first case stored this name with spaces around it, so the save must replace that mapping
  // and not add a second.
  ASSERT_EQ(save("Fornecedor A", {{"decimal", "."}}), "") << "the same trimmed name replaces";
  ASSERT_EQ(save("Outro", columns, operator_2), "");
  // Written straight to the table, because a save refuses nesting this deep: 130 levels were
  // already too many above.
  db.prepare("INSERT INTO catalog_import_mappings VALUES(?1,?2,'Antigo',?3)")
      .bind_all(store_a, operator_1, nested(200).dump())
      .run();

  // Sorted by name and limited to this operator, so "Outro" is absent. The mapping nested too deep
  // keeps its name and has null for its document.
  const json listed = catalog_import::list_import_mappings(db, store_a, operator_1);
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0], json({{"name", "Antigo"}, {"document", nullptr}}));
  EXPECT_EQ(listed[1], json({{"name", "Fornecedor A"}, {"document", {{"decimal", "."}}}}));
  EXPECT_EQ(listed[2]["name"], std::string(80, 'n'));
}

// Runs of white space, including tabs, line ends and no-break spaces, become one space and
// disappear at the ends. Letters go to upper case with accents kept, and ß becomes SS, so the
// result can be longer than the input.
TEST(ImportText, NamesAndCodesCompareNormalised) {
  const std::pair<const char*, const char*> cases[] = {
      {"  caixa   de  som ", "CAIXA DE SOM"},
      {"ab-1", "AB-1"},
      {"feijão\tcarioca\n1kg", "FEIJÃO CARIOCA 1KG"},
      {"stra\u00dfe", "STRASSE"},
      {"\u00a0\u2003 \t", ""},
      {"a\u00a0\u00a0b", "A B"},
      {"", ""},
  };
  for (const auto& [given, normalised] : cases) EXPECT_EQ(catalog_import::normalize_import_text(given), normalised);
}

TEST(ImportIdentity, AValueBelongsToAnotherProductOnlyWhenSomeoneElseHoldsIt) {
  // External SKUs and internal codes share the "sku" kind, so p-7 is found there. The last two
  // entries have a numeric id or none and are left out. Products a and b hold the same name once
  // it is normalised.
  auto index = catalog_import::build_product_identity_index({
      {{"id", "a"}, {"external_sku", "ab-1"}, {"barcode", " 789 "}, {"name", "Caixa de som"}},
      {{"id", "b"}, {"internal_code", "p-7"}, {"name", "caixa  de som"}},
      {{"id", 3}, {"external_sku", "sem-id"}},
      {{"external_sku", "sem-id"}},
  });
  struct Case {
    const char* kind;
    const char* value;
    const char* product;
    bool used;
  };
  // The index normalises what it stores but not what it is asked: "AB-1" is found for a new
  // product and "ab-1" is not, so callers must normalise first. An empty value belongs to nobody.
  // The shared name counts as used even for product a, because b holds it as well.
  const Case cases[] = {
      {"sku", "AB-1", "a", false},         {"sku", "AB-1", "new", true},   {"sku", "P-7", "a", true},
      {"sku", "P-7", "b", false},          {"barcode", "789", "a", false}, {"barcode", "789", "b", true},
      {"name", "CAIXA DE SOM", "a", true}, {"sku", "", "new", false},      {"sku", "SEM-ID", "new", false},
      {"sku", "ab-1", "new", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(index.used_by_other(c.kind, c.value, c.product), c.used) << c.kind << " " << c.value << " " << c.product;
  // Indexing a product again drops the keys it no longer has.
  index.index("a", {{"external_sku", "ab-2"}, {"barcode", 789}});
  // Product a held this SKU until it was indexed again with ab-2. A key left behind would block
  // the code for other products.
  EXPECT_FALSE(index.used_by_other("sku", "AB-1", "new"));
  EXPECT_TRUE(index.used_by_other("sku", "AB-2", "new"));
  // The barcode now came as the number 789, and a value that is not text is not indexed.
  EXPECT_FALSE(index.used_by_other("barcode", "789", "b"));
  // Product b still has this name, but it is now the sole holder, and a product does not conflict
  // with itself.
  EXPECT_FALSE(index.used_by_other("name", "CAIXA DE SOM", "b"));
}

TEST(ImportIdentity, RegistrationsAreFoundByKindAndNameNeverGuessed) {
  const json entries = json::parse(R"([
    {"key":"brand:b1","revision":1,"document":{"name":" acme ","deleted":false}},
    {"key":"supplier:s1","revision":1,"document":{"name":"Distribuidora","deleted":false}},
    {"key":"supplier:s2","revision":2,"document":{"name":"DISTRIBUIDORA","deleted":false}},
    {"key":"supplier:s3","revision":2,"document":{"name":"Distribuidora","deleted":true}},
    {"key":"semdoispontos","revision":2,"document":{"name":"X","deleted":true}},
    {"key":"category:c1","revision":0,"document":{"deleted":false}},
    {"key":"brand:b2","revision":1,"document":{"name":"Zeta","deleted":true}}
  ])");
  // Deleted entries are passed over before their key is checked, which is why "semdoispontos" does
  // no harm here, while the same key in a live entry is refused below.
  auto map = catalog_import::RelatedRegistrationMap::from_directory(entries);
  using Map = catalog_import::RelatedRegistrationMap;
  ASSERT_NE(map.find("brand:ACME"), nullptr);
  EXPECT_EQ(std::get<std::string>(*map.find("brand:ACME")), "b1");
  ASSERT_NE(map.find("supplier:DISTRIBUIDORA"), nullptr);
  // Two live suppliers share the normalised name, so the answer is Ambiguous and neither id is
  // chosen. The deleted s3 plays no part in that.
  EXPECT_TRUE(std::holds_alternative<Map::Ambiguous>(*map.find("supplier:DISTRIBUIDORA")));
  // A live registration without a name is kept under the empty name of its kind.
  EXPECT_EQ(std::get<std::string>(*map.find("category:")), "c1");
  EXPECT_EQ(map.find("brand:ZETA"), nullptr);
  // ACME exists as a brand, and a name found under one kind does not answer for another.
  EXPECT_EQ(map.find("category:ACME"), nullptr);

  // One key is a text without a colon and the other is not text at all. Neither entry has a
  // "deleted" member, so both are treated as live and refused.
  for (const char* key : {R"("semdoispontos")", "7"}) {
    const json bad = json::parse(std::string(R"([{"key":)") + key + R"(,"document":{"name":"X"}}])");
    EXPECT_EQ(testing::failure_of([&] { Map::from_directory(bad); }), "Cadastro inválido") << key;
  }
}

}  // namespace
}  // namespace vexul::catalog_import_test
