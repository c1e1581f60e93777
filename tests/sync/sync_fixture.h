#pragma once

// One establishment bound to this terminal with its catalogue pulled, its operator signed in, and
// the shop's account on the loopback cloud in its stateful mode: what a sync run starts from.

#include "access/local_session.h"
#include "access/operational_store.h"
#include "cloud/cloud_rpc.h"
#include "engine/desktop_state.h"
#include "storage/establishment_storage.h"

#include "access/access_fixture.h"
#include "fakes/fake_shop.h"
#include "fakes/log_capture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>

namespace vexul::testing {

// The n-th operation id.
inline std::string op(int n) {
  char text[37];
  std::snprintf(text, sizeof text, "0e000000-0000-4000-8000-%012d", n);
  return text;
}

// The n-th record id of the operational kinds.
inline std::string record_id(int n) {
  char text[37];
  std::snprintf(text, sizeof text, "5e110000-0000-4000-8000-%012d", n);
  return text;
}

inline nlohmann::json seller_document(const std::string& name = "Bruno", const std::string& code = "V01") {
  return {{"code", code}, {"name", name}, {"phone", ""}, {"email", ""}, {"commission_bps", 250}, {"active", true}};
}

class SyncFixture : public StoreFixture {
 protected:
  FakeCloud cloud;
  FakeShop shop{cloud};
  LogCapture log;
  desktop_state::DesktopState state = desktop_state::make_desktop_state(legacy, nullptr);
  std::filesystem::path file = establishment_storage::resolve_establishment_database(legacy, store_a);
  local_session::LocalSession session;
  sqlite::Connection db;

  void SetUp() override {
    bind();
    db = open();
    grant({"sales.read", "sales.write", "users.manage", "sellers.manage", "reports.read"});
    session = state.session_state->with_lock("x", [](local_session::SessionState& s) {
      return local_session::install_local_session(s, store_a, "Loja Centro", operator_1, true);
    });
  }

  // The operator's access record in the cloud, with these rights.
  void grant(std::initializer_list<const char*> keys, const char* role = "admin") {
    nlohmann::json permissions = nlohmann::json::object();
    for (const char* key : keys) permissions[key] = true;
    user_record = {
        {"kind", "user"},
        {"id", operator_1},
        {"revision", 3},
        {"document",
         {{"name", "Ana"}, {"login", "ana"}, {"role", role}, {"active", true}, {"permissions", permissions}}}};
    shop.account.set_access(user_record);
    shop.put_record(user_record);
  }
  nlohmann::json user_record;

  cloud_rpc::CloudConnection connect() { return cloud_rpc::open_cloud_connection(cloud.settings(), "token-da-ana"); }

  // A seller saved locally by the session's operator: one pending operational row.
  void save_seller(int operation, int id, std::int64_t expected = 0, const std::string& name = "Bruno") {
    operational::save_operational_record(db, session, op(operation), "seller", record_id(id), expected,
                                         seller_document(name, "V" + std::to_string(id)), {});
  }

  std::int64_t count(const std::string& sql) { return *sqlite::query_int64(db, sql); }
  std::string text(const std::string& sql) { return sqlite::query_text(db, sql).value_or("<null>"); }

  // The remote procedures called, in order.
  std::vector<std::string> procedures() const {
    std::vector<std::string> out;
    for (const auto& request : cloud.requests()) {
      constexpr std::string_view prefix = "/rest/v1/rpc/";
      if (request.path.starts_with(prefix)) out.push_back(request.path.substr(prefix.size()));
    }
    return out;
  }
  std::vector<nlohmann::json> bodies(const std::string& procedure) const {
    std::vector<nlohmann::json> out;
    for (const auto& request : cloud.requests()) {
      if (request.path == "/rest/v1/rpc/" + procedure) out.push_back(request.json_body());
    }
    return out;
  }
};

}  // namespace vexul::testing
