// The product administration commands end to end: vexul-driver over a real data folder, the
// terminal unlocked with its local code (by an administrator unless a case says otherwise),
// `product_admin_save` creating and editing a product offline with its events, and
// `product_admin_read` opening it, each refused in its order.

#include "storage/establishment_storage.h"

#include "common/driver.h"
#include "common/temp_dir.h"
#include "window_store.h"

#include <gtest/gtest.h>

#include <regex>

namespace vexul::product_admin_driver_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::err;
using testing::ok;
using testing::request;

constexpr const char* store_a = "0f5c7a52-9a43-4c1e-8f5e-0c6d2b1a9e01";
constexpr const char* ana = "11111111-1111-4111-8111-111111111111";
constexpr const char* local_code = "codigo-do-terminal";
constexpr const char* product_1 = "0a000000-0000-4000-8000-000000000001";
constexpr const char* product_2 = "0a000000-0000-4000-8000-000000000002";
constexpr const char* not_prepared =
    "Cadastro completo ainda não preparado. Conecte este terminal para prepará-lo antes de editar offline.";

// The same number means the same operation, which is how a test sends a save again. The text has
// 36 characters plus the terminator, hence 37.
std::string op(int n) {
  char text[37];
  std::snprintf(text, sizeof text, "0b000000-0000-4000-8000-%012d", n);
  return text;
}

// The shape of a stored user record. Role and permissions vary separately because the commands
// check both.
json user(const std::string& role, const json& permissions) {
  return {{"name", "Ana"}, {"login", "ana"}, {"role", role}, {"active", true}, {"permissions", permissions}};
}

// A valid product as the form sends it, with the name in small letters so that the stored CANETA
// AZUL shows the normalising. Prices are in cents. Tests change single members to reach a
// particular rule.
json document(const std::string& name = "caneta azul") {
  return {{"name", name}, {"barcode", "7891"},   {"storage_location", ""},
          {"notes", ""},  {"price_cents", 1250}, {"cost_cents", 900},
          {"unit", "un"}, {"status", "active"},  {"minimum_quantity", 0}};
}

class ProductAdminDriver : public ::testing::Test {
 protected:
  // The order of these members matters: they are initialised as declared, `data` from `dir` and
  // `legacy` from `data`.
  testing::TempDir dir;
  fs::path data = dir.path() / testing::identifier_folder;
  fs::path legacy = data / "vexul.sqlite3";

  // The store bound to this terminal with its catalogue pulled once, and Ana able to unlock it
  // with the local code as an administrator with both product rights.
  void SetUp() override {
    // The folder must exist before the database is opened in it. The role is then set in
    // `offline_access` too, since the user record and the local unlock each hold one.
    fs::create_directories(data);
    auto db = open();
    window_store::bind_with_local_code(db, store_a, ana, local_code,
                                       user("admin", {{"products.manage", true}, {"stock.adjust", true}}));
    db.exec("UPDATE catalog_state SET last_completed_at='2026-12-01T10:00:00.000Z'");
    db.exec("UPDATE offline_access SET role='admin'");
  }

  sqlite::Connection open() { return establishment_storage::open_establishment_database(legacy, store_a); }
  // The result is dereferenced without a check, so the query must yield a number. `count(*)`
  // always does; a plain column needs a row to exist.
  std::int64_t count(const std::string& sql) {
    auto db = open();
    return *sqlite::query_int64(db, sql);
  }
  std::string text(const std::string& sql) {
    auto db = open();
    return sqlite::query_text(db, sql).value_or("<null>");
  }
  // The user record, and the role the local code unlocks the terminal with.
  void set_user(const json& record) {
    // The role is written in both places so that the unlocked session and the user record agree.
    // Call this before `run`, whose first request performs the unlock.
    auto db = open();
    db.prepare("UPDATE operational_records SET document=?1 WHERE kind='user'").bind_all(record.dump()).run();
    db.prepare("UPDATE offline_access SET role=?1").bind_all(record.at("role").get<std::string>()).run();
  }
  // Every row a save writes, as one text.
  std::string written() {
    // Comparing this text before and after a request shows whether anything was written. Empty
    // tables give empty arrays, so a store without products reads `[[],[],[],[]]`.
    return text(
        "SELECT json_array((SELECT json_group_array(json_array(id,revision,document)) FROM product_admin_cache),"
        "(SELECT json_group_array(json_array(operation,document,state,requested_fields)) FROM product_admin_outbox),"
        "(SELECT json_group_array(json_array(operation_id,delta_milliunits)) FROM product_admin_movements),"
        "(SELECT json_group_array(json_array(id,name,price_cents)) FROM products))");
  }

