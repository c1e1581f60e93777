// `patch30_save` and `patch30_read` end to end through vexul-driver on a real file: the four scopes
// saved and read back, the refusals in their order, a repeat answered without a second row, the
// queue's change event after a save only, and the support scope open to every window.

#include "pdv/driver_store.h"

#include <gtest/gtest.h>

namespace vexul::scope_driver_test {
namespace {

using nlohmann::json;
using testing::driver_store;
using testing::DriverStore;
using testing::err;
using testing::request;

// ticket_id does double duty: it is the operation of the support save and comes back as the
// ticket's key, so the message can name its ticket before any reply is read.
const std::string ticket_id = "5c000000-0000-4000-8000-000000000001";
const std::string message_id = "5c000000-0000-4000-8000-000000000002";
const std::string profile_id = "5c000000-0000-4000-8000-000000000003";
const std::string a4_id = "5c000000-0000-4000-8000-000000000004";
// Labels of two windows other than `main`, used to show which scopes a secondary window may reach.
const std::string print_window = "print-5c000000-0000-4000-8000-00000000000a";
const std::string pdv_window = "pdv-sale-5c000000-0000-4000-8000-00000000000b";

// `expected` is the revision the caller believes is stored, 0 for a record not saved yet. A new
// operation is refused when the stored revision differs; sending an accepted operation again is
// answered as a repeat instead.
json save(const std::string& scope, const std::string& operation, std::int64_t expected, const json& document,
          const std::string& window = "main") {
  return request("patch30_save",
                 {{"store", driver_store},
                  {"scope", scope},
                  {"operation", operation},
                  {"expected", expected},
                  {"document", document}},
                 window);
}
json read(const std::string& scope, const std::string& window = "main") {
  return request("patch30_read", {{"store", driver_store}, {"scope", scope}}, window);
}

const json ticket = {{"subject", "Impressora"}, {"description", "Não imprime"}, {"page", "Vendas"},
                     {"kind", "technical"},     {"priority", "high"},           {"attachments", json::array()}};
// The name is in mixed case and is read back as LOJA DA ANA, so a reply that merely echoed the
// request would fail.
const json profile = {{"name", "Loja da Ana"},    {"legal_name", ""},    {"tax_id", "12.345.678/0001-90"},
                      {"state_registration", ""}, {"address", "rua um"}, {"phone", "(81) 3333-0000"},
                      {"email", "ana@loja.com"}};

class ScopeDriver : public ::testing::Test {
 protected:
  DriverStore shop;

