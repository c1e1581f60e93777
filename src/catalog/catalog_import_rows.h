#pragma once

// One planned "create" or "update" row of a catalogue import applied to the local catalogue,
// inside the savepoint its chunk opened: refused when its SKU, barcode or (for a product without
// either) name already belongs to another product; linked to its brand, category and supplier by
// name, a registration that does not exist yet being created under the id its name gives; refused
// when the product or its stock changed since the plan was made; then saved through the product
// save, exactly as an administrator's edit, so it reaches the product outbox and the sync.

#include "catalog/catalog_import_identity.h"
#include "support/sqlite.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vexul::catalog_import {

// A registration's id: the version-5 UUID (OID namespace) of "vexul:{store}:{kind}:{name}", the
// same on every computer for the same store, kind and normalised name.
std::string registration_id(std::string_view store, std::string_view kind, std::string_view name);

struct RowContext {
  std::string_view store;
  std::string_view operator_id;
  std::string_view terminal;
  // Whether the operator holds `stock.adjust`: without it, a row that changes a stock is refused.
  bool may_adjust_stock = false;
  // Stores a registration as the preference store does (administrator, the given key, operation
  // and expected revision); its refusals are the row's.
  std::function<void(sqlite::Connection& db, std::string_view key, std::string_view operation, std::int64_t expected,
                     const nlohmann::json& document)>
      save_registration;
};

// Applies the row or throws its message (a Failure; database failures as sqlite::Error). Reads the
// index, adds to the map and to the list of the registrations it created or restored. Answers the
// product's cached document as the save wrote it (nothing when the save was a repeat).
std::optional<nlohmann::json> apply_import_row(sqlite::Connection& db, const RowContext& context,
                                               const nlohmann::json& row, const ProductIdentityIndex& index,
                                               RelatedRegistrationMap& related, CreatedRegistrations& created);

}  // namespace vexul::catalog_import
