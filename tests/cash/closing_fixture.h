#pragma once

// A cash store without foreign keys, where the tests of the shared closing write the rows they
// need, and the request of the central service's answers in its usual shape.

#include "cash/cash_fixture.h"

#include <nlohmann/json.hpp>

#include <cstdint>

namespace vexul::testing {

inline constexpr const char* closing_request_1 = "7e000000-0000-4000-8000-000000000001";

class ClosingFixture : public CashFixture {
 protected:
  // `base` with the members of `changes` set over it.
  static nlohmann::json with(nlohmann::json base, const nlohmann::json& changes) {
    base.update(changes);
    return base;
  }
  void SetUp() override {
    CashFixture::SetUp();
    db.exec("PRAGMA foreign_keys=OFF");
  }
  nlohmann::json request(const char* state = "frozen", std::int64_t epoch = 2, std::int64_t revision = 4) {
    return {
        {"establishment_id", store_a}, {"session_id", session_1}, {"request_id", closing_request_1}, {"state", state},
        {"revision", revision},        {"epoch", epoch}};
  }
};

}  // namespace vexul::testing
