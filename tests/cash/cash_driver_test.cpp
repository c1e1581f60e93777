// The cash commands end to end: requests through vexul-driver, the real assembly with the
// permission set, the dispatcher, the frame and the cash module, over a store whose open session
// was written straight into its file.

#include "access/offline_access.h"
#include "access/terminal_queries.h"
#include "storage/establishment_storage.h"

#include "common/driver.h"
#include "common/temp_dir.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>

namespace vexul::cash_driver_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::err;
using testing::ok;
using testing::request;

constexpr const char* store = "0f5c7a52-9a43-4c1e-8f5e-0c6d2b1a9e01";
constexpr const char* admin_id = "11111111-1111-4111-8111-111111111111";
constexpr const char* session_id = "a1111111-1111-4111-8111-111111111111";
constexpr const char* op_a = "0c0c000a-0000-4000-8000-00000000000a";
constexpr const char* op_b = "0c0c000b-0000-4000-8000-00000000000b";

// The events that an accepted cash command emits, in this order. They are compared as a whole
// list, so an extra, missing or swapped event fails the test.
const std::vector<std::string> changed = {"vexul-outbox-changed", "vexul-cash-changed"};

// Prepares a store on disk, runs the driver as a separate process on it and then reads replies,
// events and rows. The helpers open their own short-lived connections, and no test keeps one open
// while the driver runs.
class CashDriver : public ::testing::Test {
 protected:
  // The order of these members matters: data is built from dir and legacy from data, and C++
  // initialises members in the order in which they are declared.
  testing::TempDir dir;
  fs::path data = dir.path() / testing::identifier_folder;
  fs::path legacy = data / "vexul.sqlite3";
  std::string terminal;

  sqlite::Connection db() { return establishment_storage::open_establishment_database(legacy, store); }

  // A bound store with its catalogue pulled and an administrator who signs in offline.
  void SetUp() override {
    // SQLite does not create missing directories, so the folder has to exist before the first
    // connection is opened.
    fs::create_directories(data);
    auto conn = db();
    // The installation id is read back from the store and not chosen here, so expectations must
    // use this member wherever a terminal id appears.
    terminal = terminal_queries::read_installation_id(conn);
    // The name given in this binding is the one the overview later shows for this terminal.
    conn.exec("INSERT INTO terminal_bindings(establishment_id,terminal_id,name) VALUES('" + std::string(store) + "','" +
              terminal + "','Caixa Frente')");
    conn.exec("INSERT INTO catalog_state(establishment_id,last_completed_at) VALUES('" + std::string(store) +
              "','2026-12-01T10:00:00.000Z')");
    const json user = {{"name", "Ana"},
                       {"login", "ana"},
                       {"role", "admin"},
                       {"active", true},
                       {"permissions", {{"cash.manage", true}, {"settings.manage", true}, {"sales.write", true}}}};
    auto record = conn.prepare(
        "INSERT INTO operational_records(establishment_id,kind,id,revision,document) VALUES(?1,'user',?2,1,?3)");
    record.bind(1, store).bind(2, admin_id).bind(3, user.dump());
    record.run();
    auto stamp = conn.prepare("INSERT INTO operational_policy_state VALUES(?1,?2,?3)");
    // The stamp is one minute before the real time, not a fixed date, because the driver runs as
    // its own process and is not handed a clock by the test.
    stamp.bind(1, store).bind(2, admin_id).bind(3, static_cast<std::int64_t>(std::time(nullptr)) - 60);
    stamp.run();
    // The login saved here is the one that run signs in with. It is not the login in the user
    // document above, so a change here has to be made in run too.
    offline_access::save_operator_offline_password(conn, store, admin_id, "ana@loja.com", "senha-da-ana");
  }

  // The session and its "open" movement with the float, as the shared closing leaves them.
  void open_session(std::int64_t float_cents) {
    auto conn = db();
    const json document = {{"id", session_id},
                           {"terminal_id", terminal},
                           {"revision", 3},
                           {"status", "open"},
                           {"opened_at", "2026-05-01T09:00:00Z"},
                           {"configuration_revision", 1}};
    auto session = conn.prepare("INSERT INTO cash_sessions VALUES(?1,?2,?3,'open',3,?4,'')");
    session.bind(1, store).bind(2, session_id).bind(3, terminal).bind(4, document.dump());
    session.run();
    // The float exists as a movement and nowhere in the session row. The drawer's expected cash
    // starts from this amount, so without the row a session opened with 10000 would have nothing
    // to withdraw.
    auto movement = conn.prepare(
        "INSERT INTO cash_movements VALUES(?1,'0be00000-0000-4000-8000-000000000001',?2,"
        "'0be00000-0000-4000-8000-000000000001',?3,?4,'open','2026-05-01T09:00:00Z','Abertura',?5,NULL,0)");
    movement.bind(1, store).bind(2, session_id).bind(3, terminal).bind(4, admin_id);
    movement.bind(5, json{{"cash", float_cents}}.dump());
    movement.run();
  }

