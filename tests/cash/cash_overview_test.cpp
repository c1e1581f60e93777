// The cash overview and the session reads over rows written straight into the store's file.

#include "cash/cash_overview.h"

#include "cash/cash_fixture.h"

#include <gtest/gtest.h>

#include <functional>

namespace vexul::cash_overview_test {
namespace {

using nlohmann::json;
using testing::failure_of;
using testing::session_1;
using testing::session_2;
using testing::store_a;

// Compares what the cash reads return, as JSON or as a refusal, with rows written just before into
// the store. The overview, the cash state, a session's view and its movement listing answer from
// the same tables, so several tests check one read against another. What holds the cash shows in
// two places at once: the overview's active turns null and require_open_cash_session refuses.
// overview() reads afresh at each call, so a test changes a row and calls it again. Loops on one
// store undo a case with a savepoint, delete its rows or overwrite them.
class CashOverview : public testing::CashFixture {
 protected:
  json overview() { return cash::cash_overview(db, store_a); }
  // Empty when the open session can be used; otherwise the refusal, which tells a closed cash
  // (cash_closed) from one held for review (cash_in_review).
  std::string open_refusal() {
    return failure_of([&] { cash::require_open_cash_session(db, store_a); });
  }
  // Takes raw text rather than JSON so that a value of the wrong shape can be stored too.
  void metadata(const std::string& terminals) {
    auto insert = db.prepare("INSERT OR REPLACE INTO cash_sync_metadata VALUES(?1,?2)");
    insert.bind(1, store_a).bind(2, terminals);
    insert.run();
  }
};

TEST_F(CashOverview, AFreshStoreShowsTheDefaultConfigurationAndThisTerminal) {
  const json got = overview();
  EXPECT_EQ(got["configuration"], (json{{"model", "shared"}, {"revision", 0}, {"terminal_id", terminal}}));
  EXPECT_EQ(got["terminal"], terminal);
  EXPECT_EQ(got["terminals"], json::array({{{"id", terminal}, {"name", "Caixa Frente"}}}));
  // got is const, so operator[] cannot insert a missing key: the nulls are values the overview
  // itself wrote.
  EXPECT_EQ(got["active"], nullptr);
  EXPECT_EQ(got["closing"], nullptr);
  EXPECT_EQ(got["issues"], json::array());
  EXPECT_EQ(got["sessions"], json::array());
  EXPECT_EQ(open_refusal(), "cash_closed");
}

TEST_F(CashOverview, KnownTerminals) {
  const json web = {{"id", "c0000000-0000-4000-8000-000000000009"}, {"channel", "web"}};
  const json self = {{"id", terminal}, {"name", "Balcão"}, {"channel", "desktop"}};
  const json appended = {{"id", terminal}, {"name", "Caixa Frente"}};
  // The lookup goes by id. A list without this terminal gets it added at the end with just its id
  // and name; one that has it keeps its own entry, so the stored Balcão wins over the binding's
  // Caixa Frente.
  const std::pair<std::string, json> cases[] = {
      {"[]", json::array({appended})},
      {json::array({web}).dump(), json::array({web, appended})},
      // Already listed: kept exactly as stored, the binding not added.
      {json::array({self, web}).dump(), json::array({self, web})},
  };
  for (const auto& [stored, expected] : cases) {
    metadata(stored);
    EXPECT_EQ(overview()["terminals"], expected) << stored;
  }
  // Valid JSON, but an object where a list is needed, so the overview is refused and not shown
  // without terminals.
  metadata("{}");
  EXPECT_EQ(failure_of([&] { overview(); }), "Terminais inválidos");
  // Without metadata and without a binding there is nothing to show.
  db.exec("DELETE FROM cash_sync_metadata; DELETE FROM catalog_state; DELETE FROM terminal_bindings;");
  EXPECT_EQ(overview()["terminals"], json::array());
}

TEST_F(CashOverview, IssuesAndTheReviewTest) {
  open_session();
  add_operation("0f000000-0000-4000-8000-000000000001", "supply", "pending", session_1, R"({"action":"supply"})");
  // A pending operation is an issue but does not hold the cash.
  json got = overview();
  ASSERT_EQ(got["issues"].size(), 1u);
  EXPECT_EQ(got["issues"][0], (json{{"error", nullptr}, {"event", {{"action", "supply"}}}, {"state", "pending"}}));
  EXPECT_EQ(got["active"]["id"], session_1);

  struct Case {
    const char* name;
    const char* sql;
    json issue;  // the issue it adds, null for none
  };
  const std::string s = store_a;
  // Each case holds the cash by itself. The event x is not JSON and is shown as null without
  // failing the overview, while a PDV operation gets an event made from its action and id. A
  // session in review holds the cash but adds no issue.
  const Case cases[] = {
      {"operation in error",
       "INSERT INTO cash_operations VALUES('S','0f000000-0000-4000-8000-000000000002',NULL,'withdrawal','x','error',"
       "'cash_conflict',9)",
       {{"error", "cash_conflict"}, {"event", nullptr}, {"state", "error"}}},
      {"session in review", "UPDATE cash_sessions SET status='review' WHERE id='a2222222-2222-4222-8222-222222222222'",
       nullptr},
      {"legacy PDV operation",
       "INSERT INTO pdv_operations(establishment_id,operation_id,terminal_id,operator_id,entity_kind,entity_id,"
       "expected_revision,action,before_document,after_document,state,last_error) VALUES('S','0f000000-0000-4000-"
       "8000-000000000003',(SELECT installation_id FROM installation_identity),'o','sale','e',0,'edit','{}','{}',"
       "'conflict','cash_legacy_review')",
       {{"error", "cash_legacy_review"},
        {"event", {{"action", "edit"}, {"operation", "0f000000-0000-4000-8000-000000000003"}}},
        {"state", "conflict"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    db.exec("SAVEPOINT c");
    // The case's SQL is an UPDATE, so session 2 must exist before it runs, or nothing would be put
    // in review.
    if (std::string(c.name) == "session in review") add_session(session_2, "closed", 1, "2026-04-01T10:00:00Z");
    std::string sql = c.sql;
    // Puts the store id in place of 'S'. The search starts over from the beginning after each
    // replacement, and ends because the quoted id does not itself contain 'S' in quotes.
    for (auto at = sql.find("'S'"); at != std::string::npos; at = sql.find("'S'")) sql.replace(at, 3, "'" + s + "'");
    db.exec(sql);
    got = overview();
    EXPECT_EQ(got["active"], nullptr);
    EXPECT_EQ(got["sessions"][0]["status"], "open") << "the session is still listed";
    EXPECT_EQ(open_refusal(), cash::cash_in_review);
    if (!c.issue.is_null()) {
      ASSERT_EQ(got["issues"].size(), 2u);
      EXPECT_EQ(got["issues"][1], c.issue);
    }
    // ROLLBACK TO undoes the case but keeps the savepoint on the stack; RELEASE then removes it,
    // so the next case starts outside a transaction.
    db.exec("ROLLBACK TO c; RELEASE c;");
  }
}

// Every local sale state, excluded or not, and every PDV operation state, with and without the
// legacy review error, each alone: only an error or a conflict for that review holds the cash, and
// a row of another store never does.
TEST_F(CashOverview, EveryLegacyReviewRowAndNoOtherHoldsTheCash) {
  // Without an open session the answer would be cash_closed, and a row that holds nothing could
  // not show as an empty refusal.
  open_session();
  db.exec("PRAGMA foreign_keys=OFF");  // sync rows without their sales, as a plain client may write them
  // SQL literals, quotes included, since they are pasted into the statements; held compares the
  // same quoted form.
  const char* errors[] = {"'cash_legacy_review'", "'other'", "NULL"};
  // The expected rule: state and error must both match. Of the 72 local sale rows tried (2 stores,
  // 3 errors, 6 states, 2 excluded flags) 4 hold the cash, and of the 30 PDV rows, 2.
  const auto held = [](const std::string& state, const std::string& error) {
    return (state == "error" || state == "conflict") && error == "'cash_legacy_review'";
  };
  for (const char* in_store : {store_a, testing::store_b}) {
    for (const char* error : errors) {
      for (const char* state : {"pending", "syncing", "synced", "conflict", "error", "excluded"}) {
        for (int excluded : {0, 1}) {
          db.exec("SAVEPOINT c");
          db.exec(
              std::string("INSERT INTO local_sale_sync_control(establishment_id,operation_id,display_state,excluded,"
                          "last_error) VALUES('") +
              in_store + "','op','" + state + "'," + std::to_string(excluded) + "," + error + ")");
          // Compares pointers, not text; that works because in_store was copied from store_a in
          // the loop's list. The excluded flag plays no part in the expectation.
          const bool expected = in_store == store_a && held(state, error);
          EXPECT_EQ(open_refusal(), expected ? std::string(cash::cash_in_review) : "")
              << "local sale " << in_store << " " << state << " excluded " << excluded << " " << error;
          db.exec("ROLLBACK TO c; RELEASE c;");
        }
      }
      for (const char* state : {"pending", "syncing", "synced", "conflict", "error"}) {
        db.exec("SAVEPOINT c");
        db.exec(std::string("INSERT INTO pdv_operations(establishment_id,operation_id,terminal_id,operator_id,"
                            "entity_kind,entity_id,expected_revision,action,before_document,after_document,state,"
                            "last_error) VALUES('") +
                in_store + "','op','" + terminal + "','o','sale','e',0,'edit','{}','{}','" + state + "'," + error +
                ")");
        const bool expected = in_store == store_a && held(state, error);
        EXPECT_EQ(open_refusal(), expected ? std::string(cash::cash_in_review) : "")
            << "PDV operation " << in_store << " " << state << " " << error;
        db.exec("ROLLBACK TO c; RELEASE c;");
      }
    }
  }
}

TEST_F(CashOverview, SupersededProposalsAreNeitherIssuesNorReview) {
  open_session();
  const std::string s = store_a;
  add_operation("0f000000-0000-4000-8000-00000000000a", "order_advance_resolution", "synced");
  // Alone, an operation in error would be an issue and hold the cash. Here b shares its source
  // operation with a, whose resolution is approved and synced, and so it counts as superseded.
  add_operation("0f000000-0000-4000-8000-00000000000b", "order_advance_resolution", "error");
  db.exec(
      "INSERT INTO order_advance_resolutions(establishment_id,operation_id,source_operation,original_state,approved,"
      "document) VALUES('" +
      s +
      "','0f000000-0000-4000-8000-00000000000a','src','error',1,'{\"original_event\":1}'),"
      "('" +
      s + "','0f000000-0000-4000-8000-00000000000b','src','error',0,'{\"original_event\":1}')");
  add_operation("src", "order_advance", "synced");
  const json got = overview();
  EXPECT_EQ(got["issues"], json::array());
  EXPECT_EQ(got["active"]["id"], session_1);
}

TEST_F(CashOverview, SessionOrderSummariesAndClosing) {
  // 4242 differs from the 100 in the session's one movement, so the summary's figure tells where
  // it came from.
  const json expected = {{"cash_cents", 4242}};
  add_session(session_2, "closed", 4, "2026-04-01T10:00:00Z",
              {{"closed_at", "2026-04-01T20:00:00Z"}, {"expected", expected}});
  add_movement(session_2, "0f100000-0000-4000-8000-000000000001", "supply", R"({"cash":100})");
  open_session(session_1, 5000);
  // Opened at the same time as session 2, so the id decides: a2222222 comes before a0000000, in
  // descending order.
  add_session("a0000000-0000-4000-8000-000000000000", "closed", 1, "2026-04-01T10:00:00Z");
  // The extra key replaces opened_at with null, and a session without an opening time sorts last.
  add_session("a3333333-3333-4333-8333-333333333333", "closed", 1, "", {{"opened_at", nullptr}});
  json got = overview();
  std::vector<std::string> order;
  for (const auto& session : got["sessions"]) order.push_back(session["id"]);
  EXPECT_EQ(order, (std::vector<std::string>{session_1, session_2, "a0000000-0000-4000-8000-000000000000",
                                             "a3333333-3333-4333-8333-333333333333"}));
  // A closed session shows the summary fixed at its closing...
  EXPECT_EQ(got["sessions"][1]["summary"], expected);
  EXPECT_EQ(got["active"]["summary"]["cash_cents"], 5000);
  EXPECT_EQ(got["active"]["status"], "open");
  EXPECT_EQ(got["active"]["review_reason"], "");
  EXPECT_EQ(got["active"]["bank_check"], nullptr);
  EXPECT_EQ(got["active"]["card_summary"]["methods"]["debit"]["gross_cents"], 0);
  EXPECT_EQ(got["active"]["bank_summary"]["local_cents"], 0);
  // ...until a compensation after closing makes it summarised from its movements again.
  db.exec("UPDATE cash_sessions SET review_reason='post_close_compensation' WHERE id='" + std::string(session_2) + "'");
  // The stored 4242 is still in the document, but the figure is now the supply's 100.
  EXPECT_EQ(overview()["sessions"][1]["summary"]["cash_cents"], 100);

  // The open session's stored answer comes first, else the newest session's.
  const std::string s = store_a;
  db.exec("INSERT INTO cash_closing_snapshots VALUES('" + s + "','" + session_2 + "','{\"n\":2}')");
  EXPECT_EQ(overview()["closing"], (json{{"n", 2}}));
  db.exec("INSERT INTO cash_closing_snapshots VALUES('" + s + "','" + session_1 + "','{\"n\":1}')");
  EXPECT_EQ(overview()["closing"], (json{{"n", 1}}));
  // The open session's answer is chosen before it is parsed: a broken one is refused, with no
  // return to session 2's readable answer.
  db.exec("UPDATE cash_closing_snapshots SET response='{' WHERE session_id='" + std::string(session_1) + "'");
  EXPECT_EQ(failure_of([&] { overview(); }), "Conferência local inválida");
}

// The overview of some sessions is the whole overview with the others left out of `sessions`, the
// active one kept whether listed or not; a session left out still refuses as it did, by its
// drawer's or its bank's figures, stored at its closing or not.
TEST_F(CashOverview, AnOverviewOfSomeSessionsIsTheWholeOneWithTheOthersLeftOut) {
  const json expected = {{"cash_cents", 4242}};
  add_session(session_2, "closed", 4, "2026-04-01T10:00:00Z",
              {{"closed_at", "2026-04-01T20:00:00Z"}, {"expected", expected}});
  add_movement(session_2, "0f100000-0000-4000-8000-000000000001", "sale", R"({"cash":100,"pix":50})");
  open_session(session_1, 5000);
  const auto only = [&](std::string_view id) {
    return cash::cash_overview(db, store_a, [&](const json& session) { return session["id"] == id; });
  };
  json whole = overview();
  for (const std::string_view id : {std::string_view(session_1), std::string_view(session_2)}) {
    SCOPED_TRACE(id);
    json some = only(id);
    json all = whole;
    json listed = json::array();
    for (const auto& session : all["sessions"])
      if (session["id"] == id) listed.push_back(session);
    // Just the session list is narrowed in the expected value. When session 2 is asked for, active
    // must still be session 1 in full.
    all["sessions"] = listed;
    EXPECT_EQ(some, all);
  }
  // Session 2's figures stored at its closing (its bank figures then checked alone), then worked
  // out from its movements.
  for (const char* closing : {"stored", "worked out"}) {
    SCOPED_TRACE(closing);
    // This change is not undone, so the stored figures have to be tried first.
    if (std::string_view(closing) == "worked out") {
      db.exec("UPDATE cash_sessions SET document=json_remove(document,'$.expected') WHERE id='" +
              std::string(session_2) + "'");
    }
    // An array is valid JSON but not a set of amounts; the other value holds the largest signed
    // 64-bit integer, which leaves a sum no room to grow by even 1.
    for (const char* components : {"[]", R"({"pix":9223372036854775807})"}) {
      SCOPED_TRACE(components);
      db.exec("UPDATE cash_movements SET components='" + std::string(components) + "' WHERE session_id='" + session_2 +
              "'");
      // Added after the UPDATE, which would otherwise overwrite its components too, and deleted at
      // the end of the round so that its id can be used again.
      add_movement(session_2, "0f100000-0000-4000-8000-000000000002", "order_refund", R"({"pix":1})");
      const std::string refusal = failure_of([&] { overview(); });
      // Makes sure there is a refusal; two empty strings would pass the next comparison without
      // proving anything.
      EXPECT_NE(refusal, "");
      EXPECT_EQ(failure_of([&] { only(session_1); }), refusal);
      db.exec("DELETE FROM cash_movements WHERE id='0f100000-0000-4000-8000-000000000002'");
    }
  }
}

TEST_F(CashOverview, SessionViewRefusals) {
  EXPECT_EQ(failure_of([&] { cash::cash_session_summary(db, store_a, session_1); }), "Sessão de caixa indisponível");
  struct Case {
    const char* document;
    const char* failure;
  };
  // Text that does not parse is refused, and so are an array and a string; null is let through as
  // well as the empty object.
  const Case cases[] = {{"not json", "Sessão inválida"},
                        {"[1,2]", "Sessão inválida"},
                        {"\"texto\"", "Sessão inválida"},
                        {"null", ""},
                        {"{}", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.document);
    db.exec("DELETE FROM cash_sessions");
    add_session_text(session_1, "closed", 1, c.document);
    EXPECT_EQ(failure_of([&] { cash::cash_session_summary(db, store_a, session_1); }), c.failure);
  }
  // A null document reads as an empty session completed with the view's keys.
  const json view = cash::cash_session_summary(db, store_a, session_1);
  // The stored document has no status, so this comes from the row's column.
  EXPECT_EQ(view["status"], "closed");
  EXPECT_TRUE(view.contains("summary") && view.contains("bank_summary") && view.contains("card_summary"));

  const std::string s = store_a;
  db.exec("INSERT INTO cash_bank_checks VALUES('" + s + "','" + session_1 + "','op','{\"counted_cents\":5}')");
  EXPECT_EQ(cash::cash_session_summary(db, store_a, session_1)["bank_check"], (json{{"counted_cents", 5}}));
}

// The counter's screens read the open cash's state instead of the whole overview: each of its
// figures must be what those screens made of the overview, whatever holds the cash.
TEST_F(CashOverview, TheCashStateIsWhatTheScreensReadFromTheOverview) {
  // Rebuilds the state from the overview. When the cash is held, active is null though the open
  // session is still listed, so that one is shown. With session 1 open and session 2 in review
  // this gives active false, review true and session 1's view.
  const auto from_overview = [&] {
    const json got = overview();
    json shown = got["active"];
    bool review = false;
    for (const json& session : got["sessions"]) {
      if (shown.is_null() && session["status"] == "open") shown = session;
      review = review || session["status"] == "review";
    }
    return json{{"active", !got["active"].is_null()}, {"review", review}, {"session", shown}};
  };
  struct Case {
    const char* name;
    std::function<void()> write;
  };
  const std::string s = store_a;
  const Case cases[] = {
      {"no session", [] {}},
      {"closed sessions only", [&] { add_session(session_2, "closed", 4, "2026-04-01T10:00:00Z"); }},
      {"open after a closed one",
       [&] {
         add_session(session_2, "closed", 4, "2026-04-01T10:00:00Z");
         open_session(session_1, 5000);
         // Float 5000 and supply 250 give 5250 in cash, a figure both reads have to reach.
         add_movement(session_1, "0f100000-0000-4000-8000-000000000002", "supply", R"({"cash":250})");
       }},
      {"open with an operation in error",
       [&] {
         open_session();
         add_operation("0f000000-0000-4000-8000-000000000002", "withdrawal", "error", session_1, "{}", "cash_conflict");
       }},
      {"open with a pending operation",
       [&] {
         open_session();
         add_operation("0f000000-0000-4000-8000-000000000001", "supply", "pending", session_1);
       }},
      {"open with another in review",
       [&] {
         open_session();
         add_session(session_2, "review", 2, "2026-04-01T10:00:00Z");
       }},
      {"in review alone", [&] { add_session(session_2, "review", 2, "2026-04-01T10:00:00Z"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    db.exec("SAVEPOINT c");
    c.write();
    EXPECT_EQ(cash::cash_state(db, store_a), from_overview());
    db.exec("ROLLBACK TO c; RELEASE c;");
  }
  // The open session's view refuses as it does in the overview.
  add_session_text(session_1, "open", 1, "[1,2]");
  EXPECT_EQ(failure_of([&] { cash::cash_state(db, store_a); }), "Sessão inválida");
  EXPECT_EQ(failure_of([&] { overview(); }), "Sessão inválida");
}

TEST_F(CashOverview, MovementListing) {
  open_session(session_1, 1000);
  add_movement(session_1, "0f200000-0000-4000-8000-000000000002", "sale", R"({"cash":300,"pix":200})",
               "2026-05-01T11:00:00Z", testing::sale_1, true, "Venda #5a1e0001");
  add_movement(session_1, "0f200000-0000-4000-8000-000000000001", "supply", R"({"cash":50})", "2026-05-01T11:00:00Z");
  const json view = cash::list_session_movements(db, store_a, session_1);
  ASSERT_EQ(view["movements"].size(), 3u);
  // The components come back as an object, mixed as a boolean although the row stores 1, and
  // operation_id repeats the id because add_movement writes it in both columns.
  EXPECT_EQ(view["movements"][0], (json{{"components", {{"cash", 300}, {"pix", 200}}},
                                        {"description", "Venda #5a1e0001"},
                                        {"id", "0f200000-0000-4000-8000-000000000002"},
                                        {"kind", "sale"},
                                        {"mixed", true},
                                        {"occurred_at", "2026-05-01T11:00:00Z"},
                                        {"operation_id", "0f200000-0000-4000-8000-000000000002"},
                                        {"operator_id", testing::operator_1},
                                        {"sale_id", testing::sale_1},
                                        {"terminal_id", terminal}}));
  EXPECT_EQ(view["movements"][1]["id"], "0f200000-0000-4000-8000-000000000001");  // same time: id descending
  EXPECT_EQ(view["movements"][1]["sale_id"], nullptr);
  // Newest first: the opening at 09:00 comes after the two movements at 11:00.
  EXPECT_EQ(view["movements"][2]["kind"], "open");
  // 1000 of float, 300 from the sale and 50 of supply; the sale's 200 in pix is not cash.
  EXPECT_EQ(view["summary"]["cash_cents"], 1350);
  EXPECT_EQ(failure_of([&] { cash::list_session_movements(db, store_a, session_2); }), "Sessão de caixa indisponível");

  // A closed session keeps its stored summary, so a bad movement shows as null components.
  db.exec("DELETE FROM cash_movements WHERE kind='open'");
  // json('{}') makes json_set store an object; the bare text would be stored as a string. The
  // session must also be closed for the stored summary to be used.
  db.exec("UPDATE cash_sessions SET status='closed',document=json_set(document,'$.expected',json('{}'))");
  add_movement(session_1, "0f200000-0000-4000-8000-000000000003", "supply", "{broken", "2026-05-01T12:00:00Z");
  EXPECT_EQ(cash::list_session_movements(db, store_a, session_1)["movements"][0]["components"], nullptr);
  // One whose summary must be computed refuses before listing.
  db.exec("UPDATE cash_sessions SET status='open'");
  // The stored summary is still in the document, but an open session's summary is worked out from
  // its movements, and that meets the broken components.
  EXPECT_EQ(failure_of([&] { cash::list_session_movements(db, store_a, session_1); }),
            "Componente financeiro inválido");
}

}  // namespace
}  // namespace vexul::cash_overview_test
