// The store profile as this terminal and the cloud share it: the comparison form of its fields,
// the field-by-field event of a save, the remote base and the cloud's acknowledgement of an event.

#include "profile/profile_common.h"

#include "profile/profile_fixture.h"

#include <functional>
#include <string>
#include <vector>

namespace vexul::profile_common_test {
namespace {

using nlohmann::json;
using testing::failure_of;
using testing::op_id;
using testing::operator_1;
using testing::operator_2;
using testing::store_a;

// Name, legal name, address and state are compared in upper case beyond ASCII too (é becomes É, ß
// becomes SS), and name and state also lose their outer spaces, the no-break and ideographic ones
// included. The tax id is reduced to its digits. City comes back exactly as it was. A value that
// is not text has no form at all (nullopt), which is distinct from the empty form a tax id without
// ASCII digits gets.
TEST(ProfileField, ComparisonForms) {
  struct Row {
    const char* key;
    json value;
    std::optional<std::string> form;
  };
  const std::vector<Row> rows = {
      {"name", " \u00a0loja do zé\u3000", "LOJA DO ZÉ"},
      {"legal_name", "straße ltda", "STRASSE LTDA"},
      {"address", "avenida ç", "AVENIDA Ç"},
      {"state", " pe ", "PE"},
      {"city", " recife ", " recife "},
      {"tax_id", "12.345.678/0001-90", "12345678000190"},
      {"tax_id", "١٢٣ abc", ""},  // digits of other scripts are not ASCII digits
      {"phone", 81, std::nullopt},
      {"name", nullptr, std::nullopt},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(profile_common::normalize_profile_field(row.key, row.value), row.form) << row.key << " " << row.value;
  }
  // A document that is not an object yields no form instead of a failure.
  EXPECT_EQ(profile_common::member_form(json::array(), "name"), std::nullopt);
  // The four calls mark where a JSON number stops being a usable int64. Both large literals are
  // stored as unsigned, so a range check decides: 2^63 - 1 fits, while 2^63 gives nullopt instead
  // of wrapping to a negative. The library holds 3.0 as a float, so it is refused although its
  // value is whole, just as an acknowledgement with revision 8.0 is refused further down.
  EXPECT_EQ(profile_common::signed_integer(json(9'223'372'036'854'775'807ULL)), 9'223'372'036'854'775'807);
  EXPECT_EQ(profile_common::signed_integer(json(9'223'372'036'854'775'808ULL)), std::nullopt);
  EXPECT_EQ(profile_common::signed_integer(json(-3)), -3);
  EXPECT_EQ(profile_common::signed_integer(json(3.0)), std::nullopt);
}

class Common : public testing::ProfileFixture {
 protected:
  local_session::LocalSession session{store_a, "Loja", operator_1, true, 1};

