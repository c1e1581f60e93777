// The preference and customer commands end to end through vexul-driver on a real file: who may
// save which key, what a save leaves and emits, the settings record and the customer reads, and
// a sale whose typed phone registers its customer.

#include "pdv/driver_store.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vexul::preferences_driver_test {
namespace {

using nlohmann::json;
using testing::DriverStore;
using testing::err;
using testing::request;

// Fixed ids let the expected replies and query results be written as literals. The cashier's id is
// used twice: SetUp adds that operator, and the accepted `shortcuts:` key in the permission table
// ends with it.
constexpr const char* cashier = "22222222-2222-4222-8222-222222222222";
constexpr const char* customer = "c0000000-0000-4000-8000-000000000001";
constexpr const char* category = "ca000000-0000-4000-8000-000000000001";

// The same `n` gives the same operation id, so a replay is `op(1)` sent twice and a new save needs
// a number not yet used in that test. The text is 36 characters plus the terminator, hence 37:
// `op(1)` is 0e000000-0000-4000-8000-000000000001.
std::string op(int n) {
  char text[37];
  std::snprintf(text, sizeof text, "0e000000-0000-4000-8000-%012d", n);
  return text;
}

// `expected` is the revision the caller believes is stored, 0 for a key that has none yet. An
// accepted save moves it up by one, so the next save of that key has to pass 1.
json save(const std::string& key, const json& document, std::int64_t expected, const std::string& operation) {
  return request("ux_save", {{"store", testing::driver_store},
                             {"key", key},
                             {"operation", operation},
                             {"expected", expected},
                             {"document", document}});
}

// Taken by value so the store can be added to the caller's arguments. With no arguments it asks
// for the full read; `{{"compact", true}}` asks for the settings record alone.
json read(json args = json::object()) {
  args["store"] = testing::driver_store;
  return request("ux_read", args);
}

// GoogleTest builds a new fixture for each test, so saves, permissions and revisions from one test
// are never seen by another. Rows are prepared or inspected through `shop.open()`, while the
// commands themselves run in a driver process started by `run`.
class Preferences : public ::testing::Test {
 protected:
  DriverStore shop;

