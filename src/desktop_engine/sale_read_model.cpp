#include "desktop_engine/sale_read_model.h"

#include "cash/cash_opening_confirmation.h"
#include "customers/customer_data.h"
#include "desktop_engine/sale_json.h"
#include "documents/document.h"
#include "pdv/local_sale_status.h"
#include "pdv_store/commercial_numbers.h"
#include "pdv_store/pdv_heads.h"
#include "storage/catalog_tables.h"
#include "support/failure.h"
#include "support/read_ahead.h"
#include "support/single_row.h"
#include "support/text_keys.h"
#include "support/uuid.h"

#include <algorithm>
#include <array>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace vexul::sale_read_model {

using nlohmann::json;
using sqlite::ColumnKind;

namespace {

// Each statement reads what every view of the call needs at once; the views then take it from
// memory, so the listing costs a few passes over the tables whatever the number of sales.

// Every local sale of the store, of any terminal: a head over another terminal's local sale takes
// its session and terminal from it. Read straight from the table: through its key's index every
// row would be looked up in the table once more.
constexpr std::string_view local_sales_sql =
    "SELECT id,operator_id,notes,total_discount_cents,cash_session_id,terminal_id FROM local_sales NOT INDEXED WHERE "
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

// The same lines without their product's name, and every product's name of the store: a name
// found in memory costs less than a search of the products' key for every line.
constexpr std::string_view local_items_alone_sql =
    "SELECT i.sale_id,i.id,i.product_id,i.quantity_milliunits,i.unit_price_cents,i.discount_cents,i.notes,NULL,"
    "i.unit FROM local_sale_items i WHERE i.establishment_id=?1 ORDER BY i.sale_id,i.id";
constexpr std::string_view product_names_sql = "SELECT id,name FROM products WHERE establishment_id=?1";

constexpr std::string_view local_payments_sql =
    "SELECT sale_id,method,amount_cents,tendered_cents FROM local_payments WHERE establishment_id=?1 ORDER BY "
    "sale_id,id";
constexpr std::array<ColumnKind, 4> local_payment_columns = {ColumnKind::text, ColumnKind::text, ColumnKind::integer,
                                                             ColumnKind::integer};

constexpr std::string_view sale_heads_sql =
    "SELECT entity_id FROM pdv_heads WHERE establishment_id=?1 AND entity_kind='sale'";
constexpr std::array<ColumnKind, 1> sale_head_columns = {ColumnKind::text};

// The same reads narrowed to one sale (?2), through their keys and indexes: a sale's own view.
constexpr std::string_view one_local_sale_sql =
    "SELECT id,operator_id,notes,total_discount_cents,cash_session_id,terminal_id FROM local_sales WHERE "
    "establishment_id=?1 AND id=?2";
constexpr std::string_view one_sale_movements_sql =
    "SELECT sale_id,session_id,terminal_id FROM cash_movements WHERE establishment_id=?1 AND kind='sale' AND "
    "sale_id=?2 ORDER BY occurred_at,id";
constexpr std::string_view one_local_items_sql =
    "SELECT i.sale_id,i.id,i.product_id,i.quantity_milliunits,i.unit_price_cents,i.discount_cents,i.notes,p.name,"
    "i.unit FROM local_sale_items i LEFT JOIN products p ON p.establishment_id=i.establishment_id AND "
    "p.id=i.product_id WHERE i.establishment_id=?1 AND i.sale_id=?2 ORDER BY i.id";
constexpr std::string_view one_local_payments_sql =
    "SELECT sale_id,method,amount_cents,tendered_cents FROM local_payments WHERE establishment_id=?1 AND sale_id=?2 "
    "ORDER BY id";
constexpr std::string_view one_sale_head_sql =
    "SELECT entity_id FROM pdv_heads WHERE establishment_id=?1 AND entity_kind='sale' AND entity_id=?2";
constexpr std::string_view one_commercial_number_sql =
    "SELECT entity_id,number FROM commercial_numbers WHERE establishment_id=?1 AND entity_kind='sale' AND "
    "entity_id=?2";
constexpr std::array<ColumnKind, 2> commercial_number_columns = {ColumnKind::text, ColumnKind::integer};
// This terminal's local sale as its listing reads it (offline_sales::list_terminal_local_sales).
constexpr std::string_view one_terminal_sale_sql =
    "SELECT s.id,c.display_state,s.total_cents,s.created_at,COALESCE(c.last_error,s.error_code),c.excluded FROM "
    "local_sales s JOIN local_sale_sync_control c ON c.establishment_id=s.establishment_id AND c.operation_id=s.id "
    "WHERE s.establishment_id=?1 AND s.id=?2 AND s.terminal_id=?3";
constexpr std::array<ColumnKind, 6> terminal_sale_columns = {ColumnKind::text,         ColumnKind::text,
                                                             ColumnKind::integer,      ColumnKind::text,
                                                             ColumnKind::text_or_null, ColumnKind::integer};

// Which sales a read takes: all the store's, or one.
using Only = std::optional<std::string_view>;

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

// How a local sale's items and payments are kept: as values for a list, or as the text of an
// answer (a DOM per line costs more than the whole rest of the view).
enum class Form { value, text };

// What the statements above read of one sale id, kept together: a view looks its sale up once.
struct SaleRows {
  std::optional<LocalSale> local;
  std::optional<SaleMovement> movement;  // its first sale movement
  // The text form: its items and payments, written one after the other with their commas (kept
  // in the rows' texts).
  std::string_view item_text;
  std::string_view payment_text;
  bool waiting_for_opening = false;
  std::optional<std::int64_t> number;
};

// The texts of the sales' items and payments: each sale's kept whole in one of a few large blocks,
// instead of a string of its own grown line by line.
class Texts {
 public:
  // Adds `member` to a sale's `text` (empty, or one this made), after a comma.
  void add(std::string_view& text, std::string_view member) {
    const std::size_t grown = text.size() + (text.empty() ? 0 : 1) + member.size();
    std::string* block = blocks_.empty() ? nullptr : &blocks_.back();
    // A sale's lines come together: its text is then the last thing written, and grows in place.
    bool at_end = block && !text.empty() && text.data() + text.size() == block->data() + block->size();
    if (!block || block->capacity() - block->size() < (at_end ? grown - text.size() : grown)) {
      block = &blocks_.emplace_back();
      block->reserve(std::max(block_size, grown));
      at_end = false;
    }
    const char* start = at_end ? text.data() : block->data() + block->size();
    if (!at_end) block->append(text);
    if (!text.empty()) *block += ',';
    block->append(member);
    text = std::string_view(start, grown);
  }

