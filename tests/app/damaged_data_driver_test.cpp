// Damaged stored data never poisons the database gate. A store is filled once (the point of sale
// through its own commands, the other tables straight into the file); then, for every table that
// holds JSON and each kind of damage, a copy of it has that table's JSON spoiled and every read
// command runs against it through vexul-driver: each answers its data or a clear refusal, none is
// a fault, and the command after it still reaches the database.

#include "access/offline_access.h"
#include "pdv/driver_store.h"

#include "support/json_text.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace vexul::damaged_data_driver_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::driver_admin;
using testing::driver_session;
using testing::driver_store;
using testing::DriverStore;
using testing::request;

// This id and the ones below are shared by fill, which writes the rows, and read_commands, which
// asks for them. Using the constants on both sides is what makes a read land on a row whose JSON
// has been spoiled rather than on a missing one.
const std::string customer = "c0000000-0000-4000-8000-000000000001";
const std::string sale = "5a1e0000-0000-4000-8000-000000000001";
const std::string order = "5a1e0000-0000-4000-8000-000000000002";
const std::string quote = "5a1e0000-0000-4000-8000-000000000003";
const std::string advance = "0ad00000-0000-4000-8000-000000000001";
const std::string preview = "0b0b0000-0000-4000-8000-00000000000b";
const std::string job = "0b0b0000-0000-4000-8000-000000000001";
const std::string account = "acc00000-0000-4000-8000-000000000001";
const std::string payable = "0a1e0000-0000-4000-8000-000000000001";
// Built from customer and sale, so it must stay below them: strings at namespace scope in one
// source file are constructed in the order they are written.
const std::string note_key = "operation_note:" + customer + ":sale:" + sale;
// purchase_preview_read is sent from this window label, because from the main window it is refused
// with "Janela de impressão inválida". The preview to read is named by the id argument and again
// in the page address.
const std::string print_window = "print-0b0b0000-0000-4000-8000-00000000000c";

// The columns whose text the readers parse as JSON.
const std::set<std::string> json_columns = {
    "document", "before_document", "after_document", "sale_payload", "components", "event",
    "context",  "terminals",       "response",       "plan",         "result",     "intent",
    "receipt",  "server_receipt",  "changes",        "payload"};

// Today's UTC date: the day summary then reads the sales written below, made with the real clock.
std::string utc_today() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  // gmtime_r fills the caller's struct instead of a shared static one, and gives UTC whatever the
  // machine's time zone is.
  gmtime_r(&now, &utc);
  // The formatted day takes 10 characters and a terminating zero, so 11 of the 16 bytes are used.
  char day[16];
  std::strftime(day, sizeof day, "%Y-%m-%d", &utc);
  return day;
}

// Every read command of a signed-in operator, with arguments that name the rows written below.
std::vector<json> read_commands() {
  const json store = {{"store", driver_store}};
  // Takes a copy of the store argument for each call and merges the extra members into it, so one
  // command's arguments do not leak into the next. A member with the same key would replace the
  // store's own.
  const auto with = [&](json more) {
    json args = store;
    args.update(more);
    return args;
  };
  return {
      request("cash_read", store),
      request("cash_read", with({{"purpose", "sale-ready"}})),
      request("cash_details", with({{"session", driver_session}})),
      request("card_fees_read", store),
      request("catalog_import_jobs", store),
      request("customer_history", with({{"customer", customer}})),
      request("finance_read", store),
      request("lookup", with({{"secret", "codigo-do-terminal"}, {"term", "P1"}})),
      request("sale_products", with({{"secret", "codigo-do-terminal"}, {"term", "produto"}})),
      request("operation_note_read", with({{"key", note_key}})),
      request("operational_access", store),
      request("operational_read", store),
      request("order_advances_read", with({{"order", order}})),
      request("patch30_read", with({{"scope", "profile"}})),
      request("patch30_read", with({{"scope", "a4"}})),
      request("patch30_read", with({{"scope", "support"}})),
      request("pdv_audit", with({{"entity", sale}})),
      request("pdv_head", with({{"kind", "sale"}, {"entity", sale}})),
      request("pdv_head", with({{"kind", "order"}, {"entity", order}})),
      request("pdv_head", with({{"kind", "quote"}, {"entity", quote}})),
      request("pdv_operation_exists", with({{"operation", sale}})),
      request("pdv_orders", store),
      request("print_context", with({{"kind", "sale"}, {"entity", sale}})),
      request("print_context", with({{"kind", "order"}, {"entity", order}})),
      request("printer_settings", store),
      request("product_admin_read", with({{"product", testing::driver_product(1)}})),
      request("purchase_preview_read", with({{"id", preview}}), print_window,
              "app://localhost/desktop.html?purchase=" + preview),
      request("readiness_report", store),
      request("reports_read", store),
      request("sale_day_summary", with({{"day", utc_today()}})),
      request("sale_history", store),
      request("sale_operation", with({{"operation", sale}})),
      request("sale_period_views", with({{"from", utc_today()}, {"to", utc_today()}})),
      request("sale_session_list", with({{"session", driver_session}})),
      request("sale_status", with({{"secret", "codigo-do-terminal"}})),
      request("sale_view", with({{"sale", sale}})),
      request("sale_waiting_count", store),
      request("seller_list", store),
      request("ux_conflict_preview", with({{"key", "customer:" + customer}})),
      request("ux_conflict_preview", with({{"key", note_key}})),
      request("ux_customers", with({{"term", "maria"}})),
      request("ux_read", store),
      request("ux_read", with({{"compact", true}})),
      request("ux_read", with({{"markupHistory", true}})),
      request("verify_offline_access", with({{"secret", "codigo-do-terminal"}})),
      request("local_session"),
  };
}

