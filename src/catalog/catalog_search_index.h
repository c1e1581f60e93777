#pragma once

// The product search's index, kept with a connection (sqlite::Connection::state) and built on the
// first search of a store: for each active product with confirmed details, the texts the search's
// plain query compares (the folded name, storage location and supplier codes, the internal code
// and the barcode as stored), laid end to end in name then id order in blocks of a few dozen
// products, so a keystroke is one pass of memmem over them instead of folding every product again,
// and a product written again is laid out again in its block alone.
//
// It follows the connection's own writes of `products` and `product_admin_cache` through SQLite's
// pre-update hook, reading again at the next search just the products written; after another
// connection or process committed to the file it reads again the products that file's change log
// noted. The index answers which products match, in order, and keeps beside their texts what the
// sale screen's row reads of them, so that a page of products with no stock movement is answered
// without reading the tables; which products have stock movements is read
// again after any write of a movement, by this connection or another.

#include "support/sqlite.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vexul::catalog {

enum class SearchFields {
  product,               // name, internal code, storage location, barcode, supplier code
  with_admin_documents,  // and the supplier code and external SKU of the product's admin document
};

// The ids of the products `term` finds (trimmed and folded as the plain query's pattern), in name
// then id order, the first `offset` skipped, at most `limit`. None inside a transaction, whose
// writes may still be undone: the plain query answers then.
std::optional<std::vector<std::string>> indexed_search(sqlite::Connection& db, std::string_view store,
                                                       std::string_view term, SearchFields fields, std::size_t offset,
                                                       std::size_t limit);

// What the sale screen's row reads of a product from its own table, as its page statement reads
// it (the stock where the product has no stock movement, so that it is its stored figure alone),
// and the pictures of its admin document.
struct KeptSaleRow {
  std::string name;
  std::string internal_code;
  std::optional<std::string> barcode;
  std::string unit;
  std::int64_t price_cents = 0;
  std::int64_t available_milliunits = 0;
  std::string storage_location;
  bool no_stock_control = false;
  std::vector<std::string> images;
  bool operator==(const KeptSaleRow&) const = default;
};

// A kept row as the index holds it.
struct KeptSaleRowView {
  std::string_view name;
  std::string_view internal_code;
  std::optional<std::string_view> barcode;
  std::string_view unit;
  std::int64_t price_cents = 0;
  std::int64_t available_milliunits = 0;
  std::string_view storage_location;
  bool no_stock_control = false;
  std::span<const std::string> images;
};

// One product the sale search found: its id, and its row as the index keeps it where that row is
// the whole answer for it (no stock movement, every column of the kind the row reads, an admin
// document that is JSON and names no brand); none where the product's row is to be read, and
// enriched, by the page statement. Both are the index's own texts, valid until the connection's
// next search or write.
struct SaleSearchHit {
  std::string_view id;
  std::optional<KeptSaleRowView> row;
};

// indexed_search with the admin documents' codes, each hit with its kept row, its stock the kept
// figure plus the sum the connection keeps of its movements (catalog/stock_figures). Where those
// sums cannot answer, the rows of products with stock movements are kept from the second page on,
// their stock as `moved_stock_sql` reads it for every such product of the store (?1; the id and
// the stock).
std::optional<std::vector<SaleSearchHit>> indexed_sale_search(sqlite::Connection& db, std::string_view store,
                                                              std::string_view term, std::size_t offset,
                                                              std::size_t limit, std::string_view moved_stock_sql);

// Forgets what the connection's index holds for `store`; the next search reads it again.
void forget_search_index(sqlite::Connection& db, std::string_view store);

}  // namespace vexul::catalog
