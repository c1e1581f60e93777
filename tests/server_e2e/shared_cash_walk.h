#pragma once

// Two computers of one shop sharing one cash to its closing through the shop's server, each
// vexul-driver (the real assembly, headless) over a data folder of its own, as two instances of
// the program are: the first binds and opens the cash, the second binds, joins and sells two
// screws in cash, the first starts the closing, each sync run confirms its computer's pause, the
// first finalizes with the count its read expects, the second reconciles. Every run is a whole
// program start; each step checks that every reply of its run is a success. Then what the server
// and each data folder hold is checked: the session closed once by the one request, both
// computers taking part, the sale and each cash movement once, and no remote call or step given
// up in a computer's log (from the point the test says).

#include "access/terminal_queries.h"
#include "storage/establishment_storage.h"
#include "support/sqlite.h"

#include "common/driver.h"
#include "common/temp_dir.h"
#include "program_road.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vexul::server_e2e {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::request;

// One computer: its LOCALAPPDATA, the name it is bound with and its offline code.
struct Till {
  Till(std::string bound_as, std::string code) : name(std::move(bound_as)), secret(std::move(code)) {}
  std::string name, secret;
  testing::TempDir home;
  std::size_t clean_from = 0;  // the length of its log from which nothing may be given up

  fs::path data() const { return home.path() / testing::identifier_folder; }
  std::string log() const {
    const fs::path file = data() / "logs" / "startup.log";
    return fs::exists(file) ? testing::read_text_file(file.string()) : std::string();
  }
  std::string local_text(const std::string& store, const std::string& sql) const {
    auto db = establishment_storage::open_establishment_database(data() / "vexul.sqlite3", store);
    return sqlite::query_text(db, sql).value_or("<null>");
  }
  std::string terminal(const std::string& store) const {
    auto db = establishment_storage::open_establishment_database(data() / "vexul.sqlite3", store);
    return terminal_queries::read_installation_id(db);
  }
};

// The administrator's password sign-in as the interface makes it; answers the access token.
inline std::string password_sign_in(const std::string& url, const fs::path& trust, const std::string& key,
                                    const std::string& email, const std::string& password) {
  httplib::SSLClient client("127.0.0.1", std::stoi(url.substr(url.rfind(':') + 1)));
  client.set_ca_cert_path(trust.c_str());
  client.enable_server_certificate_verification(true);
  client.set_read_timeout(60, 0);
  auto reply = client.Post("/auth/v1/token?grant_type=password", {{"apikey", key}},
                           json{{"email", email}, {"password", password}}.dump(), "application/json");
  if (!reply || reply->status != 200) throw std::runtime_error("sign-in refused");
  return json::parse(reply->body)["access_token"].get<std::string>();
}

class SharedCashWalk {
 public:
  // One query of the server's database; the first column of each row.
  using Column = std::function<std::vector<std::string>(const std::string& sql)>;

  static constexpr const char* session = "5e550000-0000-4000-8000-0000000000c1";
  static constexpr const char* request_id = "c1050000-0000-4000-8000-0000000000c1";
  static constexpr const char* sale = "5a1e0000-0000-4000-8000-0000000000c1";
  static constexpr std::int64_t opening = 15'000;

  // `env` aims a test build of the program at the server; `product` is sold at `price`.
  SharedCashWalk(std::string store, std::string token, std::map<std::string, std::optional<std::string>> env,
                 std::string product, std::int64_t price)
      : store_(std::move(store)),
        token_(std::move(token)),
        env_(std::move(env)),
        product_(std::move(product)),
        price_(price) {}

  Till first{"Caixa 1", "codigo-do-caixa-1"}, second{"Caixa 2", "codigo-do-caixa-2"};

  // One program run over `till`'s folder; its replies, all of them asked to succeed unless
  // `allowed_failure` names the one request that may not.
  std::vector<json> run(Till& till, const std::vector<json>& requests, const std::string& step,
                        std::optional<std::size_t> allowed_failure = std::nullopt) {
    const auto result = testing::run_driver(till.home.path(), requests, env_);
    const auto replies = result.replies();
    EXPECT_EQ(result.process.exit_code, 0) << step << ": " << result.process.err;
    EXPECT_EQ(replies.size(), requests.size()) << step << ": " << result.process.out;
    for (std::size_t i = 0; i < replies.size(); ++i) {
      if (i != allowed_failure) {
        EXPECT_TRUE(replies[i].contains("ok")) << step << " #" << i << ": " << replies[i];
      }
    }
    ++runs;
    return replies;
  }

