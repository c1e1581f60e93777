#include "desktop_engine/sale_read_model.h"

#include "cash/cash_opening_confirmation.h"
#include "customers/customer_data.h"
#include "desktop_engine/sale_json.h"
#include "pdv/local_sale_status.h"
#include "pdv_store/commercial_numbers.h"
#include "pdv_store/pdv_heads.h"
#include "support/failure.h"
#include "support/single_row.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

namespace vexul::sale_read_model {

using nlohmann::json;
using sqlite::ColumnKind;

namespace {

inline constexpr sqlite::RowQuery<2, sqlite::Text, sqlite::Text> query_local_sale_operator_notes{
    "SELECT operator_id,notes FROM local_sales WHERE establishment_id=?1 AND id=?2"};
inline constexpr sqlite::RowQuery<2, sqlite::Integer> query_local_sale_total_discount{
    "SELECT total_discount_cents FROM local_sales WHERE establishment_id=?1 AND id=?2"};
inline constexpr sqlite::RowQuery<2, sqlite::Text, sqlite::Text> query_sale_cash_movement{
    "SELECT session_id,terminal_id FROM cash_movements WHERE establishment_id=?1 AND sale_id=?2 AND kind='sale' "
    "ORDER BY occurred_at,id LIMIT 1"};
inline constexpr sqlite::RowQuery<2, sqlite::TextOrNull, sqlite::Text> query_local_sale_session_terminal{
    "SELECT cash_session_id,terminal_id FROM local_sales WHERE establishment_id=?1 AND id=?2"};

constexpr std::string_view local_items_sql =
    "SELECT i.id,i.product_id,i.quantity_milliunits,i.unit_price_cents,i.discount_cents,i.notes,p.name,i.unit FROM "
    "local_sale_items i LEFT JOIN products p ON p.establishment_id=i.establishment_id AND p.id=i.product_id WHERE "
    "i.establishment_id=?1 AND i.sale_id=?2 ORDER BY i.id";
constexpr std::array<ColumnKind, 8> local_item_columns = {
    ColumnKind::text,    ColumnKind::text, ColumnKind::integer,      ColumnKind::integer,
    ColumnKind::integer, ColumnKind::text, ColumnKind::text_or_null, ColumnKind::text};

constexpr std::string_view local_payments_sql =
    "SELECT method,amount_cents,tendered_cents FROM local_payments WHERE establishment_id=?1 AND sale_id=?2 ORDER BY "
    "id";
constexpr std::array<ColumnKind, 3> local_payment_columns = {ColumnKind::text, ColumnKind::integer,
                                                             ColumnKind::integer};

constexpr std::string_view sale_heads_sql =
    "SELECT entity_id FROM pdv_heads WHERE establishment_id=?1 AND entity_kind='sale'";
constexpr std::array<ColumnKind, 1> sale_head_columns = {ColumnKind::text};

template <class T>
T take(sqlite::ColumnValue& value) {
  return std::get<T>(std::move(value));
}

json local_items(sqlite::Connection& db, std::string_view store, const std::string& sale) {
  json items = json::array();
  auto rows = db.prepare(local_items_sql);
  rows.bind_all(store, sale);
  while (rows.step()) {
    auto v = sqlite::read_current_row(rows, local_item_columns);
    items.push_back(sale_json::local_sale_item_view(take<std::string>(v[0]), take<std::string>(v[1]),
                                                    take<std::int64_t>(v[2]), take<std::int64_t>(v[3]),
                                                    take<std::int64_t>(v[4]), take<std::string>(v[5]),
                                                    take<std::optional<std::string>>(v[6]), take<std::string>(v[7])));
  }
  return items;
}

json local_payments(sqlite::Connection& db, std::string_view store, const std::string& sale) {
  json payments = json::array();
  auto rows = db.prepare(local_payments_sql);
  rows.bind_all(store, sale);
  while (rows.step()) {
    auto v = sqlite::read_current_row(rows, local_payment_columns);
    payments.push_back(
        sale_json::sale_payment_view(take<std::string>(v[0]), take<std::int64_t>(v[1]), take<std::int64_t>(v[2])));
  }
  return payments;
}

json local_view(sqlite::Connection& db, std::string_view store, const offline_sales::LocalSaleStatus& sale) {
  auto [operator_id, notes] = sqlite::read_single_row(db, query_local_sale_operator_notes, store, sale.id);
  json items = local_items(db, store, sale.id);
  json payments = local_payments(db, store, sale.id);
  const auto total_discount = sqlite::read_single_row(db, query_local_sale_total_discount, store, sale.id);
  return {{"id", sale.id},
          {"status", "completed"},
          {"sync_status", sale.status},
          {"sync_error", sale.error_code ? json(*sale.error_code) : json(nullptr)},
          {"occurred_at", sale.created_at},
          {"operator_id", std::move(operator_id)},
          {"total_discount_cents", total_discount},
          {"total_cents", sale.total_cents},
          {"notes", std::move(notes)},
          {"sale_items", std::move(items)},
          {"payments", std::move(payments)}};
}

json custom_fields_json(const std::vector<document::CustomField>& fields) {
  json out = json::array();
  for (const auto& field : fields) {
    out.push_back({{"key", field.key}, {"label", field.label}, {"kind", field.kind}, {"value", field.value}});
  }
  return out;
}

// The 18 members a head sets on a view, whether the view came from a local sale or not.
void apply_head(json& view, const cloud_rows::Head& head) {
  const auto& d = head.document;
  view["seller_id"] = d.seller_id ? json(*d.seller_id) : json(nullptr);
  view["seller_name"] = d.seller_name;
  view["seller_commission_bps"] = d.seller_commission_bps;
  view["total_discount_cents"] = d.total_discount_cents;
  view["status"] = d.status;
  view["total_cents"] = d.total_cents;
  view["notes"] = d.notes;
  view["sale_items"] = sale_json::sale_items_from_document(d.items);
  view["payments"] = sale_json::sale_payments_from_document(d.payments);
  view["customer"] = d.customer;
  view["customer_id"] = d.customer_id ? json(*d.customer_id) : json(nullptr);
  view["custom_fields"] = custom_fields_json(d.custom_fields);
  view["motorcycle"] = d.motorcycle;
  view["plate"] = d.plate;
  view["revision"] = head.revision;
  view["cancellation_reason"] = d.cancellation_reason;
  view["sync_status"] = head.sync_status;
  view["sync_error"] = head.sync_error ? json(*head.sync_error) : json(nullptr);
}

void enrich(sqlite::Connection& db, std::string_view store, json& view) {
  const std::string id = view["id"].get<std::string>();
  json session = nullptr;
  json terminal = nullptr;
  if (auto movement = sqlite::read_optional_row(db, query_sale_cash_movement, store, id)) {
    session = std::get<0>(*movement);
    terminal = std::get<1>(*movement);
  } else if (auto local = sqlite::read_optional_row(db, query_local_sale_session_terminal, store, id)) {
    if (std::get<0>(*local)) session = *std::get<0>(*local);
    terminal = std::get<1>(*local);
  }
  json wait = nullptr;
  if (const auto& sync = view["sync_status"]; sync == "pending" || sync == "syncing") {
    if (auto text = cash::cash_opening_confirmation_state(db, store, id)) wait = *text;
  }
  const auto number = commercial_numbers::read_commercial_number(db, store, "sale", id);
  view["commercial_number"] = number ? json(*number) : json(nullptr);
  view["sync_wait_reason"] = std::move(wait);
  view["cash_session_id"] = std::move(session);
  view["terminal_id"] = std::move(terminal);
  if (auto it = view.find("customer_id"); it != view.end() && it->is_string()) {
    *it = customer_data::resolve_customer_alias(db, store, it->get<std::string>());
  }
}

// `occurred_at` descending, then `id` descending, both as bytes.
bool newer_first(const json& a, const json& b) {
  const auto& at_a = a["occurred_at"].get_ref<const std::string&>();
  const auto& at_b = b["occurred_at"].get_ref<const std::string&>();
  if (at_a != at_b) return at_a > at_b;
  return a["id"].get_ref<const std::string&>() > b["id"].get_ref<const std::string&>();
}

}  // namespace

json list_sale_views(sqlite::Connection& db, std::string_view store) {
  // The local sale listing answers its own refusals before any statement of ours runs.
  const auto locals = offline_sales::list_terminal_local_sales(db, store);
  return sqlite::errors_as_failure([&] {
    std::vector<json> views;
    views.reserve(locals.size());
    for (const auto& sale : locals) views.push_back(local_view(db, store, sale));

    std::vector<std::string> heads;
    {
      auto rows = db.prepare(sale_heads_sql);
      rows.bind_all(store);
      while (rows.step()) heads.push_back(take<std::string>(sqlite::read_current_row(rows, sale_head_columns)[0]));
    }
    for (const auto& entity : heads) {
      const auto head = pdv_operations::read_pdv_head(db, store, "sale", entity);
      auto found = std::find_if(views.begin(), views.end(), [&](const json& view) {
        const auto& id = view["id"];
        return id.is_string() && id.get_ref<const std::string&>() == entity;
      });
      if (found != views.end()) {
        apply_head(*found, head);
        continue;
      }
      json view = {
          {"id", entity}, {"occurred_at", head.document.occurred_at}, {"operator_id", head.document.sale_operator_id}};
      apply_head(view, head);
      views.push_back(std::move(view));
    }

    for (auto& view : views) enrich(db, store, view);
    std::stable_sort(views.begin(), views.end(), newer_first);
    return json(std::move(views));
  });
}

}  // namespace vexul::sale_read_model
