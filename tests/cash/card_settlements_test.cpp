// The settlement list of an establishment and the card totals of one cash session, over rows
// written straight into the store's file.

#include "cash/card_settlements.h"

#include "access/terminal_queries.h"

#include "access/access_fixture.h"
#include "support/failure.h"

#include <gtest/gtest.h>

namespace vexul::card_settlements_test {
namespace {

using nlohmann::json;
using testing::store_a;

// Two sessions of the same store. Rows under the second one show whether a query keeps to the
// session it is asked about.
constexpr const char* session_1 = "a1111111-1111-4111-8111-111111111111";
constexpr const char* session_2 = "a2222222-2222-4222-8222-222222222222";

// Starts each test with store_a bound, one open connection and two closed sessions without
// settlements. The helpers write rows by SQL and not through the module, so a test can choose ids,
// days and amounts freely, even ones the module might refuse.
class CardSettlements : public testing::StoreFixture {
 protected:
  void SetUp() override {
    bind(store_a);
    db = open();
    for (const char* session : {session_1, session_2}) {
      auto insert = db.prepare("INSERT INTO cash_sessions VALUES(?1,?2,'t','closed',1,'{}','')");
      insert.bind(1, store_a).bind(2, session);
      insert.run();
    }
  }
  // Writes a settlement tied to one sale. The capture time is the same in each row, so the
  // received day and the id are what can tell two rows apart when the list is sorted.
  void per_sale(const char* id, const char* session, const char* method, std::int64_t gross, std::int64_t net,
                const char* day, const char* sale) {
    auto insert = db.prepare(
        "INSERT INTO card_settlements VALUES(?1,?2,?3,?4,'term',?5,?6,?7,?8,?9,'ref','2026-05-02T10:00:00Z','op',"
        "'cap')");
    insert.bind(1, store_a).bind(2, id).bind(3, sale).bind(4, session).bind(5, method).bind(6, gross).bind(7, net);
    // The fee is derived, not passed: gross 1000 and net 980 store a fee of 20. A test that needs
    // a fee that disagrees with the other two amounts has to write its own INSERT.
    insert.bind(8, gross - net).bind(9, day);
    insert.run();
  }
  // Writes a settlement made at the closing of a session. It has no sale column, and its fixed
  // text 'Fechamento' is what the list later gives as the reference.
  void closing(const char* id, const char* session, const char* method, std::int64_t gross, std::int64_t net,
               const char* day) {
    auto insert = db.prepare(
        "INSERT INTO card_closing_settlements "
        "VALUES(?1,?2,?3,'term',?4,?5,?6,?7,?8,'Fechamento','2026-05-03T10:00:00Z',"
        "'op','Taxas de Maquininha')");
    insert.bind(1, store_a).bind(2, id).bind(3, session).bind(4, method).bind(5, gross).bind(6, net);
    insert.bind(7, gross - net).bind(8, day);
    insert.run();
  }
  sqlite::Connection db;
};

// Rows go in as b, a, z, c so that insertion order cannot pass for the right order. The closing
// row c shares its day with b and a and must sort in among them by id, while z has the highest id
// but an older day and so comes last.
TEST_F(CardSettlements, BothKindsInOneOrder) {
  per_sale("b", session_1, "debit", 1000, 980, "2026-05-02", "sale-1");
  per_sale("a", session_1, "credit", 500, 480, "2026-05-02", "sale-2");
  per_sale("z", session_2, "credit", 100, 100, "2026-04-30", "sale-3");
  closing("c", session_1, "consolidated", 300, 290, "2026-05-02");
  // The outbox row is matched to the settlement by operation = id, here 'b'. The provider is read
  // from command.provider inside the stored intent, since the settlement row has no such column.
  db.exec("INSERT INTO card_settlement_outbox(operation,establishment_id,intent,captured_at) VALUES('b','" +
          std::string(store_a) + "','{\"command\":{\"provider\":\"Stone\"}}','x')");
  const json list = card_settlements::list_card_settlements(db, store_a);
  std::vector<std::string> ids;
  for (const auto& entry : list) ids.push_back(entry["id"]);
  // Newest day first, then id descending across both kinds.
  EXPECT_EQ(ids, (std::vector<std::string>{"c", "b", "a", "z"}));
  EXPECT_EQ(list[1], (json{{"captured_at", "2026-05-02T10:00:00Z"},
                           {"captured_terminal", "cap"},
                           {"fee_cents", 20},
                           {"gross_cents", 1000},
                           {"id", "b"},
                           {"method", "debit"},
                           {"net_cents", 980},
                           {"operator", "op"},
                           {"provider", "Stone"},
                           {"received_on", "2026-05-02"},
                           {"reference", "ref"},
                           {"sale", "sale-1"},
                           {"session", session_1},
                           {"terminal", "term"}}));
  // Entry 2 is "a", which has no outbox row: the provider becomes an empty string and the key
  // stays present.
  EXPECT_EQ(list[2]["provider"], "");
  // A closing settlement takes the shape of a sale's one, with an empty sale and the terminal
  // repeated as captured_terminal. It also carries two keys the other kind lacks: occurred_at,
  // equal to captured_at, and scope.
  EXPECT_EQ(list[0], (json{{"captured_at", "2026-05-03T10:00:00Z"},
                           {"captured_terminal", "term"},
                           {"fee_cents", 10},
                           {"gross_cents", 300},
                           {"id", "c"},
                           {"method", "consolidated"},
                           {"net_cents", 290},
                           {"occurred_at", "2026-05-03T10:00:00Z"},
                           {"operator", "op"},
                           {"provider", ""},
                           {"received_on", "2026-05-02"},
                           {"reference", "Fechamento"},
                           {"sale", ""},
                           {"scope", "operator_confirmed_local_not_server_receipt"},
                           {"session", session_1},
                           {"terminal", "term"}}));
}

TEST_F(CardSettlements, TotalsOfOneSession) {
  // The three amounts of a method without settlements. Credit and debit are reported with these
  // zeros even when the session has no rows, whereas "consolidated" appears once a closing row
  // exists.
  const json zero = {{"gross_cents", 0}, {"fee_cents", 0}, {"net_cents", 0}};
  EXPECT_EQ(
      card_settlements::card_settlement_totals(db, store_a, session_1),
      (json{{"gross_cents", 0}, {"fee_cents", 0}, {"net_cents", 0}, {"methods", {{"credit", zero}, {"debit", zero}}}}));
  // Two debit rows and one closing row belong to session_1. The credit row belongs to session_2
  // and must not leak in, which is why credit stays at zero below.
  per_sale("b", session_1, "debit", 1000, 980, "2026-05-02", "sale-1");
  per_sale("d", session_1, "debit", 400, 390, "2026-05-01", "sale-4");
  per_sale("z", session_2, "credit", 100, 100, "2026-04-30", "sale-3");
  closing("c", session_1, "consolidated", 300, 290, "2026-05-02");
  // Gross is 1000 + 400 + 300 = 1700, fee 20 + 10 + 10 = 40 and net 980 + 390 + 290 = 1660. By
  // method, debit holds 1400, 30 and 1370, and the closing row stands alone under "consolidated".
  EXPECT_EQ(card_settlements::card_settlement_totals(db, store_a, session_1),
            (json{{"gross_cents", 1700},
                  {"fee_cents", 40},
                  {"net_cents", 1660},
                  {"methods",
                   {{"consolidated", {{"gross_cents", 300}, {"fee_cents", 10}, {"net_cents", 290}}},
                    {"credit", zero},
                    {"debit", {{"gross_cents", 1400}, {"fee_cents", 30}, {"net_cents", 1370}}}}}}));
  EXPECT_EQ(card_settlements::card_settlement_totals(db, store_a, session_2)["net_cents"], 100);
  // The session exists under store_a, so asking for it under the other store gives zeros, not an
  // error and not the first store's amounts.
  EXPECT_EQ(card_settlements::card_settlement_totals(db, testing::store_b, session_1)["gross_cents"], 0);
}

// A stored amount of another storage class is the database layer's refusal, not a number made up
// from it: the totals of the session fail with that text.
TEST_F(CardSettlements, AnAmountThatIsNotAnIntegerFailsTheList) {
  // Turns off CHECK enforcement on this connection so that the text below can be stored at all.
  // Integer affinity leaves 'vinte' as text because it does not look like a number.
  db.exec("PRAGMA ignore_check_constraints=ON");
  db.exec("INSERT INTO card_settlements VALUES('" + std::string(store_a) + "','b','sale-1','" + session_1 +
          "','term','debit',1000,980,'vinte','2026-05-02','ref','2026-05-02T10:00:00Z','op','cap')");
  std::string failure;
  try {
    card_settlements::card_settlement_totals(db, store_a, session_1);
  } catch (const sqlite::Error& error) {
    failure = error.what();
  }
  // The index is zero-based and counts the columns of the reading query, not of the table, where
  // the fee is the ninth value. Reordering that query's columns therefore changes this text. If
  // nothing is thrown, the string stays empty and the comparison fails.
  EXPECT_EQ(failure, "Invalid column type Text at index: 6, name: fee_cents");
}

// The totals read the whole settlement list of the store, as the session view is defined: a row
// the list cannot read, of another session too, fails them with the list's own text.
TEST_F(CardSettlements, ARowTheListCannotReadFailsEverySessionsTotals) {
  const std::string store(store_a);
  // Each damage goes into session_2, while the totals are asked for session_1. The first two and
  // the last spoil the settlement row itself; the provider case leaves a good row and spoils its
  // outbox intent.
  const struct {
    const char* name;
    std::string damage;
  } cases[] = {
      {"amount of another class", "INSERT INTO card_settlements VALUES('" + store + "','r','sale-9','" + session_2 +
                                      "','term','debit',10.5,10.5,0,'2026-05-02','ref','x','op','cap')"},
      {"text that is not UTF-8", "INSERT INTO card_settlements VALUES('" + store + "','r','sale-9','" + session_2 +
                                     "','term','debit',10,10,0,'2026-05-02',CAST(X'C328' AS TEXT),'x','op','cap')"},
      {"provider that is a number",
       "INSERT INTO card_settlements VALUES('" + store + "','r','sale-9','" + session_2 +
           "','term','debit',10,10,0,'2026-05-02','ref','x','op','cap');INSERT INTO card_settlement_outbox(operation,"
           "establishment_id,intent,captured_at) VALUES('r','" +
           store + "','{\"command\":{\"provider\":7}}','x')"},
      {"closing amount of another class", "INSERT INTO card_closing_settlements VALUES('" + store + "','r','" +
                                              session_2 +
                                              "','term','debit',X'01',1,0,'2026-05-02','ref','x','op',"
                                              "'Taxas de Maquininha')"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases reuse the ids 'b' and 'r', so each one runs inside its own savepoint and is undone
    // before the next.
    db.exec("SAVEPOINT damaged");
    per_sale("b", session_1, "debit", 1000, 980, "2026-05-02", "sale-1");
    // Enforcement is lifted just for the damaging insert. The setting belongs to the connection
    // and not to the transaction, so rolling back to the savepoint would not restore it; it has to
    // be switched back by hand.
    db.exec("PRAGMA ignore_check_constraints=ON");
    db.exec(c.damage);
    db.exec("PRAGMA ignore_check_constraints=OFF");
    // Gives the text of the sqlite::Error that a read throws, or an empty string when it succeeds.
    // An exception of an unrelated type passes through and fails the test.
    const auto failure = [&](auto&& read) {
      try {
        read();
      } catch (const sqlite::Error& error) {
        return std::string(error.what());
      }
      return std::string();
    };
    const std::string listed = failure([&] { card_settlements::list_card_settlements(db, store_a); });
    // Without this check, two reads that both succeed would compare as equal empty strings and the
    // case would pass without testing anything.
    EXPECT_FALSE(listed.empty());
    EXPECT_EQ(failure([&] { card_settlements::card_settlement_totals(db, store_a, session_1); }), listed);
    // ROLLBACK TO undoes the rows but keeps the savepoint open; RELEASE then closes it, so
    // savepoints do not pile up over the loop.
    db.exec("ROLLBACK TO damaged");
    db.exec("RELEASE damaged");
  }
}

// The session's amounts are added in the list's order, newest day first: an overflow there fails
// the totals even where another order would have come back into range.
TEST_F(CardSettlements, AnOverflowInTheListsOrderFailsTheTotals) {
  db.exec("PRAGMA ignore_check_constraints=ON");
  // The first amount is the largest 64-bit integer. In list order the second row adds 1 and leaves
  // the range at once. Taking c before b would give the maximum minus 1 and then the maximum
  // again, which fits, so the failure proves the order of the additions.
  per_sale("a", session_1, "debit", 9223372036854775807, 0, "2026-05-03", "sale-1");
  per_sale("b", session_1, "debit", 1, 0, "2026-05-02", "sale-2");
  per_sale("c", session_1, "debit", -1, 0, "2026-05-01", "sale-3");
  std::string failure;
  try {
    // The overflow is raised as a Failure, unlike the unreadable rows above, which surface as
    // sqlite::Error.
    card_settlements::card_settlement_totals(db, store_a, session_1);
  } catch (const Failure& error) {
    failure = error.what();
  }
  EXPECT_EQ(failure, "Total acima do limite");
}

// The totals a connection keeps follow every write to the settlements and to their outbox, by
// another connection or undone on its own: after each, they are what a new connection reads.
TEST_F(CardSettlements, KeptTotalsFollowEveryWriteWhoeverMakesIt) {
  const std::string store(store_a);
  // Turns either outcome, totals or refusal, into one string, so two connections can be compared
  // even when both refuse.
  const auto totals = [&](sqlite::Connection& connection) {
    try {
      return card_settlements::card_settlement_totals(connection, store_a, session_1).dump();
    } catch (const std::exception& error) {
      return std::string("refused: ") + error.what();
    }
  };
  // Reads through the connection that has kept its totals. It does not catch a refusal, so it is
  // used just in states where the totals can be read.
  const auto gross = [&](std::int64_t cents) {
    return card_settlements::card_settlement_totals(db, store_a, session_1)["gross_cents"] == cents;
  };
  per_sale("b", session_1, "debit", 1000, 980, "2026-05-02", "sale-1");
  EXPECT_TRUE(gross(1000));
  // A settlement written and undone on the connection itself.
  db.exec("SAVEPOINT undone");
  per_sale("f", session_1, "debit", 7, 7, "2026-05-02", "sale-4");
  EXPECT_TRUE(gross(1007));
  db.exec("ROLLBACK TO undone");
  db.exec("RELEASE undone");
  EXPECT_TRUE(gross(1000));
  // Opened after db has already read its totals, so the writes below change the file behind a
  // connection that has something to keep.
  auto other = open();
  // The steps build on each other: 1000 + 500 = 1500, then + 300 = 1800, then a refusal, then 1800
  // again once the bad provider is deleted. The last step leaves a row that cannot be read, so any
  // step added after it would be refused too.
  const struct {
    const char* name;
    std::string sql;         // run on the other connection
    std::int64_t gross = 0;  // the session's gross after it; 0 where the totals are refused
  } writes[] = {
      {"a settlement of the session",
       "INSERT INTO card_settlements VALUES('" + store + "','c','sale-2','" + session_1 +
           "','term','credit',500,480,20,'2026-05-01','ref','x','op','cap')",
       1500},
      {"a closing settlement of the session",
       "INSERT INTO card_closing_settlements VALUES('" + store + "','d','" + session_1 +
           "','term','consolidated',300,290,10,'2026-05-02','ref','x','op','Taxas de Maquininha')",
       1800},
      {"a provider the list cannot read",
       "INSERT INTO card_settlement_outbox(operation,establishment_id,intent,captured_at) VALUES('c','" + store +
           "','{\"command\":{\"provider\":7}}','x')"},
      {"that provider gone", "DELETE FROM card_settlement_outbox WHERE operation='c'", 1800},
      {"a settlement of another session the list cannot read",
       "PRAGMA ignore_check_constraints=ON;INSERT INTO card_settlements VALUES('" + store + "','e','sale-3','" +
           session_2 + "','term','debit',10.5,10.5,0,'2026-05-02','ref','x','op','cap')"},
  };
  for (const auto& write : writes) {
    SCOPED_TRACE(write.name);
    other.exec(write.sql);
    // A connection opened after the write has no earlier totals to fall back on, which makes its
    // answer the reference for the older connection.
    auto fresh = open();
    EXPECT_EQ(totals(db), totals(fresh));
    if (write.gross != 0) {
      EXPECT_TRUE(gross(write.gross));
    } else {
      // Tests that the string starts with the prefix. The equality above has already checked that
      // both connections refuse with the same text.
      EXPECT_EQ(totals(db).rfind("refused: ", 0), 0u);
    }
  }
}

}  // namespace
}  // namespace vexul::card_settlements_test
