/*
 * Builds the finance book of one store as JSON text. read_finance loads the records, finds out
 * whether the session may edit, fetches what each title has been allocated, and then writes each
 * list into a string of its own before joining them in key order. To spare work, ledger rows go
 * straight from the SQLite row into the text and documents already in compact form are copied
 * unparsed. The sync status and the supplier list are built as Json values and can also be called
 * on their own.
 */
#include "finance/finance_read.h"

#include "access/operational.h"
#include "cash/card_settlements.h"
#include "finance/finance_actions.h"
#include "support/failure.h"
#include "support/json_compact.h"
#include "support/json_text.h"
#include "support/single_row.h"

#include <array>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace vexul::finance {

namespace {

using K = sqlite::ColumnKind;

inline constexpr sqlite::RowQuery<1, sqlite::Integer, sqlite::TextOrNull> query_finance_sync_state{
    "SELECT active,last_error FROM finance_sync_state WHERE establishment_id=?1"};
using TitlePaidPrincipal = sqlite::RowQuery<3, sqlite::Integer>;
// SUM over no rows is NULL, which COALESCE turns into the 0 of a title without entries. Reversals
// need no special case: 4,000 settled and -4,000 reversed sum to 0.
inline constexpr TitlePaidPrincipal query_title_paid_principal{
    "SELECT COALESCE(SUM(principal_cents),0) FROM finance_entries WHERE establishment_id=?1 AND title_kind=?2 AND "
    "title_id=?3"};

// What each title has been allocated, keyed by allocation_key, from one grouped read of the ledger.
using Allocations = std::unordered_map<std::string, std::int64_t>;

// The length in front keeps joined keys apart: kind "ab" with id "c" gives "2:abc", kind "a" with
// id "bc" gives "1:abc".
std::string allocation_key(std::string_view kind, std::string_view id) {
  std::string key = std::to_string(kind.size());
  key += ':';
  key += kind;
  key += id;
  return key;
}

// Absent when the grouped read meets what the read of one title refuses (a sum past 64 bits, one
// that is not an integer) or fails at all: the caller then reads title by title, so the same
// record meets the same refusal, and a title that is no record still refuses nothing.
std::optional<Allocations> allocations_by_title(sqlite::Connection& db, std::string_view store) {
  // INDEXED BY makes SQLite refuse the statement when it cannot use that index, instead of
  // choosing another plan. Such an error ends in the catch below and leads to the reads by title.
  try {
    // Grouped along the title index, each title's entries are summed in the order its own read
    // sums them.
    auto rows = db.prepare(
        "SELECT title_kind,title_id,SUM(principal_cents) FROM finance_entries INDEXED BY finance_title_entries "
        "WHERE establishment_id=?1 GROUP BY title_kind,title_id");
    rows.bind(1, store);
    Allocations allocated;
    while (rows.step()) {
      // A title's own read matches only text; no record has any other key.
      if (rows.column_type(0) != SQLITE_TEXT || rows.column_type(1) != SQLITE_TEXT) continue;
      // SUM yields a real once an input is neither an integer nor NULL, and NULL when a group has
      // no other values. One such title gives up the whole map, not just its own key.
      if (rows.column_type(2) != SQLITE_INTEGER) return std::nullopt;
      allocated.emplace(allocation_key(rows.column_text(0), rows.column_text(1)), rows.column_int64(2));
    }
    return allocated;
  } catch (const sqlite::Error&) {
    return std::nullopt;
  }
}

// Leaves the refusal to the caller, which knows whether a supplier or a record is at fault and
// words its Failure accordingly.
std::optional<Json> parse(std::string_view text) {
  try {
    return json_text::parse(text);
  } catch (const Failure&) {
    return std::nullopt;
  }
}
Json text_or_null(std::optional<std::string> value) { return value ? Json(std::move(*value)) : Json(nullptr); }

// Both marks are required. A payable that is cancelled without `deleted` being true remains among
// the ordinary records.
bool is_deleted_boleto(std::string_view kind, const Json& document) {
  const Json& status = member(document, "status");
  const Json& deleted = member(document, "deleted");
  return kind == "payable" && status.is_string() && status.get_ref<const std::string&>() == "cancelled" &&
         deleted.is_boolean() && deleted.get<bool>();
}

bool can_edit_finance(sqlite::Connection& db, const local_session::LocalSession& session) {
  // A refusal and a failure inside the check alike only leave the book read-only.
  try {
    // This is the check every finance command passes first, so the flag and the commands follow
    // the same rule.
    require_finance_permission(db, session);
    return true;
  } catch (const Failure&) {
    return false;
  } catch (const sqlite::Error&) {
    return false;
  }
}

// Owns its texts because the rows outlive the statement they came from: they are collected first
// and written only after the permission and ledger reads.
struct RecordRow {
  std::string kind;
  std::string id;
  std::int64_t revision;
  std::string document;
};

// Appends `text` as a string, or null.
void append_text_or_null(std::string& out, const std::optional<std::string_view>& text) {
  if (text) json_compact::append_string(out, *text);
  else out += "null";
}

// A stored document as the readers read it, or null when they refuse it.
void append_document(std::string& out, std::string_view text) {
  if (!json_compact::append_stored(out, text)) out += "null";
}

// The columns of a row read in place, with the row reader's failures. Each row is read whole, in
// column order, before any of it is written, so that the first column refused is the one the row
// reader refuses.
std::string_view text_at(const sqlite::Statement& row, int index) { return sqlite::read_text_in_place(row, index); }
std::optional<std::string_view> text_or_null_at(const sqlite::Statement& row, int index) {
  // SQLite leaves the type of a column outside the row undefined, so the index is tested first and
  // a missing column goes to the text reader.
  if (index < row.column_count() && row.column_type(index) == SQLITE_NULL) return std::nullopt;
  return sqlite::read_text_in_place(row, index);
}
std::int64_t integer_at(const sqlite::Statement& row, int index) {
  return std::get<std::int64_t>(sqlite::read_column(row, index, K::integer));
}

// Writes the ledger as an array, oldest first, with the id settling ties within a day. The views
// point into the current SQLite row and end with the next step, so a row must be written out
// before the loop moves on. Members are written by hand in byte order of their keys; a new one has
// to go in at its sorted place.
void entries(sqlite::Connection& db, std::string_view store, std::string& out) {
  auto rows = db.prepare(
      "SELECT id,operation,account_id,title_kind,title_id,amount_cents,principal_cents,occurred_on,document,reverses "
      "FROM finance_entries WHERE establishment_id=?1 ORDER BY occurred_on,id");
  rows.bind(1, store);
  out += '[';
  for (bool first = true; rows.step(); first = false) {
    const std::string_view id = text_at(rows, 0);
    const std::string_view operation = text_at(rows, 1);
    const std::string_view account = text_at(rows, 2);
    const auto title_kind = text_or_null_at(rows, 3);
    const auto title_id = text_or_null_at(rows, 4);
    const std::int64_t amount = integer_at(rows, 5);
    const std::int64_t principal = integer_at(rows, 6);
    const std::string_view date = text_at(rows, 7);
    const std::string_view document = text_at(rows, 8);
    const auto reverses = text_or_null_at(rows, 9);
    if (!first) out += ',';
    out += R"({"account_id":)";
    json_compact::append_string(out, account);
    out += R"(,"amount_cents":)";
    json_compact::append_integer(out, amount);
    out += R"(,"date":)";
    json_compact::append_string(out, date);
    out += R"(,"document":)";
    append_document(out, document);
    out += R"(,"id":)";
    json_compact::append_string(out, id);
    out += R"(,"operation":)";
    json_compact::append_string(out, operation);
    out += R"(,"principal_cents":)";
    json_compact::append_integer(out, principal);
    out += R"(,"reverses":)";
    append_text_or_null(out, reverses);
    out += R"(,"title_id":)";
    append_text_or_null(out, title_id);
    out += R"(,"title_kind":)";
    append_text_or_null(out, title_kind);
    out += '}';
  }
  out += ']';
}

// Unlike the ledger this runs newest first. Columns are read in the order selected but written in
// key order, so the two sequences differ on purpose.
void audit(sqlite::Connection& db, std::string_view store, std::string& out) {
  auto rows = db.prepare(
      "SELECT operation,state,error,event FROM finance_outbox WHERE establishment_id=?1 ORDER BY sequence DESC");
  rows.bind(1, store);
  out += '[';
  for (bool first = true; rows.step(); first = false) {
    const std::string_view operation = text_at(rows, 0);
    const std::string_view state = text_at(rows, 1);
    const auto error = text_or_null_at(rows, 2);
    const std::string_view event = text_at(rows, 3);
    if (!first) out += ',';
    out += R"({"error":)";
    append_text_or_null(out, error);
    out += R"(,"event":)";
    append_document(out, event);
    out += R"(,"operation":)";
    json_compact::append_string(out, operation);
    out += R"(,"state":)";
    json_compact::append_string(out, state);
    out += '}';
  }
  out += ']';
}

// Goes through the copying row reader, since `confirmed` is read as a flag, and so needs no care
// about views that end with the row.
void sales_receipts(sqlite::Connection& db, std::string_view store, std::string& out) {
  static constexpr std::array columns = {K::text, K::text, K::flag};
  auto rows = db.prepare(
      "SELECT occurred_at,components,confirmed FROM patch29_bank_movements WHERE establishment_id=?1 ORDER BY "
      "occurred_at,id");
  rows.bind(1, store);
  out += '[';
  for (bool first = true; rows.step(); first = false) {
    const auto row = sqlite::read_current_row(rows, columns);
    const std::string& occurred_at = std::get<std::string>(row[0]);
    if (!first) out += ',';
    out += R"({"components":)";
    append_document(out, std::get<std::string>(row[1]));
    out += std::get<bool>(row[2]) ? R"(,"confirmed":true,"date":)" : R"(,"confirmed":false,"date":)";
    // Keeps the part before the "T" as the day. Without a "T", find returns npos and substr keeps
    // the whole text.
    json_compact::append_string(out, std::string_view(occurred_at).substr(0, occurred_at.find('T')));
    out += '}';
  }
  out += ']';
}

}  // namespace

