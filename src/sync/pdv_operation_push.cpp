#include "sync/pdv_operation_push.h"

#include "access/operational.h"
#include "cash/cash_journal.h"
#include "pdv/pdv_push.h"
#include "storage/engine_queries.h"
#include "support/failure.h"
#include "support/log_sink.h"
#include "support/single_row.h"

#include <string>

namespace vexul::pdv_operation_push {

namespace {

using nlohmann::json;
using pdv_operations::ClaimedPdvOperation;
using sync_steps::under_gate;

bool is_word(std::optional<std::string_view> text, std::size_t max_bytes) {
  if (!text || text->size() > max_bytes) return false;
  for (char c : *text) {
    const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!word) return false;
  }
  return true;
}

std::optional<std::string_view> text_member(const json& value, std::string_view key) {
  if (!value.is_object()) return std::nullopt;
  const auto it = value.find(key);
  if (it == value.end() || !it->is_string()) return std::nullopt;
  return std::string_view(it->get_ref<const std::string&>());
}

// The answer as the log may show it: plain words only, never the server's raw text.
void log_answer(const ClaimedPdvOperation& claimed, const json& answer) {
  const auto status = text_member(answer, "status");
  const auto code = text_member(answer, "code");
  const std::string status_word = is_status_word(status) ? std::string(*status) : "invalid_reply";
  const std::string code_word = is_code_word(code) ? std::string(*code) : std::string();
  log_sink::write_log_line("pdv: action=" + claimed.action + " operation=" + claimed.operation +
                           " status=" + status_word + " code=" + code_word);
}

// The answer recorded, or in its place the substitute that keeps the operation pending; the
// first refusal is the step's answer.
void record_answer(sqlite::Connection& db, std::string_view store, const ClaimedPdvOperation& claimed,
                   const json& answer) {
  try {
    pdv_operations::apply_pdv_operation_outcome(db, store, claimed.operation, answer);
  } catch (const Failure&) {
    pdv_operations::apply_pdv_operation_outcome(db, store, claimed.operation,
                                                {{"status", "pending"}, {"code", "invalid_receipt"}});
    throw;
  }
}

}  // namespace

bool is_accepted_answer(const cloud_rpc::RpcResult& result) {
  const json* answer = std::get_if<json>(&result);
  return answer && text_member(*answer, "status") == std::optional<std::string_view>("accepted");
}

bool is_status_word(std::optional<std::string_view> text) { return is_word(text, 29); }
bool is_code_word(std::optional<std::string_view> text) { return is_word(text, 79); }

std::string_view push_permission(std::string_view action) {
  if (action == "edit") return "sales.edit";
  if (action == "cancel") return "sales.cancel";
  if (action == "order" || action == "convert" || action == "quote" || action == "quote_sale" ||
      action == "quote_order" || action == "cancel_order" || action == "cancel_quote") {
    return "orders.manage";
  }
  return "sales.write";
}

std::uint64_t push_pdv_operations(sqlite::Connection& db, database_gate::DatabaseGate& gate,
                                  local_session::SessionLock& sessions, const local_session::LocalSession& snapshot,
                                  std::string_view store, const cloud_rpc::CloudConnection& cloud,
                                  const sync_steps::Progress& progress) {
  std::uint64_t accepted = 0;
  for (;;) {
    local_session::ensure_session_unchanged(sessions, snapshot);
    const auto claimed = under_gate(gate, [&] { return pdv_operations::claim_next_pdv_operation(db, store); });
    if (!claimed) return accepted;

    // The operator running the sync must hold the key the operation needs; otherwise it goes back
    // unsent and the queue waits for one who does (the oldest always comes first).
    const bool allowed =
        under_gate(gate, [&] { return operational::has_permission(db, snapshot, push_permission(claimed->action)); });
    if (!allowed) {
      under_gate(gate, [&] { pdv_operations::release_pdv_operation(db, store, *claimed); });
      return accepted;
    }

    json event;
    try {
      event = pdv_operations::pdv_operation_event_to_json(*claimed);
      event["cash_context"] = nullptr;
      (void)event.dump();
    } catch (const json::exception& error) {
      throw Failure(error.what());
    }
    under_gate(gate, [&] {
      if (auto context = cash::read_cash_financial_context(db, store, claimed->operation)) {
        event["cash_context"] = std::move(*context);
      }
    });
    const bool has_advances = under_gate(gate, [&] {
      return sqlite::read_single_row(db, engine_queries::query_order_has_advance_events, store, claimed->entity);
    });
    const std::string procedure(claimed->kind == "order" && has_advances
                                    ? std::string_view("sync_pdv_order_advances_v1")
                                    : pdv_operations::pdv_operation_rpc_name(
                                          claimed->kind, claimed->action, claimed->document.stock_commitment_version));

    const auto result =
        cloud_rpc::call_cloud_rpc(cloud, procedure, {{"_store", std::string(store)}, {"_event", event}});
    const bool answer_accepted = is_accepted_answer(result);
    under_gate(gate, [&] {
      if (const auto* rejection = std::get_if<cloud_rpc::RpcRejection>(&result)) {
        pdv_operations::apply_pdv_operation_outcome(db, store, claimed->operation,
                                                    {{"status", "pending"}, {"code", "uncertain_network"}});
        throw Failure(rejection->message);
      }
      const json& answer = std::get<json>(result);
      log_answer(*claimed, answer);
      record_answer(db, store, *claimed, answer);
      if (answer_accepted) ++accepted;
    });
    if (answer_accepted) {
      if (progress) progress("receipt");
      continue;
    }
    const std::string state = under_gate(gate, [&] {
      return sqlite::read_single_row(db, engine_queries::query_pdv_operation_state, store, claimed->operation);
    });
    if (state == "pending") {
      log_sink::write_log_line("pdv: deferred receipt; yielding transport for snapshots and automatic retry");
      return accepted;
    }
  }
}

}  // namespace vexul::pdv_operation_push
