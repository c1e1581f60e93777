#pragma once

// Whether this computer's local data of one establishment has fully reached the cloud: a report
// with a digest of the local state, what still blocks (each unsent queue row, a sale under review,
// an open cash session) and what may stay unsent without loss; the confirmations that succeed
// only on the very state that was shown; and the immutable identity reviews through which an
// administrator keeps a refused rename of the legacy administrator pending and unapplied.
//
// Everything here runs on the caller's connection and takes no lock of its own (the callers hold
// the database gate). Nothing is written except by record_identity_review. Every failure is a
// Failure whose text begins with an upper-case code; a database failure is always the one
// `proof_unavailable` text, its cause neither kept nor logged. An unmet condition is a finding,
// never an error.

#include "support/sqlite.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vexul::primary_choice {

inline constexpr std::string_view proof_unavailable =
    "LOCAL_READINESS_PROOF_UNAVAILABLE: preserve os dados; não foi possível validar as pendências";
inline constexpr std::string_view invalid_document = "LOCAL_READINESS_INVALID_DOCUMENT";
inline constexpr std::string_view hash_required =
    "LOCAL_READINESS_HASH_REQUIRED: atualize os computadores antes de confirmar";
inline constexpr std::string_view state_changed =
    "LOCAL_READINESS_CHANGED: o estado local mudou; atualize e confira antes de confirmar";
inline constexpr std::string_view proofs_changed = "LOCAL_READINESS_CHANGED: atualize e confirme as provas atuais";
inline constexpr std::string_view intents_pending =
    "LOCAL_OPERATIONS_PENDING: há bloqueios reais ou provas incompletas; preserve os registros";
inline constexpr std::string_view store_invalid = "LOCAL_READINESS_STORE_INVALID";
inline constexpr std::string_view device_mismatch = "LOCAL_READINESS_DEVICE_MISMATCH";
inline constexpr std::string_view invalid_card_source = "LOCAL_READINESS_INVALID_CARD_SOURCE";
inline constexpr std::string_view card_overflow = "LOCAL_READINESS_CARD_OVERFLOW";

inline constexpr std::string_view review_invalid = "LOCAL_IDENTITY_REVIEW_INVALID";
inline constexpr std::string_view review_replay_scope = "LOCAL_IDENTITY_REVIEW_REPLAY_SCOPE";
inline constexpr std::string_view review_replay_mismatch = "LOCAL_IDENTITY_REVIEW_REPLAY_MISMATCH";
inline constexpr std::string_view review_changed_or_unavailable = "LOCAL_IDENTITY_REVIEW_CHANGED_OR_UNAVAILABLE";
inline constexpr std::string_view review_changed = "LOCAL_IDENTITY_REVIEW_CHANGED";

// Finding codes.
inline constexpr std::string_view pending_or_unproven = "PENDING_OR_UNPROVEN_OPERATION";
inline constexpr std::string_view protected_or_unverified = "PROTECTED_OR_UNVERIFIED_OPERATIONAL_INTENT";
inline constexpr std::string_view sale_review_required = "SALE_REVIEW_REQUIRED";
inline constexpr std::string_view cash_open_or_review = "CASH_OPEN_OR_REVIEW";
inline constexpr std::string_view markup_replaced = "REJECTED_MARKUP_REPLACED_BY_DEFAULTS_ONLY_REQUEST";
inline constexpr std::string_view unsent_text_note = "UNSENT_TEXT_NOTE_INVALID_KEY";
inline constexpr std::string_view profile_satisfied = "HISTORICAL_PROFILE_SATISFIED_BY_LATER_REAL_ACK";
inline constexpr std::string_view unsent_support_message = "UNSENT_SUPPORT_MESSAGE";
inline constexpr std::string_view local_only_a4 = "LOCAL_ONLY_A4_FORMAT";
inline constexpr std::string_view cancelled_payable = "CANCELLED_PAYABLE_LOCAL_AUDIT";
inline constexpr std::string_view local_closing_audit = "LOCAL_CLOSING_AUDIT_NOT_REMOTE_SETTLEMENT_RECEIPT";
inline constexpr std::string_view retained_intent = "PROTECTED_NAME_INTENT_RETAINED_NOT_APPLIED";

inline constexpr std::string_view review_decision = "retain_protected_name_intent_not_applied";

