// The pre-update hook is declared only where the library was built with it (Debian's is), and only
// when this is defined before sqlite3.h is first included.
#define SQLITE_ENABLE_PREUPDATE_HOOK 1

#include "catalog/catalog_search_index.h"

#include "catalog/stock_figures.h"

#include "support/json_text.h"
#include "support/single_row.h"
#include "support/text.h"

#include <sqlite3.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace vexul::catalog {

namespace {

// What the plain query compares, column for column: the folded texts by the same function, the
// codes as stored; the admin document's two codes only where the product has a document. Then the
// sale row's other columns, the stock as the page statement adds to it.
#define VEXUL_SEARCH_TEXTS_SQL                                                                                       \
  "SELECT p.id,p.name,vexul_search(p.name),p.internal_code,vexul_search(p.storage_location),p.barcode,"              \
  "vexul_search(p.supplier_code),a.id IS NOT NULL,vexul_search(coalesce(json_extract(a.document,'$.supplier_code')," \
  "'')),vexul_search(coalesce(json_extract(a.document,'$.external_sku'),'')),p.unit,p.price_cents,"                  \
  "p.stock_milliunits+0,p.storage_location,p.no_stock_control,a.document FROM products p LEFT JOIN "                 \
  "product_admin_cache a ON a.establishment_id=p.establishment_id AND a.id=p.id WHERE p.establishment_id=?1 AND "    \
  "p.status='active' AND p.catalog_details_valid=1"
constexpr std::string_view store_texts_sql = VEXUL_SEARCH_TEXTS_SQL;
constexpr std::string_view product_texts_sql = VEXUL_SEARCH_TEXTS_SQL " AND p.id=?2";
#undef VEXUL_SEARCH_TEXTS_SQL

// The products of a store that have stock movements, whose stock the page statement works out.
constexpr std::string_view moved_products_sql =
    "SELECT product_id FROM local_stock_movements WHERE establishment_id=?1 UNION SELECT product_id FROM "
    "pdv_stock_movements WHERE establishment_id=?1 UNION SELECT product_id FROM product_admin_movements WHERE "
    "establishment_id=?1";

// What the stock of a product with movements is worked out from, besides its movements.
bool is_stock_table(const char* table) {
  return std::strcmp(table, "products") == 0 || std::strcmp(table, "pdv_operations") == 0 ||
         std::strcmp(table, "product_admin_outbox") == 0 || std::strcmp(table, "local_stock_receipts") == 0;
}

bool is_movement_table(const char* table) {
  return std::strcmp(table, "local_stock_movements") == 0 || std::strcmp(table, "pdv_stock_movements") == 0 ||
         std::strcmp(table, "product_admin_movements") == 0;
}

// The row as the sale screen's reader reads it, with the same kinds, and the pictures its admin
// document lists; none where a column is of another kind (or not valid UTF-8), or the document is
// not JSON or names a brand: the page statement then reads it, and refuses it or looks the brand up
// as always.
std::optional<KeptSaleRow> kept_row(const sqlite::Statement& statement) {
  using sqlite::ColumnKind;
  const auto text = [&](int column) {
    return std::get<std::string>(sqlite::read_column(statement, column, ColumnKind::text));
  };
  const auto integer = [&](int column) {
    return std::get<std::int64_t>(sqlite::read_column(statement, column, ColumnKind::integer));
  };
  try {
    KeptSaleRow row;
    text(0);  // the id, read as a text by the row reader
    row.name = text(1);
    row.internal_code = text(3);
    row.barcode = std::get<std::optional<std::string>>(sqlite::read_column(statement, 5, ColumnKind::text_or_null));
    row.unit = text(10);
    row.price_cents = integer(11);
    row.available_milliunits = integer(12);
    row.storage_location = text(13);
    row.no_stock_control = std::get<bool>(sqlite::read_column(statement, 14, ColumnKind::flag));
    if (statement.column_type(15) == SQLITE_NULL) return row;
    const nlohmann::json document = json_text::parse(text(15));
    if (!document.is_object()) return row;
    if (const auto brand = document.find("brand_id"); brand != document.end() && brand->is_string()) {
      return std::nullopt;
    }
    if (const auto images = document.find("images"); images != document.end() && images->is_array()) {
      for (const auto& image : *images) {
        if (image.is_string()) row.images.push_back(image.get<std::string>());
      }
    }
    return row;
  } catch (...) {
    return std::nullopt;  // a column of another kind, or a document that is not JSON
  }
}

// Past this many rows written between two searches, reading the stores again is quicker than
// reading each product.
constexpr std::size_t reread_each_up_to = 2000;

void lower_ascii(std::string& text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
}

// LIKE reads both its operands as C strings, up to a first NUL, and compares ASCII letters
// without regard to case and every other character exactly.
void append_text(std::string& out, sqlite3_stmt* statement, int column) {
  if (sqlite3_column_type(statement, column) == SQLITE_NULL) return;  // LIKE never matches NULL
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
  const std::size_t begin = out.size();
  if (text != nullptr) out.append(text, std::strlen(text));
  for (std::size_t i = begin; i < out.size(); ++i) {
    char& c = out[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
  out.push_back('\0');
}

std::string column_bytes(sqlite3_stmt* statement, int column) {
  const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, column));
  return bytes == nullptr ? std::string()
                          : std::string(bytes, static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
}

// What a typed term is looked for as: the plain query's pattern without its escapes and percent
// signs. A NUL ends the pattern there, so what comes before it must end a text: it is looked for
// with the NUL that ends each text.
std::string needle_of(std::string_view term) {
  std::string needle = text::fold_search_text(text::trim_white_space(term));
  if (const auto nul = needle.find('\0'); nul != std::string::npos) needle.resize(nul + 1);
  lower_ascii(needle);
  return needle;
}

// The products a store's search finds, in name then id order (BINARY: byte by byte, a prefix
// first, as the plain query orders), in blocks of a few dozen. A block lays its products' texts
// end to end, so a search is one pass of memmem over each block; a product written again leaves its
// block and goes into the block of its new place, the other blocks untouched, so a page of renames
// costs its own products and not the whole store laid out again.
class StoreIndex {
 public:
  // Every product of the store, the rows of the texts query above, read in any order.
  void fill(sqlite::Statement& statement) {
    std::vector<Product> products;
    while (statement.step()) products.push_back(read(statement));
    std::sort(products.begin(), products.end(),
              [](const Product& a, const Product& b) { return Key(a.name, a.id) < Key(b.name, b.id); });
    for (auto& product : products) {
      if (!name_of_.emplace(product.id, product.name).second) continue;  // an id the store holds once
      if (blocks_.empty() || blocks_.back()->spans.size() >= block_filled) blocks_.push_back(std::make_unique<Block>());
      insert(*blocks_.back(), blocks_.back()->spans.size(), product);
    }
    ++changes_;
  }

  // Puts the product of the statement's row (of the texts query above) in its place.
  void put(const sqlite::Statement& row) {
    Product product = read(row);
    ++changes_;
    if (const auto found = name_of_.find(product.id); found == name_of_.end()) {
      name_of_.emplace(product.id, product.name);
    } else {
      const auto [was_in, at] = place_of(Key(found->second, product.id));
      Block& block = *blocks_[was_in];
      Span& span = block.spans[at];
      const std::string_view texts(block.flat.data() + span.begin, span.end - span.begin);
      const bool same_name = found->second == product.name;
      if (same_name && texts == product.texts && span.own_end - span.begin == product.own &&
          span.kept == product.row.has_value() && (!span.kept || same_row_texts(block, span, *product.row))) {
        // A write that leaves every text as it was (a stock or price change): its figures set in
        // place, every product keeping its place.
        --changes_;
        if (span.kept) {
          span.price_cents = product.row->price_cents;
          span.available_milliunits = product.row->available_milliunits;
          span.no_stock_control = product.row->no_stock_control;
          span.images = std::move(product.row->images);
        }
        return;
      }
      erase(block, at);
      if (same_name) {  // the same key, the same place
        insert(block, at, product);
        return;
      }
      if (block.spans.empty()) blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(was_in));
      found->second = product.name;
    }
    const Key key(product.name, product.id);
    if (blocks_.empty()) blocks_.push_back(std::make_unique<Block>());
    const std::size_t b = block_for(key);
    Block& block = *blocks_[b];
    insert(block, position_in(block, key), product);
    if (block.spans.size() > block_most) split(b);
  }

  void remove(const std::string& id) {
    const auto found = name_of_.find(id);
    if (found == name_of_.end()) return;
    const std::size_t b = block_for(Key(found->second, id));
    Block& block = *blocks_[b];
    erase(block, position_in(block, Key(found->second, id)));
    if (block.spans.empty()) blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(b));
    name_of_.erase(found);
    ++changes_;
  }

