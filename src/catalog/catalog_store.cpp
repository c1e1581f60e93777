/*
 * Applies pulled catalogue pages to the local SQLite tables and moves the cursor of the page's
 * stream in the same transaction, so rows and cursor are committed or rolled back together. A page
 * starts from the stored cursor; each row must lie strictly beyond the one before it, and the last
 * position is written back once the rows are in. Category and deletion rows are ordered by time
 * and id, rows of the products pass by id alone. Product rows go through one writer, which stores
 * the row, checks and records its stock receipts, and last lays the local administration edit over
 * it.
 */
#include "catalog/catalog_store.h"

#include "catalog/catalog_queries.h"
#include "catalog/product_admin_sync.h"
#include "storage/catalog_tables.h"
#include "support/uuid.h"

#include <tuple>
#include <type_traits>

namespace vexul::catalog {

namespace {

// An UPDATE, as are the cursor statements after it: a store without a catalog_state row is left
// without one, and no error comes from the statement itself.
constexpr std::string_view reset_products_sql =
    "UPDATE catalog_state SET products_id='00000000-0000-0000-0000-000000000000',"
    "products_time='1970-01-01T00:00:00.000Z' WHERE establishment_id=?1";
// The time is ?2 and the id ?3. Both are bound as text, so a swap of the two arguments would
// compile and store a cursor that no longer orders the rows.
constexpr std::string_view store_categories_cursor_sql =
    "UPDATE catalog_state SET categories_time=?2,categories_id=?3 WHERE establishment_id=?1";
constexpr std::string_view store_deletions_cursor_sql =
    "UPDATE catalog_state SET deletions_time=?2,deletions_id=?3 WHERE establishment_id=?1";
// Moves the id alone: the pass goes by product id, and products_time stays as the reset left it
// while the pages are applied.
constexpr std::string_view store_products_id_sql = "UPDATE catalog_state SET products_id=?2 WHERE establishment_id=?1";
// A category row carries no version, so one that lies beyond the cursor replaces the stored name
// and time without further comparison.
constexpr std::string_view upsert_category_sql =
    "INSERT INTO categories(establishment_id,id,name,updated_at) VALUES(?1,?2,?3,?4) "
    "ON CONFLICT(establishment_id,id) DO UPDATE SET name=excluded.name,updated_at=excluded.updated_at";
constexpr std::string_view delete_product_sql = "DELETE FROM products WHERE establishment_id=?1 AND id=?2";
// Products outlive their category: they are left without one instead of being deleted with it.
constexpr std::string_view uncategorise_sql =
    "UPDATE products SET category_id=NULL WHERE establishment_id=?1 AND category_id=?2";
constexpr std::string_view delete_category_sql = "DELETE FROM categories WHERE establishment_id=?1 AND id=?2";
// A stored row newer than the pulled one is left as it is, and so is one that already holds every
// value: rewriting it would rewrite an entry of each of its indexes. A row is written whole in one
// statement: the lengths of its supplier code and storage location are refused after it, with the
// page.
constexpr std::string_view upsert_product_sql =
    "INSERT INTO products(establishment_id,id,category_id,internal_code,barcode,name,unit,price_cents,cost_cents,"
    "stock_milliunits,status,version,updated_at,catalog_details_valid,no_stock_control,supplier_code,storage_location) "
    "VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,1,?14,?15,?16) ON CONFLICT(establishment_id,id) DO UPDATE SET "
    "category_id=excluded.category_id,internal_code=excluded.internal_code,barcode=excluded.barcode,"
    "name=excluded.name,unit=excluded.unit,price_cents=excluded.price_cents,cost_cents=excluded.cost_cents,"
    "stock_milliunits=excluded.stock_milliunits,status=excluded.status,version=excluded.version,"
    "updated_at=excluded.updated_at,catalog_details_valid=1,no_stock_control=excluded.no_stock_control,"
    "supplier_code=excluded.supplier_code,storage_location=excluded.storage_location "
    "WHERE excluded.version>=products.version AND (products.category_id IS NOT excluded.category_id OR "
    "products.internal_code IS NOT excluded.internal_code OR products.barcode IS NOT excluded.barcode OR "
    "products.name IS NOT excluded.name OR products.unit IS NOT excluded.unit OR "
    "products.price_cents IS NOT excluded.price_cents OR products.cost_cents IS NOT excluded.cost_cents OR "
    "products.stock_milliunits IS NOT excluded.stock_milliunits OR products.status IS NOT excluded.status OR "
    "products.version IS NOT excluded.version OR products.updated_at IS NOT excluded.updated_at OR "
    "products.catalog_details_valid IS NOT 1 OR products.no_stock_control IS NOT excluded.no_stock_control OR "
    "products.supplier_code IS NOT excluded.supplier_code OR "
    "products.storage_location IS NOT excluded.storage_location)";
// A receipt already stored is left as it is, so a page applied twice adds no second one.
// ProductWriter::write compares its version before this runs.
constexpr std::string_view add_receipt_sql =
    "INSERT INTO local_stock_receipts(establishment_id,operation_id,product_id,applied_version,delta_milliunits) "
    "VALUES(?1,?2,?3,?4,?5) ON CONFLICT(establishment_id,operation_id,product_id) DO NOTHING";
constexpr std::string_view mark_completed_sql =
    "UPDATE catalog_state SET last_completed_at=strftime('%Y-%m-%dT%H:%M:%fZ','now') WHERE establishment_id=?1";
// Has no condition on revoked_at, so a binding already revoked takes the new time.
constexpr std::string_view revoke_binding_sql =
    "UPDATE terminal_bindings SET revoked_at=strftime('%Y-%m-%dT%H:%M:%fZ','now') WHERE establishment_id=?1";
constexpr std::string_view delete_products_sql = "DELETE FROM products WHERE establishment_id=?1";
constexpr std::string_view delete_categories_sql = "DELETE FROM categories WHERE establishment_id=?1";
constexpr std::string_view delete_state_sql = "DELETE FROM catalog_state WHERE establishment_id=?1";

// Both limits count characters, not bytes: 80 letters "ç" take 160 bytes and still fit.
constexpr std::size_t supplier_code_limit = 80;
constexpr std::size_t storage_location_limit = 120;

// Unicode scalar values of a UTF-8 text (texts of a parsed page are valid UTF-8).
std::size_t characters(std::string_view text) {
  // Counts the bytes that do not continue a character (continuation bytes are 10xxxxxx). "ção" is
  // the five bytes C3 A7 C3 A3 6F, of which C3, C3 and 6F count, giving 3.
  std::size_t count = 0;
  for (unsigned char c : text) count += (c & 0xC0) != 0x80;
  return count;
}

// (time, id) strictly after the cursor, byte by byte, time first.
bool beyond(const CatalogCursor& cursor, const std::string& time, const std::string& id) {
  // An equal pair is not beyond, so a repeated row is refused. The times are compared as text, so
  // their order is that of the moments only while they share one format:
  // "1970-01-01T00:00:00+00:00" sorts before "1970-01-01T00:00:00.000Z" because "+" comes before
  // ".", though both name the same moment.
  return std::tie(time, id) > std::tie(cursor.time, cursor.id);
}

// The reset makes the statement ready for the next row: SQLite refuses to bind values to a
// statement that has been stepped and not reset.
template <class... Args>
void run(sqlite::Statement& statement, const Args&... args) {
  statement.bind_all(args...);
  statement.run();
  statement.reset();
}

// Prepares the statement for a single execution. Loops over rows prepare once and use the overload
// above.
template <class... Args>
void run(sqlite::Connection& db, std::string_view sql, const Args&... args) {
  auto statement = db.prepare(sql);
  run(statement, args...);
}

// Does not pass the binding gate itself; the public functions that call it do so first. The
// columns are read time first, then id, the order of CatalogCursor's members.
CatalogCursor cursor_of(sqlite::Connection& db, std::string_view store, std::string_view kind) {
  std::tuple<std::string, std::string> columns;
  if (kind == kind_categories) columns = sqlite::read_single_row(db, queries::categories_cursor, store);
  else if (kind == kind_products) columns = sqlite::read_single_row(db, queries::products_cursor, store);
  else if (kind == kind_deletions) columns = sqlite::read_single_row(db, queries::deletions_cursor, store);
  else refuse("unknown cursor kind");
  return {std::move(std::get<0>(columns)), std::move(std::get<1>(columns))};
}

// `running` enters as the stored cursor and leaves as the position of the last row, which the
// caller stores. With no rows it is unchanged.
void apply_categories(sqlite::Connection& db, std::string_view store, const std::vector<CategoryRow>& rows,
                      CatalogCursor& running) {
  auto upsert = db.prepare(upsert_category_sql);
  for (const auto& row : rows) {
    if (!uuid::is_uuid(row.id)) refuse("category id is not a uuid");
    // Compared with the row before, not just with the stored cursor, so this also refuses
    // duplicates and rows out of order within the page.
    if (!beyond(running, row.updated_at, row.id)) refuse("category row not beyond the cursor");
    run(upsert, store, row.id, row.name, row.updated_at);
    running = {row.updated_at, row.id};
  }
}

// A deletion row has two ids: `id` belongs to the deletion itself and orders the stream,
// `entity_id` names the product or category to remove. Deleting something the store does not hold
// changes no row and is no error.
void apply_deletions(sqlite::Connection& db, std::string_view store, const std::vector<DeletionRow>& rows,
                     CatalogCursor& running) {
  auto delete_product = db.prepare(delete_product_sql);
  auto uncategorise = db.prepare(uncategorise_sql);
  auto delete_category = db.prepare(delete_category_sql);
  for (const auto& row : rows) {
    if (!uuid::is_uuid(row.id) || !uuid::is_uuid(row.entity_id)) refuse("deletion id is not a uuid");
    if (!beyond(running, row.updated_at, row.id)) refuse("deletion row not beyond the cursor");
    if (row.entity_type == kind_products) {
      run(delete_product, store, row.entity_id);
    } else if (row.entity_type == kind_categories) {
      // Products are detached before the category goes, so at no point does a product of the store
      // name a category that has just been deleted.
      run(uncategorise, store, row.entity_id);
      run(delete_category, store, row.entity_id);
    } else {
      // Refused instead of skipped: skipping would move the cursor past a deletion that was never
      // applied.
      refuse("unknown deletion entity type");
    }
    running = {row.updated_at, row.id};
  }
}

// The statements of one product write, prepared once per page.
class ProductWriter {
 public:
  // Keeps a reference to the connection and statements prepared on it, so the connection must
  // outlive the writer.
  explicit ProductWriter(sqlite::Connection& db)
      : db_(db),
        upsert_(db.prepare(upsert_product_sql)),
        add_receipt_(db.prepare(add_receipt_sql)),
        local_delta_(db, queries::stock_delta_for_operation_product),
        received_version_(db, queries::stock_receipt_applied_version) {}

