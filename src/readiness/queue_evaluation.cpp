// The evaluation of the local queues: every unfinished row of the nine queues becomes one finding,
// judged in a fixed order; then the sales under review and the open cash sessions; the digest last,
// all in the caller's transaction so that findings and digest describe one state.

#include "catalog/pricing_recovery.h"
#include "profile/historical_profile.h"
#include "readiness/readiness_checks.h"
#include "support/single_row.h"

namespace vexul::primary_choice {

namespace {

using Judge = bool (*)(sqlite::Connection& db, std::string_view store, std::string_view terminal,
                       std::string_view operation);

struct JudgedWarning {
  Judge judge;
  std::string_view code;
};

// One entry of the queue list: the table, the state of a finished row, the id column, the judges
// in the order they are asked, and the blocker of a row no judge proves.
struct QueueEntry {
  std::string_view table;
  std::string_view finished;
  std::string_view id_column;
  std::vector<JudgedWarning> judges;
  std::string_view blocker = pending_or_unproven;
};

bool pricing_recovered(sqlite::Connection& db, std::string_view store, std::string_view, std::string_view operation) {
  return pricing_recovery::pricing_recovery_proof(db, store, operation);
}

bool text_note(sqlite::Connection& db, std::string_view store, std::string_view, std::string_view operation) {
  return judge_unsent_text_note(db, store, operation);
}

bool profile_settled(sqlite::Connection& db, std::string_view store, std::string_view, std::string_view operation) {
  return historical_profile::rebuild_profile_history(db, store, operation);
}

const std::vector<QueueEntry>& readiness_queue_list() {
  static const std::vector<QueueEntry> list = {
      {"local_sale_outbox", "synced", "operation_id", {}},
      {"pdv_operations", "synced", "operation_id", {}},
      {"cash_operations", "synced", "operation_id", {}},
      {"finance_outbox", "synced", "operation", {{&judge_cancelled_payable_audit, cancelled_payable}}},
      {"operational_outbox", "synced", "operation", {}, protected_or_unverified},
      {"ux_outbox", "synced", "operation", {{&pricing_recovered, markup_replaced}, {&text_note, unsent_text_note}}},
      {"product_admin_outbox", "synced", "operation", {}},
      // A pending A4 margin never travels (no sender reads its scope): after the two judges it is
      // listed as local only, or no computer that saved one could ever be ready.
      {"patch30_outbox",
       "confirmed",
       "operation",
       {{&profile_settled, profile_satisfied},
        {&judge_unsent_support_message, unsent_support_message},
        {&judge_local_a4_format, local_only_a4}}},
      {"card_settlement_outbox", "confirmed", "operation", {{&judge_local_closing_audit, local_closing_audit}}},
  };
  return list;
}

inline constexpr sqlite::RowQuery<0, sqlite::Text> query_installation_id{
    "SELECT installation_id FROM installation_identity WHERE singleton=1"};
inline constexpr sqlite::RowQuery<1, sqlite::Text> query_binding_terminal{
    "SELECT terminal_id FROM terminal_bindings WHERE establishment_id=?1"};

constexpr std::string_view sale_review_sql =
    "SELECT operation_id FROM local_sale_sync_control WHERE establishment_id=?1 AND (requires_review<>0 OR "
    "excluded<>0 OR display_state IS NULL OR display_state<>'synced')";
constexpr std::string_view cash_review_sql =
    "SELECT id FROM cash_sessions WHERE establishment_id=?1 AND status IN('open','review')";

// Every row's one text, collected before any is judged.
std::vector<std::string> read_ids(sqlite::Connection& db, std::string_view sql, std::string_view store,
                                  std::optional<std::string_view> finished = std::nullopt) {
  return proof_reads([&] {
    auto statement = db.prepare(sql);
    statement.bind(1, store);
    if (finished) statement.bind(2, *finished);
    std::vector<std::string> ids;
    while (statement.step()) {
      auto row = sqlite::read_current_row(statement, std::array{sqlite::ColumnKind::text});
      ids.push_back(std::get<std::string>(std::move(row[0])));
    }
    return ids;
  });
}

}  // namespace

ReadinessReport evaluate_readiness(sqlite::Connection& db, std::string_view store) {
  if (!is_canonical_uuid(store)) throw Failure(std::string(store_invalid));
  const auto [installation, bound] = proof_reads([&] {
    return std::pair{sqlite::read_single_row(db, query_installation_id),
                     sqlite::read_single_row(db, query_binding_terminal, store)};
  });
  if (!is_canonical_uuid(installation) || installation != bound) throw Failure(std::string(device_mismatch));
  const std::string& terminal = installation;

  ReadinessReport report;
  report.terminal_id = terminal;
  for (const auto& entry : readiness_queue_list()) {
    const std::string sql = std::string("SELECT ")
                                .append(entry.id_column)
                                .append(" FROM ")
                                .append(entry.table)
                                .append(" WHERE establishment_id=?1 AND (state IS NULL OR state<>?2) ORDER BY ")
                                .append(entry.id_column);
    for (const auto& id : read_ids(db, sql, store, entry.finished)) {
      const JudgedWarning* proven = nullptr;
      for (const auto& judged : entry.judges) {
        // A judge's database error that it does not name itself is the proof text as well.
        if (proof_reads([&] { return judged.judge(db, store, terminal, id); })) {
          proven = &judged;
          break;
        }
      }
      if (proven) {
        report.warnings.push_back(new_readiness_item(entry.table, id, proven->code));
      } else {
        report.blockers.push_back(new_readiness_item(entry.table, id, entry.blocker));
      }
    }
  }
  for (const auto& id : read_ids(db, sale_review_sql, store)) {
    report.blockers.push_back(new_readiness_item("local_sale_sync_control", id, sale_review_required));
  }
  for (const auto& id : read_ids(db, cash_review_sql, store)) {
    report.blockers.push_back(new_readiness_item("cash_sessions", id, cash_open_or_review));
  }
  report.snapshot_hash = readiness_snapshot_hash(db, store, terminal);
  return report;
}

}  // namespace vexul::primary_choice
