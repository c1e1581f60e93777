#pragma once

// The store markup: the pricing preference document and its check, the markup and revision as
// stored, the one price formula every pricing path uses, and repricing from it (every product
// that follows the markup at once, with its audit row, or one product just applied from the cloud
// or from a local edit). Everything runs on the caller's connection, inside the caller's
// transaction, while the caller holds the database gate. Refusals are Failure with the Portuguese
// text; database failures are sqlite::Error (their display text is the answer).

#include "support/sqlite.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string_view>
#include <vector>

namespace vexul::pricing {

// 999,999,999.99 in the currency unit: no computed price goes above it.
inline constexpr std::int64_t price_limit_cents = 99'999'999'999;
// 1,000.00 %.
inline constexpr std::uint64_t markup_limit_basis_points = 100'000;

// The markup of a pricing document: an object of `markup_basis_points` (an integer from 0 to
// 100000) and optionally `reprice_existing` (a boolean), nothing else. "Configuração de markup
// inválida" for another shape or member, "Markup deve estar entre 0 e 1.000%, com duas casas
// decimais" for the markup.
std::uint64_t parse_pricing_preference(const nlohmann::json& document);

// The stored markup: 0 without a pricing preference; the stored text parsed (the JSON reader's
// text when it is not JSON) and checked as above.
std::uint64_t read_pricing_preference(sqlite::Connection& db, std::string_view store);

// The revision of the stored pricing preference; 0 without one.
std::int64_t pricing_preference_revision(sqlite::Connection& db, std::string_view store);

// (cost × (10000 + markup) + 5000) / 10000, exact. "Custo/markup inválido" for a negative cost or a
// markup above 100000; "Preço calculado acima do limite; ajuste custo ou markup" above the limit.
std::int64_t compute_marked_up_price(std::int64_t cost_cents, std::uint64_t markup_basis_points);

// For a document whose `use_store_markup` is true: `price_cents` set from its `cost_cents` ("Custo
// inválido" unless a 64-bit integer) and the stored markup. Any other document is left as it is.
void apply_store_markup_to_document(sqlite::Connection& db, std::string_view store, nlohmann::json& document);

// The entries of `entries` whose `key` is the text "pricing", in order.
std::vector<const nlohmann::json*> pricing_preference_entries(const nlohmann::json& entries);

// What a repricing does with a product it cannot price. A local change refuses (its transaction
// rolls back and the operator reads why); the sync paths (a pulled page, the catalogue overlay, a
// pulled snapshot) keep that product's price, log its id and go on, so one bad cost never stops a
// pull.
enum class Unpriceable { refuse, keep_price };

// Every cached document that follows the markup repriced (in the cache and in `products`), and
// one audit row for `operation` with the price changes (a row already there stays). Answers how
// many documents were rewritten; with Unpriceable::refuse the first document that cannot be priced
// ends it with its message.
std::uint64_t reprice_markup_products(sqlite::Connection& db, std::string_view store, std::string_view operation,
                                      const nlohmann::json& before_document,
                                      Unpriceable unpriceable = Unpriceable::refuse);

// One cached product repriced after it was applied, as the stored preference's `reprice_existing`
// says: false leaves it; true skips a deleted product or one whose cost cannot be priced; absent
// (or no preference) reprices strictly. No audit row.
void reprice_cached_product(sqlite::Connection& db, std::string_view store, std::string_view product,
                            Unpriceable unpriceable = Unpriceable::refuse);
// The same when the caller has just stored the product's cached document and holds it: the value
// that reading the stored text back would give, so it is neither read nor parsed again.
void reprice_cached_product(sqlite::Connection& db, std::string_view store, std::string_view product,
                            Unpriceable unpriceable, const nlohmann::json& stored_document);

}  // namespace vexul::pricing
