// The pricing defaults recovery: which refused operations qualify, what proves one replaced, the
// outstanding selection, and the recovery's request and adoption with their refusals.
#include "catalog/pricing_recovery.h"

#include "pricing_fixture.h"

#include "support/text.h"
#include "support/uuid.h"

namespace vexul::pricing_recovery {
namespace {

using nlohmann::json;
using testing::id;
using testing::operator_1;
using testing::store_a;

// One fixed source and terminal for the whole file, so helpers can refer to them without
// parameters. The number 501 also sorts after the small ids used for other rows, which makes queue
// order distinguishable from id order.
const std::string source = id(501);
const std::string terminal = id(700);

class PricingRecoveryTest : public testing::PricingFixture {
 protected:
  // The refused legacy operation based on revision `expected`, its empty audit row and the local
  // preference one revision later holding the same markup.
  void legacy(std::int64_t expected = 0, const std::string& document = R"({"markup_basis_points":150})") {
    queue({.operation = source, .document = document, .expected = expected});
    audit(source, 150, 0);
    put_pricing(R"({"markup_basis_points":150})", expected + 1);
  }
  bool candidate() { return legacy_pricing_candidate(db, store_a, source).has_value(); }
  bool proof() { return pricing_recovery_proof(db, store_a, source); }
  std::string failure_text(const std::function<void()>& action) { return testing::failure_of(action); }

