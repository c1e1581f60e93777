#pragma once

// The commercial document (sale, quote or order) with its lines, payments and custom fields,
// as it travels in command arguments, cloud rows and the stored text of pdv_heads and
// pdv_operations. Readers check shape and JSON types only; limits and business rules belong
// to the validation that precedes a commit.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/json_read.h"

namespace vexul::document {

using Json = nlohmann::json;

// The `status` of a Document read without one.
std::string default_document_status();

struct Item {
  bool no_stock_control = false;
  std::int64_t stock_policy_version = 0;
  std::string id;
  std::string product_id;
  std::int64_t quantity_milliunits = 0;
  std::int64_t unit_price_cents = 0;
  std::int64_t discount_cents = 0;
  std::string notes;
  std::string name;
  std::string code;
  std::string unit;
  std::string storage_location;
  std::string brand;
  std::string discount_mode;
  std::string discount_percent;

  bool operator==(const Item&) const = default;
};

struct Payment {
  std::string method;
  std::int64_t amount_cents = 0;
  std::int64_t tendered_cents = 0;

  bool operator==(const Payment&) const = default;
};

struct CustomField {
  std::string key;
  std::string label;
  std::string kind;
  std::string value;

  bool operator==(const CustomField&) const = default;
};

struct Document {
  std::int64_t stock_commitment_version = 0;
  std::optional<std::string> seller_id;
  std::string seller_name;
  std::int64_t seller_commission_bps = 0;
  std::vector<Item> items;
  std::vector<Payment> payments;
  std::string notes;
  std::string customer;
  std::optional<std::string> customer_id;
  std::vector<CustomField> custom_fields;
  std::string motorcycle;
  std::string plate;
  std::string status = default_document_status();
  std::int64_t total_cents = 0;
  std::int64_t total_discount_cents = 0;
  std::string occurred_at;
  std::string sale_operator_id;
  std::optional<std::string> converted_sale_id;
  std::optional<std::string> converted_order_id;
  std::optional<std::string> original_quote_id;
  std::string cancellation_reason;
  std::optional<std::string> cancelled_at;
  std::optional<std::string> cancelled_by;
  std::optional<std::string> cancelled_terminal;