  // Puts an offline sign-in in front of the given requests, since the session lives in the driver
  // process and each run starts a new one. Replies and events are therefore shifted by one: the
  // first request passed in is answered at index 1.
  testing::DriverRun run(std::vector<json> requests) {
    requests.insert(
        requests.begin(),
        request("open_operator_offline", {{"store", store}, {"login", "ana@loja.com"}, {"secret", "senha-da-ana"}}));
    auto result = testing::run_driver(dir.path(), requests);
    EXPECT_EQ(result.process.exit_code, 0) << result.process.err;
    // One reply per request is what lets the tests find an answer by its position; a lost or extra
    // reply would shift the ones after it.
    EXPECT_EQ(result.replies().size(), requests.size()) << result.process.out;
    // Without a successful sign-in the later refusals would have another cause than the one under
    // test, so it is checked in each run.
    EXPECT_TRUE(result.replies().at(0).contains("ok")) << result.process.out;
    return result;
  }

  // Revision 3 can serve several commands in a row because supplies and withdrawals leave the
  // session's revision as it is.
  static json commit(const char* operation, const char* action, std::int64_t amount, const char* reason = "Troco") {
    return request("cash_commit", {{"store", store},
                                   {"command",
                                    {{"operation", operation},
                                     {"action", action},
                                     {"session", session_id},
                                     {"expected_revision", 3},
                                     {"document", {{"amount_cents", amount}, {"description", reason}}}}}});
  }
};

TEST_F(CashDriver, ConfigureGoesFromTheDefaultToRevisionOne) {
  const json configure = request("cash_commit", {{"store", store},
                                                 {"command",
                                                  {{"operation", op_a},
                                                   {"action", "configure"},
                                                   {"session", nullptr},
                                                   {"expected_revision", 0},
                                                   {"document", {{"terminal_id", terminal}}}}}});
  // The same configure is sent twice with a read before and after the first. By the second time
  // its expected revision 0 is out of date, yet it is answered as a duplicate, because a replay is
  // recognised before the revision is compared.
  auto result =
      run({request("cash_read", {{"store", store}}), configure, request("cash_read", {{"store", store}}), configure});
  const auto replies = result.replies();
  const auto events = result.events();
  // Before anything is configured, the overview still gives a configuration: a shared model at
  // revision 0 with this terminal.
  EXPECT_EQ(replies[1]["ok"]["configuration"], (json{{"model", "shared"}, {"revision", 0}, {"terminal_id", terminal}}));
  EXPECT_EQ(replies[1]["ok"]["terminals"], json::array({{{"id", terminal}, {"name", "Caixa Frente"}}}));
  EXPECT_EQ(replies[2], ok({{"accepted", true}, {"duplicate", false}, {"session", nullptr}}));
  EXPECT_EQ(events[2], changed);
  EXPECT_EQ(replies[3]["ok"]["configuration"], (json{{"model", "single"}, {"revision", 1}, {"terminal_id", terminal}}));
  // ASSERT ends the test here if the list has another size, so the indexing below cannot reach
  // past it. A pending operation is listed among the issues even though nothing went wrong with
  // it.
  ASSERT_EQ(replies[3]["ok"]["issues"].size(), 1u);
  EXPECT_EQ(replies[3]["ok"]["issues"][0]["event"]["action"], "configure");
  EXPECT_EQ(replies[3]["ok"]["issues"][0]["state"], "pending");
  EXPECT_EQ(replies[4], ok({{"accepted", true}, {"duplicate", true}, {"session", nullptr}}));
}