  std::size_t size() const { return name_of_.size(); }

  // Each hit's id, and its kept row where that row is its whole answer (`moved`: the products with
  // stock movements, none: every row is read by the page statement; `stock`, where given, the
  // stock of each of them that was read).
  // (`seen`: the connection's movements_seen for these two.)
  std::vector<SaleSearchHit> find_rows(std::string_view needle, std::size_t offset, std::size_t limit,
                                       const std::unordered_set<std::string>* moved,
                                       const std::unordered_map<std::string, std::int64_t>* stock, std::uint64_t seen) {
    const bool any_moved = moved != nullptr && !moved->empty();
    if (any_moved) mark_moved(*moved, stock, seen);
    std::vector<SaleSearchHit> hits;
    hits.reserve(limit);
    walk(needle, false, offset, limit, [&](const Block& block, std::size_t at) {
      const Span& span = block.spans[at];
      std::optional<std::int64_t> available;
      if (span.kept && moved != nullptr) {
        if (!any_moved || block.marks[at] == Mark::still) {
          available = span.available_milliunits;
        } else if (block.marks[at] == Mark::moved_with_stock) {
          available = block.marked_stock[at];
        }
      }
      hits.push_back(hit_of(block, at, available));
    });
    return hits;
  }

  // find_rows with every product's stock its kept confirmed stock plus its sum in `sums` (the
  // connection's kept stock figures, every product of the store): a product the sums lack, or
  // whose figure would not be an integer, is read by the page statement.
  std::vector<SaleSearchHit> find_summed_rows(std::string_view needle, std::size_t offset, std::size_t limit,
                                              const text_keys::TextMap<std::int64_t>& sums) {
    std::vector<SaleSearchHit> hits;
    hits.reserve(limit);
    walk(needle, false, offset, limit, [&](const Block& block, std::size_t at) {
      const Span& span = block.spans[at];
      std::optional<std::int64_t> available;
      const std::string_view id(block.rows.data() + span.row_begin, span.lengths[0]);
      if (span.kept) {
        std::int64_t figure = 0;
        // SQLite's sum of two integers past the range is a real: the page statement's to answer.
        if (const auto sum = sums.find(id);
            sum != sums.end() && !__builtin_add_overflow(span.available_milliunits, sum->second, &figure)) {
          available = figure;
        }
      }
      hits.push_back(hit_of(block, at, available));
    });
    return hits;
  }