  void SetUp() override {
    auto db = shop.open();
    // The permission's name contains a dot, so the JSON path quotes it; unquoted, it would mean a
    // `manage` member inside `settings`. json('true') stores a JSON boolean, where a plain 'true'
    // would store a string.
    db.exec(
        "UPDATE operational_records SET document=json_set(document,'$.permissions.\"settings.manage\"',json('true'))"
        " WHERE kind='user'");
  }
  // One driver process serves the whole list in order, so a sign-in holds for the requests after
  // it. The exit code is checked with EXPECT because gtest's ASSERT macros need a function that
  // returns void.
  testing::DriverRun run(const std::vector<json>& requests) {
    auto result = testing::run_driver(shop.dir.path(), requests);
    EXPECT_EQ(result.process.exit_code, 0) << result.process.err;
    return result;
  }
};

TEST_F(ScopeDriver, TheFourScopesSavedAndReadBack) {
  // The ticket is saved before the message that names it, and the reads come last. Replies and
  // events share the indexes of this list, with the sign-in at 0.
  const auto result = run({DriverStore::sign_in(), save("profile", profile_id, 0, profile),
                           save("a4", a4_id, 0, {{"margin_mm", 15}}), save("support", ticket_id, 0, ticket),
                           save("support_message", message_id, 0,
                                {{"ticket", ticket_id}, {"text", "Ainda não imprime"}, {"action", "message"}}),
                           read("profile"), read("a4"), read("support")});
  const auto replies = result.replies();
  ASSERT_EQ(replies.size(), 8u) << result.process.out;
  for (int n = 1; n <= 3; ++n) {
    EXPECT_EQ(replies[n]["ok"]["state"], "pending") << replies[n];
    EXPECT_EQ(replies[n]["ok"]["revision"], 1) << replies[n];
  }
  // Compared as a whole object: a message is answered without a revision, unlike the three saves
  // above.
  EXPECT_EQ(replies[4], testing::ok({{"operation", message_id}, {"state", "pending"}}));

  const json& profile_read = replies[5]["ok"];
  EXPECT_EQ(profile_read["rows"][0]["document"]["name"], "LOJA DA ANA");
  EXPECT_EQ(profile_read["rows"][0]["revision"], 1);
  EXPECT_EQ(profile_read["profile_sync"]["state"], "pending");
  // Four saves are queued by now, but this count leaves out those of the other scopes.
  EXPECT_EQ(profile_read["profile_sync"]["pending"], 1);
  EXPECT_EQ(profile_read["terminal"], shop.terminal);
  EXPECT_EQ(profile_read["transport"], "queued");

  // The row is keyed by the terminal, not by a4_id, the operation that saved it.
  EXPECT_EQ(replies[6]["ok"]["rows"],
            (json{{{"document", {{"margin_mm", 15}}}, {"key", shop.terminal}, {"revision", 1}}}));
  const json& tickets = replies[7]["ok"]["rows"];
  ASSERT_EQ(tickets.size(), 1u);
  EXPECT_EQ(tickets[0]["key"], ticket_id);
  EXPECT_EQ(tickets[0]["document"]["protocol"], "LOCAL-" + ticket_id);
  // The message is read back inside its ticket; `support_message` is not a scope that can be read.
  ASSERT_EQ(tickets[0]["document"]["client_messages"].size(), 1u);
  EXPECT_EQ(tickets[0]["document"]["client_messages"][0]["text"], "Ainda não imprime");

  // Every save is followed by the queue's change event; a read by none.
  const auto events = result.events();
  for (int n = 1; n <= 4; ++n) EXPECT_EQ(events[n], std::vector<std::string>{"vexul-outbox-changed"}) << n;
  for (int n = 5; n <= 7; ++n) EXPECT_TRUE(events[n].empty()) << n;
}

TEST_F(ScopeDriver, RefusalsAndARepeat) {
  const auto result = run({
      read("profile"),                                         // locked terminal
      DriverStore::sign_in(),                                  //
      read("support_message"),                                 // read scope
      read("support", print_window),                           // any window for support
      read("profile", print_window),                           //
      save("support_message", message_id, 0, {}, pdv_window),  //
      save("a4", a4_id, 0, {{"margin_mm", 3}}),                // refused: no event
      save("a4", a4_id, 0, {{"margin_mm", 12}}),               //
      save("a4", a4_id, 0, {{"margin_mm", 12}}),               // a repeat
      save("a4", "5c000000-0000-4000-8000-000000000009", 0, {{"margin_mm", 12}}),
      save("support", ticket_id, 0, ticket, pdv_window),  // any window for support
  });
  const auto replies = result.replies();
  ASSERT_EQ(replies.size(), 11u) << result.process.out;
  EXPECT_EQ(replies[0], err("Desbloqueie o terminal com sua conta ou código local"));
  EXPECT_EQ(replies[2], err("Escopo inválido"));
  EXPECT_EQ(replies[3]["ok"]["rows"], json::array());
  EXPECT_EQ(replies[4], err("Escopo restrito à janela principal"));
  EXPECT_EQ(replies[5], err("Escopo restrito à janela principal"));
  // 3 is under the lower limit of 5. The refusal leaves nothing behind, so the next save succeeds
  // with the same operation id and `expected` still 0.
  EXPECT_EQ(replies[6], err("Margem A4 deve ser de 5 a 30 mm"));
  EXPECT_EQ(replies[7], testing::ok({{"operation", a4_id}, {"revision", 1}, {"state", "pending"}}));
  EXPECT_EQ(replies[8], testing::ok({{"duplicate", true}, {"operation", a4_id}, {"state", "pending"}}));
  // A new operation id is no repeat, even with the same margin of 12: the save at index 7 raised
  // the revision to 1, so `expected` 0 is out of date.
  EXPECT_EQ(replies[9], err("Revisão alterada; atualize antes de salvar"));
  EXPECT_EQ(replies[10]["ok"]["state"], "pending");
  const auto events = result.events();
  EXPECT_TRUE(events[6].empty());
  EXPECT_TRUE(events[9].empty());
  EXPECT_EQ(events[7], std::vector<std::string>{"vexul-outbox-changed"});
  // The repeat emits the event too, although it adds no row.
  EXPECT_EQ(events[8], std::vector<std::string>{"vexul-outbox-changed"});
  auto db = shop.open();
  // The two rows are the accepted margin and the ticket; the refused saves and the repeat added
  // none.
  EXPECT_EQ(*sqlite::query_int64(db, "SELECT count(*) FROM patch30_outbox"), 2);
}

}  // namespace
}  // namespace vexul::scope_driver_test
