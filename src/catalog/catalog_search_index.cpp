// The pre-update hook is declared only where the library was built with it (Debian's is), and only
// when this is defined before sqlite3.h is first included.
#define SQLITE_ENABLE_PREUPDATE_HOOK 1

#include "catalog/catalog_search_index.h"

#include "support/json_text.h"
#include "support/single_row.h"
#include "support/text.h"

#include <sqlite3.h>
#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <span>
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

class StoreIndex {
 public:
  // Puts the product of the statement's row (of the texts query above) in its place.
  void put(const sqlite::Statement& row) {
    sqlite3_stmt* statement = row.handle();
    std::string id = column_bytes(statement, 0);
    std::string name = column_bytes(statement, 1);
    Texts texts;
    for (int column : {2, 3, 4, 5, 6}) append_text(texts.texts, statement, column);
    texts.own = texts.texts.size();
    if (sqlite3_column_int(statement, 7) != 0) {
      for (int column : {8, 9}) append_text(texts.texts, statement, column);
    }
    texts.row = kept_row(row);
    if (const auto found = name_of_.find(id); found != name_of_.end()) {
      auto kept = by_order_.find(Key{found->second, id});
      if (found->second == name && kept->second.texts == texts.texts && kept->second.own == texts.own) {
        // A write that leaves the texts as they were: nothing to lay out again where the row's own
        // texts are the same too (a stock or price change), its figures set in place.
        auto& old = kept->second;
        if (old.row == texts.row) return;
        const bool figures_only = laid_out_ && old.row && texts.row && old.row->name == texts.row->name &&
                                  old.row->internal_code == texts.row->internal_code &&
                                  old.row->barcode == texts.row->barcode && old.row->unit == texts.row->unit &&
                                  old.row->storage_location == texts.row->storage_location &&
                                  old.row->images == texts.row->images;
        old.row = std::move(texts.row);
        if (!figures_only) {
          laid_out_ = false;
          return;
        }
        auto& span = spans_[old.span];
        span.price_cents = old.row->price_cents;
        span.available_milliunits = old.row->available_milliunits;
        span.no_stock_control = old.row->no_stock_control;
        span.images = old.row->images;
        return;
      }
      remove(id);
    }
    name_of_.emplace(id, name);
    by_order_.emplace(Key{std::move(name), std::move(id)}, std::move(texts));
    laid_out_ = false;
  }

  void remove(const std::string& id) {
    const auto found = name_of_.find(id);
    if (found == name_of_.end()) return;
    by_order_.erase(Key{found->second, id});
    name_of_.erase(found);
    laid_out_ = false;
  }

  std::size_t size() const { return name_of_.size(); }

  // Each hit's id, and its kept row where that row is its whole answer (`moved`: the products with
  // stock movements, none: every row is read by the page statement; `stock`, where given, the
  // stock of each of them that was read).
  // (`seen`: the connection's movements_seen for these two.)
  std::vector<SaleSearchHit> find_rows(std::string_view needle, std::size_t offset, std::size_t limit,
                                       const std::unordered_set<std::string>* moved,
                                       const std::unordered_map<std::string, std::int64_t>* stock, std::uint64_t seen) {
    lay_out();
    const bool any_moved = moved != nullptr && !moved->empty();
    if (any_moved) mark_moved(*moved, stock, seen);
    std::vector<SaleSearchHit> hits;
    hits.reserve(limit);
    const char* rows = rows_.data();
    walk(needle, false, offset, limit, [&](const Span& span) {
      std::optional<std::int64_t> available;
      if (span.kept && moved != nullptr) {
        const auto at = static_cast<std::size_t>(&span - spans_.data());
        if (!any_moved || marks_[at] == Mark::still) {
          available = span.available_milliunits;
        } else if (marks_[at] == Mark::moved_with_stock) {
          available = marked_stock_[at];
        }
      }
      if (available) {
        // Laid out in this order: id, name, internal code, barcode, unit, storage location.
        std::size_t at = span.row_begin;
        const auto next = [&](int n) {
          const std::string_view text(rows + at, span.lengths[n]);
          at += span.lengths[n];
          return text;
        };
        const std::string_view id = next(0);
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
        hits.push_back({id, row});
      } else {
        hits.push_back({*span.id, std::nullopt});
      }
    });
    return hits;
  }

  // Marks each laid-out product with movements, and its stock where `stock` has it, once for each
  // layout and each reading of the two: a hit then looks at its own place instead of an id.
  void mark_moved(const std::unordered_set<std::string>& moved,
                  const std::unordered_map<std::string, std::int64_t>* stock, std::uint64_t seen) {
    const std::pair<std::uint64_t, bool> of{seen, stock != nullptr};
    if (marks_of_ == of) return;
    marks_.assign(spans_.size(), Mark::still);
    marked_stock_.assign(spans_.size(), 0);
    for (const auto& id : moved) {
      const auto name = name_of_.find(id);
      if (name == name_of_.end()) continue;
      const std::size_t at = by_order_.find(Key{name->second, id})->second.span;
      marks_[at] = Mark::moved;
      if (stock == nullptr) continue;
      if (const auto found = stock->find(id); found != stock->end()) {
        marks_[at] = Mark::moved_with_stock;
        marked_stock_[at] = found->second;
      }
    }
    marks_of_ = of;
  }

  std::vector<std::string> find(std::string_view needle, bool own_only, std::size_t offset, std::size_t limit) {
    std::vector<std::string> ids;
    walk(needle, own_only, offset, limit, [&](const Span& span) { ids.push_back(*span.id); });
    return ids;
  }

