#include "desktop_engine/catalog_bodies.h"

#include "catalog/catalog_search.h"
#include "catalog/catalog_search_index.h"
#include "cloud/operator_status.h"
#include "desktop_engine/row_mappers.h"
#include "engine/sync_coordinator.h"
#include "storage/catalog_tables.h"
#include "storage/engine_queries.h"
#include "storage/establishment_storage.h"
#include "support/failure.h"
#include "support/json_text.h"
#include "support/text.h"
#include "support/uuid.h"
#include "sync/catalog_pull.h"

#include <optional>
#include <string_view>
#include <unordered_map>

namespace vexul::catalog_bodies {

namespace {

using engine_records::SaleProductRow;

// What the page's statement read for one row's enrichment: its document and the brand's
// preference that document names, or nothing where the row is enriched by reading them itself.
struct PageDocument {
  bool read = false;  // false: enrich reads the document itself, with its own refusals
  std::optional<std::string> document;
  std::string brand_key;  // the key the statement looked for; empty where it looked for none
  bool brand_found = false;
  std::optional<std::string> brand_name;  // the found preference's name, where it is a text
};

// The pictures and the brand's name from `document`; the brand's preference as `page` found it
// where it looked for the same key and read it, else read here.
void enrich_from(sqlite::Connection& db, std::string_view store, SaleProductRow& row, const std::string& document,
                 const PageDocument* page) {
  nlohmann::json parsed;
  try {
    parsed = json_text::parse(document);
  } catch (const json_messages::ReadError& error) {
    throw Failure(error.what());
  }
  if (!parsed.is_object()) return;
  if (const auto images = parsed.find("images"); images != parsed.end() && images->is_array()) {
    for (const auto& image : *images) {
      if (image.is_string()) row.images.push_back(image.get<std::string>());
    }
  }
  if (const auto brand = parsed.find("brand_id"); brand != parsed.end() && brand->is_string()) {
    const std::string key = "brand:" + brand->get<std::string>();
    if (page != nullptr && page->brand_key == key && (!page->brand_found || page->brand_name)) {
      if (page->brand_found) row.brand = *page->brand_name;
      return;
    }
    if (auto name = sqlite::read_optional_row(db, engine_queries::query_preference_name, store, key)) {
      row.brand = std::move(*name);
    }
  }
}

// The pictures and the brand's name from the product's cached administration document.
void enrich(sqlite::Connection& db, std::string_view store, SaleProductRow& row) {
  const auto document =
      sqlite::read_optional_row(db, engine_queries::query_product_admin_cache_document, store, row.id);
  if (document) enrich_from(db, store, row, *document, nullptr);
}

PageDocument page_document(const sqlite::Statement& statement) {
  PageDocument page;
  const int type = statement.column_type(9);
  if (type != SQLITE_NULL) {
    try {
      page.document = std::get<std::string>(sqlite::read_column(statement, 9, sqlite::ColumnKind::text));
    } catch (const sqlite::Error&) {
      return page;  // read again by enrich, which refuses it as it always did
    }
  }
  page.read = true;
  if (statement.column_type(10) == SQLITE_TEXT) page.brand_key = statement.column_blob(10);
  page.brand_found = statement.column_int64(11) != 0;
  if (page.brand_found && statement.column_type(12) == SQLITE_TEXT) {
    try {
      page.brand_name = std::get<std::string>(sqlite::read_column(statement, 12, sqlite::ColumnKind::text));
    } catch (const sqlite::Error&) {
      // read again by the brand's own query, which refuses it as it always did
    }
  }
  return page;
}

// The rows of one search page (the plain query's LIMIT).
constexpr std::size_t sale_search_page = row_mappers::sale_product_page_ids;

SaleProductRow row_of(std::string_view id, const catalog::KeptSaleRowView& kept) {
  return {.id = std::string(id),
          .name = std::string(kept.name),
          .internal_code = std::string(kept.internal_code),
          .barcode = kept.barcode ? std::optional<std::string>(*kept.barcode) : std::nullopt,
          .unit = std::string(kept.unit),
          .price_cents = kept.price_cents,
          .available_milliunits = kept.available_milliunits,
          .no_stock_control = kept.no_stock_control,
          .storage_location = std::string(kept.storage_location),
          .brand = {},
          .images = {kept.images.begin(), kept.images.end()}};
}

// The page the plain query's inner select would take, found by the connection's search index; the
// products it keeps the whole row of taken from it, the others read in one statement with each
// one's stock and what enriches it, then enriched as the plain query's rows are; none where the
// index cannot answer (inside a transaction) or one of its products is no longer there to read,
// and the plain query answers.
std::optional<std::vector<SaleProductRow>> indexed_page(sqlite::Connection& db, const std::string& store,
                                                        const std::string& term, std::size_t offset) {
  const auto hits =
      catalog::indexed_sale_search(db, store, term, offset, sale_search_page, row_mappers::moved_products_stock_sql());
  if (!hits) return std::nullopt;
  // The statement answers in no set order: each row goes to its id's place in the page.
  std::unordered_map<std::string_view, std::size_t> place;
  std::vector<std::optional<SaleProductRow>> found(hits->size());
  std::vector<PageDocument> documents(hits->size());
  std::size_t count = 0;
  int bound = 0;
  for (std::size_t n = 0; n < hits->size(); ++n) {
    const auto& hit = (*hits)[n];
    if (hit.row) {
      found[n] = row_of(hit.id, *hit.row);
      documents[n].read = true;  // enriched already
      ++count;
    } else {
      place.emplace(hit.id, n);
      ++bound;
    }
  }
  if (bound > 0) {
    auto statement = db.prepare(row_mappers::sale_product_page_sql());
    statement.bind(1, store);
    int parameter = 2;
    for (const auto& hit : *hits) {
      if (!hit.row) statement.bind_text_in_place(parameter++, hit.id);
    }
    while (statement.step()) {
      auto row = row_mappers::sale_product_row(statement);
      const auto at = place.find(row.id);
      if (at == place.end() || found[at->second]) break;  // never so: ids are unique and bound as read
      documents[at->second] = page_document(statement);
      found[at->second] = std::move(row);
      ++count;
    }
  }
  // A product gone, or no longer active with confirmed details, since the index read it.
  if (count != hits->size()) {
    catalog::forget_search_index(db, store);
    return std::nullopt;
  }
  std::vector<SaleProductRow> rows;
  rows.reserve(found.size());
  for (auto& row : found) rows.push_back(std::move(*row));
  for (std::size_t n = 0; n < rows.size(); ++n) {
    if (!documents[n].read) {
      enrich(db, store, rows[n]);
    } else if (documents[n].document) {
      enrich_from(db, store, rows[n], *documents[n].document, &documents[n]);
    }
  }
  return rows;
}

}  // namespace

std::vector<SaleProductRow> sale_products(engine_frame::Frame& frame, const SaleProductsQuery& query) {
  const std::string trimmed =
      text::trim_white_space(text::first_characters(query.term, catalog::search_term_characters));
  if (query.product && !uuid::is_uuid(*query.product)) throw Failure("Produto inválido");
  if (query.offset > offset_limit) throw Failure("Posição de pesquisa inválida");
  auto& db = frame.db();
  const std::string& store = frame.store();
  std::vector<SaleProductRow> rows;
  if (query.product || query.exact) {
    // The id as received: stored ids are compared byte for byte.
    auto statement =
        db.prepare(query.product ? row_mappers::sale_product_by_id_sql() : row_mappers::sale_products_by_code_sql());
    statement.bind_all(store, query.product ? *query.product : trimmed);
    rows = row_mappers::collect_rows(statement, row_mappers::sale_product_row);
  } else if (auto page = indexed_page(db, store, trimmed, query.offset)) {
    return std::move(*page);  // enriched already
  } else {
    const std::string pattern = catalog::search_pattern(trimmed);
    const std::array<sqlite::Parameter, 3> parameters = {std::string_view(store), std::string_view(pattern),
                                                         static_cast<std::int64_t>(query.offset)};
    for (auto& values : catalog::ordered_search(db, row_mappers::sale_products_by_term_sql,
                                                row_mappers::sale_products_by_term_scan_sql, parameters,
                                                row_mappers::sale_product_columns)) {
      rows.push_back(row_mappers::sale_product_from(std::move(values)));
    }
  }
  for (auto& row : rows) enrich(db, store, row);
  if (!query.product && query.exact && rows.size() == 2) {
    throw Failure("Código de barras ambíguo; selecione o produto");
  }
  return rows;
}

engine_records::LookupResult lookup(engine_frame::Frame& frame, std::string_view term) {
  auto& db = frame.db();
  catalog::count_this_terminal_binding(db, frame.store());
  engine_records::LookupResult result;
  result.updated_at = catalog::query_catalog_last_completed(db, frame.store());
  result.products = catalog::search_catalog_products(db, frame.store(),
                                                     text::first_characters(term, catalog::search_term_characters));
  return result;
}

void refresh(const desktop_state::DesktopState& state, std::string_view store, std::string token,
             const cloud_settings::CloudSettings& settings) {
  const auto database = establishment_storage::resolve_establishment_database(state.database_path, store);
  const auto coordinator = sync_coordinator::try_sync_coordinator(*state.sync_coordinator);
  try {
    const auto cloud = cloud_rpc::open_cloud_connection(settings, std::move(token));
    operator_status::fetch_operator_status(cloud, store);
    catalog_pull::pull_catalog(database, *state.database_gate, *state.session_state, store, cloud, std::nullopt, {});
  } catch (const Failure&) {
    throw;
  } catch (...) {
    coordinator.poison();  // a fault while synchronising: every later sync-like try is told so
    throw;
  }
}

}  // namespace vexul::catalog_bodies