// The whole store, its rows made by the commands where they are simple to give and written
// straight in for the rest.
class DamagedData : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each test but calls this once before the first, so
  // the costly fill is shared through a static pointer. The tests work on copies and leave the
  // shared store as it was filled.
  static void SetUpTestSuite() {
    // The pointer is set before the fill starts. A failed ASSERT inside fill returns from fill
    // alone, and the teardown can still delete the store.
    seeded = new DriverStore();
    fill(*seeded);
  }
  static void TearDownTestSuite() {
    delete seeded;
    seeded = nullptr;
  }

  // Works in three steps: the operator's rights and code go straight into the file, the driver
  // then runs the real commands that need them, and last the remaining tables are written by SQL.
  // The steps cannot be swapped, since the commands rely on the rights and several rows written by
  // SQL refer to what the commands created.
  static void fill(DriverStore& shop) {
    {
      // The inner block ends this connection before the driver process opens the same file.
      auto db = shop.open();
      // The json() around the permissions makes json_set store them as an object; without it
      // SQLite would store the text as one JSON string. The dumped object holds only double
      // quotes, so it can stand inside the single-quoted SQL literal.
      db.exec("UPDATE operational_records SET document=json_set(document,'$.role','admin','$.permissions',json('" +
              all_permissions().dump() + "')) WHERE kind='user'");
      // The code saved here is the one the read commands pass as secret in lookup, sale_products,
      // sale_status and verify_offline_access. If the two texts differ, those reads stop at the
      // code and the damaged rows behind it go untested.
      offline_access::save_establishment_offline_code(db, driver_store, driver_admin, "codigo-do-terminal");
    }
    const json line = {{"product_id", testing::driver_product(4)},
                       {"quantity_milliunits", 1000},
                       {"unit_price_cents", 400},
                       {"discount_cents", 0},
                       {"notes", ""}};
    json sold = DriverStore::sale(sale, {{1, 1}}, {{"cash", 100, 100}});
    // Name and id both point at the customer that the first ux_save creates, so that
    // customer_history has a sale to show for it.
    sold["document"]["customer"] = "Maria";
    sold["document"]["customer_id"] = customer;
    // Orders and quotes start from the same builder as the sale, with an empty last list, and then
    // have their action replaced. Each uses a product of its own: 1 for the sale, 2 for the order,
    // 3 for the quote.
    json ordered = DriverStore::sale(order, {{2, 1}}, {});
    ordered["action"] = "order";
    ordered["document"]["customer"] = "Maria";
    json quoted = DriverStore::sale(quote, {{3, 1}}, {});
    quoted["action"] = "quote";
    // The requests run in the order listed: sign-in first, then the customer, then the sale and
    // the order that name that customer. Each save carries an operation id of its own and expects
    // revision 0, as nothing is stored under its key yet.
    const auto replies =
        testing::run_driver(
            shop.dir.path(),
            {DriverStore::sign_in(),
             request("ux_save",
                     {{"store", driver_store},
                      {"key", "customer:" + customer},
                      {"operation", "0e000000-0000-4000-8000-000000000001"},
                      {"expected", 0},
                      {"document",
                       {{"name", "Maria"}, {"phone", "(11) 98765-4321"}, {"active", true}, {"person_type", "PF"}}}}),
             DriverStore::commit(sold), DriverStore::commit(ordered), DriverStore::commit(quoted),
             request("ux_save", {{"store", driver_store},
                                 {"key", note_key},
                                 {"operation", "0e000000-0000-4000-8000-000000000002"},
                                 {"expected", 0},
                                 {"document", {{"text", "entregar amanhã"}}}}),
             request("patch30_save", {{"store", driver_store},
                                      {"scope", "profile"},
                                      {"operation", "5c000000-0000-4000-8000-000000000003"},
                                      {"expected", 0},
                                      {"document",
                                       {{"name", "Loja da Ana"},
                                        {"legal_name", ""},
                                        {"tax_id", "12.345.678/0001-90"},
                                        {"state_registration", ""},
                                        {"address", "rua um"},
                                        {"phone", "(81) 3333-0000"},
                                        {"email", "ana@loja.com"}}}}),
             request("patch30_save", {{"store", driver_store},
                                      {"scope", "a4"},
                                      {"operation", "5c000000-0000-4000-8000-000000000004"},
                                      {"expected", 0},
                                      {"document", {{"margin_mm", 15}}}}),
             request("patch30_save", {{"store", driver_store},
                                      {"scope", "support"},
                                      {"operation", "5c000000-0000-4000-8000-000000000001"},
                                      {"expected", 0},
                                      {"document",
                                       {{"subject", "Impressora"},
                                        {"description", "Não imprime"},
                                        {"page", "Vendas"},
                                        {"kind", "technical"},
                                        {"priority", "high"},
                                        {"attachments", json::array()}}}})})
            .replies();
    // Stops the fill at the first refused request and prints its position, so a seeding problem
    // shows up here and not later as a table that is missing from the damage runs.
    for (std::size_t i = 0; i < replies.size(); ++i) ASSERT_TRUE(replies[i].contains("ok")) << i << " " << replies[i];

    // Opened only after the driver has run, so the rows below go on top of what its commands
    // stored.
    auto db = shop.open();
    // With foreign keys off, the rows can go in any order and may name parents that do not exist.
    // SQLite keeps this setting per connection, so it does not carry over to the driver.
    db.exec("PRAGMA foreign_keys=OFF");
    // The profile's own edit confirmed, so that its read lays the cached copies under it.
    db.exec("UPDATE patch30_outbox SET state='confirmed',server_receipt='{\"status\":\"confirmed\"}'");
    // Runs one statement with the store bound to ?1, and the terminal to ?2 only when the text
    // mentions it, because SQLite reports a range error when a parameter the statement lacks is
    // bound. Each statement passed in must therefore use ?1.
    const auto put = [&](const std::string& sql) {
      auto statement = db.prepare(sql);
      statement.bind(1, driver_store);
      if (sql.find("?2") != std::string::npos) statement.bind(2, shop.terminal);
      statement.run();
    };
    // An INSERT without a column list needs one value for each column, in table order. A column
    // added to such a table breaks its line here, which is then the place to give the new value.
    put("INSERT INTO ux_preferences VALUES(?1,'settings',1,'{\"fields\":[{\"key\":\"field1\",\"kind\":\"text\","
        "\"label\":\"A\"},{\"key\":\"field2\",\"kind\":\"text\",\"label\":\"B\"},{\"key\":\"field3\",\"kind\":"
        "\"phone\",\"label\":\"Telefone\"}]}')");
    put("INSERT INTO ux_preferences VALUES(?1,'whatsapp',1,'{\"sale\":\"a\",\"order\":\"b\",\"quote\":\"c\","
        "\"ready\":\"d\"}')");
    put("INSERT INTO ux_preferences VALUES(?1,'pricing',1,'{\"markup_basis_points\":2500}')");
    put("INSERT INTO ux_preferences VALUES(?1,'category:ca000000-0000-4000-8000-000000000001',1,"
        "'{\"name\":\"FREIOS\",\"deleted\":false}')");
    // A customer edit left in conflict under the same key that ux_conflict_preview asks for, which
    // gives that command a stored document to compare.
    put("INSERT INTO ux_outbox(establishment_id,operation,operator,pref_key,expected_revision,document,state,"
        "last_error) VALUES(?1,'0e000000-0000-4000-8000-000000000009','" +
        std::string(driver_admin) + "','customer:" + customer +
        "',1,'{\"name\":\"Maria Silva\",\"phone\":\"11987654321\"}','conflict','revision_conflict')");
    // OR REPLACE lets this row and the two profile rows after it be written whether or not the
    // profile save above already left one under the same key.
    put("INSERT OR REPLACE INTO ux_preferences VALUES(?1,'store_profile',2,'{\"name\":\"LOJA DA "
        "ANA\",\"address\":\"\"}')");
    put("INSERT OR REPLACE INTO patch30_documents VALUES(?1,'profile_remote_base','store_profile',3,"
        "'{\"revision\":3,\"document\":{\"name\":\"LOJA\",\"address\":\"rua dois\",\"phone\":\"1\"}}')");
    put("INSERT OR REPLACE INTO patch30_documents VALUES(?1,'profile','store_profile',3,"
        "'{\"name\":\"LOJA\",\"address\":\"rua dois\"}')");
    // The cached copy is at revision 2 and the queued edit below expects revision 2, both for
    // product 1, the one product_admin_read asks for. That read therefore meets two damaged
    // documents in turn, one per table.
    put("INSERT INTO product_admin_cache VALUES(?1,'" + testing::driver_product(1) +
        "',2,'{\"name\":\"produto 1\",\"cost_cents\":50,\"use_store_markup\":true,\"stock_quantity\":50}')");
    put("INSERT INTO product_admin_outbox(establishment_id,operation,operator,terminal,product,expected_revision,"
        "document) VALUES(?1,'0e000000-0000-4000-8000-000000000010','" +
        std::string(driver_admin) + "',?2,'" + testing::driver_product(1) +
        "',2,'{\"fields\":{\"name\":\"produto 1\"},\"stock_delta_milliunits\":1000}')");
    put("INSERT INTO catalog_import_jobs(establishment_id,operator,id,plan,backup_path) VALUES(?1,'" +
        std::string(driver_admin) + "','" + job + "','{\"rows\":[{\"action\":\"skip\"}]}','/copia.sqlite')");
    put("INSERT INTO catalog_import_mappings VALUES(?1,'" + std::string(driver_admin) +
        "','Planilha','{\"decimal\":\",\"}')");
    put("INSERT INTO purchase_previews(establishment_id,id,document) VALUES(?1,'" + preview +
        "','{\"rows\":[{\"code\":\"F\",\"product\":\"X\",\"brand\":\"\",\"quantity\":1}],\"supplier\":\"\"}')");
    // The advance is for 100 cents and is tied to the order, the customer and the cash session.
    // Its id comes back in the remote history below and as the source operation of a resolution,
    // so the local and remote records describe one and the same advance.
    put("INSERT INTO order_advance_events VALUES(?1,'" + advance + "','" + order + "','receive','" + customer +
        "','{\"amount_cents\":100,\"method\":\"pix\",\"note\":\"\",\"session_id\":\"" + driver_session +
        "\",\"occurred_at\":\"2026-05-01T10:00:00Z\"}',NULL)");
    put("INSERT INTO order_advance_remote VALUES(?1,'" + order +
        "',1,'{\"available_cents\":100,\"history\":[{\"operation\":\"" + advance +
        "\",\"amount_cents\":100,\"sync_state\":\"synced\"}]}')");
    put("INSERT INTO cash_configuration VALUES(?1,?2,1,'{\"principal_terminal_id\":\"x\",\"revision\":1}')");
    put("INSERT INTO cash_sync_metadata VALUES(?1,'[\"a\",\"b\"]')");
    put("INSERT INTO cash_closing_snapshots VALUES(?1,'" + std::string(driver_session) +
        "','{\"request\":{\"state\":\"frozen\",\"request_id\":\"r\"},\"deferred_terminals\":[]}')");
    put("INSERT INTO finance_records VALUES(?1,'account','" + account +
        "',1,'{\"name\":\"Banco\",\"kind\":\"bank\",\"active\":true,\"opening_cents\":0}')");
    put("INSERT INTO finance_records VALUES(?1,'payable','" + payable +
        "',1,'{\"name\":\"Aluguel\",\"party\":\"Imobiliária\",\"amount_cents\":10000,\"due_on\":\"2026-05-10\","
        "\"status\":\"open\"}')");
    put("INSERT INTO finance_outbox VALUES('0e000000-0000-4000-8000-000000000011',?1,'{\"kind\":\"payable\"}',"
        "'pending',NULL,1)");
    // This seller's id is used again by the queued edit and by the payment further down, so reads
    // that join sellers with payments find both sides.
    put("INSERT INTO operational_records VALUES(?1,'seller','5e110000-0000-4000-8000-000000000001',1,"
        "'{\"name\":\"Bia\",\"active\":true,\"commission_bps\":100}')");
    put("INSERT INTO operational_records VALUES(?1,'goal','60a10000-0000-4000-8000-000000000001',1,"
        "'{\"month\":\"2026-05\",\"amount_cents\":100}')");
    put("INSERT INTO operational_outbox(establishment_id,operation,operator,terminal,kind,entity,expected_revision,"
        "document) VALUES(?1,'0e000000-0000-4000-8000-000000000012','" +
        std::string(driver_admin) + "',?2,'seller','5e110000-0000-4000-8000-000000000001',0,'{\"name\":\"Bia\"}')");
    put("INSERT INTO pdv_remote_audit VALUES(?1,'0e000000-0000-4000-8000-000000000013','" + sale + "','" +
        std::string(driver_admin) +
        "','2026-05-01T10:00:00Z','edit','{\"status\":\"completed\"}',"
        "'{\"status\":\"completed\"}')");
    // The numbers agree with each other: the markup goes from 0 to 2500 basis points, which is 25
    // percent, so a price of 100 becomes 125.
    put("INSERT INTO pricing_audit(establishment_id,operation,before_document,markup_basis_points,affected,changes)"
        " VALUES(?1,'0e000000-0000-4000-8000-000000000014','{\"markup_basis_points\":0}',2500,1,"
        "'[{\"product\":\"p\",\"before\":100,\"after\":125}]')");
    const std::string session = driver_session;
    // The operation id and the session stand both in the columns and inside the document. When
    // only the JSON is spoiled, the columns still lead a reader to the row.
    put("INSERT INTO cash_operations VALUES(?1,'0f000000-0000-4000-8000-000000000002','" + session +
        "','withdrawal','{\"operation\":\"0f000000-0000-4000-8000-000000000002\",\"session_id\":\"" + session +
        "\",\"amount_cents\":100}','error','cash_conflict',900)");
    put("INSERT INTO order_advance_resolutions(establishment_id,operation_id,source_operation,original_state,approved,"
        "document) VALUES(?1,'0f000000-0000-4000-8000-00000000000a','" +
        advance + "','error',0,'{\"original_event\":{\"amount_cents\":100},\"order_id\":\"" + order + "\"}')");
    put("INSERT INTO order_advance_settlements VALUES(?1,'" + order + "','" + sale +
        "','0f000000-0000-4000-8000-00000000000b','{\"amount_cents\":100,\"sale_id\":\"" + sale + "\"}')");
    // The amounts add up, 98 + 2 = 100, and the operation id is the one used by the outbox row
    // that follows.
    put("INSERT INTO card_settlements VALUES(?1,'ca000000-0000-4000-8000-0000000000c1','" + sale + "','" + session +
        "','term','debit',100,98,2,'2026-05-02','ref','2026-05-02T10:00:00Z','op','cap')");
    put("INSERT INTO card_settlement_outbox(operation,establishment_id,intent,captured_at) VALUES("
        "'ca000000-0000-4000-8000-0000000000c1',?1,'{\"command\":{\"provider\":\"Stone\"}}','x')");
    put("INSERT INTO cash_bank_checks VALUES(?1,'" + session + "','op','{\"counted_cents\":5}')");
    // Belongs to the import job above. That job's plan has one row, and this stored answer reports
    // one row with next equal to total, a finished import.
    put("INSERT INTO catalog_import_chunks VALUES(?1,'" + std::string(driver_admin) + "','" + job +
        "',0,'{\"next\":1,\"total\":1,\"rows\":[{\"row\":2,\"status\":\"skipped\",\"message\":\"\"}]}')");
    put("INSERT INTO operational_records VALUES(?1,'payment','0a100000-0000-4000-8000-000000000001',1,"
        "'{\"seller_id\":\"5e110000-0000-4000-8000-000000000001\",\"amount_cents\":100,\"paid_on\":"
        "\"2026-05-01\"}')");
    put("INSERT INTO operational_records VALUES(?1,'release','0a200000-0000-4000-8000-000000000001',1,"
        "'{\"version\":\"1.0.0\",\"notes\":\"\"}')");
    put("INSERT INTO pdv_drafts(establishment_id,operator_id,draft_key,document) VALUES(?1,'" +
        std::string(driver_admin) + "','sale','{\"items\":[]}')");
  }

  // Gives an object with true for each key, the shape in which the user's document holds its
  // permissions. A command that needs another permission would be refused before it reads any
  // damaged row, so a new key has to be added here.
  static json all_permissions() {
    json permissions = json::object();
    for (const char* key :
         {"sales.read", "sales.write", "sales.edit", "sales.cancel", "orders.manage", "cash.manage", "reports.read",
          "clients.manage", "settings.manage", "products.manage", "finance.manage", "users.manage", "sellers.manage"}) {
      permissions[key] = true;
    }
    return permissions;
  }

  // The tables of the filled store that hold JSON, with those columns.
  static std::vector<std::pair<std::string, std::vector<std::string>>> json_tables() {
    // Derives the list from the filled file itself, so a table that gains a row in fill is covered
    // without being named here. A table left empty is passed over in silence, which is why
    // check_damage also asks for a minimum number of tables.
    auto db = seeded->open();
    std::vector<std::pair<std::string, std::vector<std::string>>> out;
    auto tables = db.prepare("SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%'");
    // The names are read to the end before any table is examined, so the listing is finished when
    // the other queries start.
    std::vector<std::string> names;
    while (tables.step()) names.push_back(tables.column_text(0));
    for (const auto& table : names) {
      // The result can be dereferenced without a check because count(*) gives one row even for an
      // empty table.
      if (*sqlite::query_int64(db, "SELECT count(*) FROM \"" + table + "\"") == 0) continue;
      std::vector<std::string> columns;
      auto info = db.prepare("SELECT name FROM pragma_table_info(?1)");
      info.bind_all(table);
      while (info.step()) {
        // Columns are chosen by name alone, whatever the table. A JSON column with a new name
        // stays undamaged until its name is added to json_columns.
        if (json_columns.contains(info.column_text(0))) columns.push_back(info.column_text(0));
      }
      if (!columns.empty()) out.emplace_back(table, columns);
    }
    return out;
  }

  // Runs every read command against a copy of the filled store whose `table` has each JSON value
  // spoiled by `damage`, and checks the answers.
  void check_damage(const std::string& damage_name, const std::function<std::string(const std::string&)>& damage) {
    // One driver run is made per table, with the damage limited to that table, so a failure points
    // at the readers of a single table. Damage in several tables at once could hide one fault
    // behind the refusal caused by another.
    const auto tables = json_tables();
    // Keeps the test from passing on nothing: with an empty or half-filled store the loop below
    // would check few tables or none.
    ASSERT_GT(tables.size(), 25u) << "the filled store reaches most of the tables";
    for (const auto& [table, columns] : tables) {
      // Adds the table and the kind of damage to each failure message in this pass, including
      // those raised inside run_without_faults.
      SCOPED_TRACE(table + " " + damage_name);
      testing::TempDir copy;
      // The whole folder is copied because the driver is started on a folder and not on a database
      // file.
      fs::copy(seeded->dir.path(), copy.path(), fs::copy_options::recursive);
      {
        auto db = establishment_storage::open_establishment_database(
            copy.path() / testing::identifier_folder / "vexul.sqlite3", driver_store);
        db.exec("PRAGMA foreign_keys=OFF");
        // Lets the spoiled text past CHECK constraints on the column, which could otherwise refuse
        // it. Like the foreign key setting, it holds for this connection only.
        db.exec("PRAGMA ignore_check_constraints=ON");
        // The names are collected first and the triggers dropped afterwards, because SQLite
        // refuses to change the schema while a query on the same connection is still running.
        // Triggers have to go since one could reject the update or write to other tables in
        // response.
        std::vector<std::string> triggers;
        auto listed = db.prepare("SELECT name FROM sqlite_master WHERE type='trigger' AND tbl_name=?1");
        listed.bind_all(table);
        while (listed.step()) triggers.push_back(listed.column_text(0));
        for (const auto& trigger : triggers) db.exec("DROP TRIGGER \"" + trigger + "\"");
        for (const auto& column : columns) {
          // All values are read before the first update. Changing rows while the query that lists
          // them is still open could make it return a row again or skip it. NULL is left alone, as
          // it holds no JSON to spoil.
          std::vector<std::pair<std::int64_t, std::string>> values;
          auto read =
              db.prepare("SELECT rowid,\"" + column + "\" FROM \"" + table + "\" WHERE \"" + column + "\" IS NOT NULL");
          while (read.step()) values.emplace_back(read.column_int64(0), read.column_text(1));
          // The damage is worked out from each row's own text, since some kinds depend on whether
          // the value was an object or an array. The rowid finds the row again without knowing the
          // table's key.
          for (const auto& [row, text] : values) {
            try {
              db.prepare("UPDATE \"" + table + "\" SET \"" + column + "\"=?1 WHERE rowid=?2")
                  .bind_all(damage(text), row)
                  .run();
            } catch (const sqlite::Error&) {
              // An index over the JSON refuses it: SQLite itself never holds that value there.
            }
          }
        }
      }
      // Signing in comes first because the driver keeps the session for the requests after it. The
      // read at position i then sits at index 1 + 2i, and its local_session check right behind it
      // at 2 + 2i.
      std::vector<json> requests = {DriverStore::sign_in()};
      const auto reads = read_commands();
      for (const auto& read : reads) {
        requests.push_back(read);
        requests.push_back(request("local_session"));  // takes the gate like any store command
      }
      // A failed ASSERT in there returns from that function only, so the loop goes on and the
      // remaining tables are still checked in the same run.
      run_without_faults(copy.path(), requests);
    }
  }

  // Runs the requests in the data folder: every answer is a result or a Portuguese refusal, none a
  // fault, and no command finds the gate poisoned (the first one that does is the one to mend).
  static void run_without_faults(const fs::path& folder, const std::vector<json>& requests) {
    const auto result = testing::run_driver(folder, requests);
    ASSERT_EQ(result.process.exit_code, 0) << result.process.err;
    const auto replies = result.replies();
    // Replies are matched to requests by index, so a missing or extra one would pin the later
    // failures on the wrong command.
    ASSERT_EQ(replies.size(), requests.size()) << result.process.out;
    // Starts after the sign-in at index 0, whose answer is not judged here.
    for (std::size_t i = 1; i < replies.size(); ++i) {
      const json& reply = replies[i];
      const std::string command = requests[i]["command"].get<std::string>() + " " + requests[i]["args"].dump();
      // An answer with data is accepted whatever it contains: this test is about surviving the
      // damage, not about which values are shown.
      if (reply.contains("ok")) continue;
      ASSERT_TRUE(reply.contains("err") && reply["err"].is_string()) << command << " " << reply;
      const std::string text = reply["err"].get<std::string>();
      ASSERT_FALSE(text.empty()) << command;
      // This text and the word "panicked" are treated as signs of a fault inside a command, even
      // though they arrive in the form of an ordinary refusal.
      ASSERT_NE(text, "Operação interrompida") << command;
      ASSERT_EQ(text.find("panicked"), std::string::npos) << command << " " << text;
      ASSERT_NE(text, "Banco indisponível") << command << ": the gate was poisoned before it";
    }
    // The log is searched as well, so a fault that was written there fails the test even when the
    // answers looked normal.
    const std::string log =
        testing::read_text_file((folder / testing::identifier_folder / "logs" / "startup.log").string());
    EXPECT_EQ(log.find(": fault: "), std::string::npos) << log;
  }

  static DriverStore* seeded;
};

