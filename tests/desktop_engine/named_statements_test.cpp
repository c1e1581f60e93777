// Every named statement of the single-row reads and of the engine's row readers prepares on a
// file of the current schema, with the number of parameters its callers bind and the number of
// columns its reader reads.
#include "access/terminal_queries.h"
#include "catalog/catalog_import_queries.h"
#include "catalog/catalog_queries.h"
#include "catalog/pricing_queries.h"
#include "catalog/product_admin_queries.h"
#include "desktop_engine/row_mappers.h"
#include "storage/engine_queries.h"
#include "storage/local_store.h"
#include "storage/shared_queries.h"

#include "common/temp_dir.h"

#include <gtest/gtest.h>

namespace vexul {
namespace {

// What one statement is expected to look like. The text is only viewed, so it has to outlive the
// table; the name serves the failure messages.
struct Named {
  const char* name;
  std::string_view sql;
  std::size_t parameters;
  std::size_t columns;
};

// Takes the expected counts from the query's own type, so the test compares what the type declares
// with what SQLite finds in the text, and no number has to be repeated here.
template <class Query>
Named named(const char* name, const Query& query) {
  return {name, query.sql, Query::parameters, Query::columns.size()};
}
// A macro because a function cannot see how its argument was spelled: a failure then names the
// statement as it is written in the list, such as c::product_version.
#define NAMED(q) named(#q, q)

// Preparing a statement makes SQLite resolve its tables and columns, so a renamed column shows up
// here by statement name and not at the first call that uses it. No statement is stepped, so empty
// tables are enough.
TEST(NamedStatements, EveryOnePreparesWithItsParametersAndColumns) {
  testing::TempDir dir;
  auto db = local_store::open_local_store(dir / "vexul.sqlite3");
  // Stops the test when the schema has another version, since the results below would then speak
  // of a different schema. A change that raises the version has to raise this number too.
  ASSERT_EQ(db.user_version(), 34);

  namespace c = catalog::queries;
  namespace i = catalog::import_queries;
  namespace p = catalog::pricing_queries;
  namespace a = catalog::product_admin_queries;
  namespace e = engine_queries;
  namespace s = shared_queries;
  namespace t = terminal_queries;
  namespace r = row_mappers;
  // Written by hand: a statement added to one of the query headers is checked only once it is
  // listed here. NAMED suits statements whose type carries its counts; the plain texts at the end
  // give parameters first and then columns.
  const std::vector<Named> statements = {
      NAMED(c::installation_id),
      NAMED(c::this_terminal_bindings),
      NAMED(c::categories_cursor),
      NAMED(c::products_cursor),
      NAMED(c::deletions_cursor),
      NAMED(c::completed_states),
      NAMED(c::catalog_last_completed),
      NAMED(c::product_version),
      NAMED(c::stock_delta_for_operation_product),
      NAMED(c::stock_receipt_applied_version),
      NAMED(c::terminal_binding_conflicts),
      NAMED(i::read_import_job),
      NAMED(i::import_chunk_result),
      NAMED(i::import_chunk_count),
      NAMED(p::read_pricing_preference),
      NAMED(p::reprice_mode),
      NAMED(p::repriced_product_document),
      NAMED(p::pricing_preference_revision),
      NAMED(p::remote_pricing_history),
      NAMED(p::markup_change_counts),
      NAMED(a::queued_operation),
      NAMED(a::active_product_exists),
      NAMED(a::product_exists),
      NAMED(a::category_exists),
      NAMED(a::category_deleted_locally),
      NAMED(a::directory_record),
      NAMED(a::product_in_unsynced_sales),
      NAMED(a::product_stock_and_version),
      NAMED(a::cached_revision_and_document),
      NAMED(a::available_stock),
      NAMED(a::refused_edit_exists),
      NAMED(a::open_orders_holding_product),
      NAMED(a::sale_has_unsynced_price_override),
      NAMED(a::unsynced_edit_exists),
      NAMED(a::document_to_reapply),
      NAMED(a::recorded_stock_receipt),
      NAMED(e::query_product_admin_cache_document),
      NAMED(e::query_preference_name),
      NAMED(e::query_product_storage_location),
      NAMED(e::query_local_time_text),
      NAMED(e::query_order_advance_settlements_for_sale),
      NAMED(e::query_order_converted_to_sale),
      NAMED(e::query_receipt_print_job_state),
      NAMED(e::query_purchase_preview_document),
      NAMED(e::query_pdv_draft_document),
      NAMED(e::query_customer_name),
      NAMED(e::query_pdv_operation_exists),
      NAMED(e::query_own_local_sale_id),
      NAMED(e::query_local_sale_exists),
      NAMED(e::query_local_sale_operator_and_notes),
      NAMED(e::query_local_sale_total_discount),
      NAMED(e::query_sale_cash_movement_session),
      NAMED(e::query_local_sale_cash_session),
      NAMED(e::query_local_sale_excluded),
      NAMED(e::count_pending_operational_records),
      NAMED(e::count_blocked_operational_records),
      NAMED(e::query_pdv_operation_state),
      NAMED(e::query_order_has_advance_events),
      NAMED(e::count_invalid_operation_notes),
      NAMED(e::count_open_support_and_profile_items),
      NAMED(e::count_pending_cash_operations),
      NAMED(e::count_pending_product_admin_edits),
      NAMED(e::count_pending_ux_edits),
      NAMED(e::count_pending_pdv_operations),
      NAMED(e::count_blocked_cash_operations),
      NAMED(e::count_blocked_product_admin_edits),
      NAMED(e::count_blocked_pdv_operations),
      NAMED(s::query_normalized_date),
      NAMED(s::query_iso_time_millis_from_unix),
      NAMED(s::query_iso_time_from_unix),
      NAMED(s::query_preference_document),
      NAMED(s::query_unconfirmed_profile_edit_exists),
      NAMED(s::query_preference_revision),
      NAMED(s::query_pending_pricing_edit_exists),
      NAMED(s::query_active_customer_exists),
      NAMED(s::query_ux_outbox_entry),
      NAMED(s::query_pending_pricing_reprice_edit),
      NAMED(s::query_pricing_preference_revision),
      NAMED(s::query_card_settlement_outbox_intent),
      NAMED(s::query_operation_id_in_use),
      NAMED(s::query_cash_session_open_or_fenced),
      NAMED(t::query_active_user_by_login_sql),
      NAMED(t::query_terminal_name_sql),
      NAMED(t::query_offline_access_operator_sql),
      NAMED(t::query_offline_access_exists_sql),
      // The row readers' statements with the columns their readers read.
      {"import_jobs_sql", r::import_jobs_sql, 2, 4},
      {"order_entity_ids_sql", r::order_entity_ids_sql, 1, 1},
      {"sale_entity_ids_sql", r::sale_entity_ids_sql, 1, 1},
      {"sale_products_by_term_sql", r::sale_products_by_term_sql, 3, 9},
      {"sale_products_by_term_scan_sql", r::sale_products_by_term_scan_sql, 3, 9},
      {"sale_products_by_code_sql", r::sale_products_by_code_sql(), 2, 9},
      {"sale_product_by_id_sql", r::sale_product_by_id_sql(), 2, 9},
      {"local_sale_items_sql", r::local_sale_items_sql, 2, 8},
      {"local_payments_sql", r::local_payments_sql, 2, 3},
      {"retry_candidates_sql", r::retry_candidates_sql, 1, 4},
      {"audit_entries_sql", r::audit_entries_sql, 2, 8},
  };
  for (const auto& statement : statements) {
    // Caught inside the loop, so a statement that does not prepare is reported by name and the
    // ones after it are still checked.
    try {
      auto prepared = db.prepare(statement.sql);
      // SQLite answers with the highest parameter number, not with how many times parameters
      // occur: a text that uses ?1 twice and ?2 once gives 2, while one that skips from ?1 to ?3
      // gives 3.
      EXPECT_EQ(static_cast<std::size_t>(sqlite3_bind_parameter_count(prepared.handle())), statement.parameters)
          << statement.name;
      // The width of the result is known from the prepared text alone. A column too many or too
      // few would shift or starve the reader that takes them by position.
      EXPECT_EQ(static_cast<std::size_t>(prepared.column_count()), statement.columns) << statement.name;
    } catch (const sqlite::Error& error) {
      ADD_FAILURE() << statement.name << ": " << error.what();
    }
  }
}

// The one statement here whose rows are checked by what it counts, not by its text alone.
TEST(NamedStatements, MarkupChangeCountsAtZeroCountOnlyLinkedPricesThatDifferFromTheirCost) {
  testing::TempDir dir;
  auto db = local_store::open_local_store(dir / "vexul.sqlite3");
  // Opening the new file has already written this row; the dereference relies on that.
  const std::string installation = *sqlite::query_text(db, "SELECT installation_id FROM installation_identity");
  db.exec("INSERT INTO terminal_bindings(establishment_id,terminal_id,name) VALUES('s','" + installation + "','T')");
  // Each entry is id, price and document. The price is text so that one array type holds all
  // three, and a null document stands for a product without a record.
  const char* products[][3] = {
      {"a", "1000", R"({"use_store_markup":true,"cost_cents":1000})"},                 // same price: unchanged
      {"b", "1200", R"({"use_store_markup":true,"cost_cents":1000})"},                 // changes
      {"c", "1200", R"({"use_store_markup":false,"cost_cents":1000})"},                // not linked
      {"d", "1200", R"({"use_store_markup":true,"cost_cents":"1000"})"},               // no usable cost
      {"e", "1200", nullptr},                                                          // no record
      {"f", "1200", R"({"use_store_markup":true,"cost_cents":1000,"deleted":true})"},  // left out
      {"g", "1200", R"({"use_store_markup":true,"cost_cents":1000,"deleted":0})"},     // kept, changes
  };
  // Gives each product a different internal code, "1" to "7".
  int n = 0;
  for (const auto& [id, price, document] : products) {
    db.prepare(
          "INSERT INTO products(establishment_id,id,internal_code,name,unit,price_cents,status,version,updated_at) "
          "VALUES('s',?1,?2,'x','un',?3,'active',1,'t')")
        .bind_all(id, std::to_string(++n), static_cast<std::int64_t>(std::stoll(price)))
        .run();
    // Product e gets no row at all, which is a different case from a row whose document lacks a
    // cost.
    if (document) {
      db.prepare("INSERT INTO product_admin_cache VALUES('s',?1,1,?2)").bind_all(id, document).run();
    }
  }
  // At markup 0 the price to reach is the cost itself. Product a already stands at 1000, while b
  // and g stand at 1200 against a cost of 1000, which gives the leading 2. Product f is left out
  // as deleted, but g's `deleted` of 0 does not count as true. The last member, prices past the
  // ceiling, is still 0.
  EXPECT_EQ(sqlite::read_single_row(db, catalog::pricing_queries::markup_change_counts, "s", 0),
            (std::tuple<std::int64_t, std::int64_t, std::int64_t, std::int64_t, std::int64_t>{2, 1, 1, 1, 0}));
  // A markup that pushes a price past the ceiling counts it there.
  db.exec("UPDATE product_admin_cache SET document=json_set(document,'$.cost_cents',99999999999) WHERE id='b'");
  // Only b's cost was raised, so only b can pass the ceiling and the last count goes from 0 to 1.
  // The other products stay below it at this same markup.
  const auto counts = sqlite::read_single_row(db, catalog::pricing_queries::markup_change_counts, "s", 100000);
  // Only this member is compared, because the new markup changes the other counts as well.
  EXPECT_EQ(std::get<4>(counts), 1);
}

}  // namespace
}  // namespace vexul
