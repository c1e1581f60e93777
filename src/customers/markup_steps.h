#pragma once

// The store markup's pricing steps that the preferences call, with the names and arguments the
// product catalogue's pricing module gives them. Until that module is in this version, each body
// here does the least that keeps the preferences sound: the markup document is checked by its
// shape, nothing is repriced, no history is kept, and the unsettled operations of a key are read
// from the preference outbox alone.

#include "support/sqlite.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexul::markup_steps {

inline constexpr std::uint64_t markup_limit_basis_points = 100'000;

// The markup of a "pricing" document ({"markup_basis_points": M, "reprice_existing"?: bool}).
std::uint64_t parse_pricing_preference(const nlohmann::json& document);
std::uint64_t read_pricing_preference(sqlite::Connection& db, std::string_view store);
std::uint64_t reprice_markup_products(sqlite::Connection& db, std::string_view store, std::string_view operation,
                                      const nlohmann::json& before_document);
nlohmann::json compute_markup_reprice_candidates(sqlite::Connection& db, std::string_view store, std::uint64_t next);
std::uint64_t apply_mass_markup_reprice(sqlite::Connection& db, std::string_view store, std::string_view operation,
                                        const nlohmann::json& before_document);
std::vector<nlohmann::json> list_markup_operations(sqlite::Connection& db, std::string_view store);
bool pricing_recovery_proof(sqlite::Connection& db, std::string_view store, std::string_view operation);

using ConflictResolution =
    std::function<bool(sqlite::Connection& db, std::string_view store, std::string_view operation)>;

inline constexpr std::string_view selector_invalid = "PRICING_RECOVERY_SELECTOR_INVALID";

// The outbox operations of the store (of one key when given), oldest first, that are "blocked"
// (refused or in conflict) or "dirty" (not yet confirmed), less those `resolved` answers true for.
std::vector<std::string> select_pricing_recovery_operations(sqlite::Connection& db, std::string_view store,
                                                            std::optional<std::string_view> key,
                                                            std::string_view selector,
                                                            const ConflictResolution& resolved);

}  // namespace vexul::markup_steps