  json connect(const Till& till) const {
    return request("connect", {{"store", store_}, {"name", till.name}, {"token", token_}, {"secret", till.secret}});
  }
  json unlock(const Till& till) const {
    return request("verify_offline_access", {{"store", store_}, {"secret", till.secret}});
  }
  json sync_cycle() const { return request("sync_cycle", {{"store", store_}, {"token", token_}}); }
  json closing(const json& command) const {
    return request("cash_closing", {{"store", store_}, {"token", token_}, {"command", command}});
  }
  json read() const { return closing({{"action", "read"}, {"session_id", session}}); }
  // The finalize the window sends for the state `read_answer` shows, the drawer counted as
  // expected (no card payment: nothing at the bank).
  json finalize(const json& read_answer) const {
    const json& request = read_answer["request"];
    return closing({{"action", "finalize"},
                    {"session_id", session},
                    {"request_id", request["request_id"]},
                    {"revision", request["revision"]},
                    {"epoch", request["epoch"]},
                    {"counted_cents", read_answer["expected"]["cash_cents"]},
                    {"notes", ""},
                    {"expected_sha256", read_answer["expected_sha256"]},
                    {"local_check",
                     {{"bank_counted_cents", 0},
                      {"bank_expected_basis", "closing_cards"},
                      {"bank_expected_cents", 0},
                      {"card_received_methods", json::array()},
                      {"card_same_receipts_confirmed", true}}}});
  }