  std::vector<std::string> find(std::string_view needle, bool own_only, std::size_t offset, std::size_t limit) {
    std::vector<std::string> ids;
    walk(needle, own_only, offset, limit, [&](const Block& block, std::size_t at) {
      ids.emplace_back(block.rows.data() + block.spans[at].row_begin, block.spans[at].lengths[0]);
    });
    return ids;
  }

 private:
  // A block is filled with this many products, and split in two past the most: few enough that
  // putting one product in moves a few kilobytes, many enough that a pass over the blocks of 50,000
  // products is one memmem call for every hundred or so.
  static constexpr std::size_t block_filled = 64;
  static constexpr std::size_t block_most = 128;

  using Key = std::pair<std::string_view, std::string_view>;  // name, id

  // A product as the texts query reads it.
  struct Product {
    std::string id;
    std::string name;
    std::string texts;  // each ended by a NUL; the admin document's after `own`
    std::size_t own = 0;
    std::optional<KeptSaleRow> row;
  };

  // A product laid out in its block: its texts in `flat` and, in `rows`, its id and name and, where
  // its row is kept, that row's texts, in the same order as the products, so that a page of hits
  // reads both straight through.
  struct Span {
    std::size_t begin = 0, own_end = 0, end = 0;  // in flat
    std::size_t row_begin = 0;                    // in rows
    std::array<std::uint32_t, 6> lengths{};       // id, name, internal code, barcode, unit, storage location
    bool kept = false;
    bool has_barcode = false;
    bool no_stock_control = false;
    std::int64_t price_cents = 0;
    std::int64_t available_milliunits = 0;
    std::vector<std::string> images;
  };

  enum class Mark : std::uint8_t { still, moved, moved_with_stock };

  struct Block {
    std::string flat;
    std::string rows;
    std::vector<Span> spans;
    std::vector<Mark> marks;                 // by span
    std::vector<std::int64_t> marked_stock;  // by span
  };

  static Product read(const sqlite::Statement& row) {
    sqlite3_stmt* statement = row.handle();
    Product product;
    product.id = column_bytes(statement, 0);
    product.name = column_bytes(statement, 1);
    for (int column : {2, 3, 4, 5, 6}) append_text(product.texts, statement, column);
    product.own = product.texts.size();
    if (sqlite3_column_int(statement, 7) != 0) {
      for (int column : {8, 9}) append_text(product.texts, statement, column);
    }
    product.row = kept_row(row);
    // The kept row's id and name are read from the key's bytes; a text read otherwise is the page
    // statement's to read.
    if (product.row && product.row->name != product.name) product.row.reset();
    return product;
  }

