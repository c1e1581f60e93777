// The sale read model on a real store file: the two stores of sales and their one view per sale,
// the members each kind of view carries, where the cash session, the wait reason, the number and
// the customer come from, the order, and the refusals that answer no list at all; and the whole
// answer of the reports screen's read, which lists these views beside its other reports.

#include "desktop_engine/sale_read_model.h"

#include "desktop_engine/customer_bodies.h"
#include "desktop_engine/report_bodies.h"

#include "catalog/catalog_store.h"
#include "pdv_store/pdv_heads.h"

#include "cash/cash_opening_confirmation.h"
#include "documents/document.h"
#include "engine/desktop_state.h"
#include "pdv/pdv_commit.h"
#include "support/read_ahead.h"

#include "pdv/pdv_fixture.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

namespace vexul::sale_read_model_test {
namespace {

using nlohmann::json;
using testing::failure_of;
using testing::store_a;

const std::string local_1 = "5a1e0000-0000-4000-8000-0000000000a1";
const std::string local_2 = "5a1e0000-0000-4000-8000-0000000000a2";
const std::string head_only = "5a1e0000-0000-4000-8000-0000000000b1";
const std::string missing_product = "0a00000f-0000-4000-8000-00000000000f";
const std::string canonical = "c0000000-0000-4000-8000-000000000001";
const std::string alias = "c0000000-0000-4000-8000-000000000002";

std::set<std::string> keys(const json& view) {
  std::set<std::string> out;
  for (const auto& [key, _] : view.items()) out.insert(key);
  return out;
}

const std::set<std::string> local_members = {"id",
                                             "status",
                                             "sync_status",
                                             "sync_error",
                                             "occurred_at",
                                             "operator_id",
                                             "total_cents",
                                             "total_discount_cents",
                                             "notes",
                                             "sale_items",
                                             "payments",
                                             "commercial_number",
                                             "sync_wait_reason",
                                             "cash_session_id",
                                             "terminal_id"};

std::set<std::string> head_members() {
  auto all = local_members;
  for (const char* key : {"seller_id", "seller_name", "seller_commission_bps", "customer", "customer_id",
                          "custom_fields", "motorcycle", "plate", "revision", "cancellation_reason"}) {
    all.insert(key);
  }
  return all;
}

class SaleReadModel : public testing::PdvFixture {
 protected:
  // A local sale of this terminal written as the offline sale leaves it, with its sync control.
  void local_sale(const std::string& id, const std::string& created_at, std::int64_t total = 1500,
                  const std::string& state = "pending", std::optional<std::string> session = std::nullopt) {
    db.prepare(
          "INSERT INTO local_sales(establishment_id,id,terminal_id,operator_id,total_cents,created_at,notes,"
          "total_discount_cents,cash_session_id) VALUES(?1,?2,?3,'op-local',?4,?5,'nota local',7,?6)")
        .bind_all(store_a, id, terminal, total, created_at)
        .bind(6, session)
        .run();
    db.prepare("INSERT INTO local_sale_outbox(establishment_id,operation_id,terminal_id) VALUES(?1,?2,?3)")
        .bind_all(store_a, id, terminal)
        .run();
    db.prepare("UPDATE local_sale_sync_control SET display_state=?2,excluded=?3 WHERE operation_id=?1")
        .bind_all(id, state, state == "excluded")
        .run();
  }
  void local_item(const std::string& sale, const std::string& id, const std::string& product, std::int64_t quantity,
                  std::int64_t price) {
    db.prepare(
          "INSERT INTO local_sale_items(establishment_id,sale_id,id,product_id,quantity_milliunits,unit_price_cents,"
          "discount_cents,catalog_version,stock_at_capture_milliunits,unit,notes) "
          "VALUES(?1,?2,?3,?4,?5,?6,0,1,0,'kg','')")
        .bind_all(store_a, sale, id, product, quantity, price)
        .run();
  }
  void local_payment(const std::string& sale, const std::string& id, const char* method, std::int64_t amount,
                     std::int64_t tendered) {
    db.prepare("INSERT INTO local_payments VALUES(?1,?2,?3,?4,?5,?6)")
        .bind_all(store_a, sale, id, method, amount, tendered)
        .run();
  }
  void head_row(const std::string& id, const json& document, std::int64_t revision = 2) {
    db.prepare("INSERT INTO pdv_heads VALUES(?1,'sale',?2,?3,?4)")
        .bind_all(store_a, id, revision, document.dump())
        .run();
  }
  json views() { return sale_read_model::list_sale_views(db, store_a); }
  // The views as the command answers them, written straight as text.
  std::string views_text() {
    const sale_read_model::SaleViewsText views(db, store_a);
    std::string text;
    json_writer::Writer out(text);
    views.write(out, [](const std::string&) { return false; });
    return text;
  }
  std::string refusal() {
    const std::string listed = failure_of([&] { sale_read_model::list_sale_views(db, store_a); });
    EXPECT_EQ(failure_of([&] { views_text(); }), listed) << "the text refuses as the list";
    return listed;
  }
  static const json* find(const json& list, const std::string& id) {
    for (const auto& view : list) {
      if (view["id"] == id) return &view;
    }
    return nullptr;
  }
};

TEST_F(SaleReadModel, AStoreWithoutSalesAnswersAnEmptyList) { EXPECT_EQ(views(), json::array()); }

TEST_F(SaleReadModel, ALocalSaleAloneHasFifteenMembersInItsLocalForm) {
  local_sale(local_1, "2026-05-01T12:00:00.000Z");
  local_item(local_1, "1e000000-0000-4000-8000-000000000002", missing_product, 1500, 1000);
  local_item(local_1, "1e000000-0000-4000-8000-000000000001", testing::product_a, 1000, 0);
  local_payment(local_1, "p2", "pix", 1000, 1000);
  local_payment(local_1, "p1", "cash", 5000, 10000);
  const json list = views();
  ASSERT_EQ(list.size(), 1u);
  const json& view = list[0];
  EXPECT_EQ(keys(view), local_members);
  EXPECT_EQ(view["status"], "completed");
  EXPECT_EQ(view["sync_status"], "pending");
  EXPECT_EQ(view["operator_id"], "op-local");
  EXPECT_EQ(view["notes"], "nota local");
  EXPECT_EQ(view["total_discount_cents"], 7);
  EXPECT_EQ(view["commercial_number"], nullptr);
  EXPECT_EQ(view["cash_session_id"], nullptr);
  EXPECT_EQ(view["terminal_id"], terminal);
  // Items by item id; a product no longer in the catalogue shows a null name; 1500 is 1.5.
  ASSERT_EQ(view["sale_items"].size(), 2u);
  EXPECT_EQ(view["sale_items"][0]["products"], (json{{"name", "Parafuso"}, {"unit", "kg"}}));
  EXPECT_EQ(view["sale_items"][1]["products"], (json{{"name", nullptr}, {"unit", "kg"}}));
  EXPECT_EQ(view["sale_items"][1]["quantity"], 1.5);
  // Payments by payment id, each with its change.
  EXPECT_EQ(view["payments"][0], (json{{"method", "cash"},
                                       {"amount_cents", 5000},
                                       {"tendered_cents", 10000},
                                       {"change_cents", 5000},
                                       {"confirmation", "manual_offline"}}));
  EXPECT_EQ(view["payments"][1]["change_cents"], 0);
}

TEST_F(SaleReadModel, ASaleCommittedAtThePdvIsListedOnceWithTheLocalSalesOwnIdentity) {
  add_customer(canonical, "ANA", "11999990000");
  db.prepare("INSERT INTO customer_aliases VALUES(?1,?2,?3,'',?4)").bind_all(store_a, alias, canonical, alias).run();
  auto document = testing::sale_document({testing::line(1, testing::product_a, 2000, 1000)});
  document.customer = "ANA";
  document.customer_id = alias;
  document.notes = "entregar";
  const std::string sale = testing::op_id(7);
  pdv_operations::commit_pdv_command(db, admin(), testing::sale_command(sale, document), testing::commit_time);
  db.prepare("INSERT INTO commercial_numbers VALUES(?1,'sale',?2,42)").bind_all(store_a, sale).run();

  const json list = views();
  ASSERT_EQ(list.size(), 1u) << list.dump(2);
  const json& view = list[0];
  EXPECT_EQ(keys(view), head_members());
  EXPECT_EQ(view["id"], sale);
  EXPECT_EQ(view["customer"], "ANA");
  EXPECT_EQ(view["customer_id"], canonical) << "the canonical customer, not the alias";
  EXPECT_EQ(view["notes"], "ENTREGAR") << "the head's notes, upper-cased by the commit";
  EXPECT_EQ(view["revision"], 1);
  EXPECT_EQ(view["commercial_number"], 42);
  EXPECT_EQ(view["total_cents"], 2000);
  EXPECT_EQ(view["cash_session_id"], testing::session_1);
  EXPECT_EQ(view["terminal_id"], terminal);
  // The head's document form of the lines, with the code and location of the line.
  EXPECT_EQ(view["sale_items"][0]["products"].size(), 4u);
  EXPECT_EQ(view["sale_items"][0]["quantity"], 2.0);
  // Identity, time and operator stay those of the local sale.
  auto local = db.prepare("SELECT created_at,operator_id FROM local_sales WHERE id=?1");
  local.bind_all(sale);
  ASSERT_TRUE(local.step());
  EXPECT_EQ(view["occurred_at"], local.column_text(0));
  EXPECT_EQ(view["operator_id"], local.column_text(1));
}

TEST_F(SaleReadModel, AHeadWithoutALocalSaleTakesItsTimeAndOperatorFromTheDocument) {
  head_row(head_only,
           {{"items", json::array()},
            {"payments", json::array({{{"method", "pix"}, {"amount_cents", 900}, {"tendered_cents", 900}}})},
            {"status", "cancelled"},
            {"total_cents", 900},
            {"occurred_at", "2026-04-01T08:00:00.000Z"},
            {"sale_operator_id", "op-remote"},
            {"cancellation_reason", "cliente desistiu"},
            {"customer_id", nullptr},
            {"custom_fields", json::array({{{"key", "cor"}, {"label", "Cor"}, {"kind", "text"}, {"value", "azul"}}})}});
  const json list = views();
  ASSERT_EQ(list.size(), 1u) << list.dump(2);
  const json& view = list[0];
  EXPECT_EQ(keys(view), head_members());
  EXPECT_EQ(view["occurred_at"], "2026-04-01T08:00:00.000Z");
  EXPECT_EQ(view["operator_id"], "op-remote");
  EXPECT_EQ(view["status"], "cancelled");
  EXPECT_EQ(view["cancellation_reason"], "cliente desistiu");
  EXPECT_EQ(view["customer_id"], nullptr);
  EXPECT_EQ(view["sync_status"], "synced");
  EXPECT_EQ(view["sync_wait_reason"], nullptr);
  EXPECT_EQ(view["cash_session_id"], nullptr);
  EXPECT_EQ(view["terminal_id"], nullptr);
  EXPECT_EQ(view["custom_fields"], json::parse(R"([{"key":"cor","kind":"text","label":"Cor","value":"azul"}])"));
  // Written as text, as the whole list and the reports write it: the same bytes, and an excluded
  // sale's status.
  EXPECT_EQ(views_text(), list.dump());
  const sale_read_model::SaleViewsText text(db, store_a);
  std::string excluded;
  json_writer::Writer out(excluded);
  text.write(out, [](const std::string&) { return true; });
  json shown = list;
  shown[0]["sync_status"] = "excluded";
  EXPECT_EQ(excluded, shown.dump());
}

TEST_F(SaleReadModel, SessionWaitReasonAndExclusionOfEachSale) {
  // The earliest of two sale movements names the session; without one the local sale's own.
  add_session(testing::session_2, "closed");
  local_sale(local_1, "2026-05-01T12:00:00.000Z", 1500, "pending", std::string(testing::session_1));
  add_movement(testing::session_2, "0be00000-0000-4000-8000-0000000000c2", "sale", R"({"cash":1500})",
               "2026-05-01T12:00:02Z", local_1);
  add_movement(testing::session_1, "0be00000-0000-4000-8000-0000000000c1", "sale", R"({"cash":1500})",
               "2026-05-01T12:00:01Z", local_1);
  local_sale(local_2, "2026-05-01T11:00:00.000Z", 800, "excluded", std::string(testing::session_2));
  // The opening of session 1 is not confirmed yet: a pending sale of it waits, an excluded one not.
  add_operation("0c0c0000-0000-4000-8000-000000000001", "open", "pending", std::string(testing::session_1));
  for (const auto& sale : {local_1, local_2}) {
    db.prepare("INSERT INTO cash_financial_context VALUES(?1,?2,?3,?2,'{}')")
        .bind_all(store_a, sale, testing::session_1)
        .run();
  }
  const json list = views();
  ASSERT_EQ(list.size(), 2u);
  const json* pending = find(list, local_1);
  const json* excluded = find(list, local_2);
  ASSERT_TRUE(pending && excluded);
  EXPECT_EQ((*pending)["cash_session_id"], testing::session_1);
  EXPECT_EQ((*pending)["sync_wait_reason"], std::string(vexul::cash::opening_not_confirmed));
  EXPECT_EQ((*excluded)["sync_status"], "excluded");
  EXPECT_EQ((*excluded)["sync_wait_reason"], nullptr);
  EXPECT_EQ((*excluded)["cash_session_id"], testing::session_2);
  // Once the opening is synced nobody waits.
  db.exec("UPDATE cash_operations SET state='synced'");
  EXPECT_EQ((*find(views(), local_1))["sync_wait_reason"], nullptr);
}

TEST_F(SaleReadModel, NewestFirstThenTheGreaterIdAsBytes) {
  local_sale(local_1, "2026-05-01T12:00:00.000Z");
  local_sale(local_2, "2026-05-01T12:00:00.000Z");
  head_row(head_only, {{"occurred_at", "2026-05-01T12:00:00.000"}, {"total_cents", 0}});
  const std::string later = "5a1e0000-0000-4000-8000-000000000001";
  local_sale(later, "2026-05-02T00:00:00.000Z");
  std::vector<std::string> order;
  for (const auto& view : views()) order.push_back(view["id"]);
  // A text that is a prefix of another is the smaller one.
  EXPECT_EQ(order, (std::vector<std::string>{later, local_2, local_1, head_only}));
}

TEST_F(SaleReadModel, RefusalsAnswerNoListAtAll) {
  head_row(head_only, {{"total_cents", 0}});
  db.exec("UPDATE terminal_bindings SET revoked_at='2026-01-01T00:00:00Z'");
  EXPECT_EQ(refusal(), "Terminal não autorizado");
  db.exec("UPDATE terminal_bindings SET revoked_at=NULL");
  db.exec("UPDATE pdv_heads SET document='{' WHERE entity_id='" + head_only + "'");
  EXPECT_EQ(refusal(), "Registro local inválido");
}

// A store with many sales of every shape, mixed so that what one sale's rows are must never leak
// into another's view: local sales with items and payments written out of id order, their heads,
// heads alone, heads of a local sale another terminal left in the file, several sale movements per
// sale in any order (and movements of other kinds or of another store with the same sale id),
// openings still waiting and synced, commercial numbers, customers by alias, unsynced PDV work and
// quote conversions. The views are compared byte for byte with those the store gave when each sale
// was read on its own, kept beside this test (this terminal's id written as {terminal}).
class ManySales : public SaleReadModel {
 protected:
  static constexpr int sales = 60;
  const std::string other_terminal = "7e000000-0000-4000-8000-0000000000ff";
  const std::string other_store = "e5700000-0000-4000-8000-0000000000b2";

