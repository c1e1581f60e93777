// The catalogue import commands and the purchase-list preview end to end through vexul-driver on a
// real data folder: who may import, the order of the refusals, the copy of the database a new job
// takes and the answers of a begin repeated with the same or another plan.

#include "support/json_messages.h"
#include "support/sqlite.h"

#include "pdv/driver_store.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <set>

namespace vexul::import_driver_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::DriverStore;
using testing::err;
using testing::ok;
using testing::request;

constexpr const char* store = testing::driver_store;
constexpr const char* importer = "33333333-3333-4333-8333-333333333333";
// Already in canonical lower-case form, so the name of its copy contains exactly this text.
const std::string job = "0b0b0000-0000-4000-8000-00000000000a";

json sign_in_importer() { return DriverStore::sign_in("dono@loja.com", "senha-do-dono"); }

// Neither row creates or changes a product, so tests that only begin this job can count on the
// store's products staying as they were.
json plan() {
  return json::parse(R"({"file":"produtos.csv","policy":"update","rows":[
    {"row":2,"action":"skip","reason":"Produto existente ignorado."},
    {"row":3,"action":"error","reason":"Produto / Descrição vazio.","warnings":["Preço não mapeado: zero."]}]})");
}

json begin(const std::string& id, const json& p = plan()) {
  return request("catalog_import_begin", {{"store", store}, {"job", id}, {"plan", p}});
}
json jobs() { return request("catalog_import_jobs", {{"store", store}}); }
// With no extra arguments the command only lists the mappings; a name together with a document
// saves one and then lists.
json mapping(json extra = json::object()) {
  json args = {{"store", store}};
  args.update(extra);
  return request("catalog_import_mapping", std::move(args));
}

// Each test gets a new fixture and with it a fresh store, so jobs and copies never carry over from
// one test to another.
class ImportDriver : public ::testing::Test {
 protected:
  DriverStore shop;
  // Built from the store's data folder, so it must stay declared after `shop`.
  fs::path backups = shop.data / "catalog-backups";

  void SetUp() override {
    shop.add_operator(importer, "dono@loja.com", "senha-do-dono", "admin", {"products.manage", "stock.adjust"});
  }
  // Runs one driver process over the whole list; a session lasts only within it, so each call
  // signs in again. The exit code is checked with EXPECT because ASSERT cannot be used in a
  // function that returns a value, which is why callers assert the number of replies themselves.
  std::vector<json> run(const std::vector<json>& requests) {
    auto result = testing::run_driver(shop.dir.path(), requests);
    EXPECT_EQ(result.process.exit_code, 0) << result.process.err;
    return result.replies();
  }
  // Opens the store anew after the driver has ended. The result is dereferenced unchecked, so the
  // query must yield a row, as count(*) always does.
  std::int64_t count(const std::string& sql) {
    auto db = shop.open();
    return *sqlite::query_int64(db, sql);
  }
};

// Every offline session that holds the product key counts as an administrator's, so the
// administrator flag's own refusal shows in the bodies' tests; here the product key decides.
TEST_F(ImportDriver, TheProductKeyIsAskedOfAllFour) {
  // The chunk names a job that was never begun, yet the answer is the missing permission: the key
  // is checked before the job is looked up.
  const std::vector<json> four = {
      begin(job), request("catalog_import_chunk", {{"store", store}, {"job", job}, {"offset", 0}}), jobs(), mapping()};
  std::vector<json> requests = {DriverStore::sign_in()};
  requests.insert(requests.end(), four.begin(), four.end());
  const auto replies = run(requests);
  ASSERT_EQ(replies.size(), 5u);
  for (int n : {1, 2, 3, 4}) EXPECT_EQ(replies[n], err("Sem permissão: products.manage")) << n;
  EXPECT_FALSE(fs::exists(backups));
}

// The job and the plan are checked before the gate and the session: with nobody signed in they
// still answer their own texts, and nothing is opened.
TEST_F(ImportDriver, TheJobAndThePlanAreCheckedFirst) {
  // The loop wraps an empty array 130 times, giving 131 levels.
  json deep = json::array();
  for (int n = 0; n < 130; ++n) deep = json::array({deep});
  // The deep plan is sent with the bad id "lote-1" on purpose: the answer shows which of the two
  // faults is found first.
  const auto replies =
      run({begin("lote-1"), begin(job, {{"rows", json::array()}}), begin(job, {{"rows", {{{"action", "Create"}}}}}),
           begin(job), jobs(), begin("lote-1", {{"rows", deep}}), begin(job, json::array({plan()}))});
  ASSERT_EQ(replies.size(), 7u);
  // The argument's own depth is refused as it is read, before the job.
  EXPECT_EQ(replies[5],
            err(json_messages::invalid_args("plan", "catalog_import_begin", json_messages::recursion_limit_exceeded)));
  EXPECT_EQ(replies[6], err("Plano inválido"));
  EXPECT_EQ(replies[0], err("Lote inválido"));
  EXPECT_EQ(replies[1], err("Importe de 1 a 50.000 linhas, até 32 MB de dados"));
  // Action names are matched by case: "Create" is refused where "create" is accepted.
  EXPECT_EQ(replies[2], err("Ação de importação inválida"));
  ASSERT_TRUE(replies[3].contains("err"));
  EXPECT_NE(replies[3]["err"], "Lote inválido") << "the session's refusal, after the checks";
  // Listing the jobs gets the same refusal as a well-formed begin, so both stop at the same point;
  // the test compares the two and does not fix the text.
  EXPECT_EQ(replies[4], replies[3]);
}

