// The closing runtime: the recording of the central service's answers with its refusals in order,
// the pause acknowledgement and its digest, and the signed command.

#include "cash/cash_closing_runtime.h"

#include "cash/closing_fence.h"
#include "cash/commercial_device.h"
#include "support/text.h"

#include "cash/closing_fixture.h"

#include <gtest/gtest.h>
#include <sodium.h>

namespace vexul::closing_runtime_test {
namespace {

using nlohmann::json;
using testing::failure_of;
using testing::session_1;
using testing::store_a;

constexpr const char* request_1 = testing::closing_request_1;
// The label is part of the signed bytes, so signing and checking must be given the same one.
constexpr std::string_view label = "VEXUL-CASH-CLOSING-V1";

class ClosingRuntime : public testing::ClosingFixture {
 protected:
  // An answer that passes each check: session, membership and request agree on revision 4, and the
  // one history entry has epoch 1, below the request's epoch 2. The tests spoil copies of it, so a
  // change here moves the expected tables and digests as well.
  json answer() {
    return {{"session", {{"id", session_1}, {"revision", 4}, {"status", "open"}}},
            {"membership",
             {{"establishment_id", store_a}, {"session_id", session_1}, {"terminal_id", terminal}, {"revision", 4}}},
            {"request", request()},
            {"history", json::array({with(request(), {{"epoch", 1}})})}};
  }
  // Gives the refusal's text, or an empty string when the answer was taken. An empty string does
  // not mean that rows were written; tables() tells that.
  std::string record(const json& value) {
    return failure_of([&] { cash_closing_runtime::store_closing_membership(db, store_a, session_1, value); });
  }
  // Sums up the four tables in one line: proof revisions, fence epoch with state, history epochs
  // and the number of snapshots. "4|2frozen|1,2|1" is a whole recording and "|||0" is nothing at
  // all. The coalesce calls are needed because group_concat over no rows is NULL, and one NULL
  // would turn the whole joined text into NULL.
  std::string tables() {
    return text(
        "SELECT (SELECT coalesce(group_concat(revision),'') FROM cash_membership_proofs)||'|'||(SELECT "
        "coalesce(group_concat(epoch||state),'') FROM cash_closing_fences)||'|'||(SELECT "
        "coalesce(group_concat(epoch),'') FROM cash_closing_fence_history)||'|'||(SELECT count(*) FROM "
        "cash_closing_snapshots)");
  }
  // An empty optional means that nothing is due to be sent; a pause that cannot be confirmed is
  // thrown as an error instead.
  std::optional<json> acknowledgement(const json& value) {
    return cash_closing_runtime::build_pause_acknowledgement(db, store_a, value);
  }
  // Writes an operation into the financial context and, for each state that is not null, into the
  // queue that holds that state. A null leaves the queue without a row, so the tests can show an
  // operation known to both queues, to one or to neither.
  void context_row(const char* operation, const char* pdv_state, const char* sale_state) {
    db.prepare("INSERT INTO cash_financial_context VALUES(?1,?2,?3,'s','{}')")
        .bind_all(store_a, operation, session_1)
        .run();
    if (pdv_state) {
      db.prepare(
            "INSERT INTO pdv_operations(establishment_id,operation_id,terminal_id,operator_id,entity_kind,entity_id,"
            "expected_revision,action,before_document,after_document,state) VALUES(?1,?2,'t','o','sale','e',0,"
            "'commit','{}','{}',?3)")
          .bind_all(store_a, operation, pdv_state)
          .run();
    }
    if (sale_state) {
      db.prepare("INSERT INTO local_sale_sync_control(establishment_id,operation_id,display_state) VALUES(?1,?2,?3)")
          .bind_all(store_a, operation, sale_state)
          .run();
    }
  }
};

TEST_F(ClosingRuntime, AnAnswerIsRecordedWholeAndAgainWithoutChange) {
  add_session(session_1, "open", 4);
  EXPECT_EQ(record(answer()), "");
  // The history holds 1 and 2 although the answer lists only epoch 1: the request itself is
  // entered at its own epoch.
  EXPECT_EQ(tables(), "4|2frozen|1,2|1");
  const std::string snapshot = text("SELECT response FROM cash_closing_snapshots");
  EXPECT_EQ(snapshot, answer().dump());  // canonical: compact, members in byte order
  // The same answer may arrive again, so a second recording must neither fail on rows already
  // there nor add to them.
  EXPECT_EQ(record(answer()), "");
  EXPECT_EQ(tables(), "4|2frozen|1,2|1");
  EXPECT_EQ(text("SELECT response FROM cash_closing_snapshots"), snapshot);
}

TEST_F(ClosingRuntime, RefusalsComeInTheirOrderAndLeaveTheTablesAsBefore) {
  add_session(session_1, "open", 4);
  const json base = answer();
  const auto history_of = [&](const json& entries) { return with(base, {{"history", entries}}); };
  // Pushing into an explicit array keeps a single entry as an array of one. Brace initialisation
  // of json picks array or object by the shape of the elements, which would make these cases
  // fragile.
  const auto entries = [](std::initializer_list<json> list) {
    json out = json::array();
    for (const json& e : list) out.push_back(e);
    return out;
  };
  // The request at epoch 1, a valid entry that the history cases repeat or spoil one member at a
  // time.
  const json entry = base["history"][0];
  const struct {
    const char* name;
    json value;
    const char* refusal;
  } cases[] = {
      // Several faults at once: the first check in order wins.
      {"membership revision 1.0 and a foreign request",
       with(base, {{"membership", with(base["membership"], {{"revision", 1.0}})},
                   {"request", with(request(), {{"session_id", "outra"}})}}),
       "Participação sem revisão válida"},
      {"membership revision 0", with(base, {{"membership", with(base["membership"], {{"revision", 0}})}}),
       "Participação sem revisão válida"},
      {"membership revision -3", with(base, {{"membership", with(base["membership"], {{"revision", -3}})}}),
       "Participação sem revisão válida"},
      {"membership of another computer",
       with(base,
            {{"membership", with(base["membership"], {{"terminal_id", "99999999-9999-4999-8999-999999999999"}})}}),
       "Participação de outro caixa ou computador; dados preservados"},
      {"membership at another session revision", with(base, {{"session", with(base["session"], {{"revision", 5}})}}),
       "Participação de outro caixa ou computador; dados preservados"},
      {"request of another store", with(base, {{"request", with(request(), {{"establishment_id", "x"}})}}),
       "Conferência recebida pertence a outro caixa; dados preservados"},
      {"request without id", with(base, {{"request", with(request(), {{"request_id", nullptr}})}}),
       "Conferência sem identificação"},
      {"request id abc", with(base, {{"request", with(request(), {{"request_id", "abc"}})}}), "Conferência inválida"},
      {"request state", with(base, {{"request", with(request(), {{"state", "collecting"}})}}),
       "Estado remoto de conferência inválido"},
      {"request revision", with(base, {{"request", with(request(), {{"revision", "4"}})}}), "Revisão remota ausente"},
      {"request epoch", with(base, {{"request", with(request(), {{"epoch", 2.0}})}}), "Sequência remota ausente"},
      {"history null", history_of(nullptr), "Histórico remoto inválido"},
      {"history an object", history_of(json::object()), "Histórico remoto inválido"},
      {"history of 2,049", history_of(json(std::vector<json>(2049, entry))),
       "Histórico excede limite; dados preservados"},
      {"history of another session", history_of(entries({with(entry, {{"session_id", "outra"}})})),
       "Histórico de outro caixa"},
      {"history epoch missing", history_of(entries({with(entry, {{"epoch", nullptr}})})),
       "Sequência histórica ausente"},
      {"history epochs 1, 1", history_of(entries({entry, entry})), "Histórico fora de ordem"},
      {"history epoch 0", history_of(entries({with(entry, {{"epoch", 0}})})), "Histórico fora de ordem"},
      {"history epoch above the request's", history_of(entries({with(entry, {{"epoch", 3}})})),
       "Histórico fora de ordem"},
      {"history request id missing", history_of(entries({with(entry, {{"request_id", 5}})})),
       "Identidade histórica ausente"},
      {"history request id abc", history_of(entries({with(entry, {{"request_id", "abc"}})})),
       "Identidade histórica inválida"},
      {"history revision 0", history_of(entries({with(entry, {{"revision", 0}})})), "Revisão histórica inválida"},
      {"history state", history_of(entries({with(entry, {{"state", "open"}})})), "Estado histórico inválido"},
      {"history entry at the request's epoch differing",
       history_of(entries({with(entry, {{"epoch", 2}, {"state", "aborted"}})})),
       "Confirmações divergentes da Central; dados preservados"},
      {"request revision 0", with(base, {{"request", with(request(), {{"revision", 0}})}, {"history", json::array()}}),
       "Confirmação da Central incompleta"},
  };
  // The 2,049 entries are copies with the same epoch, so they are out of order too. That the size
  // refusal is expected shows that the limit is checked before the entries are read.
  for (const auto& c : cases) {
    EXPECT_EQ(record(c.value), c.refusal) << c.name;
    // In the request and history cases the membership is good, so the empty first part shows that
    // its proof does not outlive a later refusal.
    EXPECT_EQ(tables(), "|||0") << c.name;
    // A refusal must also end the transaction; one left open would carry over into the next case
    // on the same connection.
    EXPECT_FALSE(db.in_transaction()) << c.name;
  }
  // Once a fence is known, an answer without a request is refused, proof and all.
  ASSERT_EQ(record(base), "");
  const std::string before = tables();
  json without = base;
  without.erase("request");
  // Both revisions rise to 5 together, since a membership that differs from its session is refused
  // earlier with another text. The proof still has to stay at 4 afterwards, which the comparison
  // with `before` covers.
  without["membership"]["revision"] = 5;
  without["session"]["revision"] = 5;
  EXPECT_EQ(record(without), "Resposta sem a conferência já conhecida; dados preservados");
  EXPECT_EQ(tables(), before);
}

TEST_F(ClosingRuntime, AnAnswerWithoutRequestKeepsTheSnapshotOnlyForItsOwnSession) {
  add_session(session_1, "open", 4);
  json plain = answer();
  plain.erase("request");
  plain.erase("history");
  // An answer about another session is no error here, but it leaves no snapshot under session_1.
  plain["session"]["id"] = "outra";
  plain.erase("membership");
  EXPECT_EQ(record(plain), "");
  EXPECT_EQ(tables(), "|||0");
  plain["session"]["id"] = session_1;
  plain["membership"] = nullptr;  // null and absent alike
  EXPECT_EQ(record(plain), "");
  // A snapshot is kept without any proof, fence or history, since the answer brought neither
  // membership nor request.
  EXPECT_EQ(tables(), "|||1");
  // Entries at or below the stored epoch are skipped even when they differ.
  ASSERT_EQ(record(answer()), "");
  // Epoch 1 is stored as frozen and comes back as aborted. The stored fence is at epoch 2, so the
  // entry is passed over and not reported as a divergence.
  EXPECT_EQ(record(with(answer(), {{"history", {with(request(), {{"epoch", 1}, {"state", "aborted"}})}}})), "");
}

TEST_F(ClosingRuntime, TheAcknowledgementOfAFrozenRequest) {
  add_session(session_1, "open", 4);
  ASSERT_EQ(record(answer()), "");
  // The ids go in out of order and from two sources, while the rows expected below run in order of
  // id.
  add_operation("0b", "supply", "pending", session_1);
  add_operation("0a", "withdrawal", "synced", session_1);
  add_operation("0d", "supply", "error", session_1);
  // One queue is enough to settle the state: pending there and no sale row gives pending.
  context_row("0c", "pending", nullptr);
  context_row("0e", nullptr, nullptr);  // neither queue knows it: unknown, a conflict
  // The two queues disagree, synced in one and excluded in the other, and the result is a
  // conflict.
  context_row("0f", "synced", "excluded");
  const auto ack = acknowledgement(answer());
  ASSERT_TRUE(ack.has_value());
  const std::string rows =
      R"([["0a","synced"],["0b","pending"],["0c","pending"],["0d","error"],["0e","unknown"],["0f","conflict"]])";
  // The digest covers all six operations with their states, but the lists carry only those not yet
  // settled: synced 0a is in neither. The states error, unknown and conflict stay distinct in the
  // digest and share the one conflict list.
  EXPECT_EQ(*ack, (json{{"action", "ack"},
                        {"session_id", session_1},
                        {"request_id", request_1},
                        {"revision", 4},
                        {"epoch", 2},
                        {"frozen", true},
                        {"operations_sha256", text::sha256_hex_text(rows)},
                        {"pending_operations", {"0b", "0c"}},
                        {"conflict_operations", {"0d", "0e", "0f"}}}));
  // Already acknowledged with the same epoch, revision, digest and lists: nothing is due.
  json acknowledged = answer();
  // The participant's entry has to agree in each of these members for nothing to be due, so it
  // repeats the digest and both lists just computed.
  acknowledged["participants"] = {{{"terminal_id", terminal},
                                   {"acknowledged_epoch", 2},
                                   {"acknowledged_revision", 4},
                                   {"operations_sha256", text::sha256_hex_text(rows)},
                                   {"acknowledged_at", "2026-05-01T12:00:00Z"},
                                   {"pending_operations", {"0b", "0c"}},
                                   {"conflict_operations", {"0d", "0e", "0f"}}}};
  EXPECT_EQ(acknowledgement(acknowledged), std::nullopt);
  // Each change spoils one member and makes the acknowledgement due again. The first has the same
  // two ids in another order, so the lists are compared as sequences and not as sets.
  for (const json& change : {json{{"pending_operations", {"0c", "0b"}}}, json{{"acknowledged_at", nullptr}},
                             json{{"acknowledged_epoch", 1}}}) {
    json stale = acknowledged;
    stale["participants"][0].update(change);
    EXPECT_TRUE(acknowledgement(stale).has_value()) << change;
  }
  // A fence recorded for another epoch is not this pause.
  EXPECT_EQ(failure_of([&] {
              // The stored fence is at epoch 2 and this request asks for 3. That is an error and
              // not an empty optional, because acknowledging would claim a pause this computer has
              // not recorded.
              acknowledgement(with(answer(), {{"request", request("frozen", 3)}}));
            }),
            "A pausa local ainda não foi confirmada; nenhum ACK enviado");
}

TEST_F(ClosingRuntime, AnEmptySessionDigestsTheEmptyArray) {
  add_session(session_1, "open", 4);
  ASSERT_EQ(record(answer()), "");
  const auto ack = acknowledgement(answer());
  ASSERT_TRUE(ack.has_value());
  // Without operations the digest is taken over the two characters of an empty array, not over an
  // empty text.
  EXPECT_EQ((*ack)["operations_sha256"], text::sha256_hex_text("[]"));
}

TEST_F(ClosingRuntime, TheDigestIsTakenOverTheRowsAsCompactJsonInByteOrder) {
  add_session(session_1, "open", 4);
  ASSERT_EQ(record(answer()), "");
  // The ids are added from last to first. As bytes they sort a, c, d, e, g and then the accented
  // letter, whose first byte 0xC3 lies above all of ASCII.
  add_operation("\xc3\xa9", "supply", "pending", session_1);
  add_operation("g\x01h", "supply", "error", session_1);
  add_operation("e\nf", "supply", "conflict", session_1);
  add_operation("c\\d", "supply", "synced", session_1);
  add_operation("a\"b", "supply", "pending", session_1);
  add_operation("dup", "supply", "pending", session_1);
  context_row("dup", "pending", nullptr);  // in both sources: once in its list, twice in the digest
  const auto ack = acknowledgement(answer());
  ASSERT_TRUE(ack.has_value());
  const std::string rows =
      R"([["a\"b","pending"],["c\\d","synced"],["dup","pending"],["dup","pending"],["e\nf","conflict"],)"
      R"(["g\u0001h","error"],[")"
      "\xc3\xa9"
      R"(","pending"]])";
  EXPECT_EQ((*ack)["operations_sha256"], text::sha256_hex_text(rows));
  // The id found in both sources appears once here, though its row is in the digest twice.
  EXPECT_EQ((*ack)["pending_operations"], json::array({"a\"b", "dup", "\xc3\xa9"}));
  EXPECT_EQ((*ack)["conflict_operations"], json::array({"e\nf", "g\x01h"}));
  // An id that is not UTF-8 cannot be written as the list.
  add_operation("\xff", "supply", "pending", session_1);
  EXPECT_EQ(failure_of([&] { acknowledgement(answer()); }), "Lista de operações inválida");
}

