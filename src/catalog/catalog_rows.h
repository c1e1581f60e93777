#pragma once

// The rows of the local catalogue replica as the cloud publishes them and as the local search
// answers them: categories, products with their applied stock operations, deletions, and the
// page and cursor of the paged pull. Texts are owned copies, kept as received.

#include "support/json_read.h"

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

namespace vexul::catalog {

inline constexpr std::string_view kind_categories = "categories";
inline constexpr std::string_view kind_products = "products";
inline constexpr std::string_view kind_deletions = "deletions";

// A stock operation of this computer that the cloud's stock of the product already includes,
// from product version `version` on.
struct AppliedOperation {
  std::string operation;
  std::int64_t version = 0;
  std::int64_t delta_milliunits = 0;
  bool operator==(const AppliedOperation&) const = default;
};

// One product, as a page of the products stream carries it and as the local search answers it
// (`applied_operations` then empty). Written as JSON with the members in this order.
struct ProductRow {
  bool no_stock_control = false;
  std::string id;
  std::optional<std::string> category_id;
  std::string internal_code;
  std::optional<std::string> barcode;
  std::string name;
  std::string unit;
  std::int64_t price_cents = 0;
  std::int64_t cost_cents = 0;
  std::int64_t stock_milliunits = 0;
  std::string status;
  std::int64_t version = 0;
  std::string updated_at;
  std::vector<AppliedOperation> applied_operations;
  std::string storage_location;
  std::string supplier_code;
  bool operator==(const ProductRow&) const = default;
};

struct CategoryRow {
  std::string id;
  std::string name;
  std::string updated_at;
  bool operator==(const CategoryRow&) const = default;
};

// A tombstone: `entity_type` "products" or "categories" names what `entity_id` deleted.
struct DeletionRow {
  std::string id;
  std::string entity_type;
  std::string entity_id;
  std::string updated_at;
  bool operator==(const DeletionRow&) const = default;
};

// One checked page of one stream, at most 200 rows.
using PageRows = std::variant<std::vector<CategoryRow>, std::vector<ProductRow>, std::vector<DeletionRow>>;
struct CatalogPage {
  PageRows rows;
  std::size_t size() const {
    return std::visit([](const auto& list) { return list.size(); }, rows);
  }
};

// How far a stream has been read: rows beyond (time, id), compared byte by byte, time first.
struct CatalogCursor {
  std::string time;
  std::string id;
  bool operator==(const CatalogCursor&) const = default;
};

constexpr auto json_record(std::type_identity<AppliedOperation>) {
  using namespace json_read;
  using R = AppliedOperation;
  return record<R>("AppliedOperation", field<&R::operation>("operation"), field<&R::version>("version"),
                   field<&R::delta_milliunits>("delta_milliunits"));
}

constexpr auto json_record(std::type_identity<ProductRow>) {
  using namespace json_read;
  using R = ProductRow;
  return record<R>("ProductRow", field<&R::no_stock_control>("no_stock_control"), field<&R::id>("id"),
                   field<&R::category_id>("category_id", Presence::nullable), field<&R::internal_code>("internal_code"),
                   field<&R::barcode>("barcode", Presence::nullable), field<&R::name>("name"), field<&R::unit>("unit"),
                   field<&R::price_cents>("price_cents"), field<&R::cost_cents>("cost_cents"),
                   field<&R::stock_milliunits>("stock_milliunits"), field<&R::status>("status"),
                   field<&R::version>("version"), field<&R::updated_at>("updated_at"),
                   field<&R::applied_operations>("applied_operations"), field<&R::storage_location>("storage_location"),
                   field<&R::supplier_code>("supplier_code"));
}

}  // namespace vexul::catalog