  static std::string id_of(const char* prefix, int n) {
    char text[37];
    std::snprintf(text, sizeof text, "%s-0000-4000-8000-%012d", prefix, n);
    return text;
  }
  static std::string at(int n, int second = 0) {
    char text[32];
    // Every fourth pair of sales shares its time, so the id decides.
    std::snprintf(text, sizeof text, "2026-05-%02dT%02d:%02d:%02d.000Z", 1 + (n / 2) % 20, (n * 7) % 24,
                  ((n / 4) * 4) % 60, second);
    return text;
  }
  std::string sale_id(int n) { return id_of("5a1e0000", n); }

  void movement(int n, int m, const std::string& session, const char* kind, const std::string& occurred,
                const std::string& store = store_a) {
    db.prepare("INSERT INTO cash_movements VALUES(?1,?2,?3,?2,?4,'op-cash',?5,?6,'',?7,?8,0)")
        .bind_all(store, id_of("0be00000", 100 * n + m), session, m % 2 ? other_terminal : terminal, kind, occurred,
                  json{{"cash", 100 + n}}.dump(), sale_id(n))
        .run();
  }
  void head(int n, int shape) {
    auto document = testing::sale_document({testing::line(2, testing::product_b, 1000 * (1 + n % 3), 250),
                                            testing::line(1, testing::product_kg, 1250, 4000, n % 2 ? 10 : 0)},
                                           n % 2 ? "pix" : "cash");
    document.occurred_at = at(n, 30);
    document.sale_operator_id = "op-head-" + std::to_string(n % 3);
    document.notes = "HEAD " + std::to_string(n);
    document.seller_id = n % 4 ? std::optional<std::string>(id_of("5e110000", n % 4)) : std::nullopt;
    document.seller_name = n % 4 ? "VENDEDOR" : "";
    if (shape % 3 == 0) document.customer_id = alias;
    if (shape % 3 == 1) document.customer_id = canonical;
    document.customer = document.customer_id ? "ANA" : "";
    if (n % 7 == 0) document.status = "cancelled";
    db.prepare("INSERT INTO pdv_heads VALUES(?1,'sale',?2,?3,?4)")
        .bind_all(store_a, sale_id(n), 1 + n % 4, document::document_to_json_text(document))
        .run();
  }
  void pdv_operation(int n, const char* action, const char* state, const std::string& entity, const json& after) {
    db.prepare(
          "INSERT INTO pdv_operations(establishment_id,operation_id,terminal_id,operator_id,entity_kind,entity_id,"
          "expected_revision,action,before_document,after_document,state,last_error) "
          "VALUES(?1,?2,?3,'op-pdv','sale',?4,?5,?6,'{}',?7,?8,?9)")
        .bind_all(store_a, id_of("0d000000", n), terminal, entity, n % 3, action, after.dump(), state,
                  std::string("falha ") + state)
        .run();
  }

