// Protected-name intents and the identity reviews that retain them, on a real store file: which
// pending renames of the legacy administrator's own record are reviewable, the adjusted digest
// recomputed here from its canonical JSON text, the immutable rows of one recording, replays and
// their refusals, and a recording that fails half way leaving nothing behind.

#include "readiness/primary_choice.h"
#include "support/text.h"

#include "readiness/protected_name_fixture.h"
#include "readiness/readiness_fixture.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>

namespace vexul::identity_review_test {
namespace {

using nlohmann::json;
using namespace primary_choice;
using testing::nth_id;
using testing::operator_1;
using testing::operator_2;
using testing::store_a;

// Gives the text of a Failure, or an empty string when the work finished, so comparing with ""
// asserts success. Exceptions of other types pass through and fail the test.
std::string failure_of(const std::function<void()>& work) {
  try {
    work();
  } catch (const Failure& failure) {
    return failure.what();
  }
  return "";
}

class ProtectedNames : public testing::ReadinessFixture {
 protected:
  // Stands for the cloud's record of the administrator. SetUp keeps the same record as the local
  // user, so both sides agree until a test changes one.
  json authority = testing::legacy_admin_record(operator_1);

  void SetUp() override {
    ReadinessFixture::SetUp();
    testing::keep_local_user(db, store_a, authority);
  }

