/*
 * Checks how an operator's permissions, administrator status and standing follow from two sources:
 * the user record in the store's database and the admin flag of the local session. The flag and
 * its role defaults decide while no record exists; once one is stored, it takes over. Tests write
 * their rows through the fixture first, then open a connection and pass it on with a session built
 * in memory. Refusals are compared as exact texts, an empty text standing for a call that passed.
 */
#include "access/operational.h"

#include "access_fixture.h"

namespace vexul {
namespace {

using local_session::LocalSession;
using testing::failure_of;
using testing::operator_1;
using testing::store_a;

class OperationalTest : public testing::StoreFixture {
 protected:
  void SetUp() override { bind(); }
  LocalSession session(bool admin) { return {store_a, "Loja", operator_1, admin, 1}; }
};

// Two short lists give the expected values: a manager holds a key unless it is listed as lacking,
// an operator only if it is listed. Role names match by exact case, so "Admin" gets false for each
// key, as does the empty role.
TEST(DefaultPermissions, RoleTable) {
  const std::vector<std::string> manager_lacks = {"users.manage", "settings.manage"};
  const std::vector<std::string> operator_has = {"sales.read", "sales.write", "orders.manage", "cash.manage"};
  for (auto key : operational::permission_keys) {
    const std::string k(key);
    EXPECT_EQ(operational::default_permissions("admin")[k], true) << k;
    EXPECT_EQ(operational::default_permissions("manager")[k],
              std::find(manager_lacks.begin(), manager_lacks.end(), k) == manager_lacks.end())
        << k;
    EXPECT_EQ(operational::default_permissions("operator")[k],
              std::find(operator_has.begin(), operator_has.end(), k) != operator_has.end())
        << k;
    EXPECT_EQ(operational::default_permissions("Admin")[k], false) << k;
    EXPECT_EQ(operational::default_permissions("")[k], false) << k;
  }
  EXPECT_EQ(operational::default_permissions("admin").size(), 13u);
}

TEST_F(OperationalTest, WithoutARecordTheSessionFlagDecides) {
  auto db = open();
  for (auto key : operational::permission_keys) {
    EXPECT_TRUE(operational::has_permission(db, session(true), key)) << key;
  }
  // An administrator holds the thirteen known keys, not any text.
  EXPECT_FALSE(operational::has_permission(db, session(true), "anything.else"));
  // Each true adds 1, so the sum must equal the size of the operator defaults: sales.read,
  // sales.write, orders.manage and cash.manage.
  int granted = 0;
  for (auto key : operational::permission_keys) granted += operational::has_permission(db, session(false), key);
  EXPECT_EQ(granted, 4);
  EXPECT_TRUE(operational::has_permission(db, session(false), "cash.manage"));
  EXPECT_EQ(failure_of([&] { operational::require_permission(db, session(false), "users.manage"); }),
            "Sem permissão: users.manage");
  EXPECT_TRUE(operational::operator_is_admin(db, session(true)));
  EXPECT_FALSE(operational::operator_is_admin(db, session(false)));
  // Needs no expectation around it, since a throw would fail the test. Without a user record, a
  // missing check row is no reason to refuse.
  operational::check_operator_standing(db, session(false), 0);
}

TEST_F(OperationalTest, FallbackRecordForAnOperatorWithoutOne) {
  auto db = open();
  const auto record = operational::current_operator_user_record(db, session(true));
  // Comparing the whole dump pins names and types of the fields; nlohmann::json sorts object keys,
  // so the text is stable. Revision 0 tells this built record from a stored one, which the next
  // test sees at 1.
  EXPECT_EQ(record.dump(),
            std::string("{\"document\":{\"active\":true,\"legacy\":true,\"login\":\"\",\"name\":\"Usuário atual\","
                        "\"permissions\":") +
                operational::default_permissions("admin").dump() + ",\"role\":\"admin\"},\"id\":\"" + operator_1 +
                "\",\"kind\":\"user\",\"revision\":0}");
  EXPECT_EQ(operational::current_operator_user_record(db, session(false))["document"]["role"], "operator");
}

TEST_F(OperationalTest, AStoredRecordGrantsExactlyItsActiveMap) {
  struct Case {
    nlohmann::json document;
    const char* key;
    bool granted;
  };
  auto manager = testing::user_document("manager", {"settings.manage"});
  auto inactive_admin = testing::user_document("admin", {"sales.read"}, false);
  auto numeric_active = testing::user_document("admin", {"sales.read"});
  // Only a boolean true counts as active: the number 1 denies just as false does.
  numeric_active["active"] = 1;
  auto text_grant = testing::user_document("operator");
  text_grant["permissions"]["sales.read"] = "true";
  auto unknown_key = testing::user_document("admin");
  // Stored as true, yet outside the known keys, so it must still be denied.
  unknown_key["permissions"]["sales.refund"] = true;
  auto no_map = testing::user_document("admin");
  no_map.erase("permissions");
  const Case cases[] = {
      {manager, "settings.manage", true},  // the stored map, not the role's defaults
      {manager, "sales.read", false},     {inactive_admin, "sales.read", false}, {numeric_active, "sales.read", false},
      {text_grant, "sales.read", false},  {no_map, "sales.read", false},         {unknown_key, "sales.refund", false},
  };
  for (const auto& c : cases) {
    put_user(operator_1, c.document);
    auto db = open();
    // The session flag is true here and would grant sales.read by itself, so each refusal of that
    // key shows the record overriding the flag.
    EXPECT_EQ(operational::has_permission(db, session(true), c.key), c.granted) << c.document.dump() << " " << c.key;
  }
  put_user(operator_1, inactive_admin);
  auto db = open();
  // The opposite mix: the flag is false and the record's role is admin. The role decides, even in
  // an inactive record.
  EXPECT_TRUE(operational::operator_is_admin(db, session(false)));
  const auto record = operational::current_operator_user_record(db, session(false));
  EXPECT_EQ(record["revision"], 1);
  EXPECT_EQ(record["document"], inactive_admin);
}

TEST_F(OperationalTest, StandingAroundTheTwentyFourHourBoundary) {
  // Passed in as an argument, so the edge is exact: a check at 1,799,913,600 is 86,400 s old and
  // passes, one second earlier is expired.
  const std::int64_t now = 1'800'000'000;
  const char* expired = "Permissões offline expiradas (24h); conecte para revalidar";
  const char* inactive = "Usuário inativo; entre com uma conta autorizada";
  struct Case {
    const char* name;
    nlohmann::json document;
    std::optional<std::int64_t> checked_at;
    const char* answer;
  };
  auto active = testing::user_document("operator");
  auto legacy = active;
  legacy["legacy"] = true;
  auto inactive_legacy = testing::user_document("operator", {}, false);
  inactive_legacy["legacy"] = true;
  const Case cases[] = {
      {"exactly 86,400 s", active, now - 86'400, ""},
      {"86,401 s", active, now - 86'401, expired},
      {"just now", active, now, ""},
      {"in the future", active, now + 1, expired},
      {"zero", active, 0, expired},
      {"no row", active, std::nullopt, expired},
      {"legacy never expires", legacy, std::nullopt, ""},
      {"inactive before legacy", inactive_legacy, now, inactive},
  };
  for (const auto& c : cases) {
    put_user(operator_1, c.document);
    // Drops the stamp of the previous case; otherwise "no row" would find a timestamp.
    exec("DELETE FROM operational_policy_state");
    if (c.checked_at) stamp_check(operator_1, *c.checked_at);
    auto db = open();
    EXPECT_EQ(failure_of([&] { operational::check_operator_standing(db, session(false), now); }), c.answer) << c.name;
  }
}

}  // namespace
}  // namespace vexul