 private:
  static constexpr std::size_t block_size = std::size_t{4} << 20;
  std::deque<std::string> blocks_;  // never moves a block, nor grows one past its room
};

struct Rows {
  text_keys::TextMap<SaleRows> sales;
  Texts texts;
  // The value form: each sale's items and payments.
  text_keys::TextMap<json> items;
  text_keys::TextMap<json> payments;
  text_keys::TextMap<std::string> customers;  // each head's customer, resolved
};

SaleRows& rows_of(Rows& rows, std::string&& sale) { return rows.sales.try_emplace(std::move(sale)).first->second; }

const SaleRows* rows_of(const Rows& rows, const std::string& sale) {
  const auto found = rows.sales.find(sale);
  return found != rows.sales.end() ? &found->second : nullptr;
}

// Runs `sql` with the store bound and hands each row, read as `columns`, to `take`.
template <std::size_t N, class Take>
void each_row(sqlite::Connection& db, std::string_view store, std::string_view sql,
              const std::array<ColumnKind, N>& columns, Take take, Only only = std::nullopt) {
  auto rows = db.prepare(sql);
  if (only) {
    rows.bind_all(store, *only);
  } else {
    rows.bind_all(store);
  }
  while (rows.step()) {
    auto v = sqlite::read_current_row(rows, columns);
    take(v);
  }
}

// One column of the current row as read_current_row reads it, with its failures, but in place: a
// text stays valid until the statement steps.
struct InPlace {
  std::string_view text;
  std::int64_t integer = 0;
  bool null = false;
};

template <std::size_t N>
std::array<InPlace, N> read_in_place(const sqlite::Statement& rows, const std::array<ColumnKind, N>& columns) {
  std::array<InPlace, N> values;
  for (std::size_t i = 0; i < N; ++i) {
    const int index = static_cast<int>(i);
    switch (columns[i]) {
      case ColumnKind::text: values[i].text = sqlite::read_text_in_place(rows, index); break;
      case ColumnKind::text_or_null:
        if (rows.column_type(index) == SQLITE_NULL) {
          values[i].null = true;
        } else {
          values[i].text = sqlite::read_text_in_place(rows, index);
        }
        break;
      default: values[i].integer = std::get<std::int64_t>(sqlite::read_column(rows, index, columns[i])); break;
    }
  }
  return values;
}

// Runs `sql` with the store bound and hands each row, read in place as `columns`, to `take`.
template <std::size_t N, class Take>
void each_row_in_place(sqlite::Connection& db, std::string_view store, std::string_view sql,
                       const std::array<ColumnKind, N>& columns, Take take, Only only = std::nullopt) {
  auto rows = db.prepare(sql);
  if (only) {
    rows.bind_all(store, *only);
  } else {
    rows.bind_all(store);
  }
  while (rows.step()) take(read_in_place(rows, columns));
}

// The rows of a stream ordered by sale come in a block per sale: the block's entry is looked up once.
class SaleBlocks {
 public:
  explicit SaleBlocks(Rows& rows) : rows_(rows) {}
  SaleRows& of(std::string_view sale) {
    if (!current_ || sale != *current_) {
      auto found = rows_.sales.find(sale);
      if (found == rows_.sales.end()) found = rows_.sales.try_emplace(std::string(sale)).first;
      current_ = &found->first;
      rows_of_current_ = &found->second;
    }
    return *rows_of_current_;
  }

