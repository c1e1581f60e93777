// The finance and card-closing rows that local data alone proves: a payable created and cancelled
// again before either operation was sent, and the card closing of a cash session that agrees with
// the session's close and with the cash ledger of every card sale behind it.

#include "cash/card_settlements.h"
#include "cash/shared_closing_audit.h"
#include "readiness/readiness_checks.h"
#include "support/json_numbers.h"
#include "support/single_row.h"
#include "support/uuid.h"

#include <set>
#include <utility>

namespace vexul::primary_choice {

namespace {

using nlohmann::json;

constexpr std::string_view oid_namespace = "6ba7b812-9dad-11d1-80b4-00c04fd430c8";
// Compared byte for byte with the stored category in judge_local_closing_audit, so it is data and
// not a display text: translating or rewording it would turn down every closing.
constexpr std::string_view card_fee_category = "Taxas de Maquininha";
// This is 2^53 - 1, the top of the range in which a double holds every integer exactly. It is the
// upper limit for the payable's amount.
constexpr std::int64_t max_safe_integer = 9007199254740991;
// Upper limit for the gross of a single card source; the sums over several sources are guarded by
// checked_sum instead.
constexpr std::int64_t max_source_cents = 9000000000000;

// --- the cancelled payable ---

inline constexpr sqlite::RowQuery<2, sqlite::Text> query_finance_event{
    "SELECT event FROM finance_outbox WHERE establishment_id=?1 AND operation=?2"};
// Finds rows by the payable id inside the event and does not filter on state, so a sent or failed
// operation on the same payable also comes back and spoils the pair. The order by sequence is what
// makes row 0 the creation and row 1 the cancellation.
constexpr std::string_view payable_rows_sql =
    "SELECT operation,event,state,error FROM finance_outbox WHERE establishment_id=?1 AND "
    "json_extract(event,'$.intent.command.id')=?2 ORDER BY sequence";
inline constexpr sqlite::RowQuery<2, sqlite::Integer, sqlite::Text> query_payable_record{
    "SELECT revision,document FROM finance_records WHERE establishment_id=?1 AND kind='payable' AND id=?2"};
// An entry counts if it names the payable or either of its two operations, so money booked under
// just one of these links is still found.
inline constexpr sqlite::RowQuery<4, sqlite::Count> query_payable_entries{
    "SELECT count(*) FROM finance_entries WHERE establishment_id=?1 AND (title_id=?2 OR operation=?3 OR "
    "operation=?4)"};

// The event is kept both as text and as JSON: parsed stays null while the rows are read and is
// filled in afterwards by judge_cancelled_payable_audit, before local_payable_save looks at it.
struct PayableRow {
  std::string operation;
  std::string event;
  std::string state;
  std::optional<std::string> error;
  json parsed;
};

// One of the pair, read on its own: a pending save of the payable on this terminal.
bool local_payable_save(const PayableRow& row, std::string_view store, std::string_view terminal,
                        std::string_view payable) {
  const json& event = row.parsed;
  const json& intent = member(event, "intent");
  const json& command = member(intent, "command");
  // The operation id must agree in three places: the queue column, the event and the command
  // inside the intent. The exact key sets mean that a field added to the event format makes this
  // return false until it is listed here.
  return row.state == "pending" && !row.error && is_canonical_uuid(row.operation) &&
         has_exact_keys(event, {"protocol", "operation", "store", "intent", "captured_at", "before"}) &&
         has_exact_keys(intent, {"command", "operator", "terminal"}) &&
         has_exact_keys(command, {"operation", "action", "kind", "id", "expected", "document"}) &&
         text_is(member(event, "protocol"), "finance_local_patch29") && text_is(member(event, "store"), store) &&
         text_is(member(event, "operation"), row.operation) && text_is(member(command, "operation"), row.operation) &&
         text_is(member(intent, "terminal"), terminal) && is_uuid_text(member(intent, "operator")) &&
         text_is(member(command, "action"), "save") && text_is(member(command, "kind"), "payable") &&
         text_is(member(command, "id"), payable);
}

json without_status(json document) {
  // The document comes by value, so the caller's copy keeps its status. It must be a JSON object,
  // as erasing by key throws on other types.
  document.erase("status");
  return document;
}

// --- the card closing ---

inline constexpr sqlite::RowQuery<2, sqlite::Text, sqlite::Text, sqlite::TextOrNull> query_closing_row{
    "SELECT intent,state,server_receipt FROM card_settlement_outbox WHERE establishment_id=?1 AND operation=?2"};
inline constexpr sqlite::RowQuery<2, sqlite::Text> query_closing_category{
    "SELECT category FROM card_closing_settlements WHERE establishment_id=?1 AND id=?2"};
// The join yields a row only when the session belongs to this terminal and the given operation is
// its close. The status and the sync state are returned rather than filtered, so that
// local_close_proves can tell an unfinished close from a missing one.
inline constexpr sqlite::RowQuery<4, sqlite::Text, sqlite::Text, sqlite::Text> query_session_close{
    "SELECT c.status,o.state,o.event FROM cash_sessions c JOIN cash_operations o ON "
    "o.establishment_id=c.establishment_id AND o.session_id=c.id WHERE c.establishment_id=?1 AND c.id=?2 AND "
    "c.terminal_id=?3 AND o.operation_id=?4 AND o.action='close'"};
inline constexpr sqlite::RowQuery<2, sqlite::Count> query_source_count{
    "SELECT count(*) FROM card_closing_sources WHERE establishment_id=?1 AND settlement_id=?2"};
inline constexpr sqlite::RowQuery<4, sqlite::Integer> query_source_gross{
    "SELECT gross_cents FROM card_closing_sources WHERE establishment_id=?1 AND settlement_id=?2 AND "
    "source_sale=?3 AND method=?4"};
// The order matters to the caller, which takes the time of the first movement as the time of the
// sale. Edits and cancellations are included because the amount to prove is the sum over all of
// them.
constexpr std::string_view sale_ledger_sql =
    "SELECT components,occurred_at FROM cash_movements WHERE establishment_id=?1 AND session_id=?2 AND "
    "sale_id=?3 AND terminal_id=?4 AND kind IN('sale','edit','cancel') ORDER BY occurred_at,id";

std::int64_t checked_sum(std::int64_t a, std::int64_t b) {
  // An overflow becomes a Failure with its own code, since a wrapped total could match a stored
  // amount by chance.
  const auto sum = json_numbers::checked_add(a, b);
  if (!sum) throw Failure(std::string(card_overflow));
  return *sum;
}

// The source's method in one movement's components; every member must be an integer amount.
std::int64_t component_of(const std::string& components, std::string_view method) {
  json parsed;
  try {
    // A parse failure is raised again under the card source code, so the report of the failure
    // points at the ledger and not at a queue document.
    parsed = parse_readiness_document(components);
  } catch (const Failure&) {
    throw Failure(std::string(invalid_card_source));
  }
  if (!parsed.is_object()) throw Failure(std::string(invalid_card_source));
  std::int64_t amount = 0;
  // The loop does not stop at the wanted method, because a bad amount under another name must also
  // fail. For credit, {"credit":500,"debit":200} gives 500; a movement without credit gives 0 and
  // leaves the sum as it was.
  for (const auto& [name, value] : parsed.items()) {
    const auto cents = integer_of(value);
    if (!cents) throw Failure(std::string(invalid_card_source));
    if (name == method) amount = *cents;
  }
  return amount;
}

struct LedgerRow {
  std::string components;
  std::string occurred_at;
};

std::vector<LedgerRow> sale_ledger(sqlite::Connection& db, std::string_view store, std::string_view session,
                                   std::string_view sale, std::string_view terminal) {
  return proof_reads([&] {
    auto statement = db.prepare(sale_ledger_sql);
    statement.bind_all(store, session, sale, terminal);
    std::vector<LedgerRow> rows;
    // The kinds stand in the order of the SELECT list, and the std::get calls below rely on them:
    // both positions hold text.
    static constexpr std::array columns = {sqlite::ColumnKind::text, sqlite::ColumnKind::text};
    while (statement.step()) {
      auto row = sqlite::read_current_row(statement, columns);
      rows.push_back({std::get<std::string>(std::move(row[0])), std::get<std::string>(std::move(row[1]))});
    }
    return rows;
  });
}

// Whether the session's own close on this terminal, synced, is the closing the intent names; none
// when the session has no such close row here.
std::optional<bool> local_close_proves(sqlite::Connection& db, std::string_view store, std::string_view terminal,
                                       std::string_view session, std::string_view closing, const json& closer) {
  const auto close = proof_reads(
      [&] { return sqlite::read_optional_row(db, query_session_close, store, session, terminal, closing); });
  // The three results differ for the caller: none sends it on to the shared closing proof, while
  // false ends the judgement. A close row that exists but is unsynced is therefore false, and the
  // shared proof is not tried.
  if (!close) return std::nullopt;
  const auto& [status, state, event_text] = *close;
  if (status != "closed" || state != "synced") return false;
  const json event = parse_readiness_document(event_text);
  // The columns matched in the query are checked again inside the stored event, and the operator
  // is compared with the one who signed the closing intent, which no column of the query shows.
  return text_is(member(event, "operation"), closing) && text_is(member(event, "action"), "close") &&
         text_is(member(event, "session"), session) && text_is(member(event, "terminal"), terminal) &&
         same_value(member(event, "operator"), closer);
}

}  // namespace

std::string card_closing_operation(std::string_view store, std::string_view closing) {
  // A version 5 UUID is a hash of its namespace and name, so the same store and closing give the
  // same id each time. For store S and closing C the name is "card-closing:S:C"; changing the
  // label or the separators would make queued closings fail the comparison in
  // judge_local_closing_audit.
  return uuid::new_v5(oid_namespace, std::string("card-closing:").append(store).append(":").append(closing));
}

// The pointer leads into the array that was passed in, so that array must outlive it. Null means
// no record matched or the value was not an array.
const json* find_local_closing_settlement(const json& settlements, std::string_view closing) {
  if (!settlements.is_array()) return nullptr;
  for (const json& record : settlements) {
    if (text_is(member(record, "id"), closing) && text_is(member(record, "scope"), card_settlements::closing_scope)) {
      return &record;
    }
  }
  return nullptr;
}

bool judge_cancelled_payable_audit(sqlite::Connection& db, std::string_view store, std::string_view terminal,
                                   std::string_view operation) {
  // The judged row serves only to name the payable; the proof is then made on all rows of that
  // payable, so either operation of the pair leads to the same checks.
  const json judged = parse_readiness_document(
      proof_reads([&] { return sqlite::read_single_row(db, query_finance_event, store, operation); }));
  const json& id = member(member(member(judged, "intent"), "command"), "id");
  const std::string payable = id.is_string() ? id.get<std::string>() : std::string();
  if (!is_canonical_uuid(payable)) return false;

  std::vector<PayableRow> rows = proof_reads([&] {
    auto statement = db.prepare(payable_rows_sql);
    statement.bind_all(store, payable);
    static constexpr std::array columns = {sqlite::ColumnKind::text, sqlite::ColumnKind::text, sqlite::ColumnKind::text,
                                           sqlite::ColumnKind::text_or_null};
    std::vector<PayableRow> out;
    while (statement.step()) {
      auto row = sqlite::read_current_row(statement, columns);
      out.push_back({std::get<std::string>(std::move(row[0])), std::get<std::string>(std::move(row[1])),
                     std::get<std::string>(std::move(row[2])), std::get<std::optional<std::string>>(std::move(row[3])),
                     json()});
    }
    return out;
  });
  // A single row has no cancellation yet, and a third row means something else happened to the
  // payable, so exactly two are required.
  if (rows.size() != 2) return false;
  // Taken by reference so that the parsed event stays in the vector; the references below point
  // into it, and rows must not grow or shrink after this.
  for (auto& row : rows) {
    row.parsed = parse_readiness_document(row.event);
    if (!local_payable_save(row, store, terminal, payable)) return false;
  }

  const json& first = rows[0].parsed;
  const json& second = rows[1].parsed;
  const json& first_command = member(member(first, "intent"), "command");
  const json& second_command = member(member(second, "intent"), "command");
  const json& created = member(first_command, "document");
  const json& cancelled = member(second_command, "document");
  const auto amount = integer_of(member(created, "amount_cents"));
  // The expected revisions are 0 for a payable that does not exist yet and 1 for the one just
  // created. A missing or non-integer value compares unequal and is turned down too. The order of
  // the tests counts: amount is tested before it is dereferenced, and both documents are known to
  // be objects before without_status erases from them.
  if (integer_of(member(first_command, "expected")) != 0 || integer_of(member(second_command, "expected")) != 1 ||
      !member(first, "before").is_null() ||
      !same_value(member(member(first, "intent"), "operator"), member(member(second, "intent"), "operator")) ||
      !text_is(member(created, "status"), "open") || !text_is(member(cancelled, "status"), "cancelled") ||
      !same_value(member(second, "before"), created) || !created.is_object() || !cancelled.is_object() || !amount ||
      *amount < 1 || *amount > max_safe_integer || !member(created, "source_sale_id").is_null() ||
      !same_value(without_status(created), without_status(cancelled))) {
    return false;
  }

  const auto record = proof_reads([&] { return sqlite::read_optional_row(db, query_payable_record, store, payable); });
  if (!record) return false;
  const auto entries = proof_reads([&] {
    return sqlite::read_single_row(db, query_payable_entries, store, payable, rows[0].operation, rows[1].operation);
  });
  const auto& [revision, document] = *record;
  // Creation at 0 and cancellation at 1 leave the local record at revision 2. Any other revision
  // means that the record was changed outside this pair.
  if (revision != 2) return false;
  // The record must hold exactly the cancelled document, and no ledger entry may exist, or the
  // payable has left a trace beyond its own two operations.
  return same_value(parse_readiness_document(document), cancelled) && entries == 0;
}

bool judge_local_closing_audit(sqlite::Connection& db, std::string_view store, std::string_view terminal,
                               std::string_view operation) {
  const auto [intent_text, state, receipt] =
      proof_reads([&] { return sqlite::read_single_row(db, query_closing_row, store, operation); });
  const json intent = parse_readiness_document(intent_text);
  if (state != "pending" || receipt ||
      !has_exact_keys(intent, {"protocol", "store", "closing", "operator", "terminal", "settlement", "sources"})) {
    return false;
  }
  const json& closer = member(intent, "operator");
  const json& closing_value = member(intent, "closing");
  if (!text_is(member(intent, "protocol"), "card_closing_patch32c") || !text_is(member(intent, "store"), store) ||
      !text_is(member(intent, "terminal"), terminal) || !is_uuid_text(closer) || !is_uuid_text(closing_value)) {
    return false;
  }
  const std::string& closing = closing_value.get_ref<const std::string&>();
  // The queue id must be the one derived from the store and the closing, which ties the row to
  // this one closing.
  if (operation != card_closing_operation(store, closing)) return false;

  // The list must live until the copy below is made, since found points into it. A database error
  // is turned into the common proof failure here, as this call does not go through proof_reads.
  const json settlements = [&] {
    try {
      return card_settlements::list_card_settlements(db, store);
    } catch (const sqlite::Error&) {
      readiness_proof_unavailable();
    }
  }();
  const json* found = find_local_closing_settlement(settlements, closing);
  if (!found) return false;
  const std::string category =
      proof_reads([&] { return sqlite::read_single_row(db, query_closing_category, store, closing); });
  if (category != card_fee_category) return false;
  // A copy is needed to set the category, which the intent's settlement must contain as well for
  // the comparison below to hold. It is set before any reference into the record is taken.
  json record = *found;
  record["category"] = category;
  const json& session_value = member(record, "session");
  if (!same_value(member(intent, "settlement"), record) || !text_is(member(record, "terminal"), terminal) ||
      !text_is(member(record, "captured_terminal"), terminal) || !same_value(member(record, "operator"), closer) ||
      !is_uuid_text(session_value)) {
    return false;
  }
  const std::string& session = session_value.get_ref<const std::string&>();

  // Three outcomes: true goes on to the sources, false stops here, and none asks for the shared
  // closing proof.
  const auto closed = local_close_proves(db, store, terminal, session, closing, closer);
  if (closed && !*closed) return false;
  if (!closed) {
    // Closed through the shared closing of every terminal: its stored proof decides.
    const auto proof = shared_closing_audit::verify_shared_closing_proof(db, store, terminal, closing, session,
                                                                         closer.get_ref<const std::string&>(), record);
    // The result holds either a failure text, which is raised as it stands, or a plain yes or no.
    if (const auto* failure = std::get_if<std::string>(&proof)) throw Failure(*failure);
    if (!std::get<bool>(proof)) return false;
  }

  const json& sources = member(intent, "sources");
  if (!sources.is_array() || sources.empty()) return false;
  // With equal counts, no duplicates and each source found in the table, the intent and the table
  // hold the same set. Without the count, a stored source left out of the intent would go
  // unnoticed.
  if (proof_reads([&] { return sqlite::read_single_row(db, query_source_count, store, closing); }) != sources.size()) {
    return false;
  }
  std::int64_t total = 0;
  std::set<std::pair<std::string, std::string>> seen;
  std::set<std::string> methods;
  for (const json& source : sources) {
    if (!has_exact_keys(source, {"sale", "session", "terminal", "method", "gross_cents", "occurred_at"}) ||
        !text_is(member(source, "session"), session) || !is_uuid_text(member(source, "terminal")) ||
        !is_uuid_text(member(source, "sale"))) {
      return false;
    }
    const json& method_value = member(source, "method");
    if (!text_is(method_value, "credit") && !text_is(method_value, "debit")) return false;
    const auto gross = integer_of(member(source, "gross_cents"));
    if (!gross || *gross < 1 || *gross > max_source_cents) return false;
    const std::string& sale = member(source, "sale").get_ref<const std::string&>();
    const std::string& method = method_value.get_ref<const std::string&>();
    // One sale may appear once per method. If (A, credit) were listed twice while the table holds
    // A and B, the count of 2 would still agree and B would never be checked.
    if (!seen.emplace(sale, method).second) return false;
    methods.insert(method);

    const auto stored =
        proof_reads([&] { return sqlite::read_optional_row(db, query_source_gross, store, closing, sale, method); });
    if (!stored || *stored != *gross) return false;
    const auto ledger = sale_ledger(db, store, session, sale, member(source, "terminal").get_ref<const std::string&>());
    // An empty ledger must be turned down before front() is called. The source's time is that of
    // the earliest movement, not of a later edit.
    if (ledger.empty() || !text_is(member(source, "occurred_at"), ledger.front().occurred_at)) return false;
    std::int64_t sum = 0;
    // Movements add up to what the sale is worth now: credit of 5000 at the sale and -1000 in an
    // edit give 4000, which must be the source's gross.
    for (const auto& movement : ledger) sum = checked_sum(sum, component_of(movement.components, method));
    if (sum != *gross) return false;
    total = checked_sum(total, *gross);
  }

  const auto net = integer_of(member(record, "net_cents"));
  const auto gross = integer_of(member(record, "gross_cents"));
  const auto fee = integer_of(member(record, "fee_cents"));
  // The set cannot be empty, as there is at least one source. Only credit gives "credit"; credit
  // and debit together give "consolidated".
  const std::string expected_method = methods.size() == 1 ? *methods.begin() : std::string("consolidated");
  // With a total of 10000 and a net of 9700 the fee must be 300. Since the net lies between 0 and
  // the total, the fee cannot be negative.
  return net && *net >= 0 && text_is(member(record, "method"), expected_method) && gross && *gross == total &&
         total >= *net && fee && *fee == total - *net;
}

}  // namespace vexul::primary_choice