TEST_F(CashDriver, ReadsInReviewAndWithoutAnOpenSession) {
  const json sale_ready = request("cash_read", {{"store", store}, {"purpose", "sale-ready"}});
  const json overview = request("cash_read", {{"store", store}});
  // With no open session the two reads part ways: sale-ready is a condition for selling and fails,
  // while the overview succeeds with a null active session.
  auto closed = run({sale_ready, overview});
  EXPECT_EQ(closed.replies()[1], err("cash_closed"));
  EXPECT_EQ(closed.replies()[2]["ok"]["active"], nullptr);
  EXPECT_EQ(closed.replies()[2]["ok"]["sessions"], json::array());

  // An earlier closed session with the drawer summary fixed at its closing, the open one, and a
  // cash operation refused by the cloud: the cash is in review.
  const char* earlier = "a0000000-0000-4000-8000-000000000000";
  // No movement adds up to 777, so this value can reach the overview just from the document of the
  // closed session and not from a calculation.
  const json fixed = {{"cash_cents", 777}};
  open_session(10000);
  {
    auto conn = db();
    const json document = {{"id", earlier},
                           {"terminal_id", terminal},
                           {"revision", 9},
                           {"opened_at", "2026-04-30T09:00:00Z"},
                           {"closed_at", "2026-04-30T20:00:00Z"},
                           {"expected", fixed}};
    auto session = conn.prepare("INSERT INTO cash_sessions VALUES(?1,?2,?3,'closed',9,?4,'')");
    session.bind(1, store).bind(2, earlier).bind(3, terminal).bind(4, document.dump());
    session.run();
    const std::string other = "c0000000-0000-4000-8000-000000000009";
    conn.exec("INSERT INTO cash_sync_metadata VALUES('" + std::string(store) + R"(','[{"id":")" + other +
              R"(","name":"Balcão","channel":"desktop"}]'))");
    // An operation of the open session in conflict puts the cash in review, which is what the
    // three requests below run into.
    conn.exec(
        "INSERT INTO cash_operations(establishment_id,operation_id,session_id,action,event,state,last_error,"
        "sequence) VALUES('" +
        std::string(store) + "','0d0d0001-0000-4000-8000-000000000001','" + session_id +
        R"(','supply','{"action":"supply"}','conflict','cash_conflict',1))");
  }
  auto review = run({sale_ready, overview, commit(op_a, "supply", 100)});
  const auto replies = review.replies();
  const char* in_review = "Caixa em revisão; consulte o histórico e a sincronização";
  EXPECT_EQ(replies[1], err(in_review));
  const json shown = replies[2]["ok"];
  // During review the session is not offered as active, but it still appears as open in the list,
  // so its state stays visible to the user.
  EXPECT_EQ(shown["active"], nullptr);
  ASSERT_EQ(shown["sessions"].size(), 2u);
  EXPECT_EQ(shown["sessions"][0]["id"], session_id) << "newest opening first";
  EXPECT_EQ(shown["sessions"][0]["status"], "open");
  // For the open session the summary is worked out from its movements, here the opening float
  // alone.
  EXPECT_EQ(shown["sessions"][0]["summary"]["cash_cents"], 10000);
  EXPECT_EQ(shown["sessions"][1]["summary"], fixed) << "a closed session shows what its closing fixed";
  EXPECT_EQ(shown["sessions"][1]["bank_check"], nullptr);
  EXPECT_EQ(shown["issues"],
            json::array({{{"error", "cash_conflict"}, {"event", {{"action", "supply"}}}, {"state", "conflict"}}}));
  // The first terminal comes from the sync metadata and keeps its channel. The second is this
  // computer's own, taken from its binding, and has none.
  EXPECT_EQ(shown["terminals"],
            json::array({{{"channel", "desktop"}, {"id", "c0000000-0000-4000-8000-000000000009"}, {"name", "Balcão"}},
                         {{"id", terminal}, {"name", "Caixa Frente"}}}));
  EXPECT_EQ(replies[3], err(in_review));
  // A refused command must not announce a change, or listeners would reload for nothing.
  EXPECT_TRUE(review.events()[3].empty());
  auto conn = db();
  // The one operation is the conflicting row inserted above, and the one movement is the opening
  // float.
  EXPECT_EQ(*sqlite::query_int64(conn, "SELECT count(*) FROM cash_operations"), 1) << "the refusal wrote nothing";
  EXPECT_EQ(*sqlite::query_int64(conn, "SELECT count(*) FROM cash_movements"), 1);
}

