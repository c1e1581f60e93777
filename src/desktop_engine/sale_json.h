#pragma once

// The JSON lines and payments of a sale view (`sale_items` and `payments`), built from the
// commercial document of a sale head or from the rows of a local sale. Objects are JSON values, so
// their keys are written in byte order.

#include "documents/document.h"

#include "support/json_writer.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vexul::sale_json {

// Thousandths of a unit as a JSON number of units: a division by 1000.0 (1 gives 0.001, 2000 gives
// 2.0).
double quantity_units(std::int64_t quantity_milliunits);

// One payment: `method`, `amount_cents`, `tendered_cents`, `change_cents` = tendered − amount (no
// floor), `confirmation` "manual_offline".
nlohmann::json sale_payment_view(std::string_view method, std::int64_t amount_cents, std::int64_t tendered_cents);

// One line of a document: its `products` object holds `name`, `unit`, `internal_code` (the item's
// `code`) and `storage_location`.
nlohmann::json sale_item_view(const document::Item& item);

// One line of a local sale: its `products` object holds the catalogue `name` (null when the
// product is no longer there) and the line's own `unit`.
nlohmann::json local_sale_item_view(std::string id, std::string product_id, std::int64_t quantity_milliunits,
                                    std::int64_t unit_price_cents, std::int64_t discount_cents, std::string notes,
                                    std::optional<std::string> product_name, std::string unit);

// The same payment, document line and local line written as text, byte for byte as their values'
// dump.
void write_sale_payment(json_writer::Writer& out, std::string_view method, std::int64_t amount_cents,
                        std::int64_t tendered_cents);
void write_sale_item(json_writer::Writer& out, const document::Item& item);
void write_local_sale_item(json_writer::Writer& out, std::string_view id, std::string_view product_id,
                           std::int64_t quantity_milliunits, std::int64_t unit_price_cents, std::int64_t discount_cents,
                           std::string_view notes, std::optional<std::string_view> product_name, std::string_view unit);

// One view per item / payment, in the document's order. They cannot fail.
std::vector<nlohmann::json> sale_items_from_document(std::span<const document::Item> items);
std::vector<nlohmann::json> sale_payments_from_document(std::span<const document::Payment> payments);

}  // namespace vexul::sale_json