  static Key key_of(const Block& block, const Span& span) {
    const char* rows = block.rows.data() + span.row_begin;
    return Key(std::string_view(rows + span.lengths[0], span.lengths[1]), std::string_view(rows, span.lengths[0]));
  }

  static bool same_row_texts(const Block& block, const Span& span, const KeptSaleRow& row) {
    std::size_t from = span.row_begin + span.lengths[0] + span.lengths[1];
    const auto next = [&](int n) {
      const std::string_view text(block.rows.data() + from, span.lengths[n]);
      from += span.lengths[n];
      return text;
    };
    const auto internal_code = next(2);
    const auto barcode = next(3);
    return internal_code == row.internal_code && span.has_barcode == row.barcode.has_value() &&
           barcode == row.barcode.value_or("") && next(4) == row.unit && next(5) == row.storage_location;
  }

  // The block a product of `key` belongs in: the last one whose first product is not after it.
  std::size_t block_for(const Key& key) const {
    const auto after = std::upper_bound(blocks_.begin(), blocks_.end(), key, [](const Key& k, const auto& block) {
      return k < key_of(*block, block->spans.front());
    });
    return after == blocks_.begin() ? 0 : static_cast<std::size_t>(after - blocks_.begin()) - 1;
  }

  static std::size_t position_in(const Block& block, const Key& key) {
    const auto at = std::lower_bound(block.spans.begin(), block.spans.end(), key,
                                     [&](const Span& span, const Key& k) { return key_of(block, span) < k; });
    return static_cast<std::size_t>(at - block.spans.begin());
  }

  // The block and the place in it of the product of `key`, which the index holds.
  std::pair<std::size_t, std::size_t> place_of(const Key& key) const {
    const std::size_t b = block_for(key);
    return {b, position_in(*blocks_[b], key)};
  }

  // Lays `product` out before the block's product `at` (or after its last).
  static void insert(Block& block, std::size_t at, Product& product) {
    Span span;
    span.begin = at < block.spans.size() ? block.spans[at].begin : block.flat.size();
    span.own_end = span.begin + product.own;
    span.end = span.begin + product.texts.size();
    span.row_begin = at < block.spans.size() ? block.spans[at].row_begin : block.rows.size();
    std::string row_texts = product.id + product.name;
    span.lengths[0] = static_cast<std::uint32_t>(product.id.size());
    span.lengths[1] = static_cast<std::uint32_t>(product.name.size());
    if (auto& row = product.row) {
      span.kept = true;
      span.has_barcode = row->barcode.has_value();
      span.no_stock_control = row->no_stock_control;
      span.price_cents = row->price_cents;
      span.available_milliunits = row->available_milliunits;
      span.images = std::move(row->images);
      // A view of the barcode itself: `value_or` would make a string that ends with this line.
      const std::string_view barcode = row->barcode ? std::string_view(*row->barcode) : std::string_view();
      const std::array<std::string_view, 4> texts = {row->internal_code, barcode, row->unit, row->storage_location};
      for (std::size_t n = 0; n < texts.size(); ++n) {
        span.lengths[n + 2] = static_cast<std::uint32_t>(texts[n].size());
        row_texts += texts[n];
      }
    }
    block.flat.insert(span.begin, product.texts);
    block.rows.insert(span.row_begin, row_texts);
    shift(block, at, static_cast<std::ptrdiff_t>(product.texts.size()), static_cast<std::ptrdiff_t>(row_texts.size()));
    block.spans.insert(block.spans.begin() + static_cast<std::ptrdiff_t>(at), std::move(span));
  }

  static void erase(Block& block, std::size_t at) {
    const Span& span = block.spans[at];
    const std::size_t texts = span.end - span.begin;
    std::size_t row_texts = 0;
    for (const auto length : span.lengths) row_texts += length;
    block.flat.erase(span.begin, texts);
    block.rows.erase(span.row_begin, row_texts);
    block.spans.erase(block.spans.begin() + static_cast<std::ptrdiff_t>(at));
    shift(block, at, -static_cast<std::ptrdiff_t>(texts), -static_cast<std::ptrdiff_t>(row_texts));
  }

  // Moves the places of the block's products from `from` on by the bytes put in or taken out.
  static void shift(Block& block, std::size_t from, std::ptrdiff_t texts, std::ptrdiff_t row_texts) {
    for (std::size_t n = from; n < block.spans.size(); ++n) {
      Span& span = block.spans[n];
      span.begin += static_cast<std::size_t>(texts);
      span.own_end += static_cast<std::size_t>(texts);
      span.end += static_cast<std::size_t>(texts);
      span.row_begin += static_cast<std::size_t>(row_texts);
    }
  }