  testing::DriverRun run(std::vector<json> requests) {
    // The unlock goes in front of the list, so the caller's first request is answered at index 1,
    // not 0. Every call starts a new driver process and has to unlock again.
    requests.insert(requests.begin(), request("verify_offline_access", {{"store", store_a}, {"secret", local_code}}));
    auto result = testing::run_driver(dir.path(), requests);
    EXPECT_EQ(result.process.exit_code, 0) << result.process.err;
    EXPECT_EQ(result.replies().size(), requests.size()) << result.process.out;
    EXPECT_TRUE(result.replies().at(0).contains("ok")) << result.replies().at(0);
    return result;
  }
  // `expected` is the revision being edited, 0 for a new product. `available` and `target` are
  // stock in thousandths, before and after: 0 and 2500 record a movement of 2500, that is 2.5
  // units.
  static json save(const std::string& product, const std::string& operation, const json& document,
                   std::int64_t expected = 0, std::int64_t available = 0, std::int64_t target = 0) {
    return request("product_admin_save", {{"store", store_a},
                                          {"product", product},
                                          {"operation", operation},
                                          {"expected", expected},
                                          {"available", available},
                                          {"target", target},
                                          {"document", document}});
  }
  // Marks a document as a new product. The mark travels inside the document and stays in the
  // queued `requested_fields`; the queued document itself has it as `creating`.
  static json creating(json d) {
    d["_creating"] = true;
    return d;
  }
  static json read(const std::string& product) {
    return request("product_admin_read", {{"store", store_a}, {"product", product}});
  }
};

TEST_F(ProductAdminDriver, ACreationIsSavedOnceAnnouncedAndReadBack) {
  const json first = save(product_1, op(1), creating(document()), 0, 0, 2500);
  json other = creating(document("caneta preta"));
  // After the unlock at index 0 come the creation, the identical call, the same operation with
  // another name, and the reads of the created product and of one never prepared.
  auto result = run({first, first, save(product_1, op(1), other, 0, 0, 2500), read(product_1), read(product_2)});
  const auto replies = result.replies();
  EXPECT_EQ(replies[1], ok(nullptr));
  EXPECT_EQ(replies[2], ok(nullptr)) << "the same call again";
  EXPECT_EQ(replies[3], err("UUID já usado com outro conteúdo"));
  // The order is part of the check: first the product change with its product and store, then the
  // outbox change without a payload.
  EXPECT_EQ(result.event_lines(1), (std::vector<json>{{{"event", "vexul-product-changed"},
                                                       {"payload", {{"product", product_1}, {"store", store_a}}}},
                                                      {{"event", "vexul-outbox-changed"}, {"payload", nullptr}}}));
  EXPECT_EQ(result.events()[3], std::vector<std::string>{}) << "a refused save announces nothing";

  ASSERT_TRUE(replies[4].contains("ok")) << replies[4];
  const json view = replies[4]["ok"];
  std::vector<std::string> members;
  for (const auto& [key, value] : view.items()) members.push_back(key);
  // The members come out sorted by name, so this pins the exact set the view carries.
  EXPECT_EQ(members, (std::vector<std::string>{"available_milliunits", "blocked", "brands", "categories", "document",
                                               "markup_basis_points", "open_orders", "revision", "suppliers"}));
  EXPECT_EQ(view["available_milliunits"], 2500);
  EXPECT_EQ(view["blocked"], false);
  EXPECT_EQ(view["revision"], 1);
  EXPECT_EQ(view["open_orders"], (json{{"count", 0}, {"quantity_milliunits", 0}}));
  EXPECT_EQ(view["document"]["name"], "CANETA AZUL");
  EXPECT_EQ(view["document"]["admin_revision"], 1);
  // The document sent has no internal code; the save supplies one, "P-" and 32 lower-case
  // hexadecimal digits. The value differs between runs, so only its form is checked.
  EXPECT_TRUE(std::regex_match(view["document"]["internal_code"].get<std::string>(), std::regex("P-[0-9a-f]{32}")));
  EXPECT_EQ(replies[5], err(not_prepared));

  // Two accepted calls, one queued row and, below, one movement: the repeated call is answered
  // with ok without writing again.
  EXPECT_EQ(count("SELECT count(*) FROM product_admin_outbox"), 1);
  EXPECT_EQ(json::parse(text("SELECT document FROM product_admin_outbox"))["creating"], true);
  // The requested fields are kept as sent, with the name still in small letters, while the
  // products table holds the normalised one.
  EXPECT_EQ(json::parse(text("SELECT requested_fields FROM product_admin_outbox")), creating(document()));
  EXPECT_EQ(text("SELECT group_concat(delta_milliunits) FROM product_admin_movements"), "2500");
  EXPECT_EQ(text("SELECT name||' '||barcode||' '||price_cents FROM products"), "CANETA AZUL 7891 1250");
}