TEST_F(ClosingRuntime, TwoHundredInEachListAndNoMore) {
  add_session(session_1, "open", 4);
  ASSERT_EQ(record(answer()), "");
  // One transaction spares a commit for each of the 400 inserts.
  db.exec("BEGIN");
  for (int n = 0; n < 200; ++n) {
    // Adding 1000 keeps the numbers at four digits, p1000 to p1199, so byte order and number order
    // agree.
    add_operation("p" + std::to_string(1000 + n), "supply", "pending", session_1);
    add_operation("c" + std::to_string(1000 + n), "supply", "conflict", session_1);
  }
  db.exec("COMMIT");
  // 200 pending and 200 in conflict pass together, so the limit holds for each list and not for
  // their sum of 400.
  EXPECT_TRUE(acknowledgement(answer()).has_value());
  // The 201st pending operation; the conflict list stays at 200, so the pending list alone causes
  // the refusal.
  add_operation("p9999", "supply", "pending", session_1);
  EXPECT_EQ(failure_of([&] { acknowledgement(answer()); }),
            "Há mais de 200 pendências neste caixa. Sincronize as operações antes da conferência");
}

TEST_F(ClosingRuntime, AReconciliationWaitsForEverySyncedOperation) {
  add_session(session_1, "open", 4);
  ASSERT_EQ(record(answer()), "");
  // The closed request comes at epoch 3, above the frozen one stored at 2, and is recorded first
  // so that the fence is up to date when the reconciliation is asked for. It is accepted without a
  // history member.
  json closed = with(answer(), {{"request", request("closed", 3)}});
  closed.erase("history");
  ASSERT_EQ(record(closed), "");
  EXPECT_EQ(acknowledgement(closed), std::nullopt);  // not deferred
  // Neither entry makes a reconciliation due: the first names another computer, and the second is
  // this one with reconciled_at already set.
  closed["deferred_terminals"] = {{{"terminal_id", "outro"}}, {{"terminal_id", terminal}, {"reconciled_at", "x"}}};
  EXPECT_EQ(acknowledgement(closed), std::nullopt);
  // An open entry for this computer. The finished one before it in the array does not hide it.
  closed["deferred_terminals"].push_back({{"terminal_id", terminal}, {"reconciled_at", nullptr}});
  add_operation("0b", "supply", "pending", session_1);
  // A pending operation makes the reconciliation wait, shown by an empty optional and not by an
  // error, so the same call can be made again later.
  EXPECT_EQ(acknowledgement(closed), std::nullopt);
  db.exec("UPDATE cash_operations SET state='synced'");
  const auto reconcile = acknowledgement(closed);
  ASSERT_TRUE(reconcile.has_value());
  // The answer has the shape of an acknowledgement with another action; its pending list is empty
  // because nothing may be pending by now, and frozen is true although the request is closed.
  EXPECT_EQ((*reconcile)["action"], "reconcile");
  EXPECT_EQ((*reconcile)["pending_operations"], json::array());
  EXPECT_EQ((*reconcile)["frozen"], true);
  // An aborted request, or none, asks for nothing.
  EXPECT_EQ(acknowledgement(with(answer(), {{"request", request("aborted")}})), std::nullopt);
  // The aborted request above has epoch 2 while the stored fence is at 3, and it still gives
  // nothing, not the refusal that a frozen request of another epoch meets.
  EXPECT_EQ(acknowledgement(json::object()), std::nullopt);
}

