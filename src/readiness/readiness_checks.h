#pragma once

// The small checks every readiness judgement shares, and the per-row judges the evaluation asks.
// A judge answers true (the row is proven harmless and becomes its warning), false (it stays a
// blocker) or throws Failure with a readiness code, which ends the whole evaluation.

#include "readiness/primary_choice.h"
#include "support/failure.h"
#include "support/sqlite.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace vexul::primary_choice {

ReadinessItem new_readiness_item(std::string_view queue, std::string_view operation, std::string_view code);

// The proof text; the database error it stands for is dropped.
[[noreturn]] void readiness_proof_unavailable();

// 36 characters, hyphens at the 9th, 14th, 19th and 24th, lower-case hexadecimal digits elsewhere,
// not every digit zero.
bool is_canonical_uuid(std::string_view text);

// An object with exactly the listed keys, whatever their values.
bool has_exact_keys(const nlohmann::json& value, std::initializer_list<std::string_view> keys);

// The one JSON value the text holds (white space around it allowed); Failure invalid_document.
nlohmann::json parse_readiness_document(std::string_view text);

// The object's member; null when missing or when the value is no object.
const nlohmann::json& member(const nlohmann::json& value, std::string_view key);
bool text_is(const nlohmann::json& value, std::string_view text);
bool is_uuid_text(const nlohmann::json& value);
// JSON equality of the readiness judgements: a member missing on one side reads as null.
bool same_value(const nlohmann::json& a, const nlohmann::json& b);
// A JSON number without fraction that fits a signed 64-bit value.
std::optional<std::int64_t> integer_of(const nlohmann::json& value);

// Runs `work` with every database error turned into the proof text.
template <class F>
auto proof_reads(F&& work) -> decltype(work()) {
  try {
    return work();
  } catch (const sqlite::Error&) {
    readiness_proof_unavailable();
  }
}

// `work` inside BEGIN DEFERRED ... ROLLBACK, never committed: a failing BEGIN or ROLLBACK is the
// proof text, and a failure of `work` leaves no transaction open behind it.
template <class F>
auto in_rolled_back_transaction(sqlite::Connection& db, F&& work) -> decltype(work()) {
  proof_reads([&] { db.exec("BEGIN DEFERRED"); });
  try {
    auto result = work();
    proof_reads([&] { db.exec("ROLLBACK"); });
    return result;
  } catch (...) {
    if (db.in_transaction()) {
      try {
        db.exec("ROLLBACK");
      } catch (const sqlite::Error&) {
      }
    }
    throw;
  }
}

// A refused comment on a sale, order or quote whose key still resolves on this terminal.
bool judge_unsent_text_note(sqlite::Connection& db, std::string_view store, std::string_view operation);

// A pending support message or ticket reopening of this terminal, never sent.
bool judge_unsent_support_message(sqlite::Connection& db, std::string_view store, std::string_view terminal,
                                  std::string_view operation);

// A pending A4 margin of this terminal: no sender reads that scope, so it never travels.
bool judge_local_a4_format(sqlite::Connection& db, std::string_view store, std::string_view terminal,
                           std::string_view operation);

// A payable created and cancelled again on this terminal while both operations were unsent.
bool judge_cancelled_payable_audit(sqlite::Connection& db, std::string_view store, std::string_view terminal,
                                   std::string_view operation);

// The operator's locally confirmed card closing of a cash session, proven by the session's close,
// the settlement and the cash ledger of every card sale behind it.
bool judge_local_closing_audit(sqlite::Connection& db, std::string_view store, std::string_view terminal,
                               std::string_view operation);

// The first settlement of the list whose id is the closing id and whose scope is the local
// closing scope; null when none.
const nlohmann::json* find_local_closing_settlement(const nlohmann::json& settlements, std::string_view closing);

// The version-5 id of the card-closing operation of `closing` in `store`.
std::string card_closing_operation(std::string_view store, std::string_view closing);

// Whether an operational intent is a reviewable rename of the acting legacy administrator's own
// record; when it is, the SHA-256 of its stored event text.
std::optional<std::string> judge_protected_name_intent(sqlite::Connection& db, std::string_view store,
                                                       std::string_view terminal_id, std::string_view actor,
                                                       std::string_view operation, const nlohmann::json& authority);

}  // namespace vexul::primary_choice
