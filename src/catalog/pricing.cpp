/*
 * Derives selling prices from cost and the store's markup, for products whose administration
 * document has `use_store_markup` set to true. The markup comes from the store's pricing
 * preference, is applied to the document in memory, and the result is written to both the cached
 * document and the catalogue row. This happens for one product or for all linked products at once,
 * the latter with an audit record. No function here opens a transaction, so writes that must stand
 * or fall together need the caller's.
 */
#include "catalog/pricing.h"

#include "catalog/pricing_queries.h"
#include "support/failure.h"
#include "support/json_numbers.h"
#include "support/json_read.h"
#include "support/json_text.h"
#include "support/log_sink.h"

#include <optional>
#include <string>

namespace vexul::pricing {

namespace {

using nlohmann::json;
namespace queries = catalog::pricing_queries;

constexpr std::string_view invalid_preference = "Configuração de markup inválida";
constexpr std::string_view invalid_markup = "Markup deve estar entre 0 e 1.000%, com duas casas decimais";
constexpr std::string_view invalid_cost = "Custo inválido";
constexpr std::string_view invalid_cost_or_markup = "Custo/markup inválido";
constexpr std::string_view price_over_limit = "Preço calculado acima do limite; ajuste custo ou markup";

// cost × (10000 + markup) above this rounds to more than the price limit.
constexpr __int128 largest_priced_product = 999'999'999'994'999;

constexpr std::string_view write_cached_document =
    "UPDATE product_admin_cache SET document=?3 WHERE establishment_id=?1 AND id=?2";
constexpr std::string_view write_catalogue_price =
    "UPDATE products SET price_cents=?3 WHERE establishment_id=?1 AND id=?2";
// json_extract gives 1 for the JSON true but also for the number 1, so this can select documents
// the markup step leaves alone. It raises an error on a document that is not JSON.
constexpr std::string_view linked_documents =
    "SELECT id,document FROM product_admin_cache WHERE establishment_id=?1 AND "
    "json_extract(document,'$.use_store_markup')=1";

// The pointer leads into the object and holds only until that object is changed or destroyed; null
// when the key is absent.
const json* member(const json& object, std::string_view key) {
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

// A cost the mass update would price: an integer from 0 to the price limit.
bool priceable_cost(const json& document) {
  // Tests the cost alone. A cost within the limit can still fail once the markup is added, and
  // `Unpriceable` then decides.
  const json* cost = member(document, "cost_cents");
  const auto value = cost ? json_numbers::json_int64(*cost) : std::nullopt;
  return value && *value >= 0 && *value <= price_limit_cents;
}

// The document and the catalogue row take the document's new price.
class PriceWriter {
 public:
  explicit PriceWriter(sqlite::Connection& db)
      : document_(db.prepare(write_cached_document)), price_(db.prepare(write_catalogue_price)) {}

  // Writes the document first, then the price taken from it, so both tables show the same figure.
  // A product missing from either table is no error there: the UPDATE matches no row.
  void write(std::string_view store, std::string_view product, const json& document) {
    document_.bind_all(store, product, json_read::compact_text(document));
    document_.run();
    document_.reset();
    // Not an integer only for a document the markup step left alone (`use_store_markup` 1): the
    // catalogue then refuses the null with its constraint text.
    const json* price = member(document, "price_cents");
    price_.bind_all(store, product, price ? json_numbers::json_int64(*price) : std::nullopt);
    price_.run();
    price_.reset();
  }

 private:
  sqlite::Statement document_;
  sqlite::Statement price_;
};

// The markup applied to the document; false when it cannot be priced and the caller keeps the
// product's price (logged by id, never with its content).
bool priced(sqlite::Connection& db, std::string_view store, std::string_view product, json& document,
            Unpriceable unpriceable) {
  if (unpriceable == Unpriceable::refuse) {
    apply_store_markup_to_document(db, store, document);
    return true;
  }
  // The markup step sets the price as its last act, so a Failure leaves the document as it was and
  // the caller can simply skip the write.
  try {
    apply_store_markup_to_document(db, store, document);
    return true;
  } catch (const Failure&) {
    log_sink::write_log_line("pricing: price kept; product=" + std::string(product));
    return false;
  }
}

}  // namespace

std::uint64_t parse_pricing_preference(const json& document) {
  if (!document.is_object()) throw Failure(std::string(invalid_preference));
  for (const auto& [key, value] : document.items()) {
    // An unknown key refuses the whole preference, so a misspelt setting is not silently ignored.
    if (key != "markup_basis_points" && key != "reprice_existing") throw Failure(std::string(invalid_preference));
  }
  if (const json* reprice = member(document, "reprice_existing"); reprice && !reprice->is_boolean()) {
    throw Failure(std::string(invalid_preference));
  }
  // The markup is required, unlike `reprice_existing`. It is a whole number of basis points: 2,550
  // stands for 25.50%.
  const json* markup = member(document, "markup_basis_points");
  const auto value = markup ? json_numbers::json_int64(*markup) : std::nullopt;
  if (!value || *value < 0 || static_cast<std::uint64_t>(*value) > markup_limit_basis_points) {
    throw Failure(std::string(invalid_markup));
  }
  return static_cast<std::uint64_t>(*value);
}

std::uint64_t read_pricing_preference(sqlite::Connection& db, std::string_view store) {
  const auto text = sqlite::read_optional_row(db, queries::read_pricing_preference, store);
  // Without a stored preference the markup is 0 and the price equals the cost. A stored one that
  // does not parse throws instead.
  if (!text) return 0;
  return parse_pricing_preference(json_text::parse(*text));
}

std::int64_t pricing_preference_revision(sqlite::Connection& db, std::string_view store) {
  return sqlite::read_optional_row(db, queries::pricing_preference_revision, store).value_or(0);
}

// Rounds to the nearest cent, halves up. Cost 1,999 at 2,550 basis points: 1,999 × 12,550 =
// 25,087,450, plus 5,000, divided by 10,000, gives 2,509.
std::int64_t compute_marked_up_price(std::int64_t cost_cents, std::uint64_t markup_basis_points) {
  if (cost_cents < 0 || markup_basis_points > markup_limit_basis_points) {
    throw Failure(std::string(invalid_cost_or_markup));
  }
  // Widened before multiplying, since a large cost times the factor can overflow 64 bits; the
  // result is narrowed only after the limit check.
  const __int128 product = static_cast<__int128>(cost_cents) * static_cast<__int128>(10'000 + markup_basis_points);
  // At the bound, 999,999,999,994,999 + 5,000 divided by 10,000 gives 99,999,999,999; one more
  // would give 100,000,000,000.
  if (product > largest_priced_product) throw Failure(std::string(price_over_limit));
  return static_cast<std::int64_t>((product + 5'000) / 10'000);
}

void apply_store_markup_to_document(sqlite::Connection& db, std::string_view store, json& document) {
  const json* follows = document.is_object() ? member(document, "use_store_markup") : nullptr;
  // Only the boolean true follows the store's markup. Any other document returns untouched,
  // whatever its cost holds.
  if (!follows || *follows != true) return;
  const json* cost_member = member(document, "cost_cents");
  const auto cost = cost_member ? json_numbers::json_int64(*cost_member) : std::nullopt;
  if (!cost) throw Failure(std::string(invalid_cost));
  const std::uint64_t markup = read_pricing_preference(db, store);
  document["price_cents"] = compute_marked_up_price(*cost, markup);
}

// Returns pointers into `entries`, which must outlive them unchanged. Every entry with the key is
// returned, repeated ones included.
std::vector<const json*> pricing_preference_entries(const json& entries) {
  std::vector<const json*> found;
  if (!entries.is_array()) return found;
  for (const auto& entry : entries) {
    if (!entry.is_object()) continue;
    const json* key = member(entry, "key");
    if (key && key->is_string() && key->get_ref<const std::string&>() == "pricing") found.push_back(&entry);
  }
  return found;
}

std::uint64_t reprice_markup_products(sqlite::Connection& db, std::string_view store, std::string_view operation,
                                      const json& before_document, Unpriceable unpriceable) {
  // Read before any product, so an invalid preference fails the whole run even under keep_price,
  // instead of being logged once for each product.
  const std::uint64_t markup = read_pricing_preference(db, store);
  struct Row {
    std::string id;
    std::string document;
  };
  // All rows are collected before the first write, because updating the table a SELECT is still
  // stepping through can change which rows it returns.
  std::vector<Row> rows;
  {
    auto select = db.prepare(linked_documents);
    select.bind_all(store);
    while (select.step()) rows.push_back({select.column_text(0), select.column_text(1)});
  }
  PriceWriter writer(db);
  json changes = json::array();
  for (const auto& row : rows) {
    json document = json_text::parse(row.document);
    // Taken before the markup overwrites the price; null when the document has none.
    const json before = document.is_object() && document.contains("price_cents") ? document["price_cents"] : json();
    // A product that keeps its price is neither written nor audited, and the returned count leaves
    // it out.
    if (!priced(db, store, row.id, document, unpriceable)) continue;
    writer.write(store, row.id, document);
    // Recorded for each product written, also when the new price equals the old one.
    changes.push_back({{"id", row.id},
                       {"cost_cents", document.value("cost_cents", json())},
                       {"before", before},
                       {"after", document.value("price_cents", json())}});
  }
  // Written even when no product changed, with a count of 0 and an empty list.
  auto audit = db.prepare(queries::insert_pricing_audit);
  audit.bind_all(store, operation, json_read::compact_text(before_document), static_cast<std::int64_t>(markup),
                 static_cast<std::int64_t>(changes.size()), json_read::compact_text(changes));
  audit.run();
  return changes.size();
}

namespace {

// The product's cached document, read again unless the caller holds it as stored.
void reprice_cached_document(sqlite::Connection& db, std::string_view store, std::string_view product,
                             Unpriceable unpriceable, const json* stored) {
  // "false" stops here. "true" adds the mass update's conditions, passing over deleted products
  // and costs outside the range. With no mode or another value, a linked document goes straight to
  // pricing.
  const auto mode = sqlite::read_optional_row(db, queries::reprice_mode, store);
  const bool mass_mode = mode && *mode == "true";
  if (mode && *mode == "false") return;
  json read;
  if (!stored) {
    const auto text = sqlite::read_optional_row(db, queries::repriced_product_document, store, product);
    // A product without a cached document has nothing to price, which is no error.
    if (!text) return;
    read = json_text::parse(*text);
    stored = &read;
  }
  if (!stored->is_object()) return;
  const json* follows = member(*stored, "use_store_markup");
  if (!follows || *follows != true) return;
  if (mass_mode) {
    const json* deleted = member(*stored, "deleted");
    if ((deleted && *deleted == true) || !priceable_cost(*stored)) return;
  }
  // The document read here is moved, since nothing uses `stored` after this; the caller's is
  // copied because it must stay unchanged.
  json document = stored == &read ? std::move(read) : *stored;
  if (priced(db, store, product, document, unpriceable)) PriceWriter(db).write(store, product, document);
}

}  // namespace

void reprice_cached_product(sqlite::Connection& db, std::string_view store, std::string_view product,
                            Unpriceable unpriceable) {
  reprice_cached_document(db, store, product, unpriceable, nullptr);
}

// `stored_document` must match what the cache holds: it is written back whole with the new price,
// so an outdated copy would undo later changes.
void reprice_cached_product(sqlite::Connection& db, std::string_view store, std::string_view product,
                            Unpriceable unpriceable, const json& stored_document) {
  reprice_cached_document(db, store, product, unpriceable, &stored_document);
}

}  // namespace vexul::pricing
