#include "cash/closing_fence.h"

#include "support/failure.h"

namespace vexul::cash_closing_store {

std::string_view fence_state_text(FenceState state) {
  switch (state) {
    case FenceState::frozen: return "frozen";
    case FenceState::aborted: return "aborted";
    case FenceState::closed: return "closed";
  }
  return "frozen";
}

std::optional<FenceState> parse_fence_state(std::string_view text) {
  if (text == "frozen") return FenceState::frozen;
  if (text == "aborted") return FenceState::aborted;
  if (text == "closed") return FenceState::closed;
  return std::nullopt;
}

void apply_closing_fence(sqlite::Connection& db, const ClosingFence& fence) {
  if (!db.in_transaction()) throw Failure("Conferência exige transação local");
  if (fence.establishment_id.empty() || fence.session_id.empty() || fence.request_id.empty() || fence.revision < 1 ||
      fence.epoch < 1) {
    throw Failure("Confirmação da Central incompleta");
  }
  const std::string_view state = fence_state_text(fence.state);
  auto read = db.prepare(
      "SELECT request_id,revision,epoch,state FROM cash_closing_fences WHERE establishment_id=?1 AND session_id=?2");
  read.bind(1, fence.establishment_id).bind(2, fence.session_id);
  if (read.step()) {
    const std::string stored_request = read.column_text(0);
    const std::int64_t stored_revision = read.column_int64(1);
    const std::int64_t stored_epoch = read.column_int64(2);
    const std::string stored_state = read.column_text(3);
    if (fence.epoch < stored_epoch) throw Failure("Resposta antiga da Central; consulte o fechamento atual");
    if (fence.epoch == stored_epoch) {
      if (stored_request == fence.request_id && stored_revision == fence.revision && stored_state == state) return;
      throw Failure("Confirmações divergentes da Central; dados preservados");
    }
    const bool same_request = stored_request == fence.request_id;
    if (stored_state == "closed") throw Failure("Uma sessão encerrada não pode ser reaberta");
    if (stored_state == "aborted" && fence.state == FenceState::frozen && same_request) {
      throw Failure("Esta conferência foi cancelada; inicie uma nova solicitação");
    }
    if (fence.state != FenceState::frozen && !same_request) {
      throw Failure("A resposta não corresponde à conferência pendente");
    }
    if (stored_state == "frozen" && fence.state == FenceState::frozen && !same_request) {
      throw Failure("Outra conferência ainda precisa ser conciliada");
    }
    if (fence.revision < stored_revision) throw Failure("Revisão regressiva da Central");
  }
  read.reset();
  db.prepare(
        "INSERT INTO cash_closing_fences(establishment_id,session_id,request_id,revision,epoch,state) "
        "VALUES(?1,?2,?3,?4,?5,?6) ON CONFLICT(establishment_id,session_id) DO UPDATE SET "
        "request_id=excluded.request_id,revision=excluded.revision,epoch=excluded.epoch,state=excluded.state")
      .bind_all(fence.establishment_id, fence.session_id, fence.request_id, fence.revision, fence.epoch, state)
      .run();
  db.prepare(
        "INSERT INTO cash_closing_fence_history(establishment_id,session_id,request_id,revision,epoch,state) "
        "VALUES(?1,?2,?3,?4,?5,?6)")
      .bind_all(fence.establishment_id, fence.session_id, fence.request_id, fence.revision, fence.epoch, state)
      .run();
}

std::optional<std::int64_t> query_closing_fence_epoch(sqlite::Connection& db, std::string_view store,
                                                      std::string_view session) {
  auto read = db.prepare("SELECT epoch FROM cash_closing_fences WHERE establishment_id=?1 AND session_id=?2");
  read.bind(1, store).bind(2, session);
  if (!read.step()) return std::nullopt;
  return read.column_int64(0);
}

}  // namespace vexul::cash_closing_store