  // Builds the event as this fixture's terminal, so a queued row counts as its own when
  // queue_event left terminal_id empty.
  std::optional<json> event(const json& base_document, const json& document, int n = 1) {
    return profile_common::build_profile_common_event(db, session, terminal, op_id(n), base_document, document);
  }
  // The defaults describe a row that can become a parent; a test changes one argument at a time to
  // rule the row out.
  void queue_event(int n, const std::string& state, std::int64_t at, const std::string& operator_id = operator_1,
                   const std::string& terminal_id = "", bool common = true) {
    json intent = {{"operation", op_id(n)}};
    // With common false the intent has no common_event key, which is how a plain edit looks in the
    // queue.
    if (common) intent["common_event"] = {{"operation", op_id(n)}};
    queue({.operation = op_id(n),
           .state = state,
           .captured_at = at,
           .intent = intent,
           .operator_id = operator_id,
           .terminal_id = terminal_id});
  }
};

// The tax id never travels in the event, so an edit that changes its digits must not produce one:
// the change would be lost without notice. The comparison is between the local base and the edited
// document, by digits only, with a missing tax id equal to an empty one. The last row shows that
// the remote's own tax id (111 against the local 999) plays no part.
TEST_F(Common, TheEventOnlyWhenTheTaxIdDigitsStayAndARemoteBaseExists) {
  struct Row {
    const char* name;
    json base_document, document;
    bool remote_base = true;
    bool built;
  };
  const std::vector<Row> rows = {
      {"same digits, other punctuation",
       {{"name", "A"}, {"tax_id", "12.345.678/0001-90"}},
       {{"name", "B"}, {"tax_id", "12345678000190"}},
       true,
       true},
      {"no tax id, then an empty one", {{"name", "A"}}, {{"name", "B"}, {"tax_id", ""}}, true, true},
      {"last digit changed", {{"tax_id", "123.456"}}, {{"tax_id", "123.457"}}, true, false},
      {"no remote base", {{"name", "A"}}, {{"name", "B"}}, false, false},
      {"first save with a tax id", json::object(), {{"name", "B"}, {"tax_id", "1"}}, true, false},
      {"first save without one", json::object(), {{"name", "B"}, {"tax_id", ""}}, true, true},
      {"local tax id already other than the remote", {{"tax_id", "999"}}, {{"tax_id", "9.9.9"}}, true, true},
  };
  for (const auto& row : rows) {
    // Without this the row that expects no remote base would find the one stored by the row before
    // it.
    db.exec("DELETE FROM patch30_documents");
    // The remote document differs from the local base in name, phone and tax id, so the comparison
    // below shows which of the two the event was built on.
    if (row.remote_base) put_remote_base({{"name", "REMOTA"}, {"tax_id", "111"}, {"phone", "1"}}, 7);
    const auto built = event(row.base_document, row.document);
    // A fatal assertion, because the lines after it dereference the optional.
    ASSERT_EQ(built.has_value(), row.built) << row.name;
    if (!built) continue;
    json document = row.document;
    // Erasing an absent key does nothing, so rows without a tax id pass through here too.
    document.erase("tax_id");
    // The base sent is the remote document less its tax id, not the local base given to the call;
    // expected_revision 7 comes from that same stored base. Being an exact comparison, it also
    // proves that no parent_operation appears while the queue is empty.
    EXPECT_EQ(*built, (json{{"key", "store_profile"},
                            {"operation", op_id(1)},
                            {"operator", operator_1},
                            {"terminal", terminal},
                            {"sync_contract", "store_profile_common_v1"},
                            {"expected_revision", 7},
                            {"document", document},
                            {"base_document", {{"name", "REMOTA"}, {"phone", "1"}}}}))
        << row.name;
  }
}

// Each of the first four rows misses one condition: 2 is already confirmed, 3 belongs to another
// operator, 4 to another terminal and 5 carries no common event. With no parent left, the event
// rests on the remote base.
TEST_F(Common, AnUnsentEventOfThisOperatorAndTerminalIsTheParent) {
  put_remote_base({{"name", "REMOTA"}}, 7);
  const json local = {{"name", "LOCAL"}, {"tax_id", "1"}};
  const json edited = {{"name", "NOVA"}, {"tax_id", "1"}};
  // Time 50 is later than that of any other row here, so this one would win if confirmed rows were
  // candidates.
  queue_event(2, "confirmed", 50);
  queue_event(3, "pending", 10, operator_2);
  queue_event(4, "pending", 10, operator_1, "another-terminal");
  queue_event(5, "pending", 10, operator_1, "", false);
  EXPECT_FALSE(event(local, edited)->contains("parent_operation"));
  EXPECT_EQ((*event(local, edited))["base_document"], (json{{"name", "REMOTA"}}));

  // The parent is the latest by capture time, then by insertion. Operations 7 and 6 tie at 20 and
  // 6 was inserted after 7, so 6 wins; 8 was inserted last of all but its time of 19 rules it out.
  queue_event(7, "sending", 20);
  queue_event(6, "pending", 20);  // same time, inserted later
  queue_event(8, "pending", 19);
  const json chained = *event(local, edited);
  EXPECT_EQ(chained["parent_operation"], op_id(6));
  // An event with a parent takes the local copy, less its tax id, as its base, since that copy
  // already holds the parent's edit. The expected revision still comes from the remote base.
  EXPECT_EQ(chained["base_document"], (json{{"name", "LOCAL"}}));
  EXPECT_EQ(chained["expected_revision"], 7);
}

// The row's own revision is the remote one plus 1, so remote revision 0 is stored as 1. A lower
// revision is ignored without a failure, and so is the same revision with the same document; the
// same revision with another document is refused, because the two cannot both be true.
TEST_F(Common, AStoredRemoteBaseIsNeverReplacedByAnOlderOne) {
  const auto store = [&](std::int64_t revision, const json& document) {
    return failure_of([&] { profile_common::store_profile_remote_base(db, store_a, revision, document); });
  };
  const auto row = [&] {
    return text("SELECT revision||' '||document FROM patch30_documents WHERE scope='profile_remote_base'");
  };
  EXPECT_EQ(store(0, {{"name", "A"}}), "");
  EXPECT_EQ(row(), R"(1 {"document":{"name":"A"},"remote_revision":0})");
  EXPECT_EQ(store(7, {{"name", "B"}}), "");
  EXPECT_EQ(store(5, {{"name", "C"}}), "");
  EXPECT_EQ(store(7, {{"name", "B"}}), "");
  EXPECT_EQ(row(), R"(8 {"document":{"name":"B"},"remote_revision":7})");
  EXPECT_EQ(store(7, {{"name", "D"}}), "Base remota mudou sem revisão");
  EXPECT_EQ(store(8, {{"name", "D"}}), "");
  EXPECT_EQ(row(), R"(9 {"document":{"name":"D"},"remote_revision":8})");
  // 2^53 - 3 is the highest remote revision taken, which puts 2^53 - 2 in the column.
  EXPECT_EQ(store(9'007'199'254'740'989, {{"name", "E"}}), "");
  EXPECT_EQ(number("SELECT revision FROM patch30_documents WHERE scope='profile_remote_base'"), 9'007'199'254'740'990);
  // Revisions -1 and 9 are below the stored one and would be skipped as old, so their refusal
  // shows that the arguments are checked before the ages are compared.
  for (const auto& [revision, document] : std::vector<std::pair<std::int64_t, json>>{
           {9'007'199'254'740'990, {{"name", "F"}}}, {-1, {{"name", "F"}}}, {9, json::array()}, {9, nullptr}}) {
    EXPECT_EQ(store(revision, document), "Base remota cadastral inválida") << revision << " " << document;
  }
  // Even an older revision, which would write nothing, fails on a damaged stored base: the base
  // has to be read before it can be compared.
  raw_update("UPDATE patch30_documents SET document='{x' WHERE scope='profile_remote_base'");
  EXPECT_EQ(store(1, {{"name", "A"}}), "Base remota inválida");
  raw_update("UPDATE patch30_documents SET document='{\"remote_revision\":1.5}' WHERE scope='profile_remote_base'");
  EXPECT_EQ(store(1, {{"name", "A"}}), "Revisão remota inválida");
}

TEST_F(Common, TheAcknowledgementBecomesTheRemoteBaseAndMaybeTheLocalCopy) {
  // An edit that renamed the store and cleared the complement, leaving the phone as it was.
  const json sent = {{"name", "loja nova"}, {"phone", "1111"}, {"tax_id", "12.345.678/0001-90"}};
  // Only the fields that differ between document and base_document count as edited. Here those are
  // name and complement; phone is equal in both, so the cloud may answer with another one.
  const json intent = {{"document", sent},
                       {"common_event",
                        {{"document", {{"name", "LOJA NOVA"}, {"phone", "1111"}, {"complement", nullptr}}},
                         {"base_document", {{"name", "LOJA"}, {"phone", "1111"}, {"complement", "sala 2"}}}}}};
  // The tax id "0" must reach the remote base but not the local copy, which keeps the one typed at
  // this terminal.
  const json canonical = {{"name", "LOJA NOVA"}, {"phone", "2222"}, {"tax_id", "0"}};
  struct Row {
    const char* name;
    std::function<void(json& intent, json& ack)> change;
    std::function<void()> arrange;
    std::string refusal;
    std::string local;  // the local copy after, "" for the arranged one
  };
  const auto none = [](json&, json&) {};
  const auto nothing = [] {};
  // A cleared field is confirmed when the answer holds null or leaves the key out; "sala 2" coming
  // back means the edit was not taken. The local copy is replaced only while it still equals the
  // document that was sent. A missing copy is not created.
  const std::vector<Row> rows = {
      {"phone changed by the cloud, complement absent", none, nothing, "",
       R"({"name":"LOJA NOVA","phone":"2222","tax_id":"12.345.678/0001-90"})"},
      {"complement null in the answer", [](json&, json& a) { a["canonical_document"]["complement"] = nullptr; },
       nothing, "", R"({"complement":null,"name":"LOJA NOVA","phone":"2222","tax_id":"12.345.678/0001-90"})"},
      {"complement kept as text", [](json&, json& a) { a["canonical_document"]["complement"] = "sala 2"; }, nothing,
       "Campo alterado não confirmado no ACK", ""},
      {"revision 8.0", [](json&, json& a) { a["revision"] = 8.0; }, nothing, "Revisão remota ausente", ""},
      {"canonical document an array", [](json&, json& a) { a["canonical_document"] = json::array(); }, nothing,
       "Documento canônico ausente no ACK", ""},
      {"no common event", [](json& i, json&) { i.erase("common_event"); }, nothing, "Evento comum inválido", ""},
      {"local copy saved again since", none,
       [&] {
         // The revision stays 3, so only the differing document tells that the copy was saved
         // again.
         put_local_profile({{"name", "OUTRA"}}, 3);
       },
       "", R"({"name":"OUTRA"})"},
      {"no local copy", none, [&] { db.exec("DELETE FROM ux_preferences"); }, "", "<no row>"},
      {"local copy damaged", none, [&] { raw_update("UPDATE ux_preferences SET document='{x'"); },
       "Perfil local inválido", ""},
      {"remote base changed without a revision", none,
       [&] {
         put_remote_base({{"name", "X"}}, 8);
       },
       "Base remota mudou sem revisão", ""},
  };
  for (const auto& row : rows) {
    db.exec("DELETE FROM patch30_documents; DELETE FROM ux_preferences");
    put_remote_base({{"name", "LOJA"}, {"phone", "1111"}}, 7);
    put_local_profile(sent, 3);
    row.arrange();
    // Read after arrange, so that a copy the row damaged or removed counts as the state to be
    // preserved.
    const std::string local_before = text("SELECT document FROM ux_preferences");
    const std::string base_before = text("SELECT document FROM patch30_documents WHERE scope='profile_remote_base'");
    json i = intent, ack = {{"canonical_document", canonical}, {"revision", 8}};
    row.change(i, ack);
    const std::string refusal = failure_of([&] {
      // The caller owns the transaction. A refusal leaves by exception before the commit, so the
      // remote base and the local copy change together or not at all; the damaged local copy row
      // checks exactly that.
      sqlite::Transaction transaction(db);
      profile_common::apply_profile_common_ack(db, session, i, ack);
      transaction.commit();
    });
    EXPECT_EQ(refusal, row.refusal) << row.name;
    const std::string local = text("SELECT document FROM ux_preferences");
    EXPECT_EQ(local, row.local.empty() ? local_before : row.local) << row.name;
    if (!refusal.empty()) {
      EXPECT_EQ(text("SELECT document FROM patch30_documents WHERE scope='profile_remote_base'"), base_before)
          << row.name;
    } else {
      EXPECT_EQ(json::parse(text("SELECT document FROM patch30_documents WHERE scope='profile_remote_base'")),
                (json{{"document", ack["canonical_document"]}, {"remote_revision", 8}}))
          << row.name;
      // A replaced local copy keeps its revision 3: taking over the cloud's answer is not counted
      // as a new save.
      if (local != "<no row>") {
        EXPECT_EQ(number("SELECT revision FROM ux_preferences"), 3) << row.name;
      }
    }
  }
}

}  // namespace
}  // namespace vexul::profile_common_test