  void fill() {
    db.exec("PRAGMA foreign_keys=OFF");
    sqlite::Transaction writing(db);
    add_customer(canonical, "ANA", "11999990000");
    db.prepare("INSERT INTO customer_aliases VALUES(?1,?2,?3,'',?4)").bind_all(store_a, alias, canonical, alias).run();
    add_session(testing::session_2, "closed");
    add_operation("0c0c0000-0000-4000-8000-000000000001", "open", "pending", std::string(testing::session_1));
    add_operation("0c0c0000-0000-4000-8000-000000000002", "open", "synced", std::string(testing::session_2));
    const char* states[] = {"pending", "syncing", "synced", "conflict", "error", "excluded"};
    for (int n = 1; n <= sales; ++n) {
      const std::string id = sale_id(n);
      const int shape = n % 6;
      // Shapes 0-3 are this terminal's local sales (1 and 3 with a head), 4 a head alone, 5 a
      // head over another terminal's local sale.
      if (shape != 4) {
        const bool own = shape != 5;
        db.prepare(
              "INSERT INTO local_sales(establishment_id,id,terminal_id,operator_id,total_cents,created_at,notes,"
              "total_discount_cents,cash_session_id,error_code) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10)")
            .bind_all(store_a, id, own ? terminal : other_terminal, "op-local-" + std::to_string(n % 2), 1000 + n,
                      at(n), "nota " + std::to_string(n), n % 5)
            .bind(9, n % 3 == 0 ? std::optional<std::string>()
                                : std::optional<std::string>(n % 3 == 1 ? testing::session_1 : testing::session_2))
            .bind(10, n % 4 == 0 ? std::optional<std::string>("codigo_" + std::to_string(n)) : std::nullopt)
            .run();
        db.prepare("INSERT INTO local_sale_outbox(establishment_id,operation_id,terminal_id) VALUES(?1,?2,?3)")
            .bind_all(store_a, id, own ? terminal : other_terminal)
            .run();
        const std::string state = states[(n / 6 + n) % 6];
        db.prepare(
              "UPDATE local_sale_sync_control SET display_state=?2,excluded=?3,last_error=?4 WHERE operation_id=?1")
            .bind_all(id, state, state == "excluded")
            .bind(4, n % 5 == 0 ? std::optional<std::string>("erro_" + std::to_string(n)) : std::nullopt)
            .run();
        // Items and payments written from the greatest id down.
        for (int i = 1 + n % 3; i >= 1; --i) {
          local_item(id, id_of("1e000000", 10 * n + i), i == 2 ? missing_product : testing::product_a, 500 * i + n,
                     100 * i);
        }
        for (int p = 1 + n % 2; p >= 1; --p) {
          local_payment(id, id_of("9a000000", 10 * n + p), p == 1 ? "cash" : "debit", 300 + n,
                        p == 1 ? 500 + n : 300 + n);
        }
      }
      if (shape == 1 || shape >= 3) head(n, shape);
      // Sale movements: none, one, or two in two sessions written latest first; an edit
      // movement never names the session; another store's earlier movement of the same id neither.
      if (n % 4 != 0) {
        if (n % 4 == 3) movement(n, 2, testing::session_2, "sale", at(n, 20));
        movement(n, 1, n % 2 ? testing::session_1 : testing::session_2, "sale", at(n, 10));
      }
      if (n % 5 == 0) movement(n, 3, testing::session_2, "edit", at(n, 1));
      if (n % 8 == 1) movement(n, 4, testing::session_2, "sale", at(n, 0), other_store);
      if (n % 3 != 2) {
        db.prepare("INSERT INTO cash_financial_context VALUES(?1,?2,?3,?4,'{}')")
            .bind_all(store_a, id_of("0cf00000", n), n % 2 ? testing::session_1 : testing::session_2, id)
            .run();
      }
      if (n % 3 == 0)
        db.prepare("INSERT INTO commercial_numbers VALUES(?1,'sale',?2,?3)").bind_all(store_a, id, n).run();
      if (n % 9 == 4) pdv_operation(n, "edit", n % 2 ? "conflict" : "pending", id, json::object());
      if (n % 10 == 7) {
        pdv_operation(1000 + n, "quote_sale", "error", id_of("9e000000", n), json{{"converted_sale_id", id}});
      }
    }
    // A head of another store with one of our ids is never listed.
    db.prepare("INSERT INTO pdv_heads VALUES(?1,'sale',?2,1,'{}')").bind_all(other_store, sale_id(4)).run();
    writing.commit();
  }

