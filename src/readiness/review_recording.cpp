// Recording an identity review: one immutable row per reviewable protected-name intent of the
// report the administrator confirmed, all under one review operation, in one BEGIN IMMEDIATE
// transaction so that the report, the judgements and the inserts see one state. The table and its
// triggers are created inside the same transaction, so a failed recording leaves neither.

#include "readiness/readiness_checks.h"

#include <algorithm>

namespace vexul::primary_choice {

namespace {

using nlohmann::json;

// The CHECK on decision spells out the text that review_decision must supply, so the two have to
// change together. The key lets one intent be reviewed again under another review operation, but
// not twice under the same one. Because of IF NOT EXISTS, editing this script does not alter a
// table that already exists.
constexpr std::string_view review_table_script =
    "CREATE TABLE IF NOT EXISTS primary_identity_reviews("
    "establishment_id TEXT NOT NULL,"
    "operation TEXT NOT NULL,"
    "terminal_id TEXT NOT NULL,"
    "actor_id TEXT NOT NULL,"
    "event_sha256 TEXT NOT NULL,"
    "authority_sha256 TEXT NOT NULL,"
    "review_operation TEXT NOT NULL,"
    "snapshot_before TEXT NOT NULL,"
    "decision TEXT NOT NULL CHECK(decision='retain_protected_name_intent_not_applied'),"
    "reviewed_at INTEGER NOT NULL CHECK(reviewed_at>0),"
    "PRIMARY KEY(establishment_id,operation,review_operation));"
    "CREATE TRIGGER IF NOT EXISTS primary_identity_review_immutable_update BEFORE UPDATE ON "
    "primary_identity_reviews BEGIN SELECT RAISE(ABORT,'Review is immutable'); END;"
    "CREATE TRIGGER IF NOT EXISTS primary_identity_review_immutable_delete BEFORE DELETE ON "
    "primary_identity_reviews BEGIN SELECT RAISE(ABORT,'Review is immutable'); END;";

// No column names are given, so the ten values follow the column order of the table above; the
// bind order in write_reviews depends on it.
constexpr std::string_view insert_review_sql =
    "INSERT INTO primary_identity_reviews VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10)";

// Finds a review operation already used by another establishment or another actor, which the
// replay check could otherwise mistake for a new one.
inline constexpr std::string_view other_scope_sql =
    "SELECT EXISTS(SELECT 1 FROM primary_identity_reviews WHERE review_operation=?1 AND (establishment_id<>?2 OR "
    "actor_id<>?3))";

[[noreturn]] void refuse(std::string_view code) { throw Failure(std::string(code)); }

// The records of the list whose "review_operation" is a text equal to `operation`, in list order.
std::vector<const json*> select_entries_by_review_operation(const std::vector<json>& entries,
                                                            std::string_view operation) {
  std::vector<const json*> selected;
  for (const json& entry : entries) {
    if (text_is(member(entry, "review_operation"), operation)) selected.push_back(&entry);
  }
  return selected;
}

bool review_operation_elsewhere(sqlite::Connection& db, std::string_view review_operation, std::string_view store,
                                std::string_view actor) {
  return proof_reads([&] {
    auto statement = db.prepare(other_scope_sql);
    statement.bind_all(review_operation, store, actor);
    // SELECT EXISTS yields exactly one row, 0 or 1, so a single step is enough.
    statement.step();
    return statement.column_int64(0) != 0;
  });
}

// A replay: the same actor, authority, digest and decision, and every intent it covered still
// shown as retained.
void check_replay(sqlite::Connection& db, std::string_view store, std::string_view actor, const json& authority,
                  std::string_view authority_digest, std::string_view snapshot_before,
                  const std::vector<const json*>& prior) {
  // The digest is compared with the one recorded back then, not with the current one, because the
  // recorded reviews have themselves entered the digest since.
  for (const json* review : prior) {
    if (!text_is(member(*review, "actor"), actor) || !text_is(member(*review, "authority_sha256"), authority_digest) ||
        !text_is(member(*review, "snapshot_before"), snapshot_before) ||
        !text_is(member(*review, "decision"), review_decision)) {
      refuse(review_replay_mismatch);
    }
  }
  // Matching rows are not enough: an intent that has since left the queue or been edited is no
  // longer listed as retained, and the replay is refused.
  const ReadinessReport report = apply_identity_reviews(db, store, actor, authority);
  for (const json* review : prior) {
    const json& operation = member(*review, "operation");
    const bool retained = std::any_of(report.warnings.begin(), report.warnings.end(), [&](const ReadinessItem& item) {
      return item.code == retained_intent && text_is(operation, item.operation);
    });
    if (!retained) refuse(review_replay_mismatch);
  }
}

void write_reviews(sqlite::Connection& db, std::string_view store, std::string_view actor, const json& authority,
                   std::string_view authority_digest, std::string_view snapshot_before,
                   std::string_view review_operation, std::int64_t reviewed_at) {
  // Evaluated again under the write lock and before the table is created. A digest that no longer
  // matches what was confirmed is refused, as is a report with nothing to review, so a recording
  // cannot succeed without writing a row.
  const ReadinessReport report = apply_identity_reviews(db, store, actor, authority);
  if (report.snapshot_hash != snapshot_before || report.identity_reviewable.empty()) {
    refuse(review_changed_or_unavailable);
  }
  proof_reads([&] { db.exec(review_table_script); });
  for (const auto& operation : report.identity_reviewable) {
    // The report carries just the operation ids, so the intent is judged again to obtain the
    // digest that the row stores.
    const auto event_digest = judge_protected_name_intent(db, store, report.terminal_id, actor, operation, authority);
    if (!event_digest) refuse(review_changed);
    proof_reads([&] {
      db.prepare(insert_review_sql)
          .bind_all(store, operation, report.terminal_id, actor, *event_digest, authority_digest, review_operation,
                    snapshot_before, review_decision, reviewed_at)
          .run();
    });
  }
}

}  // namespace

// Repeating a call with the same review operation is accepted when check_replay passes: it returns
// normally and writes nothing.
void record_identity_review(sqlite::Connection& db, std::string_view store, std::string_view actor,
                            const json& authority, std::string_view snapshot_before, std::string_view review_operation,
                            std::int64_t reviewed_at) {
  if (!is_canonical_uuid(review_operation) || reviewed_at <= 0) refuse(review_invalid);
  // Stands outside the try block: if BEGIN fails, for instance because the caller already has a
  // transaction open, that transaction is not rolled back here.
  proof_reads([&] { db.exec("BEGIN IMMEDIATE"); });
  // Every end short of the commit rolls the whole recording back, the table it created included.
  const auto roll_back = [&] {
    // SQLite can end a transaction by itself on some errors, and a ROLLBACK would then fail.
    // Errors of the rollback are swallowed so that the original failure is the one that reaches
    // the caller.
    if (!db.in_transaction()) return;
    try {
      db.exec("ROLLBACK");
    } catch (const sqlite::Error&) {
    }
  };
  try {
    const std::string authority_digest = authority_sha256(authority);
    const std::vector<json> reviews = list_identity_reviews(db, store);
    // The table is created by the first recording, so its existence is tested first; the query on
    // a missing table would fail and be reported as an unavailable proof.
    if (identity_review_table_exists(db) && review_operation_elsewhere(db, review_operation, store, actor)) {
      refuse(review_replay_scope);
    }
    const auto prior = select_entries_by_review_operation(reviews, review_operation);
    // Handled before write_reviews, which would refuse a replay: its digest has changed and its
    // intents are retained, no longer reviewable.
    if (!prior.empty()) {
      check_replay(db, store, actor, authority, authority_digest, snapshot_before, prior);
      roll_back();
      return;
    }
    write_reviews(db, store, actor, authority, authority_digest, snapshot_before, review_operation, reviewed_at);
    // Inside the try block, so a COMMIT that fails with the transaction still open is rolled back
    // as well.
    proof_reads([&] { db.exec("COMMIT"); });
  } catch (...) {
    roll_back();
    throw;
  }
}

}  // namespace vexul::primary_choice