  std::string intent(int n) { return nth_id("aaaaaaaa", n); }
  void queue_rename(int n, const std::string& name = "Ana Souza") {
    testing::queue_own_change(db, store_a, intent(n), authority, terminal, testing::renamed(authority, name));
  }
  ReadinessReport evaluate() { return evaluate_protected_name_intents(db, store_a, operator_1, authority); }
  // Returns the refusal's text, or "" when the recording succeeded. `other_authority` replaces the
  // fixture's record when given; null means the usual one.
  std::string record(const std::string& snapshot, const std::string& review_operation, std::int64_t at = 1700000000,
                     const json* other_authority = nullptr, const std::string& actor = operator_1) {
    return failure_of([&] {
      record_identity_review(db, store_a, actor, other_authority ? *other_authority : authority, snapshot,
                             review_operation, at);
    });
  }
  // Returns the text exactly as stored, without parsing it, because the digests are taken over
  // these bytes. The row must exist, since the result is dereferenced unchecked.
  std::string stored_event(int n) {
    return *sqlite::query_text(db, "SELECT document FROM operational_outbox WHERE operation='" + intent(n) + "'");
  }
  // Matches tables and triggers alike by the start of their name, so false means that neither kind
  // is present.
  bool table_exists() { return count("SELECT count(*) FROM sqlite_master WHERE name LIKE 'primary_identity_%'") > 0; }
};

TEST_F(ProtectedNames, OnlyAPendingRenameOfTheLegacyAdministratorsOwnRecordMadeHereIsReviewable) {
  // The edits receive the cloud record, the local record and the changed document. Leaving out
  // `last_error` keeps the identity refusal, while an explicit {} means no error at all; both are
  // reviewable errors, so a refused case fails for its own reason.
  struct Case {
    const char* name;
    std::function<void(json& authority, json& local, json& changed)> edit;
    std::optional<std::string> last_error = "operational_blocked_identity";
    bool reviewable = false;
    std::string author = operator_1;
    std::string made_on = {};  // the intent's terminal; this one when empty
  };
  const auto none = [](json&, json&, json&) {};
  const Case cases[] = {
      {"a refused rename", none, "operational_blocked_identity", true},
      {"a rename not yet refused", none, std::nullopt, true},
      {"refused for a permission", none, "operational_blocked_permission"},
      {"stamps of the change", [](json&, json&, json& n) { n["updated_at"] = "2026-12-17T10:00:00Z"; }, {}, true},
      {"a member missing on one side reads as null",
       [](json& a, json&, json&) { a["document"]["creation_operation"] = nullptr; },
       {},
       true},
      {"the name unchanged", [](json& a, json&, json& n) { n["name"] = a["document"]["name"]; }},
      {"a blank name", [](json&, json&, json& n) { n["name"] = "   "; }},
      {"the login changed too", [](json&, json&, json& n) { n["login"] = "outro@loja.com"; }},
      {"a grant changed too", [](json&, json&, json& n) { n["permissions"]["reports.read"] = true; }},
      {"a member outside the eight", [](json&, json&, json& n) { n["email"] = "a@b.c"; }},
      {"an empty stamp", [](json&, json&, json& n) { n["created_at"] = ""; }},
      {"no legacy identity",
       [](json& a, json& l, json&) { a["document"]["legacy"] = l["document"]["legacy"] = false; }},
      {"a creation operation",
       [](json& a, json& l, json&) {
         // Cloud and local are changed alike here and in the similar cases below. Changing one
         // alone would be refused as a difference between the two and would not reach the rule
         // about the value itself.
         a["document"]["creation_operation"] = l["document"]["creation_operation"] = "x";
       }},
      {"another role", [](json& a, json& l, json&) { a["document"]["role"] = l["document"]["role"] = "manager"; }},
      {"twelve grants",
       [](json& a, json& l, json&) {
         a["document"]["permissions"].erase("users.manage");
         l["document"]["permissions"].erase("users.manage");
       }},
      {"a grant as text",
       [](json& a, json& l, json&) {
         a["document"]["permissions"]["users.manage"] = l["document"]["permissions"]["users.manage"] = "true";
       }},
      {"a fractional revision", [](json& a, json&, json&) { a["revision"] = 3.0; }},
      {"the local revision differs", [](json&, json& l, json&) { l["revision"] = 4; }},
      {"the local document differs", [](json&, json& l, json&) { l["document"]["login"] = "velho@loja.com"; }},
      {"another operator's intent", none, {}, false, operator_2},
      {"an intent made on another computer", none, {}, false, operator_1, "3f2b8c1e-9d4a-4b6e-8f10-2a7c5e9d0b41"},
  };
  for (const auto& c : cases) {
    // The cases share one store file without a rollback, so the rows of the previous case are
    // removed first.
    db.exec("DELETE FROM operational_outbox; DELETE FROM operational_records");
    json cloud = testing::legacy_admin_record(operator_1);
    json local = cloud;
    json changed = testing::renamed(cloud);
    // Runs after all three documents exist, so an edit of the cloud record does not spread to the
    // local copy or to the rename.
    c.edit(cloud, local, changed);
    testing::keep_local_user(db, store_a, local);
    json author = local;
    author["id"] = c.author;
    // The record handed to the queue stays at revision 3 even in the case that moves the local one
    // to 4.
    author["revision"] = 3;
    // Another author needs a local user of their own; the administrator's was kept a few lines
    // above.
    if (c.author != operator_1) testing::keep_local_user(db, store_a, author);
    testing::queue_own_change(db, store_a, intent(1), author, c.made_on.empty() ? terminal : c.made_on, changed,
                              c.last_error);
    // An empty result means not reviewable, and a value is the digest of the event. The full
    // evaluation below must come to the same conclusion for the same row.
    const auto digest = judge_protected_name_intent(db, store_a, terminal, operator_1, intent(1), cloud);
    EXPECT_EQ(digest.has_value(), c.reviewable) << c.name;
    if (digest) {
      EXPECT_EQ(*digest, text::sha256_hex_text(stored_event(1))) << c.name << ": the stored bytes";
    }
    const auto report = evaluate_protected_name_intents(db, store_a, operator_1, cloud);
    EXPECT_EQ(report.identity_reviewable,
              c.reviewable ? std::vector<std::string>{intent(1)} : std::vector<std::string>{})
        << c.name;
    // Being reviewable does not unblock anything by itself. The intent leaves the blockers only
    // once a review has recorded it, as the next test shows.
    EXPECT_EQ(items(report.blockers), (std::vector<std::string>{"operational_outbox/" + intent(1) + "/" +
                                                                std::string(protected_or_unverified)}))
        << c.name << ": reviewable or not, an unreviewed intent blocks";
  }
}

TEST_F(ProtectedNames, AReviewRetainsItsIntentsUntilTheirEventChanges) {
  queue_rename(1);
  queue_rename(2, "Ana S.");
  // An open session gives a blocker that no identity review can lift. It makes three with the two
  // renames and must be the one left after the recording.
  run("INSERT INTO cash_sessions(establishment_id,id,terminal_id,status,revision,document) "
      "VALUES(?1,?2,?3,'open',1,'{}')",
      store_a, nth_id("cccccccc", 1), terminal);

  const auto plain = build_readiness_report(db, store_a);
  const auto first = evaluate();
  const std::string authority_digest = text::sha256_hex_text(operational::canonical_text(authority));
  // The digest covers the authority's digest, the plain report's digest as `base`, the reviewable
  // intents and the reviews so far, with sorted keys and no spaces. A change in any of these gives
  // another digest, so a confirmation cannot be carried over to a changed state.
  EXPECT_EQ(first.snapshot_hash,
            text::sha256_hex_text(R"({"authority":")" + authority_digest + R"(","base":")" + plain.snapshot_hash +
                                  R"(","reviewable":[")" + intent(1) + R"(",")" + intent(2) + R"("],"reviews":[]})"));
  EXPECT_EQ(first.identity_reviewable, (std::vector<std::string>{intent(1), intent(2)}));
  EXPECT_EQ(first.blockers.size(), 3u);

