#include "printing/reports.h"

#include "cash/cash_overview.h"
#include "customers/customer_data.h"
#include "storage/catalog_tables.h"
#include "support/single_row.h"
#include "support/text_keys.h"

#include <array>

namespace vexul::reports {

using nlohmann::json;

namespace {

constexpr std::string_view products_query =
    "SELECT json_object('id',p.id,'name',p.name,'internal_code',p.internal_code,'price_cents',p.price_cents,"
    "'cost_cents',CASE WHEN p.catalog_details_valid=1 AND p.cost_cents>=0 THEN p.cost_cents END,"
    "'stock_quantity',s.available_milliunits/1000.0,'minimum_quantity',json_extract(c.document,'$.minimum_quantity'),"
    "'no_stock_control',p.no_stock_control,'unit',p.unit,'storage_location',p.storage_location) "
    "FROM products p JOIN operational_stock s ON s.establishment_id=p.establishment_id AND s.product_id=p.id "
    "LEFT JOIN product_admin_cache c ON c.establishment_id=p.establishment_id AND c.id=p.id "
    "WHERE p.establishment_id=?1 ORDER BY p.name,p.id";

constexpr std::string_view cash_movements_query =
    "SELECT json_object('id',id,'session_id',session_id,'terminal_id',terminal_id,'operator_id',operator_id,"
    "'kind',kind,'occurred_at',occurred_at,'description',description,'components',json(components),"
    "'sale_id',sale_id,'mixed',mixed) FROM cash_movements WHERE establishment_id=?1 ORDER BY occurred_at,id";

constexpr std::string_view stock_movements_query =
    "SELECT json_object('id',m.sale_id,'product_id',m.product_id,'delta',m.delta_milliunits/1000.0,"
    "'occurred_at',s.created_at,'terminal_id',s.terminal_id,'operator_id',s.operator_id,'kind','Venda',"
    "'state',s.status) FROM local_stock_movements m JOIN local_sales s ON s.establishment_id=m.establishment_id "
    "AND s.id=m.sale_id WHERE m.establishment_id=?1 "
    "UNION ALL SELECT json_object('id',m.operation_id,'product_id',m.product_id,'delta',m.delta_milliunits/1000.0,"
    "'occurred_at',o.created_at,'terminal_id',o.terminal_id,'operator_id',o.operator_id,'kind',o.action,"
    "'state',o.state) FROM pdv_stock_movements m JOIN pdv_operations o USING (establishment_id,operation_id) "
    "WHERE m.establishment_id=?1 "
    "UNION ALL SELECT json_object('id',m.operation_id,'product_id',m.product_id,'delta',m.delta_milliunits/1000.0,"
    "'occurred_at',NULL,'terminal_id',o.terminal,'operator_id',o.operator,'kind','Ajuste cadastral',"
    "'state',o.state) FROM product_admin_movements m JOIN product_admin_outbox o "
    "ON o.establishment_id=m.establishment_id AND o.operation=m.operation_id WHERE m.establishment_id=?1";

constexpr std::string_view audit_query =
    "SELECT json_object('id',operation_id,'entity_id',entity_id,'occurred_at',created_at,'terminal_id',terminal_id,"
    "'operator_id',operator_id,'kind',action,'state',state,'error',last_error) FROM pdv_operations "
    "WHERE establishment_id=?1 "
    "UNION ALL SELECT json_object('id',operation_id,'entity_id',entity_id,'occurred_at',created_at,"
    "'terminal_id',NULL,'operator_id',operator_id,'kind',action,'state','synced','error',NULL) "
    "FROM pdv_remote_audit WHERE establishment_id=?1 "
    "UNION ALL SELECT json_object('id',operation,'entity_id',product,'occurred_at',NULL,'terminal_id',terminal,"
    "'operator_id',operator,'kind','Produto/estoque','state',state,'error',last_error) FROM product_admin_outbox "
    "WHERE establishment_id=?1 "
    "UNION ALL SELECT json_object('id',operation_id,'entity_id',session_id,"
    "'occurred_at',json_extract(event,'$.captured_at'),'terminal_id',json_extract(event,'$.terminal'),"
    "'operator_id',json_extract(event,'$.operator'),'kind',action,'state',state,'error',last_error) "
    "FROM cash_operations WHERE establishment_id=?1 "
    "UNION ALL SELECT json_object('id',operation_id,'entity_id',operation_id,'occurred_at',NULL,"
    "'terminal_id',terminal_id,'operator_id',NULL,'kind','Sincronização de venda','state',state,"
    "'error',last_error) FROM local_sale_outbox WHERE establishment_id=?1 "
    "UNION ALL SELECT json_object('id',operation_id,'entity_id',entity_id,'occurred_at',created_at,"
    "'terminal_id',terminal_id,'operator_id',NULL,'kind','Evento de sincronização','state',status,'error',NULL) "
    "FROM sync_events WHERE establishment_id=?1 "
    "UNION ALL SELECT json_object('id',operation,'entity_id',pref_key,'occurred_at',NULL,'terminal_id',NULL,"
    "'operator_id',operator,'kind','Preferência/cliente','state',state,'error',last_error) FROM ux_outbox "
    "WHERE establishment_id=?1";

inline constexpr sqlite::RowQuery<1, sqlite::TextOrNull> last_catalog_sync_query{
    "SELECT last_completed_at FROM catalog_state WHERE establishment_id=?1"};

// One report row: column 0 as TEXT, parsed as one whole JSON value.
json report_json_row(const sqlite::Statement& rows) {
  static constexpr std::array columns = {sqlite::ColumnKind::text};
  const auto values = sqlite::read_current_row(rows, columns);
  const auto& text = std::get<std::string>(values[0]);
  try {
    return json::parse(text);
  } catch (const json::parse_error& error) {
    throw sqlite::Error(SQLITE_MISMATCH, std::string("Conversion error from type Text at index: 0, ") + error.what());
  }
}

// Each alias id of the store with the customer it stands for, as resolve_customer_alias answers it.
text_keys::TextMap<std::string> alias_targets(sqlite::Connection& db, std::string_view store) {
  auto rows = db.prepare("SELECT alias_id,customer_id FROM customer_aliases WHERE establishment_id=?1");
  rows.bind(1, store);
  static constexpr std::array columns = {sqlite::ColumnKind::text, sqlite::ColumnKind::text_or_null};
  text_keys::TextMap<std::string> targets;
  while (rows.step()) {
    auto values = sqlite::read_current_row(rows, columns);
    auto& target = std::get<std::optional<std::string>>(values[1]);
    if (target) targets.emplace(std::get<std::string>(std::move(values[0])), std::move(*target));
  }
  return targets;
}

}  // namespace

json report_json_rows(sqlite::Connection& db, std::string_view store, std::string_view query) {
  auto rows = db.prepare(query);
  const int parameters = sqlite3_bind_parameter_count(rows.handle());
  if (parameters != 1) {
    throw sqlite::Error(SQLITE_RANGE,
                        "Wrong number of parameters passed to query. Got 1, needed " + std::to_string(parameters));
  }
  rows.bind(1, store);
  json out = json::array();
  while (rows.step()) out.push_back(report_json_row(rows));
  return out;
}

std::optional<std::string> query_last_catalog_sync(sqlite::Connection& db, std::string_view store) {
  const auto row = sqlite::read_optional_row(db, last_catalog_sync_query, store);
  return row ? *row : std::nullopt;
}

json collect_report_data(sqlite::Connection& db, std::string_view store) {
  json products = report_json_rows(db, store, products_query);
  json movements = report_json_rows(db, store, cash_movements_query);
  json stock_movements = report_json_rows(db, store, stock_movements_query);
  json audit = report_json_rows(db, store, audit_query);
  const auto last_sync = query_last_catalog_sync(db, store);
  json customers = json::array();
  // A customer that is an alias of another is left out; the aliases are read once, not per customer.
  const auto aliases = alias_targets(db, store);
  for (auto& customer : customer_data::list_ux_customers(db, store, customer_data::all_customers_term)) {
    const std::string id = customer.value("id", "");
    const auto alias = aliases.find(id);
    if (alias == aliases.end() || alias->second == id) customers.push_back(std::move(customer));
  }
  const std::string terminal = catalog::read_installation_id(db);
  json cash = cash::cash_overview(db, store);

  json report = json::object();
  report["audit"] = std::move(audit);
  report["cash"] = std::move(cash);
  report["customers"] = std::move(customers);
  report["last_sync"] = last_sync ? json(*last_sync) : json(nullptr);
  report["movements"] = std::move(movements);
  report["products"] = std::move(products);
  report["scope"] = "local_replica";
  report["stock_movements"] = std::move(stock_movements);
  report["terminal"] = terminal;
  return report;
}

}  // namespace vexul::reports