  // The block's later half becomes a block of its own after it.
  void split(std::size_t b) {
    Block& block = *blocks_[b];
    const std::size_t half = block.spans.size() / 2;
    auto later = std::make_unique<Block>();
    const std::size_t texts = block.spans[half].begin;
    const std::size_t row_texts = block.spans[half].row_begin;
    later->flat = block.flat.substr(texts);
    later->rows = block.rows.substr(row_texts);
    later->spans.assign(std::make_move_iterator(block.spans.begin() + static_cast<std::ptrdiff_t>(half)),
                        std::make_move_iterator(block.spans.end()));
    shift(*later, 0, -static_cast<std::ptrdiff_t>(texts), -static_cast<std::ptrdiff_t>(row_texts));
    block.flat.resize(texts);
    block.rows.resize(row_texts);
    block.spans.resize(half);
    blocks_.insert(blocks_.begin() + static_cast<std::ptrdiff_t>(b) + 1, std::move(later));
  }

  // The hit at `at`, with its kept row where `available` gives its stock.
  static SaleSearchHit hit_of(const Block& block, std::size_t at, std::optional<std::int64_t> available) {
    const Span& span = block.spans[at];
    const char* rows = block.rows.data();
    // Laid out in this order: id, name, internal code, barcode, unit, storage location.
    std::size_t from = span.row_begin;
    const auto next = [&](int n) {
      const std::string_view text(rows + from, span.lengths[n]);
      from += span.lengths[n];
      return text;
    };
    const std::string_view id = next(0);
    if (!available) return {id, std::nullopt};
    KeptSaleRowView row{.name = next(1),
                        .internal_code = next(2),
                        .barcode = std::nullopt,
                        .unit = {},
                        .price_cents = span.price_cents,
                        .available_milliunits = *available,
                        .storage_location = {},
                        .no_stock_control = span.no_stock_control,
                        .images = span.images};
    const std::string_view barcode = next(3);
    if (span.has_barcode) row.barcode = barcode;
    row.unit = next(4);
    row.storage_location = next(5);
    return {id, row};
  }

  // Marks each product with movements, and its stock where `stock` has it, once for each change of
  // places and each reading of the two: a hit then looks at its own place instead of an id.
  void mark_moved(const std::unordered_set<std::string>& moved,
                  const std::unordered_map<std::string, std::int64_t>* stock, std::uint64_t seen) {
    const std::tuple<std::uint64_t, bool, std::uint64_t> of{seen, stock != nullptr, changes_};
    if (marks_of_ == of) return;
    for (auto& block : blocks_) {
      block->marks.assign(block->spans.size(), Mark::still);
      block->marked_stock.assign(block->spans.size(), 0);
    }
    for (const auto& id : moved) {
      const auto name = name_of_.find(id);
      if (name == name_of_.end()) continue;
      const auto [b, at] = place_of(Key(name->second, id));
      Block& block = *blocks_[b];
      block.marks[at] = Mark::moved;
      if (stock == nullptr) continue;
      if (const auto found = stock->find(id); found != stock->end()) {
        block.marks[at] = Mark::moved_with_stock;
        block.marked_stock[at] = found->second;
      }
    }
    marks_of_ = of;
  }

  template <class Take>
  void walk(std::string_view needle, bool own_only, std::size_t offset, std::size_t limit, Take take) {
    std::size_t taken = 0;
    std::size_t seen = 0;
    std::size_t b = 0;
    std::size_t k = 0;
    // The page after the last one of the same term goes on from where that one stopped, so a screen
    // fetching every page of a broad term walks its hits once.
    if (cursor_.changes == changes_ && cursor_.needle == needle && cursor_.own_only == own_only &&
        cursor_.seen <= offset) {
      seen = cursor_.seen;
      b = cursor_.block;
      k = cursor_.next;
    }
    for (; b < blocks_.size() && taken < limit; ++b, k = 0) {
      const Block& block = *blocks_[b];
      const char* base = block.flat.data();
      while (k < block.spans.size() && taken < limit) {
        const std::size_t from = block.spans[k].begin;
        const void* hit = ::memmem(base + from, block.flat.size() - from, needle.data(), needle.size());
        if (hit == nullptr) break;
        const auto at = static_cast<std::size_t>(static_cast<const char*>(hit) - base);
        while (k < block.spans.size() && block.spans[k].end <= at) ++k;
        if (k == block.spans.size()) break;  // an empty needle past the last text
        // A needle holds no NUL but maybe its last, so a hit never runs past its product's texts.
        if (!own_only || at < block.spans[k].own_end) {
          if (seen++ >= offset) {
            take(block, k);
            ++taken;
          }
        }
        ++k;
      }
      if (taken == limit) break;
    }
    cursor_ = {std::string(needle), own_only, seen, b, k, changes_};
  }

