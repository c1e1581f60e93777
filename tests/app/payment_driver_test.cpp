// `operational_payment` end to end: the commission of a synced sale, released and synced, paid
// online through vexul-driver against the loopback cloud. The driver checks the answer against the
// command's reply kind, as it does for every success it writes.

#include "fakes/fake_account.h"
#include "fakes/fake_catalog.h"
#include "pdv/driver_store.h"

#include <gtest/gtest.h>

namespace vexul::payment_driver_test {
namespace {

using nlohmann::json;
using testing::driver_admin;
using testing::driver_store;
using testing::ok;
using testing::request;

// Also the id of the release: SetUp writes the sale head and its release row under this one id,
// and the payment names it again as `sale_id`, so all three must keep the same value.
const std::string sale = "5a1e0000-0000-4000-8000-0000000000aa";
const std::string seller = "5e110000-0000-4000-8000-000000000001";
const std::string payment = "9a100000-0000-4000-8000-000000000001";
const std::string operation = "0e000000-0000-4000-8000-0000000000aa";

// `cloud` is declared before `catalog` and `account` because both are constructed from it and
// members are initialised in declaration order.
class PaymentDriver : public ::testing::Test {
 protected:
  testing::DriverStore shop;
  testing::FakeCloud cloud;
  testing::FakeCatalog catalog{cloud};
  testing::FakeAccount account{cloud};

  void SetUp() override {
    auto db = shop.open();
    // The quotes inside the JSON path keep "sellers.manage" as one key; unquoted, its dot would
    // mean a nested object. json('true') stores a JSON boolean, where a plain 'true' would be
    // stored as a string.
    db.exec(
        "UPDATE operational_records SET document=json_set(document,'$.permissions.\"sellers.manage\"',json('true')) "
        "WHERE kind='user'");
    // A completed sale of R$ 100,00 at 5 % for the seller, synced: its commission is R$ 5,00.
    const json document = {{"status", "completed"},        {"total_cents", 10000},
                           {"seller_id", seller},          {"seller_name", "Bruno"},
                           {"seller_commission_bps", 500}, {"occurred_at", "2026-05-01T10:00:00.000Z"}};
    // The figures must agree with the release below: 10000 cents at 500 basis points is 10000 *
    // 500 / 10000 = 500 cents.
    db.prepare(
          "INSERT INTO pdv_heads(establishment_id,entity_kind,entity_id,revision,document) VALUES(?1,'sale',?2,1,?3)")
        .bind_all(driver_store, sale, document.dump())
        .run();
    // Its commission released and synced (no queued change left).
    const json release = {{"seller_id", seller}, {"amount_cents", 500}};
    // Written straight into the records with no outbox row, so the payment is the only change the
    // run has to push; a queued release would break the count of one push in the test.
    db.prepare(
          "INSERT INTO operational_records(establishment_id,kind,id,revision,document) VALUES(?1,'release',?2,1,?3)")
        .bind_all(driver_store, sale, release.dump())
        .run();
  }

  testing::DriverRun run(const std::vector<json>& requests) {
    return testing::run_driver(shop.dir.path(), requests, cloud.process_environment(shop.dir.path() / "ca.pem"));
  }
};

TEST_F(PaymentDriver, APaidCommissionIsRecordedOnlineAndConfirmed) {
  const json document = {{"seller_id", seller},  {"sale_id", sale}, {"amount_cents", 500},
                         {"date", "2026-05-02"}, {"method", "pix"}, {"notes", ""}};
  // Both requests go to the same driver process and the sign-in comes first, so `replies[0]` and
  // `events()[0]` belong to it and index 1 to the payment.
  auto result = run({testing::DriverStore::sign_in(), request("operational_payment", {{"store", driver_store},
                                                                                      {"token", "token-da-ana"},
                                                                                      {"operation", operation},
                                                                                      {"id", payment},
                                                                                      {"document", document}})});
  ASSERT_EQ(result.process.exit_code, 0) << result.process.err;
  const auto replies = result.replies();
  ASSERT_EQ(replies.size(), 2u) << result.process.out;
  EXPECT_TRUE(replies[0].contains("ok")) << replies[0];
  EXPECT_EQ(replies[1], ok(nullptr)) << result.process.out;
  EXPECT_EQ(result.events()[1], std::vector<std::string>{"vexul-outbox-changed"});
  const auto pushed = account.pushed();
  ASSERT_EQ(pushed.size(), 1u);
  EXPECT_EQ(pushed[0]["kind"], "payment");
  EXPECT_EQ(pushed[0]["operator"], driver_admin);
  auto db = shop.open();
  EXPECT_EQ(*sqlite::query_int64(db, "SELECT count(*) FROM operational_records WHERE kind='payment'"), 1);
  // group_concat also checks the number of rows: two synced rows would read "synced,synced", and
  // no row gives NULL, so only a single synced payment passes.
  EXPECT_EQ(sqlite::query_text(db, "SELECT group_concat(state) FROM operational_outbox WHERE kind='payment'"),
            "synced");
}

}  // namespace
}  // namespace vexul::payment_driver_test
