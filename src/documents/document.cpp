/*
 * Reads and writes a document and its items, payments and custom fields through the json_read
 * field tables, from parsed values, raw text or text nodes. Around that forwarding it adds three
 * decisions of its own: one fixed failure for unreadable stored records, a test for text damaged
 * in writing, and the line subtotal.
 */
#include "documents/document.h"

#include "support/json_numbers.h"

namespace vexul::document {

using json_messages::ReadError;
using json_read::ValueNode;

std::string default_document_status() { return "completed"; }

// An unknown key gives the field count, not an error, so compare the result with that count before
// using it as an index.
std::size_t document_field_from_name(std::string_view key) { return json_read::spec_of<Document>.index_of(key); }
std::size_t item_field_from_name(std::string_view key) { return json_read::spec_of<Item>.index_of(key); }
std::size_t payment_field_from_name(std::string_view key) { return json_read::spec_of<Payment>.index_of(key); }
std::size_t custom_field_field_from_name(std::string_view key) { return json_read::spec_of<CustomField>.index_of(key); }

Document document_from_json_value(const Json& value) { return json_read::from_value<Document>(value); }

Document document_from_json_map(const Json& object) { return json_read::record_from_object<Document>(object); }

Document document_from_json_array(const Json& array) { return json_read::record_from_array<Document>(array); }

Item item_from_json_value(const Json& value) { return json_read::from_value<Item>(value); }
Payment payment_from_json_value(const Json& value) { return json_read::from_value<Payment>(value); }
CustomField custom_field_from_json_value(const Json& value) { return json_read::from_value<CustomField>(value); }

Document document_from_json_text(std::string_view text) { return json_read::from_json_text<Document>(text); }

Item item_from_json_text(const json_text::TextNode& node) { return json_read::read_record<Item>(node); }
Payment payment_from_json_text(const json_text::TextNode& node) { return json_read::read_record<Payment>(node); }
CustomField custom_field_from_json_text(const json_text::TextNode& node) {
  return json_read::read_record<CustomField>(node);
}

// Every ReadError becomes the same Failure, so the detail of what was malformed is dropped here;
// any other exception passes through unchanged.
Document stored_document_from_text(std::string_view text) {
  try {
    return document_from_json_text(text);
  } catch (const ReadError&) {
    throw Failure("Registro local inválido");
  }
}

// An ordered_json keeps its members in insertion order while the plain Json of document_to_value
// sorts its keys, so the two can dump to different texts for one document.
nlohmann::ordered_json document_to_json(const Document& document) { return json_read::to_ordered_json(document); }
nlohmann::ordered_json item_to_json(const Item& item) { return json_read::to_ordered_json(item); }
std::string document_to_json_text(const Document& document) { return json_read::to_json_text(document); }
// These three bytes are U+FFFD, which the writer puts in place of invalid UTF-8. A stored lone
// byte E9, for instance, is written as EF BF BD and its original value cannot be recovered. A
// U+FFFD that was in the data from the start also gives false; empty text gives true.
bool reads_back_as_written(std::string_view text) { return text.find("\xEF\xBF\xBD") == std::string_view::npos; }
Json document_to_value(const Document& document) { return json_read::to_json_value(document); }

// Quantities count thousandths of a unit: 1500 milliunits at 250 cents make 1500 × 250 / 1000 =
// 375 cents. An empty result is passed on, so callers must test it before adding up lines.
std::optional<std::int64_t> line_subtotal_cents(const Item& item) {
  return json_numbers::milliunits_times_cents(item.quantity_milliunits, item.unit_price_cents);
}

Item item_from_owned_json_map(Json&& object) { return json_read::record_from_object<Item>(object); }
Item item_from_owned_json_array(Json&& array) { return json_read::record_from_array<Item>(array); }
Payment payment_from_owned_json_map(Json&& object) { return json_read::record_from_object<Payment>(object); }
Payment payment_from_owned_json_array(Json&& array) { return json_read::record_from_array<Payment>(array); }
CustomField custom_field_from_owned_json_map(Json&& object) {
  return json_read::record_from_object<CustomField>(object);
}
CustomField custom_field_from_owned_json_array(Json&& array) {
  return json_read::record_from_array<CustomField>(array);
}

}  // namespace vexul::document
