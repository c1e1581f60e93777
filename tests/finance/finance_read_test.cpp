// The finance snapshot: its eleven keys, the orders of its lists, which deleted boletos an
// editor sees, the receipts of sales with their day, the suppliers and the sync state.

#include "finance/finance_read.h"

#include "finance/finance_fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace vexul::finance_read_test {
namespace {

using nlohmann::json;
using testing::account;
using testing::account_id;
using testing::failure_of;
using testing::op_id;
using testing::operator_1;
using testing::payable;
using testing::store_a;
using testing::title_id;
using testing::user_document;

class FinanceRead : public testing::FinanceFixture {
 protected:
  json read() { return finance::read_finance(db, session_of()); }
  void put_record(const std::string& kind, const std::string& id, const json& document) {
    db.prepare("INSERT INTO finance_records VALUES(?1,?2,?3,1,?4)").bind_all(store_a, kind, id, document.dump()).run();
  }
  std::vector<std::string> ids(const json& items) {
    std::vector<std::string> out;
    for (const json& item : items) out.push_back(item["kind"].get<std::string>() + ":" + item["id"].get<std::string>());
    return out;
  }
};

TEST_F(FinanceRead, AnEmptyBookInItsCompactForm) {
  EXPECT_EQ(read().dump(),
            R"({"audit":[],"can_edit":true,"card_settlements":[],"deleted_boletos":[],"entries":[],"records":[],)"
            R"("sales_receipts":[],"scope":"local_pending","suppliers":[],"sync_error":null,)"
            R"("transport":"pending_central"})");
}

TEST_F(FinanceRead, RecordsByKindAndIdWithWhatIsAllocated) {
  save("account", account_id(1), account());
  save("receivable", title_id(2), payable(5'000));
  save("payable", title_id(3), payable(5'000));
  save("payable", title_id(1), payable(5'000));
  save("category", testing::category_id(1), testing::category());
  commit(op_id(1), "settle", "payable", title_id(3), 1,
         {{"account_id", account_id(1)},
          {"amount_cents", 1'000},
          {"discount_cents", 0},
          {"interest_cents", 0},
          {"fine_cents", 0},
          {"date", "2026-05-02"},
          {"method", "cash"}});
  const json snapshot = read();
  EXPECT_EQ(
      ids(snapshot["records"]),
      (std::vector<std::string>{"account:" + account_id(1), "category:" + testing::category_id(1),
                                "payable:" + title_id(1), "payable:" + title_id(3), "receivable:" + title_id(2)}));
  EXPECT_EQ(snapshot["records"][3]["allocated_cents"], 1'000);
  EXPECT_EQ(snapshot["records"][3]["revision"], 2);
  EXPECT_EQ(snapshot["records"][0]["allocated_cents"], 0);
  ASSERT_EQ(snapshot["entries"].size(), 1u);
  EXPECT_EQ(snapshot["entries"][0], (json{{"account_id", account_id(1)},
                                          {"amount_cents", -1'000},
                                          {"date", "2026-05-02"},
                                          {"document",
                                           {{"account_id", account_id(1)},
                                            {"amount_cents", 1'000},
                                            {"date", "2026-05-02"},
                                            {"discount_cents", 0},
                                            {"fine_cents", 0},
                                            {"interest_cents", 0},
                                            {"method", "cash"}}},
                                          {"id", op_id(1)},
                                          {"operation", op_id(1)},
                                          {"principal_cents", 1'000},
                                          {"reverses", nullptr},
                                          {"title_id", title_id(3)},
                                          {"title_kind", "payable"}}));
  // The queue's history, newest first.
  ASSERT_EQ(snapshot["audit"].size(), 6u);
  EXPECT_EQ(snapshot["audit"][0]["operation"], op_id(1));
  EXPECT_EQ(snapshot["audit"][0]["state"], "pending");
  EXPECT_EQ(snapshot["audit"][0]["error"], nullptr);
  EXPECT_EQ(snapshot["audit"][0]["event"]["protocol"], "finance_local_patch29");
}

TEST_F(FinanceRead, DeletedBoletosShowOnlyToAnEditorWhileThereIsSomethingToRestore) {
  const json cancelled = payable(100, {{"status", "cancelled"}, {"deleted", true}});
  put_record("payable", title_id(1), testing::with(cancelled, {{"boleto_barcode", testing::barcode_12345}}));
  put_record("payable", title_id(2), testing::with(cancelled, {{"boleto_line", "   "}}));
  put_record("payable", title_id(3), payable(100, {{"deleted", true}}));                        // open: stays a record
  put_record("payable", title_id(4), payable(100, {{"status", "cancelled"}, {"deleted", 1}}));  // not a boolean
  put_record("receivable", title_id(5), cancelled);
  json snapshot = read();
  EXPECT_EQ(ids(snapshot["deleted_boletos"]), (std::vector<std::string>{"payable:" + title_id(1)}));
  EXPECT_EQ(ids(snapshot["records"]), (std::vector<std::string>{"payable:" + title_id(3), "payable:" + title_id(4),
                                                                "receivable:" + title_id(5)}));
  EXPECT_EQ(snapshot["deleted_boletos"][0]["allocated_cents"], 0);

  put_user(operator_1, user_document("admin", {"reports.read", "cash.manage"}));
  snapshot = read();
  EXPECT_FALSE(snapshot["can_edit"].get<bool>());
  EXPECT_EQ(snapshot["deleted_boletos"], json::array());
  EXPECT_EQ(snapshot["records"].size(), 3u);
}

TEST_F(FinanceRead, ReceiptsSuppliersAndTheSyncState) {
  db.exec("INSERT INTO cash_sessions VALUES('" + std::string(store_a) + "','s1','" + terminal + "','open',1,'{}','')");
  const char* movements[][3] = {
      {"m1", "2026-05-01T10:00:00Z", R"({"pix":500})"}, {"m2", "2026-05-01", "not json"}, {"m3", "", "{}"}};
  for (const auto& m : movements) {
    db.prepare("INSERT INTO cash_movements VALUES(?1,?2,'s1',?2,?3,?4,'sale',?5,'',?6,'sale',0)")
        .bind_all(store_a, m[0], terminal, operator_1, m[1], m[2])
        .run();
  }
  db.exec("INSERT INTO ux_preferences VALUES('" + std::string(store_a) +
          "','SUPPLIER:b',1,'{\"name\":\"Beta\",\"deleted\":\"yes\"}'),('" + store_a +
          "','supplier:a',1,'{\"tax_id\":\"9\",\"deleted\":true}'),('" + store_a + "','brand:x',1,'{}')");
  db.exec("INSERT INTO finance_sync_state VALUES('" + std::string(store_a) + "',4,1,'finance_server_not_deployed')");
  const json snapshot = read();
  EXPECT_EQ(snapshot["sales_receipts"],
            (json::array({{{"components", json::object()}, {"confirmed", true}, {"date", ""}},
                          {{"components", nullptr}, {"confirmed", true}, {"date", "2026-05-01"}},
                          {{"components", {{"pix", 500}}}, {"confirmed", true}, {"date", "2026-05-01"}}})));
  EXPECT_EQ(snapshot["suppliers"],
            (json::array({{{"deleted", false}, {"id", "b"}, {"name", "Beta"}, {"tax_id", nullptr}},
                          {{"deleted", true}, {"id", "a"}, {"name", nullptr}, {"tax_id", "9"}}})));
  EXPECT_EQ(snapshot["transport"], "shared_authenticated");
  EXPECT_EQ(snapshot["scope"], "establishment");
  EXPECT_EQ(snapshot["sync_error"], "finance_server_not_deployed");

  db.exec("UPDATE finance_sync_state SET active=0,last_error=NULL");
  EXPECT_EQ(read()["transport"], "pending_central");
  db.exec("UPDATE ux_preferences SET document='x{' WHERE pref_key='supplier:a'");
  EXPECT_EQ(failure_of([&] { read(); }), "Fornecedor inválido");
}

TEST_F(FinanceRead, RefusalsOfTheWholeRead) {
  put_record("payable", title_id(1), payable(100));
  db.prepare("UPDATE finance_records SET document=?1").bind_all(std::string(200, '[') + std::string(200, ']')).run();
  EXPECT_EQ(failure_of([&] { read(); }), "Cadastro inválido");
  put_user(operator_1, user_document("admin", {"cash.manage", "settings.manage"}));
  EXPECT_EQ(failure_of([&] { read(); }), "Sem permissão: reports.read");
}

}  // namespace
}  // namespace vexul::finance_read_test