TEST_F(ClosingRuntime, TheSignedCommand) {
  const auto session = session_of(testing::operator_1, true);
  const json command = {{"session_id", session_1}, {"action", "read"}};
  EXPECT_EQ(
      failure_of([&] { cash_closing_runtime::build_signed_closing_command(db, session, "abc", command, 100, label); }),
      "Identificador de conferência inválido");  // before the key, which does not exist yet
  // The capital letters are deliberate test input: the id is accepted and must come back in the
  // payload unchanged.
  const std::string operation = "ABCDEF00-0000-4000-8000-000000000001";
  // With a valid id the missing key is the next refusal. Building a command does not make a key,
  // so one has to be created beforehand.
  EXPECT_EQ(failure_of([&] {
              cash_closing_runtime::build_signed_closing_command(db, session, operation, command, 100, label);
            }),
            "Chave existente não localizada; não criar nova identidade");
  // The key is made for the store of the session, which is the identity the command is signed
  // under. The returned public key is used below for the payload and for the check of the
  // signature.
  const std::string public_key =
      commercial_device::create_device_key(db, commercial_device::native_identity(db, store_a));
  const std::string body =
      cash_closing_runtime::build_signed_closing_command(db, session, operation, command, 1'800'000'000, label);
  const json envelope = json::parse(body);
  // The first 32 characters fix the start of the envelope: compact JSON with the action before the
  // proof.
  EXPECT_EQ(body.substr(0, 32), R"({"action":"cash_closing","proof")");
  // The payload travels as a string holding JSON, not as a nested object, so whoever checks the
  // signature has the very characters that were signed.
  const std::string payload = envelope["proof"]["payload_utf8"];
  // The command expires 120 seconds after it is issued: 1,800,000,000 becomes 1,800,000,120. The
  // order in which the members are written here does not matter, since json keeps its keys sorted,
  // and the same holds inside the command.
  EXPECT_EQ(payload, json({{"command", {{"action", "read"}, {"session_id", session_1}}},
                           {"establishment_id", store_a},
                           {"expires_at", 1'800'000'120},
                           {"issued_at", 1'800'000'000},
                           {"operation_id", operation},
                           {"operator_id", testing::operator_1},
                           {"public_key_hex", public_key},
                           {"schema", 1},
                           {"terminal_id", terminal},
                           {"type", "vexul-cash-closing-command"}})
                         .dump());
  const std::string signature = envelope["proof"]["signature_hex"];
  std::uint8_t signature_bytes[64];
  std::uint8_t key_bytes[32];
  // Two hexadecimal digits make a byte: 128 digits fill the 64 bytes of the signature and 64
  // digits the 32 bytes of the key.
  sodium_hex2bin(signature_bytes, 64, signature.data(), signature.size(), nullptr, nullptr, nullptr);
  sodium_hex2bin(key_bytes, 32, public_key.data(), public_key.size(), nullptr, nullptr, nullptr);
  // The signature is over this message, built from payload and label, and not over the bare
  // payload.
  const std::string message = commercial_device::closing_signature_message(payload, label);
  // libsodium returns 0 when the signature fits the message and the key.
  EXPECT_EQ(crypto_sign_verify_detached(signature_bytes, reinterpret_cast<const unsigned char*>(message.data()),
                                        message.size(), key_bytes),
            0);
  // At the largest 64-bit time, adding the 120 seconds would overflow, so the clock is refused
  // before any expiry is written.
  EXPECT_EQ(failure_of([&] {
              cash_closing_runtime::build_signed_closing_command(db, session, operation, command,
                                                                 std::numeric_limits<std::int64_t>::max(), label);
            }),
            "Relógio inválido");
}

}  // namespace
}  // namespace vexul::closing_runtime_test