  static std::string source_file(const char* name) {
    return std::string(VEXUL_SOURCE_DIR) + "/tests/desktop_engine/" + name;
  }
  // One compact view per line, this terminal's id replaced.
  std::string lines(const json& list) {
    std::string out;
    for (const auto& view : list) {
      std::string text = view.dump();
      for (std::size_t at = text.find(terminal); at != std::string::npos; at = text.find(terminal, at)) {
        text.replace(at, terminal.size(), "{terminal}");
      }
      out += text + "\n";
    }
    return out;
  }
};

TEST_F(ManySales, EachViewIsTheOneItsSaleGaveReadOnItsOwn) {
  fill();
  const std::string got = lines(views());
  std::ifstream kept(source_file("many_sale_views.jsonl"));
  ASSERT_TRUE(kept) << "no kept views";
  std::stringstream expected;
  expected << kept.rdbuf();
  EXPECT_EQ(std::count(got.begin(), got.end(), '\n'), sales) << "one view per sale";
  EXPECT_EQ(got, expected.str());
  EXPECT_EQ(views_text(), views().dump(-1, ' ', false, json::error_handler_t::replace));
}

// The narrow reads of the history (whether a sale is listed, its view, a page after a cursor, the
// sales of a customer and the customer history command) against the whole list read again the plain
// way on a connection that kept nothing, after every kind of write: a sale, an edit, a cancellation,
// heads applied by the sync, a product renamed by the catalogue, a write by a plain SQLite client,
// a write undone, a damaged row and its mend. The connection that answers the narrow reads keeps
// what the history lists between them, so a write it missed would show here.
class NarrowReads : public ManySales {
 protected:
  desktop_state::DesktopState state = desktop_state::make_desktop_state(legacy, nullptr);

  void sign_in() {
    put_user(testing::operator_1, testing::user_document("admin", {"sales.read"}));
    stamp_check(testing::operator_1, std::time(nullptr) - 60);
    state.session_state->with_lock("x", [](local_session::SessionState& s) {
      local_session::install_local_session(s, store_a, "Loja", testing::operator_1, true);
    });
  }

  // What a sync run applies of the cloud's heads: sale 4's head again, now of `customer` (named
  // `name` where given), and a head of another terminal's sale `arrived_n` at `arrived_at`.
  void apply_synced_heads(const std::string& customer, const std::optional<std::string>& name, int arrived_n,
                          const std::string& arrived_at) {
    auto head = pdv_operations::read_pdv_head(db, store_a, "sale", sale_id(4));
    head.revision += 1;
    head.document.customer_id = customer;
    if (name) head.document.customer = *name;
    auto arrived = head;
    arrived.entity_id = id_of("5a1e0000", arrived_n);
    arrived.document.occurred_at = arrived_at;
    const std::vector<cloud_rows::Head> heads = {head, arrived};
    sqlite::Transaction applying(db);
    pdv_operations::upsert_remote_pdv_head(db, store_a, heads);
    applying.commit();
  }

  // The whole history, the plain way.
  json plain() {
    auto fresh = open();
    return sale_read_model::list_sale_views(fresh, store_a);
  }
  std::string plain_refusal() {
    auto fresh = open();
    return failure_of([&] { sale_read_model::list_sale_views(fresh, store_a); });
  }

  // The customer history's sales as the command made them before: the whole history, filtered.
  json customer_sales_plain(const std::string& customer, const std::string& name) {
    const customer_bodies::CustomerMatch match{db, store_a, customer, name};
    const auto text = [](const json& view, const char* key) -> std::optional<std::string> {
      const auto found = view.find(key);
      if (found == view.end() || !found->is_string()) return std::nullopt;
      return found->get<std::string>();
    };
    json sales = json::array();
    for (const auto& view : plain()) {
      if (customer_bodies::customer_matches(match, text(view, "customer_id"), text(view, "customer").value_or(""))) {
        sales.push_back(view);
      }
    }
    return sales;
  }

  json paged(std::size_t size) {
    json pages = json::array();
    std::optional<sale_read_model::SaleCursor> after;
    for (std::size_t handed = size; handed == size;) {
      handed = 0;
      sale_read_model::each_sale_view_page(db, store_a, after, size, [&](json& view) {
        after = sale_read_model::SaleCursor{view["occurred_at"], view["id"]};
        pages.push_back(std::move(view));
        ++handed;
      });
    }
    return pages;
  }

  void expect_narrow_reads_as_plain(const std::string& after_write) {
    SCOPED_TRACE("after " + after_write);
    const json all = plain();
    ASSERT_GE(all.size(), std::size_t{sales});
    for (const auto& view : all) {
      const std::string& id = view["id"].get_ref<const std::string&>();
      EXPECT_TRUE(sale_read_model::lists_sale(db, store_a, id)) << id;
      const auto one = sale_read_model::sale_view(db, store_a, id);
      ASSERT_TRUE(one) << id;
      EXPECT_EQ(one->dump(), view.dump()) << id;
    }
    // Unknown ids, and another store's head with one of our ids' neighbours, are listed nowhere.
    for (const auto& id : {id_of("5a1e0000", 999), missing_product}) {
      EXPECT_FALSE(sale_read_model::lists_sale(db, store_a, id));
      EXPECT_FALSE(sale_read_model::sale_view(db, store_a, id));
    }
    EXPECT_EQ(paged(7), all);
    EXPECT_EQ(paged(all.size() + 1), all);
    json one_page = json::array();
    sale_read_model::each_sale_view_page(db, store_a, sale_read_model::SaleCursor{all[2]["occurred_at"], all[2]["id"]},
                                         2, [&](json& view) { one_page.push_back(view); });
    EXPECT_EQ(one_page, (json{all[3], all[4]})) << "the page starts after the cursor's view";
    EXPECT_EQ(views_text(), all.dump(-1, ' ', false, json::error_handler_t::replace));

    const json history = customer_bodies::customer_history(state, store_a, canonical);
    EXPECT_EQ(history["sales"], customer_sales_plain(canonical, "ANA"));
    EXPECT_FALSE(history["sales"].empty());
  }

  void expect_every_read_refuses(const std::string& refusal) {
    EXPECT_EQ(plain_refusal(), refusal);
    EXPECT_EQ(failure_of([&] { sale_read_model::lists_sale(db, store_a, sale_id(1)); }), refusal);
    EXPECT_EQ(failure_of([&] { sale_read_model::sale_view(db, store_a, sale_id(1)); }), refusal);
    EXPECT_EQ(failure_of([&] { sale_read_model::each_sale_view_page(db, store_a, std::nullopt, 5, [](json&) {}); }),
              refusal);
    EXPECT_EQ(failure_of([&] { customer_bodies::customer_history(state, store_a, canonical); }), refusal);
  }

