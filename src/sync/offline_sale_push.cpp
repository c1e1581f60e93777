#include "sync/offline_sale_push.h"

#include "access/operational.h"
#include "cash/cash_journal.h"
#include "catalog/product_admin_queries.h"
#include "pdv/local_sale_push.h"
#include "support/failure.h"
#include "support/single_row.h"

#include <limits>
#include <string>
#include <utility>

namespace vexul::offline_sale_push {

namespace {

using nlohmann::json;
using offline_sales::LocalSalePushOutcome;
using offline_sales::StockProof;
using sync_steps::under_gate;

const json* member(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::optional<std::int64_t> whole(const json* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_number_unsigned()) {
    const auto n = value->get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(n);
  }
  if (value->is_number_integer()) return value->get<std::int64_t>();
  return std::nullopt;
}

bool is_text(const json* value, std::string_view text) {
  return value != nullptr && value->is_string() && value->get_ref<const std::string&>() == text;
}

// Puts the sale back in the queue and fails with `message`, or with the release's own failure.
[[noreturn]] void release_and_fail(sqlite::Connection& db, std::string_view store, std::string_view sale,
                                   const std::string& message) {
  offline_sales::apply_offline_sale_push_outcome(db, store, sale, LocalSalePushOutcome::retry());
  throw Failure(message);
}

// The answer (or the call's failure) recorded on the sale, with the gate held.
bool record_answer(sqlite::Connection& db, std::string_view store, std::string_view sale,
                   const cloud_rpc::RpcResult& result) {
  if (const auto* rejection = std::get_if<cloud_rpc::RpcRejection>(&result)) {
    release_and_fail(db, store, sale, rejection->message);
  }
  const json& answer = std::get<json>(result);
  const json* status = member(answer, "status");
  if (is_text(status, "accepted") && is_text(member(answer, "sale_id"), sale)) {
    const auto receipts = read_stock_receipts(answer);
    bool confirmed = false;
    if (receipts) {
      try {
        record_accepted_offline_sale(db, store, sale, *receipts);
        confirmed = true;
      } catch (const Failure&) {
        // The confirmation's own text is not shown: the answer as a whole is not trusted.
      }
    }
    if (!confirmed) release_and_fail(db, store, sale, std::string(invalid_receipt));
    return true;
  }

  sqlite::errors_as_failure([&] { cash::flag_cash_review_on_rejection(db, store, sale, answer); });
  const json* code = member(answer, "code");
  std::string refusal_code = code != nullptr && code->is_string() ? code->get<std::string>() : "invalid_payload";
  const auto outcome = is_text(status, "conflict") ? LocalSalePushOutcome::conflict(std::move(refusal_code))
                                                   : LocalSalePushOutcome::error(std::move(refusal_code));
  try {
    offline_sales::apply_offline_sale_push_outcome(db, store, sale, outcome);
  } catch (const Failure& failure) {
    release_and_fail(db, store, sale, failure.what());
  }
  return false;
}

}  // namespace

std::optional<std::vector<StockProof>> read_stock_receipts(const json& answer) {
  const json* list = member(answer, "stock_receipts");
  if (list == nullptr || !list->is_array()) return std::nullopt;
  std::vector<StockProof> receipts;
  for (const auto& entry : *list) {
    const json* product = member(entry, "product_id");
    const auto version = whole(member(entry, "version"));
    const auto delta = whole(member(entry, "delta_milliunits"));
    if (product == nullptr || !product->is_string() || !version || !delta) return std::nullopt;
    receipts.push_back({product->get<std::string>(), *version, *delta});
  }
  return receipts;
}

void record_accepted_offline_sale(sqlite::Connection& db, std::string_view store, std::string_view sale,
                                  std::span<const StockProof> receipts) {
  offline_sales::confirm_offline_sale_receipt(db, store, sale, receipts);
}

bool push_offline_sale(sqlite::Connection& db, DatabaseGate& gate, SessionLock& sessions, const LocalSession& snapshot,
                       const CloudConnection& cloud, std::string_view sale) {
  const std::string& store = snapshot.store_id;
  json request = under_gate(gate, [&] {
    local_session::ensure_session_unchanged(sessions, snapshot);
    const auto event = offline_sales::claim_offline_sale_for_push(db, store, sale);
    // From here the sale is leased: a failure leaves the lease to run out.
    auto context = cash::read_cash_financial_context(db, store, sale);
    return json{{"_store", store},
                {"_payload", offline_sales::local_sale_push_payload(event)},
                {"_cash", context ? std::move(*context) : json(nullptr)}};
  });
  const auto result = cloud_rpc::call_cloud_rpc(cloud, procedure, std::move(request));
  return under_gate(gate, [&] { return record_answer(db, store, sale, result); });
}

std::uint64_t push_offline_sales(sqlite::Connection& db, DatabaseGate& gate, SessionLock& sessions,
                                 const LocalSession& snapshot, std::string_view store, const CloudConnection& cloud,
                                 const sync_steps::Progress& progress) {
  std::string cursor;
  std::uint64_t delivered = 0;
  for (;;) {
    local_session::ensure_session_unchanged(sessions, snapshot);
    const auto batch =
        under_gate(gate, [&] { return offline_sales::list_pending_offline_sale_ids(db, store, cursor); });
    if (batch.empty()) return delivered;
    for (const auto& sale : batch) {
      cursor = sale;
      const bool ready = under_gate(gate, [&] {
        const bool overridden =
            sqlite::read_single_row(db, catalog::product_admin_queries::sale_has_unsynced_price_override, store, sale);
        const bool allowed = operational::has_permission(db, snapshot, "sales.write");
        return !overridden && allowed && cash::cash_dependencies_synced(db, store, sale);
      });
      if (!ready) continue;
      if (push_offline_sale(db, gate, sessions, snapshot, cloud, sale)) {
        if (progress) progress("receipt");
        ++delivered;
      }
    }
  }
}

}  // namespace vexul::offline_sale_push
