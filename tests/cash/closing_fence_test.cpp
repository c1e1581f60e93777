// The one writer of a session's closing fence: the order of its refusals and every transition of
// its table, each refusal leaving the fence and its history as they were.

#include "cash/closing_fence.h"

#include "cash/cash_fixture.h"

#include <gtest/gtest.h>

namespace vexul::closing_fence_test {
namespace {

using cash_closing_store::ClosingFence;
using cash_closing_store::FenceState;
using testing::failure_of;
using testing::session_1;
using testing::store_a;

constexpr const char* request_1 = "7e000000-0000-4000-8000-000000000001";
constexpr const char* request_2 = "7e000000-0000-4000-8000-000000000002";

// The tests drive the fence of one session and read it back as a single text together with the
// size of its history, so one comparison shows whether either has changed.
class ClosingFenceWriter : public testing::CashFixture {
 protected:
  // The writer demands an open transaction, so one is opened here. It is committed when there was
  // no refusal; a refused fence is left uncommitted.
  std::string apply(const ClosingFence& fence) {
    sqlite::Transaction transaction(db);
    const std::string refusal = failure_of([&] { cash_closing_store::apply_closing_fence(db, fence); });
    if (refusal.empty()) transaction.commit();
    return refusal;
  }
  // Store and session are fixed, so fences built here all meet the same stored one.
  static ClosingFence fence(const char* request, std::int64_t revision, std::int64_t epoch, FenceState state) {
    return ClosingFence{store_a, session_1, request, revision, epoch, state};
  }
  // Reads as request, revision, epoch, state and history count. Without a fence there is no row to
  // select from, and the text is empty.
  std::string stored() {
    return text(
        "SELECT request_id||'/'||revision||'/'||epoch||'/'||state||'/'||(SELECT count(*) FROM "
        "cash_closing_fence_history) FROM cash_closing_fences");
  }
};

TEST_F(ClosingFenceWriter, RefusedOutsideATransactionAndWhenIncomplete) {
  EXPECT_EQ(
      failure_of([&] { cash_closing_store::apply_closing_fence(db, fence(request_1, 1, 1, FenceState::frozen)); }),
      "Conferência exige transação local");
  // The request and the session must not be empty, and revision and epoch must be at least 1: both
  // 0 and -5 are refused, whatever the state.
  for (const auto& incomplete :
       {fence("", 1, 1, FenceState::frozen), fence(request_1, 0, 1, FenceState::frozen),
        fence(request_1, 1, 0, FenceState::frozen), fence(request_1, 1, -5, FenceState::closed),
        ClosingFence{store_a, "", request_1, 1, 1, FenceState::frozen}}) {
    EXPECT_EQ(apply(incomplete), "Confirmação da Central incompleta");
  }
  EXPECT_EQ(stored(), "");
}

TEST_F(ClosingFenceWriter, TransitionsOfHigherEpochs) {
  using S = FenceState;
  struct Case {
    const char* stored_request;
    S stored_state;
    const char* request;
    S state;
    std::int64_t revision;
    const char* refusal;
  };
  // Here the stored state decides. A frozen fence takes its own request in all three states and no
  // other request. An aborted one takes its own closing or a freeze by a new request. A closed one
  // refuses both cases tried. The revision may stay at 5 but not fall to 4, even for the fence's
  // own closing.
  const Case cases[] = {
      {request_1, S::frozen, request_1, S::frozen, 5, ""},
      {request_1, S::frozen, request_2, S::frozen, 5, "Outra conferência ainda precisa ser conciliada"},
      {request_1, S::frozen, request_1, S::aborted, 5, ""},
      {request_1, S::frozen, request_1, S::closed, 5, ""},
      {request_1, S::aborted, request_1, S::frozen, 5, "Esta conferência foi cancelada; inicie uma nova solicitação"},
      {request_1, S::aborted, request_2, S::frozen, 5, ""},
      {request_1, S::aborted, request_1, S::closed, 5, ""},
      {request_1, S::frozen, request_2, S::closed, 5, "A resposta não corresponde à conferência pendente"},
      {request_1, S::aborted, request_2, S::aborted, 5, "A resposta não corresponde à conferência pendente"},
      {request_1, S::closed, request_1, S::closed, 5, "Uma sessão encerrada não pode ser reaberta"},
      {request_1, S::closed, request_2, S::frozen, 5, "Uma sessão encerrada não pode ser reaberta"},
      {request_1, S::frozen, request_1, S::closed, 4, "Revisão regressiva da Central"},
  };
  for (const auto& c : cases) {
    db.exec("DELETE FROM cash_closing_fences; DELETE FROM cash_closing_fence_history");
    // With no fence stored, any of the three states can be the first. It is written at epoch 3 and
    // the next comes with 4, so the rules for equal and lower epochs do not step in.
    ASSERT_EQ(apply(fence(c.stored_request, 5, 3, c.stored_state)), "");
    const std::string before = stored();
    const std::string refusal = apply(fence(c.request, c.revision, 4, c.state));
    const std::string label = std::string(cash_closing_store::fence_state_text(c.stored_state)) + " -> " +
                              std::string(cash_closing_store::fence_state_text(c.state)) + " " + c.request;
    EXPECT_EQ(refusal, c.refusal) << label;
    if (*c.refusal) {
      EXPECT_EQ(stored(), before) << label;
    } else {
      // The history counts 2: the first fence and the accepted transition.
      EXPECT_EQ(stored(), std::string(c.request) + "/" + std::to_string(c.revision) + "/4/" +
                              std::string(cash_closing_store::fence_state_text(c.state)) + "/2")
          << label;
    }
  }
}

// At the stored epoch 7 an identical report is accepted without a new history entry, while a
// change of state, revision or request is refused as divergent. Epoch 6 is refused as old, even
// though it would close the session.
TEST_F(ClosingFenceWriter, SameAndLowerEpochs) {
  ASSERT_EQ(apply(fence(request_1, 2, 7, FenceState::frozen)), "");
  EXPECT_EQ(apply(fence(request_1, 2, 7, FenceState::frozen)), "");  // the same report again writes nothing
  EXPECT_EQ(stored(), std::string(request_1) + "/2/7/frozen/1");
  EXPECT_EQ(apply(fence(request_1, 2, 7, FenceState::aborted)),
            "Confirmações divergentes da Central; dados preservados");
  EXPECT_EQ(apply(fence(request_1, 3, 7, FenceState::frozen)),
            "Confirmações divergentes da Central; dados preservados");
  EXPECT_EQ(apply(fence(request_2, 2, 7, FenceState::frozen)),
            "Confirmações divergentes da Central; dados preservados");
  EXPECT_EQ(apply(fence(request_1, 2, 6, FenceState::closed)),
            "Resposta antiga da Central; consulte o fechamento atual");
  EXPECT_EQ(stored(), std::string(request_1) + "/2/7/frozen/1");
  EXPECT_EQ(cash_closing_store::query_closing_fence_epoch(db, store_a, session_1), 7);
  // A session without a fence gives no value, which is distinct from an epoch of 0.
  EXPECT_EQ(cash_closing_store::query_closing_fence_epoch(db, store_a, "outra"), std::nullopt);
}

TEST_F(ClosingFenceWriter, TheTablesSurviveAnotherOpen) {
  ASSERT_EQ(apply(fence(request_1, 2, 7, FenceState::frozen)), "");
  db.close();
  // The second open meets tables that already exist and hold a row, so creating the schema must
  // leave both the fence and its history in place.
  db = open();
  db = open();
  EXPECT_EQ(stored(), std::string(request_1) + "/2/7/frozen/1");
}

}  // namespace
}  // namespace vexul::closing_fence_test
