// The product administration steps of the sync run against the loopback cloud: the pull of the
// administrative records page by page from the all-zero id, a page refused whole, the session's
// generation checked; the push of one edit per product in order with its receipt; the markup
// history fetched once per pricing revision.
#include "sync/markup_history_refresh.h"
#include "sync/product_admin_pull.h"
#include "sync/product_admin_push.h"

#include "catalog/pricing_mass.h"
#include "catalog/product_admin_save.h"
#include "storage/catalog_tables.h"

#include "sync/sync_fixture.h"

#include <gtest/gtest.h>

namespace vexul::product_admin_steps_test {
namespace {

using nlohmann::json;
using testing::failure_of;
using testing::fake_admin_record;
using testing::fake_id;
using testing::FakeReply;
using testing::op;
using testing::operator_1;
using testing::store_a;

// The cursor that the first page request of a pull carries. The requests after it carry the last
// id of the page before.
constexpr const char* nil = "00000000-0000-0000-0000-000000000000";

// The name is in lower case on purpose: saving puts it in capitals, so the tests expect LOCAL for
// local and SEGUNDA for segunda.
json product_document(const std::string& name = "caneta") {
  return {{"name", name},      {"barcode", ""}, {"storage_location", ""}, {"notes", ""},          {"price_cents", 1250},
          {"cost_cents", 900}, {"unit", "un"},  {"status", "active"},     {"minimum_quantity", 0}};
}

class ProductAdminSteps : public testing::SyncFixture {
 protected:
  testing::FakeProductAdmin& admin = shop.catalog.admin;
  cloud_rpc::CloudConnection cloud_connection = connect();

