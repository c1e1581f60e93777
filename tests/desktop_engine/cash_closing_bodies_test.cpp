// The closing command's body before anything is sent: the action checked before the gate, the
// finalize's bank conference before the signing check, and the members each action signs.

#include "desktop_engine/cash_closing_bodies.h"
#include "finance/card_fees.h"

#include "platform/clock.h"

#include "access/access_fixture.h"

#include <gtest/gtest.h>

namespace vexul::cash_closing_bodies_test {
namespace {

using nlohmann::json;
using testing::failure_of;
using testing::store_a;

constexpr const char* session_1 = "a1111111-1111-4111-8111-111111111111";
constexpr const char* request_1 = "7e000000-0000-4000-8000-000000000001";
// Lower-case on purpose: the same length in 'A' is one of the refused values below.
const std::string digest(64, 'a');

// Takes base by value, so the shared commands stay unchanged. Members in changes replace or add to
// the base's own; a null is stored as null and removes nothing, so tests that need a member absent
// erase it themselves.
json with(json base, const json& changes) {
  base.update(changes);
  return base;
}

class CashClosingBody : public testing::StoreFixture {
 protected:
  desktop_state::DesktopState state = desktop_state::make_desktop_state(legacy, nullptr);
  // Holds the two endpoints' settings and the function that makes the bank conference. The tests
  // here refuse before a reply matters; FinalizeBody swaps the function for a counting one.
  cash_closing_bodies::Reach reach{{"https://127.0.0.1:1", "k", std::nullopt},
                                   {"https://127.0.0.1:1", std::nullopt, "VEXUL-CASH-CLOSING-V1"},
                                   card_fees::card_bank_closing()};
  // Runs the whole command and returns its refusal text, so a test can tell by the text which
  // stage stopped it.
  std::string closing(const json& command) {
    return failure_of([&] { cash_closing_bodies::cash_closing(state, store_a, "t", command, reach); });
  }
};

TEST_F(CashClosingBody, ActionsOnlyTheNativeSideSendsAreRefusedBeforeTheGate) {
  // Once the gate is poisoned, a command that reaches it answers "Banco indisponível". Any other
  // text must therefore come from a check made earlier; the "read" at the end confirms that the
  // gate is really poisoned.
  state.database_gate->poison();
  // Besides "ack" and "reconcile", the list covers a change of case, an action that is a number, a
  // missing action and a command that is not an object. All get the same text, so none may throw a
  // JSON type error of its own.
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
  // local_check and stranger are dropped: the signed members come from a fixed choice for the
  // action, not from whatever the caller sent.
  EXPECT_EQ(cash_closing_bodies::signed_members(finalize), (json{{"action", "finalize"},
                                                                 {"session_id", session_1},
                                                                 {"request_id", request_1},
                                                                 {"revision", 3},
                                                                 {"epoch", 2},
                                                                 {"counted_cents", 12'500},
                                                                 {"notes", "sem diferença"},
                                                                 {"expected_sha256", digest}}));
  // epoch is a member that finalize and cancel sign, yet it is dropped here because the choice
  // depends on the action.
  EXPECT_EQ(cash_closing_bodies::signed_members({{"action", "read"}, {"session_id", session_1}, {"epoch", 9}}),
            (json{{"action", "read"}, {"session_id", session_1}}));
  EXPECT_EQ(
      cash_closing_bodies::signed_members(
          {{"action", "cancel"}, {"session_id", session_1}, {"request_id", request_1}, {"revision", 3}, {"epoch", 2}}),
      (json{
          {"action", "cancel"}, {"session_id", session_1}, {"request_id", request_1}, {"revision", 3}, {"epoch", 2}}));

  std::string notes_1000;
  // Each "ç" takes two bytes in UTF-8, so this is 1000 characters in 2000 bytes. It must pass,
  // while one more character, added below, must be refused; a limit counted in bytes would fail
  // here.
  for (int i = 0; i < 1000; ++i) notes_1000 += "ç";  // characters, not bytes
  EXPECT_EQ(cash_closing_bodies::signed_members(with(finalize, {{"notes", notes_1000}}))["notes"], notes_1000);
  // Every entry breaks one rule of its action: an opening amount missing, negative or fractional,
  // a request id that is no UUID, a revision sent as text, a cancel without its epoch, notes of
  // 1001 characters, an upper-case digest, and a null amount. Keep the rest of an entry valid, or
  // it could be refused for another reason.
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

// A finalize meets the conference's own refusals before the signing check, and a command that the
// signing check refuses leaves no conference behind; one refused later, past the check, keeps it.
class FinalizeBody : public CashClosingBody {
 protected:
  // Prepares what lies ahead of the conference: a bound store, an operator with cash.manage whose
  // check is 60 old, and that operator's local session.
  void SetUp() override {
    bind();
    put_user(testing::operator_1, testing::user_document("operator", {"cash.manage"}));
    stamp_check(testing::operator_1, now - 60);
    state.session_state->with_lock("x", [&](local_session::SessionState& s) {
      local_session::install_local_session(s, store_a, "Loja", testing::operator_1, false);
    });
    // Counts the calls and answers with an empty object, so a test can see how far a finalize got
    // without a real bank closing.
    reach.card_bank_closing = [this](sqlite::Connection&, const local_session::LocalSession&, std::string_view,
                                     std::string_view, const json&, std::string_view) {
      ++previews;
      return json::object();
    };
  }
  std::int64_t intents() {
    auto db = open();
    // A query without a value becomes -1, which cannot be mistaken for the 0 that means no
    // conference was kept.
    return sqlite::query_int64(db, "SELECT count(*) FROM cash_closing_bank_intents").value_or(-1);
  }

  const std::int64_t now = 1'777'000'000;
  clock::FixedTime time{now};
  int previews = 0;
  // Declared before finalize, which copies it while the members are being initialised.
  const json check = {{"bank_counted_cents", 10'000}, {"bank_expected_basis", "closing_cards"}};
  const json finalize = {{"action", "finalize"},
                         {"session_id", session_1},
                         {"request_id", request_1},
                         {"revision", 3},
                         {"epoch", 2},
                         {"counted_cents", 12'500},
                         {"notes", ""},
                         {"expected_sha256", digest},
                         {"local_check", check}};
};

TEST_F(FinalizeBody, TheConferenceRefusesBeforeTheSigningCheckAndASigningRefusalTakesItBack) {
  json no_request = finalize;
  no_request.erase("request_id");
  struct Case {
    const char* label;
    json command;
    const char* refusal;
  };
  // The first four cases stop inside the conference, before the preview function is called. The
  // last two have a valid conference and fail only in the signing check. The order of the cases
  // does not matter, since each must leave no intent behind.
  const Case cases[] = {
      {"no request id", no_request, "Conferência ausente"},
      {"a numeric request id", with(finalize, {{"request_id", 7}}), "Conferência ausente"},
      {"no local check",
       [&] {
         // The lambda makes a copy to erase from, because with() cannot take a member away.
         json c = finalize;
         c.erase("local_check");
         return c;
       }(),
       "Confira os recebimentos bancários antes de concluir"},
      {"another basis", with(finalize, {{"local_check", with(check, {{"bank_expected_basis", "local"}})}}),
       "Conferência bancária inválida"},
      // Past the conference, the signing check: the dry run ran, and nothing of it stays.
      {"a request id that is no UUID", with(finalize, {{"request_id", "abc"}}), "Conferência de caixa inválida"},
      {"no counted amount", with(finalize, {{"counted_cents", nullptr}}), "Conferência de caixa inválida"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(closing(c.command), c.refusal) << c.label;
    EXPECT_EQ(intents(), 0) << c.label;
  }
  // Only the last two cases got as far as the preview, so a count of 2 shows that the conference
  // ran before the signing check and that the first four were stopped earlier.
  EXPECT_EQ(previews, 2);
  // Any other action still meets the signing check alone.
  EXPECT_EQ(closing({{"action", "start"}, {"session_id", session_1}, {"revision", 3}}),
            "Conferência de caixa inválida");

  // A command that passes the check and is refused later (here: no device key) keeps its
  // conference, as one refused after it is sent would.
  EXPECT_EQ(closing(finalize), "Chave existente não localizada; não criar nova identidade");
  // The loop left 0 intents, so this one belongs to the last finalize, whose preview is also the
  // third.
  EXPECT_EQ(intents(), 1);
  EXPECT_EQ(previews, 3);
}

}  // namespace
}  // namespace vexul::cash_closing_bodies_test
