#include "profile/scope_documents.h"

#include "profile/historical_profile.h"
#include "profile/profile_common.h"
#include "storage/catalog_tables.h"
#include "support/failure.h"
#include "support/json_compact_value.h"
#include "support/single_row.h"
#include "support/text.h"

#include <algorithm>
#include <array>
#include <span>
#include <vector>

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

// The store's profile rows in one pass, with no JSON function and no sort in SQLite: a sort
// there would carry every intent (and spill to a temporary file). They are put in order of
// captured_at then operation here.
constexpr std::string_view profile_rows_sql =
    "SELECT rowid,captured_at,operation,state,server_receipt,operator_id,terminal_id,document_key,intent "
    "FROM patch30_outbox WHERE establishment_id=?1 AND scope='profile'";
// What the summary reads of a row whose intent or receipt is not in compact form, as SQLite reads
// it: whether the receipt is valid, and the readings [[operation, base tax id, tax id], type of
// common_event, type of base_document] of the intent, NULL for a malformed one.
constexpr std::string_view stored_readings_sql =
    "SELECT server_receipt IS NULL OR json_valid(server_receipt),"
    "CASE WHEN json_valid(intent) THEN json_array(json_extract(intent,'$.operation','$.base_document.tax_id',"
    "'$.document.tax_id'),json_type(intent,'$.common_event'),json_type(intent,'$.base_document')) END "
    "FROM patch30_outbox WHERE rowid=?1";

// A column's value as SQLite's ORDER BY puts it: NULL first, then numbers by value, then texts
// and blobs, each by their bytes.
struct OrderedValue {
  int rank = 0;  // 0 NULL, 1 number, 2 text, 3 blob
  bool real = false;
  std::int64_t integer = 0;
  double number = 0;
  std::string bytes;

  static OrderedValue of(const sqlite::Statement& statement, int column) {
    OrderedValue value;
    switch (statement.column_type(column)) {
      case SQLITE_INTEGER: value.rank = 1, value.integer = statement.column_int64(column); break;
      case SQLITE_FLOAT: value.rank = 1, value.real = true, value.number = statement.column_double(column); break;
      case SQLITE_TEXT: value.rank = 2, value.bytes = statement.column_text(column); break;
      case SQLITE_BLOB: value.rank = 3, value.bytes = statement.column_blob(column); break;
      default: break;
    }
    return value;
  }

  friend int compare(const OrderedValue& a, const OrderedValue& b) {
    if (a.rank != b.rank) return a.rank < b.rank ? -1 : 1;
    if (a.rank == 1) {
      if (!a.real && !b.real) return a.integer < b.integer ? -1 : a.integer > b.integer ? 1 : 0;
      // An integer against a real, as SQLite compares them: in a type wide enough for both.
      const long double x = a.real ? a.number : static_cast<long double>(a.integer);
      const long double y = b.real ? b.number : static_cast<long double>(b.integer);
      return x < y ? -1 : x > y ? 1 : 0;
    }
    return a.bytes.compare(b.bytes);
  }
};

// A row of the summary as SQLite gave it.
struct ProfileRow {
  std::int64_t rowid = 0;
  OrderedValue captured_order;
  OrderedValue operation_order;
  std::int64_t captured_at = 0;
  std::string state;
  std::optional<std::string> receipt;
  std::string operation;
  std::string operator_id;
  std::string terminal_id;
  std::string document_key;
  std::string intent;
  // Whether the history's own read of confirmed rows would take this one, and could read it.
  bool confirmed = false;
  // A refused edit of the store profile, whose intent the history examines whole.
  bool refused_edit = false;
  bool readable_as_confirmed = false;
};

// Whether the history's own read of a confirmed row would take its columns: texts of valid UTF-8
// (the receipt may be NULL) and an integer time.
bool readable_as_confirmed(const sqlite::Statement& statement) {
  static constexpr std::pair<int, sqlite::ColumnKind> columns[] = {
      {2, sqlite::ColumnKind::text}, {8, sqlite::ColumnKind::text}, {4, sqlite::ColumnKind::text_or_null},
      {5, sqlite::ColumnKind::text}, {6, sqlite::ColumnKind::text}, {1, sqlite::ColumnKind::integer}};
  try {
    for (const auto& [column, kind] : columns) sqlite::read_column(statement, column, kind);
  } catch (const sqlite::Error&) {
    return false;
  }
  return true;
}