  // A write by another program: a plain SQLite connection to the same file.
  void plain_client(const std::string& sql) {
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open_v2(sqlite3_db_filename(db.handle(), "main"), &other, SQLITE_OPEN_READWRITE, nullptr),
              SQLITE_OK);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(other, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(other);
  }
};

TEST_F(NarrowReads, EachEqualsThePlainHistoryAfterEveryKindOfWrite) {
  fill();
  sign_in();
  expect_narrow_reads_as_plain("the fill");

  // A sale at the PDV, named by the customer's alias, and one named only by the customer's name.
  auto document = testing::sale_document({testing::line(1, testing::product_a, 2000, 1000)});
  document.customer = "ANA";
  document.customer_id = alias;
  const std::string sale = testing::op_id(500);
  pdv_operations::commit_pdv_command(db, admin(), testing::sale_command(sale, document), testing::commit_time);
  auto by_name = testing::sale_document({testing::line(1, testing::product_b, 1000, 250)}, "pix");
  by_name.customer = "  ana ";
  pdv_operations::commit_pdv_command(db, admin(), testing::sale_command(testing::op_id(501), by_name),
                                     testing::commit_time + 5);
  expect_narrow_reads_as_plain("two sales");

  document.notes = "editada";
  document.customer_id = std::nullopt;
  document.customer = "";
  auto edit = testing::change_command(testing::op_id(502), "edit", sale, 1, document);
  edit.reason = "troca de cliente";
  pdv_operations::commit_pdv_command(db, admin(), edit, testing::commit_time + 10);
  expect_narrow_reads_as_plain("an edit");

  document.cancellation_reason = "desistiu";
  auto cancel = testing::change_command(testing::op_id(503), "cancel", sale, 2, document);
  cancel.reason = "cliente desistiu";
  pdv_operations::commit_pdv_command(db, admin(), cancel, testing::commit_time + 20);
  expect_narrow_reads_as_plain("a cancellation");

  // The sync applies heads from the cloud: a head alone gets a customer, and a new one arrives.
  apply_synced_heads(canonical, "ANA", 777, at(3, 31));
  expect_narrow_reads_as_plain("heads applied by the sync");

  // The catalogue renames a product the local sales' lines name.
  {
    catalog::ProductRow row;
    row.id = testing::product_a;
    row.internal_code = "C-1";
    row.name = "Parafuso sextavado";
    row.unit = "un";
    row.price_cents = 1100;
    row.status = "active";
    row.version = 9;
    row.updated_at = "2026-06-01T00:00:00.000Z";
    sqlite::Transaction page(db);
    catalog::upsert_catalog_product(db, store_a, row);
    page.commit();
  }
  expect_narrow_reads_as_plain("a catalogue write");

  plain_client("UPDATE local_sales SET notes='outro programa' WHERE id='" + sale_id(2) +
               "'; UPDATE ux_customers SET name='Ana' WHERE id='" + canonical +
               "'; DELETE FROM pdv_heads WHERE "
               "entity_id='" +
               sale_id(10) + "'");
  expect_narrow_reads_as_plain("a plain client's writes");

  // A write read inside its transaction, then undone: the reads after it see the data as it was.
  {
    sqlite::Transaction undone(db);
    db.exec("UPDATE local_sales SET created_at='2027-01-01T00:00:00.000Z' WHERE id='" + sale_id(1) + "'");
    EXPECT_EQ(sale_read_model::sale_view(db, store_a, sale_id(1)).value()["occurred_at"], "2027-01-01T00:00:00.000Z");
  }
  expect_narrow_reads_as_plain("a write undone");

  // A row the history cannot read refuses every narrow read, whichever sale it asks for, and its
  // mend lets them answer again.
  plain_client("UPDATE pdv_heads SET document='{' WHERE entity_id='" + sale_id(9) + "'");
  expect_every_read_refuses("Registro local inválido");
  plain_client("UPDATE local_sales SET notes=x'00ff' WHERE id='" + sale_id(13) + "'");
  plain_client("UPDATE pdv_heads SET document='{}' WHERE entity_id='" + sale_id(9) + "'");
  expect_every_read_refuses(plain_refusal());
  EXPECT_NE(plain_refusal(), "Registro local inválido");
  plain_client("UPDATE local_sales SET notes='nota 13' WHERE id='" + sale_id(13) + "'");
  expect_narrow_reads_as_plain("the mend");
}

// Writes whose every trace the kept history must follow, each by a plain SQLite client between two
// rounds of narrow reads: rows a REPLACE deletes through another key, a row moved from one sale to
// another, a sale moved in the order or gone, writes not tied to one sale (a session's opening, a
// customer's alias, a quote conversion, a product), more changed sales than are read one by one,
// and writes read inside the reading connection's own transaction, kept or undone.
TEST_F(NarrowReads, TheKeptHistoryFollowsEachWriteAsAFreshReadDoes) {
  fill();
  sign_in();
  // Two sales more, to be removed.
  local_sale(sale_id(601), "2026-05-03T10:00:00.000Z");
  local_sale(sale_id(602), "2026-05-03T11:00:00.000Z");
  expect_narrow_reads_as_plain("the fill");
  const std::string store = "'" + std::string(store_a) + "'";
  const auto quoted = [](const std::string& text) { return "'" + text + "'"; };
  const struct {
    const char* what;
    std::string sql;
  } writes[] = {
      {"a commercial number taken over by another sale",
       "INSERT OR REPLACE INTO commercial_numbers VALUES(" + store + ",'sale'," + quoted(sale_id(2)) + ",3)"},
      {"a movement replaced through its operation by another sale's",
       "INSERT OR REPLACE INTO cash_movements SELECT establishment_id,'0be00000-0000-4000-8000-999999999999',"
       "session_id,operation_id,terminal_id,operator_id,kind,'2026-04-01T00:00:00.000Z',description,components," +
           quoted(sale_id(8)) + ",mixed FROM cash_movements WHERE sale_id=" + quoted(sale_id(1)) +
           " AND kind='sale' LIMIT 1"},
      {"a cash context replaced by another sale's",
       "INSERT OR REPLACE INTO cash_financial_context SELECT establishment_id,operation_id," +
           quoted(testing::session_1) + "," + quoted(sale_id(2)) +
           ",'{}' FROM cash_financial_context WHERE sale_id=" + quoted(sale_id(1))},
      {"a line moved to another sale", "UPDATE local_sale_items SET sale_id=" + quoted(sale_id(8)) + " WHERE sale_id=" +
                                           quoted(sale_id(2)) + " AND product_id=" + quoted(testing::product_a)},
      {"sales moved in the order",
       "UPDATE local_sales SET created_at='2026-01-01T00:00:00.000Z' WHERE id=" + quoted(sale_id(2)) +
           "; UPDATE pdv_heads SET document=json_set(document,"
           "'$.occurred_at','2030-01-01T00:00:00.000Z') WHERE entity_id=" +
           quoted(sale_id(4))},
      {"a sale gone and another's id changed", "DELETE FROM local_sales WHERE id=" + quoted(sale_id(601)) +
                                                   "; UPDATE local_sales SET id='5a1e0000-0000-4000-8000-000000000612' "
                                                   "WHERE id=" +
                                                   quoted(sale_id(12))},
      {"a sale's sync state and operation",
       "UPDATE local_sale_sync_control SET display_state='synced' WHERE "
       "operation_id=" +
           quoted(sale_id(1)) + "; UPDATE pdv_operations SET state='synced' WHERE entity_id=" + quoted(sale_id(4))},
      {"a session's opening confirmed", "UPDATE cash_operations SET state='synced' WHERE action='open'"},
      {"a customer's alias gone", "DELETE FROM customer_aliases"},
      {"a quote conversion sent", "UPDATE pdv_operations SET state='synced' WHERE action='quote_sale'"},
      {"a product gone", "DELETE FROM products WHERE id=" + quoted(testing::product_a)},
      {"more sales changed than are read one by one",
       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<2100) INSERT INTO "
       "cash_financial_context SELECT " +
           store + ",'ctx-'||i," + quoted(testing::session_1) +
           ",'venda-'||i,'{}' FROM n; UPDATE local_sales "
           "SET notes='depois de muitas' WHERE id=" +
           quoted(sale_id(3))},
  };
  for (const auto& write : writes) {
    plain_client(write.sql);
    expect_narrow_reads_as_plain(write.what);
  }

