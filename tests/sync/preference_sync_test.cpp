// The preference steps of a sync run against the loopback cloud over TLS: the pull's pages and
// cursors and what they leave, a key with local changes left alone, and the push's routes, passes,
// pass-overs, log lines and receipts.

#include "sync/preference_pull.h"
#include "sync/preference_push.h"

#include "customers/ux_preferences.h"
#include "sync/time_slice.h"

#include "sync/sync_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

namespace vexul::preference_sync_test {
namespace {

using nlohmann::json;
using testing::failure_of;
using testing::FakeReply;
using testing::operator_1;
using testing::store_a;

// The number is padded with zeros to twelve digits, so the text order of the ids follows n. The
// paging test depends on it: id 200 is the last of the first page and id 201 comes after it.
std::string uuid_of(char family, int n) {
  char text[37];
  std::snprintf(text, sizeof text, "%c0000000-0000-4000-8000-%012d", family, n);
  return text;
}

class PreferenceSync : public testing::SyncFixture {
 protected:
  testing::FakePreferences& remote = shop.preferences;
  // Opened once for the test and used by both pull and push, so a test can run several steps in a
  // row on the same connection.
  cloud_rpc::CloudConnection connection = connect();
  // The clock answers the same instant at every call, so no time passes for the slice and the
  // paging does not depend on how fast the machine is.
  time_slice::SyncTimeSlice slice{file, {}, [] { return time_slice::Clock::time_point{}; }};
  int next_operation = 0;

