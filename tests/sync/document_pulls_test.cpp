// The heads and documents a sync run pulls against the stateful loopback cloud: the priority heads'
// one page per kind with their cursors and page checks, the PDV snapshot's pages checked the same
// way, the numbers with their progress, and the remote audit with its cursor and its first copies.

#include "sync/document_pulls.h"
#include "sync/priority_heads.h"

#include "support/uuid.h"

#include "sync/sync_fixture.h"

#include <gtest/gtest.h>

namespace vexul::document_pulls_test {
namespace {

using nlohmann::json;
using testing::failure_of;
using testing::fake_head;
using testing::fake_id;
using testing::FakeReply;
using testing::store_a;

json heads(const std::string& kind, long long first, long long count) {
  json rows = json::array();
  for (long long n = first; n < first + count; ++n) rows.push_back(fake_head(kind, n));
  return rows;
}

class DocumentPulls : public testing::SyncFixture {
 protected:
  cloud_rpc::CloudConnection connection = connect();
  priority_heads::PriorityHeadCursors cursors;
  std::vector<std::string> reported;
  int slices = 0;
  std::function<void()> on_slice;

  sync_steps::Progress progress() {
    return [this](std::string_view phase) { reported.emplace_back(phase); };
  }
  std::string pull_heads() {
    return failure_of([&] {
      priority_heads::pull_priority_heads(db, *state.database_gate, *state.session_state, session, connection, cursors,
                                          progress());
    });
  }
  document_pulls::PullContext context() {
    return {db,
            store_a,
            *state.database_gate,
            *state.session_state,
            session,
            connection,
            [this] {
              ++slices;
              if (on_slice) on_slice();
            },
            progress()};
  }
  std::vector<std::string> afters(const std::string& procedure, const std::string& kind) {
    std::vector<std::string> out;
    for (const auto& body : bodies(procedure)) {
      if (!body.contains("_kind") || body["_kind"] == kind) out.push_back(body["_after"]);
    }
    return out;
  }
  std::int64_t stored(const std::string& kind) {
    return count("SELECT count(*) FROM pdv_heads WHERE entity_kind='" + kind + "'");
  }
};

TEST_F(DocumentPulls, PriorityHeadsPullOnePageOfEachKindAndMoveOnlyAFullPagesCursor) {
  for (long long n = 1; n <= 250; ++n) shop.put_head(fake_head("order", n));
  shop.put_head(fake_head("quote", 1));
  EXPECT_EQ(pull_heads(), "");
  const auto calls = bodies("pdv_page_v3");
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0], (json{{"_store", store_a},
                            {"_terminal", catalog::read_installation_id(db)},
                            {"_kind", "order"},
                            {"_after", uuid::nil},
                            {"_limit", 200}}));
  EXPECT_EQ(calls[1]["_kind"], "quote");
  EXPECT_EQ(calls[2]["_kind"], "sale");
  EXPECT_EQ(stored("order"), 200);
  EXPECT_EQ(stored("quote"), 1);
  EXPECT_EQ(cursors["order"], fake_id(200));
  EXPECT_EQ(cursors["quote"], uuid::nil) << "a short page starts its kind again";
  EXPECT_EQ(cursors["sale"], uuid::nil) << "so does an empty one";
  EXPECT_EQ(reported, (std::vector<std::string>{"snapshot"}));

  EXPECT_EQ(pull_heads(), "");  // the next slice of the run
  EXPECT_EQ(afters("pdv_page_v3", "order").back(), fake_id(200));
  EXPECT_EQ(stored("order"), 250);
  EXPECT_EQ(cursors["order"], uuid::nil);
}

