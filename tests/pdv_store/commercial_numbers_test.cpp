// Commercial numbers: a page stored or verified whole, the refusals that keep none of it, and the
// numbers step of the sync run against the loopback cloud.

#include "pdv_store/commercial_numbers.h"

#include "cloud/cloud_rpc.h"
#include "support/uuid.h"

#include "access/access_fixture.h"
#include "fakes/fake_cloud.h"
#include "fakes/fake_numbers.h"

#include <gtest/gtest.h>

namespace vexul::commercial_numbers_test {
namespace {

using cloud_rows::NumberRow;
using testing::failure_of;
using testing::store_a;
using testing::store_b;

// Puts n, padded with zeros to twelve digits, at the end of a fixed prefix, so doc(200) ends in
// 000000000200 and the ids sort as text in the order of n, which the cursor tests need. The buffer
// takes the 36 characters of the id and the terminator.
std::string doc(int n) {
  char text[37];
  std::snprintf(text, sizeof text, "d0000000-0000-4000-8000-%012d", n);
  return text;
}

// Tests write through store(), which gives a refusal as its message, and look at the result
// through table(), which puts all stored rows on one line. Comparing both shows the answer and
// what it left in the database.
class CommercialNumbers : public testing::StoreFixture {
 protected:
  void SetUp() override {
    bind(store_a);
    db = open();
  }
  // An empty result means that the page was accepted. Inside the body the parameter hides the
  // method of the same name, so the lambda passes on the establishment id.
  std::string store(std::string_view kind, std::vector<NumberRow> rows, const char* store = store_a) {
    return failure_of([&] { commercial_numbers::store_commercial_numbers(db, store, kind, rows); });
  }
  // Rows print as kind:last character of the id=number, sorted by establishment first. The
  // establishment itself is not printed, so equal rows of two stores look the same and differ just
  // by their place in the line.
  std::string table() {
    auto rows = db.prepare(
        "SELECT group_concat(entity_kind||':'||substr(entity_id,36)||'='||number,' ') FROM (SELECT * FROM "
        "commercial_numbers ORDER BY establishment_id,entity_kind,entity_id)");
    // An aggregate without GROUP BY gives one row even for an empty table, so step() succeeds
    // there too and the column is NULL; the tests compare that case with an empty string.
    return rows.step() ? rows.column_text(0) : "";
  }
  sqlite::Connection db;
};

TEST_F(CommercialNumbers, APageIsStoredWholeOrNotAtAll) {
  // The second number is 2^53 - 1, the highest one accepted; the case with 2^53 below is refused.
  EXPECT_EQ(store("sale", {{doc(1), 1}, {doc(2), 9'007'199'254'740'991}}), "");
  EXPECT_EQ(store("sale", {{doc(1), 1}}), "");   // the same again changes nothing
  EXPECT_EQ(store("order", {{doc(1), 1}}), "");  // a sale and an order may share a number
  EXPECT_EQ(store("sale", {{doc(1), 1}}, store_b), "");
  const std::string stored = table();
  // The first three entries are store_a's, with order before sale; the last sale:1=1 is the row of
  // store_b, which may use the same document and number.
  EXPECT_EQ(stored, "order:1=1 sale:1=1 sale:2=9007199254740991 sale:1=1");

  struct Case {
    const char* name;
    const char* kind;
    std::vector<NumberRow> rows;
    const char* refusal;
  };
  // Where a page has two rows, the first, doc(3) with number 3, would be accepted alone. A store
  // that wrote row by row before checking the rest would leave sale:3=3 behind and fail the
  // comparison with the table.
  const std::vector<Case> cases = {
      {"a quote", "quote", {{doc(3), 3}}, "Tipo de numeração inválido"},
      {"id not a UUID", "sale", {{doc(3), 3}, {"x", 4}}, "Identidade de numeração inválida"},
      {"number 0", "sale", {{doc(3), 3}, {doc(4), 0}}, "Número comercial inválido"},
      {"negative number", "sale", {{doc(3), -1}}, "Número comercial inválido"},
      {"number 2^53", "sale", {{doc(3), 3}, {doc(4), 9'007'199'254'740'992}}, "Número comercial inválido"},
      {"another number for a stored document", "sale", {{doc(3), 3}, {doc(1), 5}}, "Número comercial divergente"},
      {"a number another document holds", "sale", {{doc(3), 3}, {doc(4), 1}}, "Colisão de número comercial"},
  };
  // The cases share one database without a reset, which works because a refused page must leave
  // the table exactly as it was.
  for (const auto& c : cases) {
    EXPECT_EQ(store(c.kind, c.rows), c.refusal) << c.name;
    EXPECT_EQ(table(), stored) << c.name;
  }
  EXPECT_EQ(commercial_numbers::read_commercial_number(db, store_a, "sale", doc(2)), 9'007'199'254'740'991);
  // Reading a kind that cannot be stored gives no number; it is not refused as it is when storing.
  EXPECT_EQ(commercial_numbers::read_commercial_number(db, store_a, "quote", doc(1)), std::nullopt);
}

// Tests change the fields and then call pull(), which builds a new step from their present values.
// Members are initialised in the order declared, so the fake cloud must stay above the numbering
// and the connection that are made from it.
class NumbersStep : public CommercialNumbers {
 protected:
  testing::FakeCloud cloud;
  testing::FakeNumbering numbering{cloud};
  cloud_rpc::CloudConnection connection = cloud_rpc::open_cloud_connection(cloud.settings(), "token");
  database_gate::DatabaseGate gate;
  local_session::LocalSession snapshot;
  // Adds up over all pulls of one test; pull() does not reset it.
  int pages_stored = 0;
  std::function<void()> between_pages;

  // The base goes first because it binds the store and opens the database. The session installed
  // after that becomes the snapshot which the step compares with the current session.
  void SetUp() override {
    CommercialNumbers::SetUp();
    snapshot = install(store_a, testing::operator_1, false);
  }
  std::string pull() {
    const commercial_numbers::NumbersStep step{.db = db,
                                               .gate = gate,
                                               .sessions = sessions,
                                               .snapshot = snapshot,
                                               .store = store_a,
                                               .call_cloud =
                                                   [&](std::string_view procedure, nlohmann::json parameters) {
                                                     // Requests go through the real RPC call to the
                                                     // loopback cloud, so a test can check the bodies
                                                     // that arrived there.
                                                     return cloud_rpc::call_cloud_rpc_json(connection, procedure,
                                                                                           parameters);
                                                   },
                                               .between_pages = between_pages,
                                               .page_stored = [&] { ++pages_stored; }};
    return failure_of([&] { commercial_numbers::pull_commercial_numbers(step); });
  }
};

TEST_F(NumbersStep, PullsEveryPageOfBothKindsFromTheZeroCursor) {
  // Exactly as many sales as the _limit of 200 checked below: the page is full, so the step cannot
  // tell that it was the last one. The single order makes a short page, which ends its kind after
  // one call.
  for (int n = 1; n <= 200; ++n) numbering.number("sale", doc(n), n);
  numbering.number("order", doc(7), 1);
  EXPECT_EQ(pull(), "");
  // A full page of 200 asks for the next one, which comes back empty without a progress report.
  EXPECT_EQ(numbering.page_calls("sale"), 2);
  EXPECT_EQ(numbering.page_calls("order"), 1);
  // One report for the 200 sales and one for the order; the empty third page is not counted.
  EXPECT_EQ(pages_stored, 2);
  EXPECT_EQ(commercial_numbers::read_commercial_number(db, store_a, "sale", doc(200)), 200);
  EXPECT_EQ(commercial_numbers::read_commercial_number(db, store_a, "order", doc(7)), 1);

  const auto requests = cloud.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(
      requests[0].json_body(),
      (nlohmann::json{{"_store", store_a}, {"_kind", "sale"}, {"_after", std::string(uuid::nil)}, {"_limit", 200}}));
  // The next page starts after the last id of the page before, here doc(200).
  EXPECT_EQ(requests[1].json_body()["_after"], doc(200));
  EXPECT_EQ(requests[2].json_body()["_kind"], "order");

  // Every run reads the whole numbering again; a stored number that changed stops the run.
  numbering.number("sale", doc(5), 99);
  EXPECT_EQ(pull(), "Número comercial divergente");
}

// Sales are pulled before orders, so a bad order page arrives when the sale is already stored. The
// sale stays, nothing of the order page is kept, and the next case stores the same sale again
// without a change.
TEST_F(NumbersStep, BadPagesEndTheRunAndKeepWhatWasStoredBefore) {
  numbering.number("sale", doc(1), 1);
  numbering.number("order", doc(1), 1);
  struct Case {
    const char* name;
    testing::FakeReply order_page;
    const char* refusal;
  };
  const std::vector<Case> cases = {
      {"an object", testing::FakeReply::json({{"id", doc(2)}, {"number", 2}}), "Numeração comercial inválida"},
      {"a row without number", testing::FakeReply::json({{{"id", doc(2)}}}), "Numeração comercial inválida"},
      {"ids going down", testing::FakeReply::json({{{"id", doc(3)}, {"number", 3}}, {{"id", doc(2)}, {"number", 2}}}),
       "Cursor de numeração inválido"},
      {"the zero id first", testing::FakeReply::json({{{"id", std::string(uuid::nil)}, {"number", 3}}}),
       "Cursor de numeração inválido"},
  };
  for (const auto& c : cases) {
    // Returning nullopt leaves the sale page to the fake's own numbering. The lambda refers to c,
    // so it is good for this iteration alone; the next override replaces it before another pull.
    numbering.override_pages([&](const std::string& kind, int) -> std::optional<testing::FakeReply> {
      if (kind == "order") return c.order_page;
      return std::nullopt;
    });
    EXPECT_EQ(pull(), std::string(c.refusal)) << c.name;
    EXPECT_EQ(table(), "sale:1=1") << c.name;
  }
  // This override answers for both kinds, so the run already ends at the first sale page. The
  // check covers the procedure name and the HTTP status and leaves the rest of the message open.
  numbering.override_pages([](const std::string&, int) { return testing::FakeReply::error(500, "XX000", "falhou"); });
  EXPECT_NE(pull().find("Sincronização de vexul_document_numbers_page_v1 recusada (HTTP 500"), std::string::npos);
}

TEST_F(NumbersStep, TheSliceTheSessionAndTheGateComeFirst) {
  numbering.number("sale", doc(1), 1);
  // The callback runs before the first page as well: its failure becomes the result of the pull,
  // and the request count below is still zero.
  between_pages = [] { throw Failure("fatia recusada"); };
  EXPECT_EQ(pull(), "fatia recusada");
  between_pages = nullptr;
  // The current session now belongs to operator_2 while the snapshot still holds operator_1.
  install(store_a, testing::operator_2, false);
  EXPECT_EQ(pull(), "Sessão encerrada ou operador alterado");
  EXPECT_EQ(cloud.request_count(), 0u);
  // Taking the current session as the snapshot lets the session check pass, so that the next
  // refusal can come from the gate.
  snapshot = *current();
  {
    // The block ends the hold before pull() runs, so the pull meets a poisoned gate and not one
    // that is still held.
    auto hold = gate.hold("x");
    hold.poison();
  }
  EXPECT_EQ(pull(), "Banco indisponível");
  EXPECT_EQ(table(), "");
}

}  // namespace
}  // namespace vexul::commercial_numbers_test
