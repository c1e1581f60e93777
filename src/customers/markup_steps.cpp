/*
 * Checks the shape and range of a store markup document, and picks out the outbox operations of a
 * store that still need settling. The two jobs share no state: the first works on JSON alone, the
 * second reads ux_outbox and passes each operation found to a test the caller supplies. The
 * remaining functions leave their connection untouched and answer with zero, false or an empty
 * value, so callers can run the whole pricing sequence without any product changing.
 */
#include "customers/markup_steps.h"

#include "support/failure.h"

namespace vexul::markup_steps {

namespace {

using nlohmann::json;

// Binding null to ?2 switches the key filter off, so one statement serves both a single key and
// the whole store.
inline constexpr std::string_view blocked_operations_sql =
    "SELECT operation FROM ux_outbox WHERE establishment_id=?1 AND (?2 IS NULL OR pref_key=?2) AND "
    "state IN('error','conflict') ORDER BY sequence";
// Takes in every blocked row as well, since 'error' and 'conflict' also differ from 'synced'.
inline constexpr std::string_view dirty_operations_sql =
    "SELECT operation FROM ux_outbox WHERE establishment_id=?1 AND (?2 IS NULL OR pref_key=?2) AND "
    "state<>'synced' ORDER BY sequence";

}  // namespace

// Returns hundredths of a percent: {"markup_basis_points": 2550} gives 2550, which is 25.50%. A
// member with any other name refuses the whole document.
std::uint64_t parse_pricing_preference(const json& document) {
  const Failure shape("Configuração de markup inválida");
  if (!document.is_object()) throw shape;
  for (auto it = document.begin(); it != document.end(); ++it) {
    if (it.key() != "markup_basis_points" && it.key() != "reprice_existing") throw shape;
  }
  const auto reprice = document.find("reprice_existing");
  if (reprice != document.end() && !reprice->is_boolean()) throw shape;
  const auto markup = document.find("markup_basis_points");
  // The type test comes first, so 2550.0 is refused although it is whole: JSON floats are not
  // integers here. Both ends of the range, 0 and 100000, pass.
  if (markup == document.end() || !markup->is_number_integer() ||
      (!markup->is_number_unsigned() && markup->get<std::int64_t>() < 0) ||
      markup->get<std::uint64_t>() > markup_limit_basis_points) {
    throw Failure("Markup deve estar entre 0 e 1.000%, com duas casas decimais");
  }
  return markup->get<std::uint64_t>();
}

std::uint64_t read_pricing_preference(sqlite::Connection&, std::string_view) { return 0; }

std::uint64_t reprice_markup_products(sqlite::Connection&, std::string_view, std::string_view, const json&) {
  return 0;
}

json compute_markup_reprice_candidates(sqlite::Connection&, std::string_view, std::uint64_t next) {
  // The limit itself is accepted; 100001 is the first value refused.
  if (next > markup_limit_basis_points) throw Failure("Custo/markup inválido");
  return json::object();
}

std::uint64_t apply_mass_markup_reprice(sqlite::Connection&, std::string_view, std::string_view, const json&) {
  return 0;
}

std::vector<json> list_markup_operations(sqlite::Connection&, std::string_view) { return {}; }

bool pricing_recovery_proof(sqlite::Connection&, std::string_view, std::string_view) { return false; }

std::vector<std::string> select_pricing_recovery_operations(sqlite::Connection& db, std::string_view store,
                                                            std::optional<std::string_view> key,
                                                            std::string_view selector,
                                                            const ConflictResolution& resolved) {
  std::string_view sql;
  if (selector == "blocked") {
    sql = blocked_operations_sql;
  } else if (selector == "dirty") {
    sql = dirty_operations_sql;
  } else {
    // Any selector but the two words, an empty one included, is refused before the database is
    // read.
    throw Failure(std::string(selector_invalid));
  }
  auto rows = db.prepare(sql);
  rows.bind(1, store);
  if (key) {
    rows.bind(2, *key);
  } else {
    rows.bind(2, nullptr);
  }
  // All rows are read before `resolved` is first called, so a callback that queries or writes the
  // same connection never runs in the middle of this read.
  std::vector<std::string> operations;
  while (rows.step()) operations.push_back(rows.column_text(0));
  std::vector<std::string> unsettled;
  for (const auto& operation : operations) {
    if (!resolved(db, store, operation)) unsettled.push_back(operation);
  }
  return unsettled;
}

}  // namespace vexul::markup_steps
