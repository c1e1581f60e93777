// The seller snapshot of a sale being committed and the commission of a sale.

#include "access/operational.h"

#include "access_fixture.h"

#include <gtest/gtest.h>

namespace vexul::sale_seller_test {
namespace {

using document::Document;
using nlohmann::json;
using testing::failure_of;
using testing::store_a;

// Has the form of a UUID, since any other id is refused before the record matters.
constexpr const char* seller = "5e110000-0000-4000-8000-000000000001";

class SaleSeller : public testing::StoreFixture {
 protected:
  void SetUp() override {
    bind();
    db = open();
  }
  // Inserts the seller or, on a second call for the same id, replaces only the document; the
  // revision stays at 1. The text is stored as given, which lets a case supply wrongly typed
  // fields.
  void seller_record(const std::string& document) {
    db.prepare(
          "INSERT INTO operational_records VALUES(?1,'seller',?2,1,?3) ON CONFLICT(establishment_id,kind,id) DO "
          "UPDATE SET document=excluded.document")
        .bind_all(store_a, seller, document)
        .run();
  }
  // The refusal, or the seller name and rate left in the document.
  std::string validate(Document& d, const Document* previous = nullptr) {
    // The call changes d in place. A null previous stands for a new sale, a set one for an edit of
    // that sale.
    const std::string refusal = failure_of([&] { operational::validate_sale_seller(db, store_a, d, previous); });
    return refusal.empty() ? d.seller_name + "/" + std::to_string(d.seller_commission_bps) : refusal;
  }
  sqlite::Connection db;
};

TEST_F(SaleSeller, SnapshotFromTheRecord) {
  struct Case {
    const char* name;
    // Written as raw JSON so that a number, a text and a fraction stay distinct: 1 is not true and
    // "250" is not 250.
    std::string record;  // empty: no record
    std::optional<std::string> id;
    std::string expected;
  };
  // Rates are in basis points, so 250 is 2.5 % and 10000 is 100 %, the highest accepted. Both ends
  // of the range, 0 and 10000, pass, and their neighbours -1 and 10001 are refused.
  const std::vector<Case> cases = {
      {"no seller", R"({"name":"Bia","active":true,"commission_bps":250})", std::nullopt, "/0"},
      {"id not a UUID", "", "bia", "Identificador inválido"},
      {"no record", "", seller, "Vendedor não cadastrado nesta loja"},
      {"inactive", R"({"name":"Bia","active":false,"commission_bps":250})", seller, "Selecione um vendedor ativo"},
      {"active as 1", R"({"name":"Bia","active":1,"commission_bps":250})", seller, "Selecione um vendedor ativo"},
      {"name not text", R"({"name":7,"active":true,"commission_bps":250})", seller, "Vendedor inválido"},
      {"rate as text", R"({"name":"Bia","active":true,"commission_bps":"250"})", seller, "Comissão inválida"},
      {"rate with a fraction", R"({"name":"Bia","active":true,"commission_bps":2.5})", seller, "Comissão inválida"},
      {"negative rate", R"({"name":"Bia","active":true,"commission_bps":-1})", seller, "Comissão inválida"},
      {"rate above 100 %", R"({"name":"Bia","active":true,"commission_bps":10001})", seller, "Comissão inválida"},
      {"rate of 100 %", R"({"name":"Bia","active":true,"commission_bps":10000})", seller, "Bia/10000"},
      {"rate 0", R"({"name":"Bia","active":true,"commission_bps":0})", seller, "Bia/0"},
  };
  for (const auto& c : cases) {
    // Without this the record of an earlier case would satisfy "no record".
    db.exec("DELETE FROM operational_records");
    if (!c.record.empty()) seller_record(c.record);
    Document d;
    d.seller_id = c.id;
    // Name and rate sent with the sale must not survive: with no seller they are cleared, giving
    // "/0", and otherwise the record's values replace them.
    d.seller_name = "sent";
    d.seller_commission_bps = 77;
    EXPECT_EQ(validate(d), c.expected) << c.name;
  }
}

TEST_F(SaleSeller, AnEditKeepsTheFirstSnapshot) {
  // The record has since become inactive with another name and rate. Reading it again would refuse
  // the edit, so "Bia/250" can only come from the previous document.
  seller_record(R"({"name":"Bia Nova","active":false,"commission_bps":9000})");
  Document previous;
  previous.seller_id = seller;
  previous.seller_name = "Bia";
  previous.seller_commission_bps = 250;
  Document edit;
  edit.seller_id = seller;
  EXPECT_EQ(validate(edit, &previous), "Bia/250");
  // Switching to another seller reads that seller's record.
  Document other;
  // No record is stored under this id, so the refusal proves that a lookup took place and the old
  // snapshot was not reused.
  other.seller_id = "5e110000-0000-4000-8000-000000000002";
  EXPECT_EQ(validate(other, &previous), "Vendedor não cadastrado nesta loja");
}

TEST(SaleCommission, Cases) {
  struct Case {
    const char* status;
    std::int64_t total;
    std::int64_t rate;
    std::string expected;
  };
  // Halves round up: 12345 × 250 / 10000 is 308.625 and gives 309, 2 × 2500 / 10000 is 0.5 and
  // gives 1, while 0.4999 gives 0. At the largest total, 100 % must return the total itself
  // although the plain product exceeds 64 bits; one basis point more no longer fits and is
  // refused.
  const std::vector<Case> cases = {
      {"completed", 12345, 250, "309"},
      {"completed", 2, 2500, "1"},
      {"completed", 1, 4999, "0"},
      {"cancelled", 12345, 250, "0"},
      {"completed", std::numeric_limits<std::int64_t>::max(), 10000, "9223372036854775807"},
      {"completed", std::numeric_limits<std::int64_t>::max(), 10001, "Comissão fora do limite"},
  };
  for (const auto& c : cases) {
    Document d;
    d.status = c.status;
    d.total_cents = c.total;
    d.seller_commission_bps = c.rate;
    const std::string refusal = failure_of([&] { operational::sale_commission_cents(d); });
    // The second call runs only when the first did not throw, so a refusal never escapes the
    // expectation.
    EXPECT_EQ(refusal.empty() ? std::to_string(operational::sale_commission_cents(d)) : refusal, c.expected)
        << c.total << " × " << c.rate;
  }
}

}  // namespace
}  // namespace vexul::sale_seller_test