  // Checks come after the row is written, and receipts are added one by one, so a refusal can
  // leave part of the work done. The caller's transaction is what undoes it.
  void write(std::string_view store, const ProductRow& row) {
    run(upsert_, store, row.id, row.category_id, row.internal_code, row.barcode, row.name, row.unit, row.price_cents,
        row.cost_cents, row.stock_milliunits, row.status, row.version, row.updated_at, row.no_stock_control,
        row.supplier_code, row.storage_location);
    if (characters(row.supplier_code) > supplier_code_limit) refuse("supplier code over 80 characters");
    if (characters(row.storage_location) > storage_location_limit) refuse("storage location over 120 characters");
    for (const auto& applied : row.applied_operations) {
      if (!uuid::is_uuid(applied.operation)) refuse("applied operation id is not a uuid");
      // The row's version must already include the operation: a row at version 7 may list
      // operations applied at 1 to 7, not at 8.
      if (applied.version < 1 || applied.version > row.version) refuse("applied operation version out of range");
      if (applied.delta_milliunits == 0) refuse("applied operation without stock change");
      // Compared only where the store has a movement for this operation and product; an operation
      // without one is accepted and gets its receipt.
      const auto local = local_delta_.optional(store, applied.operation, row.id);
      if (local && *local != applied.delta_milliunits) refuse("applied delta differs from the local movement");
      // The same operation may arrive again with the same version, and the insert then changes
      // nothing. Another version for it is a contradiction and refuses the page.
      const auto received = received_version_.optional(store, applied.operation, row.id);
      if (received && *received != applied.version) refuse("applied version differs from the stored receipt");
      run(add_receipt_, store, applied.operation, row.id, applied.version, applied.delta_milliunits);
    }
    // Must come last: the upsert writes every column of the row and would cover the local edit if
    // it ran after it. keep_price is passed so that a document the markup cannot price does not
    // refuse the page.
    product_admin::apply_local_product_edit_to_catalog(db_, store, row.id, pricing::Unpriceable::keep_price);
  }

