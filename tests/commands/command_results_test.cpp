/*
 * Checks the JSON text of typed answers, the ordering of sale views, card payments and card
 * settlements, and the events sent as a sync enters a phase. The first two run over tables of
 * named cases and compare whole texts or whole lists of tags, so one misplaced key or element is
 * enough to fail. Progress goes through an application built on a recording backend that runs
 * posted work at once, so the events can be read as soon as the call returns. The time is a field
 * of the fixture, read when progress is emitted, so a test sets it beforehand.
 */
#include "commands/command_results.h"

#include "desktop/backend.h"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

namespace vexul::command_results {
namespace {

using nlohmann::json;

// ---------------------------------------------------------------------------------------------
// Typed answers

SaleProductRow full_row() {
  // Every member gets a value other than its default, so a member that is dropped or written under
  // another's key changes the expected text. The negative quantity shows that stock may go below
  // zero and keeps its sign.
  SaleProductRow row;
  row.id = "p1";
  row.name = "Café 500g";
  row.internal_code = "0001";
  row.barcode = "7891000100103";
  row.unit = "UN";
  row.price_cents = 1899;
  row.available_milliunits = -2500;
  row.no_stock_control = true;
  row.storage_location = "A1";
  row.brand = "Pilão";
  row.images = {"a.webp", "b.webp"};
  return row;
}

// category_id and barcode are left unset so that they appear as null; the test fills them in on a
// copy to cover the other form.
LookupProduct lookup_product() {
  LookupProduct p;
  p.no_stock_control = false;
  p.id = "p2";
  p.internal_code = "0002";
  p.name = "Açúcar";
  p.unit = "KG";
  p.price_cents = 550;
  p.cost_cents = 410;
  p.stock_milliunits = 12000;
  p.status = "active";
  p.version = 7;
  p.updated_at = "2024-05-01T10:00:00.000Z";
  // The smallest 64-bit value must be written as the plain integer -9223372036854775808. Negating
  // it to print the digits would overflow, and going through a double could give exponent form.
  p.applied_operations = {{"op-1", 6, -1000}, {"op-2", 7, std::numeric_limits<std::int64_t>::min()}};
  // An empty location is a value and is written as "", unlike the unset barcode, which becomes
  // null.
  p.storage_location = "";
  p.supplier_code = "F-9";
  return p;
}

// The results are compared as text, not parsed, because a default nlohmann object sorts its keys
// and would hide a wrong order. The lookup record, for example, has to begin with
// no_stock_control, then id.
TEST(CommandResults, RecordsAreCompactObjectsInDeclarationOrder) {
  // Just four members are set, so the expected text also fixes the defaults: null for the barcode,
  // zeros, false, empty texts and an empty image list.
  SaleProductRow bare;
  bare.id = "p3";
  bare.name = "Pão";
  bare.internal_code = "3";
  bare.unit = "UN";

  SaleProductRow broken = bare;
  // Byte C3 announces a two-byte character, but the "o" after it cannot continue one. Only C3 is
  // replaced, by U+FFFD (bytes EF BF BD), and the "o" survives. The JSON library's dump throws on
  // such text by default, so one damaged name would otherwise cost the whole answer.
  broken.name = std::string("P\xC3", 2) + "o";  // a stored name cut inside a character

  // The reverse of the plain product: optional members filled and the operation list emptied. Both
  // go into one result, so null and text, and filled and empty lists, are checked side by side.
  LookupProduct with_ids = lookup_product();
  with_ids.category_id = "c1";
  with_ids.barcode = "789";
  with_ids.applied_operations.clear();

  struct Case {
    std::string name;
    std::string text;
    std::string expected;
  };
  // The replacement character sits in an ordinary literal between raw ones, because raw strings do
  // not process escapes. The sync summary uses distinct counts 1 to 5 so that swapped counters
  // show, and its last one is the largest unsigned 64-bit value, which would print as -1 if it
  // passed through a signed type.
  const std::vector<Case> cases = {
      {"sale row, every member", to_json_text(std::vector<SaleProductRow>{full_row()}),
       R"([{"id":"p1","name":"Café 500g","internal_code":"0001","barcode":"7891000100103","unit":"UN",)"
       R"("price_cents":1899,"available_milliunits":-2500,"no_stock_control":true,"storage_location":"A1",)"
       R"("brand":"Pilão","images":["a.webp","b.webp"]}])"},
      {"sale row without barcode nor images", to_json_text(std::vector<SaleProductRow>{bare}),
       R"([{"id":"p3","name":"Pão","internal_code":"3","barcode":null,"unit":"UN","price_cents":0,)"
       R"("available_milliunits":0,"no_stock_control":false,"storage_location":"","brand":"","images":[]}])"},
      {"no sale rows", to_json_text(std::vector<SaleProductRow>{}), "[]"},
      {"invalid UTF-8 replaced", to_json_text(std::vector<SaleProductRow>{broken}),
       R"([{"id":"p3","name":"P)"
       "\xEF\xBF\xBD"
       R"(o","internal_code":"3","barcode":null,"unit":"UN","price_cents":0,)"
       R"("available_milliunits":0,"no_stock_control":false,"storage_location":"","brand":"","images":[]}])"},
      {"lookup never completed, nothing found", to_json_text(LookupResult{}), R"({"updated_at":null,"products":[]})"},
      {"lookup with products", to_json_text(LookupResult{"2024-05-02T08:00:00.000Z", {lookup_product(), with_ids}}),
       R"({"updated_at":"2024-05-02T08:00:00.000Z","products":[)"
       R"({"no_stock_control":false,"id":"p2","category_id":null,"internal_code":"0002","barcode":null,)"
       R"("name":"Açúcar","unit":"KG","price_cents":550,"cost_cents":410,"stock_milliunits":12000,)"
       R"("status":"active","version":7,"updated_at":"2024-05-01T10:00:00.000Z","applied_operations":[)"
       R"({"operation":"op-1","version":6,"delta_milliunits":-1000},)"
       R"({"operation":"op-2","version":7,"delta_milliunits":-9223372036854775808}],)"
       R"("storage_location":"","supplier_code":"F-9"},)"
       R"({"no_stock_control":false,"id":"p2","category_id":"c1","internal_code":"0002","barcode":"789",)"
       R"("name":"Açúcar","unit":"KG","price_cents":550,"cost_cents":410,"stock_milliunits":12000,)"
       R"("status":"active","version":7,"updated_at":"2024-05-01T10:00:00.000Z","applied_operations":[],)"
       R"("storage_location":"","supplier_code":"F-9"}]})"},
      {"sync summary", to_json_text(SyncSummary{1, 2, 3, 4, 5, std::numeric_limits<std::uint64_t>::max()}),
       R"({"delivered":1,"pending":2,"pending_sales":3,"blocked_operational":4,"note_reviews":5,)"
       R"("conflicts":18446744073709551615})"},
      {"offline sale committed", to_json_text(OfflineSaleOutcome{true, "op-9", std::nullopt, true}),
       R"({"committed":true,"operation":"op-9","error":null,"existing":true})"},
      {"offline sale refused", to_json_text(OfflineSaleOutcome{false, std::nullopt, "Estoque insuficiente", false}),
       R"({"committed":false,"operation":null,"error":"Estoque insuficiente","existing":false})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, c.expected) << c.name;
}

// ---------------------------------------------------------------------------------------------
// Stable orders

// The `tag` members of the list after sorting it.
std::vector<std::string> sorted_tags(void (*sort)(std::vector<json>&), std::vector<json> list) {
  // The list was taken by value, so sorting leaves the caller's case data untouched.
  sort(list);
  std::vector<std::string> tags;
  // Calling value() on JSON that is not an object throws, so such elements get a fixed text
  // instead; an object without a tag would show as "?".
  for (const auto& e : list) tags.push_back(e.is_object() ? e.value("tag", "?") : "not an object");
  return tags;
}

// The tag identifies an element after sorting. It must not be a key that the sorts read, or it
// would influence the order it is meant to reveal.
json element(std::string tag, json members) {
  members["tag"] = std::move(tag);
  return members;
}

// Enough elements that an unstable sort would reorder ties: forty equal `tie` elements interleaved
// with forty equal `first` elements, which sort before them.
std::pair<std::vector<json>, std::vector<std::string>> many_ties(const json& tie, const json& first) {
  std::vector<json> input;
  std::vector<std::string> first_tags, tie_tags;
  // The input runs tie-0, first-0, tie-1, first-1 and so on; the expected order is first-0 to
  // first-39, then tie-0 to tie-39. A short list would prove little, since std::sort
  // implementations commonly handle small ranges by insertion, which can leave ties in place by
  // luck.
  for (int i = 0; i < 40; ++i) {
    input.push_back(element("tie-" + std::to_string(i), tie));
    input.push_back(element("first-" + std::to_string(i), first));
    tie_tags.push_back("tie-" + std::to_string(i));
    first_tags.push_back("first-" + std::to_string(i));
  }
  first_tags.insert(first_tags.end(), tie_tags.begin(), tie_tags.end());
  return {input, first_tags};
}

TEST(CommandResults, StableSortsFollowEachListsKeyRules) {
  using Tags = std::vector<std::string>;
  // Each pair also rests on a key rule. For views "b" is newer than "a"; for payments an empty
  // occurred_at still precedes an absent one; for settlements the number 1 is not a text, so it
  // counts as absent and follows "r".
  const auto views = many_ties({{"occurred_at", "a"}}, {{"occurred_at", "b"}, {"id", "x"}});
  const auto payments = many_ties({{"sale", "s"}}, {{"occurred_at", ""}});
  const auto settlements = many_ties({{"received_on", 1}}, {{"received_on", "r"}});
  struct Case {
    std::string name;
    void (*sort)(std::vector<json>&);
    std::vector<json> input;
    Tags expected;
  };
  // A key that is absent or not a text ranks below every text, even the empty one: last where the
  // order descends, first where it ascends, as with a payment's sale. The exception is occurred_at
  // in sale views, where absent equals empty, so "missing-b" beats "empty-a" by its larger id.
  // Bytes compare unsigned: "é" starts with C3, above "z" at 7A, and so comes first in descending
  // order; as signed chars it would come last.
  const std::vector<Case> cases = {
      // Sale views.
      {"sale views: newest first, larger id breaks a tie",
       sort_sale_views,
       {element("old", {{"occurred_at", "2024-01-01T09:00:00.000Z"}, {"id", "z"}}),
        element("a", {{"occurred_at", "2024-01-02T09:00:00.000Z"}, {"id", "a"}}),
        element("b", {{"occurred_at", "2024-01-02T09:00:00.000Z"}, {"id", "b"}})},
       Tags{"b", "a", "old"}},
      {"sale views: no occurred_at after every non-empty one",
       sort_sale_views,
       {element("none", {{"id", "z"}}), element("dated", {{"occurred_at", "2024-01-01"}, {"id", "a"}}),
        element("number", {{"occurred_at", 20240101}, {"id", "y"}})},
       Tags{"dated", "none", "number"}},
      {"sale views: a missing occurred_at ties with the empty text, so id decides",
       sort_sale_views,
       {element("empty-a", {{"occurred_at", ""}, {"id", "a"}}), element("missing-b", {{"id", "b"}})},
       Tags{"missing-b", "empty-a"}},
      {"sale views: a view without a text id after those with one; equal views keep their order",
       sort_sale_views,
       {element("no-id-1", {{"occurred_at", "x"}}), element("id", {{"occurred_at", "x"}, {"id", ""}}),
        element("no-id-2", {{"occurred_at", "x"}, {"id", 5}}), element("no-id-3", {{"occurred_at", "x"}})},
       Tags{"id", "no-id-1", "no-id-2", "no-id-3"}},
      {"sale views: bytes compare unsigned, and a prefix is smaller",
       sort_sale_views,
       {element("z", {{"occurred_at", "z"}}), element("prefix", {{"occurred_at", "2024-01-01"}}),
        element("accent", {{"occurred_at", "é"}}), element("longer", {{"occurred_at", "2024-01-01T"}})},
       Tags{"accent", "z", "longer", "prefix"}},
      {"sale views: elements that are not objects count as having neither key",
       sort_sale_views,
       {json("text"), element("dated", {{"occurred_at", "x"}, {"id", "a"}})},
       Tags{"dated", "not an object"}},

      // Card payments awaiting reconciliation.
      {"card payments: same instant by ascending sale, a payment without sale first",
       sort_card_payments,
       {element("s2", {{"occurred_at", "t"}, {"sale", "s2"}}), element("s1", {{"occurred_at", "t"}, {"sale", "s1"}}),
        element("none", {{"occurred_at", "t"}}), element("number", {{"occurred_at", "t"}, {"sale", 1}}),
        element("later", {{"occurred_at", "u"}, {"sale", "s9"}})},
       Tags{"later", "none", "number", "s1", "s2"}},
      {"card payments: without a text occurred_at after every one that has one, the empty text included",
       sort_card_payments,
       {element("missing", {{"sale", "a"}}), element("empty", {{"occurred_at", ""}, {"sale", "z"}}),
        element("null", {{"occurred_at", nullptr}, {"sale", "0"}})},
       Tags{"empty", "null", "missing"}},

      // Card settlements.
      {"card settlements: received_on descending, then id descending",
       sort_card_settlements,
       {element("a-1", {{"received_on", "2024-03-01"}, {"id", "1"}}),
        element("b-2", {{"received_on", "2024-03-02"}, {"id", "2"}}),
        element("a-3", {{"received_on", "2024-03-01"}, {"id", "3"}})},
       Tags{"b-2", "a-3", "a-1"}},
      {"card settlements: missing values come last in both keys",
       sort_card_settlements,
       {element("no-date", {{"id", "9"}}), element("empty-date", {{"received_on", ""}, {"id", "1"}}),
        element("no-id", {{"received_on", "d"}}), element("empty-id", {{"received_on", "d"}, {"id", ""}}),
        element("id", {{"received_on", "d"}, {"id", "0"}}), element("no-date-no-id", json::object())},
       Tags{"id", "empty-id", "no-id", "empty-date", "no-date", "no-date-no-id"}},
      {"sale views: many ties keep their order", sort_sale_views, views.first, views.second},
      {"card payments: many ties keep their order", sort_card_payments, payments.first, payments.second},
      {"card settlements: many ties keep their order", sort_card_settlements, settlements.first, settlements.second},
  };
  for (const auto& c : cases) EXPECT_EQ(sorted_tags(c.sort, c.input), c.expected) << c.name;
}

// ---------------------------------------------------------------------------------------------
// Sync progress

// A backend without windows: it records what the application emits, and can refuse to take any
// work, as a loop that has ended would.
class RecordingBackend : public desktop::Backend {
 public:
  struct Sent {
    std::string event;
    json payload;
    // Payloads are compared as parsed JSON, so the order of keys in the sent text has no effect on
    // equality.
    bool operator==(const Sent&) const = default;
  };

