// The report and its two confirmations. A confirmation succeeds only on the digest of the state
// that exists at that moment, and only when nothing blocks; it changes nothing either way.

#include "readiness/readiness_checks.h"

#include <map>

namespace vexul::primary_choice {

namespace {

bool well_formed_digest(std::string_view digest) {
  if (digest.size() != 64) return false;
  for (char c : digest) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// What still blocks, per queue in byte order, and how many warnings were kept.
std::string pending_text(const ReadinessReport& report) {
  std::map<std::string, std::size_t> per_queue;
  for (const auto& item : report.blockers) ++per_queue[item.queue];
  std::string text = "LOCAL_OPERATIONS_PENDING: a prontidão não foi confirmada. ";
  bool first = true;
  for (const auto& [queue, count] : per_queue) {
    if (!first) text += "; ";
    first = false;
    text += queue + ": " + std::to_string(count);
  }
  text += ". Advertências preservadas: " + std::to_string(report.warnings.size()) +
          ". Não apague registros nem marque sincronizado manualmente.";
  return text;
}

}  // namespace

ReadinessReport build_readiness_report(sqlite::Connection& db, std::string_view store) {
  return in_rolled_back_transaction(db, [&] { return evaluate_readiness(db, store); });
}

ReadinessReport confirm_readiness(sqlite::Connection& db, std::string_view store, std::string_view expected) {
  if (!well_formed_digest(expected)) throw Failure(std::string(hash_required));
  ReadinessReport report = build_readiness_report(db, store);
  if (report.snapshot_hash != expected) throw Failure(std::string(state_changed));
  if (!report.blockers.empty()) throw Failure(pending_text(report));
  return report;
}

ReadinessReport confirm_readiness_with_intents(sqlite::Connection& db, std::string_view store,
                                               std::string_view expected, std::string_view actor,
                                               const nlohmann::json& authority) {
  ReadinessReport report = evaluate_protected_name_intents(db, store, actor, authority);
  if (expected.size() != 64 || report.snapshot_hash != expected) throw Failure(std::string(proofs_changed));
  if (!report.blockers.empty()) throw Failure(std::string(intents_pending));
  return report;
}

}  // namespace vexul::primary_choice
