// What the sale pushes ask the cash journal: whether a sale's cash work has reached the cloud, its
// financial context, and the review of its session when the cloud refuses the sale.

#include "cash/cash_journal.h"

#include "cash/cash_fixture.h"

#include <gtest/gtest.h>

#include <functional>

namespace vexul::cash_journal_sales_test {
namespace {

using nlohmann::json;
using testing::failure_of;
using testing::sale_1;
using testing::session_1;
using testing::session_2;
using testing::store_a;

// Writes cash rows straight into a bound store, asks the journal about one sale and compares the
// answer or the refusal text. The link between sale and session is the row in
// cash_financial_context: its JSON names the session and may name a closing operation, and both
// are then matched against cash_operations. Both tests run a table of cases on one connection, so
// the rows a case leaves behind are reset before the next one is checked.
constexpr const char* open_1 = "0c0c0001-0000-4000-8000-000000000001";
constexpr const char* open_2 = "0c0c0002-0000-4000-8000-000000000002";
constexpr const char* close_1 = "0c0c00c1-0000-4000-8000-000000000001";

class CashJournalSales : public testing::CashFixture {
 protected:
  // The base SetUp goes first: it opens the store and reads the terminal id that add_session
  // writes into the rows.
  void SetUp() override {
    CashFixture::SetUp();
    add_session(session_1, "open");
    add_session(session_2, "closed");
  }
  // OR REPLACE lets a test set the context again without deleting it. The session column is bound
  // apart from the JSON, so a malformed context still sits in a row that names a session.
  void set_context(const std::string& context, const char* session = session_1) {
    auto insert = db.prepare("INSERT OR REPLACE INTO cash_financial_context VALUES(?1,?2,?3,?2,?4)");
    insert.bind(1, store_a).bind(2, sale_1).bind(3, session).bind(4, context);
    insert.run();
  }
  // Folds three outcomes into one string, so that the case table can hold them side by side:
  // ready, waits, or the text of the failure, which takes precedence.
  std::string ready() {
    std::string answer;
    const std::string refusal =
        failure_of([&] { answer = cash::cash_dependencies_synced(db, store_a, sale_1) ? "ready" : "waits"; });
    return refusal.empty() ? answer : refusal;
  }
};

// The two lookups treat a missing row differently: a session with no opening in the journal does
// not hold the sale back, while a named closing that the journal does not have makes it wait.
TEST_F(CashJournalSales, ASaleWaitsForItsSessionsOpeningsAndTheClosingItsContextNames) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    const char* answer;
  };
  const json plain = {{"session_id", session_1}, {"after_close_operation", nullptr}};
  const std::vector<Case> cases = {
      {"no context: depends on nothing", [] {}, "ready"},
      {"no opening in the journal: opened elsewhere", [&] { set_context(plain.dump()); }, "ready"},
      {"opening synced",
       [&] {
         set_context(plain.dump());
         add_operation(open_1, "open", "synced", session_1);
       },
       "ready"},
      {"opening pending",
       [&] {
         set_context(plain.dump());
         add_operation(open_1, "open", "pending", session_1);
       },
       "waits"},
      {"a second opening of the session still pending, the first synced",
       [&] {
         set_context(plain.dump());
         add_operation(open_1, "open", "synced", session_1);
         add_operation(open_2, "open", "pending", session_1);
       },
       "waits"},
      {"another session's pending opening plays no part",
       [&] {
         set_context(plain.dump());
         add_operation(open_1, "open", "pending", session_2);
       },
       "ready"},
      {"the named closing synced",
       [&] {
         set_context(json{{"session_id", session_2}, {"after_close_operation", close_1}}.dump(), session_2);
         add_operation(close_1, "close", "synced", session_2);
       },
       "ready"},
      {"the named closing pending, the opening synced",
       [&] {
         set_context(json{{"session_id", session_2}, {"after_close_operation", close_1}}.dump(), session_2);
         add_operation(open_1, "open", "synced", session_2);
         // The opening is synced here, so the wait can come only from the closing.
         add_operation(close_1, "close", "pending", session_2);
       },
       "waits"},
      {"the named closing unknown",
       [&] {
         set_context(json{{"session_id", session_2}, {"after_close_operation", close_1}}.dump(), session_2);
       },
       "waits"},
      {"a closing that is not text names none",
       [&] {
         // The number 7 is read as no closing rather than refused, unlike a session_id that is not
         // text.
         set_context(json{{"session_id", session_1}, {"after_close_operation", 7}}.dump());
       },
       "ready"},
      {"context without a text session", [&] { set_context(R"({"session_id":1})"); }, "Campo inválido: session_id"},
      {"context that is not JSON", [&] { set_context("{session"); }, "Vínculo inválido"},
  };
  for (const auto& c : cases) {
    // Cases reuse open_1 and close_1, so a row left by one could decide the answer of the next.
    db.exec("DELETE FROM cash_financial_context; DELETE FROM cash_operations;");
    c.arrange();
    EXPECT_EQ(ready(), c.answer) << c.name;
  }
}

