// Taking local sales out of sending: all of the selection or none, which states and sales may be
// excluded, the reason's limits, and what the list shows afterwards.

#include "pdv/local_sale_status.h"
#include "pdv/offline_sales.h"

#include "pdv/pdv_fixture.h"

#include <gtest/gtest.h>

#include <functional>

namespace vexul::local_sale_exclusion_test {
namespace {

using nlohmann::json;
using testing::commit_time;
using testing::failure_of;
using testing::op_id;
using testing::operator_1;
using testing::operator_2;
using testing::product_a;
using testing::store_a;

class LocalSaleExclusion : public testing::PdvFixture {
 protected:
  // The number sets both the id and the time, so a higher n is a later sale. Each sale has one
  // line and a total of 1000 cents, paid in cash.
  void sell(int n) {
    offline_sales::record_offline_sale(db, store_a, operator_1, false, commit_time + n, op_id(n),
                                       std::vector<pdv_command::SaleLineInput>{{product_a, 1000, 1000, 0, ""}},
                                       std::vector<pdv_command::SalePaymentInput>{{"cash", 1000, 1000}}, "", false, 0);
  }
  // Puts a sale straight into a sync state without running the sync. The sale must have been sold
  // first: on a missing row the update changes nothing and reports nothing.
  void set_control(int n, const std::string& assignments) {
    db.exec("UPDATE local_sale_sync_control SET " + assignments + " WHERE operation_id='" + op_id(n) + "'");
  }
  // Returns the refusal's text, or an empty string when the exclusion went through.
  std::string exclude(const std::vector<std::string>& ids, const std::string& reason = "cliente desistiu",
                      const std::string& admin = operator_2) {
    return failure_of([&] { offline_sales::exclude_local_sales(db, store_a, ids, admin, reason); });
  }
  // The excluded sales and who excluded them with which reason, by id.
  std::string excluded() {
    // Each sale shows as the last two characters of its id, its state, the administrator and the
    // reason, as in "01:excluded:...". The inner ORDER BY fixes the order, and coalesce turns no
    // rows into an empty string.
    return text(
        "SELECT coalesce(group_concat(substr(operation_id,-2)||':'||display_state||':'||excluded_by||':'||"
        "exclusion_reason,' '),'') FROM (SELECT * FROM local_sale_sync_control WHERE excluded=1 ORDER BY "
        "operation_id)");
  }
};

// Sales 1 and 6 stay pending, and the others are put into one state each. The refusals run first
// on this shared data, so each must leave it untouched for the next case and for the successful
// exclusion after them.
TEST_F(LocalSaleExclusion, AllOfTheSelectionOrNone) {
  for (int n = 1; n <= 6; ++n) sell(n);
  set_control(2, "display_state='synced'");
  set_control(3, "display_state='syncing',lease_until=5");  // its lease long passed: still being sent
  set_control(4, "display_state='conflict',last_error='stock_conflict'");
  set_control(5, "display_state='error',last_error='payment_conflict'");
  // Sale 6 is pending like sale 1; what sets it apart is this quote operation, whose
  // after_document names it as the converted sale.
  db.exec(
      "INSERT INTO pdv_operations(establishment_id,operation_id,terminal_id,operator_id,entity_kind,entity_id,"
      "expected_revision,action,before_document,after_document) VALUES('" +
      std::string(store_a) + "','0e000000-0000-4000-8000-000000000001','" + terminal + "','" + operator_1 +
      "','quote','0d000000-0000-4000-8000-000000000001',1,'quote_sale','{}','" +
      json{{"converted_sale_id", op_id(6)}}.dump() + "')");

  struct Case {
    const char* name;
    std::vector<std::string> ids;
    const char* refusal;
  };
  // Sale 1 could be excluded by itself, so pairing it with a refused id shows whether the good
  // half of a selection was kept. The two texts tell a malformed id from a well-formed one that
  // names no excludable sale: "venda" gets the first, the upper-case id the second.
  const std::vector<Case> cases = {
      {"a synced sale among pending ones", {op_id(1), op_id(2)}, "Venda não pode ser excluída"},
      {"a sale being sent, its lease passed", {op_id(1), op_id(3)}, "Venda não pode ser excluída"},
      {"a sale that travels with its quote's conversion", {op_id(6)}, "Venda não pode ser excluída"},
      {"an unknown sale", {op_id(1), op_id(9)}, "Venda não pode ser excluída"},
      {"another store's id", {op_id(1), "0f5c7a52-9a43-4c1e-8f5e-0c6d2b1a9e01"}, "Venda não pode ser excluída"},
      {"an id that is not a UUID", {op_id(1), "venda"}, "Identificador inválido"},
      {"an id in upper case", {"5A1E0000-0000-4000-8000-000000000001"}, "Venda não pode ser excluída"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(exclude(c.ids), c.refusal) << c.name;
    EXPECT_EQ(excluded(), "") << c.name << ": none excluded";
  }

  // Pending, conflict and error sales, one named twice: all of them.
  EXPECT_EQ(exclude({op_id(1), op_id(4), op_id(5), op_id(1)}, "  cliente desistiu \n"), "");
  const std::string by = std::string(operator_2);
  // The repeated id yields one entry, and the reason is stored without the blanks and line break
  // around it.
  EXPECT_EQ(excluded(), "01:excluded:" + by + ":cliente desistiu 04:excluded:" + by +
                            ":cliente desistiu 05:excluded:" + by + ":cliente desistiu");
  // group_concat skips NULL, so an empty result means that last_error is NULL on all three rows;
  // three empty strings would give ",,".
  EXPECT_EQ(text("SELECT coalesce(group_concat(last_error),'') FROM local_sale_sync_control WHERE excluded=1"), "");
  // Reformatting the stored time must give back the same text, which proves the form with
  // milliseconds and a final Z. A NULL time would not yield "1".
  EXPECT_EQ(text("SELECT strftime('%Y-%m-%dT%H:%M:%fZ',excluded_at)=excluded_at FROM local_sale_sync_control WHERE "
                 "operation_id='" +
                 op_id(1) + "'"),
            "1");
  // An excluded sale may be excluded again: the latest administrator and reason are kept.
  EXPECT_EQ(exclude({op_id(4)}, "duplicada", operator_1), "");
  EXPECT_EQ(text("SELECT excluded_by||':'||exclusion_reason FROM local_sale_sync_control WHERE operation_id='" +
                 op_id(4) + "'"),
            std::string(operator_1) + ":duplicada");

  // The sales stay recorded; the list shows them excluded, the sale's own code once the sync
  // control's is cleared; the push never lists them again.
  EXPECT_EQ(count("SELECT count(*) FROM local_sales"), 6);
  EXPECT_EQ(count("SELECT count(*) FROM local_sale_items"), 6);
  // Exclusion is recorded in the sync control alone; the outbox rows keep their state.
  EXPECT_EQ(text("SELECT group_concat(state) FROM local_sale_outbox WHERE operation_id IN ('" + op_id(1) + "','" +
                 op_id(4) + "')"),
            "pending,pending");
  // The exclusion cleared the control's last_error, so the code expected in the list can only come
  // from the sale's own row.
  db.exec("UPDATE local_sales SET error_code='stock_conflict' WHERE id='" + op_id(4) + "'");
  const auto sales = offline_sales::list_terminal_local_sales(db, store_a);
  ASSERT_EQ(sales.size(), 6u);
  // The list runs 6, 5, 4, so index 2 is sale 4. Comparing the text also pins the order of the
  // keys.
  EXPECT_EQ(json_read::to_json_text(sales[2]), R"({"id":")" + op_id(4) +
                                                   R"(","status":"excluded","total_cents":1000,"created_at":)"
                                                   R"("2026-04-24T03:06:44.000Z","error_code":"stock_conflict",)"
                                                   R"("excluded":true})");
  EXPECT_EQ(sales[0].id, op_id(6)) << "newest first";
}

TEST_F(LocalSaleExclusion, TheSelectionTheReasonAndTheAdministrator) {
  {
    // One outer transaction spans the hundred sales and is committed before the cases read them.
    sqlite::Transaction batch(db);
    for (int n = 1; n <= 100; ++n) sell(n);
    batch.commit();
  }
  std::vector<std::string> hundred;
  for (int n = 1; n <= 100; ++n) hundred.push_back(op_id(n));
  std::vector<std::string> more = hundred;
  // Sale 101 was never sold, yet the expected text is the one for a bad selection, so the size is
  // checked before the sales are looked up.
  more.push_back(op_id(101));
  // Each "é" takes two bytes in UTF-8, so this is 200 characters in 400 bytes and separates a
  // limit on characters from one on bytes.
  std::string two_hundred;
  for (int i = 0; i < 200; ++i) two_hundred += "é";
  struct Case {
    const char* name;
    std::vector<std::string> ids;
    std::string reason;
    std::string admin;
    const char* refusal;
  };
  // The refusals come before the two cases that succeed. The case with a bad administrator also
  // has no ids and no reason, so its text shows which check runs first. The last case includes
  // sale 1 again, already excluded by the one before it.
  const std::vector<Case> cases = {
      {"no id", {}, "motivo", operator_2, "Seleção inválida"},
      {"101 ids", more, "motivo", operator_2, "Seleção inválida"},
      {"a reason of blanks", {op_id(1)}, " \t\n ", operator_2, "Seleção inválida"},
      {"201 characters", {op_id(1)}, two_hundred + "e", operator_2, "Seleção inválida"},
      {"201 characters counted before trimming", {op_id(1)}, " " + two_hundred, operator_2, "Seleção inválida"},
      {"an administrator that is not a UUID, before the selection", {}, "", "ana", "Administrador inválido"},
      {"200 accented characters (400 bytes)", {op_id(1)}, two_hundred, operator_2, ""},
      {"exactly 100 ids", hundred, "motivo", operator_2, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(exclude(c.ids, c.reason, c.admin), c.refusal) << c.name;
  // Sale 1 was excluded twice but counts once.
  EXPECT_EQ(count("SELECT count(*) FROM local_sale_sync_control WHERE excluded=1"), 100);

  // The same call on sale 1 was accepted above with other reasons, so only the missing identity
  // can explain this refusal.
  db.exec("DELETE FROM installation_identity");
  EXPECT_EQ(exclude({op_id(1)}), "Terminal inválido");
}

}  // namespace
}  // namespace vexul::local_sale_exclusion_test
