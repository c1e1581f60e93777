/*
 * Picks a check by reply kind and reports the first misfit as text, with an empty result meaning
 * the answer fits. reply_misfit is the entry point: simple kinds are tested in its switch, the
 * others go to the helpers in reply_detail, which work by round trip through a record, by member
 * shape or by element predicate. No state is kept between calls. The answer should come from
 * parsed JSON text, as the driver passes it, because the integer checks rely on the parser storing
 * non-negative integers as unsigned.
 */
#pragma once

// Whether a command's success answer fits the reply kind its row of the command table declares:
// the shape the interface's generated contract promises for the simple kinds, and for a typed
// record a value that the record's own reader takes and its writer gives back unchanged (no
// member missing, added or of another type). vexul-driver checks every success answer it writes,
// so every driver test that sees a success checks the table's reply column too.

#include "access/local_session.h"
#include "commands/command_results.h"
#include "config/command_table.h"
#include "desktop_engine/engine_records.h"
#include "documents/cloud_rows.h"
#include "documents/command_records.h"
#include "support/json_read.h"

#include <nlohmann/json.hpp>

#include <exception>
#include <optional>
#include <string>

namespace vexul::testing {

namespace reply_detail {

using nlohmann::json;

// A filled optional means failure here, so `if (auto why = ...)` enters its branch on a misfit.
inline std::optional<std::string> wrong(const std::string& why) { return why; }

template <class Record>
std::optional<std::string> record(const json& answer) {
  if (!answer.is_object()) return wrong("not an object");
  // The read alone would accept a member that a reader ignores; writing the record back and
  // comparing exposes it, since the rewritten value lacks that member. A std::exception from
  // either step becomes the reason, so the caller still gets a text.
  try {
    const Record read = json_read::from_value<Record>(answer);
    if (json_read::to_json_value(read) != answer) {
      return wrong("its record writes " + json_read::to_json_text(read));
    }
  } catch (const std::exception& error) {
    return wrong(error.what());
  }
  return std::nullopt;
}

// Stops at the first element that does not fit and gives its zero-based position: a good record
// followed by the number 7 yields "element 1: not an object". An empty array fits.
template <class Record>
std::optional<std::string> record_list(const json& answer) {
  if (!answer.is_array()) return wrong("not an array");
  for (std::size_t i = 0; i < answer.size(); ++i) {
    if (auto why = record<Record>(answer[i])) return wrong("element " + std::to_string(i) + ": " + *why);
  }
  return std::nullopt;
}

inline std::optional<std::string> local_session(const json& answer) {
  // is_object must come first, because value() throws on anything else. A missing member reads as
  // null and fails its type test, so with five named members present a size of 5 leaves no room
  // for an extra one. A generation of 3 passes; -1 and 3.0 do not.
  const bool shaped = answer.is_object() && answer.size() == 5 && answer.value("store_id", json()).is_string() &&
                      answer.value("store_name", json()).is_string() &&
                      answer.value("operator_id", json()).is_string() && answer.value("admin", json()).is_boolean() &&
                      answer.value("generation", json()).is_number_unsigned();
  if (!shaped) return wrong("not a local session {store_id, store_name, operator_id, admin, generation}");
  return std::nullopt;
}

inline std::optional<std::string> update_status(const json& answer) {
  if (!answer.is_object() || answer.size() != 7) return wrong("not an update status of seven members");
  for (const char* flag : {"configured", "checking", "blocked", "installing", "active_session"}) {
    if (!answer.value(flag, json()).is_boolean()) return wrong(std::string("`") + flag + "` is not a boolean");
  }
  for (const char* text : {"version", "error"}) {
    // The default is the number 0, not null: null is a legal value here, so a null default would
    // let a missing member pass.
    const json value = answer.value(text, json(0));
    if (!value.is_string() && !value.is_null()) return wrong(std::string("`") + text + "` is not a text or null");
  }
  return std::nullopt;
}

inline std::optional<std::string> cloud_response(const json& answer) {
  if (!answer.is_object() || answer.size() != 3 || !answer.value("status", json()).is_number_unsigned() ||
      !answer.value("body", json()).is_string() || !answer.value("headers", json()).is_object()) {
    return wrong("not a relayed response {status, body, headers}");
  }
  // Indexing a const object needs the key to exist, which the check above has established. Empty
  // headers pass.
  for (const auto& [name, value] : answer["headers"].items()) {
    if (!value.is_string()) return wrong("header `" + name + "` is not a text");
  }
  return std::nullopt;
}

inline std::optional<std::string> store_list(const json& answer) {
  if (!answer.is_array()) return wrong("not an array");
  for (const auto& store : answer) {
    // The size test precedes the indexing, so a shorter array is never read past its end.
    if (!store.is_array() || store.size() != 2 || !store[0].is_string() || !store[1].is_string()) {
      return wrong("an element is not [id, name]");
    }
  }
  return std::nullopt;
}

// `is` points to one of json's own type tests, and `what` completes the message, as in "an element
// is not a text".
inline std::optional<std::string> list_of(const json& answer, bool (json::*is)() const noexcept, const char* what) {
  if (!answer.is_array()) return wrong("not an array");
  for (const auto& element : answer) {
    if (!(element.*is)()) return wrong(std::string("an element is not ") + what);
  }
  return std::nullopt;
}

}  // namespace reply_detail

// None when `answer` fits `reply`; otherwise why it does not.
inline std::optional<std::string> reply_misfit(command_table::Reply reply, const nlohmann::json& answer) {
  using Y = command_table::Reply;
  using namespace reply_detail;
  switch (reply) {
    case Y::json_value:
    // Any JSON fits both kinds, so null passes for json_value too.
    case Y::json_value_or_null: return std::nullopt;
    case Y::null:
      if (!answer.is_null()) return wrong("not null");
      return std::nullopt;
    case Y::true_value:
      // Compares with the boolean itself, so false and the number 1 are both refused.
      if (answer != json(true)) return wrong("not true");
      return std::nullopt;
    case Y::boolean:
      if (!answer.is_boolean()) return wrong("not a boolean");
      return std::nullopt;
    case Y::text:
      if (!answer.is_string()) return wrong("not a text");
      return std::nullopt;
    case Y::text_or_null:
      if (!answer.is_string() && !answer.is_null()) return wrong("not a text or null");
      return std::nullopt;
    case Y::local_session: return reply_detail::local_session(answer);
    case Y::local_session_or_null: return answer.is_null() ? std::nullopt : reply_detail::local_session(answer);
    case Y::pdv_head: return record<cloud_rows::Head>(answer);
    case Y::pdv_head_list: return record_list<cloud_rows::Head>(answer);
    case Y::offline_sale_outcome: return record<command_results::OfflineSaleOutcome>(answer);
    // The status view of an offline sale has no record of its own yet: a list of objects.
    case Y::offline_sale_status_list: return list_of(answer, &json::is_object, "an object");
    case Y::product_row_list: return record_list<engine_records::SaleProductRow>(answer);
    case Y::lookup_record: return record<engine_records::LookupResult>(answer);
    case Y::sync_summary: return record<command_results::SyncSummary>(answer);
    case Y::cloud_response: return reply_detail::cloud_response(answer);
    case Y::update_status: return reply_detail::update_status(answer);
    case Y::store_list: return reply_detail::store_list(answer);
    case Y::text_list: return list_of(answer, &json::is_string, "a text");
    case Y::json_value_list:
      if (!answer.is_array()) return wrong("not an array");
      return std::nullopt;
    case Y::printer_settings: return record<command_records::PrinterSettings>(answer);
  }
  // Reached by a kind without a case above: a newly added one is reported as a misfit until it
  // gets its check, instead of passing unchecked.
  return wrong("a reply kind the check does not know");
}

}  // namespace vexul::testing
