#include "desktop_engine/sale_read_model.h"

#include "cash/cash_opening_confirmation.h"
#include "customers/customer_data.h"
#include "desktop_engine/sale_json.h"
#include "pdv/local_sale_status.h"
#include "pdv_store/commercial_numbers.h"
#include "pdv_store/pdv_heads.h"
#include "support/failure.h"
#include "support/single_row.h"
#include "support/text_keys.h"

#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vexul::sale_read_model {

using nlohmann::json;
using sqlite::ColumnKind;

namespace {

// Each statement reads what every view of the call needs at once; the views then take it from
// memory, so the listing costs a few passes over the tables whatever the number of sales.

// Every local sale of the store, of any terminal: a head over another terminal's local sale takes
// its session and terminal from it.
constexpr std::string_view local_sales_sql =
    "SELECT id,operator_id,notes,total_discount_cents,cash_session_id,terminal_id FROM local_sales WHERE "
    "establishment_id=?1";
constexpr std::array<ColumnKind, 6> local_sale_columns = {ColumnKind::text,         ColumnKind::text,
                                                          ColumnKind::text,         ColumnKind::integer,
                                                          ColumnKind::text_or_null, ColumnKind::text};

// A sale's first sale movement (by time, then id) names its session and terminal.
constexpr std::string_view sale_movements_sql =
    "SELECT sale_id,session_id,terminal_id FROM cash_movements WHERE establishment_id=?1 AND kind='sale' AND sale_id "
    "IS NOT NULL ORDER BY occurred_at,id";
constexpr std::array<ColumnKind, 3> sale_movement_columns = {ColumnKind::text, ColumnKind::text, ColumnKind::text};

constexpr std::string_view local_items_sql =
    "SELECT i.sale_id,i.id,i.product_id,i.quantity_milliunits,i.unit_price_cents,i.discount_cents,i.notes,p.name,"
    "i.unit FROM local_sale_items i LEFT JOIN products p ON p.establishment_id=i.establishment_id AND "
    "p.id=i.product_id WHERE i.establishment_id=?1 ORDER BY i.sale_id,i.id";
constexpr std::array<ColumnKind, 9> local_item_columns = {
    ColumnKind::text,    ColumnKind::text, ColumnKind::text,         ColumnKind::integer, ColumnKind::integer,
    ColumnKind::integer, ColumnKind::text, ColumnKind::text_or_null, ColumnKind::text};

constexpr std::string_view local_payments_sql =
    "SELECT sale_id,method,amount_cents,tendered_cents FROM local_payments WHERE establishment_id=?1 ORDER BY "
    "sale_id,id";
constexpr std::array<ColumnKind, 4> local_payment_columns = {ColumnKind::text, ColumnKind::text, ColumnKind::integer,
                                                             ColumnKind::integer};

constexpr std::string_view sale_heads_sql =
    "SELECT entity_id FROM pdv_heads WHERE establishment_id=?1 AND entity_kind='sale'";
constexpr std::array<ColumnKind, 1> sale_head_columns = {ColumnKind::text};

template <class T>
T take(sqlite::ColumnValue& value) {
  return std::get<T>(std::move(value));
}

struct LocalSale {
  std::string operator_id;
  std::string notes;
  std::int64_t total_discount_cents = 0;
  std::optional<std::string> cash_session_id;
  std::string terminal_id;
};

struct SaleMovement {
  std::string session_id;
  std::string terminal_id;
};

// What the statements above read, by sale id.
struct Rows {
  text_keys::TextMap<LocalSale> local_sales;
  text_keys::TextMap<SaleMovement> movements;
  text_keys::TextMap<json> items;
  text_keys::TextMap<json> payments;
  text_keys::TextSet waiting_for_opening;
  text_keys::TextMap<std::int64_t> numbers;
  text_keys::TextMap<std::string> customers;  // each head's customer, resolved
};

// Runs `sql` with the store bound and hands each row, read as `columns`, to `take`.
template <std::size_t N, class Take>
void each_row(sqlite::Connection& db, std::string_view store, std::string_view sql,
              const std::array<ColumnKind, N>& columns, Take take) {
  auto rows = db.prepare(sql);
  rows.bind_all(store);
  while (rows.step()) {
    auto v = sqlite::read_current_row(rows, columns);
    take(v);
  }
}

// The rows of a sale come in a block, in id order: each block becomes the sale's array.
json& array_of(text_keys::TextMap<json>& arrays, std::string&& sale) {
  auto [it, added] = arrays.try_emplace(std::move(sale), json::array());
  return it->second;
}

Rows read_rows(sqlite::Connection& db, std::string_view store) {
  Rows rows;
  each_row(db, store, local_sales_sql, local_sale_columns, [&](std::vector<sqlite::ColumnValue>& v) {
    rows.local_sales.try_emplace(take<std::string>(v[0]),
                                 LocalSale{take<std::string>(v[1]), take<std::string>(v[2]), take<std::int64_t>(v[3]),
                                           take<std::optional<std::string>>(v[4]), take<std::string>(v[5])});
  });
  each_row(db, store, sale_movements_sql, sale_movement_columns, [&](std::vector<sqlite::ColumnValue>& v) {
    // Only the first of a sale counts.
    rows.movements.try_emplace(take<std::string>(v[0]), SaleMovement{take<std::string>(v[1]), take<std::string>(v[2])});
  });
  each_row(db, store, local_items_sql, local_item_columns, [&](std::vector<sqlite::ColumnValue>& v) {
    array_of(rows.items, take<std::string>(v[0]))
        .push_back(sale_json::local_sale_item_view(take<std::string>(v[1]), take<std::string>(v[2]),
                                                   take<std::int64_t>(v[3]), take<std::int64_t>(v[4]),
                                                   take<std::int64_t>(v[5]), take<std::string>(v[6]),
                                                   take<std::optional<std::string>>(v[7]), take<std::string>(v[8])));
  });
  each_row(db, store, local_payments_sql, local_payment_columns, [&](std::vector<sqlite::ColumnValue>& v) {
    array_of(rows.payments, take<std::string>(v[0]))
        .push_back(
            sale_json::sale_payment_view(take<std::string>(v[1]), take<std::int64_t>(v[2]), take<std::int64_t>(v[3])));
  });
  for (auto& sale : cash::sales_waiting_for_opening(db, store)) rows.waiting_for_opening.insert(std::move(sale));
  for (auto& [sale, number] : commercial_numbers::read_commercial_numbers(db, store, "sale")) {
    rows.numbers.emplace(std::move(sale), number);
  }
  return rows;
}

json take_array(text_keys::TextMap<json>& arrays, const std::string& sale) {
  auto found = arrays.find(sale);
  if (found == arrays.end()) return json::array();
  return std::move(found->second);
}

json local_view(Rows& rows, const offline_sales::LocalSaleStatus& sale) {
  // The listing read this terminal's sales in the same snapshot, so each has its row.
  const auto found = rows.local_sales.find(sale.id);
  if (found == rows.local_sales.end()) throw sqlite::NoRows();
  const LocalSale& local = found->second;
  return {{"id", sale.id},
          {"status", "completed"},
          {"sync_status", sale.status},
          {"sync_error", sale.error_code ? json(*sale.error_code) : json(nullptr)},
          {"occurred_at", sale.created_at},
          {"operator_id", local.operator_id},
          {"total_discount_cents", local.total_discount_cents},
          {"total_cents", sale.total_cents},
          {"notes", local.notes},
          {"sale_items", take_array(rows.items, sale.id)},
          {"payments", take_array(rows.payments, sale.id)}};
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

void enrich(const Rows& rows, json& view) {
  const std::string& id = view["id"].get_ref<const std::string&>();
  json session = nullptr;
  json terminal = nullptr;
  if (auto movement = rows.movements.find(id); movement != rows.movements.end()) {
    session = movement->second.session_id;
    terminal = movement->second.terminal_id;
  } else if (auto local = rows.local_sales.find(id); local != rows.local_sales.end()) {
    if (local->second.cash_session_id) session = *local->second.cash_session_id;
    terminal = local->second.terminal_id;
  }
  json wait = nullptr;
  if (const auto& sync = view["sync_status"]; sync == "pending" || sync == "syncing") {
    if (rows.waiting_for_opening.contains(id)) wait = cash::opening_not_confirmed;
  }
  const auto number = rows.numbers.find(id);
  view["commercial_number"] = number != rows.numbers.end() ? json(number->second) : json(nullptr);
  view["sync_wait_reason"] = std::move(wait);
  view["cash_session_id"] = std::move(session);
  view["terminal_id"] = std::move(terminal);
  if (auto it = view.find("customer_id"); it != view.end() && it->is_string()) {
    *it = rows.customers.find(it->get_ref<const std::string&>())->second;
  }
}

// Where a view comes from: a local sale of the listing (with the head over it, if any) or a head
// alone.
struct Source {
  const std::string* occurred_at;
  const std::string* id;
  const offline_sales::LocalSaleStatus* local = nullptr;
  const cloud_rows::Head* head = nullptr;
};

// `occurred_at` descending, then `id` descending, both as bytes.
bool newer_first(const Source& a, const Source& b) {
  if (*a.occurred_at != *b.occurred_at) return *a.occurred_at > *b.occurred_at;
  return *a.id > *b.id;
}

}  // namespace

void each_sale_view(sqlite::Connection& db, std::string_view store, const std::function<void(json& view)>& each) {
  // The local sale listing answers its own refusals before any statement of ours runs.
  const auto locals = offline_sales::list_terminal_local_sales(db, store);
  sqlite::errors_as_failure([&] {
    Rows rows = read_rows(db, store);
    std::vector<Source> sources;
    sources.reserve(locals.size());
    text_keys::TextMap<std::size_t> local_at;
    for (const auto& sale : locals) {
      // The listing read this terminal's sales in the same snapshot, so each has its row.
      if (!rows.local_sales.contains(sale.id)) throw sqlite::NoRows();
      local_at.emplace(sale.id, sources.size());
      sources.push_back({&sale.created_at, &sale.id, &sale});
    }

    std::vector<std::string> entities;
    {
      auto listed = db.prepare(sale_heads_sql);
      listed.bind_all(store);
      while (listed.step()) {
        entities.push_back(take<std::string>(sqlite::read_current_row(listed, sale_head_columns)[0]));
      }
    }
    std::vector<cloud_rows::Head> heads;
    heads.reserve(entities.size());
    for (const auto& entity : entities) heads.push_back(pdv_operations::read_pdv_head(db, store, "sale", entity));
    for (std::size_t i = 0; i < heads.size(); ++i) {
      const auto& head = heads[i];
      if (auto found = local_at.find(entities[i]); found != local_at.end()) {
        sources[found->second].head = &head;
      } else {
        sources.push_back({&head.document.occurred_at, &entities[i], nullptr, &head});
      }
    }
    // A head's customer shows as the one it stands for.
    for (const auto& head : heads) {
      if (const auto& customer = head.document.customer_id; customer && !rows.customers.contains(*customer)) {
        rows.customers.emplace(*customer, customer_data::resolve_customer_alias(db, store, *customer));
      }
    }

    std::stable_sort(sources.begin(), sources.end(), newer_first);
    for (const auto& source : sources) {
      json view;
      if (source.local) {
        view = local_view(rows, *source.local);
      } else {
        view = {{"id", *source.id},
                {"occurred_at", source.head->document.occurred_at},
                {"operator_id", source.head->document.sale_operator_id}};
      }
      if (source.head) apply_head(view, *source.head);
      enrich(rows, view);
      each(view);
    }
  });
}

json list_sale_views(sqlite::Connection& db, std::string_view store) {
  json views = json::array();
  each_sale_view(db, store, [&](json& view) { views.push_back(std::move(view)); });
  return views;
}

}  // namespace vexul::sale_read_model