// The 22 tables the snapshot digest covers, in digest order.
inline constexpr std::array<std::string_view, 22> readiness_table_list = {"terminal_bindings",
                                                                          "local_sale_outbox",
                                                                          "pdv_operations",
                                                                          "cash_operations",
                                                                          "finance_outbox",
                                                                          "operational_outbox",
                                                                          "ux_outbox",
                                                                          "product_admin_outbox",
                                                                          "patch30_outbox",
                                                                          "card_settlement_outbox",
                                                                          "local_sale_sync_control",
                                                                          "cash_sessions",
                                                                          "finance_records",
                                                                          "finance_entries",
                                                                          "card_closing_settlements",
                                                                          "card_closing_sources",
                                                                          "card_settlements",
                                                                          "cash_movements",
                                                                          "ux_preferences",
                                                                          "ux_customers",
                                                                          "pdv_heads",
                                                                          "customer_aliases"};

struct ReadinessItem {
  std::string queue;      // the table the finding comes from
  std::string operation;  // the row's operation id (the session id for cash_sessions)
  std::string code;
  bool operator==(const ReadinessItem&) const = default;
};

struct ReadinessReport {
  std::uint8_t schema = 1;
  std::string terminal_id;
  std::string snapshot_hash;
  std::vector<ReadinessItem> blockers;
  std::vector<ReadinessItem> warnings;
  std::vector<std::string> identity_reviewable;
};

// {"blockers","identity_reviewable","schema","snapshot_hash","terminal_id","warnings"}, items as
// {"code","operation","queue"}.
nlohmann::json to_json(const ReadinessReport& report);

// SHA-256 over the domain label, the store, the terminal and, table by table, the store's rows
// encoded value by value by storage class and sorted as byte strings. One table's rows are held at
// a time. Failure: proof_unavailable.
std::string readiness_snapshot_hash(sqlite::Connection& db, std::string_view store, std::string_view terminal_id);

// The report of the nine queues, the sales under review and the open cash sessions, with the
// digest computed last; inside the caller's transaction.
ReadinessReport evaluate_readiness(sqlite::Connection& db, std::string_view store);

// evaluate_readiness inside BEGIN DEFERRED ... ROLLBACK; the connection must be outside any
// transaction.
ReadinessReport build_readiness_report(sqlite::Connection& db, std::string_view store);

// The fresh report, when `expected` is its digest and nothing blocks. Failures: hash_required
// (before any read), state_changed, "LOCAL_OPERATIONS_PENDING: ..." with the blockers per queue
// and the warnings count.
ReadinessReport confirm_readiness(sqlite::Connection& db, std::string_view store, std::string_view expected);

// The same on the report with the identity reviews applied. Failures: proofs_changed,
// intents_pending.
ReadinessReport confirm_readiness_with_intents(sqlite::Connection& db, std::string_view store,
                                               std::string_view expected, std::string_view actor,
                                               const nlohmann::json& authority);

// The reviews table of this file, never created by a reader.
bool identity_review_table_exists(sqlite::Connection& db);
// The store's reviews as {"actor","authority_sha256","decision","event_sha256","operation",
// "review_operation","reviewed_at","snapshot_before","terminal"}, by operation then review operation.
std::vector<nlohmann::json> list_identity_reviews(sqlite::Connection& db, std::string_view store);
// Whether the store has at least one review on this computer.
bool identity_reviews_exist(sqlite::Connection& db, std::string_view store);

// SHA-256 of the compact JSON of the authority record, keys in byte order.
std::string authority_sha256(const nlohmann::json& authority);

// The report with the reviews applied: retained intents move from the blockers to the warnings,
// reviewable ones are listed, and the digest becomes the adjusted digest over the authority, the
// plain digest, the reviewable list and every review of the store.
ReadinessReport apply_identity_reviews(sqlite::Connection& db, std::string_view store, std::string_view actor,
                                       const nlohmann::json& authority);

// apply_identity_reviews inside BEGIN DEFERRED ... ROLLBACK.
ReadinessReport evaluate_protected_name_intents(sqlite::Connection& db, std::string_view store, std::string_view actor,
                                                const nlohmann::json& authority);

// The operations the report's warnings retain in the operational queue: the sync leaves them
// unsent.
std::vector<std::string> retained_operations(const ReadinessReport& report);

// Records, under BEGIN IMMEDIATE, one immutable review row per reviewable intent of the report
// whose adjusted digest is `snapshot_before`; a replay of the same review operation with the same
// inputs writes nothing. All rows or none.
void record_identity_review(sqlite::Connection& db, std::string_view store, std::string_view actor,
                            const nlohmann::json& authority, std::string_view snapshot_before,
                            std::string_view review_operation, std::int64_t reviewed_at);

}  // namespace vexul::primary_choice
