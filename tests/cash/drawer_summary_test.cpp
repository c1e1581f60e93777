// The drawer summary of a session from its movements: what each kind counts, and where the sums
// leave the 64-bit range.

#include "cash/drawer_summary.h"

#include "cash/cash_fixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace vexul::drawer_summary_test {
namespace {

using nlohmann::json;
using testing::failure_of;
using testing::session_1;

// Feeds movement rows to compute_drawer_summary and compares the JSON it returns, or the text of
// its refusal. The table test rebuilds session_1 for each entry: run() numbers and dates the rows,
// and the answer is held against zeros() with the expected figures laid over it. The last test
// instead keeps one connection through a chain of writes, made by itself and by a second
// connection on the same file, and compares its answer after each step with that of a newly opened
// connection. Those steps build on one another, so their order is part of the test.
struct Row {
  const char* kind;
  const char* components;
  bool sale = false;
  bool mixed = false;
};

// Pairs the rows of one session with a full summary or a refusal. `failure` must not be null,
// because the loop reads its first character; an empty text means that `expected` decides.
struct Case {
  const char* name;
  std::vector<Row> rows;
  json expected;        // members compared; all of them when `failure` is empty
  const char* failure;  // the refusal, when one is expected
};

// Builds a complete summary from the figures that differ from zero, so a comparison also catches a
// figure that should have stayed at 0. With supply_cents and cash_cents given as 100, the other
// eight members keep their zero or, for receipts, the empty object.
json zeros(json over = json::object()) {
  json out = {{"advance_cents", 0},         {"cash_cents", 0},      {"mixed_count", 0}, {"opening_cents", 0},
              {"receipts", json::object()}, {"received_cents", 0},  {"sale_count", 0},  {"sales_cents", 0},
              {"supply_cents", 0},          {"withdrawal_cents", 0}};
  // Members are replaced whole, not merged, so a case that expects receipts has to list all its
  // methods.
  for (auto it = over.begin(); it != over.end(); ++it) out[it.key()] = it.value();
  return out;
}

class DrawerSummary : public testing::CashFixture {
 protected:
  // Creates session_1 itself, so the caller must not have added it before; rows of other sessions
  // may already be there.
  json run(const std::vector<Row>& rows) {
    add_session(session_1, "open");
    int n = 0;
    for (const auto& row : rows) {
      ++n;
      char id[48];
      std::snprintf(id, sizeof id, "0c000000-0000-4000-8000-%012d", n);
      char at[32];
      // Ids and times rise together with n, which makes the listed order the time order: row 1 is
      // at 10:01 and row 2 at 10:02. As n fills the minutes, a case has room for 59 rows before
      // the time stops being valid.
      std::snprintf(at, sizeof at, "2026-05-01T10:%02d:00Z", n);
      add_movement(session_1, id, row.kind, row.components, at,
                   row.sale ? std::optional<std::string>(testing::sale_1) : std::nullopt, row.mixed);
    }
    return cash::compute_drawer_summary(db, testing::store_a, session_1);
  }
};

TEST_F(DrawerSummary, KindsAndTheirFigures) {
  // Cash is the float plus supplies, less withdrawals: 10000 + 5000 - 2000 = 13000, the withdrawal
  // being stored negative and reported positive. In "sales figure" the receipts add up to
  // 9223372036854775807 (pix, plus 1 debit, less 1 cash), but taking out the advance of -1 leaves
  // sales one past the 64-bit range.
  const Case cases[] = {
      {"no movements", {}, zeros(), ""},
      {"float only", {{"open", R"({"cash":10000})"}}, zeros({{"opening_cents", 10000}, {"cash_cents", 10000}}), ""},
      {"supply and withdrawal",
       {{"open", R"({"cash":10000})"}, {"supply", R"({"cash":5000})"}, {"withdrawal", R"({"cash":-2000})"}},
       zeros({{"opening_cents", 10000}, {"supply_cents", 5000}, {"withdrawal_cents", 2000}, {"cash_cents", 13000}}),
       ""},
      {"mixed sale then its cancel",
       {{"sale", R"({"cash":1500,"pix":500})", true, true}, {"cancel", R"({"cash":-1500})"}},
       zeros({{"receipts", {{"cash", 0}, {"pix", 500}}},
              {"received_cents", 500},
              {"sales_cents", 500},
              {"sale_count", 0},
              {"mixed_count", 1}}),
       ""},
      {"a sale counts once with a sale id",
       {{"sale", R"({"cash":1500,"pix":500})", true, true}},
       zeros({{"receipts", {{"cash", 1500}, {"pix", 500}}},
              {"received_cents", 2000},
              {"sales_cents", 2000},
              {"sale_count", 1},
              {"mixed_count", 1},
              {"cash_cents", 1500}}),
       ""},
      {"order advance is received but not sold",
       {{"order_advance", R"({"pix":3000})"}, {"order_refund", R"({"cash":-500})"}},
       zeros({{"advance_cents", 2500},
              {"receipts", {{"cash", -500}, {"pix", 3000}}},
              {"received_cents", 2500},
              {"cash_cents", -500}}),
       ""},
      {"sale without id and edit",
       {{"sale", R"({"debit":700})"}, {"edit", R"({"debit":100})"}},
       zeros({{"receipts", {{"debit", 800}}}, {"received_cents", 800}, {"sales_cents", 800}}),
       ""},
      {"only the cash of an open movement", {{"open", R"({"pix":100})"}}, zeros(), ""},
      {"empty components", {{"supply", "{}"}}, zeros(), ""},
      // The float is the last open movement in ledger order, whatever the rows' storage order.
      {"last float wins",
       {{"open", R"({"cash":100})"}, {"open", R"({"cash":250})"}},
       zeros({{"opening_cents", 250}, {"cash_cents", 250}}),
       ""},
      {"fraction", {{"supply", R"({"cash":1.5})"}}, {}, "Componente financeiro inválido"},
      {"text", {{"sale", R"({"cash":"10"})"}}, {}, "Componente financeiro inválido"},
      {"array", {{"open", "[]"}}, {}, "Componente financeiro inválido"},
      {"supply sum",
       {{"supply", R"({"cash":9223372036854775807})"}, {"supply", R"({"cash":1})"}},
       {},
       "Saldo acima do limite"},
      {"withdrawal sum",
       {{"withdrawal", R"({"cash":-9223372036854775807})"}, {"withdrawal", R"({"cash":-2})"}},
       {},
       "Saldo acima do limite"},
      {"receipts sum",
       {{"sale", R"({"pix":9223372036854775807})"}, {"edit", R"({"pix":1})"}},
       {},
       "Saldo acima do limite"},
      {"all receipts", {{"sale", R"({"pix":9223372036854775807,"debit":1})"}}, {}, "Total acima do limite"},
      {"expected cash",
       {{"open", R"({"cash":9223372036854775807})"}, {"supply", R"({"cash":1})"}},
       {},
       "Dinheiro acima do limite"},
      // Unchecked in a plain reading; refused here like every other sum.
      {"advance sum",
       {{"order_advance", R"({"pix":9223372036854775807})"}, {"order_refund", R"({"pix":-1,"cash":2})"}},
       {},
       "Total acima do limite"},
      {"sales figure",
       {{"sale", R"({"pix":9223372036854775807})"}, {"sale", R"({"debit":1})"}, {"order_refund", R"({"cash":-1})"}},
       {},
       "Total acima do limite"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // run() adds session_1 and starts its ids at 1 again, so what the former case left has to go
    // first.
    db.exec("DELETE FROM cash_movements; DELETE FROM cash_sessions;");
    if (*c.failure) {
      EXPECT_EQ(failure_of([&] { run(c.rows); }), c.failure);
    } else {
      EXPECT_EQ(run(c.rows), c.expected);
    }
  }
}

// Another session's movements and another store's never count.
TEST_F(DrawerSummary, ReadsOnlyItsOwnSession) {
  add_session(testing::session_2, "closed", 1, "2026-04-01T10:00:00Z");
  add_movement(testing::session_2, "0d000000-0000-4000-8000-000000000001", "supply", R"({"cash":900})");
  EXPECT_EQ(run({{"supply", R"({"cash":100})"}}), zeros({{"supply_cents", 100}, {"cash_cents", 100}}));
  // A store asking for a session that is not its own gets zeros, not a refusal.
  EXPECT_EQ(cash::compute_drawer_summary(db, testing::store_b, session_1), zeros());
}

// The summary a connection keeps between reads answers as a fresh reading of the session does,
// whatever was written between two reads and by whom: its own writes and another client's, writes
// undone (and the same ids written again), rows rewritten, removed, replaced and renumbered.
TEST_F(DrawerSummary, TheKeptSummaryAnswersAsAFreshReadingThroughEveryWrite) {
  // A second connection can share the data only if the database lives in a file, so the fixture's
  // database must not be in memory.
  const std::string file = sqlite3_db_filename(db.handle(), "main");
  auto plain = sqlite::Connection::open(file);
  // Takes the connection as a parameter, so a step chooses whether the reading connection or the
  // other client does the write.
  const auto write = [&](sqlite::Connection& to, int n, const char* kind, const char* components,
                         const char* at = "2026-05-01T11:00:00Z", const char* session = session_1) {
    // The number ends the id, and later steps pick rows by that last digit: '%2' finds movement 2
    // alone, while 10 ends in 0 and stays clear of them.
    char id[48];
    std::snprintf(id, sizeof id, "0e000000-0000-4000-8000-%012d", n);
    // ?2 appears twice because the movement id also serves as its operation id.
    to.prepare("INSERT INTO cash_movements VALUES(?1,?2,?3,?2,?4,?5,?6,?7,'',?8,NULL,0)")
        .bind_all(testing::store_a, id, session, terminal, testing::operator_1, kind, at, components)
        .run();
  };
  // Turns a refusal into a JSON string, so that two connections can also be compared on how they
  // refuse.
  const auto summary = [&](sqlite::Connection& of) {
    json answer;
    const auto failure = failure_of([&] { answer = cash::compute_drawer_summary(of, testing::store_a, session_1); });
    return failure.empty() ? answer : json(failure);
  };
  add_session(session_1, "open");
  add_session(testing::session_2, "closed", 1, "2026-04-01T10:00:00Z");
  struct Step {
    const char* name;
    std::function<void()> write;
  };
  // Nothing is reset between steps. The float shows it: 100 at 11:00 stays the last one when 999
  // is added at 09:00, and gives way to 60 at 12:00. At the end debit 1, left by the rewritten
  // sale, and pix 9223372036854775807 together pass the range, so the last step compares refusals.
  const Step steps[] = {
      {"nothing yet", [] {}},
      {"the float", [&] { write(db, 1, "open", R"({"cash":100})"); }},
      {"a sale", [&] { write(db, 2, "sale", R"({"cash":500,"pix":20})"); }},
      {"another client's supply", [&] { write(plain, 3, "supply", R"({"cash":200})"); }},
      {"another session's and another store's",
       [&] {
         write(plain, 4, "supply", R"({"cash":7})", "2026-05-01T11:00:00Z", testing::session_2);
         // Copies movement 3 with the same ids and session, so that the store alone tells the two
         // rows apart.
         plain.exec("INSERT INTO cash_movements SELECT '" + std::string(testing::store_b) +
                    "',id,session_id,operation_id,terminal_id,operator_id,kind,occurred_at,description,components,"
                    "sale_id,mixed FROM cash_movements WHERE id LIKE '%3'");
       }},
      {"a sale read, undone to a savepoint, and the same id written again",
       [&] {
         db.exec("SAVEPOINT s");
         write(db, 5, "sale", R"({"cash":300})");
         // The answer is dropped on purpose: reading here lets the kept summary take in the 300
         // that the rollback then undoes.
         summary(db);
         db.exec("ROLLBACK TO s");
         // ROLLBACK TO leaves the savepoint open. Without the release the next write would stay
         // uncommitted, unseen by the fresh connection and in the way of the other client's
         // writes.
         db.exec("RELEASE s");
         write(db, 5, "sale", R"({"pix":900})");
       }},
      {"a transaction read and rolled back",
       [&] {
         db.exec("BEGIN");
         write(db, 6, "withdrawal", R"({"cash":-50})");
         summary(db);
         db.exec("ROLLBACK");
       }},
      {"a movement rewritten",
       [&] { plain.exec("UPDATE cash_movements SET components='{\"debit\":1}' WHERE id LIKE '%2'"); }},
      {"a movement removed", [&] { plain.exec("DELETE FROM cash_movements WHERE id LIKE '%3'"); }},
      {"a movement replaced",
       [&] {
         // REPLACE deletes the old row and inserts a new one under the same id, so movement 5
         // turns from a pix sale of 900 into a supply of 40.
         plain.exec(
             "INSERT OR REPLACE INTO cash_movements SELECT establishment_id,id,"
             "session_id,operation_id,terminal_id,operator_id,'supply',occurred_at,"
             "description,'{\"cash\":40}',sale_id,mixed FROM cash_movements WHERE "
             "id LIKE '%5'");
       }},
      {"the rows numbered again", [&] { plain.exec("VACUUM"); }},
      {"a float earlier in the ledger", [&] { write(db, 7, "open", R"({"cash":999})", "2026-05-01T09:00:00Z"); }},
      {"a float later in the ledger", [&] { write(plain, 8, "open", R"({"cash":60})", "2026-05-01T12:00:00Z"); }},
      {"a movement that cannot be read", [&] { write(plain, 9, "sale", R"({"cash":"1"})"); }},
      {"and the session once it is gone", [&] { plain.exec("DELETE FROM cash_movements WHERE id LIKE '%9'"); }},
      {"sums out of range", [&] { write(db, 10, "sale", R"({"pix":9223372036854775807})"); }},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    step.write();
    // Opened anew for each step, so it has no summary kept from an earlier read.
    auto fresh = sqlite::Connection::open(file);
    EXPECT_EQ(summary(db), summary(fresh));
  }
}

}  // namespace
}  // namespace vexul::drawer_summary_test