  // `between` is called before each page request, which lets a test count the pages or change the
  // session between two of them. The generation is read from the fixture's session at the call, so
  // a session installed anew has to be stored there first.
  std::string pull(std::function<void()> between = {}) {
    return failure_of([&] {
      product_admin_pull::pull_product_admin_pages(file, *state.database_gate, *state.session_state, store_a,
                                                   cloud_connection, session.generation, between);
    });
  }
  // Hands over the fixture's copy of the session along with the live session state. When the state
  // has moved on and the copy has not, the step refuses to go on.
  std::string push() {
    return failure_of([&] {
      product_admin_push::push_product_admin_operations(db, session, *state.session_state, *state.database_gate,
                                                        store_a, cloud_connection);
    });
  }
  // An edit saved here: product n created (under operation n) or edited at `expected`.
  void save(int n, int operation, std::int64_t expected, std::int64_t available = 0, std::int64_t target = 0,
            const std::string& name = "caneta") {
    // An `expected` of 0 means that the product does not exist yet, and the document must then say
    // that it is being created. Later edits give the revision they were made on, as with 1 for the
    // second edit of product 1.
    json document = product_document(name);
    if (expected == 0) document["_creating"] = true;
    const std::string product = fake_id(n);
    const std::string operation_id = op(operation);
    const std::string terminal = catalog::read_installation_id(db);
    sqlite::errors_as_failure([&] {
      sqlite::Transaction transaction(db);
      // `available` is the stock seen when editing and `target` the stock wanted, both in
      // thousandths of a unit. Their difference is what gets sent: 3000 seen and 1000 wanted make
      // a change of -2000.
      product_admin::save_product_admin(db, {.store = store_a,
                                             .operator_id = operator_1,
                                             .terminal = terminal,
                                             .product = product,
                                             .operation = operation_id,
                                             .expected = expected,
                                             .available = available,
                                             .target = target,
                                             .document = document});
      transaction.commit();
    });
  }
  // One piece per outbox row in the order of saving, as in synced:,conflict:. The coalesce keeps
  // rows without an error in the list, since a null piece would be dropped by group_concat.
  std::string states() {
    return text(
        "SELECT group_concat(state||':'||coalesce(last_error,''),',') FROM (SELECT * FROM "
        "product_admin_outbox ORDER BY sequence)");
  }
  // An edit is listed as soon as it reaches the cloud, also when the answer is an error, so the
  // list shows attempts and not successes.
  std::vector<std::string> pushed_operations() {
    std::vector<std::string> out;
    for (const auto& event : admin.pushed()) out.push_back(event["operation"]);
    return out;
  }
};

// The 401 products make pages of 200, 200 and 1. The last one is short, which ends the pull after
// three requests.
TEST_F(ProductAdminSteps, ThePullReadsTheWholeListFromTheStartInPagesOf200) {
  for (int n = 1; n <= 401; ++n) admin.put(fake_admin_record(store_a, n, "Produto " + std::to_string(n)));
  int between = 0;
  ASSERT_EQ(pull([&] { ++between; }), "");
  const auto pages = admin.page_requests();
  ASSERT_EQ(pages.size(), 3u);
  const std::string terminal = catalog::read_installation_id(db);
  // The whole request is compared: it names the terminal as well as the store and asks for 200
  // records.
  EXPECT_EQ(pages[0], (json{{"_store", store_a}, {"_terminal", terminal}, {"_after", nil}, {"_limit", 200}}));
  EXPECT_EQ(pages[1]["_after"], fake_id(200));
  EXPECT_EQ(pages[2]["_after"], fake_id(400));
  EXPECT_EQ(between, 3) << "before every page";
  EXPECT_EQ(count("SELECT count(*) FROM product_admin_cache"), 401);

  // The next run starts from the beginning again; a list that ends on a full page asks once more.
  admin.put(fake_admin_record(store_a, 401, "Produto 401", 2));
  // Now 600 products fill three pages exactly, so a fourth request is needed to learn that the
  // list is over. With the three of the first pull that makes seven, and entry 3 is the first of
  // the second pull.
  for (int n = 402; n <= 600; ++n) admin.put(fake_admin_record(store_a, n, "Produto"));
  ASSERT_EQ(pull(), "");
  const auto again = admin.page_requests();
  ASSERT_EQ(again.size(), 7u);
  EXPECT_EQ(again[3]["_after"], nil);
  EXPECT_EQ(again[6]["_after"], fake_id(600));
  // The count helper just reads a number here: product 401, already in the cache, was brought up
  // to revision 2.
  EXPECT_EQ(count("SELECT revision FROM product_admin_cache WHERE id='" + fake_id(401) + "'"), 2);
}

// Of the 250 products, 200 are on the first page and 50 on the second. Product 230 is bad, so
// products 201 to 229 before it must go too and the cache holds exactly the first 200.
TEST_F(ProductAdminSteps, ARefusedElementRollsItsWholePageBackAndKeepsTheEarlierOnes) {
  for (int n = 1; n <= 250; ++n) admin.put(fake_admin_record(store_a, n, "P"));
  struct Case {
    const char* name;
    json element;  // put as product 230, on the second page
    const char* refusal;
  };
  json other_store = fake_admin_record(store_a, 230, "P");
  other_store["establishment_id"] = testing::store_b;
  json negative = fake_admin_record(store_a, 230, "P", -1);
  json without_photo = fake_admin_record(store_a, 230, "P");
  // A record with a member missing is refused instead of being filled up with a default.
  without_photo.erase("photo_path");
  const Case cases[] = {
      {"another establishment", other_store, "Cadastro remoto fora do estabelecimento"},
      {"a negative revision", negative, "Cadastro remoto fora do estabelecimento"},
      {"a missing member", without_photo, "Cadastro completo remoto inválido"},
  };
  for (const auto& c : cases) {
    // Each case starts from an empty cache, or the 200 rows of the case before would hide a first
    // page that was not written.
    db.exec("DELETE FROM product_admin_cache");
    // Putting product 230 again replaces the element of the case before, so one bad record is in
    // the list at a time.
    admin.put(c.element);
    EXPECT_EQ(pull(), c.refusal) << c.name;
    EXPECT_EQ(count("SELECT count(*) FROM product_admin_cache"), 200) << c.name;
  }

  // The page itself: no array, ids out of order, an id that is no text.
  const auto answered = [&](json page) {
    // From here on a fixed page takes the place of the fake's list. The page is captured by copy
    // because the reply is made after this helper has returned.
    cloud.on_rpc("product_admin_page_v1", [page](const testing::RecordedRequest&) { return FakeReply::json(page); });
  };
  db.exec("DELETE FROM product_admin_cache");
  answered({{"records", json::array()}});
  EXPECT_EQ(pull(), "Cadastro remoto inválido");
  // Ids must grow strictly from one record to the next, so the same id twice is refused like the
  // step backwards in the next page.
  answered(json::array({fake_admin_record(store_a, 2, "P"), fake_admin_record(store_a, 2, "P")}));
  EXPECT_EQ(pull(), "Cursor de produtos inválido");
  answered(json::array({fake_admin_record(store_a, 2, "P"), fake_admin_record(store_a, 1, "P")}));
  EXPECT_EQ(pull(), "Cursor de produtos inválido");
  json numbered = fake_admin_record(store_a, 1, "P");
  numbered["id"] = 1;
  answered(json::array({numbered}));
  EXPECT_EQ(pull(), "Cursor inválido");
  // An element that is not even an object gets the same refusal as the numeric id above.
  answered(json::array({"texto"}));
  EXPECT_EQ(pull(), "Cursor inválido");
  // Some of the refused pages began with a good record. None of these records was kept, as a page
  // is written whole or not at all.
  EXPECT_EQ(count("SELECT count(*) FROM product_admin_cache"), 0);
  answered(json::array());
  EXPECT_EQ(pull(), "") << "an empty first page writes nothing";

  answered(json::array({fake_admin_record(store_a, 1, "P")}));
  // The interceptor answers ahead of the good page set just before. Without it that page would add
  // one row, so the count of 0 below also shows that the failed call wrote nothing.
  cloud.intercept([](const testing::RecordedRequest&) -> std::optional<FakeReply> {
    return FakeReply::error(500, "XX000", "falha");
  });
  EXPECT_EQ(
      pull(),
      "Sincronização de product_admin_page_v1 recusada (HTTP 500, código XX000): solicitação recusada; consulte o log "
      "local. Os dados continuam salvos neste terminal.");
  EXPECT_EQ(count("SELECT count(*) FROM product_admin_cache"), 0);
}

// Product 1 has an edit waiting here at revision 1 and stands at revision 9 in the cloud. The pull
// skips that one record but still takes product 2 from the same page, which gives two cached rows.
TEST_F(ProductAdminSteps, APendingEditKeepsItsCachedDocumentAgainstThePull) {
  save(1, 1, 0, 0, 0, "local");
  admin.put(fake_admin_record(store_a, 1, "Remoto", 9));
  admin.put(fake_admin_record(store_a, 2, "Outro"));
  ASSERT_EQ(pull(), "");
  EXPECT_EQ(text("SELECT json_extract(document,'$.name')||' '||revision FROM product_admin_cache WHERE id='" +
                 fake_id(1) + "'"),
            "LOCAL 1");
  EXPECT_EQ(count("SELECT count(*) FROM product_admin_cache"), 2);
}

TEST_F(ProductAdminSteps, AClosedOrReopenedSessionEndsThePullBeforeTheNextPage) {
  for (int n = 1; n <= 300; ++n) admin.put(fake_admin_record(store_a, n, "P"));
  int pages = 0;
  EXPECT_EQ(pull([&] {
              // The first call comes before page one and must pass. On the second call the first
              // page has already been written and the session ends before page two is requested.
              if (++pages == 2) {
                state.session_state->with_lock(
                    "x", [](local_session::SessionState& s) { local_session::discard_local_session(s); });
              }
            }),
            "Acesso cancelado");
  EXPECT_EQ(count("SELECT count(*) FROM product_admin_cache"), 200) << "the first page stays";

  // A session changed while the page is on its way is seen before the page is applied.
  db.exec("DELETE FROM product_admin_cache");
  // The earlier part ended the session, so a new one is installed and kept in the fixture.
  // Otherwise the next pull would carry the old generation and stop before sending a request.
  session = state.session_state->with_lock("x", [](local_session::SessionState& s) {
    return local_session::install_local_session(s, store_a, "Loja Centro", operator_1, true);
  });
  // The session ends while the request is out, and nullopt still lets the good page through. The
  // pull thus receives a page it could apply, and only the check after the answer keeps it from
  // being written.
  cloud.intercept([this](const testing::RecordedRequest& request) -> std::optional<FakeReply> {
    if (request.path == "/rest/v1/rpc/product_admin_page_v1") {
      state.session_state->with_lock("x",
                                     [](local_session::SessionState& s) { local_session::discard_local_session(s); });
    }
    return std::nullopt;
  });
  EXPECT_EQ(pull(), "Acesso cancelado");
  EXPECT_EQ(count("SELECT count(*) FROM product_admin_cache"), 0);
}

TEST_F(ProductAdminSteps, ThePushSendsOneEditPerProductInOrderAndTheNextOnceTheFirstIsSynced) {
  put_user(operator_1, testing::user_document("admin", {"products.manage"}));
  // Product 1 is created with a stock of 3000 and later edited from its local revision 1, so its
  // second edit depends on the first. Product 2 has no stock change and sits between the two in
  // the queue.
  save(1, 1, 0, 0, 3000);
  save(2, 2, 0);
  save(1, 3, 1, 3000, 1000, "segunda");
  ASSERT_EQ(push(), "");
  // The third edit waits because an earlier edit of its product is still pending. Once the first
  // is recorded as synced the same push picks it up, with no second run needed.
  EXPECT_EQ(pushed_operations(), (std::vector<std::string>{op(1), op(2), op(3)}))
      << "the second edit of product 1 in the same push, once the first was synced";
  EXPECT_EQ(states(), "synced:,synced:,synced:");
  const auto first = admin.pushed().front();
  EXPECT_EQ(first["product"], fake_id(1));
  EXPECT_EQ(first["expected_revision"], 0);
  // What travels is the change of stock and not the stock wanted: 3000 less the 0 seen when
  // editing.
  EXPECT_EQ(first["document"]["stock_delta_milliunits"], 3000);
  EXPECT_EQ(bodies("sync_product_admin_v1").front()["_store"], store_a);
  // Edit 2 changed no stock and leaves no receipt. The two edits of product 1 give 3000 at version
  // 2 and -2000 at version 3, the latter from 1000 wanted less 3000 seen.
  EXPECT_EQ(text("SELECT group_concat(operation_id||' '||applied_version||' '||delta_milliunits,',') FROM (SELECT * "
                 "FROM local_stock_receipts ORDER BY operation_id)"),
            op(1) + " 2 3000," + op(3) + " 3 -2000");
  // The changes add up on the cloud's side: 3000 and -2000 leave 1000, the target of the last
  // edit.
  EXPECT_EQ(admin.stock_change(fake_id(1)), 1000);
  EXPECT_EQ(admin.record(fake_id(1)).value()["name"], "SEGUNDA");

  ASSERT_EQ(push(), "");
  EXPECT_EQ(admin.pushed().size(), 3u) << "nothing left to send";
}

// The queue is taken through its reasons to wait or stop: a missing permission, an unsent sale, a
// failed call, an answer that is not understood and a changed session. The same rows are carried
// along, so the order of the steps matters.
TEST_F(ProductAdminSteps, ThePushHoldsWhatWaitsAndStopsAtAFailedCallOrAnswer) {
  put_user(operator_1, testing::user_document("admin", {"stock.adjust"}));
  save(1, 1, 0);
  // A missing permission is not a failure: the step ends quietly and the edit stays in the queue
  // for a later push.
  ASSERT_EQ(push(), "") << "without products.manage nothing is sent";
  EXPECT_TRUE(admin.pushed().empty());

  put_user(operator_1, testing::user_document("admin", {"products.manage"}));
  save(2, 2, 0);
  save(3, 3, 0);
  // A sale of product 1 at the catalogue price goes first.
  const std::string terminal = catalog::read_installation_id(db);
  // The sale, its item and its outbox row together make a sale of product 1 that still has to be
  // sent. The edit of that product must wait for it, while the other products go on.
  db.prepare("INSERT INTO local_sales(establishment_id,id,terminal_id,operator_id,total_cents) VALUES(?1,?2,?3,?4,0)")
      .bind_all(store_a, fake_id(40), terminal, operator_1)
      .run();
  db.prepare(
        "INSERT INTO local_sale_items(establishment_id,sale_id,id,product_id,quantity_milliunits,unit_price_cents,"
        "catalog_version,stock_at_capture_milliunits) VALUES(?1,?2,'1',?3,1000,0,1,0)")
      .bind_all(store_a, fake_id(40), fake_id(1))
      .run();
  db.prepare("INSERT INTO local_sale_outbox(establishment_id,operation_id,terminal_id) VALUES(?1,?2,?3)")
      .bind_all(store_a, fake_id(40), terminal)
      .run();

  int calls = 0;
  // Product 3 meets a server error and product 2 a conflict. Product 1 would be accepted, but the
  // waiting sale keeps it from being sent at all.
  admin.answer_edits([&](const json& event) -> std::optional<FakeReply> {
    ++calls;
    if (event["product"] == fake_id(3)) return FakeReply::error(500, "XX000", "falha");
    if (event["product"] == fake_id(2)) {
      return FakeReply::json({{"operation", event["operation"]}, {"status", "conflict"}});
    }
    return std::nullopt;
  });
  EXPECT_EQ(
      push(),
      "Sincronização de sync_product_admin_v1 recusada (HTTP 500, código XX000): solicitação recusada; consulte o log "
      "local. Os dados continuam salvos neste terminal.")
      << "the failed call ends the step";
  // Edit 1 is missing because it was held back. Edit 3 did reach the cloud, though its call
  // failed.
  EXPECT_EQ(pushed_operations(), (std::vector<std::string>{op(2), op(3)}));
  // A conflict is an answer and is recorded on its row. A failed call says nothing about the edit,
  // so edit 3 stays pending and can be sent again.
  EXPECT_EQ(states(), "pending:,conflict:,pending:");

  // Edit 3 is the only one that can be sent at this point, since product 1 is still held and the
  // conflict is settled. Its answer has a status that the push does not know.
  admin.answer_edits([](const json& event) -> std::optional<FakeReply> {
    return FakeReply::json({{"operation", event["operation"]}, {"status", "unknown"}});
  });
  EXPECT_EQ(push(), "Resposta de cadastro inválida");
  EXPECT_EQ(states(), "pending:,conflict:,pending:") << "a refused answer leaves the row pending";

  admin.answer_edits({});
  // Marking the sale as synced lifts the hold on product 1.
  db.exec("UPDATE local_sale_sync_control SET display_state='synced'");
  ASSERT_EQ(push(), "");
  // Edits 1 and 3 now go through in one push, while the row in conflict is not sent again.
  EXPECT_EQ(states(), "synced:,conflict:,synced:");

  // A changed session stops the step before it sends anything more.
  save(4, 4, 0);
  // The live state loses the session while the fixture's copy still has it, and the push compares
  // the two before sending.
  state.session_state->with_lock("x", [](local_session::SessionState& s) { local_session::discard_local_session(s); });
  EXPECT_EQ(push(), "Sessão encerrada ou operador alterado");
  EXPECT_EQ(states(), "synced:,conflict:,synced:,pending:");
}

TEST_F(ProductAdminSteps, TheMarkupHistoryIsFetchedOncePerPricingRevision) {
  // The brand entry comes first and has the higher revision 99, so taking the first entry or the
  // highest number instead of looking for the pricing key would give a wrong answer.
  const auto snapshot_at = [](std::int64_t revision) {
    return json{{"preferences",
                 json::array({{{"key", "brand:x"}, {"revision", 99}}, {{"key", "pricing"}, {"revision", revision}}})}};
  };
  std::vector<std::string> progress;
  // The session is taken by reference, so the change to its admin flag at the end of the test
  // reaches the refresh.
  const auto refresh = [&](const json& snapshot_answer) {
    return failure_of([&] {
      markup_history_refresh::refresh_store_markup_history(
          db, *state.database_gate, *state.session_state, session, store_a, cloud_connection,
          [&](std::string_view phase) { progress.emplace_back(phase); }, snapshot_answer);
    });
  };
  EXPECT_EQ(markup_history_refresh::pricing_revision(snapshot_at(4)), 4);
  // A missing list, or one that is no array, counts as revision 0 and not as a failure; the
  // refresh then makes no call.
  EXPECT_EQ(markup_history_refresh::pricing_revision(json::object()), 0);
  EXPECT_EQ(markup_history_refresh::pricing_revision({{"preferences", "x"}}), 0);

  put_user(operator_1, testing::user_document("admin", {"products.manage"}));
  ASSERT_EQ(refresh(snapshot_at(4)), "");
  EXPECT_EQ(admin.history_calls(), 0) << "without settings.manage";

  put_user(operator_1, testing::user_document("admin", {"settings.manage"}));
  const json entry = {{"state", "synced"},
                      {"operation", op(1)},
                      {"operator", operator_1},
                      {"terminal", op(2)},
                      {"created_at", "2026-01-01T00:00:00.000Z"},
                      {"previous", 0},
                      {"next", 2500},
                      {"affected", 3},
                      {"preserved", 1},
                      {"invalid_cost", 0}};
  admin.set_markup_history(json::array({entry}));
  ASSERT_EQ(refresh(snapshot_at(0)), "");
  EXPECT_EQ(admin.history_calls(), 0) << "no pricing revision yet";
  ASSERT_EQ(refresh(snapshot_at(4)), "");
  // The second refresh finds revision 4 already stored with the history and skips the call.
  ASSERT_EQ(refresh(snapshot_at(4)), "");
  EXPECT_EQ(admin.history_calls(), 1) << "once for revision 4";
  // The phase is reported when the history is really fetched: four refreshes have run so far and
  // one report was made.
  EXPECT_EQ(progress, std::vector<std::string>{"preferences"});
  const auto stored = pricing_mass::read_remote_pricing_history(db, store_a);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->revision, 4);
  // The entries are stored as they came, with no member changed or dropped.
  EXPECT_EQ(stored->entries, std::vector<json>{entry});

