#pragma once

// A catalogue import job applied 100 plan rows at a time, in order. Each chunk is one
// transaction and each create or update row one savepoint inside it, so a bad row is undone and
// reported while the rows around it stay; the chunk's result is stored, and asking for the same
// chunk again answers that stored result without applying anything a second time.

#include "catalog/catalog_import_identity.h"
#include "support/sqlite.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace vexul::catalog_import {

inline constexpr std::uint64_t chunk_rows = 100;

struct ChunkRequest {
  std::string_view store;
  std::string_view operator_id;
  std::string_view job;  // as given: it is bound to the queries unchanged
  std::uint64_t offset = 0;
};

// Applies one "create" or "update" row inside its savepoint: a Failure (or a database error) is
// the row's own failure, its text the row's message. It reads the index and adds to the map and
// the list of registrations it created. It answers the product's cached document as it wrote it,
// or nothing, and then the chunk reads the product back.
using RowApplier =
    std::function<std::optional<nlohmann::json>(const nlohmann::json& row, const ProductIdentityIndex& index,
                                                RelatedRegistrationMap& related, CreatedRegistrations& created)>;

struct ChunkServices {
  // The store's category, supplier and brand registrations: [{key, revision, document}].
  std::function<nlohmann::json(sqlite::Connection& db, std::string_view store)> directory;
  RowApplier apply_row;
};

// Processes (or replays) the chunk at `offset`: {brands, categories, created, errors, ignored,
// next, rows, suppliers, total, updated}, each row result {message, product, row, status}.
// Refusals before anything is written: "Posição de lote inválida", "Importação não encontrada
// neste estabelecimento/usuário", "Plano inválido", "Lote fora do plano", the stored result's
// parse message, "Processe os lotes em ordem". A failure of the chunk itself ("Cadastro inválido",
// a database error, a saved product that cannot be read back) rolls the whole chunk back.
nlohmann::json import_catalog_chunk(sqlite::Connection& db, const ChunkRequest& request, const ChunkServices& services);

// The cached products' identities, as the chunks see them: every product_admin_cache row that has
// a catalogue row, under its cache id.
ProductIdentityIndex load_product_identity_index(sqlite::Connection& db, std::string_view store);

// Indexes again the product a row was just saved to, as load_product_identity_index reads its
// stored row: from `saved`, the cached document as the save wrote it, when its stored text reads
// the same there, else from the row itself (none: "Query returned no rows").
void index_saved_product(sqlite::Connection& db, std::string_view store, const std::string& id,
                         const nlohmann::json* saved, ProductIdentityIndex& index);

}  // namespace vexul::catalog_import