  // Both parts are free JSON so that malformed answers can be built. A null contract leaves the
  // member out altogether instead of sending null.
  static json snapshot(const json& preferences = json::array(), const json& contract = "store_defaults_v1") {
    json answer = {{"preferences", preferences}};
    if (!contract.is_null()) answer["settings_contract"] = contract;
    return answer;
  }
  static json pricing_entry(const json& revision, const json& document = json::object()) {
    return {{"key", "pricing"}, {"revision", revision}, {"document", document}};
  }
  // The result tells whether a recovery was made. False means there was nothing to do, while a
  // refusal is thrown, and the tests below keep the two apart.
  bool recover(const json& answer, std::string_view operator_id = operator_1) {
    return recover_pricing_in_transaction(db, store_a, operator_id, terminal, answer);
  }
  std::string record() {
    return text("SELECT document FROM patch30_documents WHERE scope='pricing_legacy_replacement' AND document_key='" +
                source + "'");
  }
  // The digest covers the stored text exactly, blanks included, so it must be read from the table
  // and not rebuilt from parsed JSON. `text::` names the namespace, since a name before `::` is
  // not looked up as a function, while the inner `text(` is the fixture's query helper.
  std::string sha_of_source() {
    return text::sha256_hex_text(text("SELECT document FROM ux_outbox WHERE operation='" + source + "'"));
  }
  // Inserts without replacing, so a test that tries several records deletes the former one first.
  void put_record(const json& document) {
    db.prepare("INSERT INTO patch30_documents VALUES(?1,'pricing_legacy_replacement',?2,1,?3)")
        .bind_all(store_a, source, document.dump())
        .run();
  }
};

TEST_F(PricingRecoveryTest, OnlyARefusedMarkupOnlyChangeThatRepricedNothingQualifies) {
  // The audit values are separate from the queued row, so a case can make the two disagree.
  struct Case {
    const char* label;
    Queued row;
    std::int64_t audit_markup;
    std::int64_t affected;
    const char* changes;
    bool qualifies;
  };
  const auto row = [](std::string document, std::string state = "error",
                      std::optional<std::string> last_error = "invalid_key", std::int64_t expected = 0,
                      std::string key = "pricing") {
    return Queued{.operation = source,
                  .key = std::move(key),
                  .document = std::move(document),
                  .state = std::move(state),
                  .last_error = std::move(last_error),
                  .expected = expected};
  };
  // Apart from the four accepted forms, each case breaks one condition. Where the markup itself is
  // out of range, the audit row repeats it, so a mismatch between the two cannot be the cause.
  // 150.0 is refused although it equals 150, because the number must be an integer. The largest
  // base revision is 9007199254740989, and one more is refused. "[ ]" passes, so `changes` is
  // compared as JSON and not as text.
  const Case cases[] = {
      {"the legacy form", row(R"({"markup_basis_points":150})"), 150, 0, "[]", true},
      {"the largest markup", row(R"({"markup_basis_points":100000})"), 100000, 0, "[]", true},
      {"the largest revision", row(R"({"markup_basis_points":150})", "error", "invalid_key", 9007199254740989), 150, 0,
       "[]", true},
      {"an empty array with a blank", row(R"({"markup_basis_points":150})"), 150, 0, "[ ]", true},
      {"two members", row(R"({"markup_basis_points":150,"reprice_existing":false})"), 150, 0, "[]", false},
      {"markup above the limit", row(R"({"markup_basis_points":100001})"), 100001, 0, "[]", false},
      {"negative markup", row(R"({"markup_basis_points":-1})"), -1, 0, "[]", false},
      {"markup with a fraction", row(R"({"markup_basis_points":150.0})"), 150, 0, "[]", false},
      {"revision past 2^53-3", row(R"({"markup_basis_points":150})", "error", "invalid_key", 9007199254740990), 150, 0,
       "[]", false},
      {"negative revision", row(R"({"markup_basis_points":150})", "error", "invalid_key", -1), 150, 0, "[]", false},
      {"in conflict", row(R"({"markup_basis_points":150})", "conflict"), 150, 0, "[]", false},
      {"another code", row(R"({"markup_basis_points":150})", "error", "revision_conflict"), 150, 0, "[]", false},
      {"no code", row(R"({"markup_basis_points":150})", "error", std::nullopt), 150, 0, "[]", false},
      {"another key", row(R"({"markup_basis_points":150})", "error", "invalid_key", 0, "settings"), 150, 0, "[]",
       false},
      {"audit of another markup", row(R"({"markup_basis_points":150})"), 151, 0, "[]", false},
      {"audit that repriced", row(R"({"markup_basis_points":150})"), 150, 2, "[]", false},
      {"audit with changes", row(R"({"markup_basis_points":150})"), 150, 0, R"([{"id":"x"}])", false},
      {"audit with an object", row(R"({"markup_basis_points":150})"), 150, 0, "{}", false},
  };
  for (const auto& c : cases) {
    // All cases use the same source operation, so rows from the previous case would distort the
    // next.
    db.exec("DELETE FROM ux_outbox; DELETE FROM pricing_audit");
    queue(c.row);
    audit(source, c.audit_markup, c.affected, c.changes);
    EXPECT_EQ(candidate(), c.qualifies) << c.label;
  }
  // The row left by the last case is valid in itself, so the missing audit row alone decides this.
  db.exec("DELETE FROM pricing_audit");
  EXPECT_FALSE(candidate()) << "without an audit row";
  EXPECT_FALSE(legacy_pricing_candidate(db, store_a, id(999))) << "unknown operation";

  // Text that does not parse is a failure, whereas readable data that does not fit simply fails to
  // qualify. Callers must be ready for both outcomes.
  audit(source, 150, 0, "not json");
  EXPECT_EQ(failure_text([&] { candidate(); }), "PRICING_RECOVERY_INVALID");
  db.exec("UPDATE ux_outbox SET document='nope'");
  EXPECT_EQ(failure_text([&] { candidate(); }), "PRICING_RECOVERY_INVALID");
  db.exec("DROP TABLE pricing_audit");
  // Restores a readable document, so the dropped table is the remaining cause and the error code
  // changes accordingly.
  db.exec("UPDATE ux_outbox SET document='{\"markup_basis_points\":150}'");
  EXPECT_EQ(failure_text([&] { candidate(); }), "PRICING_RECOVERY_PROOF_UNAVAILABLE");
}

TEST_F(PricingRecoveryTest, TheRecordProvesARequestOnlyAgainstItsQueuedReplacement) {
  legacy(4);
  const std::string replacement = replacement_operation(store_a, source);
  // The document has its members in another order and an extra blank, yet it is accepted below:
  // the replacement is compared by content. Its base is 4, the same as the source's.
  queue({.operation = replacement,
         .document = R"({"reprice_existing":false, "markup_basis_points":150})",
         .state = "pending",
         .last_error = std::nullopt,
         .expected = 4,
         .terminal = terminal});
  // Valid as it stands. `remote_revision` equals the base of both queued rows, and
  // `local_revision` is the preference one step later. The cases below each spoil one member of a
  // copy.
  const json request = {{"store", store_a},
                        {"source_operation", source},
                        {"source_sha256", sha_of_source()},
                        {"replacement_operation", replacement},
                        {"remote_revision", 4},
                        {"local_revision", 5},
                        {"actor", operator_1},
                        {"terminal", terminal},
                        {"decision", "defaults_only_no_existing_prices"}};
  EXPECT_FALSE(proof()) << "no record yet";

  struct Case {
    const char* label;
    const char* key;
    json value;  // discarded: the member removed
  };
  // The digest case hashes the same JSON with a blank added, so equal content is not enough. 4.0
  // has to be refused by its type, because the JSON library compares it equal to 4.
  const Case failing[] = {
      {"another source", "source_operation", id(9)},
      {"a digest of a re-serialised text", "source_sha256", text::sha256_hex_text(R"({"markup_basis_points": 150})")},
      {"another store", "store", testing::store_b},
      {"another decision", "decision", "defaults"},
      {"another base revision", "remote_revision", 5},
      {"a base revision with a fraction", "remote_revision", 4.0},
      {"the replacement is the source", "replacement_operation", source},
      {"a replacement not queued", "replacement_operation", id(9)},
      {"a replacement that is no UUID", "replacement_operation", "repl"},
      {"another actor", "actor", id(8)},
      {"another terminal", "terminal", id(8)},
      {"no actor", "actor", json(json::value_t::discarded)},
  };
  for (const auto& c : failing) {
    json changed = request;
    if (c.value.is_discarded()) changed.erase(c.key);
    else changed[c.key] = c.value;
    // One record per source at a time; the previous case's must go before the next is stored.
    db.exec("DELETE FROM patch30_documents");
    put_record(changed);
    EXPECT_FALSE(proof()) << c.label;
  }
  db.exec("DELETE FROM patch30_documents");
  put_record(request);
  EXPECT_TRUE(proof());
  // The replacement's state does not matter; its content and base do.
  db.exec("UPDATE ux_outbox SET state='conflict' WHERE operation='" + replacement + "'");
  EXPECT_TRUE(proof());
  // The base of 3 no longer agrees with the record's `remote_revision` of 4.
  db.exec("UPDATE ux_outbox SET expected_revision=3 WHERE operation='" + replacement + "'");
  EXPECT_FALSE(proof());
  // Puts the base back to 4 so that the document is the one thing wrong. "[]" parses but has
  // another shape, so there is no proof; the "x" that follows does not parse and is a failure.
  db.exec("UPDATE ux_outbox SET expected_revision=4,document='[]' WHERE operation='" + replacement + "'");
  EXPECT_FALSE(proof());
  db.exec("UPDATE ux_outbox SET document='x' WHERE operation='" + replacement + "'");
  EXPECT_EQ(failure_text([&] { proof(); }), "PRICING_RECOVERY_INVALID");
  // Makes the record the text "[1]", valid JSON but no object. The replacement's document is still
  // unreadable at this point, so getting false and not a failure shows that the record's shape is
  // judged first.
  db.exec("UPDATE patch30_documents SET document='[1' || ']'");
  EXPECT_FALSE(proof()) << "a record of another shape proves nothing";
  // The source must still qualify.
  db.exec("UPDATE ux_outbox SET state='conflict' WHERE operation='" + source + "'");
  EXPECT_FALSE(proof());
}

TEST_F(PricingRecoveryTest, TheRecordProvesAnAdoptionOfANewerRevision) {
  legacy(4);
  // An adoption has the cloud's document where a request names its replacement, so no queued row
  // is needed to prove it. Its `remote_revision` of 6 must lie above the source's base of 4, while
  // a request has to match that base.
  const json adoption = {{"store", store_a},
                         {"source_operation", source},
                         {"source_sha256", sha_of_source()},
                         {"canonical_remote_document", {{"markup_basis_points", 150}, {"reprice_existing", false}}},
                         {"remote_revision", 6},
                         {"local_revision", 5},
                         {"actor", operator_1},
                         {"terminal", terminal},
                         {"decision", "defaults_only_no_existing_prices"}};
  struct Case {
    const char* key;
    json value;
    bool proves;
  };
  // The first case changes nothing and confirms that the record proves as built, so the others
  // fail because of their one altered member. The document cases show that `reprice_existing` must
  // be false and that 150.0 does not pass for 150.
  const Case cases[] = {
      {"remote_revision", 6, true},
      {"remote_revision", 4, false},  // not newer than the source's base
      {"remote_revision", "6", false},
      {"actor", "ana", false},
      {"terminal", nullptr, false},
      {"canonical_remote_document", {{"markup_basis_points", 150}, {"reprice_existing", true}}, false},
      {"canonical_remote_document", {{"markup_basis_points", 150.0}, {"reprice_existing", false}}, false},
  };
  for (const auto& c : cases) {
    json changed = adoption;
    changed[c.key] = c.value;
    db.exec("DELETE FROM patch30_documents");
    put_record(changed);
    EXPECT_EQ(proof(), c.proves) << c.key << " " << c.value.dump();
  }
}

TEST_F(PricingRecoveryTest, TheSelectionLeavesOutResolvedAndProvenOperations) {
  queue({.operation = id(1), .key = "category:x", .state = "conflict"});
  queue({.operation = id(2), .key = "customer:y", .state = "error"});
  legacy(0);                                                                    // id(501), error
  queue({.operation = id(3), .state = "pending", .last_error = std::nullopt});  // a later pricing change
  queue({.operation = id(4), .state = "synced", .last_error = std::nullopt});
  // Resolution of other conflicts is passed in as a function. This one reports operation 2 as
  // resolved, so it must be missing from both selections although its state is "error".
  const ConflictResolution resolves_2 = [](sqlite::Connection&, std::string_view, std::string_view operation) {
    return operation == id(2);
  };
  const auto select = [&](std::optional<std::string_view> key, std::string_view selector) {
    return select_pricing_recovery_operations(db, store_a, key, selector, resolves_2);
  };
  using Ids = std::vector<std::string>;
  // "blocked" takes the states error and conflict, and "dirty" adds pending; the synced row is in
  // neither. Results follow the queue: the source, id(501), comes before id(3), which was queued
  // after it.
  EXPECT_EQ(select(std::nullopt, "blocked"), (Ids{id(1), source}));
  EXPECT_EQ(select(std::nullopt, "dirty"), (Ids{id(1), source, id(3)}));
  EXPECT_EQ(select("pricing", "dirty"), (Ids{source, id(3)}));

  // Once the recovery replaced the source, it is neither blocked nor dirty.
  db.exec("DELETE FROM ux_outbox WHERE operation='" + id(3) + "'");
  ASSERT_TRUE(recover(snapshot()));
  const std::string replacement = replacement_operation(store_a, source);
  // The source still has the state "error" in the queue and drops out because its record proves it
  // replaced. Its pending replacement is now the dirty pricing operation.
  EXPECT_EQ(select(std::nullopt, "blocked"), (Ids{id(1)}));
  EXPECT_EQ(select("pricing", "dirty"), (Ids{replacement}));

  // Selector names are matched by case, and an unknown one is refused rather than read as an empty
  // selection.
  EXPECT_EQ(failure_text([&] { select(std::nullopt, "Blocked"); }), "PRICING_RECOVERY_SELECTOR_INVALID");
  // A failure raised by the resolver reaches the caller with its own text, unlike the SQLite error
  // at the end, which is turned into a recovery code.
  const ConflictResolution failing = [](sqlite::Connection&, std::string_view, std::string_view) -> bool {
    throw Failure("Registro de recuperação inválido");
  };
  EXPECT_EQ(failure_text([&] { select_pricing_recovery_operations(db, store_a, std::nullopt, "dirty", failing); }),
            "Registro de recuperação inválido");
  db.exec("DROP TABLE ux_outbox");
  EXPECT_EQ(failure_text([&] { select(std::nullopt, "dirty"); }), "PRICING_RECOVERY_PROOF_UNAVAILABLE");
}

TEST_F(PricingRecoveryTest, ARequestQueuesTheDefaultsOnlyChangeOnceUnderAFixedId) {
  // The extra blanks become part of the source's digest, so the record checked below also shows
  // that the stored text is hashed unchanged.
  legacy(0, R"({ "markup_basis_points": 150 })");
  db.exec(R"(UPDATE ux_preferences SET document='{"markup_basis_points" : 150}')");  // other spacing still matches
  const std::string replacement = replacement_operation(store_a, source);
  // A version 5 UUID is computed from its namespace and name, so the same store and source give
  // the same id on every run. Changing the text before the store would give new ids, and earlier
  // replacements would no longer be recognised.
  EXPECT_EQ(replacement, uuid::new_v5("6ba7b812-9dad-11d1-80b4-00c04fd430c8",
                                      std::string("vexul-pricing-defaults-recovery-v1:") + store_a + ":" + source));
  // In a UUID's text form, index 14 is the version digit: eight characters, a hyphen, four more
  // and a second hyphen come before it.
  EXPECT_EQ(replacement.substr(14, 1), "5");

  EXPECT_TRUE(recover(snapshot()));
  // The replacement keeps the source's base revision 0 and its markup, with repricing explicitly
  // off. coalesce is needed because one NULL would make the whole concatenation NULL.
  EXPECT_EQ(text("SELECT operator||'|'||pref_key||'|'||expected_revision||'|'||document||'|'||state||'|'||"
                 "terminal_id||'|'||coalesce(last_error,'null') FROM ux_outbox WHERE operation='" +
                 replacement + "'"),
            std::string(operator_1) + R"(|pricing|0|{"markup_basis_points":150,"reprice_existing":false}|pending|)" +
                terminal + "|null");
  // Compared as text, so the members stand in alphabetical order, the order in which the JSON
  // library writes an object by default.
  EXPECT_EQ(record(), R"({"actor":")" + std::string(operator_1) +
                          R"(","decision":"defaults_only_no_existing_prices","local_revision":1,"remote_revision":0,)"
                          R"("replacement_operation":")" +
                          replacement + R"(","source_operation":")" + source + R"(","source_sha256":")" +
                          sha_of_source() + R"(","store":")" + store_a + R"(","terminal":")" + terminal + R"("})");
  // The local preference gains `reprice_existing` but stays at revision 1.
  EXPECT_EQ(text("SELECT revision||document FROM ux_preferences"),
            R"(1{"markup_basis_points":150,"reprice_existing":false})");
  // The refused source keeps its state and error; the record is what marks it as replaced.
  EXPECT_EQ(text("SELECT state||last_error FROM ux_outbox WHERE operation='" + source + "'"), "errorinvalid_key");
  EXPECT_TRUE(proof());

  // Again on the same data: two unsynced pricing operations, nothing to do.
  EXPECT_FALSE(recover(snapshot()));
  // Once the replacement is synced the source is alone again, and already proven.
  db.exec("UPDATE ux_outbox SET state='synced' WHERE operation='" + replacement + "'");
  EXPECT_FALSE(recover(snapshot()));
  // Neither repeat added anything: the queue has the source and its replacement, and there is one
  // record.
  EXPECT_EQ(count("SELECT count(*) FROM ux_outbox"), 2);
  EXPECT_EQ(count("SELECT count(*) FROM patch30_documents"), 1);
}