TEST_F(CashJournalSales, TheContextTravelsUnchangedAndARefusedSaleHoldsItsSessionInReview) {
  EXPECT_FALSE(cash::read_cash_financial_context(db, store_a, sale_1));
  set_context(R"({"session_id":"a1111111-1111-4111-8111-111111111111","x":[1,2.5]})");
  EXPECT_EQ(cash::read_cash_financial_context(db, store_a, sale_1),
            json::parse(R"({"session_id":"a1111111-1111-4111-8111-111111111111","x":[1,2.5]})"));

  struct Case {
    const char* name;
    json answer;
    const char* session;  // status:reason of session 1 afterwards
  };
  // Just conflict and error, as text, lead to a review. The code becomes the reason when it has
  // the plain form and at most 80 characters; otherwise the reason falls back to
  // financial_conflict, so 81 letters give the fallback and 80 are kept whole.
  const std::vector<Case> cases = {
      {"accepted", {{"status", "accepted"}, {"code", "x"}}, "open:"},
      {"a status that is not text", {{"status", 1}}, "open:"},
      {"not an object", json::array({"conflict"}), "open:"},
      {"conflict with a code", {{"status", "conflict"}, {"code", "stock_conflict"}}, "review:stock_conflict"},
      {"error without a code", {{"status", "error"}}, "review:financial_conflict"},
      {"a code that is not text", {{"status", "error"}, {"code", 7}}, "review:financial_conflict"},
      {"a code outside the plain form",
       {{"status", "conflict"}, {"code", "Stock Conflict; DROP"}},
       "review:financial_conflict"},
      {"a code of 81 characters",
       {{"status", "conflict"}, {"code", std::string(81, 'a')}},
       "review:financial_conflict"},
      {"a code of 80 characters",
       {{"status", "conflict"}, {"code", std::string(80, 'a')}},
       "review:aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},
  };
  for (const auto& c : cases) {
    // Undoes the review a previous case may have set. The context written above stays, and links
    // sale_1 to session 1 throughout.
    db.exec("UPDATE cash_sessions SET status=CASE id WHEN '" + std::string(session_1) +
            "' THEN 'open' ELSE 'closed' END,review_reason=''");
    cash::flag_cash_review_on_rejection(db, store_a, sale_1, c.answer);
    EXPECT_EQ(text("SELECT status||':'||review_reason FROM cash_sessions WHERE id='" + std::string(session_1) + "'"),
              c.session)
        << c.name;
    EXPECT_EQ(text("SELECT status FROM cash_sessions WHERE id='" + std::string(session_2) + "'"), "closed") << c.name;
  }

  // A sale without a context holds no session in review.
  cash::flag_cash_review_on_rejection(db, store_a, "5a1e0009-0000-4000-8000-000000000009",
                                      {{"status", "conflict"}, {"code", "x"}});
  // The one session counted is session 1, still in review from the last case.
  EXPECT_EQ(count("SELECT count(*) FROM cash_sessions WHERE status='review'"), 1);
}

}  // namespace
}  // namespace vexul::cash_journal_sales_test