// A store without a state row counts as inactive with no error. The row itself appears at the
// latest when ingest_finance_page meets an empty page.
Json finance_sync_status(sqlite::Connection& db, std::string_view store) {
  const auto row = sqlite::read_optional_row(db, query_finance_sync_state, store);
  if (!row) return Json{{"active", false}, {"error", nullptr}};
  return Json{{"active", std::get<0>(*row) != 0}, {"error", text_or_null(std::get<1>(*row))}};
}

// Suppliers are kept as preferences whose key is "supplier:" followed by the id. The prefix has 9
// characters and SQLite counts from 1, so the id starts at 10: "supplier:ab" gives "ab". Deleted
// suppliers stay in the list with their flag set, and one unreadable document refuses the whole
// list.
Json list_finance_suppliers(sqlite::Connection& db, std::string_view store) {
  static constexpr std::array columns = {K::text, K::text};
  // The rows are copied out in a block of their own, so the statement is finished before any
  // document is parsed.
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

// Only reports.read is required; lacking the right to edit changes the answer but does not refuse
// it. The lists come from separate statements and no transaction is opened here, so a caller that
// needs them all from one moment must hold one around the call.
std::string read_finance(sqlite::Connection& db, const local_session::LocalSession& session) {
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

  // An absent map means the grouped read gave up, an empty one that nothing is allocated. Without
  // records there is nothing to look up, so the read is skipped.
  const std::optional<Allocations> allocations =
      stored.empty() ? std::optional<Allocations>(Allocations()) : allocations_by_title(db, store);
  // Stays empty while the map is there. Otherwise it is prepared at the first record and reused
  // for the rest.
  std::optional<sqlite::PreparedRow<TitlePaidPrincipal>> paid;
  const auto allocated_cents = [&](const RecordRow& row) -> std::int64_t {
    if (allocations) {
      // A key that is not in the map has no entries and so 0 allocated. Accounts end up here too,
      // since settlements are booked only under the two title kinds.
      const auto found = allocations->find(allocation_key(row.kind, row.id));
      return found == allocations->end() ? 0 : found->second;
    }
    if (!paid) paid.emplace(db, query_title_paid_principal);
    return paid->single(store, row.kind, row.id);
  };
  // Both texts start with the bracket, so a size above 1 means that an element is already in and a
  // comma is due.
  std::string records = "[";
  std::string deleted_boletos = "[";
  for (RecordRow& row : stored) {
    // Points at either the stored text or `rewritten`. Both live to the end of the pass, which is
    // as long as the view is used.
    std::string_view written = row.document;
    std::string rewritten;
    bool deleted = false;
    // A text in compact form is answered as it stands; it is read only when it may be a deleted
    // boleto, whose status is then written "cancelled" as it stands.
    const bool compact = json_compact::is_compact_form(row.document);
    // The text search is only a cheap filter. The word may also stand in some other field, so
    // is_deleted_boleto decides on the parsed document. A receivable in compact form is never
    // parsed here.
    if (!compact || (row.kind == "payable" && row.document.find(R"("cancelled")") != std::string::npos)) {
      const auto document = parse(row.document);
      if (!document) throw Failure("Cadastro inválido");
      deleted = is_deleted_boleto(row.kind, *document);
      // A deleted boleto shows only to an editor, and only while there is something to restore.
      if (deleted && !(can_edit && carries_boleto_data(*document))) continue;
      if (!compact) {
        json_compact::append(rewritten, *document);
        written = rewritten;
      }
    }
    std::string& list = deleted ? deleted_boletos : records;
    if (list.size() > 1) list += ',';
    list += R"({"allocated_cents":)";
    json_compact::append_integer(list, allocated_cents(row));
    list += R"(,"document":)";
    list += written;
    list += R"(,"id":)";
    json_compact::append_string(list, row.id);
    list += R"(,"kind":)";
    json_compact::append_string(list, row.kind);
    list += R"(,"revision":)";
    json_compact::append_integer(list, row.revision);
    list += '}';
  }
  records += ']';
  deleted_boletos += ']';

  // Each list gets a string of its own because the answer puts them in another order than they are
  // read: audit comes first there and the records later.
  std::string ledger;
  entries(db, store, ledger);
  std::string history;
  audit(db, store, history);
  std::string receipts;
  sales_receipts(db, store, receipts);
  const Json status = finance_sync_status(db, store);
  const Json settlements = card_settlements::list_card_settlements(db, store);
  const Json suppliers = list_finance_suppliers(db, store);
  const bool active = status["active"].get<bool>();

  // Members in byte order of their keys, as every answer writes them.
  std::string out;
  // Only a hint to avoid regrowing: it adds up four of the lists and allows 1,024 bytes for the
  // rest, and a longer answer still fits because the string grows.
  out.reserve(ledger.size() + history.size() + records.size() + receipts.size() + 1024);
  out += R"({"audit":)";
  out += history;
  // A literal here closes one member and opens the next, so the order of the appends is the order
  // of the keys. A new member means splitting the literal at its sorted place.
  out += can_edit ? R"(,"can_edit":true,"card_settlements":)" : R"(,"can_edit":false,"card_settlements":)";
  json_compact::append(out, settlements);
  out += R"(,"deleted_boletos":)";
  out += deleted_boletos;
  out += R"(,"entries":)";
  out += ledger;
  out += R"(,"records":)";
  out += records;
  out += R"(,"sales_receipts":)";
  out += receipts;
  // One flag decides both `scope` here and `transport` at the end, so the two change together: an
  // inactive store answers "local_pending" with "pending_central".
  out += active ? R"(,"scope":"establishment","suppliers":)" : R"(,"scope":"local_pending","suppliers":)";
  json_compact::append(out, suppliers);
  out += R"(,"sync_error":)";
  json_compact::append(out, status["error"]);
  out += active ? R"(,"transport":"shared_authenticated"})" : R"(,"transport":"pending_central"})";
  return out;
}

}  // namespace vexul::finance