std::vector<ProfileRow> read_profile_rows(sqlite::Connection& db, std::string_view store) {
  std::vector<ProfileRow> rows;
  auto statement = db.prepare(profile_rows_sql);
  statement.bind(1, store);
  while (statement.step()) {
    ProfileRow& row = rows.emplace_back();
    // The types as stored, before any column is read in another type.
    std::array<int, 9> type{};
    for (int column = 0; column < 9; ++column) type[column] = statement.column_type(column);
    row.rowid = statement.column_int64(0);
    row.captured_order = OrderedValue::of(statement, 1);
    row.operation_order = OrderedValue::of(statement, 2);
    row.captured_at = statement.column_int64(1);
    row.state = statement.column_text(3);
    row.confirmed = type[3] == SQLITE_TEXT && row.state == "confirmed";
    if (row.confirmed) row.readable_as_confirmed = readable_as_confirmed(statement);
    row.receipt = statement.column_optional_text(4);
    row.operation = statement.column_text(2);
    row.operator_id = statement.column_text(5);
    row.terminal_id = statement.column_text(6);
    row.document_key = statement.column_text(7);
    row.intent = statement.column_text(8);
    row.refused_edit = type[3] == SQLITE_TEXT && row.state == "conflict" && type[7] == SQLITE_TEXT &&
                       row.document_key == "store_profile";
  }
  // SQLite's sort of equal keys keeps no promised order; operations are unique, so only rows
  // without one can tie.
  std::vector<std::size_t> order(rows.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const int by_time = compare(rows[a].captured_order, rows[b].captured_order);
    return by_time != 0 ? by_time < 0 : compare(rows[a].operation_order, rows[b].operation_order) < 0;
  });
  std::vector<ProfileRow> sorted;
  sorted.reserve(rows.size());
  for (const std::size_t i : order) sorted.push_back(std::move(rows[i]));
  return sorted;
}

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

using Member = json_compact::CompactValue::Member;

// The member `key` of a list in byte order of the keys; none when it lacks one.
const Member* find_member(std::span<const Member> members, std::string_view key) {
  const auto found = std::lower_bound(members.begin(), members.end(), key,
                                      [](const Member& m, std::string_view wanted) { return m.key < wanted; });
  return found != members.end() && found->key == key ? &*found : nullptr;
}

// The same readings of an intent in compact form, from its members and theirs read in place: such
// a text holds each member once, so they are what SQLite's paths find.
IntentReadings read_readings(const std::vector<Member>& members, const std::vector<Member>& nested) {
  using Kind = json_compact::CompactValue::Kind;
  IntentReadings out;
  const auto member = [&](std::string_view key) {
    const Member* found = find_member(members, key);
    return found ? found->value : json_compact::CompactValue();
  };
  // The text of the member `key` of the object that is the intent's member `object`, or empty.
  const auto nested_text = [&](std::string_view object, std::string_view key) {
    const Member* parent = find_member(members, object);
    if (!parent) return std::string();
    const std::span<const Member> own(nested.data() + parent->nested_begin, parent->nested_end - parent->nested_begin);
    const Member* found = find_member(own, key);
    return found && found->value.is_string() ? found->value.string() : std::string();
  };
  if (const auto operation = member("operation"); operation.is_string()) out.operation = operation.string();
  out.base_tax_id = nested_text("base_document", "tax_id");
  out.tax_id = nested_text("document", "tax_id");
  const auto event = member("common_event").kind();
  out.event_object = event == Kind::object;
  out.no_event = event == Kind::absent || event == Kind::null;
  out.base_object = member("base_document").is_object();
  return out;
}

// A row's texts as the summary reads them: in place when in compact form, else as SQLite reads
// the stored row.
struct ReadRow {
  std::optional<json_compact::CompactValue> intent;
  // For a refused edit and a confirmed row: the intent's members, and those of its common_event.
  std::vector<Member> intent_members;
  std::optional<json_compact::CompactValue> event;
  std::vector<Member> event_members;
  std::optional<json_compact::CompactValue> receipt;
  std::optional<IntentReadings> readings;  // none: a malformed intent
  bool receipt_valid = true;
};