TEST_F(ProductAdminDriver, AMarkupProductSentAgainAfterTheMarkupChangedKeepsItsFirstPrice) {
  {
    auto db = open();
    db.prepare("INSERT INTO ux_preferences VALUES(?1,'pricing',1,'{\"markup_basis_points\":2500}')")
        .bind_all(store_a)
        .run();
  }
  json marked = creating(document());
  marked["use_store_markup"] = true;
  // The markup is in hundredths of a percent: 2500 is 25 %, so a cost of 1000 gives 1000 × 1.25 =
  // 1250 cents.
  marked["cost_cents"] = 1000;
  run({save(product_1, op(1), marked)});
  EXPECT_EQ(count("SELECT price_cents FROM products"), 1250);
  {
    auto db = open();
    // At 5000, or 50 %, the same cost would now give 1500. The second save is sent by a new driver
    // process, so the first answer can be recognised only from what is stored.
    db.exec(R"(UPDATE ux_preferences SET revision=2,document='{"markup_basis_points":5000}')");
  }
  const std::string before = written();
  auto again = run({save(product_1, op(1), marked)});
  EXPECT_EQ(again.replies()[1], ok(nullptr));
  EXPECT_EQ(written(), before) << "nothing written, the first price kept";
}

TEST_F(ProductAdminDriver, TheCommandsRefuseTheOperatorBeforeTheSaveLooksAtAnything) {
  // A null `refusal` stands for a save that must be accepted.
  struct Case {
    const char* situation;
    json user;
    json request;
    const char* refusal;
  };
  const json rights = {{"products.manage", true}, {"stock.adjust", true}};
  json without_stock = document();
  without_stock["no_stock_control"] = true;
  // The first two cases hold both rights and are still refused, so the role counts apart from the
  // permissions. The stock right is needed as soon as `target` differs from `available`, even by
  // one thousandth. The accepted case comes last because it is the one that leaves rows.
  const std::vector<Case> cases = {
      {"an operator granted the right", user("operator", rights), save(product_1, op(1), creating(document())),
       "Somente administrador pode editar produtos"},
      {"an operator reading", user("operator", rights), read(product_1), "Somente administrador pode editar produtos"},
      {"an administrator without the right", user("admin", {{"stock.adjust", true}}),
       save(product_1, op(1), creating(document())), "Sem permissão: products.manage"},
      {"an administrator without the right, reading", user("admin", {{"products.manage", false}}), read(product_1),
       "Sem permissão: products.manage"},
      {"a stock change without its right", user("admin", {{"products.manage", true}}),
       save(product_1, op(1), creating(document()), 0, 0, 1), "Sem permissão: stock.adjust"},
      {"one thousandth, even without stock control", user("admin", {{"products.manage", true}}),
       save(product_1, op(1), creating(without_stock), 0, 0, 1), "Sem permissão: stock.adjust"},
      {"no stock change needs no stock right", user("admin", {{"products.manage", true}}),
       save(product_1, op(1), creating(document())), nullptr},
  };
  for (const auto& c : cases) {
    set_user(c.user);
    // Taken after the user is changed and before the request, so the comparison covers the request
    // alone.
    const std::string before = written();
    auto result = run({c.request});
    const json reply = result.replies().at(1);
    if (c.refusal) {
      EXPECT_EQ(reply, err(c.refusal)) << c.situation;
      EXPECT_EQ(written(), before) << c.situation;
    } else {
      EXPECT_EQ(reply, ok(nullptr)) << c.situation;
    }
  }
}

TEST_F(ProductAdminDriver, AFailedSaveLeavesNoRowBehind) {
  // Refused at its last write, the catalogue row and the cached document written by then: the queue
  // cannot take the edit.
  json refused_by_the_queue = creating(document());
  // Three blanks are not a name, so this save is refused by its content before the trigger exists.
  // It leaves nothing stored, which is why the next save can use `op(1)` again with a different
  // document.
  auto result = run({save(product_1, op(1), creating(document("   ")))});
  EXPECT_EQ(result.replies()[1], err("Dados de produto inválidos"));
  {
    auto db = open();
    // In SQLite, `RAISE(ABORT)` undoes the failing statement but leaves the transaction and its
    // earlier changes in place. The empty tables at the end therefore show that the save itself
    // takes back the rows it had already written.
    db.exec(
        "CREATE TRIGGER refuse_edit BEFORE INSERT ON product_admin_outbox BEGIN SELECT RAISE(ABORT,'fila recusou'); "
        "END");
  }
  auto refused = run({save(product_1, op(1), refused_by_the_queue)});
  EXPECT_EQ(refused.replies()[1], err("fila recusou"));
  EXPECT_EQ(written(), R"([[],[],[],[]])");
}

}  // namespace
}  // namespace vexul::product_admin_driver_test