// Stays null until the suite is set up, so nothing may use it during static initialization.
DriverStore* DamagedData::seeded = nullptr;

// Every free JSON argument a body reads, given in every shape: each command answers a refusal or
// its result, never a fault, and the command after it still reaches the database.
TEST_F(DamagedData, FreeJsonArgumentsOfEveryShape) {
  // Member names that the bodies look for, each with a value of the wrong type: a number where
  // text belongs, text where a number or a list belongs. It gets past a check that only asks
  // whether the member is there.
  const json mistyped = {{"action", 5},          {"kind", json::array()}, {"name", 5},       {"document", 5},
                         {"rows", "x"},          {"fields", 5},           {"session_id", 5}, {"opening_cents", "1"},
                         {"counted_cents", "1"}, {"amount_cents", "1"},   {"quantity", "1"}, {"decision", 5},
                         {"resolution", 5},      {"operation", 5},        {"email", 5},      {"text", 5}};
  // Ten shapes, from plain scalars to rows nested in an object. The library reads a braced list of
  // pairs that start with a string as an object, so the arrays are spelled json::array to keep
  // them from being taken for something else.
  const std::vector<json> shapes = {5,
                                    "texto",
                                    json::array(),
                                    json::array({5}),
                                    json::object(),
                                    mistyped,
                                    nullptr,
                                    json::array({mistyped}),
                                    {{"rows", json::array({5})}},
                                    {{"rows", json::array({mistyped})}}};
  // The same operation id serves all the saves, so once one of them is accepted, those after it
  // arrive under an id already used and with a different document.
  const std::string op = "0e000000-0000-4000-8000-0000000000f1";
  const json store = {{"store", driver_store}};
  const auto with = [&](json more) {
    json args = store;
    args.update(more);
    return args;
  };
  std::vector<json> requests = {DriverStore::sign_in()};
  // Ten shapes times twelve commands, each followed by a local_session, plus the sign-in make 241
  // requests in one driver run. The expected revisions follow the filled rows, such as 1 for the
  // settings and 3 for the profile, so that a save is not turned away for a revision that is
  // plainly off.
  for (const json& shape : shapes) {
    for (const json& call :
         {request("cash_closing", with({{"token", "t"}, {"command", shape}})),
          request("catalog_import_begin", with({{"job", job}, {"plan", shape}})),
          request("catalog_import_mapping", with({{"name", "Planilha"}, {"document", shape}})),
          request("operational_save",
                  with({{"operation", op}, {"kind", "seller"}, {"id", op}, {"expected", 0}, {"document", shape}})),
          request("patch30_save",
                  with({{"scope", "profile"}, {"operation", op}, {"expected", 3}, {"document", shape}})),
          request("patch30_save",
                  with({{"scope", "support"}, {"operation", op}, {"expected", 0}, {"document", shape}})),
          request("product_admin_save", with({{"product", testing::driver_product(2)},
                                              {"operation", op},
                                              {"expected", 0},
                                              {"available", 0},
                                              {"target", 0},
                                              {"document", shape}})),
          request("purchase_preview_open", with({{"rows", shape}, {"supplier", ""}})),
          request("ux_resolve_conflict", with({{"key", "customer:" + customer}, {"request", shape}})),
          request("ux_save", with({{"key", "settings"}, {"operation", op}, {"expected", 1}, {"document", shape}})),
          request("ux_save",
                  with({{"key", "customer:" + customer}, {"operation", op}, {"expected", 1}, {"document", shape}})),
          request("remember_access_write", {{"document", shape}})}) {
      requests.push_back(call);
      requests.push_back(request("local_session"));
    }
  }
  // Some shapes may be accepted and stored, so the requests run on a copy and the shared store
  // stays fit for the other tests.
  testing::TempDir copy;
  fs::copy(seeded->dir.path(), copy.path(), fs::copy_options::recursive);
  run_without_faults(copy.path(), requests);
}

