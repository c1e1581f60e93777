// `readiness_review` end to end through vexul-driver, the administrator's own record read from the
// loopback cloud over HTTPS: the reviewable intents, the adjusted digest recomputed here from its
// canonical JSON text, one immutable row per intent, the replay and its refusals, and who may ask.

#include "support/text.h"

#include "fakes/fake_shop.h"
#include "pdv/driver_store.h"
#include "readiness/protected_name_fixture.h"

#include <gtest/gtest.h>

namespace vexul::readiness_review_driver_test {
namespace {

using nlohmann::json;
using testing::driver_admin;
using testing::driver_store;
using testing::DriverStore;
using testing::err;
using testing::request;

constexpr const char* intent = "aaaaaaaa-0000-4000-8000-000000000001";
constexpr const char* review_1 = "dddddddd-0000-4000-8000-000000000001";
constexpr const char* clerk = "22222222-2222-4222-8222-222222222222";

// The two optional values select the case: neither shows the evaluation, both record a review, and
// a digest alone asks for the confirmation. An operation without a digest is refused.
json review(std::optional<std::string> expected = std::nullopt,
            std::optional<std::string> review_operation = std::nullopt) {
  json args = {{"store", driver_store}, {"token", "token-da-ana"}};
  if (expected) args["expected"] = *expected;
  if (review_operation) args["review_operation"] = *review_operation;
  return request("readiness_review", args);
}

class ReadinessReviewDriver : public ::testing::Test {
 protected:
  DriverStore shop;
  // The cloud must be declared before the account, which is constructed from it.
  testing::FakeCloud cloud;
  testing::FakeShop account{cloud};
  // Ana, the store's legacy administrator, as the cloud holds her record and as this file keeps it.
  json authority = testing::legacy_admin_record(driver_admin, 1);

  void SetUp() override {
    shop.add_operator(clerk, "balcao@loja.com", "senha-do-balcao", "operator", {"users.manage"});
    // The cloud and the store start from the same record, and the queued intent is a renamed copy
    // of it.
    account.put_record(authority);
    auto db = shop.open();
    testing::keep_local_user(db, driver_store, authority);
    testing::queue_own_change(db, driver_store, intent, authority, shop.terminal, testing::renamed(authority));
  }
  std::vector<json> run(const std::vector<json>& requests) {
    auto result = testing::run_driver(shop.dir.path(), requests, cloud.process_environment(shop.dir.path() / "ca.pem"));
    EXPECT_EQ(result.process.exit_code, 0) << result.process.err;
    return result.replies();
  }
  // Counts zero while the table does not exist, since SQLite would fail to prepare a query that
  // names a missing table.
  std::int64_t reviews() {
    auto db = shop.open();
    if (*sqlite::query_int64(db, "SELECT count(*) FROM sqlite_master WHERE name='primary_identity_reviews'") == 0) {
      return 0;
    }
    return *sqlite::query_int64(db, "SELECT count(*) FROM primary_identity_reviews");
  }
};

TEST_F(ReadinessReviewDriver, AReviewRetainsTheIntentUnderOneOperation) {
  auto replies = run({DriverStore::sign_in(), request("readiness_report", {{"store", driver_store}}), review(),
                      review(std::nullopt, review_1)});
  ASSERT_EQ(replies.size(), 4u);
  ASSERT_TRUE(replies[2].contains("ok")) << replies[2];
  const json& shown = replies[2]["ok"];
  EXPECT_EQ(shown["identity_reviewable"], json::array({intent}));
  // The text is hashed byte for byte, so key order and the lack of spaces matter. The authority
  // enters as the hash of its own JSON, and the base is the digest the plain report gave in the
  // same run.
  const std::string adjusted = text::sha256_hex_text(
      R"({"authority":")" + text::sha256_hex_text(authority.dump()) + R"(","base":")" +
      replies[1]["ok"]["snapshot_hash"].get<std::string>() + R"(","reviewable":[")" + intent + R"("],"reviews":[]})");
  EXPECT_EQ(shown["snapshot_hash"], adjusted);
  EXPECT_EQ(replies[3], err("LOCAL_IDENTITY_REVIEW_INVALID"));
  EXPECT_EQ(reviews(), 0);

