/*
 * Answers the reads of product administration from the local database: one product's stock
 * figures, the bundle an offline edit starts from, the list of cached products and a test on a
 * sale. Available stock is the confirmed stock of the `products` row plus the movements not yet
 * proven included in it. The single-product reads get it from SQL or by adding the movements one
 * by one, and the list takes it from per-product sums. Nothing here writes a row; the list opens a
 * read transaction of its own when the caller has none.
 */
#include "catalog/product_admin_read.h"

#include "catalog/directory_entries.h"
#include "catalog/pricing.h"
#include "catalog/product_admin_queries.h"
#include "catalog/stock_figures.h"
#include "support/failure.h"
#include "support/json_text.h"
#include "support/uuid.h"

#include <array>
#include <optional>
#include <string>

namespace vexul::product_admin {

namespace {

using nlohmann::json;
namespace queries = catalog::product_admin_queries;

// The cache joined to each product's available stock, the unconfirmed movements of the whole
// store summed per product in one pass: the figures of `operational_stock`, read set-based.
constexpr std::string_view cache_list_sql =
    "WITH movements(product_id,operation_id,delta) AS (SELECT product_id,sale_id,delta_milliunits FROM "
    "local_stock_movements WHERE establishment_id=?1 UNION ALL SELECT s.product_id,s.operation_id,CASE WHEN "
    "s.delta_milliunits>0 AND o.state IN('error','conflict') THEN 0 ELSE s.delta_milliunits END FROM "
    "pdv_stock_movements s JOIN pdv_operations o ON o.establishment_id=s.establishment_id AND "
    "o.operation_id=s.operation_id WHERE s.establishment_id=?1 UNION ALL SELECT a.product_id,a.operation_id,CASE "
    "WHEN a.delta_milliunits>0 AND o.state IN('error','conflict') THEN 0 ELSE a.delta_milliunits END FROM "
    "product_admin_movements a JOIN product_admin_outbox o ON o.establishment_id=a.establishment_id AND "
    "o.operation=a.operation_id WHERE a.establishment_id=?1),"
    "pending(product_id,delta) AS (SELECT m.product_id,sum(m.delta) FROM movements m JOIN products p ON "
    "p.establishment_id=?1 AND p.id=m.product_id LEFT JOIN local_stock_receipts r ON r.establishment_id=?1 AND "
    "r.operation_id=m.operation_id AND r.product_id=m.product_id WHERE r.operation_id IS NULL OR "
    "r.applied_version>p.version OR r.delta_milliunits<>m.delta GROUP BY m.product_id) "
    "SELECT c.id,c.revision,c.document,p.stock_milliunits+coalesce(e.delta,0) FROM product_admin_cache c JOIN "
    "products p ON p.establishment_id=c.establishment_id AND p.id=c.id LEFT JOIN pending e ON e.product_id=c.id "
    "WHERE c.establishment_id=?1 ORDER BY json_extract(c.document,'$.name'),c.id";
// The same rows with each product's stock from the sums the connection keeps, bound as ?2; a
// product the sums lack (none should) is summed there as the view sums it.
const std::string& kept_cache_list_sql() {
  // Built on the first call and kept for the whole run, so a view of the text stays valid. The
  // text from `pending_sql` sits inside coalesce as a fallback, which SQLite evaluates only for a
  // product without a kept sum.
  static const std::string sql =
      "WITH kept(product_id,delta) AS MATERIALIZED (SELECT key,value FROM json_each(?2)) SELECT "
      "c.id,c.revision,c.document,p.stock_milliunits+coalesce(k.delta," +
      std::string(stock_figures::pending_sql()) +
      ",0) FROM product_admin_cache c JOIN products p ON p.establishment_id=c.establishment_id AND p.id=c.id LEFT "
      "JOIN kept k ON k.product_id=c.id WHERE c.establishment_id=?1 ORDER BY json_extract(c.document,'$.name'),c.id";
  return sql;
}
// The column kinds of both list statements, in SELECT order: id, revision, document, available
// milliunits. The two statements must keep the same four columns, because the loop reads them by
// position.
constexpr std::array cache_list_columns = {sqlite::ColumnKind::text, sqlite::ColumnKind::integer,
                                           sqlite::ColumnKind::text, sqlite::ColumnKind::integer};

}  // namespace

std::int64_t product_available_milliunits(sqlite::Connection& db, std::string_view store, std::string_view product) {
  return sqlite::read_single_row(db, queries::available_stock, store, product);
}

json unconfirmed_product_movements(sqlite::Connection& db, std::string_view store, std::string_view product) {
  json movements = json::array();
  auto select = db.prepare(queries::unconfirmed_movements);
  select.bind_all(store, product);
  while (select.step()) {
    movements.push_back({{"operation", select.column_text(0)}, {"delta_milliunits", select.column_int64(1)}});
  }
  return movements;
}

// Returns the confirmed figure, its version and the movements together with their sum, so the
// total can be explained line by line. With 5000 confirmed and movements of -2000 and 500, the
// available stock is 3500. The row and the movements come from separate statements, so they belong
// to one snapshot only when the caller holds a transaction.
EditStock read_edit_stock(sqlite::Connection& db, std::string_view store, std::string_view product) {
  const auto [confirmed, version] = sqlite::read_single_row(db, queries::product_stock_and_version, store, product);
  EditStock stock{.confirmed_milliunits = confirmed,
                  .version = version,
                  .unconfirmed = unconfirmed_product_movements(db, store, product),
                  .available_milliunits = confirmed};
  for (const json& movement : stock.unconfirmed) {
    // The sum fails as SQLite's own sum() does.
    if (__builtin_add_overflow(stock.available_milliunits, movement["delta_milliunits"].get<std::int64_t>(),
                               &stock.available_milliunits)) {
      throw sqlite::Error(SQLITE_ERROR, "integer overflow");
    }
  }
  return stock;
}

// The query is an aggregate without grouping, so it gives one row even when no open order holds
// the product: both figures are then 0.
OpenOrderStock read_open_order_stock(sqlite::Connection& db, std::string_view store, std::string_view product) {
  const auto [count, quantity] = sqlite::read_single_row(db, queries::open_orders_holding_product, store, product);
  return {count, quantity};
}

// Gathers what an edit form needs without the cloud. The identity, the cached row and its JSON are
// checked first, so a product that cannot be edited fails with its own message before the stock,
// directory and pricing reads run.
json prepare_offline_product_edit(sqlite::Connection& db, std::string_view store, std::string_view product) {
  if (!uuid::is_uuid(product)) throw Failure("Identidade inválida");
  const auto cached = sqlite::read_optional_row(db, queries::cached_revision_and_document, store, product);
  if (!cached) throw Failure(std::string(not_prepared_text));
  const auto& [revision, text] = *cached;
  json document;
  // Replaces the parser's failure with one message about the local record; only a Failure is
  // translated, and other exceptions pass through.
  try {
    document = json_text::parse(text);
  } catch (const Failure&) {
    throw Failure("Cadastro local inválido");
  }
  const std::int64_t available = product_available_milliunits(db, store, product);
  const auto categories =
      directory_entries::directory_category_choices(directory_entries::list_directory_preferences(db, store));
  // True when an edit of this product ended in error or conflict; it is reported to the caller and
  // does not stop the preparation.
  const bool blocked = sqlite::read_single_row(db, queries::refused_edit_exists, store, product);
  const OpenOrderStock orders = read_open_order_stock(db, store, product);
  const std::uint64_t markup = pricing::read_pricing_preference(db, store);
  const auto suppliers =
      directory_entries::keep_supplier_directory_entries(directory_entries::list_directory_preferences(db, store));
  const auto brands =
      directory_entries::keep_brand_directory_entries(directory_entries::list_directory_preferences(db, store));
  return {{"available_milliunits", available},
          {"blocked", blocked},
          {"brands", brands},
          {"categories", categories},
          {"document", std::move(document)},
          {"markup_basis_points", markup},
          {"open_orders", {{"count", orders.count}, {"quantity_milliunits", orders.quantity_milliunits}}},
          {"revision", revision},
          {"suppliers", suppliers}};
}

std::vector<json> list_product_admin_cache(sqlite::Connection& db, std::string_view store) {
  std::vector<json> entries;
  // The kept sums only outside a transaction, which may have written what they read and be undone,
  // and then read in one snapshot with the rows they are added to.
  std::optional<sqlite::Transaction> read;
  // Deferred takes no write lock, and the snapshot starts with the first read, so the sums and the
  // rows below see the same state. Inside a caller's transaction `read` stays empty.
  if (!db.in_transaction()) read.emplace(db, sqlite::Transaction::Mode::Deferred);
  // Null, either because the caller holds a transaction or because no sums were given, selects the
  // statement that adds up the movements itself.
  const auto* sums = read ? stock_figures::pending_sums(db, store) : nullptr;
  auto select = db.prepare(sums != nullptr ? std::string_view(kept_cache_list_sql()) : cache_list_sql);
  // The binds must follow the statement chosen above: only the kept-sums text has a ?2.
  if (sums != nullptr) {
    select.bind_all(store, stock_figures::sums_text(*sums));
  } else {
    select.bind_all(store);
  }
  while (select.step()) {
    auto values = sqlite::read_current_row(select, cache_list_columns);
    json entry = json::object();
    // A text the parser refuses leaves `entry` as the empty object, so one bad document does not
    // end the listing.
    try {
      json document = json_text::parse(std::get<std::string>(values[2]));
      // A document that is not an object (only a damaged file holds one) lists as the three
      // members alone.
      if (document.is_object()) entry = std::move(document);
    } catch (const Failure&) {
    }
    // Set after the document is taken over, so the row's id, revision and stock replace members of
    // the same names inside the document.
    entry["id"] = std::get<std::string>(std::move(values[0]));
    entry["admin_revision"] = std::get<std::int64_t>(values[1]);
    // Milliunits become units here: 1500 is listed as 1.5.
    entry["stock_quantity"] = static_cast<double>(std::get<std::int64_t>(values[3])) / 1000.0;
    entries.push_back(std::move(entry));
  }
  // Ends only the transaction opened here; one held by the caller is left open.
  if (read) read->commit();
  return entries;
}

// True only while the product's edit is pending and the sale has no line of that product at the
// catalogue price; one such line makes it false for that product.
bool sale_has_unsynced_price_override(sqlite::Connection& db, std::string_view store, std::string_view sale) {
  return sqlite::read_single_row(db, queries::sale_has_unsynced_price_override, store, sale);
}

}  // namespace vexul::product_admin
