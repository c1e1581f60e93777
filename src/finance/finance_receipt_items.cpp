// The finance book as the receipts see it (local changes, stored entries) and the record and
// entry items a receipt carries.

#include "finance/finance_records.h"
#include "finance/finance_sync.h"
#include "support/failure.h"
#include "support/json_equal.h"
#include "support/json_text.h"
#include "support/single_row.h"
#include "support/uuid.h"

#include <array>

namespace vexul::finance_sync {

namespace {

using finance::compact;
using finance::finance_limit;
using finance::json_integer;
using finance::member;
using K = sqlite::ColumnKind;

// Both columns are nullable because an entry may be stored without a title. touches() treats a
// missing row and a row with a NULL in either column alike.
inline constexpr sqlite::RowQuery<2, sqlite::TextOrNull, sqlite::TextOrNull> query_reversed_entry_title{
    "SELECT title_kind,title_id FROM finance_entries WHERE establishment_id=?1 AND id=?2"};
// The zero-day modifier makes SQLite recompute the calendar date, so an impossible day comes back
// changed ('2023-02-30' gives '2023-03-02') and text that is no date gives NULL. Comparing the
// result with the input is the whole validity test.
inline constexpr sqlite::RowQuery<1, sqlite::TextOrNull> query_normalized_date{"SELECT date(?1,'+0 days')"};
inline constexpr sqlite::RowQuery<3, sqlite::Integer, sqlite::Text> query_stored_finance_record{
    "SELECT revision,document FROM finance_records WHERE establishment_id=?1 AND kind=?2 AND id=?3"};

// Measured in bytes on the compact text, with any embedded boleto file included. A document that
// passes validate_finance_record fits: at most 2,800,000 bytes of file plus 20,000 for the rest.
constexpr std::size_t record_document_limit_bytes = 3'000'000;

// Turns a parse Failure into an empty result so that each caller can raise its own message or fall
// back to null. Other exceptions pass through.
std::optional<Json> parse(std::string_view text) {
  try {
    return json_text::parse(text);
  } catch (const Failure&) {
    return std::nullopt;
  }
}

// False for anything that is not a string, including the null that member() gives for an absent
// key, so callers need no type check first.
bool text_equals(const Json& value, std::string_view expected) {
  return value.is_string() && value.get_ref<const std::string&>() == expected;
}

// Whether one unsynced event touches the record (kind, id).
bool touches(sqlite::Connection& db, std::string_view store, const Json& event, std::string_view kind,
             std::string_view id) {
  // member() answers null for an absent key or a value that is not an object, so a malformed event
  // falls through both lookups and is caught by the string test on the action.
  const Json& command = member(member(event, "intent"), "command");
  const Json& action = member(command, "action");
  if (!action.is_string()) throw Failure("Fila financeira inválida");
  const std::string& name = action.get_ref<const std::string&>();
  // These two actions name the record they change directly, by kind and id.
  if (name == "save" || name == "settle") {
    return text_equals(member(command, "kind"), kind) && text_equals(member(command, "id"), id);
  }
  // Here the command's id is that of a ledger entry, not of a record, so the affected record has
  // to be found through the title columns of that entry.
  if (name == "reverse") {
    const Json& entry = member(command, "id");
    if (!entry.is_string()) throw Failure("Estorno sem origem");
    const auto title =
        sqlite::read_optional_row(db, query_reversed_entry_title, store, entry.get_ref<const std::string&>());
    // A reversal whose title cannot be told touches every record until it is synced.
    if (!title || !std::get<0>(*title) || !std::get<1>(*title)) return true;
    return *std::get<0>(*title) == kind && *std::get<1>(*title) == id;
  }
  // A transfer changes no title, only its two accounts. One from account A to account B touches
  // ("account", A) and ("account", B) and nothing else.
  if (name == "transfer") {
    const Json& document = member(command, "document");
    return kind == "account" &&
           (text_equals(member(document, "from_account"), id) || text_equals(member(document, "to_account"), id));
  }
  // A batch holds several records of one kind, each under its own id in the installments list.
  if (name == "save_batch") {
    return text_equals(member(command, "kind"), kind) &&
           installments_contain_id(member(member(command, "document"), "installments"), id);
  }
  // An action not listed above counts as touching every record. The cost is a delayed update; the
  // opposite answer would let a receipt overwrite local work.
  return true;
}

// The entry in the shape the insert stores it: a title kind, title or reversal that is absent or
// not text is NULL, unread members play no part. So a receipt applied twice finds its own rows.
Json stored_shape(const Json& item) {
  // Mirrors apply_receipt_entry, which binds NULL for these members when they are not strings.
  const auto text_or_null = [&](std::string_view key) {
    const Json& value = member(item, key);
    return value.is_string() ? value : Json(nullptr);
  };
  // The keys must stay the same as those built by stored_finance_entry, or every repeated entry
  // would look divergent. The id is left out because the stored row was looked up by it.
  return Json{{"account_id", member(item, "account_id")},
              {"amount_cents", member(item, "amount_cents")},
              {"date", member(item, "date")},
              {"document", member(item, "document")},
              {"operation", member(item, "operation")},
              {"principal_cents", member(item, "principal_cents")},
              {"reverses", text_or_null("reverses")},
              {"title_id", text_or_null("title_id")},
              {"title_kind", text_or_null("title_kind")}};
}

// The range is symmetric and includes zero. apply_receipt_entry refuses a zero amount itself but
// accepts a zero principal.
std::optional<std::int64_t> within_limit(const Json& value) {
  const auto n = json_integer(value);
  if (!n || *n < -finance_limit || *n > finance_limit) return std::nullopt;
  return n;
}

}  // namespace

// A value that is not an array contains nothing, and elements that are not objects are passed over
// without a failure.
bool installments_contain_id(const Json& installments, std::string_view id) {
  if (!installments.is_array()) return false;
  for (const Json& element : installments) {
    if (element.is_object() && text_equals(member(element, "id"), id)) return true;
  }
  return false;
}

// Every state other than 'synced' counts as local work, including the 'conflict' and 'error' that
// refuse() writes. The scan stops at the first event that touches the record; an unreadable event
// met before that throws instead of being skipped.
bool finance_record_has_local_changes(sqlite::Connection& db, std::string_view store, std::string_view kind,
                                      std::string_view id) {
  static constexpr std::array columns = {K::text};
  // The texts are copied out and the statement goes out of scope before touches() runs its own
  // queries on the same connection.
  std::vector<std::string> events;
  {
    auto rows = db.prepare("SELECT event FROM finance_outbox WHERE establishment_id=?1 AND state<>'synced'");
    rows.bind(1, store);
    while (rows.step()) events.push_back(std::get<std::string>(sqlite::read_current_row(rows, columns)[0]));
  }
  for (const std::string& text : events) {
    const auto event = parse(text);
    if (!event) throw Failure("Fila financeira inválida");
    if (touches(db, store, *event, kind, id)) return true;
  }
  return false;
}

// Gives the stored row the same keys as stored_shape() gives a receipt item, so the two can be
// compared as JSON. Empty when the store has no entry with this id.
std::optional<Json> stored_finance_entry(sqlite::Connection& db, std::string_view store, std::string_view id) {
  // The kinds follow the order of the SELECT list, and the indexes used below count along the same
  // list. A column added or moved has to change in all three places.
  static constexpr std::array columns = {K::text, K::text_or_null, K::text_or_null, K::integer, K::integer,
                                         K::text, K::text,         K::text_or_null, K::text};
  auto row = db.prepare(
      "SELECT account_id,title_kind,title_id,amount_cents,principal_cents,occurred_on,document,reverses,operation "
      "FROM finance_entries WHERE establishment_id=?1 AND id=?2");
  row.bind(1, store).bind(2, id);
  if (!row.step()) return std::nullopt;
  auto values = sqlite::read_current_row(row, columns);
  const auto optional = [&](std::size_t i) {
    // The text is moved out of the row, so each index may be read only once.
    auto& value = std::get<std::optional<std::string>>(values[i]);
    return value ? Json(std::move(*value)) : Json(nullptr);
  };
  // A stored document that cannot be read becomes null. apply_receipt_entry has already required
  // the receipt's document to be an object, so such a row compares as divergent, not as equal.
  return Json{{"account_id", std::get<std::string>(std::move(values[0]))},
              {"title_kind", optional(1)},
              {"title_id", optional(2)},
              {"amount_cents", std::get<std::int64_t>(values[3])},
              {"principal_cents", std::get<std::int64_t>(values[4])},
              {"date", std::get<std::string>(std::move(values[5]))},
              {"document", parse(std::get<std::string>(values[6])).value_or(Json(nullptr))},
              {"reverses", optional(7)},
              {"operation", std::get<std::string>(std::move(values[8]))}};
}

// Returns the text exactly as received, without changing its case. An absent or non-text member
// and a malformed UUID fail with different messages.
std::string receipt_uuid_text(const Json& object, std::string_view key) {
  const Json& value = member(object, key);
  if (!value.is_string()) throw Failure("Recibo financeiro sem identidade");
  if (!uuid::is_uuid(value.get_ref<const std::string&>())) throw Failure("Recibo financeiro com identidade inválida");
  return value.get<std::string>();
}

// Accepts only a real calendar day written as YYYY-MM-DD. '2024-02-30' has the right shape, but
// SQLite returns '2024-03-01' for it, so the comparison refuses it; a NULL result differs from the
// input as well.
void check_finance_date(sqlite::Connection& db, const Json& value) {
  if (!value.is_string()) throw Failure("Data financeira inválida");
  const std::string& date = value.get_ref<const std::string&>();
  if (date.size() != 10 || date[4] != '-' || date[7] != '-') throw Failure("Data financeira inválida");
  if (sqlite::read_single_row(db, query_normalized_date, date) != date) throw Failure("Data financeira inválida");
}

// Titles are the two kinds that carry an amount, a status and a due date. Accounts and categories
// are not titles and cannot be the origin of an entry.
bool is_finance_title_kind(std::string_view kind) { return kind == "payable" || kind == "receivable"; }

// Checks one record item and returns it ready to store, writing nothing. The connection serves
// only the date check.
ReceiptRecord read_finance_receipt_record(sqlite::Connection& db, const Json& item) {
  const Json& kind = member(item, "kind");
  static constexpr std::string_view kinds[] = {"payable", "receivable", "account", "category"};
  bool known = false;
  // text_equals() is false for a value that is not a string, so once a kind has matched, reading
  // it as text below cannot fail.
  for (std::string_view k : kinds) known = known || text_equals(kind, k);
  if (!known) throw Failure("Tipo financeiro inválido");
  ReceiptRecord record;
  record.kind = kind.get<std::string>();
  record.id = receipt_uuid_text(item, "id");
  const auto revision = json_integer(member(item, "revision"));
  // Revisions count from 1, so zero and negative numbers are refused here and never reach the
  // comparison with the stored revision.
  if (!revision || *revision < 1 || *revision > finance_limit) throw Failure("Revisão financeira inválida");
  record.revision = *revision;
  const Json& document = member(item, "document");
  if (!document.is_object()) throw Failure("Documento financeiro inválido");
  // What gets stored is this program's own compact rendering, not the text as received, and the
  // size limit applies to that rendering.
  record.document = compact(document);
  const Json& name = member(document, "name");
  if (record.document.size() > record_document_limit_bytes || !name.is_string() ||
      finance::blank_or_over_180_chars(name.get_ref<const std::string&>()))
    throw Failure("Documento financeiro inválido");
  if (is_finance_title_kind(record.kind)) {
    const auto amount = json_integer(member(document, "amount_cents"));
    const Json& status = member(document, "status");
    // A title is worth at least one cent and is either open or cancelled. There is no paid status:
    // payment is worked out from the ledger entries, as title_paid_principal does.
    if (!amount || *amount < 1 || *amount > finance_limit ||
        !(text_equals(status, "open") || text_equals(status, "cancelled")))
      throw Failure("Título financeiro inválido");
    const Json& due_on = member(document, "due_on");
    if (!due_on.is_string()) throw Failure("Vencimento ausente");
    check_finance_date(db, due_on);
  }
  return record;
}

// The higher revision wins. With revision 5 stored, a receipt carrying 4 is ignored, one carrying
// 5 must hold the same document, and one carrying 6 replaces the row.
void apply_receipt_record(sqlite::Connection& db, std::string_view store, const Json& item) {
  const ReceiptRecord record = read_finance_receipt_record(db, item);
  // Local work not yet confirmed by the cloud is never overwritten.
  if (finance_record_has_local_changes(db, store, record.kind, record.id)) return;
  if (const auto stored = sqlite::read_optional_row(db, query_stored_finance_record, store, record.kind, record.id)) {
    const auto& [revision, text] = *stored;
    if (revision > record.revision) return;
    // Equal revisions are compared as parsed JSON, because the stored text may be laid out
    // differently. When they match, the write below still runs and leaves the same revision and
    // content.
    if (revision == record.revision) {
      const auto local = parse(text);
      if (!local) throw Failure("Cadastro financeiro local inválido");
      if (!json_equal::same_json(*local, member(item, "document")))
        throw Failure("Revisão financeira igual com dados divergentes; preserve e confira");
    }
  }
  db.prepare(
        "INSERT INTO finance_records VALUES(?1,?2,?3,?4,?5) ON CONFLICT(establishment_id,kind,id) DO UPDATE SET "
        "revision=excluded.revision,document=excluded.document")
      .bind_all(store, record.kind, record.id, record.revision, record.document)
      .run();
}

// Ledger entries are immutable: an entry is inserted once, and later receipts that carry it are
// only compared with it. The whole item is checked before the stored row is looked up, so a
// repeated entry must be valid too.
void apply_receipt_entry(sqlite::Connection& db, std::string_view store, std::string_view operation, const Json& item) {
  const std::string id = receipt_uuid_text(item, "id");
  // A receipt may bring only entries of its own operation, the one whose outbox row
  // apply_finance_receipt has just settled.
  if (!text_equals(member(item, "operation"), operation)) throw Failure("Lançamento pertence a outra operação");
  const std::string account = receipt_uuid_text(item, "account_id");
  const auto amount = within_limit(member(item, "amount_cents"));
  // The amount may have either sign but not be zero.
  if (!amount || *amount == 0) throw Failure("Valor financeiro inválido");
  const auto principal = within_limit(member(item, "principal_cents"));
  if (!principal) throw Failure("Principal financeiro inválido");
  const Json& title_kind = member(item, "title_kind");
  const Json& title_id = member(item, "title_id");
  std::optional<std::string> kind;
  std::optional<std::string> title;
  // Title kind and title id come together or not at all. An id needs a kind of payable or
  // receivable, a kind without an id is refused, and when neither is text both columns stay NULL.
  if (title_id.is_string()) {
    if (!title_kind.is_string() || !is_finance_title_kind(title_kind.get_ref<const std::string&>()))
      throw Failure("Origem do lançamento inválida");
    if (!uuid::is_uuid(title_id.get_ref<const std::string&>())) throw Failure("Título inválido");
    kind = title_kind.get<std::string>();
    title = title_id.get<std::string>();
  } else if (title_kind.is_string()) {
    throw Failure("Origem do lançamento inválida");
  }
  const Json& date = member(item, "date");
  if (!date.is_string()) throw Failure("Data ausente");
  check_finance_date(db, date);
  // A member that is absent or not text means the entry reverses nothing, and the column is stored
  // as NULL.
  const Json& reverses = member(item, "reverses");
  std::optional<std::string> reversed;
  if (reverses.is_string()) {
    if (!uuid::is_uuid(reverses.get_ref<const std::string&>())) throw Failure("Estorno inválido");
    reversed = reverses.get<std::string>();
  }
  const Json& document = member(item, "document");
  if (!document.is_object()) throw Failure("Lançamento sem documento");

  // An id already in the ledger never leads to a second insert: equal content returns quietly, and
  // any difference throws.
  if (const auto stored = stored_finance_entry(db, store, id)) {
    if (!json_equal::same_json(stored_shape(item), *stored)) throw Failure("Lançamento financeiro imutável divergente");
    return;
  }
  // The values are bound by position, so their order must be that of the table's eleven columns.
  // An empty optional stands for NULL.
  db.prepare("INSERT INTO finance_entries VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11)")
      .bind_all(store, id, std::string(operation), account, kind, title, *amount, *principal,
                date.get_ref<const std::string&>(), compact(document), reversed)
      .run();
}

}  // namespace vexul::finance_sync
