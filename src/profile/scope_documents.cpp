#include "profile/scope_documents.h"

#include "profile/historical_profile.h"
#include "profile/profile_common.h"
#include "storage/catalog_tables.h"
#include "support/failure.h"
#include "support/json_compact_value.h"
#include "support/single_row.h"
#include "support/text.h"

#include <algorithm>

namespace vexul::patch30 {

using nlohmann::json;

namespace {

inline constexpr sqlite::RowQuery<2, sqlite::Integer> query_ticket_order{
    "SELECT rowid FROM patch30_outbox WHERE establishment_id=?1 AND operation=?2 AND scope='support'"};
inline constexpr sqlite::RowQuery<1, sqlite::Integer, sqlite::Text> query_local_profile{
    "SELECT revision,document FROM ux_preferences WHERE establishment_id=?1 AND pref_key='store_profile'"};
inline constexpr sqlite::RowQuery<1, sqlite::Flag> query_waiting_local_change{
    "SELECT EXISTS(SELECT 1 FROM ux_outbox WHERE establishment_id=?1 AND pref_key='store_profile' AND "
    "state<>'synced') OR EXISTS(SELECT 1 FROM patch30_outbox WHERE establishment_id=?1 AND scope='profile' AND "
    "state<>'confirmed')"};
inline constexpr sqlite::RowQuery<2, sqlite::Text> query_cached_copy{
    "SELECT document FROM patch30_documents WHERE establishment_id=?1 AND scope=?2 AND document_key='store_profile'"};

json parse_or(const std::string& text, std::string_view message) {
  try {
    return json::parse(text);
  } catch (const json::exception&) {
    throw Failure(std::string(message));
  }
}

bool blank_text(const json& value) {
  return value.is_string() && text::trim_white_space(value.get<std::string>()).empty();
}

void append_unique(json& list, const json& value) {
  if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(value);
}

// The summary's rows with what it reads of each intent taken out by SQLite, so that only the
// refused edits the history may settle are parsed whole. The readings come as one JSON array,
// [[operation, base tax id, tax id], type of common_event, type of base_document], NULL for a
// malformed intent (SQLite would fail the whole read on it). The intent itself comes only for a
// refused edit, the one the history examines whole: a sort of every intent would spill to a
// temporary file.
constexpr std::string_view profile_rows_sql =
    "SELECT state,server_receipt,operation,operator_id,terminal_id,document_key,captured_at,"
    "server_receipt IS NULL OR json_valid(server_receipt),"
    "CASE WHEN json_valid(intent) THEN json_array(json_extract(intent,'$.operation','$.base_document.tax_id',"
    "'$.document.tax_id'),json_type(intent,'$.common_event'),json_type(intent,'$.base_document')) END,"
    "CASE WHEN state='conflict' AND document_key='store_profile' THEN intent END "
    "FROM patch30_outbox WHERE establishment_id=?1 AND scope='profile' ORDER BY captured_at,operation";

// The text of a JSON value, empty for any other value.
std::string text_or_empty(const json& value) { return value.is_string() ? value.get<std::string>() : std::string(); }

// What the summary reads of an intent.
struct IntentReadings {
  std::optional<std::string> operation;  // when a string
  std::string base_tax_id;               // the text, empty for any other value
  std::string tax_id;
  bool event_object = false;
  bool no_event = false;  // common_event absent or null
  bool base_object = false;
};

// The readings SQLite hands over; read in place when SQLite wrote them in compact form.
IntentReadings read_readings(const std::string& text) {
  IntentReadings out;
  if (const auto compact = json_compact::CompactValue::read(text)) {
    using Kind = json_compact::CompactValue::Kind;
    const auto readings = compact->elements();
    const auto values = readings.at(0).elements();
    if (values.at(0).is_string()) out.operation = values.at(0).string();
    if (values.at(1).is_string()) out.base_tax_id = values.at(1).string();
    if (values.at(2).is_string()) out.tax_id = values.at(2).string();
    out.event_object = readings.at(1).string_is("object");
    out.no_event = readings.at(1).kind() == Kind::null || readings.at(1).string_is("null");
    out.base_object = readings.at(2).string_is("object");
    return out;
  }
  const json readings = json::parse(text);
  const json& values = readings.at(0);
  if (values.at(0).is_string()) out.operation = values.at(0).get<std::string>();
  out.base_tax_id = text_or_empty(values.at(1));
  out.tax_id = text_or_empty(values.at(2));
  const json& event_type = readings.at(1);
  out.event_object = event_type == "object";
  out.no_event = event_type.is_null() || event_type == "null";
  out.base_object = readings.at(2) == "object";
  return out;
}

json profile_sync(sqlite::Connection& db, std::string_view store) {
  std::int32_t confirmed = 0, conflicts = 0, pending = 0, tax_review = 0;
  json codes = json::array(), fields = json::array();
  std::optional<std::string> latest_common;
  historical_profile::ProfileHistory history(db, std::string(store));
  auto rows = db.prepare(profile_rows_sql);
  rows.bind(1, store);
  while (rows.step()) {
    const std::string state = rows.column_text(0);
    const auto receipt = rows.column_optional_text(1);
    const auto readings_text = rows.column_optional_text(8);
    if (!readings_text) throw Failure("Intent inválido");
    const IntentReadings readings = read_readings(*readings_text);
    if (readings.operation) {
      const std::string& operation = *readings.operation;
      bool settled = false;
      if (operation == rows.column_text(2)) {
        const std::string operator_id = rows.column_text(3), terminal_id = rows.column_text(4),
                          document_key = rows.column_text(5), intent = rows.column_text(9);
        historical_profile::ProfileHistory::KnownRow row{operator_id,          terminal_id, document_key, state,
                                                         rows.column_int64(6), intent,      receipt};
        row.receipt_valid = rows.column_int64(7) != 0;
        settled = history.settled(operation, row);
      } else {
        settled = history.settled(operation);
      }
      if (settled) continue;
    }
    if (readings.event_object) latest_common = state;
    if (state != "confirmed" && readings.no_event) {
      if (receipt && receipt->find("commercial_identity_review_required") != std::string::npos) {
        ++tax_review;
      } else if (readings.base_object &&
                 profile_common::ascii_digits(readings.base_tax_id) != profile_common::ascii_digits(readings.tax_id)) {
        ++tax_review;
      }
    }
    if (state == "error" || state == "conflict") {
      ++conflicts;
      const auto in_place = receipt ? json_compact::CompactValue::read(*receipt) : std::nullopt;
      if (in_place) {
        if (const auto code = in_place->member("code"); code.is_string()) append_unique(codes, code.string());
        for (const auto& field : in_place->member("fields").elements()) {
          if (field.is_string()) append_unique(fields, field.string());
        }
      } else if (receipt) {
        const json parsed = parse_or(*receipt, "Recibo cadastral inválido");
        if (parsed.is_object()) {
          if (const auto code = parsed.find("code"); code != parsed.end() && code->is_string())
            append_unique(codes, *code);
          if (const auto list = parsed.find("fields"); list != parsed.end() && list->is_array()) {
            for (const auto& field : *list) {
              if (field.is_string()) append_unique(fields, field);
            }
          }
        }
      }
    } else if (state == "pending" || state == "sending") {
      ++pending;
    } else if (state == "confirmed") {
      ++confirmed;
    }
  }
  std::string overall;
  if (!latest_common) {
    overall = conflicts > 0 ? "conflict" : pending > 0 ? "pending" : confirmed > 0 ? "confirmed" : "unknown";
  } else if (*latest_common == "pending" || *latest_common == "sending") {
    overall = "pending";
  } else if (*latest_common == "confirmed") {
    overall = "confirmed";
  } else {
    overall = "conflict";
  }
  return json{{"codes", codes},   {"confirmed", confirmed},        {"conflicts", conflicts},
              {"fields", fields}, {"legacy_conflicts", conflicts}, {"pending", pending},
              {"state", overall}, {"tax_review", tax_review}};
}

}  // namespace

std::pair<std::int64_t, json> read_store_profile(sqlite::Connection& db, const local_session::LocalSession& session) {
  const std::string& store = session.store_id;
  const auto local = sqlite::read_optional_row(db, query_local_profile, store);
  if (!local) return {0, json{{"name", session.store_name}}};
  const auto& [revision, text] = *local;
  json document = parse_or(text, "Perfil inválido");
  if (!document.is_object()) throw Failure("Perfil inválido");
  if (sqlite::read_single_row(db, query_waiting_local_change, store)) return {revision, document};
  for (const char* scope : {"profile_remote_base", "profile"}) {
    const auto cached = sqlite::read_optional_row(db, query_cached_copy, store, scope);
    if (!cached) continue;
    const json row = parse_or(*cached, "Cache cadastral inválido");
    const json source = std::string_view(scope) == "profile" ? row : row.value("document", json());
    if (!source.is_object()) continue;
    for (const auto& [key, value] : source.items()) {
      if (!value.is_string() || blank_text(value)) continue;
      const auto mine = document.find(key);
      if (mine == document.end() || mine->is_null() || blank_text(*mine)) document[key] = value;
    }
  }
  return {revision, document};
}

json read_scope_documents(sqlite::Connection& db, const local_session::LocalSession& session, std::string_view scope) {
  const std::string terminal = catalog::read_installation_id(db);
  if (scope != "a4" && scope != "support" && scope != "profile") throw Failure("Escopo inválido");
  const std::string& store = session.store_id;
  json rows = json::array();
  json sync = nullptr;
  if (scope == "profile") {
    auto [revision, document] = read_store_profile(db, session);
    rows.push_back({{"document", std::move(document)}, {"key", "store_profile"}, {"revision", revision}});
    sync = profile_sync(db, store);
  } else {
    auto statement = db.prepare(
        "SELECT document_key,revision,document FROM patch30_documents WHERE establishment_id=?1 AND scope=?2 ORDER "
        "BY document_key");
    statement.bind(1, store).bind(2, scope);
    while (statement.step()) {
      const std::string key = statement.column_text(0);
      const std::int64_t revision = statement.column_int64(1);
      json document = parse_or(statement.column_text(2), "Documento inválido");
      if (scope == "a4") {
        if (key != terminal) continue;
      } else {
        if (!document.is_object() || !document.contains("operator") || !document["operator"].is_string() ||
            document["operator"].get<std::string>() != session.operator_id) {
          continue;
        }
      }
      rows.push_back({{"document", std::move(document)}, {"key", key}, {"revision", revision}});
    }
    if (scope == "support") {
      for (auto& row : rows) {
        const std::string key = row["key"].get<std::string>();
        auto& document = row["document"];
        document["created_order"] = sqlite::read_optional_row(db, query_ticket_order, store, key).value_or(0);
        auto messages = db.prepare(
            "SELECT document FROM patch30_documents WHERE establishment_id=?1 AND scope='support_message' AND "
            "json_extract(document,'$.ticket')=?2 AND json_extract(document,'$.operator')=?3 AND "
            "json_extract(document,'$.terminal')=?4 ORDER BY json_extract(document,'$.captured_at'),document_key");
        messages.bind_all(store, key, session.operator_id, terminal);
        json list = json::array();
        while (messages.step()) list.push_back(parse_or(messages.column_text(0), "Mensagem inválida"));
        document["client_messages"] = std::move(list);
      }
    }
  }
  return json{{"profile_sync", sync}, {"rows", rows}, {"terminal", terminal}, {"transport", "queued"}};
}

}  // namespace vexul::patch30