 private:
  // By name then id, as the plain query orders (BINARY: byte by byte, a prefix first).
  using Key = std::pair<std::string, std::string>;
  struct Texts {
    std::string texts;  // each ended by a NUL; the admin document's after `own`
    std::size_t own = 0;
    std::optional<KeptSaleRow> row;
    std::size_t span = 0;  // its place in `spans_` once laid out
  };
  // A product's texts in `flat_` and, where its row is kept, that row's texts in `rows_`, laid out
  // in the same order so that a page of hits reads both straight through.
  struct Span {
    std::size_t begin = 0, own_end = 0, end = 0;
    const std::string* id = nullptr;
    bool kept = false;
    bool has_barcode = false;
    bool no_stock_control = false;
    std::size_t row_begin = 0;
    std::array<std::uint32_t, 6> lengths{};
    std::int64_t price_cents = 0;
    std::int64_t available_milliunits = 0;
    std::span<const std::string> images;
  };

  template <class Take>
  void walk(std::string_view needle, bool own_only, std::size_t offset, std::size_t limit, Take take) {
    lay_out();
    std::size_t taken = 0;
    const char* base = flat_.data();
    std::size_t seen = 0;
    std::size_t k = 0;
    // The page after the last one of the same term goes on from where that one stopped, so a screen
    // fetching every page of a broad term walks its hits once.
    if (cursor_.needle == needle && cursor_.own_only == own_only && cursor_.seen <= offset) {
      seen = cursor_.seen;
      k = cursor_.next;
    }
    for (; k < spans_.size() && taken < limit;) {
      const std::size_t from = spans_[k].begin;
      const void* hit = ::memmem(base + from, flat_.size() - from, needle.data(), needle.size());
      if (hit == nullptr) break;
      const auto at = static_cast<std::size_t>(static_cast<const char*>(hit) - base);
      while (spans_[k].end <= at) ++k;
      // A needle holds no NUL but maybe its last, so a hit never runs past its product's texts.
      if (!own_only || at < spans_[k].own_end) {
        if (seen++ >= offset) {
          take(spans_[k]);
          ++taken;
        }
      }
      ++k;
    }
    cursor_ = {std::string(needle), own_only, seen, k};
  }

  void lay_out() {
    if (laid_out_) return;
    cursor_ = {};
    marks_of_.reset();
    flat_.clear();
    rows_.clear();
    spans_.clear();
    spans_.reserve(by_order_.size());
    for (auto& [key, texts] : by_order_) {
      texts.span = spans_.size();
      const std::size_t begin = flat_.size();
      flat_ += texts.texts;
      Span span;
      span.begin = begin;
      span.own_end = begin + texts.own;
      span.end = flat_.size();
      span.id = &key.second;
      if (const auto& row = texts.row) {
        span.kept = true;
        span.has_barcode = row->barcode.has_value();
        span.no_stock_control = row->no_stock_control;
        span.price_cents = row->price_cents;
        span.available_milliunits = row->available_milliunits;
        span.images = row->images;
        span.row_begin = rows_.size();
        const std::array<std::string_view, 6> row_texts = {
            key.second,         row->name,
            row->internal_code, row->barcode ? std::string_view(*row->barcode) : "",
            row->unit,          row->storage_location};
        for (std::size_t n = 0; n < row_texts.size(); ++n) {
          span.lengths[n] = static_cast<std::uint32_t>(row_texts[n].size());
          rows_ += row_texts[n];
        }
      }
      spans_.push_back(span);
    }
    laid_out_ = true;
  }

  std::map<Key, Texts> by_order_;
  std::unordered_map<std::string, std::string> name_of_;
  std::string flat_;
  std::string rows_;
  std::vector<Span> spans_;
  enum class Mark : std::uint8_t { still, moved, moved_with_stock };
  std::vector<Mark> marks_;                                 // by span
  std::vector<std::int64_t> marked_stock_;                  // by span
  std::optional<std::pair<std::uint64_t, bool>> marks_of_;  // the reading and layout they were made for
  bool laid_out_ = false;
  // Where the last search stopped: its hits counted so far and the first span it did not look at.
  struct Cursor {
    std::string needle;
    bool own_only = false;
    std::size_t seen = 0;
    std::size_t next = 0;
  } cursor_;
};

// The connection's indexes, one per store searched. They follow the connection's own writes through
// SQLite's pre-update hook, which names the old and the new row of every change, those that an OR
// REPLACE makes unannounced included; after another connection or process wrote the file (PRAGMA
// data_version moved) they are read again whole.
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
      while (statement.step()) index.put(statement);
    });
    return index;
  }

  void forget(std::string_view store) {
    if (auto found = stores_.find(store); found != stores_.end()) stores_.erase(found);
  }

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
  const auto* moved = index.moved(db, store);
  // A first page reads its few products with movements itself, where their stock is not kept yet;
  // the stock of them all is read at once for a screen that goes on fetching pages.
  const auto* stock =
      moved != nullptr && !moved->empty() ? index.moved_stock(db, store, moved_stock_sql, offset > 0) : nullptr;
  return kept.find_rows(needle_of(term), offset, limit, moved, stock, index.movements_seen());
}

void forget_search_index(sqlite::Connection& db, std::string_view store) { db.state<SearchIndex>().forget(store); }

}  // namespace vexul::catalog