 private:
  Rows& rows_;
  const std::string* current_ = nullptr;
  SaleRows* rows_of_current_ = nullptr;
};

// Every product's name of the store by its id, when each is a text the items' read takes as it
// is; none when one is not (the items are then read with their join, and its failures).
std::optional<text_keys::TextMap<std::string>> product_names(sqlite::Connection& db, std::string_view store) {
  auto rows = db.prepare(product_names_sql);
  rows.bind_all(store);
  text_keys::TextMap<std::string> names;
  while (rows.step()) {
    try {
      // The checks of the read with the join, on every name: the line's name is then never refused.
      const std::string_view id = sqlite::read_text_in_place(rows, 0);
      names.emplace(id, sqlite::read_text_in_place(rows, 1));
    } catch (const sqlite::Error&) {
      return std::nullopt;
    }
  }
  return names;
}

// The rows of a sale come in a block, in id order: each block becomes the sale's array.
json& array_of(text_keys::TextMap<json>& arrays, std::string&& sale) {
  auto [it, added] = arrays.try_emplace(std::move(sale), json::array());
  return it->second;
}

// The sales a head stands over, whose view shows the head's lines and payments, never their own:
// the text of those is not made, though each row is still read and checked. Their ids are taken
// as bytes: one the head listing cannot read refuses the whole list anyway.
text_keys::TextMap<char> sales_with_heads(sqlite::Connection& db, std::string_view store) {
  auto rows = db.prepare(sale_heads_sql);
  rows.bind_all(store);
  text_keys::TextMap<char> ids;
  while (rows.step()) {
    const auto* bytes = static_cast<const char*>(sqlite3_column_blob(rows.handle(), 0));
    ids.emplace(std::string(bytes ? bytes : "", static_cast<std::size_t>(sqlite3_column_bytes(rows.handle(), 0))), 0);
  }
  return ids;
}

// `lines_shown` false: the sale of `only` has a head, whose lines and payments its view shows; its
// own are read and checked, never made.
Rows read_rows(sqlite::Connection& db, std::string_view store, Form form, Only only = std::nullopt,
               bool lines_shown = true) {
  Rows rows;
  const auto sql = [&](std::string_view all, std::string_view one) { return only ? one : all; };
  each_row_in_place(
      db, store, sql(local_sales_sql, one_local_sale_sql), local_sale_columns,
      [&](const std::array<InPlace, 6>& v) {
        auto found = rows.sales.find(v[0].text);
        if (found == rows.sales.end()) found = rows.sales.try_emplace(std::string(v[0].text)).first;
        auto& local = found->second.local;
        if (!local) {
          local = LocalSale{std::string(v[1].text), std::string(v[2].text), v[3].integer,
                            v[4].null ? std::nullopt : std::optional<std::string>(v[4].text), std::string(v[5].text)};
        }
      },
      only);
  {
    SaleBlocks blocks(rows);
    each_row_in_place(
        db, store, sql(sale_movements_sql, one_sale_movements_sql), sale_movement_columns,
        [&](const std::array<InPlace, 3>& v) {
          // Only the first of a sale counts.
          auto& movement = blocks.of(v[0].text).movement;
          if (!movement) movement = SaleMovement{std::string(v[1].text), std::string(v[2].text)};
        },
        only);
  }
  if (form == Form::text) {
    const auto names = product_names(db, store);
    const auto headed = sales_with_heads(db, store);
    SaleBlocks blocks(rows);
    // Each line is written here first, then added to its sale's text.
    std::string line;
    json_writer::Writer out(line);
    std::optional<std::string_view> name;
    each_row_in_place(db, store, names ? local_items_alone_sql : local_items_sql, local_item_columns,
                      [&](const std::array<InPlace, 9>& v) {
                        if (headed.contains(v[0].text)) return;  // read and checked, never shown
                        line.clear();
                        name.reset();
                        if (names) {
                          if (const auto found = names->find(v[2].text); found != names->end()) name = found->second;
                        } else if (!v[7].null) {
                          name = v[7].text;
                        }
                        sale_json::write_local_sale_item(out, v[1].text, v[2].text, v[3].integer, v[4].integer,
                                                         v[5].integer, v[6].text, name, v[8].text);
                        rows.texts.add(blocks.of(v[0].text).item_text, line);
                      });
    SaleBlocks payment_blocks(rows);
    each_row_in_place(db, store, local_payments_sql, local_payment_columns, [&](const std::array<InPlace, 4>& v) {
      if (headed.contains(v[0].text)) return;
      line.clear();
      sale_json::write_sale_payment(out, v[1].text, v[2].integer, v[3].integer);
      rows.texts.add(payment_blocks.of(v[0].text).payment_text, line);
    });
  } else if (!lines_shown) {
    const auto checked = [](const auto&) {};
    each_row_in_place(db, store, one_local_items_sql, local_item_columns, checked, only);
    each_row_in_place(db, store, one_local_payments_sql, local_payment_columns, checked, only);
  } else {
    each_row(
        db, store, sql(local_items_sql, one_local_items_sql), local_item_columns,
        [&](std::vector<sqlite::ColumnValue>& v) {
          array_of(rows.items, take<std::string>(v[0]))
              .push_back(sale_json::local_sale_item_view(
                  take<std::string>(v[1]), take<std::string>(v[2]), take<std::int64_t>(v[3]), take<std::int64_t>(v[4]),
                  take<std::int64_t>(v[5]), take<std::string>(v[6]), take<std::optional<std::string>>(v[7]),
                  take<std::string>(v[8])));
        },
        only);
    each_row(
        db, store, sql(local_payments_sql, one_local_payments_sql), local_payment_columns,
        [&](std::vector<sqlite::ColumnValue>& v) {
          array_of(rows.payments, take<std::string>(v[0]))
              .push_back(sale_json::sale_payment_view(take<std::string>(v[1]), take<std::int64_t>(v[2]),
                                                      take<std::int64_t>(v[3])));
        },
        only);
  }
  if (only) {
    if (cash::cash_opening_confirmation_state(db, store, *only))
      rows_of(rows, std::string(*only)).waiting_for_opening = true;
    each_row(
        db, store, one_commercial_number_sql, commercial_number_columns,
        [&](std::vector<sqlite::ColumnValue>& v) {
          auto& kept = rows_of(rows, take<std::string>(v[0])).number;
          if (!kept) kept = take<std::int64_t>(v[1]);
        },
        only);
    return rows;
  }
  for (auto& sale : cash::sales_waiting_for_opening(db, store))
    rows_of(rows, std::move(sale)).waiting_for_opening = true;
  for (auto& [sale, number] : commercial_numbers::read_commercial_numbers(db, store, "sale")) {
    auto& kept = rows_of(rows, std::move(sale)).number;
    if (!kept) kept = number;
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
  const SaleRows* found = rows_of(std::as_const(rows), sale.id);
  if (!found || !found->local) throw sqlite::NoRows();
  const LocalSale& local = *found->local;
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

// A sale's session and terminal: its first sale movement's, else its local sale's; null when absent.
struct Placing {
  const std::string* session = nullptr;
  const std::string* terminal = nullptr;
};

Placing placing_of(const SaleRows* sale) {
  if (!sale) return {};
  if (const auto& movement = sale->movement) return {&movement->session_id, &movement->terminal_id};
  if (const auto& local = sale->local) {
    const auto& session = local->cash_session_id;
    return {session ? &*session : nullptr, &local->terminal_id};
  }
  return {};
}

bool waits_for_opening(const SaleRows* sale, std::string_view sync_status) {
  return (sync_status == "pending" || sync_status == "syncing") && sale && sale->waiting_for_opening;
}

const std::int64_t* commercial_number_of(const SaleRows* sale) {
  return sale && sale->number ? &*sale->number : nullptr;
}

json text_or_null(const std::string* text) { return text ? json(*text) : json(nullptr); }

void enrich(const Rows& rows, json& view) {
  const SaleRows* sale = rows_of(rows, view["id"].get_ref<const std::string&>());
  const Placing placing = placing_of(sale);
  const auto& sync = view["sync_status"];
  const bool waits = sync.is_string() && waits_for_opening(sale, sync.get_ref<const std::string&>());
  const std::int64_t* number = commercial_number_of(sale);
  view["commercial_number"] = number ? json(*number) : json(nullptr);
  view["sync_wait_reason"] = waits ? json(cash::opening_not_confirmed) : json(nullptr);
  view["cash_session_id"] = text_or_null(placing.session);
  view["terminal_id"] = text_or_null(placing.terminal);
  if (auto it = view.find("customer_id"); it != view.end() && it->is_string()) {
    *it = rows.customers.find(it->get_ref<const std::string&>())->second;
  }
}

void string_or_null(json_writer::Writer& out, const std::string* text) {
  if (text) {
    out.string(*text);
  } else {
    out.null();
  }
}

void integer_or_null(json_writer::Writer& out, const std::int64_t* number) {
  if (number) {
    out.integer(*number);
  } else {
    out.null();
  }
}

void wait_reason(json_writer::Writer& out, bool waits) {
  if (waits) {
    out.string(cash::opening_not_confirmed);
  } else {
    out.null();
  }
}

void array_text(json_writer::Writer& out, std::string_view members) {
  out.begin_array();
  out.raw(members);
  out.end_array();
}

// The view local_view and enrich make of a local sale without a head, written as its dump writes it.
void write_local_view(json_writer::Writer& out, const SaleRows& rows_of_sale,
                      const offline_sales::LocalSaleStatus& sale, bool excluded) {
  const LocalSale& local = *rows_of_sale.local;
  const Placing placing = placing_of(&rows_of_sale);
  const std::int64_t* number = commercial_number_of(&rows_of_sale);
  out.begin_object();
  out.key("cash_session_id");
  string_or_null(out, placing.session);
  out.key("commercial_number");
  integer_or_null(out, number);
  out.key("id");
  out.string(sale.id);
  out.key("notes");
  out.string(local.notes);
  out.key("occurred_at");
  out.string(sale.created_at);
  out.key("operator_id");
  out.string(local.operator_id);
  out.key("payments");
  array_text(out, rows_of_sale.payment_text);
  out.key("sale_items");
  array_text(out, rows_of_sale.item_text);
  out.key("status");
  out.string("completed");
  out.key("sync_error");
  string_or_null(out, sale.error_code ? &*sale.error_code : nullptr);
  out.key("sync_status");
  out.string(excluded ? "excluded" : sale.status);
  out.key("sync_wait_reason");
  wait_reason(out, waits_for_opening(&rows_of_sale, sale.status));
  out.key("terminal_id");
  string_or_null(out, placing.terminal);
  out.key("total_cents");
  out.integer(sale.total_cents);
  out.key("total_discount_cents");
  out.integer(local.total_discount_cents);
  out.end_object();
}

// Where a view comes from: a local sale of the listing (with the head over it, if any) or a head
// alone.
struct Source {
  const std::string* occurred_at;
  const std::string* id;
  const offline_sales::LocalSaleStatus* local = nullptr;
  const cloud_rows::Head* head = nullptr;
  const SaleRows* rows = nullptr;  // a local sale's rows
};

// `occurred_at` descending, then `id` descending, both as bytes.
bool newer_first(const Source& a, const Source& b) {
  if (*a.occurred_at != *b.occurred_at) return *a.occurred_at > *b.occurred_at;
  return *a.id > *b.id;
}

// The view view_of makes of a sale with a head (over a local sale or alone), written as its dump
// writes it: a head's views are most of a large history, and a value of each costs more than the
// text itself.
void write_headed_view(json_writer::Writer& out, const Rows& rows, const Source& source, bool excluded) {
  const cloud_rows::Head& head = *source.head;
  const document::Document& d = head.document;
  const SaleRows* sale = rows_of(rows, *source.id);
  const LocalSale* local = nullptr;
  if (source.local) {
    if (!sale || !sale->local) throw sqlite::NoRows();  // as local_view
    local = &*sale->local;
  }
  const Placing placing = placing_of(sale);
  const std::int64_t* number = commercial_number_of(sale);
  out.begin_object();
  out.key("cancellation_reason");
  out.string(d.cancellation_reason);
  out.key("cash_session_id");
  string_or_null(out, placing.session);
  out.key("commercial_number");
  integer_or_null(out, number);
  out.key("custom_fields");
  out.begin_array();
  for (const auto& field : d.custom_fields) {
    out.begin_object();
    out.key("key");
    out.string(field.key);
    out.key("kind");
    out.string(field.kind);
    out.key("label");
    out.string(field.label);
    out.key("value");
    out.string(field.value);
    out.end_object();
  }
  out.end_array();
  out.key("customer");
  out.string(d.customer);
  out.key("customer_id");
  string_or_null(out, d.customer_id ? &rows.customers.find(*d.customer_id)->second : nullptr);
  out.key("id");
  out.string(*source.id);
  out.key("motorcycle");
  out.string(d.motorcycle);
  out.key("notes");
  out.string(d.notes);
  out.key("occurred_at");
  out.string(source.local ? source.local->created_at : d.occurred_at);
  out.key("operator_id");
  out.string(local ? local->operator_id : d.sale_operator_id);
  out.key("payments");
  out.begin_array();
  for (const auto& payment : d.payments) {
    sale_json::write_sale_payment(out, payment.method, payment.amount_cents, payment.tendered_cents);
  }
  out.end_array();
  out.key("plate");
  out.string(d.plate);
  out.key("revision");
  out.integer(head.revision);
  out.key("sale_items");
  out.begin_array();
  for (const auto& item : d.items) sale_json::write_sale_item(out, item);
  out.end_array();
  out.key("seller_commission_bps");
  out.integer(d.seller_commission_bps);
  out.key("seller_id");
  string_or_null(out, d.seller_id ? &*d.seller_id : nullptr);
  out.key("seller_name");
  out.string(d.seller_name);
  out.key("status");
  out.string(d.status);
  out.key("sync_error");
  string_or_null(out, head.sync_error ? &*head.sync_error : nullptr);
  out.key("sync_status");
  out.string(excluded ? "excluded" : head.sync_status);
  out.key("sync_wait_reason");
  wait_reason(out, waits_for_opening(sale, head.sync_status));
  out.key("terminal_id");
  string_or_null(out, placing.terminal);
  out.key("total_cents");
  out.integer(d.total_cents);
  out.key("total_discount_cents");
  out.integer(d.total_discount_cents);
  out.end_object();
}

}  // namespace

// Everything the views are made of, read at once; `sources` points into the rest, so it never moves.
struct Sources {
  std::vector<offline_sales::LocalSaleStatus> locals;
  Rows rows;
  std::vector<std::string> entities;
  std::vector<cloud_rows::Head> heads;
  std::vector<Source> sources;  // newest first
};

namespace {

// The sale heads of `entities`, listed in the table's order, each as read_pdv_head reads it and
// with its refusals in the same order: their rows are read in one pass, their documents made by two
// threads (the parse is most of a head's cost), and each is then finished in order.
constexpr std::string_view sale_head_rows_sql =
    "SELECT revision,document FROM pdv_heads WHERE establishment_id=?1 AND entity_kind='sale'";
constexpr std::array<ColumnKind, 2> sale_head_row_columns = {ColumnKind::integer, ColumnKind::text};
constexpr std::size_t heads_for_two_threads = 32;
constexpr std::string_view unsynced_sale_operations_sql =
    "SELECT entity_id FROM pdv_operations WHERE establishment_id=?1 AND entity_kind='sale' AND state "
    "IN('conflict','error','pending','syncing')";
constexpr std::string_view unsynced_quote_conversions_sql =
    "SELECT operation_id FROM pdv_operations WHERE establishment_id=?1 AND state IN('conflict','error','pending',"
    "'syncing') AND action IN('quote_order','quote_sale') LIMIT 1";
constexpr std::string_view unsynced_local_sales_sql =
    "SELECT operation_id FROM local_sale_sync_control WHERE establishment_id=?1 AND display_state<>'synced'";

struct HeadRow {
  std::int64_t revision = 0;
  std::string text;
  document::Document document;
  std::exception_ptr failed;  // what reading or making it threw
};

void read_sale_heads(sqlite::Connection& db, std::string_view store, const std::vector<std::string>& entities,
                     std::vector<cloud_rows::Head>& heads) {
  std::vector<HeadRow> rows(entities.size());
  {
    auto listed = db.prepare(sale_head_rows_sql);
    listed.bind_all(store);
    for (auto& row : rows) {
      if (!listed.step()) throw sqlite::NoRows();  // the same snapshot listed them
      try {
        auto v = sqlite::read_current_row(listed, sale_head_row_columns);
        row.revision = std::get<std::int64_t>(v[0]);
        row.text = take<std::string>(v[1]);
      } catch (...) {
        row.failed = std::current_exception();
      }
    }
  }
  const auto make = [&rows](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      auto& row = rows[i];
      if (row.failed) continue;
      try {
        row.document = document::stored_document_from_text(row.text);
      } catch (...) {
        row.failed = std::current_exception();
      }
      std::string().swap(row.text);
    }
  };
  if (rows.size() < heads_for_two_threads) {
    make(0, rows.size());
  } else {
    const std::size_t half = rows.size() / 2;
    std::thread second;
    try {
      second = std::thread(make, half, rows.size());
    } catch (const std::system_error&) {
      make(half, rows.size());  // no thread to be had: this one makes them all
    }
    make(0, half);
    if (second.joinable()) second.join();
  }
  // Which of a head's other reads can find a row: only those are made for it. The ids are taken as
  // bytes, a superset of those the reads' own comparisons match.
  const auto ids_of = [&](std::string_view sql) {
    auto listed = db.prepare(sql);
    listed.bind_all(store);
    text_keys::TextMap<char> ids;
    while (listed.step()) {
      const auto* bytes = static_cast<const char*>(sqlite3_column_blob(listed.handle(), 0));
      ids.emplace(std::string(bytes ? bytes : "", static_cast<std::size_t>(sqlite3_column_bytes(listed.handle(), 0))),
                  0);
    }
    return ids;
  };
  const auto unsynced = ids_of(unsynced_sale_operations_sql);
  const auto local_unsynced = ids_of(unsynced_local_sales_sql);
  const bool no_conversions = ids_of(unsynced_quote_conversions_sql).empty();
  heads.reserve(entities.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (!uuid::is_uuid(entities[i])) throw Failure("Identificador inválido");
    if (rows[i].failed) std::rethrow_exception(rows[i].failed);
    cloud_rows::Head head;
    head.entity_kind = "sale";
    head.entity_id = entities[i];
    head.revision = rows[i].revision;
    head.document = std::move(rows[i].document);
    // The commercial number is the listing's own (read with the rest of the rows, and checked there).
    pdv_operations::finish_pdv_head(db, store, head,
                                    {.no_own_unsynced = !unsynced.contains(entities[i]),
                                     .no_conversions = no_conversions,
                                     .no_local_sale_state = !local_unsynced.contains(entities[i]),
                                     .no_commercial_number = true});
    heads.push_back(std::move(head));
  }
}

std::unique_ptr<Sources> read_sources(sqlite::Connection& db, std::string_view store, Form form) {
  auto read = std::make_unique<Sources>();
  // The local sale listing answers its own refusals before any statement of ours runs.
  read->locals = offline_sales::list_terminal_local_sales(db, store);
  sqlite::errors_as_failure([&] {
    const auto& locals = read->locals;
    Rows& rows = read->rows = read_rows(db, store, form);
    auto& sources = read->sources;
    sources.reserve(locals.size());
    text_keys::TextMap<std::size_t> local_at;
    for (const auto& sale : locals) {
      // The listing read this terminal's sales in the same snapshot, so each has its row.
      const SaleRows* found = rows_of(std::as_const(rows), sale.id);
      if (!found || !found->local) throw sqlite::NoRows();
      local_at.emplace(sale.id, sources.size());
      sources.push_back({&sale.created_at, &sale.id, &sale, nullptr, found});
    }

    auto& entities = read->entities;
    {
      auto listed = db.prepare(sale_heads_sql);
      listed.bind_all(store);
      while (listed.step()) {
        entities.push_back(take<std::string>(sqlite::read_current_row(listed, sale_head_columns)[0]));
      }
    }
    auto& heads = read->heads;
    heads.reserve(entities.size());
    read_sale_heads(db, store, entities, heads);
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
  });
  return read;
}

// What read_sources reads of one sale, without the listing's refusals (the caller answers them):
// the history's view of `id` made from it is the one the whole read makes.
std::unique_ptr<Sources> read_one(sqlite::Connection& db, std::string_view store, std::string_view id) {
  auto read = std::make_unique<Sources>();
  sqlite::errors_as_failure([&] {
    const std::string terminal = catalog::read_installation_id(db);
    {
      auto listed = db.prepare(one_terminal_sale_sql);
      listed.bind_all(store, id, terminal);
      if (listed.step()) {
        auto v = sqlite::read_current_row(listed, terminal_sale_columns);
        read->locals.push_back({take<std::string>(v[0]), take<std::string>(v[1]), std::get<std::int64_t>(v[2]),
                                take<std::string>(v[3]), take<std::optional<std::string>>(v[4]),
                                std::get<std::int64_t>(v[5]) == 1});
      }
    }
    // Whether the sale has a head decides which of its own rows are made; the head's row is read
    // after them, where its refusals have always come.
    auto head = db.prepare(one_sale_head_sql);
    head.bind_all(store, id);
    const bool headed = head.step();
    Rows& rows = read->rows = read_rows(db, store, Form::value, id, /*lines_shown=*/!headed);
    auto& sources = read->sources;
    for (const auto& sale : read->locals) {
      const SaleRows* found = rows_of(std::as_const(rows), sale.id);
      if (!found || !found->local) throw sqlite::NoRows();
      sources.push_back({&sale.created_at, &sale.id, &sale, nullptr, found});
    }
    if (headed) read->entities.push_back(take<std::string>(sqlite::read_current_row(head, sale_head_columns)[0]));
    head.reset();
    read->heads.reserve(read->entities.size());
    for (const auto& entity : read->entities) {
      const auto& head = read->heads.emplace_back(pdv_operations::read_pdv_head(db, store, "sale", entity));
      if (!sources.empty()) {
        sources.front().head = &head;
      } else {
        sources.push_back({&head.document.occurred_at, &entity, nullptr, &head});
      }
      if (const auto& customer = head.document.customer_id) {
        rows.customers.emplace(*customer, customer_data::resolve_customer_alias(db, store, *customer));
      }
    }
  });
  return read;
}

// What the history lists, in its order, kept by a connection and brought up to date by the sales
// that writes touched since (storage/sale_history_changes.h: plain-SQL triggers note each sale a
// write touched, by any client, or draw a new sale history mark after a write not tied to one
// sale): one sale's view, a page or a customer's sales are then read alone, and after a sale only
// that sale is read again. Each view's customer is kept as the customer history compares it: its
// "customer_id" when a text, and its "customer" (empty when none).
struct Listed {
  std::string occurred_at;
  std::string id;
  std::uint32_t customer = 0;  // in Index::customers
};

struct Index {
  std::vector<Listed> order;           // newest first
  text_keys::TextMap<std::string> at;  // each listed id's `occurred_at`
  std::vector<std::pair<std::optional<std::string>, std::string>> customers;
  text_keys::TextMap<std::uint32_t> customer_at;
};

// `occurred_at` descending, then `id` descending, both as bytes.
bool listed_before(const Listed& listed, std::string_view occurred_at, std::string_view id) {
  if (listed.occurred_at != occurred_at) return listed.occurred_at > occurred_at;
  return listed.id > id;
}

std::uint32_t customer_in(Index& index, const Sources& read, const Source& source) {
  std::optional<std::string> customer_id;
  std::string customer;
  if (source.head) {
    const auto& document = source.head->document;
    if (document.customer_id) customer_id = read.rows.customers.find(*document.customer_id)->second;
    customer = document.customer;
  }
  std::string key(customer_id ? "1" : "0");
  if (customer_id) key.append(*customer_id);
  key.push_back('\0');
  key.append(customer);
  auto [found, added] =
      index.customer_at.try_emplace(std::move(key), static_cast<std::uint32_t>(index.customers.size()));
  if (added) index.customers.emplace_back(std::move(customer_id), std::move(customer));
  return found->second;
}

std::shared_ptr<Index> index_of(const Sources& read) {
  auto index = std::make_shared<Index>();
  index->order.reserve(read.sources.size());
  index->at.reserve(read.sources.size());
  for (const auto& source : read.sources) {
    const std::uint32_t customer = customer_in(*index, read, source);
    index->at.emplace(*source.id, *source.occurred_at);
    index->order.push_back({*source.occurred_at, *source.id, customer});
  }
  return index;
}

// Takes `id` out of the index, then puts in its place the view that `read` (read_one's of that id)
// lists, if any.
void relist(Index& index, std::string_view id, const Sources& read) {
  if (const auto found = index.at.find(id); found != index.at.end()) {
    const auto place = std::partition_point(index.order.begin(), index.order.end(), [&](const Listed& listed) {
      return listed_before(listed, found->second, id);
    });
    if (place != index.order.end() && place->id == id) index.order.erase(place);
    index.at.erase(found);
  }
  if (read.sources.empty()) return;
  const Source& source = read.sources.front();
  const std::uint32_t customer = customer_in(index, read, source);
  const auto place = std::partition_point(index.order.begin(), index.order.end(), [&](const Listed& listed) {
    return listed_before(listed, *source.occurred_at, *source.id);
  });
  index.order.insert(place, {*source.occurred_at, *source.id, customer});
  index.at.emplace(*source.id, *source.occurred_at);
}

class KeptHistory final : public sqlite::ConnectionState {
 public:
  struct OfStore {
    std::string mark;
    std::int64_t sequence = 0;  // the last change the kept answer follows
    std::optional<std::string> refusal;
    std::shared_ptr<Index> index;
  };
  std::map<std::string, OfStore, std::less<>> stores;
};

// Up to this many stores are kept; past it they are read anew.
constexpr std::size_t kept_stores = 2;
// Past this many changed sales the history is read again whole: each sale read alone costs more
// than its share of the whole read.
constexpr std::size_t changes_read_alone = 2000;

// The file's mark and its last change's sequence; none in a file without them (read whole every
// time). Inside a transaction that may have written, what it wrote (notes and all) may still be
// undone: what is read there is answered but never kept.
struct Mark {
  std::string mark;
  std::int64_t sequence = 0;
  bool settled = true;
};

std::optional<Mark> mark_now(sqlite::Connection& db) {
  try {
    auto read = db.prepare(
        "SELECT hex(mark),coalesce((SELECT max(sequence) FROM sale_history_changes),0) FROM sale_history_mark");
    if (!read.step()) return std::nullopt;
    return Mark{read.column_text(0), sqlite3_column_int64(read.handle(), 1), !db.may_hold_unsettled_writes()};
  } catch (const sqlite::Error&) {
    return std::nullopt;
  }
}

void keep(sqlite::Connection& db, std::string_view store, const Mark& mark, std::optional<std::string> refusal,
          std::shared_ptr<Index> index) {
  auto& stores = db.state<KeptHistory>().stores;
  auto found = stores.find(store);
  if (found == stores.end()) {
    if (stores.size() >= kept_stores) stores.clear();
    found = stores.emplace(std::string(store), KeptHistory::OfStore{}).first;
  }
  found->second = {mark.mark, mark.sequence, std::move(refusal), std::move(index)};
}

// read_sources, keeping what it answered (its refusal, or the index of what it lists) under the
// mark and sequence read before it: a write after them is read again at the next read.
std::unique_ptr<Sources> read_sources_kept(sqlite::Connection& db, std::string_view store, Form form,
                                           std::shared_ptr<const Index>* index = nullptr) {
  const auto mark = mark_now(db);
  std::unique_ptr<Sources> read;
  try {
    read = read_sources(db, store, form);
  } catch (const Failure& refused) {
    if (mark && mark->settled) keep(db, store, *mark, std::string(refused.what()), nullptr);
    throw;
  }
  const bool kept = mark && mark->settled;
  if (kept || index) {
    auto made = index_of(*read);
    if (kept) keep(db, store, *mark, std::nullopt, made);
    if (index) *index = std::move(made);
  }
  return read;
}

// The sales of `store` noted after `sequence`, up to `at_most` (none past it), with the last
// sequence read; none also when one is named by a value that is not a text.
struct Changes {
  std::vector<std::string> sales;
  std::int64_t sequence = 0;
};

std::optional<Changes> changes_since(sqlite::Connection& db, std::string_view store, std::int64_t sequence,
                                     std::size_t at_most) {
  auto read = db.prepare(
      "SELECT sequence,establishment_id,sale_id FROM sale_history_changes WHERE sequence>?1 ORDER BY sequence");
  read.bind_all(sequence);
  Changes changes{{}, sequence};
  std::size_t seen = 0;
  while (read.step()) {
    if (++seen > at_most) return std::nullopt;
    changes.sequence = sqlite3_column_int64(read.handle(), 0);
    if (read.column_type(1) != SQLITE_TEXT) continue;  // of no store the history reads by its text
    if (read.column_text(1) != store) continue;
    if (read.column_type(2) != SQLITE_TEXT) return std::nullopt;
    changes.sales.push_back(read.column_text(2));
  }
  return changes;
}

// The kept index of `store` brought up to `mark` by reading again only the sales changed since,
// when it answered no refusal (the first refusal in the history's order is then found by the whole
// read) and none of those sales refuses now; none otherwise. Kept only where `mark` is settled.
std::shared_ptr<const Index> brought_up_to_date(sqlite::Connection& db, std::string_view store,
                                                KeptHistory::OfStore& kept, const Mark& mark) {
  if (kept.mark != mark.mark || kept.refusal || !kept.index || mark.sequence < kept.sequence) return nullptr;
  auto changes = changes_since(db, store, kept.sequence, changes_read_alone);
  if (!changes) return nullptr;
  // A caller may still hold the index being changed, and an unsettled answer is not kept.
  auto index = kept.index.use_count() > 1 || !mark.settled ? std::make_shared<Index>(*kept.index) : kept.index;
  try {
    for (const auto& sale : changes->sales) relist(*index, sale, *read_one(db, store, sale));
  } catch (const Failure&) {
    if (index == kept.index) kept.index = nullptr;  // partly changed: read whole below
    return nullptr;
  }
  if (mark.settled) {
    kept.index = index;
    kept.sequence = changes->sequence;
  }
  return index;
}

// What a read ahead made of the history: the index of what it listed, under the mark and
// sequence it read in the same snapshot. A refusal is not handed over: the first use reads whole
// and answers its own.
struct ReadAhead {
  Mark mark;
  std::shared_ptr<Index> index;
};

std::string read_ahead_key(std::string_view store) { return "sale_history:" + std::string(store); }

// Keeps what a read ahead of `store` made, when this connection keeps nothing of it yet.
void take_read_ahead(sqlite::Connection& db, std::string_view store) {
  if (db.state<KeptHistory>().stores.contains(store)) return;
  if (const auto made = std::static_pointer_cast<ReadAhead>(read_ahead::take(db, read_ahead_key(store)))) {
    keep(db, store, made->mark, std::nullopt, made->index);
  }
}

// The index of what the history lists now, with its refusals: the kept one while the mark stands,
// brought up to date by the sales changed since.
std::shared_ptr<const Index> listed_now(sqlite::Connection& db, std::string_view store) {
  take_read_ahead(db, store);
  if (const auto mark = mark_now(db)) {
    auto& stores = db.state<KeptHistory>().stores;
    if (const auto found = stores.find(store); found != stores.end()) {
      auto& kept = found->second;
      if (kept.mark == mark->mark && kept.sequence == mark->sequence) {
        if (kept.refusal) throw Failure(*kept.refusal);
        return kept.index;
      }
      if (auto index = brought_up_to_date(db, store, kept, *mark)) return index;
    }
  }
  std::shared_ptr<const Index> index;
  read_sources_kept(db, store, Form::text, &index);
  return index;
}

json view_of(Rows& rows, const Source& source) {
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
  return view;
}

// What a view's text takes beyond its items and payments, about: its members' names and marks,
// and a head's views, which are larger.
constexpr std::size_t local_view_frame = 320;
constexpr std::size_t head_view_size = 2048;

}  // namespace

void each_sale_view(sqlite::Connection& db, std::string_view store, const std::function<void(json& view)>& each) {
  auto read = read_sources_kept(db, store, Form::value);
  sqlite::errors_as_failure([&] {
    for (const auto& source : read->sources) {
      json view = view_of(read->rows, source);
      each(view);
    }
  });
}

SaleViewsText::SaleViewsText(sqlite::Connection& db, std::string_view store)
    : read_(read_sources_kept(db, store, Form::text)) {}

SaleViewsText::~SaleViewsText() = default;

std::size_t SaleViewsText::size_hint() const {
  std::size_t size = 2;
  for (const auto& [id, sale] : read_->rows.sales) size += sale.item_text.size() + sale.payment_text.size() + 2;
  for (const auto& source : read_->sources) {
    if (source.local && !source.head) {
      const auto& sale = *source.local;
      const LocalSale& local = *source.rows->local;
      size += local_view_frame + 3 * sale.id.size() + sale.created_at.size() + local.notes.size() +
              local.operator_id.size() + local.terminal_id.size() + (sale.error_code ? sale.error_code->size() : 0);
    } else {
      size += head_view_size;
    }
  }
  return size;
}

namespace {

// Writes the views of `sources` one after the other, each as the list's dump writes it.
void write_views(json_writer::Writer& out, Rows& rows, std::span<const Source> sources,
                 const std::function<bool(const std::string& id)>& excluded) {
  for (const auto& source : sources) {
    if (source.head) {
      // A head sets the view's items and payments itself: the local rows' are never shown.
      write_headed_view(out, rows, source, excluded(*source.id));
    } else {
      write_local_view(out, *source.rows, *source.local, excluded(source.local->id));
    }
  }
}

// From this many views on, the later half is written by a second thread while this one writes the
// first: the views are made from what was read, without the database, and making a head's view
// costs more than reading it.
constexpr std::size_t views_for_two_threads = 32;

}  // namespace

void SaleViewsText::write(json_writer::Writer& out, const std::function<bool(const std::string& id)>& excluded) const {
  const std::span<const Source> sources(read_->sources);
  out.begin_array();
  if (sources.size() < views_for_two_threads) {
    write_views(out, read_->rows, sources, excluded);
    out.end_array();
    return;
  }
  const std::size_t half = sources.size() / 2;
  std::string later;
  std::exception_ptr later_failed;
  const auto write_later = [&] {
    try {
      later.reserve(size_hint() / 2);
      json_writer::Writer inner(later);
      inner.begin_array();
      write_views(inner, read_->rows, sources.subspan(half), excluded);
      inner.end_array();
    } catch (...) {
      later_failed = std::current_exception();
    }
  };
  std::thread second;
  try {
    second = std::thread(write_later);
  } catch (const std::system_error&) {
    // No thread to be had: one writes both halves.
    write_views(out, read_->rows, sources, excluded);
    out.end_array();
    return;
  }
  try {
    write_views(out, read_->rows, sources.first(half), excluded);
  } catch (...) {
    second.join();
    throw;  // the first half's failure is the one a pass in order meets first
  }
  second.join();
  if (later_failed) std::rethrow_exception(later_failed);
  // The later half's views, without their brackets, as one more value of the array.
  out.raw(std::string_view(later).substr(1, later.size() - 2));
  out.end_array();
}

bool SaleViewsText::lists(std::string_view id) const {
  return std::any_of(read_->sources.begin(), read_->sources.end(),
                     [&](const Source& source) { return *source.id == id; });
}

namespace {

// What read_one reads of a sale the history lists, handed to `use` as its rows and its source.
template <class Use>
auto with_listed(sqlite::Connection& db, std::string_view store, std::string_view id, Use use) {
  auto read = read_one(db, store, id);
  return sqlite::errors_as_failure([&] {
    if (read->sources.empty()) throw sqlite::NoRows();  // listed under the same mark: it is there
    return use(read->rows, read->sources.front());
  });
}

// The view of a sale the history lists.
json listed_view(sqlite::Connection& db, std::string_view store, std::string_view id) {
  return with_listed(db, store, id, [](Rows& rows, const Source& source) { return view_of(rows, source); });
}

}  // namespace

void read_ahead(sqlite::Connection& db, std::string_view store) {
  const std::string key = read_ahead_key(store);
  if (db.state<KeptHistory>().stores.contains(store) || read_ahead::started(db, key)) return;
  read_ahead::start(db, key, [store = std::string(store)](sqlite::Connection& own) -> read_ahead::Made {
    const auto mark = mark_now(own);
    if (!mark || !mark->settled) return nullptr;
    return std::make_shared<ReadAhead>(ReadAhead{*mark, index_of(*read_sources(own, store, Form::text))});
  });
}

void check_sale_history(sqlite::Connection& db, std::string_view store) { listed_now(db, store); }

void write_listed_views(sqlite::Connection& db, std::string_view store,
                        const std::function<bool(std::string_view occurred_at, std::string_view id)>& chosen,
                        const std::function<bool(const std::string& id)>& excluded, json_writer::Writer& out) {
  const auto index = listed_now(db, store);
  out.begin_array();
  for (const auto& listed : index->order) {
    if (!chosen(listed.occurred_at, listed.id)) continue;
    with_listed(db, store, listed.id, [&](Rows& rows, const Source& source) {
      if (source.head) {
        write_headed_view(out, rows, source, excluded(listed.id));
      } else {
        json view = view_of(rows, source);
        if (excluded(listed.id)) view["sync_status"] = "excluded";
        out.value(view);
      }
    });
  }
  out.end_array();
}

bool lists_sale(sqlite::Connection& db, std::string_view store, std::string_view id) {
  return listed_now(db, store)->at.contains(id);
}

std::optional<json> sale_view(sqlite::Connection& db, std::string_view store, std::string_view id) {
  if (!lists_sale(db, store, id)) return std::nullopt;
  return listed_view(db, store, id);
}

void each_sale_view_page(sqlite::Connection& db, std::string_view store, const std::optional<SaleCursor>& after,
                         std::size_t limit, const std::function<void(json& view)>& each) {
  const auto index = listed_now(db, store);
  const auto& order = index->order;
  auto from = order.begin();
  if (after) {
    // The first view older than the cursor.
    from = std::partition_point(order.begin(), order.end(), [&](const Listed& listed) {
      if (listed.occurred_at != after->occurred_at) return listed.occurred_at > after->occurred_at;
      return listed.id >= after->id;
    });
  }
  for (auto it = from; it != order.end() && static_cast<std::size_t>(it - from) < limit; ++it) {
    json view = listed_view(db, store, it->id);
    each(view);
  }
}

std::vector<json> listed_sale_views_where(
    sqlite::Connection& db, std::string_view store,
    const std::function<bool(const std::optional<std::string>& customer_id, const std::string& customer)>& matches) {
  const auto index = listed_now(db, store);
  std::vector<bool> chosen(index->customers.size());
  for (std::size_t i = 0; i < chosen.size(); ++i) {
    chosen[i] = matches(index->customers[i].first, index->customers[i].second);
  }
  std::vector<json> views;
  for (const auto& listed : index->order) {
    if (chosen[listed.customer]) views.push_back(listed_view(db, store, listed.id));
  }
  return views;
}

json list_sale_views(sqlite::Connection& db, std::string_view store) {
  json views = json::array();
  each_sale_view(db, store, [&](json& view) { views.push_back(std::move(view)); });
  return views;
}

}  // namespace vexul::sale_read_model