class RowReader {
 public:
  explicit RowReader(sqlite::Connection& db) : db_(db) {}

  ReadRow read(const ProfileRow& row) {
    ReadRow out;
    out.intent = json_compact::CompactValue::read(row.intent, members_, nested_);
    if (row.receipt) out.receipt = json_compact::CompactValue::read(*row.receipt);
    if (out.intent) {
      out.readings = read_readings(members_, nested_);
      if (row.refused_edit) out.intent_members = members_;
      if (row.confirmed) {
        const Member* event = find_member(members_, "common_event");
        out.event = event ? event->value : json_compact::CompactValue();
        if (event) out.event_members.assign(nested_.begin() + event->nested_begin, nested_.begin() + event->nested_end);
      }
    }
    if (out.intent && (!row.receipt || out.receipt)) return out;
    if (!statement_) statement_ = db_.prepare(stored_readings_sql);
    statement_->reset();
    statement_->bind(1, row.rowid);
    if (!statement_->step()) throw Failure("Intent inválido");
    out.receipt_valid = statement_->column_int64(0) != 0;
    if (!out.intent) {
      if (const auto readings = statement_->column_optional_text(1)) out.readings = read_readings(*readings);
    }
    statement_->reset();
    return out;
  }

 private:
  sqlite::Connection& db_;
  std::optional<sqlite::Statement> statement_;
  std::vector<Member> members_;
  std::vector<Member> nested_;
};

json profile_sync(sqlite::Connection& db, std::string_view store) {
  std::int32_t confirmed = 0, conflicts = 0, pending = 0, tax_review = 0;
  json codes = json::array(), fields = json::array();
  std::optional<std::string> latest_common;
  // One snapshot for the rows and whatever the history reads while deciding them.
  sqlite::Savepoint snapshot(db, "profile_summary");
  historical_profile::ProfileHistory history(db, std::string(store));
  const std::vector<ProfileRow> rows = read_profile_rows(db, store);
  RowReader reader(db);
  std::vector<ReadRow> read(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) read[i] = reader.read(rows[i]);
  // The history's later accepted edits are the confirmed rows read here, when it could have read
  // each of them itself.
  if (std::all_of(rows.begin(), rows.end(),
                  [](const ProfileRow& r) { return !r.confirmed || r.readable_as_confirmed; })) {
    std::vector<historical_profile::ProfileHistory::ConfirmedRow> confirmed_rows;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const ProfileRow& r = rows[i];
      if (!r.confirmed) continue;
      confirmed_rows.push_back({r.operation, r.intent, r.receipt, r.operator_id, r.terminal_id, r.captured_at,
                                read[i].event, std::move(read[i].event_members), read[i].receipt});
    }
    history.use_confirmed_rows(std::move(confirmed_rows));
  }
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const ProfileRow& r = rows[i];
    const std::string& state = r.state;
    const auto& receipt = r.receipt;
    if (!read[i].readings) throw Failure("Intent inválido");
    const IntentReadings& readings = *read[i].readings;
    if (readings.operation) {
      const std::string& operation = *readings.operation;
      bool settled = false;
      if (operation == r.operation) {
        historical_profile::ProfileHistory::KnownRow row;
        row.operator_id = r.operator_id;
        row.terminal_id = r.terminal_id;
        row.document_key = r.document_key;
        row.state = state;
        row.captured_at = r.captured_at;
        if (r.refused_edit) {
          row.intent = r.intent;
          row.intent_in_place = read[i].intent;
          row.intent_members = read[i].intent_members;
        }
        row.receipt = receipt;
        row.receipt_in_place = read[i].receipt;
        row.receipt_valid = read[i].receipt_valid;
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
      const auto& in_place = read[i].receipt;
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
  snapshot.release();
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
    // The remote base's source is its member `document`; a row that is no object has none.
    json source = row;
    if (std::string_view(scope) == "profile_remote_base") {
      const auto document = row.is_object() ? row.find("document") : row.end();
      source = row.is_object() && document != row.end() ? *document : json();
    }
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
