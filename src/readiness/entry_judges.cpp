// The rows of the preference and store-profile queues that may stay unsent for good: a comment the
// cloud refused for its key while it still resolves here, a support message this terminal never
// delivered, and an A4 margin, which no sender ever reads.

#include "customers/ux_preferences.h"
#include "readiness/readiness_checks.h"
#include "support/single_row.h"
#include "support/text.h"

namespace vexul::primary_choice {

namespace {

using nlohmann::json;

// The number in the template is the count of bound parameters, and the column kinds after it
// follow the SELECT list in order, so a column added or moved in the SQL must change here too.
// Only last_error may be null.
inline constexpr sqlite::RowQuery<2, sqlite::Text, sqlite::Text, sqlite::Text, sqlite::Text, sqlite::TextOrNull>
    query_text_note{
        "SELECT pref_key,operator,document,state,last_error FROM ux_outbox WHERE establishment_id=?1 AND "
        "operation=?2"};

inline constexpr sqlite::RowQuery<2, sqlite::Text, sqlite::Text, sqlite::Text, sqlite::Text, sqlite::Text, sqlite::Text,
                                  sqlite::TextOrNull>
    query_support_row{
        "SELECT operator_id,terminal_id,scope,document_key,intent,state,server_receipt FROM patch30_outbox WHERE "
        "establishment_id=?1 AND operation=?2"};

constexpr std::string_view note_prefix = "operation_note:";

bool short_text(const json& value, std::size_t characters) {
  // The type test has to come first, since get_ref throws on a value that is not a string. There
  // is no lower bound, only the character limit.
  return value.is_string() && text::count_characters(value.get_ref<const std::string&>()) <= characters;
}

// Whether the comment key still names a readable comment of its customer on this terminal.
bool note_resolves(sqlite::Connection& db, std::string_view store, std::string_view key) {
  // The preference found is thrown away; only whether the lookup throws matters. A database error
  // here also gives false, so the comment stays a blocker instead of ending the whole judgement
  // with a failure.
  try {
    ux_preferences::preference_with_pending_state(db, store, key);
    return true;
  } catch (const Failure&) {
  } catch (const sqlite::Error&) {
  } catch (const json::exception&) {
  }
  return false;
}

struct SupportRow {
  std::string operator_id;
  std::string terminal_id;
  std::string scope;
  std::string document_key;
  std::string intent;
  std::string state;
  std::optional<std::string> server_receipt;
};

SupportRow read_support_row(sqlite::Connection& db, std::string_view store, std::string_view operation) {
  // The names bind by position to the SELECT list. The first six columns share one type, so
  // swapping two of them would still compile and mix up the fields.
  auto [operator_id, terminal_id, scope, document_key, intent, state, receipt] =
      proof_reads([&] { return sqlite::read_single_row(db, query_support_row, store, operation); });
  return {std::move(operator_id), std::move(terminal_id), std::move(scope),  std::move(document_key),
          std::move(intent),      std::move(state),       std::move(receipt)};
}

}  // namespace

bool judge_unsent_text_note(sqlite::Connection& db, std::string_view store, std::string_view operation) {
  const auto [key, author, document, state, last_error] =
      proof_reads([&] { return sqlite::read_single_row(db, query_text_note, store, operation); });
  if (!is_canonical_uuid(operation) || !is_canonical_uuid(author)) return false;
  if (key.size() <= 14 || !key.starts_with(note_prefix)) return false;
  // last_error is optional, and a null one never equals the literal, so an error row without a
  // recorded cause is turned down as well.
  if (state != "error" || last_error != "invalid_key") return false;
  // Parsed only once the columns fit: an unreadable document raises a Failure rather than
  // returning false, and rows already turned down should not get that far.
  const json parsed = parse_readiness_document(document);
  if (!has_exact_keys(parsed, {"text"}) || !short_text(member(parsed, "text"), 4000)) return false;
  return note_resolves(db, store, key);
}

bool judge_unsent_support_message(sqlite::Connection& db, std::string_view store, std::string_view terminal,
                                  std::string_view operation) {
  const SupportRow row = read_support_row(db, store, operation);
  // Unlike in judge_unsent_text_note, the intent is parsed before the columns are judged, so an
  // unreadable one raises a Failure whatever the row's state.
  const json intent = parse_readiness_document(row.intent);
  // A receipt counts by its presence alone, whatever its text, because the test is on the optional
  // and not on its content.
  if (row.state != "pending" || row.server_receipt || row.scope != "support_message") return false;
  // A support message is its own document, so its key must repeat the operation id.
  if (row.document_key != operation || !is_canonical_uuid(operation)) return false;
  if (!is_canonical_uuid(row.operator_id) || row.terminal_id != terminal) return false;
  if (!has_exact_keys(intent, {"action", "text", "ticket"})) return false;
  if (!text_is(member(intent, "action"), "reopen") && !text_is(member(intent, "action"), "message")) return false;
  return is_uuid_text(member(intent, "ticket")) && short_text(member(intent, "text"), 10000);
}

bool judge_local_a4_format(sqlite::Connection& db, std::string_view store, std::string_view terminal,
                           std::string_view operation) {
  // Columns alone decide here; the intent is never parsed, so an unreadable one cannot raise a
  // Failure for a margin row.
  const SupportRow row = read_support_row(db, store, operation);
  return row.scope == "a4" && row.state == "pending" && row.terminal_id == terminal;
}

}  // namespace vexul::primary_choice