  // Read inside the reading connection's own transaction, then kept; and then undone by a
  // savepoint's rollback after reads inside it.
  {
    sqlite::Transaction kept(db);
    db.exec("UPDATE local_sales SET notes='na transação' WHERE id='" + sale_id(20) + "'");
    EXPECT_EQ(sale_read_model::sale_view(db, store_a, sale_id(20)).value()["notes"], "na transação");
    kept.commit();
  }
  expect_narrow_reads_as_plain("a transaction read inside and committed");
  db.exec("SAVEPOINT undone");
  db.exec("UPDATE local_sales SET created_at='2031-01-01T00:00:00.000Z' WHERE id='" + sale_id(7) + "'");
  EXPECT_EQ(sale_read_model::sale_view(db, store_a, sale_id(7)).value()["occurred_at"], "2031-01-01T00:00:00.000Z");
  EXPECT_TRUE(sale_read_model::lists_sale(db, store_a, sale_id(7)));
  db.exec("ROLLBACK TO undone; RELEASE undone");
  expect_narrow_reads_as_plain("a savepoint read inside and undone");
}

// The program opened again and its history read ahead, off the commands' order, then a write of
// each kind, by the program or by a plain SQLite client, lands after that read's snapshot: the
// first narrow read takes what was read ahead, brings it up to date through the write, and answers
// as a fresh read of the whole history. A row damaged after the read ahead refuses as the whole
// read does; one damaged before it hands nothing over, and the first use refuses on its own.
TEST_F(NarrowReads, AHistoryReadAheadFollowsEachWriteMadeAfterIt) {
  fill();
  sign_in();
  const auto opened_again_and_read_ahead = [&] {
    db = open();
    sale_read_model::read_ahead(db, store_a);
    read_ahead::wait_all(db);
  };
  auto document = testing::sale_document({testing::line(1, testing::product_a, 2000, 1000)});
  document.customer = "ANA";
  document.customer_id = alias;
  const std::string sale = testing::op_id(700);
  const struct {
    const char* what;
    std::function<void()> write;
  } writes[] = {
      {"a sale",
       [&] {
         pdv_operations::commit_pdv_command(db, admin(), testing::sale_command(sale, document), testing::commit_time);
       }},
      {"an edit",
       [&] {
         document.notes = "editada";
         document.customer_id = std::nullopt;
         auto edit = testing::change_command(testing::op_id(701), "edit", sale, 1, document);
         edit.reason = "troca de cliente";
         pdv_operations::commit_pdv_command(db, admin(), edit, testing::commit_time + 10);
       }},
      {"a cancellation",
       [&] {
         document.cancellation_reason = "desistiu";
         auto cancel = testing::change_command(testing::op_id(702), "cancel", sale, 2, document);
         cancel.reason = "cliente desistiu";
         pdv_operations::commit_pdv_command(db, admin(), cancel, testing::commit_time + 20);
       }},
      {"heads applied by the sync", [&] { apply_synced_heads(canonical, std::nullopt, 778, at(3, 32)); }},
      {"a catalogue import renaming a product",
       [&] {
         plain_client("UPDATE products SET name='Parafuso importado' WHERE id='" + std::string(testing::product_a) +
                      "'");
       }},
      {"a plain client's sale moved in the order",
       [&] {
         plain_client(
             "UPDATE local_sales SET created_at='2026-01-01T00:00:00.000Z', notes='outro programa' WHERE id='" +
             sale_id(2) + "'");
       }},
      {"a plain client's write not tied to one sale", [&] { plain_client("DELETE FROM customer_aliases"); }},
  };
  for (const auto& write : writes) {
    opened_again_and_read_ahead();
    write.write();
    expect_narrow_reads_as_plain(write.what);
    EXPECT_EQ(read_ahead::handed_over(db), 1u) << write.what;
  }

  opened_again_and_read_ahead();
  plain_client("UPDATE pdv_heads SET document='{' WHERE entity_id='" + sale_id(9) + "'");
  expect_every_read_refuses("Registro local inválido");
  EXPECT_EQ(read_ahead::handed_over(db), 1u);
  opened_again_and_read_ahead();
  expect_every_read_refuses("Registro local inválido");
  EXPECT_EQ(read_ahead::handed_over(db), 0u);
}

// A row the history cannot read appearing in a history kept clean refuses every narrow read as the
// whole read refuses, wherever the row is read, and its mend lets them answer again.
TEST_F(NarrowReads, ARowDamagedAfterTheHistoryWasKeptRefusesAsTheWholeRead) {
  fill();
  sign_in();
  const auto quoted = [](const std::string& text) { return "'" + text + "'"; };
  const struct {
    const char* what;
    std::string damage;
    std::string mend;
  } rows[] = {
      {"a head that is not JSON", "UPDATE pdv_heads SET document='{' WHERE entity_id=" + quoted(sale_id(9)),
       "UPDATE pdv_heads SET document=(SELECT document FROM pdv_heads WHERE entity_id=" + quoted(sale_id(15)) +
           ") WHERE entity_id=" + quoted(sale_id(9))},
      {"a head whose id is no identifier",
       "UPDATE pdv_heads SET entity_id='nao-e-id' WHERE entity_id=" + quoted(sale_id(16)),
       "UPDATE pdv_heads SET entity_id=" + quoted(sale_id(16)) + " WHERE entity_id='nao-e-id'"},
      {"a local sale's notes as bytes", "UPDATE local_sales SET notes=x'00ff' WHERE id=" + quoted(sale_id(13)),
       "UPDATE local_sales SET notes='nota 13' WHERE id=" + quoted(sale_id(13))},
      {"another terminal's local sale's notes as bytes",
       "UPDATE local_sales SET notes=x'00ff' WHERE id=" + quoted(sale_id(11)),
       "UPDATE local_sales SET notes='nota 11' WHERE id=" + quoted(sale_id(11))},
      {"a movement's terminal as bytes",
       "UPDATE cash_movements SET terminal_id=x'00' WHERE kind='sale' AND sale_id=" + quoted(sale_id(1)),
       "UPDATE cash_movements SET terminal_id=" + quoted(other_terminal) + " WHERE sale_id=" + quoted(sale_id(1))},
      {"a line's notes as bytes", "UPDATE local_sale_items SET notes=x'00' WHERE sale_id=" + quoted(sale_id(2)),
       "UPDATE local_sale_items SET notes='' WHERE sale_id=" + quoted(sale_id(2))},
      {"a payment's tendered amount as text",
       "UPDATE local_payments SET tendered_cents='muito' WHERE sale_id=" + quoted(sale_id(14)),
       "UPDATE local_payments SET tendered_cents=514 WHERE sale_id=" + quoted(sale_id(14))},
      {"a commercial number as text",
       "UPDATE commercial_numbers SET number='tres' WHERE entity_id=" + quoted(sale_id(3)),
       "UPDATE commercial_numbers SET number=3 WHERE entity_id=" + quoted(sale_id(3))},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    expect_narrow_reads_as_plain(std::string("before ") + row.what);
    plain_client(row.damage);
    const std::string refusal = plain_refusal();
    EXPECT_NE(refusal, "");
    expect_every_read_refuses(refusal);
    plain_client(row.mend);
    expect_narrow_reads_as_plain(std::string("the mend of ") + row.what);
  }
}

// With several heads the history cannot read, it refuses with the first one's refusal, in the
// order the heads are listed, as reading each head on its own in that order meets them.
TEST_F(ManySales, TheFirstHeadThatCannotBeReadGivesTheRefusal) {
  fill();
  const auto first_refusal = [&] {
    auto listed = db.prepare("SELECT entity_id FROM pdv_heads WHERE establishment_id=?1 AND entity_kind='sale'");
    listed.bind_all(store_a);
    std::vector<std::string> entities;
    while (listed.step()) entities.push_back(listed.column_text(0));
    for (const auto& entity : entities) {
      const std::string refused = failure_of(
          [&] { sqlite::errors_as_failure([&] { pdv_operations::read_pdv_head(db, store_a, "sale", entity); }); });
      if (!refused.empty()) return refused;
    }
    return std::string();
  };
  const struct {
    int earlier;
    std::string earlier_damage;
    int later;
    std::string later_damage;
  } cases[] = {
      {9, "document='{'", 45, "revision='x'"},
      {9, "revision='x'", 45, "document='{'"},
      {3, "document='[]'", 57, "document=x'00'"},
      {45, "document=x'00'", 51, "revision=1.5"},
  };
  for (const auto& c : cases) {
    db.exec("SAVEPOINT damaged");
    db.exec("UPDATE pdv_heads SET " + c.earlier_damage + " WHERE entity_id='" + sale_id(c.earlier) + "'");
    db.exec("UPDATE pdv_heads SET " + c.later_damage + " WHERE entity_id='" + sale_id(c.later) + "'");
    const std::string expected = first_refusal();
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(refusal(), expected) << c.earlier_damage << " then " << c.later_damage;
    db.exec("ROLLBACK TO damaged; RELEASE damaged");
  }
  EXPECT_NO_THROW(views());
}

// The whole answer of the reports screen's read over the same store, with every kind of row each
// report lists added: products whose minimum is a whole number, a fraction, a text, an object, a
// number too great for an integer, null or missing; texts that must be escaped; cash movements whose
// components hold nested objects, an exponent, escapes and a repeated key; stock movements and audit
// lines from each queue; customers merged, inactive and plain. Kept beside this test byte for byte as
// the command answers it (this terminal's id written as {terminal}).
class WholeReport : public ManySales {
 protected:
  desktop_state::DesktopState state = desktop_state::make_desktop_state(legacy, nullptr);

