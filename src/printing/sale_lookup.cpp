/*
 * Runs one fixed query whose two EXISTS tests, joined by OR, give a single yes or no.
 */
#include "printing/sale_lookup.h"

#include "support/single_row.h"

namespace vexul::sale_lookup {

namespace {

// With no installation_identity row the subquery is NULL, no local sale matches, and pdv_heads
// alone decides.
inline constexpr sqlite::RowQuery<2, sqlite::Flag> query_sale_shown{
    "SELECT EXISTS(SELECT 1 FROM local_sales WHERE establishment_id=?1 AND id=?2 AND terminal_id=(SELECT "
    "installation_id FROM installation_identity WHERE singleton=1)) OR EXISTS(SELECT 1 FROM pdv_heads WHERE "
    "establishment_id=?1 AND entity_kind='sale' AND entity_id=?2)"};

}  // namespace

bool sale_is_shown(sqlite::Connection& db, std::string_view store, std::string_view sale) {
  return sqlite::read_single_row(db, query_sale_shown, store, sale);
}

}  // namespace vexul::sale_lookup