  // The cashier can read and write sales and holds no management permission. Refusals that depend
  // on the role rather than on a permission are tried with this operator.
  void SetUp() override {
    shop.add_operator(cashier, "caixa@loja.com", "senha-do-caixa", "operator", {"sales.read", "sales.write"});
  }
  // The administrator's permissions replaced by these.
  void grant_admin(std::initializer_list<const char*> keys) {
    // The object is built from nothing and replaces the stored one whole: a permission not listed
    // is absent afterwards, not left at its former value. Tests call this before `run`, so the
    // sign-in already finds the new set.
    json permissions = json::object();
    for (const char* key : keys) permissions[key] = true;
    auto db = shop.open();
    // `json(?3)` makes SQLite take the bound text as JSON. Without it `json_set` would store the
    // permissions as one quoted string instead of an object.
    db.prepare(
          "UPDATE operational_records SET document=json_set(document,'$.permissions',json(?3)) WHERE "
          "establishment_id=?1 AND kind='user' AND id=?2")
        .bind_all(testing::driver_store, testing::driver_admin, permissions.dump())
        .run();
  }
  // One driver process takes the whole list in order, so a sign-in holds for the requests after it
  // until the next sign-in, and reply i answers request i. The exit code is checked with EXPECT
  // because GoogleTest's ASSERT macros cannot be used in a function that returns a value.
  testing::DriverRun run(const std::vector<json>& requests) {
    auto result = testing::run_driver(shop.dir.path(), requests);
    EXPECT_EQ(result.process.exit_code, 0) << result.process.err;
    return result;
  }
  // A query that yields no value becomes `<null>`, so a missing row shows up as a readable
  // mismatch instead of a read of an empty optional.
  std::string text(const std::string& sql) {
    auto db = shop.open();
    return sqlite::query_text(db, sql).value_or("<null>");
  }
};

// With a person type the customer rules normalise the document before it is stored.
const json customer_document = {{"name", "ana"}, {"phone", "(11) 98765-4321"}, {"active", true}, {"person_type", "PF"}};
// The form a customer takes when registered on the fly: no `person_type`, and `auto_registration`
// as a JSON boolean. The permission table shows that the text "true" does not count.
const json automatic = {{"name", "ana"}, {"phone", "11987654321"}, {"active", true}, {"auto_registration", true}};

TEST_F(Preferences, WhoMaySaveWhichKey) {
  // The administrator keeps only the two sales permissions, so each management key is refused by
  // the name of the permission it lacks.
  grant_admin({"sales.read", "sales.write"});
  struct Case {
    bool admin;
    std::string key;
    std::int64_t expected;
    json document;
    json reply;
  };
  const std::string c = std::string("customer:") + customer;
  // The cases run in this order against one store. The accepted automatic customer is saved with
  // `expected` 0 although four cases before it name the same key: those were refused and left no
  // revision behind.
  const std::vector<Case> cases = {
      {true, c, 0, customer_document, err("Sem permissão: clients.manage")},
      {true, c, 1, automatic, err("Sem permissão: clients.manage")},  // only a new one
      {true, c, 0, json{{"auto_registration", "true"}, {"name", "a"}}, err("Sem permissão: clients.manage")},
      {false, c, 0, automatic, err("Somente administrador pode cadastrar clientes")},
      {true, c, 0, automatic, json{{"ok", nullptr}}},
      {true, "settings", 0, json::object(), err("Sem permissão: settings.manage")},
      {true, "customerX", 0, automatic, err("Sem permissão: settings.manage")},  // by its leading bytes
      {true, "pricing", 0, json::object(), err("Sem permissão: settings.manage")},
      {true,
       std::string("category:") + category,
       0,
       {{"name", "X"}, {"deleted", false}},
       err("Sem permissão: products.manage")},
      {true,
       std::string("operation_note:") + customer + ":sale:" + customer,
       0,
       {{"text", "x"}},
       err("Sem permissão: sales.edit")},
      {false, std::string("shortcuts:") + cashier, 0,
       json{{"shortcuts", {"sale", "order", "product", "orders", "missing", "cash"}}}, json{{"ok", nullptr}}},
  };
  std::vector<json> requests;
  int n = 0;
  // Here `c` is the case and hides the key string of the same name above. Each case adds two
  // requests, its own sign-in because the operator changes between cases, and the save under a
  // fresh operation id, since an id reused with other data would be refused for that reason
  // instead.
  for (const auto& c : cases) {
    requests.push_back(c.admin ? DriverStore::sign_in() : DriverStore::sign_in("caixa@loja.com", "senha-do-caixa"));
    requests.push_back(save(c.key, c.document, c.expected, op(++n)));
  }
  const auto result = run(requests);
  const auto replies = result.replies();
  ASSERT_EQ(replies.size(), requests.size());
  // The save of case i is request 2i+1, after its sign-in at 2i: case 0 is answered at index 1 and
  // case 4 at index 9. Events are indexed in the same way.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(replies[2 * i + 1], cases[i].reply) << cases[i].key << " " << cases[i].document;
    if (cases[i].reply.contains("ok")) {
      EXPECT_EQ(result.events()[2 * i + 1],
                (std::vector<std::string>{"vexul-outbox-changed", "vexul-product-changed"}));
    } else {
      EXPECT_TRUE(result.events()[2 * i + 1].empty()) << cases[i].key;
    }
  }
}