  bool operator==(const Document&) const = default;
};

// The stored Item leaves out `no_stock_control` when false, `stock_policy_version` when 0 and
// `brand` when empty; every other member is always written.
constexpr auto json_record(std::type_identity<Item>) {
  using namespace json_read;
  return record<Item>(
      "Item", field<&Item::no_stock_control>("no_stock_control", Presence::defaulted, Write::omit_empty),
      field<&Item::stock_policy_version>("stock_policy_version", Presence::defaulted, Write::omit_empty),
      field<&Item::id>("id"), field<&Item::product_id>("product_id"),
      field<&Item::quantity_milliunits>("quantity_milliunits"), field<&Item::unit_price_cents>("unit_price_cents"),
      field<&Item::discount_cents>("discount_cents"), field<&Item::notes>("notes", Presence::defaulted),
      field<&Item::name>("name", Presence::defaulted), field<&Item::code>("code", Presence::defaulted),
      field<&Item::unit>("unit", Presence::defaulted),
      field<&Item::storage_location>("storage_location", Presence::defaulted),
      field<&Item::brand>("brand", Presence::defaulted, Write::omit_empty),
      field<&Item::discount_mode>("discount_mode", Presence::defaulted),
      field<&Item::discount_percent>("discount_percent", Presence::defaulted));
}

constexpr auto json_record(std::type_identity<Payment>) {
  using namespace json_read;
  return record<Payment>("Payment", field<&Payment::method>("method"), field<&Payment::amount_cents>("amount_cents"),
                         field<&Payment::tendered_cents>("tendered_cents"));
}

constexpr auto json_record(std::type_identity<CustomField>) {
  using namespace json_read;
  return record<CustomField>("CustomField", field<&CustomField::key>("key"), field<&CustomField::label>("label"),
                             field<&CustomField::kind>("kind"), field<&CustomField::value>("value"));
}

// The stored Document is the object form under exactly these keys (queries of the local
// database read members of it). The writers leave out what the reader restores: a zero
// commitment version, rate and document discount, an empty seller name and custom-field list, and
// every absent optional text but `converted_sale_id`, which is always written (null when absent).
// A document sent with a default and one that omits it therefore write the same text and value.
constexpr auto json_record(std::type_identity<Document>) {
  using namespace json_read;
  using D = Document;
  constexpr auto d = Presence::defaulted;
  constexpr auto o = Presence::optional;
  constexpr auto e = Write::omit_empty;
  return record<D>(
      "Document", field<&D::stock_commitment_version>("stock_commitment_version", d, e),
      field<&D::seller_id>("seller_id", o, e), field<&D::seller_name>("seller_name", d, e),
      field<&D::seller_commission_bps>("seller_commission_bps", d, e), field<&D::items>("items", d),
      field<&D::payments>("payments", d), field<&D::notes>("notes", d), field<&D::customer>("customer", d),
      field<&D::customer_id>("customer_id", o, e), field<&D::custom_fields>("custom_fields", d, e),
      field<&D::motorcycle>("motorcycle", d), field<&D::plate>("plate", d), field<&D::status>("status", d),
      field<&D::total_cents>("total_cents", d), field<&D::total_discount_cents>("total_discount_cents", d, e),
      field<&D::occurred_at>("occurred_at", d), field<&D::sale_operator_id>("sale_operator_id", d),
      field<&D::converted_sale_id>("converted_sale_id", o), field<&D::converted_order_id>("converted_order_id", o, e),
      field<&D::original_quote_id>("original_quote_id", o, e), field<&D::cancellation_reason>("cancellation_reason", d),
      field<&D::cancelled_at>("cancelled_at", o, e), field<&D::cancelled_by>("cancelled_by", o, e),
      field<&D::cancelled_terminal>("cancelled_terminal", o, e));
}

// Position of the field named exactly `key` in declaration order; any other key gives the
// field count (24, 15, 3, 4), the mark that the member is skipped.
std::size_t document_field_from_name(std::string_view key);
std::size_t item_field_from_name(std::string_view key);
std::size_t payment_field_from_name(std::string_view key);
std::size_t custom_field_field_from_name(std::string_view key);

// Readers from a parsed value: an object by key, an array by position, anything else refused
// ("struct Document" ...). Throw json_messages::ReadError with one message.
Document document_from_json_value(const Json& value);
Document document_from_json_map(const Json& object);
Document document_from_json_array(const Json& array);
Item item_from_json_value(const Json& value);
Payment payment_from_json_value(const Json& value);
CustomField custom_field_from_json_value(const Json& value);

// The text entry: members in the order written, repeated field keys refused, the nesting
// budget, messages ending " at line {} column {}".
Document document_from_json_text(std::string_view text);

// The element readers of the text entry, at one value of a parsed text.
Item item_from_json_text(const json_text::TextNode& node);
Payment payment_from_json_text(const json_text::TextNode& node);
CustomField custom_field_from_json_text(const json_text::TextNode& node);

// The only reader of the stored document text: every failure becomes "Registro local inválido".
Document stored_document_from_text(std::string_view text);

// Whether `text`, written by document_to_json_text from a document, reads back as that same
// document: always, but where the writer replaced invalid UTF-8, which leaves U+FFFD in the text
// (a document holding U+FFFD itself is then read again too).
bool reads_back_as_written(std::string_view text);

// The stored form: compact object text in declaration order.
std::string document_to_json_text(const Document& document);
nlohmann::ordered_json document_to_json(const Document& document);
// The value form: the same members with keys in byte order, compared as a JSON value (the intent
// of a PDV command, the previous document of its log row).
Json document_to_value(const Document& document);
nlohmann::ordered_json item_to_json(const Item& item);

// The line's gross amount, (quantity_milliunits × unit_price_cents + 500) / 1000, exactly; no
// value when it leaves the 64-bit range.
std::optional<std::int64_t> line_subtotal_cents(const Item& item);

// Names of the readers that take a value handed over (the value is consumed).
inline Document document_from_owned_json_map(Json&& object) { return document_from_json_map(object); }
inline Document document_from_owned_json_array(Json&& array) { return document_from_json_array(array); }
Item item_from_owned_json_map(Json&& object);
Item item_from_owned_json_array(Json&& array);
Payment payment_from_owned_json_map(Json&& object);
Payment payment_from_owned_json_array(Json&& array);
CustomField custom_field_from_owned_json_map(Json&& object);
CustomField custom_field_from_owned_json_array(Json&& array);

}  // namespace vexul::document
