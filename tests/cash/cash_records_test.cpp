// The shared readers of the cash module and the keys of its tables.

#include "cash/cash_records.h"

#include "cash/cash_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace vexul::cash_records_test {
namespace {

using cash::Json;
using testing::failure_of;

// A row with cents set must be read as that amount, and a row with nullopt must be refused. Both
// ends are inclusive: 0 and 9000000000000 pass, while -1 and 9000000000001 fail. The JSON type
// counts as well as the value, so 5.0 is refused although it is whole.
TEST(CashFieldReaders, CentsAreWholeNumbersWithinTheMoneyLimit) {
  struct Case {
    const char* document;
    std::optional<std::int64_t> cents;
  };
  const Case cases[] = {
      {R"({"amount_cents":0})", 0},
      {R"({"amount_cents":9000000000000})", 9'000'000'000'000},
      {R"({"amount_cents":-1})", std::nullopt},
      {R"({"amount_cents":9000000000001})", std::nullopt},
      {R"({"amount_cents":12.5})", std::nullopt},
      {R"({"amount_cents":5.0})", std::nullopt},
      {R"({"amount_cents":"10"})", std::nullopt},
      {R"({"amount_cents":null})", std::nullopt},
      {R"({})", std::nullopt},
      {R"([10])", std::nullopt},
  };
  for (const auto& c : cases) {
    const Json document = Json::parse(c.document);
    if (c.cents) {
      EXPECT_EQ(cash::json_cents_field(document, "amount_cents"), *c.cents) << c.document;
    } else {
      // The message carries the key asked for and is the same for a wrong type, a missing key and
      // a document that is not an object.
      EXPECT_EQ(failure_of([&] { cash::json_cents_field(document, "amount_cents"); }), "Valor inválido: amount_cents")
          << c.document;
    }
  }
}

TEST(CashFieldReaders, TextRevisionAndFirstPositive) {
  EXPECT_EQ(cash::json_text_field(Json{{"id", "x"}}, "id"), "x");
  for (const char* bad : {R"({"id":5})", R"({})", R"("id")", "null"}) {
    EXPECT_EQ(failure_of([&] { cash::json_text_field(Json::parse(bad), "id"); }), "Campo inválido: id") << bad;
  }
  // Unlike cents, a revision may be negative, and a bad one comes back empty instead of throwing.
  EXPECT_EQ(cash::json_revision_field(Json::parse(R"({"revision":-4})")), -4);
  EXPECT_EQ(cash::json_revision_field(Json::parse(R"({"revision":9223372036854775807})")), INT64_MAX);
  // One above INT64_MAX still fits an unsigned 64-bit number, so an unchecked conversion would
  // wrap it to a negative revision.
  EXPECT_FALSE(cash::json_revision_field(Json::parse(R"({"revision":9223372036854775808})")));
  EXPECT_FALSE(cash::json_revision_field(Json::parse(R"({"revision":"3"})")));
  EXPECT_FALSE(cash::json_revision_field(Json::parse(R"({"revision":3.0})")));

  // Zero, a negative number and a numeric string are all passed over, which leaves nothing to
  // return. In the next document a is 0 and is skipped, so b gives 5 and the 9 under c is not
  // used.
  EXPECT_FALSE(cash::first_positive_integer_value(Json::parse(R"({"a":0,"b":-3,"c":"7"})")));
  // Key order is byte order, whatever the order written.
  EXPECT_EQ(cash::first_positive_integer_value(Json::parse(R"({"c":9,"a":0,"b":5})")), 5);
  EXPECT_FALSE(cash::first_positive_integer_value(Json::parse("[4]")));

  // The failure is compared as text, and an empty string means nothing was thrown. Upper-case hex
  // digits are accepted.
  EXPECT_EQ(failure_of([] { cash::parse_operation_uuid("abc"); }), "Identificador inválido");
  EXPECT_EQ(failure_of([] { cash::parse_operation_uuid("5A1E0001-0000-4000-8000-000000000001"); }), "");
}

TEST(CashComponents, OnlyObjectsOfWholeNumbers) {
  EXPECT_EQ(cash::read_components(" {\"cash\":-5,\"pix\":7}\n"), (cash::MethodCents{{"cash", -5}, {"pix", 7}}));
  // An empty object is a present result with no members, distinct from the empty optional that
  // refused text gives.
  EXPECT_EQ(cash::read_components("{}"), cash::MethodCents{});
  // The stored compact form and its neighbours, read alike whichever way they are read.
  const std::vector<std::pair<std::string, cash::MethodCents>> good = {
      {R"({"cash":0,"pix":-120})", {{"cash", 0}, {"pix", -120}}},
      {R"({"pix":1,"cash":2,"pix":3})", {{"cash", 2}, {"pix", 3}}},
      {R"({"":7})", {{"", 7}}},
      {R"({"cash":5})", {{"cash", 5}}},
      {R"({"ação":5})", {{"ação", 5}}},
      {R"({"a":999999999999999999})", {{"a", 999999999999999999}}},
      {R"({"a":9223372036854775807,"b":-9223372036854775808})",
       {{"a", 9223372036854775807LL}, {"b", -9223372036854775807LL - 1}}},
      {R"({"a": 1 })", {{"a", 1}}},
  };
  // A repeated key keeps its last value, so pix written as 1 and then 3 reads as 3. An empty key
  // and a non-ASCII key are both accepted, and the two int64 limits are read exactly.
  for (const auto& [text, components] : good) EXPECT_EQ(cash::read_components(text), components) << text;
  // Refusal is an empty optional, not an exception. Some entries are valid JSON but still refused,
  // such as -0, 1e2 and a number one above the int64 range; others fail on syntax, such as 01 or
  // text after the closing brace.
  for (const char* bad : {"[]", R"({"cash":1.5})", R"({"cash":"10"})", R"({"cash":null})", R"({"cash":{}})",
                          R"({"cash":9223372036854775808})", "{} x", "", "null", R"({"cash":-0})", R"({"cash":01})",
                          R"({"cash":1e2})", R"({"cash":1,})", R"({"cash":1}})", R"({"cash":-})", R"({"cash":1)",
                          R"({"cash")", "{", R"({"cash":1,"pix":1.0})"}) {
    EXPECT_FALSE(cash::read_components(bad)) << bad;
  }
}

class CashTables : public testing::CashFixture {};

TEST_F(CashTables, MovementIdIsItsOperationAndOneOperationRecordsOneMovement) {
  add_session(testing::session_1, "open");
  const cash::Movement movement{.store = testing::store_a,
                                .operation = "0a000000-0000-4000-8000-000000000001",
                                .session = testing::session_1,
                                .terminal = terminal,
                                .operator_id = testing::operator_1,
                                .kind = "supply",
                                .occurred_at = "2026-05-01T10:00:00Z",
                                .description = "Troco",
                                .components = {{"cash", 500}},
                                .sale_id = std::nullopt,
                                .mixed = false};
  cash::insert_cash_movement(db, movement);
  // Movement has no id of its own, so the insert has to write operation into both columns. The
  // conditions share one WHERE, so a count of 1 means a single row meets them all, with the
  // components in compact form.
  EXPECT_EQ(count("SELECT count(*) FROM cash_movements WHERE id=operation_id AND components='{\"cash\":500}' AND "
                  "sale_id IS NULL AND mixed=0"),
            1);
  // Repeating an operation is an error here, not a silent success, so a caller that may retry has
  // to deal with it.
  EXPECT_THROW(cash::insert_cash_movement(db, movement), sqlite::Error);
  // The ledger refuses a second open session of one store.
  EXPECT_THROW(add_session(testing::session_2, "open"), sqlite::Error);
}

TEST_F(CashTables, ConfigurationAndTimestamps) {
  EXPECT_FALSE(cash::read_cash_configuration(db, testing::store_a));
  // The table accepts the broken text, so the failure below comes from reading it. A store without
  // a row gives an empty result instead.
  db.exec("INSERT INTO cash_configuration VALUES('" + std::string(testing::store_a) + "','t',1,'{oops')");
  EXPECT_EQ(failure_of([&] { cash::read_cash_configuration(db, testing::store_a); }), "Configuração inválida");
  // 1777000000 seconds are 20567 whole days plus 11200 seconds, and 11200 seconds are 03:06:40.
  EXPECT_EQ(cash::query_iso_time_from_unix(db, 1'777'000'000), "2026-04-24T03:06:40Z");
  EXPECT_EQ(cash::query_iso_time_from_unix(db, 0), "1970-01-01T00:00:00Z");
}

}  // namespace
}  // namespace vexul::cash_records_test
