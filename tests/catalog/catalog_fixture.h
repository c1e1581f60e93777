#pragma once

// One bound establishment's real database for the catalogue tests, with small builders for pulled
// rows and direct reads of what the replica holds.

#include "catalog/catalog_rows.h"
#include "storage/catalog_tables.h"
#include "support/single_row.h"

#include "access/access_fixture.h"

#include <string>

namespace vexul::testing {

// Valid, ordered ids for pulled rows: id(1) < id(2) < ...
inline std::string id(int n) {
  char text[37];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
  return text;
}

inline catalog::ProductRow product(int n, std::string name = "", std::int64_t version = 1) {
  catalog::ProductRow row;
  row.id = id(n);
  row.internal_code = "P" + std::to_string(n);
  row.name = name.empty() ? "Produto " + std::to_string(n) : std::move(name);
  row.unit = "un";
  row.price_cents = 1000 + n;
  row.cost_cents = 500;
  row.stock_milliunits = 3000;
  row.status = "active";
  row.version = version;
  row.updated_at = "2026-01-01T00:00:00.000Z";
  return row;
}

class CatalogFixture : public StoreFixture {
 protected:
  void SetUp() override { bind(store_a, /*completed=*/false); }

  sqlite::Connection db = [this] {
    auto connection = open(store_a);
    return connection;
  }();

  // The display text of the error the action throws, "" when it throws none.
  static std::string error_of(const std::function<void()>& action) {
    try {
      action();
    } catch (const sqlite::Error& error) {
      return error.what();
    } catch (const Failure& failure) {
      return failure.what();
    }
    return "";
  }

  std::int64_t count(const std::string& sql) { return *sqlite::query_int64(db, sql); }
  std::string text(const std::string& sql) { return sqlite::query_text(db, sql).value_or("<null>"); }
};

}  // namespace vexul::testing