TEST_F(ImportDriver, ANewJobTakesOneCopyOfTheStoreAndABeginRepeatsIt) {
  json reordered = json::parse(R"({"policy":"update","file":"produtos.csv"})");
  reordered["rows"] = plan()["rows"];
  // Only one row's warnings differ, yet this counts as another plan: the whole content is
  // compared, not just the actions.
  json changed = plan();
  changed["rows"][1]["warnings"] = json::array();
  // Upper case, in braces and ending in B, so it is a different job from `job` and its copy gets a
  // different file name.
  const std::string braced = "{0B0B0000-0000-4000-8000-00000000000B}";
  const auto replies = run({sign_in_importer(), begin(job), begin(job, reordered), begin(job, changed), begin(braced),
                            jobs(), mapping({{"name", "  Planilha do fornecedor "}, {"document", {{"decimal", ","}}}}),
                            mapping({{"name", "Sem documento"}}),
                            mapping({{"name", std::string(81, 'x')}, {"document", json::object()}})});
  ASSERT_EQ(replies.size(), 9u);
  const std::string copy = (backups / ("before-import-" + job + ".sqlite")).string();
  EXPECT_EQ(replies[1], ok({{"backup", copy}, {"job", job}}));
  // Repeating a begin with the same plan gives the first answer again, without a second copy; the
  // file list below confirms it.
  EXPECT_EQ(replies[2], replies[1]);
  EXPECT_EQ(replies[3], err("Lote já utilizado com outro conteúdo"));
  // The file takes the id's canonical form; the answer and the job keep the id as it came.
  const std::string braced_copy = (backups / "before-import-0b0b0000-0000-4000-8000-00000000000b.sqlite").string();
  EXPECT_EQ(replies[4], ok({{"backup", braced_copy}, {"job", braced}}));

  const json& listed = replies[5]["ok"];
  ASSERT_EQ(listed.size(), 2u);
  // A set, and a search by id below, because the order of the listing is not part of what is
  // tested.
  std::set<std::string> ids = {listed[0]["id"], listed[1]["id"]};
  EXPECT_EQ(ids, (std::set<std::string>{job, braced}));
  for (const auto& entry : listed) {
    if (entry["id"] == job) {
      EXPECT_EQ(entry["plan"], plan());
    }
  }
  // The name was sent with spaces around it and is stored trimmed.
  const json saved = {{{"name", "Planilha do fornecedor"}, {"document", {{"decimal", ","}}}}};
  EXPECT_EQ(replies[6], ok(saved));
  EXPECT_EQ(replies[7], ok(saved)) << "a name without a document only lists";
  EXPECT_EQ(replies[8], err("Mapeamento inválido"));

  // Four begins leave two jobs: the repeat and the refused plan add none.
  EXPECT_EQ(count("SELECT count(*) FROM catalog_import_jobs"), 2);
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(backups)) files.push_back(entry.path().string());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{copy, braced_copy}));
  struct stat info {};
  ASSERT_EQ(::stat(backups.c_str(), &info), 0);
  // The copies hold the whole store, so only the owner may enter the folder or read a file. The
  // mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(copy.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // The copy is the store as it was before the job: a SQLite file with its rows, without the job.
  auto opened = sqlite::Connection::open(copy);
  EXPECT_EQ(*sqlite::query_int64(opened, "SELECT count(*) FROM products"), 5);
  // Zero jobs in the copy shows it was taken before the job's own row was written.
  EXPECT_EQ(*sqlite::query_int64(opened, "SELECT count(*) FROM catalog_import_jobs"), 0);
}