 private:
  sqlite::Connection& db_;
  sqlite::Statement upsert_;
  sqlite::Statement add_receipt_;
  sqlite::PreparedRow<std::remove_cvref_t<decltype(queries::stock_delta_for_operation_product)>> local_delta_;
  sqlite::PreparedRow<std::remove_cvref_t<decltype(queries::stock_receipt_applied_version)>> received_version_;
};

}  // namespace

CatalogCursor read_catalog_cursor(sqlite::Connection& db, std::string_view store, std::string_view kind) {
  count_this_terminal_binding(db, store);
  return cursor_of(db, store, kind);
}

void reset_products_cursor(sqlite::Connection& db, std::string_view store) {
  count_this_terminal_binding(db, store);
  run(db, reset_products_sql, store);
}

void apply_catalog_page(sqlite::Connection& db, std::string_view store, const CatalogPage& page) {
  count_this_terminal_binding(db, store);
  const auto* categories = std::get_if<std::vector<CategoryRow>>(&page.rows);
  const auto* deletions = std::get_if<std::vector<DeletionRow>>(&page.rows);
  // Refused before the transaction opens, so nothing needs undoing. Product rows have their own
  // function because their cursor and checks differ.
  if (!categories && !deletions) refuse("products page given to the categories and deletions apply");
  // Read outside the transaction, which relies on the caller holding the database gate: another
  // write of the cursor in between would make this position stale.
  CatalogCursor running = cursor_of(db, store, categories ? kind_categories : kind_deletions);
  sqlite::Transaction transaction(db);
  if (categories) {
    apply_categories(db, store, *categories, running);
    // Stored after the rows and before the commit. Were it committed apart, a failure between the
    // two could skip rows or pull them again.
    run(db, store_categories_cursor_sql, store, running.time, running.id);
  } else {
    apply_deletions(db, store, *deletions, running);
    run(db, store_deletions_cursor_sql, store, running.time, running.id);
  }
  transaction.commit();
}

void apply_product_reconciliation_page(sqlite::Connection& db, std::string_view store,
                                       const std::vector<ProductRow>& rows) {
  count_this_terminal_binding(db, store);
  // Only the id of the products cursor takes part; its time is not compared.
  std::string running = cursor_of(db, store, kind_products).id;
  sqlite::Transaction transaction(db);
  sqlite::PreparedRow stored_version(db, queries::product_version);
  ProductWriter writer(db);
  for (const auto& row : rows) {
    if (!uuid::is_uuid(row.id)) refuse("product id is not a uuid");
    // Byte order of the text, strictly increasing, so a product repeated within the page is
    // refused as well.
    if (!(row.id > running)) refuse("product row not beyond the cursor");
    if (row.price_cents < 0 || row.cost_cents < 0) refuse("negative price or cost");
    if (row.version < 1) refuse("product version below 1");
    if (row.category_id && !uuid::is_uuid(*row.category_id)) refuse("category id is not a uuid");
    const auto stored = stored_version.optional(store, row.id);
    // An equal version passes, so a page can be applied again. With version 5 stored, a row at 5
    // or 6 goes on to the writer and a row at 4 refuses the whole page.
    if (stored && *stored > row.version) refuse("stored product is newer than the row");
    writer.write(store, row);
    running = row.id;
  }
  // An empty page writes back the id it started from.
  run(db, store_products_id_sql, store, running);
  transaction.commit();
}

// Takes the row as given: the checks the page loop makes on ids, amounts and versions are not
// repeated here, and no transaction is opened. Where the stored version is higher the row is left
// alone, but the receipts and the overlay still follow.
void upsert_catalog_product(sqlite::Connection& db, std::string_view store, const ProductRow& row) {
  ProductWriter(db).write(store, row);
}

void mark_catalog_sync_completed(sqlite::Connection& db, std::string_view store) {
  count_this_terminal_binding(db, store);
  run(db, mark_completed_sql, store);
}

// Does not pass the binding gate, so it also works on a binding already revoked. Once the
// catalogue state is gone, reading a cursor fails until a new state row exists.
void reset_revoked_terminal_catalog(sqlite::Connection& db, std::string_view store) {
  sqlite::Transaction transaction(db);
  run(db, revoke_binding_sql, store);
  // Products go before categories, so none is left naming a deleted category along the way.
  run(db, delete_products_sql, store);
  run(db, delete_categories_sql, store);
  run(db, delete_state_sql, store);
  transaction.commit();
}

}  // namespace vexul::catalog