  void post_to_main(std::function<void()> task) override {
    // Counted before the refusal, so a failed attempt still shows in `posts`; the last test
    // depends on that.
    ++posts;
    if (refuse) throw std::runtime_error("loop ended");
    // Runs inline instead of queueing, so whatever the task emits is already recorded when
    // post_to_main returns.
    task();
  }
  // Matches the inline execution above: whichever thread calls is treated as the main one.
  bool on_main_thread() const override { return true; }
  std::unique_ptr<desktop::BackendWindow> open_window(desktop::Application&,
                                                      const std::shared_ptr<desktop::detail::WindowState>&,
                                                      const desktop::WindowOptions&, desktop::BackendWindow*) override {
    throw std::logic_error("no windows here");
  }
  int run(desktop::Application&, std::function<void()> ready) override {
    // Reports ready and returns at once, so there is no event loop that could block a test.
    ready();
    return 0;
  }
  void quit(int) override {}
  void event_emitted(const std::string& event, const std::string& payload_json) override {
    sent.push_back({event, json::parse(payload_json)});
  }

  bool refuse = false;
  int posts = 0;
  std::vector<Sent> sent;
};

struct ProgressFixture {
  ProgressFixture() {
    generated_context::Context context;
    context.identifier = "br.com.vexul.desktop";
    backend = std::make_shared<RecordingBackend>();
    // The backend is shared with the application while the fixture keeps its own pointer, which is
    // how a test reads what was sent and switches refusal on.
    app = desktop::Builder().blocking_threads(1).build(context, backend);
  }