// The customer's revision goes 0 to 1 with `op(1)`, stays at 1 through the replay and the two
// refusals, and reaches 2 with `op(3)`, which passes the current revision 1.
TEST_F(Preferences, ASaveItsReplayAndWhatItLeaves) {
  grant_admin({"sales.read", "sales.write", "clients.manage", "settings.manage", "products.manage"});
  const std::string c = std::string("customer:") + customer;
  // These fields break the rule quoted by the refusal: field2 is of kind phone and field3 is
  // labelled "Fone". The sale at the end of this file has the accepted shape, two text fields and
  // then a phone labelled TELEFONE.
  const json fields = json::array({{{"key", "field1"}, {"label", "Placa"}, {"kind", "text"}},
                                   {{"key", "field2"}, {"label", "Km"}, {"kind", "phone"}},
                                   {{"key", "field3"}, {"label", "Fone"}, {"kind", "phone"}}});
  const auto replies =
      run({DriverStore::sign_in(), save(c, customer_document, 0, op(1)),
           save(c, customer_document, 0, op(1)),                                     // the same again
           save(c, {{"name", "outra"}, {"active", true}, {"phone", ""}}, 0, op(1)),  // reused
           save(c, customer_document, 0, op(2)),                                     // the revision moved
           save(c, customer_document, 1, op(3)), save("settings", {{"fields", fields}}, 0, op(4)),
           save(std::string("category:") + category, {{"name", "Freios"}, {"deleted", false}}, 0, op(5))})
          .replies();
  ASSERT_EQ(replies.size(), 8u);
  EXPECT_EQ(replies[1], json({{"ok", nullptr}}));
  EXPECT_EQ(replies[2], json({{"ok", nullptr}}));
  // An operation id is tied to the data it first carried: the same data is answered as done, other
  // data is refused. This is reported before the stale revision, since this save passes 0 as well
  // while the stored revision is already 1.
  EXPECT_EQ(replies[3], err("UUID já usado com outros dados"));
  EXPECT_EQ(replies[4], err("Configuração mudou em outra janela; recarregue"));
  EXPECT_EQ(replies[5], json({{"ok", nullptr}}));
  EXPECT_EQ(replies[6], err("Campos 2/3 são texto livre e campo 4 é TELEFONE"));
  EXPECT_EQ(replies[7], json({{"ok", nullptr}}));

  // The stored customer is the normalised one: the name in capitals and the phone reduced to its
  // digits.
  EXPECT_EQ(text("SELECT revision||' '||name||' '||phone FROM ux_customers"), "2 ANA 11987654321");
  // The inner query sorts first because `group_concat` promises no order of its own. "category:"
  // comes before "customer:", and there is no `settings` row because that save was refused.
  EXPECT_EQ(text("SELECT group_concat(pref_key||' '||revision, ', ') FROM (SELECT * FROM ux_preferences ORDER BY "
                 "pref_key)"),
            std::string("category:") + category + " 1, " + c + " 2");
  EXPECT_EQ(text("SELECT name FROM categories"), "FREIOS");
  // The three rows belong to operations 1, 3 and 5. The replay is answered with ok but queues
  // nothing more, and the refused saves queue nothing. All three carry this terminal's id.
  EXPECT_EQ(text("SELECT count(*)||' '||group_concat(DISTINCT terminal_id) FROM ux_outbox"), "3 " + shop.terminal);
}

TEST_F(Preferences, TheSettingsRecordAndTheCustomerReads) {
  grant_admin({"sales.read", "sales.write", "clients.manage"});
  // Order matters here: the first read comes before any sign-in and must fail, the compact read
  // comes before the customer is saved and the full one after it. That is why `pending` is 0 in
  // reply 2 and 1 in reply 6.
  const auto replies =
      run({read({{"compact", true}}), DriverStore::sign_in(), read({{"compact", true}}),
           save(std::string("customer:") + customer, customer_document, 0, op(1)),
           request("ux_customers", {{"store", testing::driver_store}, {"term", "(11) 9876"}}),
           request("ux_customers", {{"store", testing::driver_store}, {"term", "jose"}}), read(),
           request("operation_note_read",
                   {{"store", testing::driver_store},
                    {"key", std::string("operation_note:") + customer + ":sale:5a1e0000-0000-4000-8000-000000000001"}}),
           request("customer_history", {{"store", testing::driver_store}, {"customer", customer}}),
           DriverStore::sign_in("caixa@loja.com", "senha-do-caixa"), read({{"compact", true}})})
          .replies();
  ASSERT_EQ(replies.size(), 11u);
  EXPECT_TRUE(replies[0].contains("err")) << "no session: " << replies[0];
  const json& compact = replies[2]["ok"];
  // nlohmann's `json` keeps object members sorted by name, so the list can be compared in
  // alphabetical order, and a member added or lost fails the test.
  std::vector<std::string> members;
  for (const auto& [name, _] : compact.items()) members.push_back(name);
  EXPECT_EQ(members, (std::vector<std::string>{"conflicts", "pending", "pricing", "printing", "settings", "shortcuts",
                                               "store_profile", "whatsapp"}));
  EXPECT_EQ(compact["settings"]["document"]["fields"][0]["label"], "CAMPO EDITÁVEL 01");
  // Revision 0 goes with a default document for a key nobody has saved, and it is the value a
  // first save must pass as `expected`.
  EXPECT_EQ(compact["shortcuts"],
            (json{{"revision", 0},
                  {"document", {{"shortcuts", {"sale", "order", "product", "orders", "missing", "cash"}}}}}));
  EXPECT_EQ(compact["store_profile"]["revision"], 0);
  EXPECT_EQ(compact["store_profile"]["document"]["name"], "Caixa Frente") << "the session's store name";
  EXPECT_EQ(compact["pending"], 0);
  EXPECT_EQ(compact["conflicts"], 0);

  // The punctuation in the search term does not matter: "(11) 9876" comes down to 119876, which
  // begins the stored phone 11987654321.
  ASSERT_EQ(replies[4]["ok"].size(), 1u);
  EXPECT_EQ(replies[4]["ok"][0]["id"], customer);
  EXPECT_EQ(replies[5]["ok"], json::array()) << "no accent folding: José is not jose";
  const json& full = replies[6]["ok"];
  EXPECT_EQ(full["pending"], 1);
  EXPECT_TRUE(full["quotes"].is_array());
  EXPECT_TRUE(full["directories"].is_array());
  EXPECT_EQ(replies[7], err("Venda não encontrada")) << "a comment names a document that exists";
  EXPECT_TRUE(replies[8]["ok"]["sales"].is_array()) << replies[8];
  EXPECT_EQ(replies[10]["ok"]["pending"], 1) << "the cashier reads the same settings";
}

