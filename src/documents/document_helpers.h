#pragma once

// Small operations shared by the code that works on commercial documents: finders over the
// lines of a previous version, the severity order of sync states, the product id set of a
// stock comparison, the parse of a text handed over, and member writers of JSON text.

#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "documents/document.h"
#include "support/failure.h"

namespace vexul::document_helpers {

using Json = nlohmann::json;

// Is there a previous line with this product, unit price and unit (bytes compared)?
bool find_previous_line_same_product(std::span<const document::Item> previous, std::string_view product_id,
                                     std::int64_t unit_price_cents, std::string_view unit);

// The first previous line with this line id and product, or null.
const document::Item* find_previous_line_same_id_and_product(std::span<const document::Item> previous,
                                                             std::string_view line_id, std::string_view product_id);

// "excluded" 0, "conflict" 1, "error" 2, "pending" and "syncing" 3, anything else 4; exact.
int sync_state_rank(std::string_view state);
bool sync_state_outranks(std::string_view a, std::string_view b);
bool sync_state_outranks_or_equal(std::string_view a, std::string_view b);

// Adds every product id of the quantity map to the set.
void extend_id_set(std::set<std::string>& ids, const std::map<std::string, std::int64_t>& quantities);

// The whole text as one JSON value (json_text::parse); the text is released either way.
// Throws json_messages::ReadError for the caller to put its own message in place.
Json parse_json_from_owned_text(std::string&& text);

// One applied stock operation of a lookup product.
struct AppliedOperation {
  std::string operation;
  std::int64_t version = 0;
  std::int64_t delta_milliunits = 0;
};

// Builds one compact JSON object member by member, in the order written.
class ObjectText {
 public:
  void member(std::string_view name, const nlohmann::ordered_json& value);
  std::string finish() const { return text_ + "}"; }

 private:
  std::string text_ = "{";
  bool first_ = true;
};

void write_custom_fields_field(ObjectText& out, std::span<const document::CustomField> fields);
void write_applied_operations_field(ObjectText& out, std::span<const AppliedOperation> operations);
void write_document_field(ObjectText& out, const document::Document& document);

// "Quantidade inválida".
Failure quantity_invalid_error();

}  // namespace vexul::document_helpers
