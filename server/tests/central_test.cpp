// The central service's routes: the support exchange of a new store, and the signed cash-closing
// commands of one terminal from opening to closing, with forged, stale and replayed envelopes and
// two terminals racing.

#include <gtest/gtest.h>
#include <sodium.h>

#include <thread>

#include "server_fixture.h"
#include "vexul_cloud/central.h"
#include "vexul_cloud/crypto.h"

namespace vexul::cloud_server::testing {
namespace {

// Drives the central routes over HTTP as signed-in terminals, then compares the answers with the
// rows left in the database. A command is wrapped into a payload, signed into an envelope under
// this label, posted with the user's token and read back as JSON. Later commands copy the
// request's identifiers from an earlier answer, so a closing has to run in order: open, start, an
// ack from each terminal, then finalize. The tests share the store, user, token and session id
// held by the fixture.
constexpr const char* label = "VEXUL-CASH-CLOSING-V1";

// A terminal of the store with its own Ed25519 key, signing commands as the program does.
struct Terminal {
  // Drawn afresh for each object, so two Terminals are two different terminals unless a test
  // copies the id across.
  std::string id = random_uuid();
  unsigned char public_key[crypto_sign_PUBLICKEYBYTES];
  unsigned char secret_key[crypto_sign_SECRETKEYBYTES];
  // The constructor fills both arrays, so a Terminal can sign as soon as it exists.
  Terminal() { crypto_sign_keypair(public_key, secret_key); }

  // Two hex digits for each byte and a closing null: a 32-byte key gives 64 digits in a buffer of
  // 65.
  std::string key_hex() const {
    char hex[crypto_sign_PUBLICKEYBYTES * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, public_key, sizeof public_key);
    return hex;
  }
  // Each call draws a new operation_id, so two payloads for the same command are two operations. A
  // replay has to send the same envelope again, not build another one. The command expires 120 s
  // after its issue time, so one issued 1000 s ago ran out 880 s ago.
  json payload(const std::string& store, const std::string& user, const json& command, std::int64_t issued) const {
    return {{"command", command},
            {"establishment_id", store},
            {"expires_at", issued + 120},
            {"issued_at", issued},
            {"operation_id", random_uuid()},
            {"operator_id", user},
            {"public_key_hex", key_hex()},
            {"schema", 1},
            {"terminal_id", id},
            {"type", "vexul-cash-closing-command"}};
  }
  // Signs the label, a newline, the SHA-256 of the payload text in hex and another newline. The
  // payload is dumped once and that exact text is both hashed and sent as a string. Sending it as
  // nested JSON would let a second serialization change the bytes and break the hash.
  std::string envelope(const json& payload, const std::string& with_label = label) const {
    const std::string text = payload.dump();
    const std::string message = with_label + "\n" + sha256_hex(text) + "\n";
    unsigned char signature[crypto_sign_BYTES];
    // The length output can be null because a detached Ed25519 signature has a fixed size,
    // crypto_sign_BYTES.
    crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                         secret_key);
    char hex[crypto_sign_BYTES * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, signature, sizeof signature);
    return json{{"action", "cash_closing"}, {"proof", {{"payload_utf8", text}, {"signature_hex", hex}}}}.dump();
  }
};

class CentralTest : public ::testing::Test {
 protected:
  // The order matters: the store needs its owner's id, and the token is asked for with an account
  // that must already exist.
  void SetUp() override {
    user = front.add_user("dona@loja.test", "senha-certa-123");
    store = front.add_store(user, "Mercadinho");
    token = front.token_of("dona@loja.test", "senha-certa-123");
  }
  // As the terminals send them: bearer, no API key.
  Reply post(const std::string& route, const std::string& body, const std::string& bearer) {
    httplib::Headers headers = {{"Accept", "application/json"}};
    // An empty bearer leaves the header out altogether, which is how the cases without a token are
    // sent.
    if (!bearer.empty()) headers.emplace("Authorization", "Bearer " + bearer);
    return front.request("POST", std::string(central_prefix) + route, body, headers, false);
  }
  // Uses the fixture's token throughout; a case that needs another token, or a body that is not
  // JSON, calls post directly.
  Reply support(const json& body) { return post("support", body.dump(), token); }
  // The four members shared by the support bodies. Callers add what their action needs with
  // update.
  json identity(const std::string& action) const {
    return {{"action", action}, {"store", store}, {"operator", user}, {"terminal", till.id}};
  }
  // Signs with the given terminal's key but keeps the fixture's store, user and token, so two
  // terminals differ only in id and key. The payload is new on each call, so repeating a command
  // through here is not a replay.
  Reply command(const Terminal& terminal, const json& command) {
    return post("enrollments", terminal.envelope(terminal.payload(store, user, command, front.now())), token);
  }
  // Uses EXPECT because an ASSERT cannot be used in a function that returns a value. After a
  // failure the test goes on with whatever body came back.
  json ok(const Terminal& terminal, const json& command_body) {
    const Reply reply = command(terminal, command_body);
    EXPECT_EQ(reply.status, 200) << command_body.dump() << " " << reply.body;
    return reply.json_body();
  }
  // Copies the identifiers of the closing request out of an answer, so they are only as recent as
  // that answer. It needs one taken after the start: before it, request is null and has no members
  // to copy.
  json with_request(const json& answer, const std::string& action) const {
    const json& request = answer["request"];
    return {{"action", action},
            {"session_id", session},
            {"request_id", request["request_id"]},
            {"revision", request["revision"]},
            {"epoch", request["epoch"]}};
  }
  // Reads as the same terminal first, so the ack carries the request's current revision and epoch.
  // The two empty lists report no operation waiting or in conflict.
  json ack(const Terminal& terminal) {
    json body = with_request(ok(terminal, {{"action", "read"}, {"session_id", session}}), "ack");
    body.update({{"frozen", true},
                 {"operations_sha256", std::string(64, '0')},
                 {"pending_operations", json::array()},
                 {"conflict_operations", json::array()}});
    return ok(terminal, body);
  }
  // Takes a finished read instead of making one, so several calls can finalize from the same
  // revision. The expected_sha256 of that read is sent back unchanged, tying the count to the
  // figures that were read.
  json finalize_body(const json& read, std::int64_t counted) const {
    json body = with_request(read, "finalize");
    body.update({{"counted_cents", counted}, {"notes", ""}, {"expected_sha256", read["expected_sha256"]}});
    return body;
  }