TEST_F(PricingRecoveryTest, AnAdoptionTakesTheCloudsRevisionAndQueuesNothing) {
  // The source is based on 2 and the local preference is at 3, so the cloud's revision 5 is newer
  // than both.
  legacy(2);
  EXPECT_FALSE(
      recover(snapshot(json::array({pricing_entry(5, {{"markup_basis_points", 150}, {"reprice_existing", true}})}))))
      << "the cloud holds another document";
  // The "settings" entry has no revision and is passed over, so that check applies to the pricing
  // entry. The member order differs from the stored form, which does not prevent a match.
  EXPECT_TRUE(recover(snapshot(
      json::array({{{"key", "settings"}},
                   pricing_entry(5, json::parse(R"({"reprice_existing":false,"markup_basis_points":150})"))}))));
  // The revision jumps from 3 to the cloud's 5, so a later change will be based on what the cloud
  // has.
  EXPECT_EQ(text("SELECT revision||document FROM ux_preferences"),
            R"(5{"markup_basis_points":150,"reprice_existing":false})");
  // The source is still the one row in the queue.
  EXPECT_EQ(count("SELECT count(*) FROM ux_outbox"), 1);
  const json stored = json::parse(record());
  EXPECT_EQ(stored["canonical_remote_document"],
            json::parse(R"({"markup_basis_points":150,"reprice_existing":false})"));
  EXPECT_EQ(stored["remote_revision"], 5);
  // The record keeps the local revision from before the adoption, 3, and not the 5 now stored.
  EXPECT_EQ(stored["local_revision"], 3);
  EXPECT_FALSE(stored.contains("replacement_operation"));
  EXPECT_TRUE(proof());
}

