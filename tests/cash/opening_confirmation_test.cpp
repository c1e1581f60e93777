// A sale waiting for the opening of its cash session to be synced.

#include "cash/cash_opening_confirmation.h"

#include "cash/cash_fixture.h"

#include <gtest/gtest.h>

namespace vexul::opening_confirmation_test {
namespace {

using testing::sale_1;
using testing::session_1;
using testing::session_2;
using testing::store_a;

// Checks when a sale has to wait because a cash session it is linked to has an opening that is not
// synced. Each case links the sale to sessions through context rows, adds the operations in the
// given states, and then asks both the single-sale check and the store's list of waiting sales,
// which must agree. A savepoint around each case takes its rows away again.
class OpeningConfirmation : public testing::CashFixture {
 protected:
  void link(const char* session, const char* operation) {
    auto insert = db.prepare("INSERT INTO cash_financial_context VALUES(?1,?2,?3,?4,'{}')");
    insert.bind(1, store_a).bind(2, operation).bind(3, session).bind(4, sale_1);
    insert.run();
  }
  std::optional<std::string> reason() { return cash::cash_opening_confirmation_state(db, store_a, sale_1); }
};

TEST_F(OpeningConfirmation, OnlyAnUnsyncedOpeningOfALinkedSession) {
  struct Case {
    const char* name;
    // A null state means that no "open" operation is added for that session.
    const char* opening_1;  // state of session 1's "open" operation, or none
    const char* opening_2;
    bool linked_2;
    bool waits;
  };
  const Case cases[] = {
      {"no context", nullptr, nullptr, false, false},
      {"opening synced, other operations pending", "synced", nullptr, false, false},
      {"opening pending", "pending", nullptr, false, true},
      {"opening in conflict", "conflict", nullptr, false, true},
      {"opening in error", "error", nullptr, false, true},
      {"two sessions, the second not synced", "synced", "pending", true, true},
      {"two sessions, neither synced", "pending", "conflict", true, true},
      {"an unsynced opening of a session the sale is not in", "synced", "pending", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    db.exec("SAVEPOINT c");
    // The case name decides here: any other text than "no context" links the sale to session_1.
    if (std::string(c.name) != "no context") link(session_1, "0a0a0001-0000-4000-8000-000000000001");
    if (c.linked_2) link(session_2, "0a0a0002-0000-4000-8000-000000000002");
    if (c.opening_1) add_operation("0a0a00a1-0000-4000-8000-000000000001", "open", c.opening_1, session_1);
    if (c.opening_2) add_operation("0a0a00a2-0000-4000-8000-000000000002", "open", c.opening_2, session_2);
    // Pending in all cases, so a case that expects no wait also proves that an unsynced supply
    // does not hold the sale back.
    add_operation("0a0a00b1-0000-4000-8000-000000000001", "supply", "pending", session_1);
    EXPECT_EQ(reason(), c.waits ? std::optional<std::string>(cash::opening_not_confirmed) : std::nullopt);
    // The list of every waiting sale agrees, naming the sale once however many sessions wait.
    EXPECT_EQ(cash::sales_waiting_for_opening(db, store_a),
              c.waits ? std::vector<std::string>{sale_1} : std::vector<std::string>{});
    db.exec("ROLLBACK TO c; RELEASE c;");
  }
  // Spelled out in full because the comparison above uses the constant itself and would follow any
  // change to it.
  EXPECT_EQ(std::string(cash::opening_not_confirmed),
            "Aguardando confirmação da abertura do caixa; confira as dependências no Histórico do Caixa.");
}

}  // namespace
}  // namespace vexul::opening_confirmation_test
