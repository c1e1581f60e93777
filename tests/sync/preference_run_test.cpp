// The preferences through whole sync runs against the loopback cloud over TLS: the push of the
// queued changes with their receipts and pass-overs, then the pull of the directory and the
// customers, a key with a refused local change left alone; and a comment refused for its binding,
// sent again once for each revision of its document.

#include "sync/sync_run.h"

#include "customers/ux_preferences.h"
#include "fakes/fake_finance.h"
#include "sync/step_recorder.h"
#include "sync/sync_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

namespace vexul::preference_run_test {
namespace {

using nlohmann::json;
using testing::failure_of;
using testing::FakeReply;
using testing::operator_1;
using testing::store_a;

// The buffer holds the 36 characters of a UUID and the closing zero. The family letter keeps the
// kinds of ids apart and must be a hex digit for the text to stay a UUID: uuid_of('c', 2) gives
// c0000000-0000-4000-8000-000000000002.
std::string uuid_of(char family, int n) {
  char text[37];
  std::snprintf(text, sizeof text, "%c0000000-0000-4000-8000-%012d", family, n);
  return text;
}

class PreferenceRun : public testing::SyncFixture {
 protected:
  testing::FakePreferences& remote = shop.preferences;
  testing::FakeFinance finance{cloud};
  testing::StepRecorder recorder;
  // Counted up before use, so the first save of a test gets the operation ending in 1. The fixture
  // is built anew for each test, which starts the numbering again.
  int next_operation = 0;