  // Calls the pull step directly, with no push before it, so a change saved earlier in the test is
  // still pending when the remote entries arrive. Answers the failure's text, empty when the pull
  // went through.
  std::string pull() {
    return failure_of([&] {
      preference_pull::sync_ux_directory(slice, *state.session_state, session, connection, store_a,
                                         *state.database_gate, db, [](auto&, auto, auto) { return false; });
    });
  }
  // `store_defaults` says whether the store-defaults contract is there. Without it the message
  // templates are held back in the queue, and the push still succeeds.
  std::string push(bool store_defaults = true) {
    return failure_of([&] {
      preference_push::push_store_preference_operations(*state.database_gate, *state.session_state, session, db,
                                                        store_a, store_defaults, connection, {});
    });
  }
  // A local change saved as the command saves it; answers its operation.
  std::string save(const std::string& key, const json& document, std::int64_t expected = 0) {
    // The numbers follow the order of saving, which is also the order in which the tests expect
    // the outbox rows.
    const std::string operation = uuid_of('e', ++next_operation);
    sqlite::Transaction transaction(db);
    ux_preferences::save_preference(db, store_a, operator_1, true, key, operation, expected, document);
    transaction.commit();
    return operation;
  }
  // One cursor per recorded request, so the length of the answer is the number of pages asked for.
  // A null cursor is kept as a JSON null, which differs from the directory's empty text.
  std::vector<json> afters(const std::string& procedure) const {
    std::vector<json> out;
    for (const auto& body : bodies(procedure)) out.push_back(body["_after"]);
    return out;
  }
};

// The two lists test both sides of a full page of 200. The 201 categories need a second page for
// the last one; the 200 customers fill one page exactly, and only an empty second answer can show
// that nothing follows.
TEST_F(PreferenceSync, ThePullPagesByKeyThenById) {
  for (int n = 1; n <= 201; ++n)
    remote.put_entry("category:" + uuid_of('a', n), 1, {{"name", "C"}, {"deleted", false}});
  for (int n = 1; n <= 200; ++n)
    remote.put_customer(uuid_of('c', n), 2, {{"name", "Ana"}, {"phone", ""}, {"active", true}});
  remote.put_preference("whatsapp", 4, {{"sale", "a"}, {"order", "b"}, {"quote", "c"}, {"ready", "d"}});
  EXPECT_EQ(pull(), "");
  // The next cursor is the last key of the page before. In the directory it includes the kind, as
  // in category: followed by the id, while the customers go on from the bare id.
  EXPECT_EQ(afters("ux_directory_page_v1"), (std::vector<json>{"", "category:" + uuid_of('a', 200)}));
  EXPECT_EQ(afters("ux_customers_page_v4"), (std::vector<json>{nullptr, uuid_of('c', 200)}))
      << "a full page asks for the next";
  // The whole body is compared, so a member added to the request or left out of it fails here too.
  EXPECT_EQ(bodies("ux_customers_page_v4")[0], (json{{"_after", nullptr}, {"_limit", 200}, {"_store", store_a}}));
  EXPECT_EQ(count("SELECT count(*) FROM categories"), 201);
  EXPECT_EQ(count("SELECT count(*) FROM ux_customers WHERE revision=2"), 200);
  // Revision and one template are joined into one text, so 4d means that revision 4 arrived
  // together with its own content.
  EXPECT_EQ(text("SELECT revision||json_extract(document,'$.ready') FROM ux_preferences WHERE pref_key='whatsapp'"),
            "4d");
}

// Here the local change is still waiting to be sent, not refused. The pull must leave the row at
// revision 1 with its local name and put the remote revision 5 aside as the base.
TEST_F(PreferenceSync, AKeyWithLocalChangesKeepsThemAndOnlyItsRemoteBase) {
  const std::string id = uuid_of('c', 1);
  save("customer:" + id, {{"name", "local"}, {"phone", ""}, {"active", true}});
  remote.put_customer(id, 5, {{"name", "remoto"}, {"phone", ""}, {"active", true}});
  EXPECT_EQ(pull(), "");
  EXPECT_EQ(text("SELECT revision||name FROM ux_customers"), "1local");
  EXPECT_EQ(text("SELECT revision||json_extract(document,'$.document.name') FROM patch30_documents"), "5remoto");
}

// Entries are applied one after another and stay when a later one is refused. In the third case
// the key b is written first, then a is refused for not coming after b, so one preference row is
// kept.
TEST_F(PreferenceSync, ARefusalEndsThePullKeepingTheEntriesBeforeIt) {
  struct Case {
    const char* route;
    json page;
    const char* refusal;
    std::int64_t kept = 0;  // preference rows applied before the refusal
  };
  const std::vector<Case> cases = {
      {"ux_directory_page_v1",
       json::array({{{"key", "customer:xyz"}, {"revision", 1}, {"document", {{"name", "A"}, {"active", true}}}}}),
       "Cliente remoto inválido"},
      {"ux_directory_page_v1", json{{"rows", 1}}, "Cadastros inválidos"},
      {"ux_directory_page_v1",
       json::array(
           {{{"key", "b"}, {"revision", 1}, {"document", {}}}, {{"key", "a"}, {"revision", 1}, {"document", {}}}}),
       "Cursor de cadastros inválido", 1},
      {"ux_snapshot_v4", json{{"preferences", "none"}}, "Preferências inválidas"},
      {"ux_customers_page_v4", json::array({{{"id", "abc"}, {"revision", 1}, {"document", {}}}}), "Cliente inválido"},
  };
  for (const auto& c : cases) {
    // The handler takes the case by reference, which holds because the vector outlives the loop
    // and the route is given back within the same turn.
    remote.on(c.route, [&](const json&) -> std::optional<FakeReply> { return FakeReply::json(c.page); });
    EXPECT_EQ(pull(), c.refusal) << c.route << " " << c.page;
    // Answering nullopt returns the route to the fake's usual reply. A bad page left in place
    // could end a later pull before it reached the route that the next case is about.
    remote.on(c.route, [](const json&) -> std::optional<FakeReply> { return std::nullopt; });
    EXPECT_EQ(count("SELECT count(*) FROM ux_preferences"), c.kept) << c.refusal;
    EXPECT_EQ(count("SELECT count(*) FROM ux_customers"), 0) << c.refusal;
    // The row kept by the third case would otherwise be counted in the cases after it, which
    // expect none.
    db.exec("DELETE FROM ux_preferences");
  }
}

// Three changes of different kinds are queued and pushed twice: first with the messages held back,
// then with the contract in place. The outbox is carried over from one push to the next.
TEST_F(PreferenceSync, EachKindGoesToItsRouteAndEveryAnswerIsRecorded) {
  grant({"sales.read", "sales.write", "sales.edit", "clients.manage", "settings.manage"});
  const std::string id = uuid_of('c', 1);
  const std::string customer = save("customer:" + id, {{"name", "Ana"}, {"phone", ""}, {"active", true}});
  const std::string markup = save("pricing", {{"markup_basis_points", 2500}, {"reprice_existing", true}});
  const std::string messages = save("whatsapp", {{"sale", "a"}, {"order", "b"}, {"quote", "c"}, {"ready", "d"}});
  // The code in this conflict has a space in it on purpose: the outbox row keeps it in full, while
  // the log line leaves it out.
  remote.on("sync_ux_operation_zip23", [&](const json& body) -> std::optional<FakeReply> {
    if (body["_event"]["operation"] != customer) return std::nullopt;
    return FakeReply::json({{"operation", customer}, {"status", "conflict"}, {"code", "revision conflict"}});
  });
  remote.on("vexul_apply_store_markup_v1",
            [](const json&) -> std::optional<FakeReply> { return FakeReply::error(404, "42883", "no function"); });

  EXPECT_EQ(push(/*store_defaults=*/false), "");
  std::vector<std::string> routes;
  // Every body must name the store, whichever route it went by.
  for (const auto& [route, body] : remote.pushed()) {
    routes.push_back(route + " " + body["_event"]["operation"].get<std::string>());
    EXPECT_EQ(body["_store"], store_a);
  }
  // The messages wait for the store-defaults contract; the missing markup procedure is passed over
  // in each pass, and the second pass, which applies nothing, ends the step.
  EXPECT_EQ(routes,
            (std::vector<std::string>{"sync_ux_operation_zip23 " + customer, "vexul_apply_store_markup_v1 " + markup,
                                      "vexul_apply_store_markup_v1 " + markup}));
  // Rows are joined by a space and the code itself has one, so the text reads as three rows: the
  // conflict with its code, then the markup and the messages, both pending without an error.
  EXPECT_EQ(text("SELECT group_concat(state||':'||ifnull(last_error,''),' ') FROM (SELECT * FROM ux_outbox ORDER BY "
                 "sequence)"),
            "conflict:revision conflict pending: pending:");
  const auto lines = log.lines();
  // The line ends right after code=, since revision conflict is not a single word. A code such as
  // revision_conflict is written out.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "ux: operation=\"" + customer + "\" status=conflict code="),
            lines.end())
      << "a code that is no plain word is left out";