// The full read carries the cached products, by name then id with their revision and available
// stock, only to an operator who manages products; the settings record stays the same for both.
TEST_F(Preferences, TheFullReadListsTheProductsOnlyToWhoManagesThem) {
  grant_admin({"sales.read", "products.manage"});
  {
    auto db = shop.open();
    auto insert = db.prepare("INSERT INTO product_admin_cache VALUES(?1,?2,?3,?4)");
    // Product 1 goes in first and has the lower id but the later name, so the expected order, Alça
    // then Zíper, can come neither from insertion nor from the id.
    insert.bind_all(testing::driver_store, testing::driver_product(1), 3, json{{"name", "Zíper"}}.dump()).run();
    // SQLite refuses new bindings on a statement that has been stepped and not reset, so the
    // second row needs this.
    insert.reset();
    insert.bind_all(testing::driver_store, testing::driver_product(2), 1, json{{"name", "Alça"}}.dump()).run();
    // Stock is kept in thousandths and read back in units: 1250 becomes 1.25. Product 1 keeps the
    // stock it had in the prepared store, read back as 50.0.
    db.prepare("UPDATE products SET stock_milliunits=1250 WHERE id=?1").bind_all(testing::driver_product(2)).run();
  }
  const auto replies = run({DriverStore::sign_in(), read(), read({{"compact", true}}),
                            DriverStore::sign_in("caixa@loja.com", "senha-do-caixa"), read()})
                           .replies();
  ASSERT_EQ(replies.size(), 5u);
  const json& full = replies[1]["ok"];
  EXPECT_EQ(
      full["products"],
      (json::array(
          {{{"name", "Alça"}, {"id", testing::driver_product(2)}, {"admin_revision", 1}, {"stock_quantity", 1.25}},
           {{"name", "Zíper"}, {"id", testing::driver_product(1)}, {"admin_revision", 3}, {"stock_quantity", 50.0}}})))
      << full;
  EXPECT_FALSE(replies[2]["ok"].contains("products")) << "the compact read is the settings alone";
  const json& cashier_read = replies[4]["ok"];
  ASSERT_TRUE(cashier_read.is_object()) << replies[4];
  EXPECT_FALSE(cashier_read.contains("products")) << "no products.manage";
  EXPECT_TRUE(cashier_read["directories"].is_array());
}