TEST_F(CashDriver, SuppliesWithdrawalsAndTheirRefusals) {
  open_session(10000);
  // One process takes the requests in order, each acting on what the earlier ones left. The float
  // of 10000 plus a supply of 2500 gives 12500. If the repeated supply were counted again there
  // would be 15000, and the withdrawal of 12501 would pass when it has to fail. The refused
  // withdrawal's id is then used again for 12500 and accepted, since the refusal recorded nothing.
  auto result = run({
      request("cash_read", {{"store", store}, {"purpose", nullptr}}),
      commit(op_a, "supply", 2500),
      commit(op_a, "supply", 2500),
      commit(op_a, "supply", 2600),
      commit(op_b, "withdrawal", 12501, "Cofre"),
      commit(op_b, "withdrawal", 12500, "Cofre"),
      commit("0c0c000c-0000-4000-8000-00000000000c", "open", 0),
      commit("0c0c000c-0000-4000-8000-00000000000c", "close", 0),
      request("cash_details", {{"store", store}, {"session", session_id}}),
      request("cash_details", {{"store", store}, {"session", "a9999999-9999-4999-8999-999999999999"}}),
      request("cash_read", {{"store", store}, {"purpose", "relatorio"}}),
      request("cash_read", {{"store", store}, {"purpose", "sale-ready"}}),
      request("cash_commit", {{"store", store}}),
  });
  const auto replies = result.replies();
  const auto events = result.events();
  // Thirteen requests and the sign-in make 14 replies. The numbers used below are positions in
  // that sequence.
  ASSERT_EQ(replies.size(), 14u);

  const json overview = replies[1]["ok"];
  EXPECT_EQ(overview["active"]["id"], session_id);
  EXPECT_EQ(overview["active"]["summary"]["cash_cents"], 10000);
  EXPECT_EQ(overview["sessions"].size(), 1u);
  EXPECT_EQ(overview["terminal"], terminal);

  const json accepted = {{"accepted", true}, {"duplicate", false}, {"session", session_id}};
  EXPECT_EQ(replies[2], ok(accepted));
  EXPECT_EQ(events[2], changed);
  EXPECT_EQ(replies[3], ok({{"accepted", true}, {"duplicate", true}, {"session", session_id}}));
  EXPECT_EQ(replies[4], err("UUID reutilizado com conteúdo diferente"));
  EXPECT_EQ(replies[5], err("A sangria excede o dinheiro esperado"));
  EXPECT_EQ(replies[6], ok(accepted));
  EXPECT_EQ(events[6], changed);
  // Opening and closing are known actions but are not carried out locally, so they get a message
  // of their own and not the one for an invalid action.
  const char* central =
      "Abertura e fechamento exigem confirmação da Central. Utilize a sessão compartilhada; dados preservados";
  EXPECT_EQ(replies[7], err(central));
  EXPECT_EQ(replies[8], err(central));
  ASSERT_EQ(events.size(), 14u);
  // These are the requests that end in an error. The repeated supply at index 3 is not among them,
  // as it is answered as accepted.
  for (int refused : {4, 5, 7, 8, 10, 11, 13}) EXPECT_TRUE(events[refused].empty()) << refused;

  const json details = replies[9]["ok"];
  // The opening, the supply and the withdrawal, listed newest first. The repeated supply adds no
  // fourth row.
  ASSERT_EQ(details["movements"].size(), 3u);
  EXPECT_EQ(details["movements"][0]["kind"], "withdrawal");
  EXPECT_EQ(details["movements"][0]["components"], (json{{"cash", -12500}}));
  EXPECT_EQ(details["movements"][1]["kind"], "supply");
  EXPECT_EQ(details["movements"][1]["components"], (json{{"cash", 2500}}));
  EXPECT_EQ(details["movements"][2]["kind"], "open");
  // 10000 + 2500 - 12500 leaves 0. The summary gives the withdrawal as a positive 12500, while the
  // movement itself holds it as -12500.
  EXPECT_EQ(details["summary"]["cash_cents"], 0);
  EXPECT_EQ(details["summary"]["supply_cents"], 2500);
  EXPECT_EQ(details["summary"]["withdrawal_cents"], 12500);
  EXPECT_EQ(replies[10], err("Sessão de caixa indisponível"));
  EXPECT_EQ(replies[11], err("Finalidade de caixa inválida"));
  // A drawer at zero does not stop sales. For this purpose the reply is just the session id,
  // without the summary and lists of the overview.
  EXPECT_EQ(replies[12], ok({{"id", session_id}}));
  // The command argument is missing altogether, so the request is refused while its arguments are
  // read, before a cash rule applies. The comparison covers just the beginning of the message and
  // leaves the detail after it open.
  EXPECT_EQ(replies[13]["err"].get<std::string>().rfind("invalid args `command` for command `cash_commit`", 0), 0u)
      << replies[13];

  // One movement and one queued operation per accepted command; the second depends on the first.
  auto conn = db();
  // Sorted by sequence because without ORDER BY the rows could come in another order and the list
  // comparison below would not be reliable.
  auto rows =
      conn.prepare("SELECT operation_id,sequence,state,session_id,event FROM cash_operations ORDER BY sequence");
  std::vector<json> queued;
  while (rows.step()) {
    queued.push_back({{"operation", rows.column_text(0)},
                      {"sequence", rows.column_int64(1)},
                      {"state", rows.column_text(2)},
                      {"session", rows.column_text(3)},
                      {"dependencies", json::parse(rows.column_text(4))["dependencies"]}});
  }
  // Two rows for the two accepted movements: the replay, the reused id and the refused withdrawal
  // queued nothing. The withdrawal names the supply as a dependency because that one is still
  // pending.
  EXPECT_EQ(queued, (std::vector<json>{
                        {{"operation", op_a},
                         {"sequence", 1},
                         {"state", "pending"},
                         {"session", session_id},
                         {"dependencies", json::array()}},
                        {{"operation", op_b},
                         {"sequence", 2},
                         {"state", "pending"},
                         {"session", session_id},
                         {"dependencies", json::array({op_a})}},
                    }));
}

}  // namespace
}  // namespace vexul::cash_driver_test
