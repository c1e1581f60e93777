#include "finance/finance_read.h"

#include "access/operational.h"
#include "cash/card_settlements.h"
#include "finance/finance_actions.h"
#include "support/failure.h"
#include "support/json_text.h"
#include "support/single_row.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace vexul::finance {

namespace {

using K = sqlite::ColumnKind;

inline constexpr sqlite::RowQuery<1, sqlite::Integer, sqlite::TextOrNull> query_finance_sync_state{
    "SELECT active,last_error FROM finance_sync_state WHERE establishment_id=?1"};
inline constexpr sqlite::RowQuery<3, sqlite::Integer> query_title_paid_principal{
    "SELECT COALESCE(SUM(principal_cents),0) FROM finance_entries WHERE establishment_id=?1 AND title_kind=?2 AND "
    "title_id=?3"};

std::optional<Json> parse(std::string_view text) {
  try {
    return json_text::parse(text);
  } catch (const Failure&) {
    return std::nullopt;
  }
}
Json parsed_or_null(std::string_view text) { return parse(text).value_or(Json(nullptr)); }

Json text_or_null(std::optional<std::string> value) { return value ? Json(std::move(*value)) : Json(nullptr); }

bool is_deleted_boleto(std::string_view kind, const Json& document) {
  const Json& status = member(document, "status");
  const Json& deleted = member(document, "deleted");
  return kind == "payable" && status.is_string() && status.get_ref<const std::string&>() == "cancelled" &&
         deleted.is_boolean() && deleted.get<bool>();
}

bool can_edit_finance(sqlite::Connection& db, const local_session::LocalSession& session) {
  // A refusal and a failure inside the check alike only leave the book read-only.
  try {
    require_finance_permission(db, session);
    return true;
  } catch (const Failure&) {
    return false;
  } catch (const sqlite::Error&) {
    return false;
  }
}

struct RecordRow {
  std::string kind;
  std::string id;
  std::int64_t revision;
  std::string document;
};

Json entries(sqlite::Connection& db, std::string_view store) {
  static constexpr std::array columns = {K::text,    K::text,    K::text, K::text_or_null, K::text_or_null,
                                         K::integer, K::integer, K::text, K::text,         K::text_or_null};
  auto rows = db.prepare(
      "SELECT id,operation,account_id,title_kind,title_id,amount_cents,principal_cents,occurred_on,document,reverses "
      "FROM finance_entries WHERE establishment_id=?1 ORDER BY occurred_on,id");
  rows.bind(1, store);
  Json list = Json::array();
  while (rows.step()) {
    auto row = sqlite::read_current_row(rows, columns);
    const auto text = [&](std::size_t i) { return std::get<std::string>(std::move(row[i])); };
    const auto optional = [&](std::size_t i) { return text_or_null(std::get<std::optional<std::string>>(row[i])); };
    list.push_back(Json{{"account_id", text(2)},
                        {"amount_cents", std::get<std::int64_t>(row[5])},
                        {"date", text(7)},
                        {"document", parsed_or_null(std::get<std::string>(row[8]))},
                        {"id", text(0)},
                        {"operation", text(1)},
                        {"principal_cents", std::get<std::int64_t>(row[6])},
                        {"reverses", optional(9)},
                        {"title_id", optional(4)},
                        {"title_kind", optional(3)}});
  }
  return list;
}

Json audit(sqlite::Connection& db, std::string_view store) {
  static constexpr std::array columns = {K::text, K::text, K::text_or_null, K::text};
  auto rows = db.prepare(
      "SELECT operation,state,error,event FROM finance_outbox WHERE establishment_id=?1 ORDER BY sequence DESC");
  rows.bind(1, store);
  Json list = Json::array();
  while (rows.step()) {
    auto row = sqlite::read_current_row(rows, columns);
    list.push_back(Json{{"error", text_or_null(std::get<std::optional<std::string>>(row[2]))},
                        {"event", parsed_or_null(std::get<std::string>(row[3]))},
                        {"operation", std::get<std::string>(std::move(row[0]))},
                        {"state", std::get<std::string>(std::move(row[1]))}});
  }
  return list;
}

Json sales_receipts(sqlite::Connection& db, std::string_view store) {
  static constexpr std::array columns = {K::text, K::text, K::flag};
  auto rows = db.prepare(
      "SELECT occurred_at,components,confirmed FROM patch29_bank_movements WHERE establishment_id=?1 ORDER BY "
      "occurred_at,id");
  rows.bind(1, store);
  Json list = Json::array();
  while (rows.step()) {
    auto row = sqlite::read_current_row(rows, columns);
    const std::string& occurred_at = std::get<std::string>(row[0]);
    list.push_back(Json{{"components", parsed_or_null(std::get<std::string>(row[1]))},
                        {"confirmed", std::get<bool>(row[2])},
                        {"date", occurred_at.substr(0, occurred_at.find('T'))}});
  }
  return list;
}

}  // namespace