// The settings record in every form, its quotes and one comment's state ask no permission: an
// operator who may not read sales still gets them (the comment here names no customer).
TEST_F(Preferences, TheSettingsQuotesAndACommentNeedNoPermission) {
  const char* bia = "33333333-3333-4333-8333-333333333333";
  shop.add_operator(bia, "bia@loja.com", "senha-da-bia", "operator", {"sales.write"});
  const std::string quote_id = "5a1e0000-0000-4000-8000-000000000009";
  // The sale builder is reused without payments and its action is changed to `quote`. The
  // administrator commits it, so the second operator later reads a quote made by someone else.
  json quote = DriverStore::sale(quote_id, {{1, 1}}, {});
  quote["action"] = "quote";
  const auto replies =
      run({DriverStore::sign_in(), DriverStore::commit(quote), DriverStore::sign_in("bia@loja.com", "senha-da-bia"),
           read(), read({{"compact", true}}),
           request("operation_note_read",
                   {{"store", testing::driver_store}, {"key", "operation_note:" + quote_id + ":quote:" + quote_id}})})
          .replies();
  ASSERT_EQ(replies.size(), 6u);
  ASSERT_TRUE(replies[1].contains("ok")) << replies[1];
  const json& full = replies[3]["ok"];
  ASSERT_TRUE(full["quotes"].is_array()) << replies[3];
  ASSERT_EQ(full["quotes"].size(), 1u);
  EXPECT_EQ(full["quotes"][0]["entity_id"], quote_id);
  EXPECT_TRUE(replies[4]["ok"].is_object()) << replies[4];
  // The note's key has the quote's id where the customer's id belongs, so no customer matches.
  // Getting this refusal, and not one that begins with "Sem permissão", shows that the permission
  // check was passed.
  EXPECT_EQ(replies[5], err("Cliente não encontrado")) << "the comment's own check, past the frame";
}

TEST_F(Preferences, ADamagedPreferenceFailsTheSettingsRead) {
  {
    auto db = shop.open();
    // The row is written straight into the table because its text is not valid JSON. The read has
    // to fail as a whole instead of replacing the damaged `printing` entry with a default.
    db.prepare("INSERT INTO ux_preferences(establishment_id,pref_key,revision,document) VALUES(?1,'printing',1,'{x')")
        .bind_all(testing::driver_store)
        .run();
  }
  const auto replies = run({DriverStore::sign_in(), read({{"compact", true}})}).replies();
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_TRUE(replies[1].contains("err")) << replies[1];
}

TEST_F(Preferences, ASaleWithATypedPhoneRegistersItsCustomer) {
  auto sale = DriverStore::sale("5a1e0001-0000-4000-8000-000000000001", {{1, 2}}, {{"cash", 200, 200}});
  // The name is typed in small letters and the phone with punctuation, and no customer id is
  // given. The sale itself must create the customer, in the same normalised form a direct save
  // gives: MARIA and 21988887777.
  sale["document"]["customer"] = "maria";
  sale["document"]["custom_fields"] =
      json::array({{{"key", "field1"}, {"label", "A"}, {"kind", "text"}, {"value", ""}},
                   {{"key", "field2"}, {"label", "B"}, {"kind", "text"}, {"value", ""}},
                   {{"key", "field3"}, {"label", "TELEFONE"}, {"kind", "phone"}, {"value", "(21) 98888-7777"}}});
  // The term `__ALL__` occurs in neither the name nor the phone, yet the customer is returned: it
  // asks for the whole list, which here must hold exactly one entry.
  const auto replies = run({DriverStore::sign_in(), DriverStore::commit(sale),
                            request("ux_customers", {{"store", testing::driver_store}, {"term", "__ALL__"}})})
                           .replies();
  ASSERT_EQ(replies.size(), 3u);
  ASSERT_TRUE(replies[1].contains("ok")) << replies[1];
  ASSERT_EQ(replies[2]["ok"].size(), 1u);
  const json& registered = replies[2]["ok"][0];
  EXPECT_EQ(registered["name"], "MARIA");
  EXPECT_EQ(registered["phone"], "21988887777");
  EXPECT_EQ(registered["auto_registration"], true);
  // The stored sale must point to the customer it created, so its `customer_id` is compared with
  // the id the customer search returned.
  EXPECT_EQ(text("SELECT json_extract(document,'$.customer_id') FROM pdv_heads WHERE entity_kind='sale'"),
            registered["id"].get<std::string>());
}

}  // namespace
}  // namespace vexul::preferences_driver_test
