// Whether a refused store-profile edit is settled by the remote base and the later accepted common
// events of its operator and terminal, and the count of the unsettled ones.

#include "profile/historical_profile.h"

#include "profile/profile_fixture.h"

#include <functional>
#include <string>
#include <vector>

namespace vexul::historical_profile_test {
namespace {

using nlohmann::json;
using testing::failure_of;
using testing::op_id;
using testing::operator_1;
using testing::store_a;

// A plain edit refused for a stale revision: it renamed the store (a change the remote base
// already holds) and changed the phone (a change a later common event got confirmed), with the
// tax id only punctuated differently.
struct Case {
  // The remote base already holds the new name but still has the old phone "1111", so the phone
  // can be settled by the later event and not by this document.
  json base = {{"name", "LOJA NOVA"}, {"tax_id", "12.345.678/0001-90"}, {"phone", "1111"}, {"city", "Recife"}};
  // The upper bound for revisions: neither the edit's expected revision nor the one in a later
  // receipt may pass it.
  std::int64_t remote_revision = 7;
  bool has_base = true;

  std::string state = "conflict";
  json receipt = {{"status", "conflict"}, {"operation", op_id(1)}, {"code", "revision_conflict"}};
  // Against base_document, the name and the phone changed. The tax id has the same digits, so it
  // counts as unchanged and needs no proof.
  json document = {{"name", "Loja Nova"}, {"phone", "2222"}, {"tax_id", "12345678000190"}};
  json base_document = {{"name", "loja velha"}, {"phone", "1111"}, {"tax_id", "12.345.678/0001-90"}};
  json expected = 4;
  json extra;  // members merged into the intent

  bool has_later = true;
  // A later edit at 1000 counts, while one at 999 does not.
  std::int64_t later_at = 1000;
  std::string later_terminal;  // empty: the examined one's
  // The name is equal on both sides of the event, so the phone is the one change this event can
  // confirm.
  json event_document = {{"name", "LOJA NOVA"}, {"phone", "2222"}};
  json event_base = {{"name", "LOJA NOVA"}, {"phone", "1111"}};
  json later_receipt;  // built from the event unless changed below
  // Runs on the finished receipt just before it is stored, so a row can make the receipt disagree
  // with its event in a single member.
  std::function<void(json& receipt)> change_receipt;
};

class History : public testing::ProfileFixture {
 protected:
  json intent_of(const Case& c) {
    json intent = {
        {"scope", "profile"},     {"operation", op_id(1)},  {"operator", operator_1},          {"terminal", terminal},
        {"expected", c.expected}, {"document", c.document}, {"base_document", c.base_document}};
    // update() replaces whole members at the top level, so extra can overwrite the operator as
    // well as add a common event. The check is needed because extra starts as null, which update()
    // does not accept.
    if (c.extra.is_object()) intent.update(c.extra);
    return intent;
  }

