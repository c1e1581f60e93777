#pragma once

// The product administration document: the JSON object that describes one product as an
// administrator edits it (the interface's form, or one imported row), the check every saved
// document passes, and the keys a save copies into the cached document.

#include <nlohmann/json.hpp>

#include <array>
#include <string_view>

namespace vexul::product_admin {

// The largest price, cost and minimum quantity a document holds.
inline constexpr std::int64_t amount_limit = 99'999'999'999;

// The keys a save copies from the request into the cached document, in this order; every other
// key of the cached document keeps its value.
inline constexpr std::array<std::string_view, 18> editable_keys = {
    "external_sku", "use_store_markup", "no_stock_control", "name",
    "barcode",      "category_id",      "supplier_id",      "supplier_code",
    "brand_id",     "images",           "deleted",          "unit",
    "cost_cents",   "price_cents",      "minimum_quantity", "storage_location",
    "notes",        "status",
};

// Refuses with "Identidade inválida" unless `text` is a UUID in one of its four textual forms.
void check_identity_text(std::string_view text);

// The checks of a saved document, in order; the first that fails throws its message. A missing
// key reads as null; keys not checked are ignored. The document is not changed.
void validate_product_admin_document(const nlohmann::json& document);

}  // namespace vexul::product_admin
