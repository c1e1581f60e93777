// Mass markup updates: the plan's counts and examples, the set-based repricing with its audit
// row, and the history of mass requests merged from this computer and the cloud's copy.
#include "catalog/pricing_mass.h"

#include "pricing_fixture.h"

namespace vexul::pricing_mass {
namespace {

using nlohmann::json;
using testing::id;
using testing::store_a;
using testing::store_b;

// The plan and the update must refuse with the same text, so both are compared with this constant.
constexpr const char* over_limit_plan = "Há produtos cujo preço ultrapassaria o limite permitido.";

class MassRepriceTest : public testing::PricingFixture {
 protected:
  std::string failure_text(const std::function<void()>& action) { return testing::failure_of(action); }
};

TEST_F(MassRepriceTest, ThePlanCountsEachKindOfProductOnce) {
  put_pricing(R"({"markup_basis_points":1000})", 4);
  // Cost 1000 plus 10 % is 1100, already the price, so this product adds to no count.
  put_product(1, 1100, linked(1000, 1100));                                                      // in step at 10 %
  put_product(2, 900, linked(1000, 900), "Bolo");                                                // changes
  put_product(3, 500, json{{"use_store_markup", false}, {"cost_cents", 100}});                   // preserved
  put_product(4, 500, linked(12.5, 500));                                                        // invalid cost
  put_product(5, 500);                                                                           // no record
  put_product(6, 500, json{{"use_store_markup", true}, {"cost_cents", 10}, {"deleted", true}});  // in no count

  // `current` and `revision` come from the stored preference, while `next` is the argument.
  // Product 2 is the one to change: 1000 plus 10 % gives 1100 against its 900.
  const json plan = compute_markup_reprice_candidates(db, store_a, 1000);
  EXPECT_EQ(plan, json::parse(R"({"revision":4,"current":1000,"next":1000,"affected":1,"preserved":1,
      "invalid_cost":1,"mode_missing":1,"examples":[{"id":")" +
                              id(2) + R"(","name":"Bolo","before":900,"after":1100}]})"));

  put_product(7, 1000, linked(1000, 1000));
  // At markup 0 the target is the cost itself. Products 1 (1100 against 1000) and 2 (900 against
  // 1000) differ from it, and product 7 is in step. `current` still shows the stored 1000, not the
  // requested 0.
  const json at_zero = compute_markup_reprice_candidates(db, store_a, 0);
  EXPECT_EQ(at_zero["affected"], 2) << "at 0 only linked prices that differ from their cost";
  EXPECT_EQ(at_zero["current"], 1000);

  // 100000 basis points, or 1000 %, is the largest markup accepted; one more is refused.
  EXPECT_EQ(failure_text([&] { compute_markup_reprice_candidates(db, store_a, 100001); }), "Custo/markup inválido");
  // The requested 0 is valid here, so the refusal comes from the stored markup, which the plan
  // reads as well.
  put_pricing(R"({"markup_basis_points":"x"})", 5);
  EXPECT_EQ(failure_text([&] { compute_markup_reprice_candidates(db, store_a, 0); }),
            "Markup deve estar entre 0 e 1.000%, com duas casas decimais");
}

TEST_F(MassRepriceTest, APlanWithOnePriceOverTheLimitIsRefusedWhole) {
  // A markup of 1000 % multiplies the cost by 11. 9,090,909,090 gives 99,999,999,990, which is
  // accepted, and 9,090,909,091 gives 100,000,000,001, which is refused. The two costs therefore
  // enclose the limit as tightly as whole cents allow.
  put_product(1, 10, linked(9'090'909'090));
  EXPECT_EQ(compute_markup_reprice_candidates(db, store_a, 100000)["affected"], 1);
  put_product(2, 10, linked(9'090'909'091));
  EXPECT_EQ(failure_text([&] { compute_markup_reprice_candidates(db, store_a, 100000); }), over_limit_plan);
  put_pricing(R"({"markup_basis_points":100000,"reprice_existing":true})");
  // The update takes its markup from the stored preference, set just above. Product 1 alone would
  // be acceptable, so its unchanged price shows that one excessive price stops the whole run
  // before any write.
  EXPECT_EQ(failure_text([&] { apply_mass_markup_reprice(db, store_a, "op", json()); }), over_limit_plan);
  EXPECT_EQ(price_of(1), 10) << "nothing written";
  EXPECT_EQ(count("SELECT count(*) FROM pricing_audit"), 0);
}

TEST_F(MassRepriceTest, TheExamplesAreTheFiveSmallestIdsThatChange) {
  // Products go in from 9 down to 1, so insertion order cannot yield the expected ids by accident.
  for (int n = 9; n >= 1; --n) put_product(n, 1, linked(100 * n, 1));
  put_product(10, 220, linked(200));  // unchanged at 10 %: no example
  const json plan = compute_markup_reprice_candidates(db, store_a, 1000);
  // The count covers all nine changes even though the examples stop at five.
  EXPECT_EQ(plan["affected"], 9);
  ASSERT_EQ(plan["examples"].size(), 5u);
  for (int n = 1; n <= 5; ++n) EXPECT_EQ(plan["examples"][n - 1]["id"], id(n));
  // Product 2 costs 200, and 10 % on top gives 220.
  EXPECT_EQ(plan["examples"][1], json::parse(R"({"id":")" + id(2) + R"(","name":"Produto 2","before":1,"after":220})"));
}

TEST_F(MassRepriceTest, TheUpdateChangesExactlyThePlannedPricesAndMendsStaleDocuments) {
  // At 25 % a cost of 1000 becomes 1250, the target for each valid linked product below.
  put_pricing(R"({"markup_basis_points":2500,"reprice_existing":true})", 3);
  put_product(1, 100, linked(1000, 100));
  put_product(2, 1250, linked(1000, 900));  // catalogue already right, cache stale: mended, not counted
  put_product(3, 100, linked(12.5, 100));
  put_product(4, 100, json{{"use_store_markup", false}, {"cost_cents", 1000}, {"price_cents", 100}});
  // The number 1 in `deleted` is enough to keep this product out of the update; otherwise its
  // price would become 1250.
  put_product(5, 100, json{{"use_store_markup", true}, {"cost_cents", 1000}, {"price_cents", 100}, {"deleted", 1}});
  put_product(6, 100);

  // The last argument is the former preference, kept for the audit row. Its markup of 0 has no say
  // in the prices, which follow the stored 2500. The result counts catalogue prices changed, so
  // the mended document of product 2 is not in it.
  EXPECT_EQ(apply_mass_markup_reprice(db, store_a, "op-mass", json{{"markup_basis_points", 0}}), 1u);
  EXPECT_EQ(price_of(1), 1250);
  EXPECT_EQ(document_of(1)["price_cents"], 1250);
  EXPECT_EQ(document_of(2)["price_cents"], 1250);
  for (int n : {3, 4, 5, 6}) EXPECT_EQ(price_of(n), 100) << n;
  EXPECT_EQ(document_of(3)["price_cents"], 100);
  EXPECT_EQ(document_of(5)["price_cents"], 100);
  // The audit row has the document passed in, the applied markup, the count, and each changed
  // product with both prices. Product 2 is missing from `changes` because its catalogue price did
  // not move.
  EXPECT_EQ(
      text("SELECT before_document||'|'||markup_basis_points||'|'||affected||'|'||changes FROM pricing_audit "
           "WHERE operation='op-mass'"),
      R"({"markup_basis_points":0}|2500|1|[{"after":1250,"before":100,"id":")" + id(1) + R"(","name":"Produto 1"}])");

  // A second run under the same operation finds every price in step and keeps the first row.
  EXPECT_EQ(apply_mass_markup_reprice(db, store_a, "op-mass", json()), 0u);
  // The second run changed nothing, so an overwritten row would show 0 here; the 1 proves that the
  // first row stayed.
  EXPECT_EQ(count("SELECT affected FROM pricing_audit WHERE operation='op-mass'"), 1);
  // Another terminal's confirmed update arrives with a null before document.
  EXPECT_EQ(apply_mass_markup_reprice(db, store_a, "remote-pricing-3", json()), 0u);
  // A JSON null is stored as the text "null". An SQL NULL would make the whole concatenation NULL.
  EXPECT_EQ(text("SELECT before_document||changes FROM pricing_audit WHERE operation='remote-pricing-3'"), "null[]");
}

class MarkupHistoryTest : public testing::PricingFixture {
 protected:
  // A synced history entry from another terminal.
  static json fetched(int n, const std::string& created_at) {
    return {{"operation", id(100 + n)}, {"operator", id(200)}, {"terminal", id(300)},   {"state", "synced"},
            {"created_at", created_at}, {"previous", 0},       {"next", 1000},          {"affected", 3},
            {"preserved", 1},           {"invalid_cost", 0},   {"note", "kept as sent"}};
  }
  // Wraps the entries in an envelope for the right store, so a refusal seen through this helper is
  // about the entries or their number.
  void store_history(std::int64_t revision, const json& entries) {
    store_remote_pricing_history(db, store_a, revision, json{{"store", store_a}, {"history", entries}});
  }
  // `reprice_existing` set to true under the pricing key is what makes the row a mass request.
  // Markup and terminal derive from `n`: request 2 asks for 200 from "term-2". The error code is
  // cleared because the fixture's default would leave one.
  std::string mass_request(int n, const std::string& state = "pending") {
    const std::string operation = id(n);
    queue({.operation = operation,
           .document = R"({"markup_basis_points":)" + std::to_string(100 * n) + R"(,"reprice_existing":true})",
           .state = state,
           .last_error = std::nullopt,
           .terminal = "term-" + std::to_string(n)});
    return operation;
  }
};

TEST_F(MarkupHistoryTest, NothingRequestedAndNothingFetchedListsNothing) {
  EXPECT_TRUE(list_markup_operations(db, store_a).empty());
  EXPECT_FALSE(read_remote_pricing_history(db, store_a));
  // With nothing fetched yet, even revision 1 counts as stale.
  EXPECT_TRUE(remote_pricing_history_is_stale(db, store_a, 1));
}

TEST_F(MarkupHistoryTest, LocalRequestsCarryTheirQueueStateAndAuditCounts) {
  const std::string confirmed = mass_request(1, "synced");
  // `changes` is an object here rather than a list of products, and it supplies `preserved` and
  // `invalid_cost`. `affected` comes from its own column and `previous` from the before document,
  // while `next` comes from the queued document.
  audit(confirmed, 100, 7, R"({"preserved":2,"invalid_cost":1})", "2026-03-01T10:00:00.000Z",
        R"({"markup_basis_points":50})");
  const std::string waiting = mass_request(2);
  // Neither a markup-only change nor another key is a mass request.
  queue({.operation = id(3), .document = R"({"markup_basis_points":5})", .state = "pending"});
  queue({.operation = id(4), .key = "settings", .document = R"({"reprice_existing":true})", .state = "pending"});

  const auto list = list_markup_operations(db, store_a);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], json::parse(R"({"operation":")" + confirmed + R"(","operator":")" + testing::operator_1 +
                                 R"(","terminal":"term-1","state":"synced","error":null,"next":100,"previous":50,
                                 "affected":7,"preserved":2,"invalid_cost":1,"created_at":"2026-03-01T10:00:00.000Z"})"));
  EXPECT_EQ(list[1]["operation"], waiting);
  EXPECT_EQ(list[1]["created_at"], nullptr) << "without an audit row: null, listed last";
  EXPECT_EQ(list[1]["affected"], nullptr);

  // `next` is required of every request.
  queue({.operation = id(5), .document = R"({"reprice_existing":true})", .state = "pending"});
  // The inner catch turns an SQLite error into a Failure, so a refusal from either source counts.
  // The wording is left open: the test asks that the list fails rather than showing a request
  // without its markup.
  EXPECT_NE(testing::failure_of([&] {
              try {
                list_markup_operations(db, store_a);
              } catch (const sqlite::Error& error) {
                throw Failure(error.what());
              }
            }),
            "");
}

TEST_F(MarkupHistoryTest, TheThirtyNewestRequestsAreReadThenSortedByTheirTime) {
  // Request n gets second 55 - n: request 1 has 54, request 11 has 44 and request 39 has 16.
  // Requests 1 to 10 thus have the latest times of all, yet they are the oldest in the queue and
  // must be missing. Sorting by time before cutting to thirty would put request 1 first.
  for (int n = 1; n <= 40; ++n) {
    const std::string operation = mass_request(n);
    // Times run against the queue order, so the sort is seen; request 40 has no audit row.
    if (n != 40) audit(operation, 100 * n, 0, "{}", "2026-01-01T00:00:" + std::to_string(10 + (45 - n)) + ".000Z");
  }
  const auto list = list_markup_operations(db, store_a);
  ASSERT_EQ(list.size(), 30u);
  EXPECT_EQ(list.front()["operation"], id(11)) << "request 11 has the latest time of the 30 read";
  EXPECT_EQ(list[28]["operation"], id(39));
  // Request 40 is the newest in the queue but has no time, so it is read and then placed last.
  EXPECT_EQ(list.back()["operation"], id(40));
}

TEST_F(MarkupHistoryTest, FetchedEntriesJoinOnceAndNeverHideALocalRequest) {
  const std::string local = mass_request(1);
  audit(local, 100, 0, "[]", "2026-02-01T00:00:00.000Z");
  // This copy has a later time and the state "synced", so its use in place of the local row would
  // show in both order and state.
  json mine = fetched(9, "2026-05-01T00:00:00.000Z");
  mine["operation"] = local;  // the cloud's copy of this computer's request
  // Entries 101 and 102 are new, `mine` repeats the local operation, and the last repeats 101 with
  // a July time. Had that duplicate won, it would lead the list; instead June comes first, then
  // April, then the local February request.
  store_history(3, json::array({fetched(1, "2026-04-01T00:00:00.000Z"), mine, fetched(2, "2026-06-01T00:00:00.000Z"),
                                fetched(1, "2026-07-01T00:00:00.000Z")}));
  const auto list = list_markup_operations(db, store_a);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["operation"], id(102));
  EXPECT_EQ(list[1], fetched(1, "2026-04-01T00:00:00.000Z")) << "the first of two duplicates, as sent";
  EXPECT_EQ(list[2]["operation"], local);
  EXPECT_EQ(list[2]["state"], "pending") << "the local state wins";
}

TEST_F(MarkupHistoryTest, AFetchedHistoryIsCheckedWholeAndNeverReplacesANewerOne) {
  const json good = json::array({fetched(1, "2026-04-01T00:00:00.000Z")});
  // The history is invalid here too, so the refusal text shows that the store is checked first. An
  // answer that names no store, as in the next case, is treated like one for another store.
  EXPECT_EQ(testing::failure_of([&] {
              store_remote_pricing_history(db, store_a, 2, json{{"store", store_b}, {"history", "not checked"}});
            }),
            "Histórico de outro estabelecimento");
  EXPECT_EQ(testing::failure_of([&] {
              store_remote_pricing_history(db, store_a, 2, json{{"history", good}});
            }),
            "Histórico de outro estabelecimento");

  // Builds a history of one valid entry with a single member altered, so a refusal can be traced
  // to that member. A discarded value means removal, because null is itself a value to test, as
  // for `terminal`.
  const auto with = [&](const char* key, const json& value) {
    json entry = fetched(1, "2026-04-01T00:00:00.000Z");
    if (value.is_discarded()) entry.erase(key);
    else entry[key] = value;
    return json::array({entry});
  };
  json thirty_one = json::array();
  // Each of the 31 entries is valid and has its own operation, so their number is the reason for
  // refusal.
  for (int n = 0; n < 31; ++n) thirty_one.push_back(fetched(n, "2026-04-01T00:00:00.000Z"));
  // The shape of the list, its length, and the type and range of the members are each broken in
  // turn. A numeric string, a fraction and a negative count are refused rather than converted.
  const json refused[] = {
      json(),
      json::object(),
      thirty_one,
      with("state", "pending"),
      with("affected", -1),
      with("next", 12.5),
      with("previous", "0"),
      with("invalid_cost", json(json::value_t::discarded)),
      with("operation", "op-1"),
      with("terminal", nullptr),
      with("created_at", 5),
      json::array({"entry"}),
  };
  for (const auto& history : refused) {
    EXPECT_EQ(testing::failure_of([&] { store_history(2, history); }), "Histórico de markup inválido")
        << history.dump();
  }
  // Looked at after all the refusals, so a single entry written before its check would show up
  // here.
  EXPECT_FALSE(read_remote_pricing_history(db, store_a)) << "nothing stored";

  store_history(9, good);
  // An older revision is ignored without an error, which lets a late answer arrive harmlessly.
  // Revision 9 and its entry must still be there.
  store_history(7, json::array());
  auto stored = read_remote_pricing_history(db, store_a);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->revision, 9);
  EXPECT_EQ(stored->entries, std::vector<json>(good.begin(), good.end()));
  // Stale means that the stored revision is below the one asked about: 9 is current for 9 and
  // stale for 10.
  EXPECT_FALSE(remote_pricing_history_is_stale(db, store_a, 9));
  EXPECT_TRUE(remote_pricing_history_is_stale(db, store_a, 10));
  store_history(9, json::array());
  EXPECT_TRUE(read_remote_pricing_history(db, store_a)->entries.empty()) << "the same revision replaces";

  // Overwrites the stored text directly, since the checks on storing would not let an object
  // through. Reading must fail on it instead of returning an empty history.
  db.exec("UPDATE patch30_documents SET document='{}'");
  EXPECT_EQ(testing::failure_of([&] { read_remote_pricing_history(db, store_a); }),
            "invalid type: map, expected a sequence");
}

}  // namespace
}  // namespace vexul::pricing_mass