  std::vector<std::unique_ptr<Block>> blocks_;  // never an empty one
  std::unordered_map<std::string, std::string> name_of_;
  std::uint64_t changes_ = 0;  // moves on whenever a product takes or leaves a place
  std::optional<std::tuple<std::uint64_t, bool, std::uint64_t>> marks_of_;  // the reading and places they were made for
  // Where the last search stopped: its hits counted so far and the first product it did not look at.
  struct Cursor {
    std::string needle;
    bool own_only = false;
    std::size_t seen = 0;
    std::size_t block = 0;
    std::size_t next = 0;
    std::uint64_t changes = 0;
  } cursor_;
};

// The connection's indexes, one per store searched. They follow the connection's own writes through
// SQLite's pre-update hook, which names the old and the new row of every change, those that an OR
// REPLACE makes unannounced included; after another connection or process wrote the file (PRAGMA
// data_version moved), the products its change log noted since, each read again alone.
class SearchIndex final : public sqlite::ConnectionState {
 public:
  ~SearchIndex() override {
    if (handle_ != nullptr) {
      sqlite3_preupdate_hook(handle_, nullptr, nullptr);
      sqlite3_commit_hook(handle_, nullptr, nullptr);
      sqlite3_rollback_hook(handle_, nullptr, nullptr);
    }
  }

  // Brings the indexes up to the file; false inside a transaction that wrote products or their
  // documents, whose writes may still be undone (by a rollback, or a savepoint's) without a word
  // to the hook. What earlier transactions wrote is settled and is followed inside one as well.
  bool catch_up(sqlite::Connection& db) {
    if (handle_ == nullptr) start(db);
    if (transaction_wrote_ && db.in_transaction()) return false;
    const std::int64_t version = sqlite::query_int64(db, "PRAGMA data_version").value_or(0);
    if (version != data_version_) {
      data_version_ = version;
      moved_.clear();
      stock_.clear();
      ++movements_seen_;
      if (!stores_.empty() && !overflowed_) guarded([&] { follow_noted(db); });
    }
    if (overflowed_) {
      reset();
      return true;
    }
    const auto changed = std::exchange(changed_, {});
    guarded([&] {
      for (const auto& [store, id] : changed) {
        if (auto found = stores_.find(store); found != stores_.end()) reread(db, store, id, found->second);
      }
    });
    return true;
  }

  StoreIndex& of(sqlite::Connection& db, std::string_view store) {
    if (auto found = stores_.find(store); found != stores_.end()) return found->second;
    // The mark is taken before the products are read: a change committed between the two is read
    // again after, never missed.
    if (stores_.empty()) {
      const auto mark = noted_mark(db);
      origin_ = mark ? mark->first : std::string();
      sequence_ = mark ? mark->second : 0;
    }
    auto& index = stores_[std::string(store)];
    guarded([&] {
      auto statement = db.prepare(store_texts_sql);
      statement.bind(1, store);
      index.fill(statement);
    });
    return index;
  }

  void forget(std::string_view store) {
    if (auto found = stores_.find(store); found != stores_.end()) stores_.erase(found);
  }

  // Whether the open transaction wrote a movement or what a stock is worked out from.
  bool stock_unsettled() const { return movements_unsettled_ || stock_unsettled_; }

  // The store's products with stock movements, read again after any write of a movement; none
  // inside a transaction that wrote one, which may still be undone without a word to the hook.
  const std::unordered_set<std::string>* moved(sqlite::Connection& db, std::string_view store) {
    if (movements_unsettled_) return nullptr;
    if (auto found = moved_.find(store); found != moved_.end()) return &found->second;
    std::unordered_set<std::string> products;
    try {
      auto statement = db.prepare(moved_products_sql);
      statement.bind(1, store);
      while (statement.step()) products.insert(column_bytes(statement.handle(), 0));
    } catch (const sqlite::Error&) {
      return nullptr;  // the page statement reads every row, with its own refusal
    }
    ++movements_seen_;
    return &moved_.emplace(std::string(store), std::move(products)).first->second;
  }

