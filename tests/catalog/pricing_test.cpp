// The store markup: the preference document's check, the one price formula and its limit, pricing
// a product document, and repricing the catalogue at once or one applied product.
#include "catalog/pricing.h"

#include "pricing_fixture.h"

namespace vexul::pricing {
namespace {

using nlohmann::json;
using testing::id;
using testing::store_a;

// The tests compare whole messages, so a change of wording in the checked code, accents included,
// fails here. One basis point is 0.01%, which is why the 1.000% (one thousand percent) of the next
// message is 100000 in the tables below, and 2500 is 25%.
constexpr const char* invalid_preference = "Configuração de markup inválida";
constexpr const char* invalid_markup = "Markup deve estar entre 0 e 1.000%, com duas casas decimais";
constexpr const char* over_limit = "Preço calculado acima do limite; ajuste custo ou markup";

// Returns an empty string when the action ends without a failure, so a single EXPECT_EQ covers
// both the accepted and the refused rows of a table.
std::string failure_text(const std::function<void()>& action) { return testing::failure_of(action); }

TEST(PricingPreference, AcceptsTheMarkupAloneOrWithABooleanReprice) {
  struct Case {
    const char* document;
    const char* refusal;  // "" when accepted
    // Refused rows carry 0 because the throw comes before the assignment, which leaves the local
    // at its starting value.
    std::uint64_t markup;
  };
  // A markup must be a JSON integer: 2500.0 and 2.5e3 equal 2500 but parse as floating point and
  // are refused. The optional flag may be absent but not null or text. A missing markup gets the
  // markup message, while an unknown key or a value that is no object gets the general one.
  const Case cases[] = {
      {R"({"markup_basis_points":0})", "", 0},
      {R"({"markup_basis_points":100000,"reprice_existing":true})", "", 100000},
      {R"({"reprice_existing":false,"markup_basis_points":2500})", "", 2500},
      {R"({"markup_basis_points":100001})", invalid_markup, 0},
      {R"({"markup_basis_points":2500.0})", invalid_markup, 0},
      {R"({"markup_basis_points":2.5e3})", invalid_markup, 0},
      {R"({"markup_basis_points":-1})", invalid_markup, 0},
      {R"({"markup_basis_points":"2500"})", invalid_markup, 0},
      {R"({"reprice_existing":true})", invalid_markup, 0},
      {R"({"markup_basis_points":2500,"note":"x"})", invalid_preference, 0},
      {R"({"markup_basis_points":2500,"reprice_existing":null})", invalid_preference, 0},
      {R"({"markup_basis_points":2500,"reprice_existing":"true"})", invalid_preference, 0},
      // The shape is checked before the markup.
      {R"({"markup_basis_points":-5,"other":1})", invalid_preference, 0},
      {R"([2500])", invalid_preference, 0},
      {R"(2500)", invalid_preference, 0},
  };
  for (const auto& c : cases) {
    // Declared inside the loop so that a value accepted in one row cannot satisfy the check of the
    // next.
    std::uint64_t markup = 0;
    EXPECT_EQ(failure_text([&] { markup = parse_pricing_preference(json::parse(c.document)); }), c.refusal)
        << c.document;
    EXPECT_EQ(markup, c.markup) << c.document;
  }
}

TEST(MarkedUpPrice, RoundsHalfACentUpAndStopsAtTheLimit) {
  struct Case {
    std::int64_t cost;
    std::uint64_t markup;
    std::int64_t price;  // -1: refused with over_limit
  };
  // The price is cost × (10000 + markup) / 10000, rounded to the nearest cent. For 199 at 1250:
  // 199 × 11250 = 2238750, or 223.875, giving 224; for 3 at 1666 it is 3.4998, giving 3. The
  // highest price allowed is 99,999,999,999. At markup 100000 the factor is 11, so 9,090,909,090
  // gives 99,999,999,990 and passes, while one cent more of cost gives 100,000,000,001 and is
  // refused. The INT64_MAX row needs a product wider than 64 bits to reach the limit check.
  const Case cases[] = {
      {1000, 2500, 1250},
      {5, 5000, 8},  // 7.5 rounds up
      {1, 4999, 1},  // 1.4999
      {199, 1250, 224},
      {3, 1666, 3},
      {1000, 2550, 1255},
      {0, 100000, 0},
      {99'999'999'999, 0, 99'999'999'999},
      {99'999'999'999, 1, -1},
      {9'090'909'090, 100000, 99'999'999'990},
      {9'090'909'091, 100000, -1},
      {INT64_MAX, 100000, -1},  // exact product: no overflow
  };
  for (const auto& c : cases) {
    // A valid price is zero or more, so -1 is free to mark the rows that must be refused.
    if (c.price < 0) {
      EXPECT_EQ(failure_text([&] { compute_marked_up_price(c.cost, c.markup); }), over_limit) << c.cost;
    } else {
      EXPECT_EQ(compute_marked_up_price(c.cost, c.markup), c.price) << c.cost << " at " << c.markup;
    }
  }
  // The formula checks its own arguments as well: a negative cost, or a markup one above 100000,
  // is refused with a message that differs from the preference parser's.
  EXPECT_EQ(failure_text([] { compute_marked_up_price(-1, 0); }), "Custo/markup inválido");
  EXPECT_EQ(failure_text([] { compute_marked_up_price(10, 100001); }), "Custo/markup inválido");
}

TEST(PricingPreferenceEntries, KeepsTheEntriesKeyedPricingInOrder) {
  // Of the six elements only the first and the last match. The others show that a different key,
  // no key, a bare string and a key that is not text are passed over without an error.
  const json entries = json::parse(
      R"([{"key":"pricing","revision":1},{"key":"settings"},{"revision":2},"pricing",{"key":7},{"key":"pricing","revision":3}])");
  // The results are reached through ->, and entries stays alive as a named local while they are
  // read.
  const auto found = pricing_preference_entries(entries);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0]->at("revision"), 1);
  EXPECT_EQ(found[1]->at("revision"), 3);
  // An object in place of the array gives an empty result instead of a failure.
  EXPECT_TRUE(pricing_preference_entries(json::object()).empty());
}

// GoogleTest builds a new fixture object for each TEST_F, so a test must store every preference
// and product it relies on itself.
class StoreMarkupTest : public testing::PricingFixture {};

TEST_F(StoreMarkupTest, WithoutAPreferenceTheMarkupAndRevisionAreZero) {
  // A store with no preference reads as markup 0, which prices at cost, and not as an error.
  EXPECT_EQ(read_pricing_preference(db, store_a), 0u);
  EXPECT_EQ(pricing_preference_revision(db, store_a), 0);
  put_pricing(R"({"markup_basis_points":2500})", 7);
  EXPECT_EQ(read_pricing_preference(db, store_a), 2500u);
  EXPECT_EQ(pricing_preference_revision(db, store_a), 7);
  // The stored document goes through the same shape check on reading, so an extra key that reached
  // the table makes the read fail instead of being ignored.
  put_pricing(R"({"markup_basis_points":2500,"x":1})", 8);
  EXPECT_EQ(failure_text([&] { read_pricing_preference(db, store_a); }), invalid_preference);
  put_pricing("not json", 9);
  // Only the presence of a failure is checked, since the wording belongs to the JSON reader and
  // not to the pricing code.
  EXPECT_NE(failure_text([&] { read_pricing_preference(db, store_a); }), "") << "the reader's text";
}

TEST_F(StoreMarkupTest, OnlyADocumentThatFollowsTheMarkupIsPricedFromItsCost) {
  put_pricing(R"({"markup_basis_points":2500})");
  // Only the JSON boolean true links a product to the markup; false, the text "true", the number 1
  // and null all leave the price alone. The starting price 77 differs from the 1250 that a
  // repricing would give, so a wrong match would show.
  for (const json& follows : {json(false), json("true"), json(1), json()}) {
    json document = {{"use_store_markup", follows}, {"cost_cents", 1000}, {"price_cents", 77}};
    apply_store_markup_to_document(db, store_a, document);
    EXPECT_EQ(document["price_cents"], 77) << follows.dump();
  }
  json without_flag = {{"cost_cents", 1000}, {"price_cents", 77}};
  apply_store_markup_to_document(db, store_a, without_flag);
  EXPECT_EQ(without_flag["price_cents"], 77);

  json priced = {{"use_store_markup", true}, {"cost_cents", 1000}};
  apply_store_markup_to_document(db, store_a, priced);
  EXPECT_EQ(priced["price_cents"], 1250) << "added when missing";

  struct Case {
    json cost;
    const char* refusal;
  };
  // The failures come from different stages. A fraction, text, null or 2^63 (one above INT64_MAX)
  // cannot be read as a cost. -1 is a readable integer, so the formula refuses it. 99,999,999,999
  // is a valid cost, but adding 25% takes the price past the limit.
  const Case refused[] = {
      {json(1050.5), "Custo inválido"},    {json("1000"), "Custo inválido"},
      {json(), "Custo inválido"},          {json(9223372036854775808ull), "Custo inválido"},
      {json(-1), "Custo/markup inválido"}, {json(99'999'999'999), over_limit},
  };
  for (const auto& c : refused) {
    json document = {{"use_store_markup", true}, {"cost_cents", c.cost}, {"price_cents", 5}};
    EXPECT_EQ(failure_text([&] { apply_store_markup_to_document(db, store_a, document); }), c.refusal) << c.cost;
    // A refusal must leave the caller's document as it was, so the price may be written only after
    // the computation has succeeded.
    EXPECT_EQ(document["price_cents"], 5);
  }
  json missing_cost = {{"use_store_markup", true}};
  EXPECT_EQ(failure_text([&] { apply_store_markup_to_document(db, store_a, missing_cost); }), "Custo inválido");

  // Storing a markup of 0 does not switch the link off: the document still gets a price, equal to
  // its cost.
  put_pricing(R"({"markup_basis_points":0})");
  json at_zero = {{"use_store_markup", true}, {"cost_cents", 999}};
  apply_store_markup_to_document(db, store_a, at_zero);
  EXPECT_EQ(at_zero["price_cents"], 999) << "a markup of 0 prices at cost";
}

TEST_F(StoreMarkupTest, RepricingTheMarkupRewritesEveryLinkedDocumentAndAuditsItOnce) {
  put_pricing(R"({"markup_basis_points":1000})");
  // The second argument is the catalogue price and the last is the cached document, which holds
  // its own price_cents; repricing has to bring both into step.
  put_product(1, 50, linked(1000, 50));
  put_product(2, 1100, linked(1000, 1100));  // already in step: rewritten and counted all the same
  put_product(3, 70, json{{"use_store_markup", false}, {"cost_cents", 1000}, {"price_cents", 70}});
  put_product(4, 60, json{{"use_store_markup", true}, {"cost_cents", 200}, {"price_cents", 60}, {"deleted", true}});
  put_document(5, linked(300));  // cached without a catalogue row: no error

  // The count of 4 is made of products 1, 2 and 4 plus the cached document 5; product 3 is not
  // linked. The markup comes from the stored preference (1000, so 1000 becomes 1100 and 200
  // becomes 220), while the JSON argument is only recorded as the state before the change.
  EXPECT_EQ(reprice_markup_products(db, store_a, "op-1", json{{"markup_basis_points", 0}}), 4u);
  EXPECT_EQ(price_of(1), 1100);
  EXPECT_EQ(price_of(2), 1100);
  EXPECT_EQ(price_of(3), 70);
  EXPECT_EQ(price_of(4), 220) << "a deleted product follows the markup here";
  EXPECT_EQ(document_of(1)["price_cents"], 1100);
  EXPECT_EQ(document_of(5)["price_cents"], 330);
  // Joining the columns with || checks them in one comparison, and a NULL in any of them would
  // turn the whole result into NULL.
  EXPECT_EQ(text("SELECT before_document||'|'||markup_basis_points||'|'||affected FROM pricing_audit WHERE "
                 "operation='op-1'"),
            R"({"markup_basis_points":0}|1000|4)");
  json changes = json::parse(text("SELECT changes FROM pricing_audit WHERE operation='op-1'"));
  ASSERT_EQ(changes.size(), 4u);
  const json first_change = {{"id", id(1)}, {"cost_cents", 1000}, {"before", 50}, {"after", 1100}};
  // The entry is searched for instead of read at index 0, so the test does not depend on the order
  // in which documents are repriced.
  EXPECT_NE(std::find(changes.begin(), changes.end(), first_change), changes.end()) << changes.dump();

  // Again under the same operation: prices recomputed from the new markup, the audit row kept.
  put_pricing(R"({"markup_basis_points":2000})");
  // The operation name identifies the audit row. A repeat still recomputes prices (1000 at 20% is
  // 1200), but the row keeps the markup 1000 and the before document of the first run.
  EXPECT_EQ(reprice_markup_products(db, store_a, "op-1", json()), 4u);
  EXPECT_EQ(price_of(1), 1200);
  EXPECT_EQ(text("SELECT markup_basis_points||'|'||before_document FROM pricing_audit WHERE operation='op-1'"),
            R"(1000|{"markup_basis_points":0})");
  // A null before document is stored as the text null.
  reprice_markup_products(db, store_a, "remote-pricing-4", json());
  EXPECT_EQ(text("SELECT before_document FROM pricing_audit WHERE operation='remote-pricing-4'"), "null");
}

TEST_F(StoreMarkupTest, RepricingWithNothingLinkedStillAuditsAndABadCostEndsIt) {
  put_product(1, 50, json{{"cost_cents", 1000}, {"price_cents", 50}});
  EXPECT_EQ(reprice_markup_products(db, store_a, "op-empty", json{{"markup_basis_points", 0}}), 0u);
  // The expected text is the count 0 followed by an empty JSON array, so a run that changes
  // nothing still leaves a complete audit row.
  EXPECT_EQ(text("SELECT affected||changes FROM pricing_audit WHERE operation='op-empty'"), "0[]");

  // This product is linked but has no cost. Repricing the catalogue stops with the cost error
  // instead of skipping it, and no audit row may remain for the failed operation.
  put_product(2, 40, json{{"use_store_markup", true}, {"price_cents", 40}});
  EXPECT_EQ(failure_text([&] { reprice_markup_products(db, store_a, "op-bad", json()); }), "Custo inválido");
  EXPECT_EQ(count("SELECT count(*) FROM pricing_audit WHERE operation='op-bad'"), 0);
}

TEST_F(StoreMarkupTest, AnAppliedProductFollowsTheRepriceModeOfThePreference) {
  // Puts both copies of the price back before each row. Without it, a 1250 left by an earlier row
  // would be taken for the result of the next.
  const auto reset = [&](const json& document, std::int64_t price) {
    db.prepare("UPDATE product_admin_cache SET document=?2 WHERE id=?1").bind_all(id(1), document.dump()).run();
    db.prepare("UPDATE products SET price_cents=?2 WHERE id=?1").bind_all(id(1), price).run();
  };
  put_product(1, 5, linked(1000, 5));

  // No preference: markup 0, strict.
  reprice_cached_product(db, store_a, id(1));
  EXPECT_EQ(price_of(1), 1000);
  EXPECT_EQ(document_of(1)["price_cents"], 1000);

  struct Case {
    const char* preference;
    json document;
    std::int64_t price;  // catalogue price after; 5 = untouched
    const char* refusal;
  };
  const json deleted = {{"use_store_markup", true}, {"cost_cents", 1000}, {"price_cents", 5}, {"deleted", true}};
  // The flag selects one of three behaviours. With false, nothing is repriced. With true, the
  // product is repriced, but a deleted one, a bad cost or a price over the limit is skipped
  // without an error. With the flag absent the mode is strict: deleted products are priced too and
  // failures reach the caller. At markup 0 a cost of 100,000,000,000 is already one above the
  // highest price.
  const Case cases[] = {
      {R"({"markup_basis_points":2500,"reprice_existing":false})", linked(1000, 5), 5, ""},
      {R"({"markup_basis_points":2500,"reprice_existing":true})", linked(1000, 5), 1250, ""},
      {R"({"markup_basis_points":2500,"reprice_existing":true})", deleted, 5, ""},
      {R"({"markup_basis_points":2500,"reprice_existing":true})", linked(100'000'000'000, 5), 5, ""},
      {R"({"markup_basis_points":2500,"reprice_existing":true})", linked(12.5, 5), 5, ""},
      {R"({"markup_basis_points":2500})", deleted, 1250, ""},
      {R"({"markup_basis_points":0})", linked(100'000'000'000, 5), 5, over_limit},
      {R"({"markup_basis_points":0})", linked("10", 5), 5, "Custo inválido"},
      {R"({"markup_basis_points":2500})", json{{"use_store_markup", false}, {"cost_cents", 1}, {"price_cents", 5}}, 5,
       ""},
  };
  for (const auto& c : cases) {
    put_pricing(c.preference);
    reset(c.document, 5);
    EXPECT_EQ(failure_text([&] { reprice_cached_product(db, store_a, id(1)); }), c.refusal) << c.preference;
    // Checked for refused rows as well: a failure must leave the catalogue price at 5.
    EXPECT_EQ(price_of(1), c.price) << c.preference << " " << c.document.dump();
  }
  EXPECT_EQ(count("SELECT count(*) FROM pricing_audit"), 0) << "one product writes no audit row";
  EXPECT_EQ(failure_text([&] { reprice_cached_product(db, store_a, id(9)); }), "") << "nothing cached";
}

}  // namespace
}  // namespace vexul::pricing