  // The failed call is swallowed so that it does not end the sync run. The stored revision remains
  // 4, so the next refresh for revision 5 tries again.
  admin.set_markup_history_reply(FakeReply::error(500, "XX000", "falha"));
  ASSERT_EQ(refresh(snapshot_at(5)), "") << "a failed call leaves the copy stale";
  EXPECT_EQ(pricing_mass::read_remote_pricing_history(db, store_a)->revision, 4);
  // A history that names another store is different from a failed call: it is a refusal that
  // reaches the caller, and nothing of it is stored.
  admin.set_markup_history_reply(FakeReply::json({{"store", testing::store_b}, {"history", json::array()}}));
  EXPECT_EQ(refresh(snapshot_at(5)), "Histórico de outro estabelecimento");
  admin.set_markup_history_reply(std::nullopt);
  ASSERT_EQ(refresh(snapshot_at(5)), "");
  // One call for revision 4 and three for revision 5: the server error, the wrong store and the
  // one that succeeded.
  EXPECT_EQ(admin.history_calls(), 4);
  EXPECT_EQ(pricing_mass::read_remote_pricing_history(db, store_a)->revision, 5);

  // The permission settings.manage is still granted and revision 6 is new, so the admin flag of
  // the session is what stops the call.
  session.admin = false;
  ASSERT_EQ(refresh(snapshot_at(6)), "");
  EXPECT_EQ(admin.history_calls(), 4) << "an operator who is no administrator";
}

}  // namespace
}  // namespace vexul::product_admin_steps_test