  // The stock of each of the store's products with movements, as `sql` reads it (?1 the store;
  // the id and the stock), read again after any write of what it is worked out from; none inside a
  // transaction that wrote any of that. A product whose stock is not an integer is left out, and
  // so is every product where the statement fails: the page statement reads them.
  // (`read`: false to answer only what is kept already.)
  const std::unordered_map<std::string, std::int64_t>* moved_stock(sqlite::Connection& db, std::string_view store,
                                                                   std::string_view sql, bool read) {
    if (movements_unsettled_ || stock_unsettled_) return nullptr;
    if (auto found = stock_.find(store); found != stock_.end()) return &found->second;
    if (!read) return nullptr;
    std::unordered_map<std::string, std::int64_t> stock;
    try {
      auto statement = db.prepare(sql);
      statement.bind(1, store);
      while (statement.step()) {
        if (statement.column_type(1) == SQLITE_INTEGER) {
          stock.emplace(column_bytes(statement.handle(), 0), statement.column_int64(1));
        }
      }
    } catch (const sqlite::Error&) {
      stock.clear();
    }
    ++movements_seen_;
    return &stock_.emplace(std::string(store), std::move(stock)).first->second;
  }

 private:
  // The products noted since the last sequence seen, put with those this connection wrote; past
  // `reread_each_up_to` of them, or in another file (its origin another, or its sequence gone back),
  // everything is read again.
  void follow_noted(sqlite::Connection& db) {
    const auto mark = noted_mark(db);
    if (!mark || mark->first != origin_ || mark->second < sequence_) {
      overflowed_ = true;
      return;
    }
    if (mark->second == sequence_) return;
    auto rows = db.prepare(
        "SELECT establishment_id,product_id FROM product_search_changes WHERE sequence>?1 AND sequence<=?2 ORDER BY "
        "sequence");
    rows.bind(1, sequence_).bind(2, mark->second);
    while (rows.step()) {
      changed_.emplace(column_bytes(rows.handle(), 0), column_bytes(rows.handle(), 1));
      if (changed_.size() > reread_each_up_to) {
        overflowed_ = true;
        return;
      }
    }
    sequence_ = mark->second;
  }

  // The file's origin and its last sequence; none where the file has no such tables.
  static std::optional<std::pair<std::string, std::int64_t>> noted_mark(sqlite::Connection& db) {
    try {
      auto read = db.prepare(
          "SELECT (SELECT token FROM product_search_origin),coalesce((SELECT max(sequence) FROM "
          "product_search_changes),0)");
      if (!read.step() || read.is_null(0)) return std::nullopt;
      return std::pair(read.column_text(0), read.column_int64(1));
    } catch (const sqlite::Error&) {
      return std::nullopt;
    }
  }

  void start(sqlite::Connection& db) {
    handle_ = db.handle();
    data_version_ = sqlite::query_int64(db, "PRAGMA data_version").value_or(0);
    sqlite3_preupdate_hook(
        handle_,
        [](void* self, sqlite3* handle, int operation, const char* database, const char* table, sqlite3_int64,
           sqlite3_int64) { static_cast<SearchIndex*>(self)->note(handle, operation, database, table); },
        this);
    // Whether it commits or rolls back, what it wrote is then settled, and named in `changed_`.
    sqlite3_commit_hook(
        handle_,
        [](void* self) {
          static_cast<SearchIndex*>(self)->transaction_wrote_ = false;
          static_cast<SearchIndex*>(self)->movements_unsettled_ = false;
          static_cast<SearchIndex*>(self)->stock_unsettled_ = false;
          return 0;
        },
        this);
    sqlite3_rollback_hook(
        handle_,
        [](void* self) {
          auto* index = static_cast<SearchIndex*>(self);
          index->transaction_wrote_ = false;
          index->movements_unsettled_ = false;
          index->stock_unsettled_ = false;
          index->moved_.clear();
          index->stock_.clear();
          ++index->movements_seen_;
        },
        this);
  }

  // Both tables begin with establishment_id and id.
  void note(sqlite3* handle, int operation, const char* database, const char* table) {
    if (std::strcmp(database, "main") != 0) return;
    if (is_movement_table(table)) {
      moved_.clear();
      stock_.clear();
      ++movements_seen_;
      if (sqlite3_get_autocommit(handle) == 0) movements_unsettled_ = true;
      return;
    }
    if (is_stock_table(table)) {
      stock_.clear();
      ++movements_seen_;
      if (sqlite3_get_autocommit(handle) == 0) stock_unsettled_ = true;
    }
    if (std::strcmp(table, "products") != 0 && std::strcmp(table, "product_admin_cache") != 0) return;
    // Even with no index yet: one read whole inside this transaction could hold what it undoes.
    if (sqlite3_get_autocommit(handle) == 0) transaction_wrote_ = true;
    if (stores_.empty() || overflowed_) return;
    const auto key = [&](int (*read)(sqlite3*, int, sqlite3_value**)) {
      sqlite3_value* store = nullptr;
      sqlite3_value* id = nullptr;
      if (read(handle, 0, &store) != SQLITE_OK || read(handle, 1, &id) != SQLITE_OK) {
        overflowed_ = true;  // unreadable: read everything again
        return;
      }
      changed_.emplace(value_bytes(store), value_bytes(id));
    };
    if (operation != SQLITE_INSERT) key(sqlite3_preupdate_old);
    if (operation != SQLITE_DELETE) key(sqlite3_preupdate_new);
    // A whole catalogue rewritten: reading it again at once is quicker than product by product.
    if (changed_.size() > reread_each_up_to) overflowed_ = true;
  }