TEST_F(PricingRecoveryTest, TheDecisionFindsNothingToDoWithoutItsPreconditions) {
  struct Case {
    const char* label;
    std::function<void()> setup;
    json answer;
  };
  // The source based on `expected`, the local preference one revision later.
  const auto rebase = [&](int expected) {
    db.exec("UPDATE ux_outbox SET expected_revision=" + std::to_string(expected) +
            "; UPDATE ux_preferences SET revision=" + std::to_string(expected + 1));
  };
  // Without a cloud entry, a source based on 0 can be recovered, as other tests show, but one
  // based on 2 cannot. An entry at revision 1 is behind that base and is no use either. The other
  // cases break the contract, the local preference, the single unsynced operation or the source
  // itself.
  const Case cases[] = {
      {"another contract", [] {}, snapshot(json::array(), "store_defaults_v2")},
      {"no contract", [] {}, snapshot(json::array(), nullptr)},
      {"a base of 2 and no cloud entry", [&] { rebase(2); }, snapshot()},
      {"the cloud behind the base", [&] { rebase(2); }, snapshot(json::array({pricing_entry(1)}))},
      {"a local preference two revisions on", [&] { db.exec("UPDATE ux_preferences SET revision=2"); }, snapshot()},
      {"a local preference of another markup",
       [&] { db.exec(R"(UPDATE ux_preferences SET document='{"markup_basis_points":151}')"); }, snapshot()},
      {"no local preference", [&] { db.exec("DELETE FROM ux_preferences"); }, snapshot()},
      {"a second unsynced pricing change",
       [&] { queue({.operation = id(9), .state = "pending", .last_error = std::nullopt}); }, snapshot()},
      {"the source not qualifying", [&] { db.exec("UPDATE pricing_audit SET affected=1"); }, snapshot()},
  };
  for (const auto& c : cases) {
    db.exec("DELETE FROM ux_outbox; DELETE FROM pricing_audit; DELETE FROM ux_preferences");
    // Each case starts from a state that would be recovered, and its setup then spoils one
    // condition. The cases without a setup rely on the answer alone.
    legacy(0);
    c.setup();
    EXPECT_FALSE(recover(c.answer)) << c.label;
    // Records are not cleared between cases, so this also shows that no earlier case left one.
    EXPECT_EQ(count("SELECT count(*) FROM patch30_documents"), 0) << c.label;
  }
}

