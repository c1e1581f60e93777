#pragma once

// One establishment's real database bound to this installation, for the readiness tests: the
// store's own connection, its terminal id, and the reads a test checks the file with.

#include "readiness/primary_choice.h"
#include "storage/catalog_tables.h"

#include "access/access_fixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>
#include <vector>

namespace vexul::testing {

// The n-th id of a family of rows, as a canonical UUID whose first group names the family.
inline std::string nth_id(const char* family, long long n) {
  char text[37];
  std::snprintf(text, sizeof text, "%s-0000-4000-8000-%012lld", family, n);
  return text;
}

class ReadinessFixture : public StoreFixture {
 protected:
  sqlite::Connection db;
  std::string terminal;

  void SetUp() override {
    bind();
    db = open();
    terminal = catalog::read_installation_id(db);
  }

  std::int64_t count(const std::string& sql) { return *sqlite::query_int64(db, sql); }

  // Runs one statement with its values bound to ?1, ?2, ...
  template <class... Args>
  void run(const std::string& sql, const Args&... args) {
    db.prepare(sql).bind_all(args...).run();
  }

  // "queue/operation/code" of each item, in list order.
  static std::vector<std::string> items(const std::vector<primary_choice::ReadinessItem>& list) {
    std::vector<std::string> out;
    for (const auto& item : list) out.push_back(item.queue + "/" + item.operation + "/" + item.code);
    return out;
  }
};

}  // namespace vexul::testing
