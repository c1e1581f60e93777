#pragma once

// Two JSON values the native half builds for the document model: the default custom-field
// definitions of the `settings` preference and the payments-only document of an offline sale.

#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "documents/document.h"
#include "documents/pdv_command.h"

namespace vexul::document_shapes {

using Json = nlohmann::json;

// "CAMPO EDITÁVEL 01", "CAMPO EDITÁVEL 02", "Telefone".
std::vector<std::string> default_custom_field_captions();

// One definition per caption: `key` "field{i+1}", `label` the caption, `kind` "phone" at the
// third position and "text" elsewhere; no `value`.
Json default_custom_field_definitions(std::span<const std::string> captions);

// {"fields": the three default definitions}: answered at revision 0 while no `settings`
// preference is stored.
Json default_settings_document();

// The sale's payments, in order, as Payment objects.
Json sale_payments_to_json(std::span<const pdv_command::SalePaymentInput> payments);

// {"payments": ...} read as a Document: every other member at its default.
document::Document payments_only_document(std::span<const pdv_command::SalePaymentInput> payments);

}  // namespace vexul::document_shapes