  void run(const std::string& sql, std::initializer_list<std::string> values) {
    auto statement = db.prepare(sql);
    int i = 0;
    for (const auto& value : values) statement.bind(++i, value);
    statement.run();
  }

  void fill_report() {
    put_user(testing::operator_1, testing::user_document("admin", {"reports.read"}));
    stamp_check(testing::operator_1, std::time(nullptr) - 60);
    state.session_state->with_lock("x", [](local_session::SessionState& s) {
      local_session::install_local_session(s, store_a, "Loja \"Central\"", testing::operator_1, true);
    });
    db.exec("PRAGMA foreign_keys=OFF");
    sqlite::Transaction writing(db);
    // The PDV work was queued at the time of the fill: give it times of its own.
    db.exec("UPDATE pdv_operations SET created_at='2026-05-20T10:00:'||substr(operation_id,-2)||'.000Z'");
    const char* odd_id = "0a0000dd-0000-4000-8000-0000000000dd";
    run("INSERT INTO products(establishment_id,id,internal_code,name,unit,price_cents,stock_milliunits,status,version,"
        "updated_at,storage_location,catalog_details_valid,no_stock_control,cost_cents) VALUES(?1,?2,'C-\"1\"',"
        "'Cabo \"USB\"\\ 2\t3\x01 ção €',"
        "'un',1999,1234567,'active',1,'2026-01-01T00:00:00.000Z','Prateleira\n2',1,0,77)",
        {store_a, odd_id});
    run("UPDATE products SET cost_cents=321 WHERE establishment_id=?1 AND id=?2", {store_a, testing::product_a});
    const std::vector<std::pair<std::string, std::string>> minimums = {
        {testing::product_a, R"({"minimum_quantity":2})"},
        {testing::product_b, R"({"minimum_quantity":2.5})"},
        {testing::product_kg, R"({"minimum_quantity":"3 \u00e7\n"})"},
        {testing::product_free, R"({"minimum_quantity":{"z":[1,null,0.125],"a":1e2}})"},
        {testing::product_off, R"({"minimum_quantity":null})"},
        {testing::product_raw, R"({"other":1})"},
        {odd_id, R"({"minimum_quantity":123456789012345678901})"},
    };
    for (const auto& [product, document] : minimums) {
      run("INSERT INTO product_admin_cache VALUES(?1,?2,1,?3)", {store_a, product, document});
    }
    // Components as the cloud may send them: nested, with an exponent, escapes and a repeated key
    // (in a session this file holds no row of, so no summary adds them up).
    add_movement(
        "a3333333-3333-4333-8333-333333333333", "0be00000-0000-4000-8000-0000000000e1", "supply",
        R"({"cash":150,"card":{"visa":1.5,"amex":-0.25},"b":[2,{"y":1,"x":2}],"a":1e2,"t":"\u00e7\t\"","a":3})",
        "2026-05-02T10:00:00Z", std::nullopt, true, "Troco \"extra\"\tção");
    // Stock movements of each queue.
    run("INSERT INTO local_stock_movements VALUES(?1,?2,?3,-1500)", {store_a, sale_id(1), testing::product_a});
    run("INSERT INTO local_stock_movements VALUES(?1,?2,?3,-250)", {store_a, sale_id(2), testing::product_kg});
    run("INSERT INTO pdv_stock_movements VALUES(?1,?2,?3,1000)", {store_a, id_of("0d000000", 4), testing::product_b});
    const char* adjustment = "0ad00000-0000-4000-8000-000000000001";
    run("INSERT INTO product_admin_outbox(establishment_id,operation,operator,terminal,product,expected_revision,"
        "document,state,last_error) VALUES(?1,?2,?3,?4,?5,1,'{}','error','falha \"x\"')",
        {store_a, adjustment, testing::operator_1, terminal, testing::product_b});
    run("INSERT INTO product_admin_movements VALUES(?1,?2,?3,-3333)", {store_a, adjustment, testing::product_b});
    // Audit lines of the queues the sales do not fill.
    run("INSERT INTO pdv_remote_audit VALUES(?1,?2,?3,?4,'2026-11-30T12:00:00.000Z','cancel','{}','{}')",
        {store_a, "0e500000-0000-4000-8000-000000000001", sale_id(9), testing::operator_1});
    add_operation("0c0c0000-0000-4000-8000-000000000003", "movement", "error", std::string(testing::session_1),
                  R"({"captured_at":"2026-05-03T08:00:00Z","terminal":"t-1","operator":"op-1"})", "recusado");
    run("INSERT INTO sync_events(establishment_id,id,terminal_id,operation_id,entity_type,entity_id,payload,status,"
        "created_at) VALUES(?1,'ev-1',?2,'0e0e0000-0000-4000-8000-000000000001','sale',?3,'{}','synced',"
        "'2026-05-04T00:00:00.000Z')",
        {store_a, terminal, sale_id(2)});
    run("INSERT INTO ux_outbox(establishment_id,operation,operator,pref_key,expected_revision,document,state,"
        "last_error) VALUES(?1,'0f0f0000-0000-4000-8000-000000000001',?2,'customer:x',0,'{}','conflict','já existe')",
        {store_a, testing::operator_1});
    // Customers: inactive, and one whose name needs escaping.
    add_customer("c0000000-0000-4000-8000-000000000003", "BENTO", "", false);
    add_customer("c0000000-0000-4000-8000-000000000004", "CARLA \"CA\"\\ ção", "11 9999-0000", true,
                 R"({"note":"x\ty"})");
    writing.commit();
  }

  std::string answer() {
    std::string text = report_bodies::reports_read(state, store_a);
    for (std::size_t at = text.find(terminal); at != std::string::npos; at = text.find(terminal, at)) {
      text.replace(at, terminal.size(), "{terminal}");
    }
    return text;
  }
};

TEST_F(WholeReport, TheAnswerIsTheOneKeptByteForByte) {
  fill();
  fill_report();
  const std::string got = answer();
  std::ifstream kept(source_file("whole_report.json"), std::ios::binary);
  ASSERT_TRUE(kept) << "no kept answer";
  std::stringstream expected;
  expected << kept.rdbuf();
  EXPECT_EQ(got, expected.str());
}