  Front front;
  std::string user, store, token;
  // GoogleTest builds a new fixture object for each test, so the key and the session id below are
  // never carried from one test to the next.
  Terminal till;
  std::string session = random_uuid();
};

TEST_F(CentralTest, ANewStoreGoesThroughTheSupportStepWithAnEmptyList) {
  // The sync run's order: a ticket, the capability probe and a message, then the list.
  const std::string operation = random_uuid();
  // The operation id sent here also names the ticket: the receipt's protocol ends with it, and the
  // message below refers to it as its ticket.
  json submission = identity("submit");
  submission.update({{"operation", operation},
                     {"document", {{"subject", "Gaveta travada"}, {"description", "Não abre"}, {"state", "pending"}}}});
  // Compares the whole body, so the empty list must come under "tickets" and with nothing beside
  // it.
  EXPECT_EQ(support(identity("read")).json_body(), json({{"tickets", json::array()}}));
  const Reply receipt = support(submission);
  ASSERT_EQ(receipt.status, 200) << receipt.body;
  // "application/json" is 16 characters long; cutting there lets a charset follow.
  EXPECT_EQ(receipt.header("Content-Type").substr(0, 16), "application/json");
  EXPECT_EQ(receipt.json_body()["protocol"], "VEXUL-" + operation);
  EXPECT_EQ(support(identity("capabilities")).json_body()["conversation"], true);
  json message = identity("message");
  message.update({{"operation", random_uuid()}, {"ticket", operation}, {"text", "Alguma novidade?"}});
  // The expected answer is the message itself with one member added, so every field sent must come
  // back unchanged.
  json acknowledged = message;
  acknowledged["state"] = "confirmed";
  EXPECT_EQ(support(message).json_body(), acknowledged);
  // Still one: the message was attached to the ticket and did not make another.
  EXPECT_EQ(support(identity("read")).json_body()["tickets"].size(), 1u);

  struct Case {
    const char* what;
    Reply reply;
    int status;
    const char* code;
  };
  // Names a store owned by someone else while the token stays the first user's.
  json foreign = identity("read");
  foreign["store"] = front.add_store(front.add_user("outra@loja.test", "senha-certa-123"));
  // Keeps the operation id of the stored ticket and changes only the subject, so the id is used
  // again with different content.
  json other_ticket = submission;
  other_ticket["document"]["subject"] = "Outro";
  // The requests are sent while this array is being filled, in the order written; the loop below
  // only judges the replies.
  const Case cases[] = {
      {"no token", post("support", identity("read").dump(), ""), 401, "unauthorized"},
      {"a forged token", post("support", identity("read").dump(), token + "x"), 401, "unauthorized"},
      {"not JSON", post("support", "{", token), 400, "invalid_request"},
      {"another store", support(foreign), 403, "forbidden"},
      {"another ticket under a used id", support(other_ticket), 409, "operation_conflict"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.reply.status, c.status) << c.what << ": " << c.reply.body;
    // A missing code reads as an empty string and shows up as a mismatch instead of an exception.
    EXPECT_EQ(c.reply.json_body().value("code", ""), c.code) << c.what;
  }
}

TEST_F(CentralTest, OneTerminalOpensReadsAndClosesTheSharedCash) {
  const json opened = ok(till, {{"action", "open"}, {"session_id", session}, {"opening_cents", 15000}});
  EXPECT_EQ(opened["status"], "accepted");
  EXPECT_EQ(opened["session"]["status"], "open");
  EXPECT_EQ(opened["membership"]["revision"], opened["session"]["revision"]);
  const json read = ok(till, {{"action", "read"}, {"session_id", session}});
  // Nothing was sold, so the expected cash is the opening amount alone: 15000 cents.
  EXPECT_EQ(read["expected"], json({{"cash_cents", 15000}, {"sales_cents", 0}}));
  EXPECT_TRUE(read["request"].is_null());

  // Revision 1 is that of the session just opened. The start freezes the request at once, yet one
  // blocker remains until the till's own ack.
  const json started =
      ok(till, {{"action", "start"}, {"session_id", session}, {"request_id", random_uuid()}, {"revision", 1}});
  EXPECT_EQ(started["request"]["state"], "frozen");
  EXPECT_EQ(started["blockers"].size(), 1u);
  EXPECT_TRUE(ack(till)["blockers"].empty());
  // Reads again after the ack, so the finalize carries the request as it stands now. The count
  // equals the expected 15000, leaving no difference.
  const json closed = ok(till, finalize_body(ok(till, {{"action", "read"}, {"session_id", session}}), 15000));
  EXPECT_EQ(closed["request"]["state"], "closed");
  EXPECT_EQ(closed["session"]["status"], "closed");
  EXPECT_EQ(closed["request"]["decision"]["status"], "accepted");
  EXPECT_TRUE(closed["session"]["closed_at"].is_string());
  EXPECT_TRUE(closed["deferred_terminals"].empty());
  // Looks at the stored row as well, so the closing is proved in the table and not just in the
  // answer. The revision went from 1 to 2 over the whole closing.
  auto row = front.db().exec("select status, revision from public.cash_sessions where id = $1::uuid", {session});
  EXPECT_EQ(row.text(0, 0), "closed");
  EXPECT_EQ(row.text(0, 1), "2");
}

TEST_F(CentralTest, ForgedStaleAndReplayedEnvelopesChangeNothing) {
  const json open = {{"action", "open"}, {"session_id", session}, {"opening_cents", 100}};
  // Kept apart from its envelope so that the same payload can also be signed under another label.
  json payload = till.payload(store, user, open, front.now());
  const std::string envelope = till.envelope(payload);
  json altered = json::parse(envelope);
  std::string text = altered["proof"]["payload_utf8"];
  // The keys are dumped in sorted order, so opening_cents comes before the random session id and
  // the first "100" is the amount. The signature stays that of the old text, whose hash no longer
  // matches.
  text.replace(text.find("100"), 3, "999");
  altered["proof"]["payload_utf8"] = text;
  Terminal impostor;
  impostor.id = till.id;  // the same terminal id, another key
  const std::string stranger = front.add_user("outra@loja.test", "senha-certa-123");
  // Signed properly by the till, but for a store its operator does not own; it is sent further
  // down, once the till's key is known.
  json foreign_store = till.payload(front.add_store(stranger, "Outra"), user, open, front.now());

  struct Case {
    const char* what;
    std::string body;
    int status;
    const char* code;
  };
  // Only builds the bodies; nothing is sent before the loop. Except for the first two and the one
  // without proof, the envelopes carry a valid signature, so their refusal comes from the time or
  // the content.
  const Case cases[] = {
      {"an altered payload", altered.dump(), 401, "cash_signature_invalid"},
      {"another label", till.envelope(payload, "VEXUL-CASH-CLOSING-V2"), 401, "cash_signature_invalid"},
      {"issued long ago", till.envelope(till.payload(store, user, open, front.now() - 1000)), 401,
       "cash_command_expired"},
      {"issued in the future", till.envelope(till.payload(store, user, open, front.now() + 1000)), 401,
       "cash_command_expired"},
      {"no proof", R"({"action":"cash_closing"})", 400, "cash_command_invalid"},
      {"a command that is no object", till.envelope(till.payload(store, user, "open", front.now())), 400,
       "cash_command_invalid"},
      {"a session that is no id",
       till.envelope(till.payload(store, user, {{"action", "read"}, {"session_id", "caixa-1"}}, front.now())), 400,
       "cash_command_invalid"},
      {"an amount that is no number",
       till.envelope(till.payload(store, user, {{"action", "open"}, {"session_id", session}, {"opening_cents", "100"}},
                                  front.now())),
       400, "cash_command_invalid"},
      {"a store that is no id", till.envelope(till.payload("loja", user, open, front.now())), 400,
       "cash_command_invalid"},
      {"an unknown action",
       till.envelope(till.payload(store, user, {{"action", "close"}, {"session_id", session}}, front.now())), 400,
       "cash_action_unknown"},
  };
  for (const auto& c : cases) {
    const Reply reply = post("enrollments", c.body, token);
    EXPECT_EQ(reply.status, c.status) << c.what << ": " << reply.body;
    EXPECT_EQ(reply.json_body().value("code", ""), c.code) << c.what;
  }
  // Must run before the good envelope is sent, while a session could only have come from a refused
  // one.
  EXPECT_EQ(front.db().exec("select count(*) from public.cash_sessions").text(0, 0), "0");

  // The first key signed with is pinned; the same envelope again gets its first answer.
  const Reply first = post("enrollments", envelope, token);
  ASSERT_EQ(first.status, 200) << first.body;
  // The same bytes carry the same operation_id, so the whole first answer is returned instead of a
  // conflict over a session already open.
  EXPECT_EQ(post("enrollments", envelope, token).json_body(), first.json_body());
  // One row for the first sending; neither its replay nor the refused envelopes added another.
  EXPECT_EQ(front.db().exec("select count(*) from vexul_private.applied_operations").text(0, 0), "1");
  // The impostor's signature does match the key its payload names. The refusal is therefore 403
  // for the terminal, not the 401 of a broken signature.
  const Reply forged = command(impostor, {{"action", "read"}, {"session_id", session}});
  EXPECT_EQ(forged.status, 403);
  EXPECT_EQ(forged.json_body()["code"], "cash_terminal_not_authorized");
  EXPECT_EQ(post("enrollments", till.envelope(foreign_store), token).json_body()["code"], "cash_permission_denied");
  // A good envelope does not stand in for the sign-in: without a bearer it is refused.
  EXPECT_EQ(post("enrollments", envelope, "").status, 401);
  // The same payload through the REST route would skip the signature: refused.
  const Reply unsigned_call = front.call("POST", "/rest/v1/rpc/central_cash_closing_v1", token,
                                         {{"_payload", till.payload(store, user, open, front.now())}});
  EXPECT_EQ(unsigned_call.status, 403) << unsigned_call.body;
  // Kept for the end, because the till can give no further command once it is revoked.
  front.db().exec("update public.terminals set revoked_at = now() where id = $1::uuid", {till.id});
  EXPECT_EQ(command(till, {{"action", "read"}, {"session_id", session}}).json_body()["code"],
            "cash_terminal_not_authorized");
}

TEST_F(CentralTest, TwoTerminalsRacingToFinalizeEndWithOneClosing) {
  Terminal other;
  ok(till, {{"action", "open"}, {"session_id", session}, {"opening_cents", 0}});
  ok(other, {{"action", "read"}, {"session_id", session}});
  ok(till, {{"action", "start"}, {"session_id", session}, {"request_id", random_uuid()}, {"revision", 1}});
  ack(till);
  ack(other);
  // One read serves all the calls below, so they compete with the same request id, revision and
  // expected hash.
  const json read = ok(till, {{"action", "read"}, {"session_id", session}});
  ASSERT_TRUE(read["blockers"].empty()) << read.dump();
  // Both terminals finalize the same request at once, each four times.
  std::vector<int> statuses;
  std::mutex mutex;
  std::vector<std::thread> threads;
  for (const Terminal* terminal : {&till, &other}) {
    for (int i = 0; i < 4; ++i) {
      // The pointer is captured by value because the loop variable moves on to the other terminal.
      // The rest is captured by reference and outlives the threads, which are joined below.
      threads.emplace_back([&, terminal] {
        // The call is made outside the lock. Holding the mutex here would send the commands one
        // after another and there would be no race.
        const int status = command(*terminal, finalize_body(read, 0)).status;
        std::lock_guard lock(mutex);
        statuses.push_back(status);
      });
    }
  }
  for (auto& t : threads) t.join();
  // Two terminals with four calls each make eight answers: one 200 and seven 409. Each call has
  // its own operation id, so a loser is a real conflict and not a replay of the winning answer.
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 200), 1);
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 409), 7);
  // The session opened at revision 1, so 2 shows that it was closed a single time.
  EXPECT_EQ(front.db().exec("select revision from public.cash_sessions").text(0, 0), "2");
  EXPECT_EQ(front.db().exec("select count(*) from public.cash_closing_fences where state = 'closed'").text(0, 0), "1");
}

TEST_F(CentralTest, TwoTerminalsRacingToOpenEndWithOneSession) {
  Terminal other;
  // Sized beforehand so that each thread writes its own element and no lock is needed.
  std::vector<int> statuses(2);
  std::thread a([&] {
    statuses[0] = command(till, {{"action", "open"}, {"session_id", session}, {"opening_cents", 0}}).status;
  });
  std::thread b([&] {
    // Uses a different session id, so the conflict is over the store's open cash and not over a
    // repeated id.
    statuses[1] = command(other, {{"action", "open"}, {"session_id", random_uuid()}, {"opening_cents", 0}}).status;
  });
  a.join();
  b.join();
  // Either thread may win; sorting turns 409, 200 into 200, 409, so one comparison fits both
  // outcomes.
  std::sort(statuses.begin(), statuses.end());
  EXPECT_EQ(statuses, (std::vector<int>{200, 409}));
  EXPECT_EQ(front.db().exec("select count(*) from public.cash_sessions where status = 'open'").text(0, 0), "1");
}

}  // namespace
}  // namespace vexul::cloud_server::testing