  // The first computer binds, pulls the catalogue and opens the shared cash.
  void open() {
    const auto replies =
        run(first,
            {connect(first), sync_cycle(),
             closing({{"action", "open"}, {"session_id", session}, {"opening_cents", opening}}), sync_cycle()},
            "open");
    if (replies.size() == 4) {
      EXPECT_EQ(replies[2]["ok"]["session"]["status"], "open") << replies[2];
    }
  }
  // The second binds, pulls the session (joining it) and sells; the sale is sent.
  void join_and_sell() {
    const json line = {{"product_id", product_},
                       {"quantity_milliunits", 2000},
                       {"unit_price_cents", price_},
                       {"discount_cents", 0},
                       {"notes", ""}};
    const auto replies = run(second,
                             {connect(second), sync_cycle(),
                              request("create_offline_sale", {{"store", store_},
                                                              {"secret", second.secret},
                                                              {"operation", sale},
                                                              {"lines", json::array({line})},
                                                              {"method", "cash"}}),
                              sync_cycle()},
                             "join and sell");
    if (replies.size() == 4) {
      EXPECT_EQ(replies[2]["ok"]["committed"], true) << replies[2];
      EXPECT_EQ(replies[3]["ok"]["pending_sales"], 0) << replies[3];
    }
  }
  // The first reads the session's revision and starts the closing with it.
  void start() {
    const auto read_replies = run(first, {unlock(first), sync_cycle(), read()}, "read before the start");
    ASSERT_EQ(read_replies.size(), 3u);
    const json revision = read_replies[2]["ok"]["session"]["revision"];
    const auto replies = run(
        first,
        {unlock(first),
         closing({{"action", "start"}, {"session_id", session}, {"request_id", request_id}, {"revision", revision}})},
        "start");
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[1]["ok"]["request"]["state"], "frozen") << replies[1];
    EXPECT_EQ(replies[1]["ok"]["blockers"].size(), 2u) << replies[1];
  }
  // The second's sync run confirms its pause.
  void confirm_second() {
    run(second, {unlock(second), sync_cycle()}, "the second confirms");
    const auto replies = run(first, {unlock(first), read()}, "read after the second confirmed");
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[1]["ok"]["blockers"].size(), 1u) << "only the first's own pause is missing: " << replies[1];
  }
  // The first's sync run confirms its own pause; its read then shows nothing pending.
  json confirm_first() {
    const auto replies = run(first, {unlock(first), sync_cycle(), read()}, "the first confirms");
    if (replies.size() != 3u) return json::object();
    const json ready = replies[2]["ok"];
    EXPECT_EQ(ready["blockers"], json::array()) << ready;
    EXPECT_EQ(ready["request"]["state"], "frozen") << ready;
    EXPECT_EQ(ready["expected"]["cash_cents"], opening + 2 * price_) << ready;
    return ready;
  }
  void finalize_now(const json& ready) {
    const auto replies = run(first, {unlock(first), finalize(ready)}, "finalize");
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[1]["ok"]["request"]["state"], "closed") << replies[1];
    ASSERT_EQ(replies[1]["ok"]["deferred_terminals"].size(), 1u) << replies[1];
  }
  // The second learns of the closing and reconciles; the first's next run owes nothing.
  void reconcile() {
    run(second, {unlock(second), sync_cycle(), sync_cycle()}, "the second reconciles");
    const auto replies = run(first, {unlock(first), sync_cycle(), read()}, "the first after the closing");
    ASSERT_EQ(replies.size(), 3u);
    EXPECT_TRUE(replies[2]["ok"]["deferred_terminals"][0]["reconciled_at"].is_string()) << replies[2];
  }

  // The whole closing, no stop on the way.
  void walk() {
    open();
    join_and_sell();
    start();
    confirm_second();
    finalize_now(confirm_first());
    reconcile();
  }

  // What the server and each computer hold once the walk is over.
  void expect_closed_once(const Column& column) const {
    const std::string a = first.terminal(store_), b = second.terminal(store_);
    const std::string in_store = " where establishment_id = '" + store_ + "'";
    const std::int64_t expected = opening + 2 * price_;
    // One session, closed by the one request's finalize, counted as expected.
    EXPECT_EQ(column("select s.status || ' ' || (s.document->>'counted_cents') || ' ' || "
                     "(s.document->>'difference_cents') || ' ' || (s.document->>'closing_request_id' = r.request_id) "
                     "from public.cash_sessions s join public.cash_closing_requests r "
                     "on r.establishment_id = s.establishment_id and r.session_id = s.id "
                     "where s.establishment_id = '" +
                     store_ + "'"),
              std::vector<std::string>{"closed " + std::to_string(expected) + " 0 true"});
    EXPECT_EQ(
        column("select state || ' ' || requester_terminal || ' ' || request_id from public.cash_closing_requests" +
               in_store),
        std::vector<std::string>{"closed " + a + " " + request_id});
    // Frozen once and closed once: no second closing of the same request.
    EXPECT_EQ(column("select epoch || ' ' || state || ' ' || request_id from public.cash_closing_fences" + in_store +
                     " order by epoch"),
              (std::vector<std::string>{std::string("1 frozen ") + request_id, std::string("2 closed ") + request_id}));
    // Both paused for the request; the second, which did not finalize, was due to reconcile and did.
    std::map<std::string, std::string> rows = {{a, "1 false false"}, {b, "1 true true"}};
    std::vector<std::string> participants;
    for (const auto& [id, row] : rows) participants.push_back(id + " " + row);
    EXPECT_EQ(column("select terminal_id || ' ' || acknowledged_epoch || ' ' || reconcile_due || ' ' || "
                     "(reconciled_at is not null) from public.cash_closing_participants" +
                     in_store + " order by terminal_id::text"),
              participants);
    // The sale once, and each cash movement once: the opening float and the sale's cash.
    EXPECT_EQ(column("select id::text from public.pdv_sales" + in_store), std::vector<std::string>{sale});
    EXPECT_EQ(column("select kind || ' ' || terminal_id || ' ' || coalesce(sale_id::text, '-') "
                     "from public.cash_movements" +
                     in_store + " order by kind"),
              (std::vector<std::string>{"open " + a + " -", "sale " + b + " " + sale}));

    for (const Till* till : {&first, &second}) {
      EXPECT_EQ(till->local_text(store_, "SELECT group_concat(id || ' ' || status) FROM cash_sessions"),
                std::string(session) + " closed")
          << till->name;
      EXPECT_EQ(till->local_text(store_, "SELECT state FROM cash_closing_fences ORDER BY epoch DESC LIMIT 1"), "closed")
          << till->name;
      const std::string log = till->log();
      EXPECT_EQ(failed_steps(log.substr(std::min(till->clean_from, log.size()))), std::vector<std::string>{})
          << till->name;
      EXPECT_EQ(log.find(token_), std::string::npos) << "the token never reaches the log";
    }
    // The finalize's bank conference became one bank check, on the computer that finalized.
    EXPECT_EQ(first.local_text(store_, "SELECT group_concat(operation) FROM cash_bank_checks"), request_id);
    EXPECT_EQ(second.local_text(store_, "SELECT CAST(count(*) AS TEXT) FROM cash_bank_checks"), "0");
    EXPECT_EQ(second.local_text(store_, "SELECT group_concat(display_state) FROM local_sale_sync_control"), "synced");
  }

  int runs = 0;

 private:
  std::string store_, token_;
  std::map<std::string, std::optional<std::string>> env_;
  std::string product_;
  std::int64_t price_;
};

}  // namespace vexul::server_e2e