  // Stores up to three things: the remote base, the refused edit as operation 1 and the later
  // confirmed event as operation 2. The cases reuse these two ids, so the tables must be empty
  // before another call.
  void write(const Case& c) {
    if (c.has_base) put_remote_base(c.base, c.remote_revision);
    queue({.operation = op_id(1), .state = c.state, .intent = intent_of(c), .receipt = c.receipt});
    if (!c.has_later) return;
    const std::string later_terminal = c.later_terminal.empty() ? terminal : c.later_terminal;
    const json event = {{"key", "store_profile"},
                        {"operation", op_id(2)},
                        {"operator", operator_1},
                        {"terminal", later_terminal},
                        {"sync_contract", "store_profile_common_v1"},
                        {"expected_revision", 5},
                        {"document", c.event_document},
                        {"base_document", c.event_base}};
    // The receipt repeats the event's operation, operator, documents and base revision, and the
    // rows below break some of these matches one at a time. Its revision 6 lies above the expected
    // 4 and below the remote 7.
    json receipt = {{"status", "accepted"},
                    {"receipt_contract", "store_profile_common_v1"},
                    {"establishment_id", store_a},
                    {"operator", operator_1},
                    {"operation", op_id(2)},
                    {"source_document", c.event_document},
                    {"base_document", c.event_base},
                    {"base_revision", 5},
                    {"revision", 6},
                    {"canonical_document", {{"name", "LOJA NOVA"}, {"phone", "2222"}}}};
    if (c.change_receipt) c.change_receipt(receipt);
    queue({.operation = op_id(2),
           .state = "confirmed",
           .captured_at = c.later_at,
           .intent = {{"scope", "profile"}, {"operation", op_id(2)}, {"common_event", event}},
           .receipt = receipt,
           .terminal_id = later_terminal});
  }
};

// Each row starts from the settled default and changes what its name says, so a wrong answer
// points at one rule.
TEST_F(History, EligibilityAndMatchingRule) {
  struct Row {
    const char* name;
    std::function<void(Case&)> change;
    bool settled;
  };
  // The default settles field by field: "Loja Nova" equals the remote "LOJA NOVA" apart from case,
  // and the phone "2222" was confirmed by the later receipt. For the receipt's revision the rows
  // mark the range: 6 and 7 settle, while 4, equal to the expected one, and 8, above the remote
  // one, do not.
  const std::vector<Row> rows = {
      {"every field settled", [](Case&) {}, true},
      {"no remote base", [](Case& c) { c.has_base = false; }, false},
      {"state error", [](Case& c) { c.state = "error"; }, false},
      {"state pending", [](Case& c) { c.state = "pending"; }, false},
      {"code field_conflict", [](Case& c) { c.receipt["code"] = "field_conflict"; }, false},
      {"code commercial review", [](Case& c) { c.receipt["code"] = "commercial_identity_review_required"; }, true},
      {"receipt of another operation", [](Case& c) { c.receipt["operation"] = op_id(9); }, false},
      {"intent with a common event",
       [](Case& c) {
         // An empty object is enough to rule the edit out; what matters is that the member holds
         // something other than null.
         c.extra = {{"common_event", json::object()}};
       },
       false},
      {"intent with a null common event",
       [](Case& c) {
         // A null common event counts as none, so the edit is still examined.
         c.extra = {{"common_event", nullptr}};
       },
       true},
      {"intent of another operator",
       [](Case& c) {
         c.extra = {{"operator", testing::operator_2}};
       },
       false},
      {"key outside the profile", [](Case& c) { c.document["site"] = "x"; }, false},
      {"member holding null", [](Case& c) { c.document["complement"] = nullptr; }, false},
      {"base member holding a number", [](Case& c) { c.base_document["phone"] = 1111; }, false},
      {"expected above the remote revision", [](Case& c) { c.expected = 8; }, false},
      {"expected negative", [](Case& c) { c.expected = -1; }, false},
      {"expected fractional", [](Case& c) { c.expected = 4.0; }, false},
      {"tax id of three digits", [](Case& c) { c.document["tax_id"] = "123"; }, false},
      {"tax id of fourteen other digits", [](Case& c) { c.document["tax_id"] = "12345678000191"; }, false},
      {"empty tax id, none in the base",
       [](Case& c) {
         // An empty text and a missing member are the same here, so the tax id did not change.
         // When the base does hold one, clearing it is a change, and the last row shows that it
         // does not settle.
         c.document["tax_id"] = "";
         c.base_document.erase("tax_id");
       },
       true},
      {"remote base without a document object", [](Case& c) { c.base = json::array(); }, false},
      {"receipt revision equal to expected", [](Case& c) { c.change_receipt = [](json& r) { r["revision"] = 4; }; },
       false},
      {"receipt revision equal to the remote one",
       [](Case& c) { c.change_receipt = [](json& r) { r["revision"] = 7; }; }, true},
      {"receipt revision above the remote one", [](Case& c) { c.change_receipt = [](json& r) { r["revision"] = 8; }; },
       false},
      {"later edit one second before", [](Case& c) { c.later_at = 999; }, false},
      {"later edit of another terminal", [](Case& c) { c.later_terminal = "another-terminal"; }, false},
      {"receipt for another store",
       [](Case& c) { c.change_receipt = [](json& r) { r["establishment_id"] = testing::store_b; }; }, false},
      {"receipt of another source document",
       [](Case& c) { c.change_receipt = [](json& r) { r["source_document"]["phone"] = "3333"; }; }, false},
      {"receipt base revision differs", [](Case& c) { c.change_receipt = [](json& r) { r["base_revision"] = 4; }; },
       false},
      {"cloud kept another phone",
       [](Case& c) { c.change_receipt = [](json& r) { r["canonical_document"]["phone"] = "9999"; }; }, false},
      {"later edit did not change the phone", [](Case& c) { c.event_base["phone"] = "2222"; }, false},
      {"name differs from the base only in case and blanks",
       [](Case& c) {
         // The remote base says "LOJA NOVA", so this name could not settle as a change. It passes
         // because blanks at the ends and case are ignored when it is compared with its own base.
         c.document["name"] = " loja velha ";
         c.base_document["name"] = "LOJA VELHA";
       },
       true},
      {"change already in the remote base, no later edit",
       [](Case& c) {
         // The remote base already has "Recife", yet without a later accepted edit the refusal
         // stays open.
         c.document = {{"city", "Recife"}};
         c.base_document = {{"city", "Olinda"}};
         c.has_later = false;
       },
       false},
      {"change already in the remote base, an unrelated later edit",
       [](Case& c) {
         // The same change as above with the default later event, which touches the phone and not
         // the city. Its presence is enough, since the remote base proves the city.
         c.document = {{"city", "Recife"}};
         c.base_document = {{"city", "Olinda"}};
       },
       true},
      {"changed tax id the remote base holds",
       [](Case& c) {
         // Tax ids compare by digits: "98765432000110" matches the punctuated remote value and
         // differs from the edit's own base, so this is a real change that the remote base
         // settles.
         c.base["tax_id"] = "98.765.432/0001-10";
         c.document["tax_id"] = "98765432000110";
       },
       true},
      {"cleared tax id never settles", [](Case& c) { c.document["tax_id"] = ""; }, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The rows share one database and the same operation ids, so what the previous row stored has
    // to go first.
    db.exec("DELETE FROM patch30_outbox; DELETE FROM patch30_documents");
    Case c;
    row.change(c);
    write(c);
    EXPECT_EQ(historical_profile::rebuild_profile_history(db, store_a, op_id(1)), row.settled);
    // The same question goes to the object that answers for a whole store, which must agree with
    // the single call above.
    historical_profile::ProfileHistory history(db, store_a);
    EXPECT_EQ(history.settled(op_id(1)), row.settled);
  }
}

TEST_F(History, AnUnknownOperationIsNotSettled) {
  write(Case{});
  // An operation that is not there gives false, not a failure. The next line asks for one that
  // exists, but under another store.
  EXPECT_FALSE(historical_profile::rebuild_profile_history(db, store_a, op_id(7)));
  EXPECT_FALSE(historical_profile::rebuild_profile_history(db, testing::store_b, op_id(1)));
}

TEST_F(History, StoredTextsThatAreNotJsonAreBareCodes) {
  write(Case{});
  // A confirmed later row without a receipt stops the answer with its own code; it is not passed
  // over as if it proved nothing.
  raw_update("UPDATE patch30_outbox SET server_receipt=NULL WHERE operation='" + op_id(2) + "'");
  EXPECT_EQ(failure_of([&] { historical_profile::rebuild_profile_history(db, store_a, op_id(1)); }),
            historical_profile::receipts_unavailable);
  // The receipt becomes readable again, so that the missing receipt no longer hides the broken
  // intent.
  raw_update("UPDATE patch30_outbox SET server_receipt='{}',intent='{oops' WHERE operation='" + op_id(2) + "'");
  EXPECT_EQ(failure_of([&] { historical_profile::rebuild_profile_history(db, store_a, op_id(1)); }),
            historical_profile::invalid);
  raw_update("UPDATE patch30_documents SET document='[' WHERE scope='profile_remote_base'");
  EXPECT_EQ(failure_of([&] { historical_profile::rebuild_profile_history(db, store_a, op_id(1)); }),
            historical_profile::invalid);
  // A later row of another operator is not read, however damaged.
  db.exec("DELETE FROM patch30_outbox; DELETE FROM patch30_documents");
  // The damaged rows were deleted above, so the NULL receipt of the other operator is now the one
  // flaw in the tables.
  write(Case{});
  queue({.operation = op_id(3), .state = "confirmed", .operator_id = testing::operator_2});
  raw_update("UPDATE patch30_outbox SET server_receipt=NULL WHERE operation='" + op_id(3) + "'");
  EXPECT_TRUE(historical_profile::rebuild_profile_history(db, store_a, op_id(1)));
}

TEST_F(History, CountsRefusedEditsThatStayOpen) {
  write(Case{});  // op 1 settled
  // The code "field_conflict" keeps these refusals out of the matching, so the later event of
  // operation 2 cannot settle them.
  const json refused = {{"status", "conflict"}, {"code", "field_conflict"}};
  queue({.operation = op_id(3), .state = "conflict", .receipt = refused});
  queue({.operation = op_id(4), .state = "conflict", .receipt = refused});
  queue({.operation = op_id(5), .state = "error", .receipt = json{{"status", "error"}, {"code", "x"}}});
  queue({.operation = op_id(6), .state = "pending"});
  queue({.operation = op_id(7), .state = "error", .store = testing::store_b});
  // Operations 3, 4 and 5 count, the last because a row in error is as open as a conflict.
  // Operation 1 is settled, 6 is still pending and 7 belongs to another store.
  EXPECT_EQ(historical_profile::count_unresolved_profile_operations(db, store_a), 3u);
}

TEST(ReceiptConfirmsField, NeedsTheChangeAndTheCloudsValue) {
  // The leading blank is deliberate data: " 2222" and "2222" must not match, because this
  // comparison is exact.
  const json event = {{"document", {{"phone", " 2222"}}}, {"base_document", {{"phone", "1111"}}}};
  const json kept = {{"canonical_document", {{"phone", " 2222"}}}};
  const json other = {{"canonical_document", {{"phone", "2222"}}}};
  const json unchanged = {{"document", {{"phone", " 2222"}}}, {"base_document", {{"phone", " 2222"}}}};
  // The first pair fails because its event did not change the phone; the search must go on and
  // accept the second. Match keeps addresses, so the json values have to outlive the list.
  const std::vector<historical_profile::Match> first_fails = {{&unchanged, &kept}, {&event, &kept}};
  EXPECT_TRUE(historical_profile::receipt_confirms_field(first_fails, "phone", " 2222"));
  // One pair has the change and the other has the cloud's value. Both conditions must hold within
  // the same pair, so the two halves do not add up to a proof.
  const std::vector<historical_profile::Match> none = {{&event, &other}, {&unchanged, &kept}};
  EXPECT_FALSE(historical_profile::receipt_confirms_field(none, "phone", " 2222"));
}

}  // namespace
}  // namespace vexul::historical_profile_test
