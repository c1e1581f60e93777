/*
 * Builds the default settings value from captions, and turns sale payments into a Document by way
 * of JSON, so that the document reader fills in the remaining members.
 */
#include "documents/document_shapes.h"

namespace vexul::document_shapes {

std::vector<std::string> default_custom_field_captions() {
  return {"CAMPO EDITÁVEL 01", "CAMPO EDITÁVEL 02", "Telefone"};
}

// Keys count from 1 while the kind is chosen by the zero-based index: index 0 gives "field1" with
// "text", index 2 gives "field3" with "phone".
Json default_custom_field_definitions(std::span<const std::string> captions) {
  Json out = Json::array();
  for (std::size_t i = 0; i < captions.size(); ++i) {
    out.push_back(
        {{"key", "field" + std::to_string(i + 1)}, {"label", captions[i]}, {"kind", i == 2 ? "phone" : "text"}});
  }
  return out;
}

Json default_settings_document() {
  const auto captions = default_custom_field_captions();
  return {{"fields", default_custom_field_definitions(captions)}};
}

// The keys must stay those of the Payment record, which reads these objects back.
Json sale_payments_to_json(std::span<const pdv_command::SalePaymentInput> payments) {
  Json out = Json::array();
  for (const auto& p : payments) {
    out.push_back({{"method", p.method}, {"amount_cents", p.amount_cents}, {"tendered_cents", p.tendered_cents}});
  }
  return out;
}

document::Document payments_only_document(std::span<const pdv_command::SalePaymentInput> payments) {
  return document::document_from_json_value(Json{{"payments", sale_payments_to_json(payments)}});
}

}  // namespace vexul::document_shapes
