#pragma once

// What a page of the cloud's catalogue (remote procedure `catalog_page_v3`) must look like, and
// its reading into a CatalogPage or into the message that ends the pull. Only the shape is checked
// here: order against the cursors, identifiers and values are checked when the page is applied.
// Messages are Failure texts: "Página inválida", "Servidor sem protocolo de reconciliação v2",
// "Página acima do limite", "Tipo de página inválido", "Campo ausente: {member}", "Quantidade
// inválida". Members not listed are ignored.

#include "catalog/catalog_rows.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string_view>

namespace vexul::catalog {

inline constexpr std::size_t page_limit = 200;

// The page of `kind` from the answer's compact JSON text, parsed with exceptions off.
CatalogPage check_catalog_page(std::string_view kind, std::string_view answer);

// The same on the answer already parsed, when its compact text reads back as it
// (json_read::compact_text_reads_back): what parsing that text again would check.
CatalogPage check_parsed_catalog_page(std::string_view kind, const nlohmann::json& page);

// One element of a page, each member read in the order of its kind's table; the first required
// member missing or of another type fails with "Campo ausente: {member}" (every member counts as
// missing when the element is not an object).
CategoryRow read_catalog_category_row(const nlohmann::json& element);
DeletionRow read_catalog_deletion_row(const nlohmann::json& element);
ProductRow read_catalog_product(const nlohmann::json& element);
AppliedOperation read_applied_operation(const nlohmann::json& element);

// A decimal quantity in thousandths: optional "-", one or more ASCII digits, optionally "." and
// zero to three digits; anything else, or a value outside the signed 64-bit range, fails with
// "Quantidade inválida".
std::int64_t parse_quantity_milliunits(std::string_view text);

}  // namespace vexul::catalog