  // The plain digest is not the one a review confirms.
  EXPECT_EQ(record(plain.snapshot_hash, nth_id("dddddddd", 1)), review_changed_or_unavailable);
  // The table is created by a recording that succeeds; a refused one leaves the schema as it was.
  EXPECT_FALSE(table_exists());

  const std::string review_operation = nth_id("dddddddd", 2);
  EXPECT_EQ(record(first.snapshot_hash, review_operation), "");
  EXPECT_EQ(count("SELECT count(*) FROM sqlite_master WHERE type='trigger' AND name LIKE 'primary_identity_review_%'"),
            2);
  const auto reviews = list_identity_reviews(db, store_a);
  // One recording writes a row for each reviewable intent, all under the same review operation.
  ASSERT_EQ(reviews.size(), 2u);
  EXPECT_EQ(reviews[0], (json{{"actor", operator_1},
                              {"authority_sha256", authority_digest},
                              {"decision", "retain_protected_name_intent_not_applied"},
                              {"event_sha256", text::sha256_hex_text(stored_event(1))},
                              {"operation", intent(1)},
                              {"review_operation", review_operation},
                              {"reviewed_at", 1700000000},
                              {"snapshot_before", first.snapshot_hash},
                              {"terminal", terminal}}));
  EXPECT_EQ(reviews[1]["operation"], intent(2));
  EXPECT_TRUE(identity_reviews_exist(db, store_a));
  EXPECT_FALSE(identity_reviews_exist(db, testing::store_b));

  // The two intents have moved from blockers to warnings: they are kept as not applied and no
  // longer hold the store back.
  const auto retained = evaluate();
  EXPECT_EQ(items(retained.blockers),
            (std::vector<std::string>{"cash_sessions/" + nth_id("cccccccc", 1) + "/CASH_OPEN_OR_REVIEW"}));
  EXPECT_EQ(
      items(retained.warnings),
      (std::vector<std::string>{"operational_outbox/" + intent(1) + "/PROTECTED_NAME_INTENT_RETAINED_NOT_APPLIED",
                                "operational_outbox/" + intent(2) + "/PROTECTED_NAME_INTENT_RETAINED_NOT_APPLIED"}));
  EXPECT_TRUE(retained.identity_reviewable.empty());
  EXPECT_EQ(retained_operations(retained), (std::vector<std::string>{intent(1), intent(2)}));

  // Replays: the same inputs write nothing; others under the same id are refused.
  json other_authority = authority;
  // A member that plays no other part still changes the canonical text, and with it the
  // authority's digest, so the replay below is refused.
  other_authority["unread"] = 1;
  // The later time is not compared. The replay succeeds, and the next checks show that the two
  // rows keep the time of the first recording.
  EXPECT_EQ(record(first.snapshot_hash, review_operation, 1800000000), "");
  EXPECT_EQ(count("SELECT count(*) FROM primary_identity_reviews"), 2);
  EXPECT_EQ(count("SELECT count(*) FROM primary_identity_reviews WHERE reviewed_at=1700000000"), 2);
  EXPECT_EQ(record(retained.snapshot_hash, review_operation), review_replay_mismatch);
  EXPECT_EQ(record(first.snapshot_hash, review_operation, 1, &other_authority), review_replay_mismatch);
  // A different actor is reported as a scope refusal, distinct from the mismatch given for a
  // different snapshot or authority.
  EXPECT_EQ(record(first.snapshot_hash, review_operation, 1, nullptr, operator_2), review_replay_scope);
  // Everything is retained already: a new recording has nothing to review.
  EXPECT_EQ(record(retained.snapshot_hash, nth_id("dddddddd", 3)), review_changed_or_unavailable);