TEST_F(DocumentPulls, APriorityPageThatBreaksItsRulesIsRefusedWhole) {
  // As bytes an upper-case letter sorts before every lower-case one, whatever the letters.
  auto upper = fake_head("order", 1);
  upper["entity_id"] = "B0000000-0000-4000-8000-000000000001";
  auto lower = fake_head("order", 2);
  lower["entity_id"] = "a0000000-0000-4000-8000-000000000001";
  struct Case {
    const char* name;
    json page;
    const char* refusal;
  };
  json repeated = heads("order", 1, 2);
  repeated[1] = repeated[0];
  json first_at_cursor = heads("order", 1, 1);
  first_at_cursor[0]["entity_id"] = uuid::nil;
  json zero_revision = heads("order", 1, 3);
  zero_revision[2]["revision"] = 0;
  json bad_document = heads("order", 1, 1);
  bad_document[0]["document"] = {{"items", "none"}};
  const std::vector<Case> cases = {
      {"an object", {{"rows", json::array()}}, "Snapshot prioritário inválido"},
      {"null", nullptr, "Snapshot prioritário inválido"},
      {"a document that is no document", bad_document, "Snapshot prioritário inválido"},
      {"201 rows", heads("order", 1, 201), "Página prioritária excedeu limite"},
      {"the first row at the cursor", first_at_cursor, "Cursor prioritário inválido"},
      {"the same id twice", repeated, "Cursor prioritário inválido"},
      {"a quote in the order page", json::array({fake_head("quote", 1)}), "Cursor prioritário inválido"},
      {"ids compared as bytes", json::array({lower, upper}), "Cursor prioritário inválido"},
      {"a revision of 0", zero_revision, "Snapshot inválido"},
  };
  for (const auto& c : cases) {
    shop.script("pdv_page_v3", [&](int call, const json&) -> std::optional<FakeReply> {
      if (call == 1) return FakeReply::json(c.page);
      return std::nullopt;
    });
    reported.clear();
    EXPECT_EQ(pull_heads(), c.refusal) << c.name;
    EXPECT_EQ(stored("order"), 0) << c.name;
    EXPECT_TRUE(reported.empty()) << c.name;
  }
  // Byte order the right way round is fine, and a page of exactly 200 keeps its last id.
  shop.script("pdv_page_v3", [&](int call, const json&) -> std::optional<FakeReply> {
    if (call == 1) return FakeReply::json(json::array({upper, lower}));
    return std::nullopt;
  });
  EXPECT_EQ(pull_heads(), "");
  EXPECT_EQ(stored("order"), 2);
}

TEST_F(DocumentPulls, AFailureOnQuotesKeepsTheOrdersAndPullsNoSales) {
  shop.put_head(fake_head("order", 1));
  shop.put_head(fake_head("sale", 3));
  shop.script("pdv_page_v3", [](int call, const json&) -> std::optional<FakeReply> {
    if (call == 2) return FakeReply::error(500, "XX000");
    return std::nullopt;
  });
  EXPECT_NE(pull_heads(), "");
  EXPECT_EQ(stored("order"), 1);
  EXPECT_EQ(stored("sale"), 0);
  EXPECT_EQ(bodies("pdv_page_v3").size(), 2u);
}

TEST_F(DocumentPulls, AHeadWithLocalWorkNotYetSyncedIsLeftAsItIs) {
  const std::string terminal = catalog::read_installation_id(db);
  db.prepare("INSERT INTO pdv_heads VALUES(?1,'order',?2,5,'{\"status\":\"open\"}')")
      .bind_all(store_a, fake_id(1))
      .run();
  db.prepare(
        "INSERT INTO pdv_operations(establishment_id,operation_id,terminal_id,operator_id,entity_kind,entity_id,"
        "expected_revision,action,before_document,after_document,state) VALUES(?1,?2,?3,?4,'order',?5,5,'order',"
        "'{}','{}','error')")
      .bind_all(store_a, testing::op(1), terminal, testing::operator_1, fake_id(1))
      .run();
  db.prepare("INSERT INTO pdv_heads VALUES(?1,'order',?2,5,'{\"status\":\"open\"}')")
      .bind_all(store_a, fake_id(2))
      .run();
  shop.put_head(fake_head("order", 1, 9));
  shop.put_head(fake_head("order", 2, 4));  // lower than stored
  shop.put_head(fake_head("order", 3, 1));
  EXPECT_EQ(pull_heads(), "");
  EXPECT_EQ(text("SELECT group_concat(revision||':'||json_extract(document,'$.status'),' ') FROM (SELECT * FROM "
                 "pdv_heads ORDER BY entity_id)"),
            "5:open 5:open 1:completed");
}