// The leaves of a JSON value given another type, its structure kept.
json mistyped_leaves(const json& value) {
  // Recurses through objects and arrays and changes only what they hold: text becomes the number
  // 5, null becomes an empty object, and numbers and booleans become the text "5". For example
  // {"name":"Bia","active":true,"commission_bps":100} turns into
  // {"name":5,"active":"5","commission_bps":"5"}. Empty objects and arrays come back unchanged.
  if (value.is_object()) {
    json out = json::object();
    for (const auto& [key, member] : value.items()) out[key] = mistyped_leaves(member);
    return out;
  }
  if (value.is_array()) {
    json out = json::array();
    for (const auto& element : value) out.push_back(mistyped_leaves(element));
    return out;
  }
  if (value.is_string()) return 5;
  if (value.is_null()) return json::object();
  return "5";
}

// Text that does not parse becomes an empty result, so a damage function can choose a replacement
// for a column that held no JSON. Only Failure is caught; another exception would end the test.
std::optional<json> parsed(const std::string& text) {
  try {
    return json_text::parse(text);
  } catch (const Failure&) {
    return std::nullopt;
  }
}

// The replacement is an object cut off after its first key, so it fails in the parser before any
// member is looked up.
TEST_F(DamagedData, TextThatIsNotJson) {
  check_damage("not JSON", [](const std::string&) { return std::string("{\"documento\":"); });
}

