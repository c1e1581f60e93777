#pragma once

// The local side of keeping the product administration cache in step with the cloud: a pulled
// record stored unless a local edit of the product is still unsettled (a local edit always wins
// until the cloud has answered it), an unsettled edit laid over the catalogue row that sales read,
// the queued edits that may be sent now, and the cloud's answer to one sent edit with the stock
// receipt that ends the local counting of its stock change. Runs on the caller's connection under
// the database gate; refusals are Failure, database failures sqlite::Error.

#include "catalog/pricing.h"
#include "support/sqlite.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string_view>
#include <vector>

namespace vexul::product_admin {

// Edits taken per selection.
inline constexpr std::size_t pending_batch_limit = 100;

// One pulled `product_admin_page_v1` record, inside the caller's page transaction: checked
// ("Produto remoto inválido", "Identidade inválida", "Cadastro remoto fora do estabelecimento",
// "Cadastro completo remoto inválido"), cached unless the product has an unsettled edit (never
// over a newer revision), then the catalogue's `no_stock_control` from the cache and the product
// repriced from the store markup.
void apply_remote_product_admin_row(sqlite::Connection& db, std::string_view store, const nlohmann::json& record);

// The document's fields written over the product's `products` row, its `no_stock_control` included
// (absent or null: 0): what sales read while an edit of the product is unsettled.
void lay_document_over_catalog(sqlite::Connection& db, std::string_view store, std::string_view product,
                               const nlohmann::json& document);

// While the product has an unsettled edit, the cached document's fields written over its
// `products` row (whatever its version); in every case the product repriced. Inside the caller's
// transaction: the save (a product it cannot price refuses the save) or the catalogue page that has
// just rewritten the row (keep_price: the page goes on).
void apply_local_product_edit_to_catalog(sqlite::Connection& db, std::string_view store, std::string_view product,
                                         pricing::Unpriceable unpriceable = pricing::Unpriceable::refuse);

// Up to 100 pending edits that wait for nothing, in queue order, as the events sent to the cloud:
// {operation, operator, terminal, product, expected_revision, document}. An edit waits for an
// earlier unsynced edit of its product (pending, or left in conflict or error, which holds it back
// for good), a sale of the product at the catalogue price on its way to the cloud, and a pending
// directory edit of the category, supplier or brand it names.
std::vector<nlohmann::json> next_pending_product_admin_ops(sqlite::Connection& db, std::string_view store);

// The answer to one sent event, in its own transaction: checked ("Operação inválida",
// "Comprovante de cadastro inválido", "Resposta de cadastro inválida", "Ajuste inválido",
// "Revisão de cadastro inválida", "Comprovante de estoque inválido", "Comprovante de estoque
// divergente"), the stock receipt of an accepted change stored, and the row, while still pending,
// settled with the answer's code. A refusal keeps nothing and leaves the row pending.
void apply_product_admin_receipt(sqlite::Connection& db, std::string_view store, const nlohmann::json& event,
                                 const nlohmann::json& answer);

}  // namespace vexul::product_admin
