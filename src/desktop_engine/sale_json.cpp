/*
 * Shapes the lines and payments of a sale view in two parallel forms: JSON values, and text
 * written straight to a writer. The read model uses the values for lists and single views, and the
 * text for whole-history answers. Both forms must yield the same bytes, so a member added, renamed
 * or retyped in one has to change in its twin too. Amounts stay integer cents throughout;
 * quantities alone become floating point, through one shared conversion.
 */
#include "desktop_engine/sale_json.h"

namespace vexul::sale_json {

using nlohmann::json;

double quantity_units(std::int64_t quantity_milliunits) { return static_cast<double>(quantity_milliunits) / 1000.0; }

json sale_payment_view(std::string_view method, std::int64_t amount_cents, std::int64_t tendered_cents) {
  // Cannot overflow: document amounts are read within 0..9e12, local payment rows are checked
  // positive with tendered >= amount by the schema.
  return {{"method", std::string(method)},
          {"amount_cents", amount_cents},
          {"tendered_cents", tendered_cents},
          {"change_cents", tendered_cents - amount_cents},
          {"confirmation", "manual_offline"}};
}

json sale_item_view(const document::Item& item) {
  // nlohmann takes a braced list for an object only when each element is a pair led by a string;
  // otherwise it becomes an array.
  return {{"id", item.id},
          {"product_id", item.product_id},
          {"quantity", quantity_units(item.quantity_milliunits)},
          {"unit_price_cents", item.unit_price_cents},
          {"discount_cents", item.discount_cents},
          {"notes", item.notes},
          {"products",
           {{"name", item.name},
            {"unit", item.unit},
            {"internal_code", item.code},
            {"storage_location", item.storage_location}}}};
}

json local_sale_item_view(std::string id, std::string product_id, std::int64_t quantity_milliunits,
                          std::int64_t unit_price_cents, std::int64_t discount_cents, std::string notes,
                          std::optional<std::string> product_name, std::string unit) {
  // Each text is moved into the value, so no parameter may be read twice here. An absent name
  // becomes null, while an empty one stays an empty string.
  return {{"id", std::move(id)},
          {"product_id", std::move(product_id)},
          {"quantity", quantity_units(quantity_milliunits)},
          {"unit_price_cents", unit_price_cents},
          {"discount_cents", discount_cents},
          {"notes", std::move(notes)},
          {"products",
           {{"name", product_name ? json(std::move(*product_name)) : json(nullptr)}, {"unit", std::move(unit)}}}};
}

// Members in the order the dump gives them: keys sorted as bytes.
void write_sale_payment(json_writer::Writer& out, std::string_view method, std::int64_t amount_cents,
                        std::int64_t tendered_cents) {
  out.begin_object();
  out.key("amount_cents");
  out.integer(amount_cents);
  out.key("change_cents");
  // Derived here as in `sale_payment_view`: 5000 tendered for 4250 gives 750.
  out.integer(tendered_cents - amount_cents);
  out.key("confirmation");
  out.string("manual_offline");
  out.key("method");
  out.string(method);
  out.key("tendered_cents");
  out.integer(tendered_cents);
  out.end_object();
}

void write_sale_item(json_writer::Writer& out, const document::Item& item) {
  out.begin_object();
  out.key("discount_cents");
  out.integer(item.discount_cents);
  out.key("id");
  out.string(item.id);
  out.key("notes");
  out.string(item.notes);
  out.key("product_id");
  out.string(item.product_id);
  // Follows `product_id` because `_` sorts before `s` as a byte.
  out.key("products");
  out.begin_object();
  out.key("internal_code");
  out.string(item.code);
  out.key("name");
  out.string(item.name);
  out.key("storage_location");
  out.string(item.storage_location);
  out.key("unit");
  out.string(item.unit);
  out.end_object();
  out.key("quantity");
  // Goes through `number`, not `integer`, since the value form holds a double: 2000 milliunits
  // must read 2.0, not 2.
  out.number(quantity_units(item.quantity_milliunits));
  out.key("unit_price_cents");
  out.integer(item.unit_price_cents);
  out.end_object();
}

void write_local_sale_item(json_writer::Writer& out, std::string_view id, std::string_view product_id,
                           std::int64_t quantity_milliunits, std::int64_t unit_price_cents, std::int64_t discount_cents,
                           std::string_view notes, std::optional<std::string_view> product_name,
                           std::string_view unit) {
  // Writes one whole object; when `read_rows` gathers a sale's lines, `Texts::add` puts the commas
  // between them.
  out.begin_object();
  out.key("discount_cents");
  out.integer(discount_cents);
  out.key("id");
  out.string(id);
  out.key("notes");
  out.string(notes);
  out.key("product_id");
  out.string(product_id);
  out.key("products");
  out.begin_object();
  out.key("name");
  // Tests for presence, not emptiness, to match the null of `local_sale_item_view`.
  if (product_name) {
    out.string(*product_name);
  } else {
    out.null();
  }
  out.key("unit");
  out.string(unit);
  out.end_object();
  out.key("quantity");
  out.number(quantity_units(quantity_milliunits));
  out.key("unit_price_cents");
  out.integer(unit_price_cents);
  out.end_object();
}

// An empty span gives an empty vector, which `apply_head` stores as an empty array, not null.
std::vector<json> sale_items_from_document(std::span<const document::Item> items) {
  std::vector<json> views;
  views.reserve(items.size());
  for (const auto& item : items) views.push_back(sale_item_view(item));
  return views;
}

std::vector<json> sale_payments_from_document(std::span<const document::Payment> payments) {
  std::vector<json> views;
  views.reserve(payments.size());
  for (const auto& payment : payments) {
    // Passes only the stored amounts; the change is worked out per payment in the view.
    views.push_back(sale_payment_view(payment.method, payment.amount_cents, payment.tendered_cents));
  }
  return views;
}

}  // namespace vexul::sale_json