  static std::string value_bytes(sqlite3_value* value) {
    const auto* bytes = static_cast<const char*>(sqlite3_value_blob(value));
    return bytes == nullptr ? std::string() : std::string(bytes, static_cast<std::size_t>(sqlite3_value_bytes(value)));
  }

  void reset() {
    stores_.clear();
    moved_.clear();
    stock_.clear();
    ++movements_seen_;
    changed_.clear();
    overflowed_ = false;
  }

  void reread(sqlite::Connection& db, std::string_view store, const std::string& id, StoreIndex& index) {
    auto statement = db.prepare(product_texts_sql);
    statement.bind(1, store).bind(2, std::string_view(id));
    if (statement.step()) {
      index.put(statement);
    } else {
      index.remove(id);
    }
  }

  // An index left half read is never searched.
  template <class F>
  void guarded(F&& work) {
    try {
      work();
    } catch (...) {
      reset();
      throw;
    }
  }

  sqlite3* handle_ = nullptr;
  std::int64_t data_version_ = 0;
  std::string origin_;         // the file's product_search_origin token when the indexes were first read
  std::int64_t sequence_ = 0;  // the last product_search_changes sequence they hold
  std::set<std::pair<std::string, std::string>> changed_;  // store, product
  bool overflowed_ = false;
  bool transaction_wrote_ = false;
  bool movements_unsettled_ = false;  // a movement written by the open transaction
  bool stock_unsettled_ = false;      // and what a stock is worked out from
  std::map<std::string, StoreIndex, std::less<>> stores_;
  std::map<std::string, std::unordered_set<std::string>, std::less<>> moved_;
  std::map<std::string, std::unordered_map<std::string, std::int64_t>, std::less<>> stock_;

 public:
  // Moves on whenever `moved_` or `stock_` is read again or forgotten.
  std::uint64_t movements_seen() const { return movements_seen_; }

 private:
  std::uint64_t movements_seen_ = 0;
};

}  // namespace

std::optional<std::vector<std::string>> indexed_search(sqlite::Connection& db, std::string_view store,
                                                       std::string_view term, SearchFields fields, std::size_t offset,
                                                       std::size_t limit) {
  auto& index = db.state<SearchIndex>();
  if (!index.catch_up(db)) return std::nullopt;
  return index.of(db, store).find(needle_of(term), fields == SearchFields::product, offset, limit);
}

std::optional<std::vector<SaleSearchHit>> indexed_sale_search(sqlite::Connection& db, std::string_view store,
                                                              std::string_view term, std::size_t offset,
                                                              std::size_t limit, std::string_view moved_stock_sql) {
  auto& index = db.state<SearchIndex>();
  if (!index.catch_up(db)) return std::nullopt;
  auto& kept = index.of(db, store);
  // The stock of every product from the sums the connection keeps, worked out again only for the
  // products a write noted since; where they cannot answer, inside a transaction that wrote what
  // they read, or while they are still read ahead after the store opened (the first keystrokes
  // then read their own page's stock, which costs less than waiting), as before.
  if (!index.stock_unsettled()) {
    if (const auto* sums = stock_figures::pending_sums(db, store, /*wait_for_read_ahead=*/false)) {
      return kept.find_summed_rows(needle_of(term), offset, limit, *sums);
    }
  }
  const auto* moved = index.moved(db, store);
  // A first page reads its few products with movements itself, where their stock is not kept yet;
  // the stock of them all is read at once for a screen that goes on fetching pages.
  const auto* stock =
      moved != nullptr && !moved->empty() ? index.moved_stock(db, store, moved_stock_sql, offset > 0) : nullptr;
  return kept.find_rows(needle_of(term), offset, limit, moved, stock, index.movements_seen());
}

void forget_search_index(sqlite::Connection& db, std::string_view store) { db.state<SearchIndex>().forget(store); }

}  // namespace vexul::catalog