  // In order: the review, its exact replay, the same operation with another digest, and a
  // confirmation. The replay still carries the digest from before the review, so a recorded
  // operation has to be recognised before that digest is judged stale.
  replies = run({DriverStore::sign_in(), review(adjusted, review_1), review(adjusted, review_1),
                 review(std::string(64, 'a'), review_1), review(adjusted)});
  ASSERT_EQ(replies.size(), 5u);
  ASSERT_TRUE(replies[1].contains("ok")) << replies[1];
  const json& retained = replies[1]["ok"];
  // Once reviewed, the intent leaves the reviewable list and stays visible as a warning.
  EXPECT_EQ(retained["identity_reviewable"], json::array());
  EXPECT_EQ(retained["warnings"], json::array({{{"code", "PROTECTED_NAME_INTENT_RETAINED_NOT_APPLIED"},
                                                {"operation", intent},
                                                {"queue", "operational_outbox"}}}));
  EXPECT_EQ(replies[2], replies[1]) << "a replay writes nothing and answers the same evaluation";
  EXPECT_EQ(replies[3], err("LOCAL_IDENTITY_REVIEW_REPLAY_MISMATCH"));
  // The open cash session still blocks the confirmation, and the digest shown is no longer current.
  EXPECT_EQ(replies[4], err("LOCAL_READINESS_CHANGED: atualize e confirme as provas atuais"));
  EXPECT_EQ(reviews(), 1);

  // The digest returned by the review is the current one, so the request gets past the comparison
  // and meets the open cash session.
  replies = run({DriverStore::sign_in(), review(retained["snapshot_hash"].get<std::string>())});
  EXPECT_EQ(replies[1],
            err("LOCAL_OPERATIONS_PENDING: há bloqueios reais ou provas incompletas; preserve os registros"));
  auto db = shop.open();
  // The row keeps the digest the administrator was shown, not the one that resulted from the
  // review.
  EXPECT_EQ(*sqlite::query_text(db,
                                "SELECT actor_id||'/'||review_operation||'/'||snapshot_before FROM "
                                "primary_identity_reviews"),
            std::string(driver_admin) + "/" + review_1 + "/" + adjusted);
  EXPECT_GT(*sqlite::query_int64(db, "SELECT reviewed_at FROM primary_identity_reviews"), 1700000000);
  // One call in the first run, four in the second and one in the third. The review without a
  // digest and the plain report add none.
  EXPECT_EQ(account.calls("operational_snapshot_v26"), 6) << "each review past its input check read the authority once";
}

TEST_F(ReadinessReviewDriver, OnlyAnAdministratorHoldingUsersManageMayReview) {
  // Only the store's copy loses the permission; the cloud's record keeps it. With no cloud call
  // made, the refusal must come from the local copy.
  json lacking = authority;
  lacking["document"]["permissions"]["users.manage"] = false;
  {
    auto db = shop.open();
    testing::keep_local_user(db, driver_store, lacking);
  }
  // The clerk holds users.manage without being an administrator, and Ana is an administrator
  // without it, so each requirement is refused separately.
  const auto replies =
      run({DriverStore::sign_in("balcao@loja.com", "senha-do-balcao"), review(), DriverStore::sign_in(), review()});
  ASSERT_EQ(replies.size(), 4u);
  EXPECT_EQ(replies[1], err("Exige administrador"));
  EXPECT_EQ(replies[3], err("Sem permissão: users.manage"));
  EXPECT_EQ(account.calls("operational_snapshot_v26"), 0) << "refused before the cloud is asked";
}

}  // namespace
}  // namespace vexul::readiness_review_driver_test
