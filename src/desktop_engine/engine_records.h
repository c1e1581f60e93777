#pragma once

// Records the engine's row readers and bodies answer: one product offered to the sale screen, the
// answer of the catalogue lookup, one refused operation offered for a retry and the outcome of an
// offline sale. Written as compact
// JSON with their members in declaration order, absent texts as null.

#include "catalog/catalog_rows.h"
#include "support/json_read.h"

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace vexul::engine_records {

// One product of the sale screen's search (`sale_products` answers a list of them). The row
// reader fills the first nine members; `brand` and `images` come from the product's cached
// administration document.
struct SaleProductRow {
  std::string id;
  std::string name;
  std::string internal_code;
  std::optional<std::string> barcode;
  std::string unit;
  std::int64_t price_cents = 0;
  std::int64_t available_milliunits = 0;
  bool no_stock_control = false;
  std::string storage_location;
  std::string brand;
  std::vector<std::string> images;
  bool operator==(const SaleProductRow&) const = default;
};

// The answer of `lookup`: when the catalogue was last completed (none while it never was) and the
// products found (the local search's rows).
struct LookupResult {
  std::optional<std::string> updated_at;
  std::vector<catalog::ProductRow> products;
  bool operator==(const LookupResult&) const = default;
};

// A refused operation that may be offered for a retry: kind "directory" or "quote".
struct RetryCandidate {
  std::string kind;
  std::string entity;
  std::string operation;
  std::int64_t expected_revision = 0;
  bool operator==(const RetryCandidate&) const = default;
};

// The answer of `create_offline_sale` once its transaction was tried: `existing` tells whether a
// local sale with the operation id exists after it (always true on success).
struct OfflineSaleOutcome {
  bool committed = false;
  std::optional<std::string> operation;
  std::optional<std::string> error;
  bool existing = false;
  bool operator==(const OfflineSaleOutcome&) const = default;
};

constexpr auto json_record(std::type_identity<SaleProductRow>) {
  using namespace json_read;
  using R = SaleProductRow;
  return record<R>(
      "SaleProductRow", field<&R::id>("id"), field<&R::name>("name"), field<&R::internal_code>("internal_code"),
      field<&R::barcode>("barcode", Presence::nullable), field<&R::unit>("unit"), field<&R::price_cents>("price_cents"),
      field<&R::available_milliunits>("available_milliunits"), field<&R::no_stock_control>("no_stock_control"),
      field<&R::storage_location>("storage_location"), field<&R::brand>("brand"), field<&R::images>("images"));
}

constexpr auto json_record(std::type_identity<LookupResult>) {
  using namespace json_read;
  using R = LookupResult;
  return record<R>("LookupResult", field<&R::updated_at>("updated_at", Presence::nullable),
                   field<&R::products>("products"));
}

constexpr auto json_record(std::type_identity<RetryCandidate>) {
  using namespace json_read;
  using R = RetryCandidate;
  return record<R>("RetryCandidate", field<&R::kind>("kind"), field<&R::entity>("entity"),
                   field<&R::operation>("operation"), field<&R::expected_revision>("expected_revision"));
}

constexpr auto json_record(std::type_identity<OfflineSaleOutcome>) {
  using namespace json_read;
  using R = OfflineSaleOutcome;
  return record<R>("OfflineSaleOutcome", field<&R::committed>("committed"),
                   field<&R::operation>("operation", Presence::nullable), field<&R::error>("error", Presence::nullable),
                   field<&R::existing>("existing"));
}

}  // namespace vexul::engine_records