TEST_F(DocumentPulls, TheSnapshotReadsEveryPageOfEveryKindAndStopsARepeatedPage) {
  for (long long n = 1; n <= 200; ++n) shop.put_head(fake_head("sale", n));
  for (long long n = 1; n <= 199; ++n) shop.put_head(fake_head("order", n));
  EXPECT_EQ(failure_of([&] { document_pulls::pull_pdv_snapshot(context()); }), "");
  EXPECT_EQ(afters("pdv_page_v3", "sale"), (std::vector<std::string>{std::string(uuid::nil), fake_id(200)}));
  EXPECT_EQ(afters("pdv_page_v3", "order"), (std::vector<std::string>{std::string(uuid::nil)}))
      << "199 rows end the kind";
  EXPECT_EQ(afters("pdv_page_v3", "quote").size(), 1u);
  EXPECT_EQ(stored("sale") + stored("order"), 399);
  EXPECT_EQ(reported, (std::vector<std::string>{"snapshot", "snapshot"})) << "an empty page reports nothing";
  EXPECT_EQ(slices, 4) << "before every page request";

  // A server that answers the same full page for ever.
  cloud.clear_requests();
  shop.script("pdv_page_v3",
              [](int, const json&) { return std::optional<FakeReply>(FakeReply::json(heads("sale", 1, 200))); });
  EXPECT_EQ(failure_of([&] { document_pulls::pull_pdv_snapshot(context()); }), "Snapshot de PDV inválido");
  EXPECT_EQ(bodies("pdv_page_v3").size(), 2u);
  shop.script("pdv_page_v3",
              [](int, const json&) { return std::optional<FakeReply>(FakeReply::json(heads("order", 1, 2))); });
  EXPECT_EQ(failure_of([&] { document_pulls::pull_pdv_snapshot(context()); }), "Snapshot de PDV inválido")
      << "another kind than asked";
}

TEST_F(DocumentPulls, TheTimeSliceAndTheSessionStopAPullBeforeItsNextPage) {
  shop.put_head(fake_head("sale", 1));
  on_slice = [] { throw Failure("Falha no envio"); };
  EXPECT_EQ(failure_of([&] { document_pulls::pull_pdv_snapshot(context()); }), "Falha no envio");
  EXPECT_EQ(bodies("pdv_page_v3").size(), 0u);

  // The session closed while a page is in flight: the page is not written.
  on_slice = {};
  shop.script("pdv_page_v3", [&](int, const json&) -> std::optional<FakeReply> {
    local_session::close_local_session(*state.session_state);
    return std::nullopt;
  });
  EXPECT_EQ(failure_of([&] { document_pulls::pull_pdv_snapshot(context()); }), "Sessão encerrada ou operador alterado");
  EXPECT_EQ(stored("sale"), 0);
}

TEST_F(DocumentPulls, NumbersAreStoredPageByPageWithTheirProgress) {
  shop.numbering.number("sale", fake_id(1), 7);
  shop.numbering.number("order", fake_id(2), 3);
  EXPECT_EQ(failure_of([&] { document_pulls::pull_document_numbers(context()); }), "");
  EXPECT_EQ(count("SELECT count(*) FROM commercial_numbers"), 2);
  EXPECT_EQ(reported, (std::vector<std::string>{"numbers", "numbers"}));
  EXPECT_FALSE(bodies("vexul_document_numbers_page_v1").front().contains("_terminal"));

  shop.numbering.override_pages([](const std::string&, int) -> std::optional<FakeReply> {
    return FakeReply::json(json::array({{{"id", fake_id(5)}, {"number", 1}}, {{"id", fake_id(4)}, {"number", 2}}}));
  });
  EXPECT_EQ(failure_of([&] { document_pulls::pull_document_numbers(context()); }), "Cursor de numeração inválido");
}