TEST_F(PricingRecoveryTest, RefusalsRollEverythingBack) {
  legacy(0);
  struct Case {
    json answer;
    const char* refusal;
  };
  // The contract is valid in each answer, so the recovery goes on to examine the preferences. A
  // list is required, with at most one pricing entry, whose revision must be a non-negative
  // integer: 3.0, "3", -1 and a missing one are all refused.
  const Case snapshot_refusals[] = {
      {snapshot(nullptr), "PRICING_RECOVERY_SNAPSHOT_INVALID"},
      {snapshot(json::object()), "PRICING_RECOVERY_SNAPSHOT_INVALID"},
      {snapshot(json::array({pricing_entry(1), pricing_entry(2)})), "PRICING_RECOVERY_DUPLICATE_REMOTE"},
      {snapshot(json::array({pricing_entry(3.0)})), "PRICING_RECOVERY_REVISION_INVALID"},
      {snapshot(json::array({pricing_entry("3")})), "PRICING_RECOVERY_REVISION_INVALID"},
      {snapshot(json::array({pricing_entry(-1)})), "PRICING_RECOVERY_REVISION_INVALID"},
      {snapshot(json::array({{{"key", "pricing"}}})), "PRICING_RECOVERY_REVISION_INVALID"},
  };
  for (const auto& c : snapshot_refusals) {
    EXPECT_EQ(failure_text([&] { recover(c.answer); }), c.refusal) << c.answer.dump();
  }
  // The operator and the store are checked too; neither "ana" nor "loja" is a UUID.
  EXPECT_EQ(failure_text([&] { recover(snapshot(), "ana"); }), "PRICING_RECOVERY_IDENTITY_INVALID");
  EXPECT_EQ(failure_text([&] { recover_pricing_in_transaction(db, "loja", operator_1, terminal, snapshot()); }),
            "PRICING_RECOVERY_IDENTITY_INVALID");
  // After a refusal the connection must be free for the next transaction.
  EXPECT_FALSE(db.in_transaction());

  // The conditional update finds the preference changed under it: the queued row and the record go too.
  db.exec(R"(CREATE TRIGGER move_preference AFTER INSERT ON patch30_documents BEGIN
             UPDATE ux_preferences SET revision=revision+10; END)");
  EXPECT_EQ(failure_text([&] { recover(snapshot()); }), "PRICING_RECOVERY_LOCAL_CHANGED");
  db.exec("DROP TRIGGER move_preference");
  EXPECT_FALSE(db.in_transaction());
  // One row means that the source alone is left and the replacement was undone.
  EXPECT_EQ(count("SELECT count(*) FROM ux_outbox"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM patch30_documents"), 0);
  // The trigger's own change belonged to the same transaction, so the revision is back at 1.
  EXPECT_EQ(count("SELECT revision FROM ux_preferences"), 1);

  // A record already stored for the source that does not prove it blocks every later recovery.
  put_record(json{{"store", store_a}});
  EXPECT_EQ(failure_text([&] { recover(snapshot()); }), "PRICING_RECOVERY_PROOF_UNAVAILABLE");
  EXPECT_EQ(count("SELECT count(*) FROM ux_outbox"), 1);

  // A transaction already open cannot be begun again.
  db.exec("DELETE FROM patch30_documents; BEGIN");
  EXPECT_EQ(failure_text([&] { recover(snapshot()); }), "PRICING_RECOVERY_PROOF_UNAVAILABLE");
  // Closes the transaction that the test itself opened.
  db.exec("ROLLBACK");
}

}  // namespace
}  // namespace vexul::pricing_recovery
