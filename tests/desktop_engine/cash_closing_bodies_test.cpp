// The closing command's body before anything is sent: the action checked before the gate, and the
// members each action signs.

#include "desktop_engine/cash_closing_bodies.h"
#include "finance/card_fees.h"

#include "access/access_fixture.h"

#include <gtest/gtest.h>

namespace vexul::cash_closing_bodies_test {
namespace {

using nlohmann::json;
using testing::failure_of;
using testing::store_a;

constexpr const char* session_1 = "a1111111-1111-4111-8111-111111111111";
constexpr const char* request_1 = "7e000000-0000-4000-8000-000000000001";
const std::string digest(64, 'a');

json with(json base, const json& changes) {
  base.update(changes);
  return base;
}

class CashClosingBody : public testing::StoreFixture {
 protected:
  desktop_state::DesktopState state = desktop_state::make_desktop_state(legacy, nullptr);
  cash_closing_bodies::Reach reach{{"https://127.0.0.1:1", "k", std::nullopt},
                                   {"https://127.0.0.1:1", std::nullopt, "VEXUL-CASH-CLOSING-V1"},
                                   card_fees::card_bank_closing()};
  std::string closing(const json& command) {
    return failure_of([&] { cash_closing_bodies::cash_closing(state, store_a, "t", command, reach); });
  }
};

TEST_F(CashClosingBody, ActionsOnlyTheNativeSideSendsAreRefusedBeforeTheGate) {
  state.database_gate->poison();
  for (const json& command : {json{{"action", "ack"}, {"session_id", session_1}}, json{{"action", "reconcile"}},
                              json{{"action", "Read"}}, json{{"action", 1}}, json::object(), json::array()}) {
    EXPECT_EQ(closing(command), "A confirmação de sincronização é exclusiva do mecanismo nativo") << command;
  }
  EXPECT_EQ(closing({{"action", "read"}, {"session_id", session_1}}), "Banco indisponível");
}

TEST_F(CashClosingBody, EachActionSignsItsOwnMembersOnly) {
  const json finalize = {{"action", "finalize"},
                         {"session_id", session_1},
                         {"request_id", request_1},
                         {"revision", 3},
                         {"epoch", 2},
                         {"counted_cents", 12'500},
                         {"notes", "sem diferença"},
                         {"expected_sha256", digest},
                         {"local_check", {{"x", 1}}},
                         {"stranger", "not signed"}};
  EXPECT_EQ(cash_closing_bodies::signed_members(finalize), (json{{"action", "finalize"},
                                                                 {"session_id", session_1},
                                                                 {"request_id", request_1},
                                                                 {"revision", 3},
                                                                 {"epoch", 2},
                                                                 {"counted_cents", 12'500},
                                                                 {"notes", "sem diferença"},
                                                                 {"expected_sha256", digest}}));
  EXPECT_EQ(cash_closing_bodies::signed_members({{"action", "read"}, {"session_id", session_1}, {"epoch", 9}}),
            (json{{"action", "read"}, {"session_id", session_1}}));
  EXPECT_EQ(
      cash_closing_bodies::signed_members(
          {{"action", "cancel"}, {"session_id", session_1}, {"request_id", request_1}, {"revision", 3}, {"epoch", 2}}),
      (json{
          {"action", "cancel"}, {"session_id", session_1}, {"request_id", request_1}, {"revision", 3}, {"epoch", 2}}));

  std::string notes_1000;
  for (int i = 0; i < 1000; ++i) notes_1000 += "ç";  // characters, not bytes
  EXPECT_EQ(cash_closing_bodies::signed_members(with(finalize, {{"notes", notes_1000}}))["notes"], notes_1000);
  const json refused[] = {
      {{"action", "open"}, {"session_id", session_1}},
      {{"action", "open"}, {"session_id", session_1}, {"opening_cents", -1}},
      {{"action", "open"}, {"session_id", session_1}, {"opening_cents", 1.5}},
      {{"action", "start"}, {"session_id", session_1}, {"request_id", "abc"}, {"revision", 3}},
      {{"action", "start"}, {"session_id", session_1}, {"request_id", request_1}, {"revision", "3"}},
      {{"action", "cancel"}, {"session_id", session_1}, {"request_id", request_1}, {"revision", 3}},
      with(finalize, {{"notes", notes_1000 + "x"}}),
      with(finalize, {{"expected_sha256", std::string(64, 'A')}}),
      with(finalize, {{"counted_cents", nullptr}}),
  };
  for (const json& command : refused) {
    EXPECT_EQ(failure_of([&] { cash_closing_bodies::signed_members(command); }), "Conferência de caixa inválida")
        << command;
  }
}

}  // namespace
}  // namespace vexul::cash_closing_bodies_test