TEST_F(DocumentPulls, TheAuditKeepsFirstCopiesAndRefusesARepeatedOperation) {
  const auto row = [](int n, json extra = json::object()) {
    json r = {{"operation", fake_id(n)},          {"entity", fake_id(900)}, {"operator", testing::operator_1},
              {"at", "2026-05-01T10:00:00.000Z"}, {"action", "sale"},       {"before", nullptr},
              {"after", {{"b", 1}, {"a", 2}}}};
    r.update(extra);
    return r;
  };
  for (int n = 1; n <= 200; ++n) shop.put_audit(row(n));
  auto without_before = row(201);
  without_before.erase("before");
  shop.put_audit(without_before);
  EXPECT_EQ(failure_of([&] { document_pulls::pull_remote_audit(context()); }), "");
  EXPECT_EQ(afters("pdv_audit_page_v3", ""), (std::vector<std::string>{std::string(uuid::nil), fake_id(200)}));
  EXPECT_EQ(bodies("pdv_audit_page_v3")[0]["_terminal"], catalog::read_installation_id(db));
  EXPECT_EQ(count("SELECT count(*) FROM pdv_remote_audit"), 201);
  EXPECT_EQ(text("SELECT before_document||' '||after_document FROM pdv_remote_audit WHERE operation_id='" +
                 fake_id(201) + "'"),
            "null {\"a\":2,\"b\":1}");
  EXPECT_TRUE(reported.empty()) << "the audit reports no progress";

  // A later run: a stored operation keeps its first copy.
  shop.put_audit(row(1, {{"action", "changed"}}));
  EXPECT_EQ(failure_of([&] { document_pulls::pull_remote_audit(context()); }), "");
  EXPECT_EQ(text("SELECT action FROM pdv_remote_audit WHERE operation_id='" + fake_id(1) + "'"), "sale");

  struct Case {
    const char* name;
    std::function<std::optional<FakeReply>(int call)> page;
    const char* refusal;
  };
  json full = json::array();
  for (int n = 1; n <= 200; ++n) full.push_back(row(n + 500));
  const std::vector<Case> cases = {
      {"an object",
       [](int) {
         return std::optional<FakeReply>(FakeReply::json({{"rows", 1}}));
       },
       "Auditoria inválida"},
      {"an operation that is no UUID",
       [&](int) {
         return std::optional<FakeReply>(FakeReply::json(json::array({row(1, {{"operation", "op"}})})));
       },
       "Auditoria inválida"},
      {"an action that is no text",
       [&](int) {
         return std::optional<FakeReply>(FakeReply::json(json::array({row(1000, {{"action", 3}})})));
       },
       "Auditoria inválida"},
      {"the last operation repeated on the next page",
       [&](int call) -> std::optional<FakeReply> {
         if (call == 1) return FakeReply::json(full);
         return FakeReply::json(json::array({full.back()}));
       },
       "Cursor de auditoria inválido"},
  };
  for (const auto& c : cases) {
    shop.script("pdv_audit_page_v3", [&](int call, const json&) { return c.page(call); });
    EXPECT_EQ(failure_of([&] { document_pulls::pull_remote_audit(context()); }), c.refusal) << c.name;
  }
  EXPECT_EQ(count("SELECT count(*) FROM pdv_remote_audit"), 401) << "the full page before the repeat stays";
  EXPECT_EQ(count("SELECT count(*) FROM pdv_remote_audit WHERE operation_id='" + fake_id(1000) + "'"), 0)
      << "a failing page leaves nothing";
}

}  // namespace
}  // namespace vexul::document_pulls_test