  // The result holds a bare application pointer and a clock that captures this fixture, so it must
  // not outlive it. The clock reads `now` on each call, so a later change to the field is seen.
  SyncProgress progress(std::string store, SteadyClock::time_point started) {
    return SyncProgress{app.get(), std::move(store), started, [this] { return now; }};
  }

  std::shared_ptr<RecordingBackend> backend;
  std::shared_ptr<desktop::Application> app;
  SteadyClock::time_point now{};
};

TEST(CommandResults, SyncProgressSendsElapsedWholeMillisecondsAndPricingAlsoChangesProducts) {
  using namespace std::chrono_literals;
  using Sent = RecordingBackend::Sent;
  struct Case {
    std::string phase;
    SteadyClock::duration elapsed;
    std::vector<Sent> expected;
  };
  // Elapsed time is cut, not rounded: 1234 ms plus 999999 ns gives 1234. The phase "pricing" sends
  // a second event after the progress one, carrying only the store. "Pricing" and "pricing " show
  // that the match is exact, while the phase itself is still reported as given.
  const std::vector<Case> cases = {
      {"products",
       1234ms + 999999ns,
       {{"vexul-sync-progress", {{"store", "loja-1"}, {"phase", "products"}, {"elapsed_ms", 1234}}}}},
      {"cash", 0ns, {{"vexul-sync-progress", {{"store", "loja-1"}, {"phase", "cash"}, {"elapsed_ms", 0}}}}},
      {"numbers",
       3600s + 1ms,
       {{"vexul-sync-progress", {{"store", "loja-1"}, {"phase", "numbers"}, {"elapsed_ms", 3600001}}}}},
      {"pricing",
       45ms,
       {{"vexul-sync-progress", {{"store", "loja-1"}, {"phase", "pricing"}, {"elapsed_ms", 45}}},
        {"vexul-product-changed", {{"store", "loja-1"}}}}},
      {"Pricing", 45ms, {{"vexul-sync-progress", {{"store", "loja-1"}, {"phase", "Pricing"}, {"elapsed_ms", 45}}}}},
      {"pricing ", 45ms, {{"vexul-sync-progress", {{"store", "loja-1"}, {"phase", "pricing "}, {"elapsed_ms", 45}}}}},
  };
  for (const auto& c : cases) {
    // A new fixture for each case, so the recorded list starts empty and holds that case's events
    // alone.
    ProgressFixture f;
    // The start is far from the clock's zero, so sending the raw reading instead of the difference
    // would give a visibly wrong number.
    const auto started = SteadyClock::time_point(1000h);
    f.now = started + c.elapsed;
    emit_sync_progress(f.progress("loja-1", started), c.phase);
    EXPECT_EQ(f.backend->sent, c.expected) << "phase \"" << c.phase << "\"";
  }
}

TEST(CommandResults, SyncProgressPayloadKeysAreInByteOrder) {
  ProgressFixture f;
  // The start is the clock's zero, so a reading of 7 ms is also the elapsed time.
  f.now = SteadyClock::time_point(std::chrono::milliseconds(7));
  emit_sync_progress(f.progress("s", SteadyClock::time_point{}), "snapshot");
  ASSERT_EQ(f.backend->sent.size(), 1u);
  EXPECT_EQ(f.backend->sent[0].payload.dump(), R"({"elapsed_ms":7,"phase":"snapshot","store":"s"})");
}

TEST(CommandResults, SyncProgressIgnoresAFailureToSendAndStillTriesTheSecondEvent) {
  ProgressFixture f;
  // Each post now throws inside the backend. "pricing" is used because it sends two events, which
  // lets the test see whether the second is tried after the first fails.
  f.backend->refuse = true;
  EXPECT_NO_THROW(emit_sync_progress(f.progress("loja-1", SteadyClock::time_point{}), "pricing"));
  // Two attempts prove that each send handles its own failure; a single handler around both would
  // stop at 1. Progress is only informative, so a closed loop must not break the sync that reports
  // it.
  EXPECT_EQ(f.backend->posts, 2);
  EXPECT_TRUE(f.backend->sent.empty());
}

}  // namespace
}  // namespace vexul::command_results
