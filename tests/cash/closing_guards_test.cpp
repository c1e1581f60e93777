// The fence and membership guards that every cash write on an existing session runs first.

#include "cash/cash_closing_store.h"

#include "cash/cash_fixture.h"

#include <gtest/gtest.h>

namespace vexul::closing_guards_test {
namespace {

using testing::failure_of;
using testing::session_1;
using testing::store_a;

// The tests compare these texts whole, so any change of wording in the guards has to be repeated
// here.
constexpr const char* frozen_text =
    "O caixa está em conferência de fechamento. Aguarde a confirmação ou o cancelamento da conferência na Central; "
    "sua venda não foi finalizada.";
constexpr const char* closed_text =
    "Este caixa já foi fechado na Central. Sincronize para utilizar a sessão atual; os dados foram preservados.";
constexpr const char* proof_text =
    "Este computador ainda está confirmando participação neste caixa. Conecte à internet e sincronize antes de "
    "operar; nenhum movimento foi gravado.";

class ClosingGuards : public testing::CashFixture {
 protected:
  // Gives the text of the refusal, or an empty string when the guard lets the write pass.
  // membership() below reads the same way.
  std::string fence() {
    return failure_of([&] { cash_closing_store::check_cash_closing_fence(db, store_a, session_1); });
  }
  std::string membership() {
    return failure_of([&] { cash_closing_store::check_cash_membership_proof(db, store_a, session_1); });
  }
  // OR REPLACE lets a test prove the same session twice, as the version cases do with revisions 7
  // and 8, without a key conflict.
  void prove(std::int64_t revision) {
    auto insert = db.prepare("INSERT OR REPLACE INTO cash_membership_proofs VALUES(?1,?2,?3,?4)");
    insert.bind(1, store_a).bind(2, session_1).bind(3, terminal).bind(4, revision);
    insert.run();
  }
};

TEST_F(ClosingGuards, FenceStates) {
  add_session(session_1, "open");
  EXPECT_EQ(fence(), "");
  const std::pair<const char*, const char*> cases[] = {
      {"aborted", ""},
      {"frozen", frozen_text},
      {"closed", closed_text},
  };
  for (const auto& [state, expected] : cases) {
    // Each state starts from an empty table, so the fence just inserted is the only one the guard
    // can find.
    db.exec("DELETE FROM cash_closing_fences");
    auto insert = db.prepare("INSERT INTO cash_closing_fences VALUES(?1,?2,'r',1,1,?3)");
    insert.bind(1, store_a).bind(2, session_1).bind(3, state);
    insert.run();
    EXPECT_EQ(fence(), expected) << state;
  }
  // A fence of another session stands only for that session.
  db.exec("UPDATE cash_closing_fences SET session_id='outra'");
  // The row left over from the loop is the closed one. Moved to 'outra', it no longer blocks
  // session_1.
  EXPECT_EQ(fence(), "");
}

TEST_F(ClosingGuards, MembershipVersionsThatAskForAProof) {
  struct Case {
    const char* version;  // JSON text of cash_membership_version, or null for none
    bool needs_proof;
  };
  // Only the whole number 2 asks for a proof.
  const Case cases[] = {{nullptr, false}, {"1", false},   {"\"2\"", false}, {"null", false}, {"1.5", false},
                        {"2", true},      {"2.0", false}, {"3", false},     {"2.5", false},  {"-2", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version ? c.version : "absent");
    // The proofs must go too: the revision 8 proof left by one case would satisfy the next one
    // before its first check.
    db.exec("DELETE FROM cash_membership_proofs; DELETE FROM cash_sessions;");
    // The version is pasted in as raw JSON text, so "2" in quotes stays a string and 2.0 stays a
    // float. A null pointer leaves the member out altogether.
    const std::string extra = c.version ? std::string(",\"cash_membership_version\":") + c.version : "";
    add_session_text(session_1, "open", 8, "{\"id\":\"" + std::string(session_1) + "\",\"revision\":8" + extra + "}");
    EXPECT_EQ(membership(), c.needs_proof ? proof_text : "");
    // The document stands at revision 8, so for version 2 the refusal remains after a proof at 7
    // and goes away only with the one at 8.
    prove(7);  // an older revision's proof does not count
    EXPECT_EQ(membership(), c.needs_proof ? proof_text : "");
    prove(8);
    EXPECT_EQ(membership(), "");
  }
}

TEST_F(ClosingGuards, MembershipRefusalsOfTheDocument) {
  add_session_text(session_1, "open", 1, "not json");
  EXPECT_EQ(membership(), "Documento de caixa inválido");
  db.exec("DELETE FROM cash_sessions");
  // Version 2 makes the guard go on to the revision, where the string "8" does not count as a
  // number.
  add_session_text(session_1, "open", 1, R"({"cash_membership_version":2,"revision":"8"})");
  EXPECT_EQ(membership(), "Revisão de caixa ausente");
  db.exec("DELETE FROM cash_sessions");
  // With no session row the database's own error comes through, not a text of the guard.
  EXPECT_EQ(membership(), "Query returned no rows");
}

}  // namespace
}  // namespace vexul::closing_guards_test
