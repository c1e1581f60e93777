/*
 * Holds the command rows in one lazily built static vector, sorted by name, and answers questions
 * about them. `commands` exposes the vector in order, while `find` searches it by bisection, so
 * the sort order is a precondition of each lookup. The remaining functions need no table: `rule`
 * decides what an absent key or a null means for an argument kind, `is_optional` derives from it,
 * and the permission and `to_string` functions turn names and enum values into text. The static
 * data is constant once built, so the views and pointers handed out stay valid until the program's
 * statics are destroyed.
 */
#include "config/command_table.h"

#include <algorithm>
#include <array>

namespace vexul::command_table {

namespace {

using K = ArgumentKind;
using R = Record;
using S = ManagedState;
using Y = Reply;
// These two aliases let a row state its execution mode as one bare word, while the column keeps
// the type `Execution`, so a value from another column's enum does not compile in its place.
constexpr Execution sync = Execution::sync;
constexpr Execution async = Execution::async;

// The rows sit in a function-local static, so they are built on the first call, whichever caller
// comes first, and not in an unspecified order among the globals of other files. The language
// makes that first construction run once even when several threads arrive together. Later calls
// return the same vector, and nothing here changes it afterwards.
const std::vector<Command>& table() {
  // Rows must stay in ascending byte order of name, because `find` bisects them. An underscore
  // (0x5F) sorts before the lowercase letters, so `install_desktop_update` comes before
  // `installation`, and a name comes before its own extensions, as `card_fees_commit` before
  // `card_fees_commit_batch`. Columns follow the fields of `Command`: name, execution, state,
  // arguments, reply. An argument's third value names its record and goes with the four record
  // kinds; elsewhere it stays `Record::none`. A new row gets its allow and deny permissions from
  // `PermissionSet::compile`, yet no window may call it until an enabled capability lists the
  // allow permission.
  static const std::vector<Command> rows = {
      {"auth_diagnostic", sync, S::none, {{"stage", K::text}, {"code", K::text}}, Y::null},
      {"card_fees_commit",
       sync,
       S::desktop_state,
       {{"store", K::text}, {"command", K::record, R::card_fee_command}},
       Y::json_value},
      {"card_fees_commit_batch",
       sync,
       S::desktop_state,
       {{"store", K::text}, {"commands", K::record_list, R::card_fee_command}},
       Y::json_value},
      {"card_fees_read", sync, S::desktop_state, {{"store", K::text}}, Y::json_value},
      {"cash_closing",
       async,
       S::desktop_state,
       {{"store", K::text}, {"token", K::text}, {"command", K::json_value}},
       Y::json_value},
      {"cash_commit",
       sync,
       S::desktop_state,
       {{"store", K::text}, {"command", K::record, R::cash_command}},
       Y::json_value},
      {"cash_details", sync, S::desktop_state, {{"store", K::text}, {"session", K::text}}, Y::json_value},
      {"cash_read", sync, S::desktop_state, {{"store", K::text}, {"purpose", K::optional_text}}, Y::json_value},
      {"cash_state", sync, S::desktop_state, {{"store", K::text}}, Y::json_value},
      {"catalog_import_begin",
       async,
       S::desktop_state,
       {{"store", K::text}, {"job", K::text}, {"plan", K::json_value}},
       Y::json_value},
      {"catalog_import_chunk",
       async,
       S::desktop_state,
       {{"store", K::text}, {"job", K::text}, {"offset", K::non_negative_integer}},
       Y::json_value},
      {"catalog_import_jobs", sync, S::desktop_state, {{"store", K::text}}, Y::json_value},
      {"catalog_import_mapping",
       sync,
       S::desktop_state,
       {{"store", K::text}, {"name", K::optional_text}, {"document", K::optional_json_value}},
       Y::json_value},
      {"check_desktop_update", async, S::none, {}, Y::text_or_null},
      {"close_local_session", sync, S::desktop_state, {}, Y::null},
      {"cloud_configuration", sync, S::none, {}, Y::json_value},
      {"cloud_request", async, S::none, {{"request", K::record, R::cloud_request}}, Y::cloud_response},
      {"cloud_session_storage",
       sync,
       S::none,
       {{"key", K::text}, {"action", K::text}, {"value", K::optional_text}},
       Y::text_or_null},
      {"connect",
       async,
       S::desktop_state,
       {{"store", K::text}, {"name", K::text}, {"token", K::text}, {"secret", K::text}},
       Y::boolean},
      {"create_offline_sale",
       sync,
       S::desktop_state,
       {{"store", K::text},
        {"secret", K::text},
        {"operation", K::text},
        {"lines", K::record_list, R::sale_line_input},
        {"method", K::optional_text},
        {"payments", K::optional_record_list, R::sale_payment_input},
        {"notes", K::optional_text},
        {"operator", K::optional_text}},
       Y::offline_sale_outcome},
      {"customer_history", sync, S::desktop_state, {{"store", K::text}, {"customer", K::text}}, Y::json_value},
      {"desktop_update_status", sync, S::none, {}, Y::update_status},
      {"document_print",
       async,
       S::desktop_state,
       {{"store", K::text}, {"kind", K::text}, {"entity", K::text}, {"job", K::text}},
       Y::json_value},
      {"download_desktop_update", async, S::update_download, {{"version", K::text}}, Y::null},
      {"enroll_operator_offline",
       async,
       S::desktop_state,
       {{"store", K::text}, {"secret", K::text}, {"login", K::optional_text}, {"token", K::optional_text}},
       Y::null},
      {"exclude_offline_sales",
       async,
       S::desktop_state,
       {{"store", K::text}, {"secret", K::text}, {"token", K::text}, {"operations", K::text_list}, {"reason", K::text}},
       Y::offline_sale_status_list},
      {"export_file",
       async,
       S::desktop_state,
       {{"store", K::text}, {"name", K::text}, {"bytes", K::byte_array}},
       Y::text_or_null},
      {"finance_commit",
       sync,
       S::desktop_state,
       {{"store", K::text}, {"command", K::record, R::finance_command}},
       Y::json_value},
      {"finance_read", sync, S::desktop_state, {{"store", K::text}}, Y::json_value},
      {"install_desktop_update", async, S::update_download_and_desktop_state, {}, Y::null},
      {"installation", sync, S::desktop_state, {}, Y::text},
      {"local_session", sync, S::desktop_state, {}, Y::local_session_or_null},
      {"lookup",
       sync,
       S::desktop_state,
       {{"store", K::text}, {"secret", K::text}, {"term", K::text}},
       Y::lookup_record},
      {"open_local_session", async, S::desktop_state, {{"store", K::text}, {"token", K::text}}, Y::local_session},
      {"open_operator_offline",
       sync,
       S::desktop_state,
       {{"store", K::text}, {"login", K::text}, {"secret", K::text}},
       Y::local_session},
      {"operation_note_read", async, S::desktop_state, {{"store", K::text}, {"key", K::text}}, Y::json_value},
      {"operational_access", sync, S::desktop_state, {{"store", K::text}}, Y::json_value},
      {"operational_payment",
       async,
       S::desktop_state,
       {{"store", K::text}, {"token", K::text}, {"operation", K::text}, {"id", K::text}, {"document", K::json_value}},
       Y::null},
      {"operational_read", sync, S::desktop_state, {{"store", K::text}}, Y::json_value},
      {"operational_save",
       sync,
       S::desktop_state,
       {{"store", K::text},
        {"operation", K::text},
        {"kind", K::text},
        {"id", K::text},
        {"expected", K::integer},
        {"document", K::json_value}},
       Y::null},
      {"order_advance_print",
       async,
       S::desktop_state,
       {{"store", K::text}, {"operation", K::text}, {"manual", K::boolean}},
       Y::json_value},
      {"order_advances_commit",
       sync,
       S::desktop_state,
       {{"store", K::text}, {"command", K::record, R::order_advance_command}},
       Y::json_value},
      {"order_advances_read", sync, S::desktop_state, {{"store", K::text}, {"order", K::text}}, Y::json_value},
      {"order_advances_resolve",
       sync,
       S::desktop_state,
       {{"store", K::text},
        {"operation", K::text},
        {"source", K::text},
        {"confirmed", K::boolean},
        {"reason", K::text}},
       Y::json_value},
      {"patch30_read", sync, S::desktop_state, {{"store", K::text}, {"scope", K::text}}, Y::json_value},
      {"patch30_save",
       sync,
       S::desktop_state,
       {{"store", K::text},
        {"scope", K::text},
        {"operation", K::text},
        {"expected", K::integer},
        {"document", K::json_value}},
       Y::json_value},
      {"pdv_audit", sync, S::desktop_state, {{"store", K::text}, {"entity", K::text}}, Y::json_value},
      {"pdv_commit", sync, S::desktop_state, {{"store", K::text}, {"command", K::record, R::pdv_command}}, Y::pdv_head},
      {"pdv_draft",
       sync,
       S::desktop_state,
       {{"store", K::text},
        {"key", K::text},
        {"operator", K::text},
        {"document", K::optional_text},
        {"remove", K::boolean}},
       Y::text_or_null},
      {"pdv_head", sync, S::desktop_state, {{"store", K::text}, {"kind", K::text}, {"entity", K::text}}, Y::pdv_head},
      {"pdv_open", async, S::desktop_state, {{"mode", K::text}, {"entity", K::optional_text}}, Y::null},
      {"pdv_operation_exists", sync, S::desktop_state, {{"store", K::text}, {"operation", K::text}}, Y::boolean},
      {"pdv_orders", sync, S::desktop_state, {{"store", K::text}}, Y::pdv_head_list},
      {"postal_code_lookup", async, S::desktop_state, {{"store", K::text}, {"code", K::text}}, Y::json_value},
      {"print_context",
       sync,
       S::desktop_state,
       {{"store", K::text}, {"kind", K::text}, {"entity", K::text}},
       Y::json_value},
      {"print_open", async, S::desktop_state, {{"sale", K::text}, {"kind", K::optional_text}}, Y::null},
      {"printer_settings",
       sync,
       S::desktop_state,
       {{"store", K::text}, {"value", K::optional_record, R::printer_settings}},
       Y::printer_settings},
      {"product_admin_open", async, S::desktop_state, {{"product", K::text}}, Y::null},
      {"product_admin_read", async, S::desktop_state, {{"store", K::text}, {"product", K::text}}, Y::json_value},
      {"product_admin_save",
       async,
       S::desktop_state,
       {{"store", K::text},
        {"product", K::text},
        {"operation", K::text},
        {"expected", K::integer},
        {"available", K::integer},
        {"target", K::integer},
        {"document", K::json_value}},
       Y::null},
      {"product_image_encode", async, S::none, {{"png", K::text}}, Y::text},
      {"purchase_preview_open",
       async,
       S::desktop_state,
       {{"store", K::text}, {"rows", K::json_value}, {"supplier", K::text}},
       Y::null},
      {"purchase_preview_read", sync, S::desktop_state, {{"store", K::text}, {"id", K::text}}, Y::json_value},
      {"readiness_report",
       async,
       S::desktop_state,
       {{"store", K::text}, {"expected", K::optional_text}},
       Y::json_value},
      {"readiness_review",
       async,
       S::desktop_state,
       {{"store", K::text}, {"token", K::text}, {"expected", K::optional_text}, {"review_operation", K::optional_text}},
       Y::json_value},
      {"receipt_print", async, S::desktop_state, {{"store", K::text}, {"sale", K::text}}, Y::json_value},
      {"receipt_printers", async, S::desktop_state, {{"store", K::text}}, Y::text_list},
      {"refresh", async, S::desktop_state, {{"store", K::text}, {"token", K::text}}, Y::null},
      {"remember_access_read", sync, S::none, {}, Y::json_value_or_null},
      {"remember_access_write", sync, S::none, {{"document", K::optional_json_value}}, Y::null},
      {"reports_period_read",
       sync,
       S::desktop_state,
       {{"store", K::text}, {"from", K::optional_text}, {"to", K::optional_text}},
       Y::json_value},
      {"reports_read", sync, S::desktop_state, {{"store", K::text}}, Y::json_value},
      {"sale_day_summary", sync, S::desktop_state, {{"store", K::text}, {"day", K::text}}, Y::json_value},
      {"sale_history", sync, S::desktop_state, {{"store", K::text}}, Y::json_value},
      {"sale_operation", sync, S::desktop_state, {{"store", K::text}, {"operation", K::text}}, Y::text_or_null},
      {"sale_period_views",
       sync,
       S::desktop_state,
       {{"store", K::text}, {"from", K::optional_text}, {"to", K::optional_text}},
       Y::json_value},
      {"sale_products",
       sync,
       S::desktop_state,
       {{"store", K::text},
        {"secret", K::text},
        {"term", K::text},
        {"exact", K::optional_boolean},
        {"product", K::optional_text},
        {"offset", K::optional_non_negative_integer}},
       Y::product_row_list},
      {"sale_session_list", sync, S::desktop_state, {{"store", K::text}, {"session", K::optional_text}}, Y::json_value},
      {"sale_status", sync, S::desktop_state, {{"store", K::text}, {"secret", K::text}}, Y::offline_sale_status_list},
      {"sale_view", sync, S::desktop_state, {{"store", K::text}, {"sale", K::text}}, Y::json_value},
      {"sale_waiting_count", sync, S::desktop_state, {{"store", K::text}}, Y::json_value},
      {"seller_list", sync, S::desktop_state, {{"store", K::text}}, Y::json_value},
      {"stores", sync, S::desktop_state, {}, Y::store_list},
      {"sync_cycle", async, S::desktop_state, {{"store", K::text}, {"token", K::text}}, Y::sync_summary},
      {"sync_offline_sales",
       async,
       S::desktop_state,
       {{"store", K::text}, {"secret", K::text}, {"token", K::text}, {"operations", K::text_list}},
       Y::offline_sale_status_list},
      {"ux_conflict_preview", async, S::desktop_state, {{"store", K::text}, {"key", K::text}}, Y::json_value},
      {"ux_customers", sync, S::desktop_state, {{"store", K::text}, {"term", K::text}}, Y::json_value_list},
      {"ux_read",
       async,
       S::desktop_state,
       {{"store", K::text},
        {"compact", K::optional_boolean},
        {"markup", K::optional_integer},
        {"markupHistory", K::optional_boolean}},
       Y::json_value},
      {"ux_resolve_conflict",
       async,
       S::desktop_state,
       {{"store", K::text}, {"key", K::text}, {"request", K::json_value}},
       Y::null},
      {"ux_save",
       async,
       S::desktop_state,
       {{"store", K::text},
        {"key", K::text},
        {"operation", K::text},
        {"expected", K::integer},
        {"document", K::json_value}},
       Y::null},
      {"verify_offline_access", sync, S::desktop_state, {{"store", K::text}, {"secret", K::text}}, Y::boolean},
      {"whatsapp_open", sync, S::desktop_state, {{"store", K::text}, {"url", K::text}}, Y::null},
  };
  // Returned by reference, since a copy would leave the spans and pointers given out by `commands`
  // and `find` pointing into a temporary.
  return rows;
}

// Only the name is rewritten; the prefix is copied as given. With "allow-" and `cash_read` the
// result is "allow-cash-read". The mapping cannot be reversed: two names that differ only in an
// underscore against a hyphen give the same identifier, and the permission registry then rejects
// the second definition. An empty name yields the bare prefix.
std::string with_prefix(std::string_view prefix, std::string_view name) {
  std::string out(prefix);
  for (char c : name) out.push_back(c == '_' ? '-' : c);
  return out;
}

}  // namespace

// Sorts the kinds into three groups. Plain kinds fail on both an absent key and a null, optional
// kinds read both as none, and `json_value` stands between them: the key has to be there, but null
// is an acceptable value. The name of an enumerator plays no part, so a new optional kind behaves
// as optional only once it is listed here.
KindRule rule(ArgumentKind kind) {
  switch (kind) {
    // For `cash_closing`, leaving out `command` fails, while sending it as null passes the null on
    // as the document. This is the one kind that gives null a meaning of its own.
    case K::json_value: return {WhenAbsent::fails, WhenNull::value_null};
    // For the optional kinds an absent key and a null cannot be told apart. That includes
    // `optional_json_value`: `remember_access_write` called with `document` set to null reads the
    // same as a call without the key, so a null document cannot be expressed through it.
    case K::optional_text:
    case K::optional_integer:
    case K::optional_non_negative_integer:
    case K::optional_boolean:
    case K::optional_json_value:
    case K::optional_record:
    case K::optional_record_list: return {WhenAbsent::none, WhenNull::none};
    // The required kinds are spelled out instead of being left to a default label, so a compiler
    // that warns about unhandled enumerators can point at this switch when a kind is added.
    case K::text:
    case K::integer:
    case K::non_negative_integer:
    case K::boolean:
    case K::byte_array:
    case K::text_list:
    case K::record:
    case K::record_list: break;
  }
  // Reached by the required kinds through the `break` above, and by a value outside the
  // enumerators too, so an unlisted kind gets the strictest reading.
  return {WhenAbsent::fails, WhenNull::fails};
}

// Asks only about the absent key. `json_value` is therefore not optional although it accepts null,
// because its key must still be present.
bool is_optional(ArgumentKind kind) { return rule(kind).absent == WhenAbsent::none; }

// Tells for which kinds `Argument::record` has a meaning. A further record kind has to be added
// here as well as in the enum, or its record would be taken as not applying.
bool is_record_kind(ArgumentKind kind) {
  return kind == K::record || kind == K::optional_record || kind == K::record_list || kind == K::optional_record_list;
}

// The span covers the static vector itself, so no row is copied and its addresses agree with the
// pointers `find` returns. Callers may rely on the name order when they walk it.
std::span<const Command> commands() { return table(); }

// The names are literals in static storage, so the span and its views outlive the call. Their
// order carries no rule here, unlike that of the command rows, because nothing in this code
// searches them.
std::span<const std::string_view> event_names() {
  // The size has to match the list. A further name without raising 11 does not compile, but
  // removing one without lowering it does, and leaves an empty name at the end of the span.
  static constexpr std::array<std::string_view, 11> names = {
      "vexul-outbox-changed",        "vexul-cash-changed",    "vexul-finance-changed", "vexul-card-fees-changed",
      "vexul-local-session-changed", "vexul-sync-result",     "vexul-product-changed", "vexul-sync-progress",
      "vexul-update-state",          "vexul-update-progress", "vexul-pdv-overlay"};
  return names;
}

// Takes a number of steps logarithmic in the row count. The pointer refers to the row inside the
// static table, so callers neither free it nor need to copy the row.
const Command* find(std::string_view name) {
  const auto& rows = table();
  // Finds the first row whose name is not less than the key, which need not be a match. Searching
  // for "cash" stops at `cash_closing`, the first row after `card_fees_read` that is not smaller.
  auto it = std::lower_bound(rows.begin(), rows.end(), name,
                             [](const Command& row, std::string_view key) { return row.name < key; });
  // The end test has to come first, since a key greater than the last name, such as "zzz", leaves
  // no row to read. The equality test then turns the near miss into null: "cash" reached
  // `cash_closing`, which differs, so it is unknown.
  return it != rows.end() && it->name == name ? &*it : nullptr;
}

// Neither function looks the name up, so an unknown command also gets an identifier.
// `PermissionSet::compile` defines the application's permissions through these same two functions,
// and a capability file has to spell them in exactly this form, for example "allow-pdv-open" for
// `pdv_open`.
std::string allow_permission(std::string_view command_name) { return with_prefix("allow-", command_name); }
std::string deny_permission(std::string_view command_name) { return with_prefix("deny-", command_name); }

// With two modes one comparison is enough. A third mode would be reported as "async" until this
// line tells it apart.
std::string_view to_string(Execution execution) { return execution == Execution::sync ? "sync" : "async"; }

// The wording is for people and differs from the enumerator names in places: `boolean` gives
// "bool", `text_list` gives "list of text". The views point at literals, so they can be kept
// without copying.
std::string_view to_string(ArgumentKind kind) {
  switch (kind) {
    case K::text: return "text";
    case K::optional_text: return "optional text";
    case K::integer: return "integer";
    case K::optional_integer: return "optional integer";
    case K::non_negative_integer: return "non-negative integer";
    case K::optional_non_negative_integer: return "optional non-negative integer";
    case K::boolean: return "bool";
    case K::optional_boolean: return "optional bool";
    case K::json_value: return "JSON value";
    case K::optional_json_value: return "optional JSON value";
    case K::byte_array: return "byte array";
    case K::text_list: return "list of text";
    case K::record: return "record";
    case K::optional_record: return "optional record";
    case K::record_list: return "list of records";
    case K::optional_record_list: return "optional list of records";
  }
  // Each enumerator returns above, so this serves only a value cast from outside the enum and
  // keeps the function from running off its end.
  return "?";
}

}  // namespace vexul::command_table