// A file already standing under the copy's name is never overwritten, and its job is refused. The
// eleven begins that follow show that neither this refusal nor their number removes a copy.
TEST_F(ImportDriver, ACopyLeftBehindRefusesItsJobAndEveryJobKeepsItsCopy) {
  fs::create_directories(backups);
  { std::ofstream(backups / ("before-import-" + job + ".sqlite")) << "x"; }
  std::vector<json> requests = {sign_in_importer(), begin(job)};
  for (int n = 1; n <= 11; ++n) {
    // 36 characters of id and the terminating null; %012d pads the number to the last group's
    // twelve digits.
    char id[37];
    std::snprintf(id, sizeof id, "0c0c0000-0000-4000-8000-%012d", n);
    requests.push_back(begin(id));
  }
  const auto replies = run(requests);
  ASSERT_EQ(replies.size(), 13u);
  EXPECT_EQ(replies[1], err("Snapshot já existe para este lote; selecione uma nova operação"));
  // The refused begin left no job behind, only the eleven that got a copy.
  EXPECT_EQ(count("SELECT count(*) FROM catalog_import_jobs"), 11);
  // Every job keeps its copy, the oldest too: a job the list names never points to a copy that is gone.
  std::set<std::string> kept;
  for (const auto& entry : fs::directory_iterator(backups)) kept.insert(entry.path().filename().string());
  EXPECT_EQ(kept.size(), 12u) << "the stray file and the eleven jobs' copies";
  EXPECT_TRUE(kept.count("before-import-0c0c0000-0000-4000-8000-000000000001.sqlite"));
  EXPECT_TRUE(kept.count("before-import-0c0c0000-0000-4000-8000-000000000011.sqlite"));
}

// A new product of the plan: a document the product save accepts, its SKU and its stock.
json created_row(int n, const std::string& sku, std::int64_t target = 0) {
  char id[37];
  std::snprintf(id, sizeof id, "0d0d0000-0000-4000-8000-%012d", n);
  char operation[37];
  std::snprintf(operation, sizeof operation, "0e0e0000-0000-4000-8000-%012d", n);
  // Row numbers run one ahead of n, so product 1 is row 2. The id and the operation are derived
  // from n as well, so they are unique within a plan and the same on each run.
  return {{"row", n + 1},
          {"action", "create"},
          {"id", id},
          {"operation", operation},
          {"revision", 0},
          {"available", 0},
          {"target", target},
          {"stock_policy", "balance"},
          {"document",
           {{"name", "Produto " + std::to_string(n)},
            {"external_sku", sku},
            {"barcode", ""},
            {"storage_location", ""},
            {"notes", ""},
            {"price_cents", 1250},
            {"cost_cents", 900},
            {"unit", "un"},
            {"status", "active"},
            {"minimum_quantity", 0}}},
          {"related", json::object()},
          {"reason", ""}};
}

// The chunks of a job through the driver: their refusals in order, rows saved by the product save
// or reported, a stored chunk answered again, and the outbox event after a chunk that succeeded.
TEST_F(ImportDriver, ChunksApplyTheirRowsOnceInOrder) {
  // With 101 rows, one more than a chunk of 100, the plan needs a full chunk at offset 0 and a
  // last one of a single row at 100.
  json rows = json::array();
  for (int n = 1; n <= 101; ++n) rows.push_back(created_row(n, "imp-" + std::to_string(n), n == 1 ? 3000 : 0));
  rows[1] = {{"row", 3}, {"action", "skip"}};
  rows[2] = {{"row", 4}, {"action", "error"}};
  // Row 5 asks for " IMP-1 ", which is the "imp-1" of row 2 once trimmed and compared without
  // case, so it must fail as a duplicate within the same chunk.
  rows[3] = created_row(4, " IMP-1 ");
  const auto chunk = [](json offset) {
    return request("catalog_import_chunk", {{"store", store}, {"job", job}, {"offset", std::move(offset)}});
  };
  // Offset 50 is not the start of a chunk, 100 comes too early, 0 is sent twice, 100 is then in
  // order and 200 lies beyond the 101 rows.
  auto result = testing::run_driver(shop.dir.path(), {sign_in_importer(), begin(job, {{"rows", rows}}), chunk(50),
                                                      chunk(100), chunk(0), chunk(0), chunk(100), chunk(200)});
  ASSERT_EQ(result.process.exit_code, 0) << result.process.err;
  const auto replies = result.replies();
  ASSERT_EQ(replies.size(), 8u);
  EXPECT_EQ(replies[2], err("Posição de lote inválida"));
  EXPECT_EQ(replies[3], err("Processe os lotes em ordem"));
  const json& first = replies[4]["ok"];
  EXPECT_EQ(first["next"], 100);
  EXPECT_EQ(first["total"], 101);
  // Of the first 100 rows one is skipped, one is marked as an error and one repeats a SKU, which
  // leaves 97. The duplicate joins the marked row in the two errors; it does not stop the rows
  // after it.
  EXPECT_EQ(first["created"], 97);
  EXPECT_EQ(first["ignored"], 1);
  EXPECT_EQ(first["errors"], 2);
  EXPECT_EQ(first["rows"][0], json({{"row", 2}, {"status", "created"}, {"message", ""}, {"product", "Produto 1"}}));
  EXPECT_EQ(first["rows"][1]["message"], "Existente ignorado");
  EXPECT_EQ(first["rows"][2]["message"], "Linha inválida");
  EXPECT_EQ(first["rows"][3]["message"], "SKU/código de barras já pertence a outro produto");
  EXPECT_EQ(replies[5], replies[4]) << "a stored chunk answers again unchanged";
  // The next position equals the total, which is how a caller knows that the job is finished.
  EXPECT_EQ(replies[6]["ok"]["next"], 101);
  EXPECT_EQ(replies[7], err("Lote fora do plano"));
  const auto events = result.events();
  EXPECT_TRUE(events[3].empty()) << "a refused chunk signals nothing";
  EXPECT_EQ(events[4], std::vector<std::string>{"vexul-outbox-changed"});

  // The 97 of the first chunk and the one row of the last. The repeated chunk would have raised
  // this count or the outbox's had it been applied again.
  EXPECT_EQ(count("SELECT count(*) FROM products WHERE id LIKE '0d0d0000-%'"), 98);
  EXPECT_EQ(count("SELECT count(*) FROM product_admin_outbox"), 98) << "each row saved once";
  // Row 2 had a target of 3000 against nothing available, so its stock ends at 3000 thousandths,
  // that is 3 units.
  EXPECT_EQ(count("SELECT available_milliunits FROM operational_stock WHERE product_id='0d0d0000-0000-4000-8000-"
                  "000000000001'"),
            3000);
}