Json finance_sync_status(sqlite::Connection& db, std::string_view store) {
  const auto row = sqlite::read_optional_row(db, query_finance_sync_state, store);
  if (!row) return Json{{"active", false}, {"error", nullptr}};
  return Json{{"active", std::get<0>(*row) != 0}, {"error", text_or_null(std::get<1>(*row))}};
}

Json list_finance_suppliers(sqlite::Connection& db, std::string_view store) {
  static constexpr std::array columns = {K::text, K::text};
  std::vector<std::pair<std::string, std::string>> rows;
  {
    auto read = db.prepare(
        "SELECT substr(pref_key,10),document FROM ux_preferences WHERE establishment_id=?1 AND pref_key LIKE "
        "'supplier:%' ORDER BY pref_key");
    read.bind(1, store);
    while (read.step()) {
      auto row = sqlite::read_current_row(read, columns);
      rows.emplace_back(std::get<std::string>(std::move(row[0])), std::get<std::string>(std::move(row[1])));
    }
  }
  Json list = Json::array();
  for (auto& [id, text] : rows) {
    const auto document = parse(text);
    if (!document) throw Failure("Fornecedor inválido");
    const Json& deleted = member(*document, "deleted");
    list.push_back(Json{{"deleted", deleted.is_boolean() && deleted.get<bool>()},
                        {"id", std::move(id)},
                        {"name", member(*document, "name")},
                        {"tax_id", member(*document, "tax_id")}});
  }
  return list;
}

Json read_finance(sqlite::Connection& db, const local_session::LocalSession& session) {
  const std::string& store = session.store_id;
  if (!operational::has_permission(db, session, "reports.read")) throw Failure("Sem permissão: reports.read");

  std::vector<RecordRow> stored;
  {
    static constexpr std::array columns = {K::text, K::text, K::integer, K::text};
    auto rows =
        db.prepare("SELECT kind,id,revision,document FROM finance_records WHERE establishment_id=?1 ORDER BY kind,id");
    rows.bind(1, store);
    while (rows.step()) {
      auto row = sqlite::read_current_row(rows, columns);
      stored.push_back(RecordRow{std::get<std::string>(std::move(row[0])), std::get<std::string>(std::move(row[1])),
                                 std::get<std::int64_t>(row[2]), std::get<std::string>(std::move(row[3]))});
    }
  }
  const bool can_edit = can_edit_finance(db, session);

  sqlite::PreparedRow paid(db, query_title_paid_principal);
  Json records = Json::array();
  Json deleted_boletos = Json::array();
  for (RecordRow& row : stored) {
    auto document = parse(row.document);
    if (!document) throw Failure("Cadastro inválido");
    const bool deleted = is_deleted_boleto(row.kind, *document);
    // A deleted boleto shows only to an editor, and only while there is something to restore.
    if (deleted && !(can_edit && carries_boleto_data(*document))) continue;
    const std::int64_t allocated = paid.single(store, row.kind, row.id);
    Json item = {{"allocated_cents", allocated},
                 {"document", std::move(*document)},
                 {"id", std::move(row.id)},
                 {"kind", std::move(row.kind)},
                 {"revision", row.revision}};
    (deleted ? deleted_boletos : records).push_back(std::move(item));
  }

  Json ledger = entries(db, store);
  Json history = audit(db, store);
  Json receipts = sales_receipts(db, store);
  const Json status = finance_sync_status(db, store);
  Json settlements = card_settlements::list_card_settlements(db, store);
  Json suppliers = list_finance_suppliers(db, store);
  const bool active = status["active"].get<bool>();
  return Json{{"audit", std::move(history)},
              {"can_edit", can_edit},
              {"card_settlements", std::move(settlements)},
              {"deleted_boletos", std::move(deleted_boletos)},
              {"entries", std::move(ledger)},
              {"records", std::move(records)},
              {"sales_receipts", std::move(receipts)},
              {"scope", active ? "establishment" : "local_pending"},
              {"suppliers", std::move(suppliers)},
              {"sync_error", status["error"]},
              {"transport", active ? "shared_authenticated" : "pending_central"}};
}

}  // namespace vexul::finance
