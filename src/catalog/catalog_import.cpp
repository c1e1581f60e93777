/*
 * Reduces a plan to one canonical text, stores it as a job and reads jobs and mappings back for
 * listing. A plan arrives either as a JSON value or as text, and both routes must produce the same
 * bytes, because a repeated job is recognised by comparing its text with the stored one. Checks
 * come before the writes, so a refusal throws with nothing inserted. The listings parse the stored
 * texts again and put null where one cannot be read.
 */
#include "catalog/catalog_import.h"

#include "catalog/catalog_import_plan_text.h"
#include "catalog/catalog_import_queries.h"
#include "catalog/product_admin_document.h"
#include "support/failure.h"
#include "support/json_read.h"
#include "support/json_text.h"
#include "support/text.h"
#include "support/uuid.h"

#include <algorithm>
#include <array>
#include <exception>

namespace vexul::catalog_import {

using nlohmann::json;

namespace {

constexpr std::string_view invalid_plan = "Plano inválido";
// Shared by the row count and the byte size, so the message does not tell which limit was passed.
constexpr std::string_view plan_size_text = "Importe de 1 a 50.000 linhas, até 32 MB de dados";
constexpr std::string_view invalid_mapping = "Mapeamento inválido";

// Being noreturn, it lets callers go on without an else: after a refused check the iterator or
// pointer tested there is known to be usable.
[[noreturn]] void refuse(std::string_view text) { throw Failure(std::string(text)); }

bool is_uuid_member(const json& row, std::string_view key) {
  const auto it = row.find(key);
  return it != row.end() && it->is_string() && uuid::is_uuid(it->get_ref<const std::string&>());
}

void check_row(const json& row) {
  const json* action = nullptr;
  if (row.is_object()) {
    const auto it = row.find("action");
    if (it != row.end() && it->is_string()) action = &*it;
  }
  static constexpr std::array<std::string_view, 4> actions = {"skip", "error", "create", "update"};
  // Stays null for a row that is not an object or whose action is missing or not text, so these
  // get the same refusal as an unknown action.
  const auto* text = action ? &action->get_ref<const std::string&>() : nullptr;
  if (text == nullptr || std::find(actions.begin(), actions.end(), *text) == actions.end())
    refuse("Ação de importação inválida");
  // Such rows write no product, so their id, operation and document are not looked at.
  if (*text == "skip" || *text == "error") return;
  if (!is_uuid_member(row, "id")) refuse("Produto inválido");
  if (!is_uuid_member(row, "operation")) refuse("Operação inválida");
  const auto document = row.find("document");
  // A missing document is handed over as null, which leaves the refusal and its wording to the
  // document check.
  product_admin::validate_product_admin_document(document == row.end() ? json(nullptr) : *document);
}

// A stored JSON text as a value, or null when it does not parse (within the readers' budget).
json parsed_or_null(const std::string& text) {
  try {
    return json_text::parse(text);
  } catch (const json_messages::ReadError&) {
    return nullptr;
  }
}

}  // namespace

std::string parse_import_rows(const json& plan) {
  // Deeper values are refused before anything walks them recursively (the canonical text does).
  if (!plan.is_object() || json_read::nesting_reaches_budget(plan)) refuse(invalid_plan);
  const auto rows = plan.find("rows");
  if (rows == plan.end() || !rows->is_array()) refuse(invalid_plan);
  if (rows->empty() || rows->size() > plan_row_limit) refuse(plan_size_text);
  // The limit applies to the compact text, so white space in the plan as sent does not count. A
  // text of exactly 33,554,432 bytes passes and one byte more is refused, before any row is
  // checked.
  std::string canonical = json_read::compact_text(plan);
  if (canonical.size() > plan_text_limit) refuse(plan_size_text);
  for (const auto& row : *rows) check_row(row);
  return canonical;
}

std::optional<ImportJob> read_import_job(sqlite::Connection& db, std::string_view store, std::string_view operator_id,
                                         std::string_view job) {
  auto row = sqlite::read_optional_row(db, catalog::import_queries::read_import_job, store, operator_id, job);
  if (!row) return std::nullopt;
  auto& [plan, backup] = *row;
  return ImportJob{std::move(plan), std::move(backup)};
}

// Keeps the rows as byte ranges and parses them one at a time, while the other members are parsed
// into a JSON object, whose sorted keys later give the order of writing.
std::string parse_import_rows_text(std::string_view text) {
  if (json_text::text_reaches_budget(text)) refuse(invalid_plan);
  json others = json::object();
  const Span* rows = nullptr;
  const auto members = object_members(text);
  for (const auto& [key, value] : members) {
    // Points into members, which therefore has to live until the rows are written. Should a key be
    // listed twice, the later value wins here and in others alike.
    if (key == "rows") rows = &value;
    else others[key] = json_text::parse_unbounded(text.substr(value.first, value.second - value.first));
  }
  // Relies on the span starting at the value's first character, with no white space before it.
  if (rows == nullptr || text[rows->first] != '[') refuse(invalid_plan);
  const auto spans = array_elements(text, *rows);
  if (spans.empty() || spans.size() > plan_row_limit) refuse(plan_size_text);
  std::string canonical = "{";
  canonical.reserve(text.size() + 64);
  // The rows' own refusals come after the size's, as the whole plan's checks order them.
  std::exception_ptr refused;
  const auto write_member = [&](const std::string& key) {
    if (canonical.size() > 1) canonical += ',';
    canonical += json_read::compact_text(json(key));
    canonical += ':';
  };
  const auto write_rows = [&] {
    write_member("rows");
    canonical += '[';
    for (const auto& [begin, end] : spans) {
      const json row = json_text::parse_unbounded(text.substr(begin, end - begin));
      // Right after the opening bracket the text ends in '['. No compact JSON value ends that way,
      // so every later row gets its comma.
      if (canonical.back() != '[') canonical += ',';
      canonical += json_read::compact_text(row);
      // After a refusal the remaining rows are still written, since the size check needs the full
      // length, but no longer checked. If rows 3 and 7 are both bad, row 3's refusal is the one
      // kept.
      if (refused) continue;
      try {
        check_row(row);
      } catch (...) {
        refused = std::current_exception();
      }
    }
    canonical += ']';
  };
  bool rows_written = false;
  for (const auto& [key, value] : others.items()) {
    // Puts the rows at their place in byte order: with "date" and "source" as the other members,
    // the result is date, rows, source.
    if (!rows_written && key > "rows") {
      write_rows();
      rows_written = true;
    }
    write_member(key);
    canonical += json_read::compact_text(value);
  }
  // Reached with the rows unwritten when no other key sorts after "rows", or when there are no
  // other members.
  if (!rows_written) write_rows();
  canonical += '}';
  if (canonical.size() > plan_text_limit) refuse(plan_size_text);
  if (refused) std::rethrow_exception(refused);
  return canonical;
}

void begin_catalog_import(sqlite::Connection& db, std::string_view store, std::string_view operator_id,
                          std::string_view job, const json& plan, std::string_view backup_path) {
  // Tested here as well because the plan is parsed before the inner call starts; without this, a
  // bad plan's refusal would come ahead of the bad job's.
  if (!uuid::is_uuid(job)) refuse("Lote inválido");
  begin_catalog_import_text(db, store, operator_id, job, parse_import_rows(plan), backup_path);
}

void begin_catalog_import_text(sqlite::Connection& db, std::string_view store, std::string_view operator_id,
                               std::string_view job, const std::string& canonical, std::string_view backup_path) {
  if (!uuid::is_uuid(job)) refuse("Lote inválido");
  if (const auto stored = read_import_job(db, store, operator_id, job)) {
    // A byte comparison, so the caller must pass text from one of the two parsers: the same plan
    // with different spacing would count as other content.
    if (stored->plan != canonical) refuse("Lote já utilizado com outro conteúdo");
    return;
  }
  // The plan is bound where it is: SQLite's own copies of a 30 MiB text are enough.
  db.prepare("INSERT INTO catalog_import_jobs(establishment_id,operator,id,plan,backup_path) VALUES(?1,?2,?3,?4,?5)")
      .bind_all(store, operator_id, job)
      .bind_text_in_place(4, canonical)
      .bind(5, backup_path)
      .run();
}

void save_import_mapping(sqlite::Connection& db, std::string_view store, std::string_view operator_id,
                         std::string_view name, const json& document) {
  const std::string trimmed = text::trim_white_space(name);
  // The two tests use different texts: 79 letters followed by two spaces are refused as 81
  // characters, although the trimmed name would fit.
  if (trimmed.empty() || text::count_characters(name) > mapping_name_limit) refuse(invalid_mapping);
  if (!document.is_object() || json_read::nesting_reaches_budget(document)) refuse(invalid_mapping);
  const std::string canonical = json_read::compact_text(document);
  if (canonical.size() > mapping_text_limit) refuse(invalid_mapping);
  // The trimmed name is part of the conflict key, so saving " Loja " replaces the document of
  // "Loja". The values have no column list and must follow the table's column order.
  db.prepare(
        "INSERT INTO catalog_import_mappings VALUES(?1,?2,?3,?4) "
        "ON CONFLICT(establishment_id,operator,name) DO UPDATE SET document=excluded.document")
      .bind_all(store, operator_id, trimmed, canonical)
      .run();
}

json list_import_mappings(sqlite::Connection& db, std::string_view store, std::string_view operator_id) {
  static constexpr std::array columns = {sqlite::ColumnKind::text, sqlite::ColumnKind::text};
  auto rows = db.prepare(
      "SELECT name,document FROM catalog_import_mappings WHERE establishment_id=?1 AND operator=?2 ORDER BY name");
  rows.bind_all(store, operator_id);
  json out = json::array();
  while (rows.step()) {
    auto values = sqlite::read_current_row(rows, columns);
    // An unreadable document becomes null in its own entry, so the other mappings are still
    // listed.
    out.push_back(
        {{"name", std::get<std::string>(values[0])}, {"document", parsed_or_null(std::get<std::string>(values[1]))}});
  }
  return out;
}

json list_import_jobs(sqlite::Connection& db, std::string_view store, std::string_view operator_id) {
  static constexpr std::array columns = {sqlite::ColumnKind::text, sqlite::ColumnKind::text, sqlite::ColumnKind::text,
                                         sqlite::ColumnKind::text};
  // The id settles the order of jobs created at the same time, which keeps the choice of ten
  // stable between calls.
  auto rows = db.prepare(
      "SELECT id,plan,backup_path,created_at FROM catalog_import_jobs WHERE establishment_id=?1 AND operator=?2 "
      "ORDER BY created_at DESC,id DESC LIMIT 10");
  rows.bind_all(store, operator_id);
  json out = json::array();
  while (rows.step()) {
    auto values = sqlite::read_current_row(rows, columns);
    // Each entry carries its whole plan, parsed again from the stored text, so LIMIT also bounds
    // how much is parsed here.
    out.push_back({{"id", std::get<std::string>(values[0])},
                   {"plan", parsed_or_null(std::get<std::string>(values[1]))},
                   {"backup", std::get<std::string>(values[2])},
                   {"date", std::get<std::string>(values[3])}});
  }
  return out;
}

}  // namespace vexul::catalog_import