  EXPECT_EQ(push(/*store_defaults=*/true), "");
  const auto pushed = remote.pushed();
  // The list still holds the sends of the first push, and the pending markup is tried again in
  // this one. Counting just the messages' operation keeps the check free of both.
  EXPECT_EQ(std::count_if(pushed.begin(), pushed.end(),
                          [&](const auto& p) {
                            return p.first == "sync_ux_operation_zip23" && p.second["_event"]["operation"] == messages;
                          }),
            1);
  EXPECT_EQ(text("SELECT state FROM ux_outbox WHERE operation='" + messages + "'"), "synced");
}

// The cloud may answer that the customer registered here already exists under another id. The push
// then has to replace the local copy with the named customer and remember the old id.
TEST_F(PreferenceSync, AReceiptNamingTheCanonicalCustomerMergesTheCopy) {
  grant({"sales.read", "sales.write", "clients.manage"});
  const std::string copy = uuid_of('c', 1);
  const std::string kept = uuid_of('c', 2);
  const std::string operation = save(
      "customer:" + copy, {{"name", "Ana"}, {"phone", "11987654321"}, {"active", true}, {"auto_registration", true}});
  // The answer accepts the operation but names customer 2, with its own revision and document,
  // instead of the customer 1 that was sent.
  remote.on("sync_ux_operation_zip23", [&](const json&) -> std::optional<FakeReply> {
    return FakeReply::json({{"operation", operation},
                            {"status", "accepted"},
                            {"canonical_customer",
                             {{"id", kept},
                              {"revision", 3},
                              {"document", {{"name", "ANA"}, {"phone", "11987654321"}, {"active", true}}}}}});
  });
  EXPECT_EQ(push(), "");
  // The alias leads from the copy's id to the kept one, so a reference to the old id can still be
  // resolved.
  EXPECT_EQ(text("SELECT customer_id FROM customer_aliases WHERE alias_id='" + copy + "'"), kept);
  // A single id in the answer shows both halves of the merge: the named customer was written and
  // the copy was taken out.
  EXPECT_EQ(text("SELECT group_concat(id) FROM ux_customers"), kept);
  EXPECT_EQ(text("SELECT state FROM ux_outbox"), "synced");
}

}  // namespace
}  // namespace vexul::preference_sync_test