  // The override replaces the base's set-up, so it has to call it, and before the grant, which
  // works on what the base has prepared.
  void SetUp() override {
    SyncFixture::SetUp();
    grant({"sales.read", "sales.write", "sales.edit", "clients.manage", "settings.manage"});
  }
  // Takes the run through its real steps, push and pull together, and turns a failure into its
  // text. An empty answer means that the run went through, even when single operations were
  // refused.
  std::string run() {
    return failure_of([&] {
      sync_run::open_sync_run(state, store_a, "token-da-ana", recorder.progress(), cloud.settings(),
                              sync_run::real_run_steps());
    });
  }
  // Saves a change as queued for the push and answers its operation, by which the tests find the
  // outbox row and the sent body. An `expected` of 0 fits a key not saved before; the transaction
  // is committed before returning, so that the next run finds the change.
  std::string save(const std::string& key, const json& document, std::int64_t expected = 0) {
    const std::string operation = uuid_of('e', ++next_operation);
    sqlite::Transaction transaction(db);
    ux_preferences::save_preference(db, store_a, operator_1, true, key, operation, expected, document);
    transaction.commit();
    return operation;
  }
  // Keeps the order of sending and the repeats, and counts a send whatever its answer was. The
  // tests rely on this to see an operation sent twice.
  std::vector<std::string> pushed_operations(const std::string& route) const {
    std::vector<std::string> out;
    for (const auto& [to, body] : remote.pushed()) {
      if (to == route) out.push_back(body["_event"]["operation"].get<std::string>());
    }
    return out;
  }
  // Compares whole lines, so a line that merely contains the wanted text does not count.
  bool logged(const std::string& line) const {
    const auto lines = log.lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
};

// Three customers go through three different fates in one run: the first is pushed and accepted,
// the second is refused and also exists remotely, the third exists only remotely.
TEST_F(PreferenceRun, ARunPushesTheQueueThenPullsWithoutOverwritingARefusedLocalChange) {
  const std::string sent_id = uuid_of('c', 1);
  const std::string refused_id = uuid_of('c', 2);
  const std::string pulled_id = uuid_of('c', 3);
  const std::string category = "category:" + uuid_of('a', 1);
  const std::string sent = save("customer:" + sent_id, {{"name", "ANA"}, {"phone", ""}, {"active", true}});
  const std::string refused = save("customer:" + refused_id, {{"name", "LOCAL"}, {"phone", ""}, {"active", true}});
  const std::string markup = save("pricing", {{"markup_basis_points", 2500}, {"reprice_existing", true}});
  // Answering nullopt leaves the request to the fake's usual reply, so the first customer is
  // accepted while the second alone gets the conflict.
  remote.on("sync_ux_operation_zip23", [&](const json& body) -> std::optional<FakeReply> {
    if (body["_event"]["operation"] != refused) return std::nullopt;
    return FakeReply::json({{"operation", refused}, {"status", "conflict"}, {"code", "revision_conflict"}});
  });
  // 42883 is PostgreSQL's code for an undefined function. The push takes this answer as a
  // procedure the cloud does not have yet: the markup stays pending without an error and the run
  // goes on.
  remote.on("vexul_apply_store_markup_v1",
            [](const json&) -> std::optional<FakeReply> { return FakeReply::error(404, "42883", "no function"); });
  remote.put_entry(category, 2, {{"name", "FERRAGENS"}, {"deleted", false}});
  // The remote revision 5 is well ahead of the local revision 1, so a pull that wrote over the
  // refused change would show both in the name and in the revision.
  remote.put_customer(refused_id, 5, {{"name", "REMOTO"}, {"phone", ""}, {"active", true}});
  remote.put_customer(pulled_id, 2, {{"name", "CARLA"}, {"phone", "11987654321"}, {"active", true}});

  EXPECT_EQ(run(), "");

  // The refused customer appears once: its conflict is recorded in the first pass, so the second
  // pass no longer picks it up. What is left for that pass is the markup, still pending.
  EXPECT_EQ(pushed_operations("sync_ux_operation_zip23"), (std::vector<std::string>{sent, refused}));
  EXPECT_EQ(pushed_operations("vexul_apply_store_markup_v1"), (std::vector<std::string>{markup, markup}))
      << "the missing markup procedure is passed over in each pass, and the pass that applies nothing ends the push";
  // The inner select fixes the order of the rows for group_concat. ifnull is needed because
  // joining a null last_error would make the whole piece null, and group_concat would then drop
  // the row without a trace.
  EXPECT_EQ(text("SELECT group_concat(state||':'||ifnull(last_error,''),' ') FROM (SELECT * FROM ux_outbox ORDER BY "
                 "sequence)"),
            "synced: conflict:revision_conflict pending:");
  EXPECT_TRUE(logged("ux: operation=\"" + refused + "\" status=conflict code=revision_conflict"));

  // The cursors show where each list began and how many pages were asked for. The directory starts
  // from an empty text and the customers from null; neither list fills a page here, so one request
  // each is enough.
  std::vector<json> directory_cursors, customer_cursors;
  for (const auto& body : bodies("ux_directory_page_v1")) directory_cursors.push_back(body["_after"]);
  for (const auto& body : bodies("ux_customers_page_v4")) customer_cursors.push_back(body["_after"]);
  EXPECT_EQ(directory_cursors, (std::vector<json>{""}));
  EXPECT_EQ(customer_cursors, (std::vector<json>{nullptr}));
  // Revision and name are read together: the first two customers still have the revision 1 of
  // their local save, and the third has the remote revision 2.
  EXPECT_EQ(text("SELECT group_concat(id||'='||revision||name,' ') FROM (SELECT * FROM ux_customers ORDER BY id)"),
            sent_id + "=1ANA " + refused_id + "=1LOCAL " + pulled_id + "=2CARLA");
  // The base wraps the remote document in a member of its own, hence the path $.document.name. It
  // records what the cloud holds, 5 and REMOTO, beside the untouched local row.
  EXPECT_EQ(text("SELECT revision||json_extract(document,'$.document.name') FROM patch30_documents WHERE "
                 "scope='ux_remote_base' AND document_key='customer:" +
                 refused_id + "'"),
            "5REMOTO")
      << "the refused key keeps only the remote base";
  EXPECT_EQ(text("SELECT name FROM categories"), "FERRAGENS");
}

// The note's key names a customer and a quote, so both are created first. The quote's revision is
// then the one thing changed between runs, to show what releases another send.
TEST_F(PreferenceRun, ACommentRefusedForItsBindingIsSentAgainOnceForEachRevisionOfItsDocument) {
  const std::string customer = uuid_of('c', 1);
  const std::string quote = uuid_of('d', 1);
  save("customer:" + customer, {{"name", "ANA"}, {"phone", ""}, {"active", true}});
  // The quote is written straight into its table at revision 1, with the customer in its document,
  // so that the note has a real document to be bound to.
  db.prepare(
        "INSERT INTO pdv_heads(establishment_id,entity_kind,entity_id,revision,document) VALUES(?1,'quote',?2,1,?3)")
      .bind_all(store_a, quote,
                json{{"customer_id", customer}, {"items", json::array()}, {"payments", json::array()}}.dump())
      .run();
  const std::string note = save("operation_note:" + customer + ":quote:" + quote, {{"text", "LIGAR ANTES"}});
  // Every send gets the same refusal, so the note cannot leave the queue by success and any
  // further send comes from the retry rule.
  remote.on("sync_ux_operation_note_v1", [&](const json& body) -> std::optional<FakeReply> {
    return FakeReply::json(
        {{"operation", body["_event"]["operation"]}, {"status", "error"}, {"code", "invalid_note_binding"}});
  });
  // Counts from the start of the test, not per run, so `sends_after` in the table below is a
  // running total.
  const auto sends = [&] { return pushed_operations("sync_ux_operation_note_v1").size(); };

  struct Step {
    const char* what;
    std::int64_t document_revision;
    std::size_t sends_after;
  };
  // Runs one and two both send at revision 1: the first send, then its single retry. Run three
  // adds nothing, the move to revision 2 allows the third send, and run five stays at 3.
  const std::vector<Step> steps = {
      {"the first send is refused", 1, 1},
      {"retried once for the document's revision", 1, 2},
      {"not again while the document is the same", 1, 2},
      {"a new revision of the document gives one more try", 2, 3},
      {"and only one", 2, 3},
  };
  for (const auto& step : steps) {
    // Writing the same revision again changes nothing for the retry rule; the steps that repeat a
    // revision show that a mere new run does not release a send.
    db.prepare("UPDATE pdv_heads SET revision=?1 WHERE entity_id=?2").bind_all(step.document_revision, quote).run();
    EXPECT_EQ(run(), "") << step.what;
    EXPECT_EQ(sends(), step.sends_after) << step.what;
    // A retry ends in the same state and code as the first refusal, so the row alone cannot show
    // whether it was sent again; the count above does.
    EXPECT_EQ(text("SELECT state||':'||last_error FROM ux_outbox WHERE operation='" + note + "'"),
              "error:invalid_note_binding")
        << step.what;
  }
  // The retry is remembered under the note's operation with the revision of the document it was
  // spent on. After tries for revisions 1 and 2 it names parent revision 2, which is why the last
  // run sent nothing.
  EXPECT_EQ(text("SELECT revision||':'||json_extract(document,'$.parent_revision') FROM patch30_documents WHERE "
                 "scope='note_dependency_retry' AND document_key='" +
                 note + "'"),
            "2:2");
}

}  // namespace
}  // namespace vexul::preference_run_test