// A product name that is no text the answer can hold (a blob, or invalid UTF-8) refuses the read
// where it is first read: through a sale's line that names the product, before the products'
// report; a product no line names, by the products' report.
TEST_F(WholeReport, AProductNameThatIsNoTextIsRefusedWhereItIsFirstRead) {
  fill();
  fill_report();
  const struct {
    std::string product;
    std::string name;
    std::string refusal;
  } cases[] = {
      {testing::product_a, "x'00ff'", "Invalid column type Blob at index: 7, name: name"},
      {testing::product_a, "CAST(x'41ff' AS TEXT)",
       "Conversion error from type Text at index: 7, invalid utf-8 sequence of 1 bytes from index 1"},
      {testing::product_b, "x'00ff'", "JSON cannot hold BLOB values"},
      {testing::product_b, "CAST(x'41ff' AS TEXT)",
       "Conversion error from type Text at index: 0, invalid utf-8 sequence of 1 bytes from index 54"},
  };
  for (const auto& c : cases) {
    run("UPDATE products SET name=" + c.name + " WHERE establishment_id=?1 AND id=?2", {store_a, c.product});
    EXPECT_EQ(failure_of([&] { answer(); }), c.refusal) << c.product << " " << c.name;
    run("UPDATE products SET name='Produto' WHERE establishment_id=?1 AND id=?2", {store_a, c.product});
  }
  EXPECT_NO_THROW(answer());
}

// The reports screen's read of a period: for each period, its answer is kept (the reports' own
// tests compute every report from it and from the whole answer, ui/src/screens/reports), and each
// of its lists is the whole answer's list with rows left out, never one changed or moved; every
// other member is the whole answer's.
TEST_F(WholeReport, APeriodReadIsTheWholeAnswerWithRowsLeftOut) {
  fill();
  fill_report();
  const json whole = json::parse(answer());
  const auto period_answer = [&](const std::optional<std::string>& from, const std::optional<std::string>& to) {
    std::string text = report_bodies::reports_period_read(state, store_a, from, to);
    for (std::size_t at = text.find(terminal); at != std::string::npos; at = text.find(terminal, at)) {
      text.replace(at, terminal.size(), "{terminal}");
    }
    return text;
  };
  // Whether `part` is `all` with elements left out.
  const auto left_out = [](const json& part, const json& all) {
    auto at = all.begin();
    for (const auto& element : part) {
      at = std::find(at, all.end(), element);
      if (at == all.end()) return false;
      ++at;
    }
    return true;
  };
  const struct {
    const char* name;
    std::optional<std::string> from, to;
    std::size_t sales;  // views answered
  } periods[] = {
      {"whole", std::nullopt, std::nullopt, 60},
      {"one_day", "2026-05-07", "2026-05-07", 20},
      {"three_days", "2026-05-10", "2026-05-12", 29},
      {"from_a_day", "2026-05-15", std::nullopt, 60},
      {"to_the_first_day", std::nullopt, "2026-05-01", 11},
      {"before_the_history", "2026-01-01", "2026-01-31", 0},
      {"across_the_first_day", "2026-04-28", "2026-05-02", 15},
      {"across_the_last_day", "2026-05-19", "2026-06-15", 60},
  };
  for (const auto& period : periods) {
    SCOPED_TRACE(period.name);
    const std::string got = period_answer(period.from, period.to);
    const std::string file = source_file((std::string("period_report_") + period.name + ".json").c_str());
    std::ifstream kept(file, std::ios::binary);
    if (!kept) {
      std::ofstream(file, std::ios::binary) << got;
      ADD_FAILURE() << "no kept answer: written to " << file;
      continue;
    }
    std::stringstream expected;
    expected << kept.rdbuf();
    EXPECT_EQ(got, expected.str());
    const json narrow = json::parse(got);
    ASSERT_EQ(narrow.size(), whole.size());
    EXPECT_EQ(narrow["sales"].size(), period.sales);
    for (const auto& [key, value] : whole.items()) {
      if (key == "cash") {
        EXPECT_TRUE(left_out(narrow[key]["sessions"], value["sessions"]));
        json others = narrow[key], all = value;
        others.erase("sessions");
        all.erase("sessions");
        EXPECT_EQ(others, all);
      } else if (value.is_array()) {
        EXPECT_TRUE(left_out(narrow[key], value)) << key;
      } else {
        EXPECT_EQ(narrow[key], value) << key;
      }
    }
    for (const char* key : {"customers", "products"}) EXPECT_EQ(narrow[key], whole[key]) << key;
  }
  EXPECT_EQ(period_answer(std::nullopt, std::nullopt).size() <= answer().size(), true);
  for (const auto& dates : {std::pair<std::string, std::string>{"2026-02-30", "2026-03-01"},
                            std::pair<std::string, std::string>{"2026-03-01", "01/03/2026"}}) {
    EXPECT_EQ(failure_of([&] { report_bodies::reports_period_read(state, store_a, dates.first, dates.second); }),
              "Data inválida");
  }
}

// Of the audit log a period answers every event of an id and kind whose kept event (the first, or
// the last one not synced) it shows, and, among the sales, the one a dated kept event names,
// whatever that sale's time.
TEST_F(WholeReport, APeriodAnswersEveryEventOfTheIdsAndKindsItShowsAndTheSalesTheyName) {
  fill();
  fill_report();
  std::string old_sale;  // a sale dated before the period and its margin
  const json whole = json::parse(answer());
  for (const auto& sale : whole["sales"]) {
    if (sale["occurred_at"].get<std::string>() < "2026-05-03") old_sale = sale["id"];
  }
  ASSERT_FALSE(old_sale.empty());
  const std::string replaced = "0e500000-0000-4000-8000-0000000000a1";
  const std::string first_kept = "0e500000-0000-4000-8000-0000000000a2";
  const std::string naming = "0e500000-0000-4000-8000-0000000000a3";
  const auto remote = [&](const std::string& id, const char* at, const char* action) {
    run("INSERT INTO pdv_remote_audit VALUES(?1,?2,?3,'op',?4,?5,'{}','{}')", {store_a, id, old_sale, at, action});
  };
  // Synced long before the period, then again in it not synced: the later one is kept and shown.
  remote(replaced, "2026-01-10T12:00:00.000Z", "movement");
  add_operation(replaced, "movement", "error", std::string(testing::session_1),
                R"({"captured_at":"2026-05-07T09:00:00Z","terminal":"t-1","operator":"op-1"})", "recusado");
  // Synced long before the period, then synced again in it: the first is kept, and neither shows.
  run("INSERT INTO pdv_operations SELECT establishment_id,?2,terminal_id,operator_id,entity_kind,entity_id,"
      "expected_revision,'cancel',before_document,after_document,sale_payload,'2026-01-11T12:00:00.000Z','synced',"
      "lease_until,attempts,NULL FROM pdv_operations WHERE establishment_id=?1 LIMIT 1",
      {store_a, first_kept});
  remote(first_kept, "2026-05-07T10:00:00.000Z", "cancel");
  // Dated in the period, naming the old sale.
  remote(naming, "2026-05-07T11:00:00.000Z", "cancel");

  const json period = json::parse(report_bodies::reports_period_read(state, store_a, "2026-05-07", "2026-05-07"));
  const auto events_of = [&](const std::string& id) {
    return std::count_if(period["audit"].begin(), period["audit"].end(),
                         [&](const json& event) { return event["id"] == id; });
  };
  EXPECT_EQ(events_of(replaced), 2);
  EXPECT_EQ(events_of(first_kept), 0);
  EXPECT_EQ(events_of(naming), 1);
  EXPECT_TRUE(std::any_of(period["sales"].begin(), period["sales"].end(), [&](const json& sale) {
    return sale["id"] == old_sale;
  })) << "the sale the dated event names";
}

}  // namespace
}  // namespace vexul::sale_read_model_test