  // The rows never change.
  for (const char* sql :
       {"UPDATE primary_identity_reviews SET decision=decision", "DELETE FROM primary_identity_reviews"}) {
    // Setting `decision` to itself changes no value and must still be refused, so the trigger has
    // to fire on the update itself and not on a difference.
    try {
      db.exec(sql);
      ADD_FAILURE() << sql;
    } catch (const sqlite::Error& error) {
      EXPECT_NE(std::string(error.what()).find("Review is immutable"), std::string::npos) << error.what();
    }
  }
  EXPECT_EQ(count("SELECT count(*) FROM primary_identity_reviews"), 2);

  // Another stored event text for the first intent: it blocks again, reviewable, and the replay
  // no longer holds.
  db.prepare("UPDATE operational_outbox SET document=?1 WHERE operation=?2")
      .bind_all(stored_event(1) + " ", intent(1))
      .run();
  // The added space leaves the JSON's meaning alone but changes the stored bytes, so the recorded
  // event digest no longer matches. The second intent keeps its review, which is why one id is
  // reviewable again.
  const auto changed = evaluate();
  EXPECT_EQ(changed.identity_reviewable, (std::vector<std::string>{intent(1)}));
  EXPECT_EQ(changed.blockers.front().operation, intent(1));
  EXPECT_EQ(record(first.snapshot_hash, review_operation), review_replay_mismatch);
}

TEST_F(ProtectedNames, BadInputsAndARefusedRecordingLeaveNothingBehind) {
  for (const auto& [operation, at] :
       std::vector<std::pair<std::string, std::int64_t>>{{nth_id("dddddddd", 1), 0},
                                                         {nth_id("dddddddd", 1), -5},
                                                         {"DDDDDDDD-0000-4000-8000-000000000001", 1},
                                                         {"{" + nth_id("dddddddd", 1) + "}", 1},
                                                         {"00000000-0000-0000-0000-000000000000", 1}}) {
    // SQLite refuses a BEGIN inside an open transaction. Getting review_invalid here therefore
    // shows that time and id are checked before the recording starts its own.
    db.exec("BEGIN IMMEDIATE");  // any database step would fail inside it
    EXPECT_EQ(record("x", operation, at), review_invalid) << operation << " " << at;
    db.exec("ROLLBACK");
  }

  queue_rename(1, "Um");
  queue_rename(2, "Dois");
  queue_rename(3, "Três");
  const auto report = evaluate();
  ASSERT_EQ(report.identity_reviewable.size(), 3u);
  // The database refuses the recording once its three rows are written: its commit fails. (The
  // connection compiles the insert once, so a refusal at compile time could not pick the third.)
  int inserts = 0;
  // The hooks are plain C callbacks, so the lambdas capture nothing and the counter travels
  // through the user pointer. SQLite reports inserts this way for tables with a rowid, on which
  // the count of three depends.
  sqlite3_update_hook(
      db.handle(),
      [](void* counter, int action, const char*, const char* table, sqlite3_int64) {
        if (action == SQLITE_INSERT && std::string_view(table) == "primary_identity_reviews") {
          ++*static_cast<int*>(counter);
        }
      },
      &inserts);
  // A commit hook that returns nonzero makes SQLite turn the COMMIT into a rollback.
  sqlite3_commit_hook(
      db.handle(), [](void*) { return 1; }, nullptr);
  EXPECT_EQ(record(report.snapshot_hash, nth_id("dddddddd", 9)), proof_unavailable);
  // Both hooks stay on the connection until replaced. Left in place, this one would also refuse
  // the successful recording below.
  sqlite3_commit_hook(db.handle(), nullptr, nullptr);
  sqlite3_update_hook(db.handle(), nullptr, nullptr);
  // Shows that the failure came after all three rows were written, so the next checks prove a real
  // rollback and not an early refusal.
  EXPECT_EQ(inserts, 3);
  EXPECT_FALSE(table_exists()) << "neither rows nor the table survive";
  EXPECT_FALSE(db.in_transaction());
  // The same snapshot and review operation now succeed: the failed attempt left no trace that
  // would make this a replay, and the snapshot is still current.
  EXPECT_EQ(record(report.snapshot_hash, nth_id("dddddddd", 9)), "");
  EXPECT_EQ(count("SELECT count(*) FROM primary_identity_reviews"), 3);
}

}  // namespace
}  // namespace vexul::identity_review_test