TEST_F(ImportDriver, APurchaseListIsStoredAndReadBackByItsPreviewWindow) {
  const json rows = json::parse(R"([{"code":"F-1","product":"CAFÉ","brand":"","quantity":2.5}])");
  const auto open = [](json list, const std::string& supplier = "Todos os fornecedores") {
    return request("purchase_preview_open", {{"store", store}, {"rows", std::move(list)}, {"supplier", supplier}});
  };
  // The limit is tried on both texts with 181 characters, here in a row's brand and below in the
  // supplier, and both get the same refusal.
  json long_text = rows;
  long_text[0]["brand"] = std::string(181, 'm');
  json zero = rows;
  zero[0]["quantity"] = 0;
  // One valid list is sent last, after a refusal for Ana and five for the importer, so the single
  // stored preview counted below must be that one.
  auto first = testing::run_driver(shop.dir.path(), {DriverStore::sign_in(), open(rows), sign_in_importer(),
                                                     open(json::object()), open(json::array()), open(long_text),
                                                     open(zero), open(rows, std::string(181, 's')), open(rows)});
  const auto replies = first.replies();
  ASSERT_EQ(replies.size(), 9u);
  EXPECT_EQ(replies[1], err("Sem permissão: products.manage"));
  EXPECT_EQ(replies[3], err("Lista inválida"));
  EXPECT_EQ(replies[4], err("Lista de impressão inválida"));
  EXPECT_EQ(replies[5], err("Texto de impressão inválido"));
  EXPECT_EQ(replies[6], err("Quantidade inválida"));
  EXPECT_EQ(replies[7], err("Texto de impressão inválido"));
  EXPECT_EQ(replies[8], ok(nullptr));
  auto db = shop.open();
  // The answer to an accepted list is null and does not carry the id, so the test takes it from
  // the table.
  const std::string id = *sqlite::query_text(db, "SELECT id FROM purchase_previews");
  EXPECT_EQ(count("SELECT count(*) FROM purchase_previews"), 1);

  const std::string page = "app://localhost/desktop.html?purchase=" + id;
  // The page's URL keeps the stored id whatever id is asked for, so only the argument or the
  // window differs between the reads.
  const auto read = [&](const std::string& which,
                        const std::string& window = "print-0f8fad5b-d9cb-469f-a165-70867728950e") {
    return request("purchase_preview_read", {{"store", store}, {"id", which}}, window, page);
  };
  // This is a second driver process, so the list must come from the database and not from the
  // memory of the run that stored it.
  const auto second = run({sign_in_importer(), read(id), read("outro"), read(id, "main")});
  ASSERT_EQ(second.size(), 4u);
  EXPECT_EQ(second[1], ok({{"rows", rows}, {"supplier", "Todos os fornecedores"}}));
  EXPECT_EQ(second[2], err("Visualização não encontrada neste estabelecimento"));
  // The id and URL are those of the read that succeeded; the main window alone makes the
  // difference.
  EXPECT_EQ(second[3], err("Command purchase_preview_read not allowed by ACL"));
}

}  // namespace
}  // namespace vexul::import_driver_test