// Swaps the outer kind: a stored array becomes an object and everything else, unparseable text
// included, becomes an array. The result is valid JSON, so it gets past the parser and meets the
// code that expects the other kind.
TEST_F(DamagedData, AValueOfAnotherKindThanTheObjectStored) {
  check_damage("another kind", [](const std::string& text) {
    const auto value = parsed(text);
    return std::string(value && value->is_array() ? "{\"x\":1}" : "[1]");
  });
}

// An array keeps one empty element instead of becoming empty, so a reader's loop over the elements
// still runs and meets the missing members.
TEST_F(DamagedData, ObjectsWithEveryMemberMissing) {
  check_damage("members missing", [](const std::string& text) {
    const auto value = parsed(text);
    return std::string(value && value->is_array() ? "[{}]" : "{}");
  });
}

// Changes the first level only. The account
// {"name":"Banco","kind":"bank","active":true,"opening_cents":0} becomes
// {"name":[],"kind":[],"active":"5","opening_cents":"5"}, and a nested list or object is replaced
// whole by the text "5".
TEST_F(DamagedData, MembersOfTheWrongType) {
  check_damage("members of the wrong type", [](const std::string& text) {
    const auto value = parsed(text);
    // A scalar or unparseable text has no members to change, so the whole value becomes a JSON
    // string.
    if (!value || !value->is_structured()) return std::string("\"5\"");
    json out = *value;
    for (auto& [key, member] : out.items()) member = member.is_string() ? json(json::array()) : json("5");
    if (out.is_array()) {
      // For an array, what the loop above put in is overwritten, so that each element ends up as
      // the text "5" where a reader may expect an object.
      for (auto& element : out) element = "5";
    }
    return out.dump();
  });
}

// Goes deeper than the test before it: the history list of a remote advance keeps its entries, and
// it is their operation, amount and state that change type. This reaches readers that check the
// outer shape and then trust the inner values. Text that does not parse is replaced by the bare
// number 5.
TEST_F(DamagedData, LeavesOfTheWrongType) {
  check_damage("leaves of the wrong type", [](const std::string& text) {
    const auto value = parsed(text);
    return value ? mistyped_leaves(*value).dump() : std::string("5");
  });
}

}  // namespace
}  // namespace vexul::damaged_data_driver_test
