// The PDV commands end to end: requests through vexul-driver, the real assembly with its
// permission set, dispatcher, frame and point-of-sale module, over a store whose catalogue, cash
// session and operator were written straight into its file.

#include "pdv/driver_store.h"

#include <gtest/gtest.h>

#include <sstream>

namespace vexul::pdv_driver_test {
namespace {

using nlohmann::json;
using testing::driver_admin;
using testing::driver_product;
using testing::driver_store;
using testing::DriverStore;
using testing::err;
using testing::ok;
using testing::request;

// Used both as the operation id and as the entity id of the new sale. Later changes keep this
// entity but bring an operation id of their own, since an operation id stands for one exact
// command.
const std::string sale = "5a1e0000-0000-4000-8000-000000000001";
const std::string edit_op = "5a1e0000-0000-4000-8000-000000000002";
const std::string cancel_op = "5a1e0000-0000-4000-8000-000000000003";
// Expected after an accepted commit, and after its replay too. A refused commit must leave an
// empty event list instead.
const std::vector<std::string> outbox_changed = {"vexul-outbox-changed"};

// The same JSON with every object's keys in reverse order and blanks after each separator.
std::string respaced(const json& value) {
  // nlohmann::json iterates an object by sorted key, so walking the members backwards gives
  // reverse alphabetical order: {"a":1,"b":2} becomes { "b" :  2 ,  "a" :  1 }. No line break may
  // be added, because the driver is fed one request per line.
  if (value.is_object()) {
    std::vector<std::string> members;
    for (auto it = value.begin(); it != value.end(); ++it)
      members.push_back(json(it.key()).dump() + " :  " + respaced(it.value()));
    std::string out = "{ ";
    for (auto it = members.rbegin(); it != members.rend(); ++it) out += (it == members.rbegin() ? "" : " ,  ") + *it;
    return out + " }";
  }
  if (value.is_array()) {
    std::string out = "[ ";
    // Elements keep their order, as the order of an array is part of its content; only the blanks
    // change.
    for (std::size_t i = 0; i < value.size(); ++i) out += (i ? " , " : "") + respaced(value[i]);
    return out + " ]";
  }
  return value.dump();
}

// GoogleTest builds a new fixture object for each test, so each one starts from its own
// DriverStore. The driver is a separate process that meets the test only through its input, its
// output and the store's files, which is why the tables are counted before or after a run and not
// during it.
class PdvDriver : public ::testing::Test {
 protected:
  DriverStore shop;

  // The sign-in, then the lines as written; every reply checked to have come.
  testing::DriverRun run(const std::vector<std::string>& lines, const json& sign_in = DriverStore::sign_in()) {
    testing::ProcessOptions options;
    // Both variables lead into this shop's directory: LOCALAPPDATA is the Windows one,
    // XDG_CONFIG_HOME the one from the XDG convention. Without them the process would look in the
    // real user's folders and miss the prepared store.
    options.env = {{"LOCALAPPDATA", shop.dir.path().string()},
                   {"XDG_CONFIG_HOME", (shop.dir.path() / "roaming").string()}};
    options.input = sign_in.dump() + "\n";
    for (const auto& line : lines) options.input += line + "\n";
    testing::DriverRun result;
    result.process = testing::run_process(testing::driver_exe, {}, options);
    std::istringstream out(result.process.out);
    std::string line;
    while (std::getline(out, line)) {
      if (!line.empty()) result.lines.push_back(json::parse(line));
    }
    // These are EXPECT and not ASSERT because the fatal macros need a function returning void. The
    // extra reply in the count is the sign-in's, so request i of `lines`, counted from 1, is
    // answered by replies[i].
    EXPECT_EQ(result.process.exit_code, 0) << result.process.err;
    EXPECT_EQ(result.replies().size(), lines.size() + 1) << result.process.out;
    EXPECT_TRUE(result.replies().at(0).contains("ok")) << result.process.out;
    return result;
  }
  // The reply line of request `n` (0: the sign-in) as the driver wrote it.
  static std::string raw_reply(const testing::DriverRun& result, std::size_t n) {
    // Needed because run() parses into nlohmann::json, which sorts keys and so loses the order in
    // which the driver wrote them.
    std::istringstream out(result.process.out);
    std::string line;
    std::size_t reply = 0;
    while (std::getline(out, line)) {
      // Events share the output with the replies and must not advance the counter. The test is on
      // the exact opening characters, so it relies on "event" being the first key and on compact
      // writing.
      if (line.rfind("{\"event\"", 0) == 0) continue;
      if (reply++ == n) return line;
    }
    // Still parses as JSON, so a reply that didn't come shows up as a failed comparison in the
    // test and not as a parse exception.
    return "{}";
  }
  std::string count(const std::string& table) {
    auto db = shop.open();
    return std::to_string(*sqlite::query_int64(db, "SELECT count(*) FROM " + table));
  }
  std::string footprint() {
    std::string out;
    // The order of this list is the order of the numbers in the expected strings; adding or moving
    // a table means rewriting each of them. Drafts are not in the list, so saving one leaves the
    // footprint unchanged.
    for (const char* table :
         {"pdv_operations", "pdv_heads", "pdv_stock_movements", "local_sales", "local_sale_items", "local_payments",
          "local_stock_movements", "local_sale_outbox", "cash_movements", "cash_financial_context"}) {
      out += (out.empty() ? "" : "/") + count(table);
    }
    return out;
  }
};

TEST_F(PdvDriver, ASaleItsReplayAnEditACancelAndTheReads) {
  // Lines are pairs of product number and units; payments are method, amount and tendered. The
  // amounts 2000 and 600 make up the total of 2600, while the 5000 handed over in cash only
  // determines the change.
  const json command = DriverStore::sale(sale, {{1, 2}, {2, 1}, {3, 1}, {4, 1}, {5, 3}},
                                         {{"cash", 2000, 5000}, {"pix", 600, 600}}, "entregar às 10h");
  json edit = command;
  edit["operation"] = edit_op;
  edit["action"] = "edit";
  // The revision this change is built on. The sale leaves revision 1, the edit expects 1 and
  // leaves 2, and the cancellation expects 2 and leaves 3, so these requests have to be sent in
  // that order.
  edit["expected_revision"] = 1;
  edit["document"]["items"][4]["quantity_milliunits"] = 1000;  // two units of product 5 fewer: 1000 back
  edit["document"]["payments"][0]["amount_cents"] = 1000;
  edit["document"]["payments"][0]["tendered_cents"] = 1000;
  // Product 5 costs 500 a unit, so two units fewer bring 2600 down to 1600. The cash payment drops
  // from 2000 to 1000, and the refund accounts for that same 1000.
  edit["refund"] = {{"method", "cash"}, {"amount_cents", 1000}, {"confirmed", true}};
  // Copied from the first command and not from the edit, so it still carries the document as first
  // sold, with three units of product 5.
  json cancel = command;
  cancel["operation"] = cancel_op;
  cancel["action"] = "cancel";
  cancel["expected_revision"] = 2;
  cancel["reason"] = "desistiu";
  // Only the reason differs while the operation id stays, which is enough to count as other
  // content.
  json reused = command;
  reused["reason"] = "outro";

  // The replies asserted below follow this order: 1 sale, 2 resend, 3 reused id, 4 and 5
  // existence, 6 edit, 7 cancellation, 8 and 9 head, 10 audit, 11 orders.
  auto result = run({DriverStore::commit(command).dump(), respaced(DriverStore::commit(command)),
                     DriverStore::commit(reused).dump(),
                     request("pdv_operation_exists", {{"store", driver_store}, {"operation", sale}}).dump(),
                     request("pdv_operation_exists", {{"store", driver_store}, {"operation", "não é uuid"}}).dump(),
                     DriverStore::commit(edit).dump(), DriverStore::commit(cancel).dump(),
                     request("pdv_head", {{"store", driver_store}, {"kind", "sale"}, {"entity", sale}}).dump(),
                     request("pdv_head", {{"store", driver_store}, {"kind", "Sale"}, {"entity", sale}}).dump(),
                     request("pdv_audit", {{"store", driver_store}, {"entity", sale}}).dump(),
                     request("pdv_orders", {{"store", driver_store}}).dump()});
  const auto replies = result.replies();
  const auto events = result.events();

  // The head in declaration order: no number, no cash session, sync error null.
  const json& head = replies[1]["ok"];
  const auto answered = nlohmann::ordered_json::parse(raw_reply(result, 1))["ok"];
  std::vector<std::string> keys;
  for (auto it = answered.begin(); it != answered.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"entity_kind", "entity_id", "revision", "document", "sync_status",
                                            "sync_error"}));
  EXPECT_EQ(head["revision"], 1);
  EXPECT_EQ(head["sync_status"], "pending");
  EXPECT_TRUE(head["sync_error"].is_null());
  EXPECT_EQ(head["document"]["total_cents"], 2600);
  // The notes went in as lower case. The accented letter has to change as well, so upper-casing
  // only the ASCII letters would fail here.
  EXPECT_EQ(head["document"]["notes"], "ENTREGAR ÀS 10H");
  EXPECT_EQ(head["document"]["items"][0]["name"], "produto 1");
  EXPECT_EQ(head["document"]["sale_operator_id"], driver_admin);
  EXPECT_EQ(events[1], outbox_changed);

  // The resend in another key order and spacing answers the same head; other content is refused.
  EXPECT_EQ(replies[2], replies[1]);
  EXPECT_EQ(events[2], outbox_changed);
  EXPECT_EQ(replies[3], err("UUID reutilizado com conteúdo diferente"));
  EXPECT_TRUE(events[3].empty());
  EXPECT_EQ(replies[4], ok(true));
  // A malformed id gets a plain false and not an error, unlike the commit, which refuses one.
  EXPECT_EQ(replies[5], ok(false));

  EXPECT_EQ(replies[6]["ok"]["revision"], 2);
  EXPECT_EQ(replies[6]["ok"]["document"]["total_cents"], 1600);
  EXPECT_EQ(replies[7]["ok"]["revision"], 3);
  EXPECT_EQ(replies[7]["ok"]["document"]["status"], "cancelled");
  // Reading the head gives exactly what the last commit answered. The next check shows that the
  // kind is case-sensitive: "Sale" is refused where "sale" is found.
  EXPECT_EQ(replies[8], replies[7]);
  EXPECT_EQ(replies[9], err("Registro inválido"));
  // Three entries, oldest first: neither the resend nor the refused reuse of the id left one.
  ASSERT_EQ(replies[10]["ok"].size(), 3u);
  EXPECT_EQ(replies[10]["ok"][0]["action"], "sale");
  EXPECT_EQ(replies[10]["ok"][2]["action"], "cancel");
  EXPECT_EQ(replies[10]["ok"][2]["state"], "pending");
  // A sale isn't listed among the orders, not even once cancelled.
  EXPECT_EQ(replies[11], ok(json::array()));

  // One local sale, three log rows, stock rows for the edit (product 5) and the cancellation.
  EXPECT_EQ(footprint(), "3/1/6/1/5/2/5/1/4/3");
}

TEST_F(PdvDriver, RefusalsComeInStepOrderAndWriteNothing) {
  const json good = DriverStore::sale(sale, {{1, 1}}, {{"pix", 100, 100}});
  json other_operator = good;
  // Two faults in one command: the operator isn't the one signed in and the operation is no UUID.
  // The error that comes back shows which is tested first.
  other_operator["operator"] = "22222222-2222-4222-8222-222222222222";
  other_operator["operation"] = "x";  // the identifier comes first
  json no_lines = good;
  no_lines["document"]["items"] = json::array();
  json short_payment = good;
  // One cent short of the total of 100. Amount and tendered are lowered together, so the mismatch
  // with the total is what remains to be refused.
  short_payment["document"]["payments"][0]["amount_cents"] = 99;
  short_payment["document"]["payments"][0]["tendered_cents"] = 99;
  // The same empty list of items under another action, which has its own message.
  json empty_quote = no_lines;
  empty_quote["action"] = "quote";
  json identity = good;
  // A new sale must have its operation id as entity; any other valid UUID is refused.
  identity["entity"] = edit_op;
  // Taken before the run, because the prepared store may already hold rows in these tables, so
  // zeros can't be assumed.
  const std::string before = footprint();
  auto result = run({DriverStore::commit(other_operator).dump(), DriverStore::commit(no_lines).dump(),
                     DriverStore::commit(short_payment).dump(), DriverStore::commit(empty_quote).dump(),
                     DriverStore::commit(identity).dump(),
                     request("pdv_commit", {{"store", driver_store}, {"command", {{"operation", sale}}}}).dump(),
                     request("pdv_draft", {{"store", driver_store},
                                           {"key", "venda:1"},
                                           {"operator", driver_admin},
                                           {"document", R"([1, {"a": 2}])"},
                                           {"remove", false}})
                         .dump(),
                     request("pdv_draft", {{"store", driver_store},
                                           {"key", "venda 1"},
                                           {"operator", driver_admin},
                                           {"document", nullptr},
                                           {"remove", false}})
                         .dump()});
  const auto replies = result.replies();
  EXPECT_EQ(replies[1], err("Identificador inválido"));
  EXPECT_EQ(replies[2], err("Adicione ao menos um item"));
  EXPECT_EQ(replies[3], err("Pagamento divergente do total"));
  EXPECT_EQ(replies[4], err("Adicione itens ao orçamento"));
  EXPECT_EQ(replies[5], err("Identidade de venda inválida"));
  // rfind with position 0 tests for a prefix: only the start of the message is fixed here, and the
  // detail that follows is left open.
  EXPECT_EQ(replies[6]["err"].get<std::string>().rfind("invalid args `command` for command `pdv_commit`", 0), 0u);
  // The draft's document is a string and comes back character for character, blanks included;
  // parsing and writing it again would drop them.
  EXPECT_EQ(replies[7], ok(R"([1, {"a": 2}])"));
  EXPECT_EQ(replies[8], err("Rascunho inválido"));
  // Index 0 is the sign-in, and 7 and 8 are the drafts; only the six refused commits are held to
  // having no event.
  for (std::size_t i = 1; i <= 6; ++i) EXPECT_TRUE(result.events()[i].empty()) << i;
  EXPECT_EQ(footprint(), before);
}

TEST_F(PdvDriver, FourPaymentsAndTheChange) {
  // 1300 in all: 300 in cash from a 1000 note, the rest by credit, debit and pix.
  const json command =
      DriverStore::sale(sale, {{1, 1}, {2, 2}, {3, 1}, {5, 1}},
                        {{"cash", 300, 1000}, {"credit", 400, 400}, {"debit", 200, 200}, {"pix", 400, 400}});
  auto result = run({DriverStore::commit(command).dump()});
  const auto replies = result.replies();
  // Fatal on purpose: operator[] on a const json doesn't check for a missing key, so a refusal
  // must end the test before "ok" is read.
  ASSERT_TRUE(replies[1].contains("ok")) << replies[1].dump();
  const json& head = replies[1]["ok"];
  EXPECT_EQ(head["document"]["total_cents"], 1300);
  EXPECT_EQ(head["document"]["payments"].size(), 4u);
  EXPECT_EQ(head["document"]["payments"][0]["tendered_cents"], 1000);
  auto db = shop.open();
  // The cash movement records what was kept, 300 in cash, and not the 1000 handed over. The
  // payment rows below keep the tendered figure, from which the change of 700 follows.
  EXPECT_EQ(*sqlite::query_text(db, "SELECT components||' '||mixed FROM cash_movements WHERE kind='sale'"),
            R"({"cash":300,"credit":400,"debit":200,"pix":400} 1)");
  EXPECT_EQ(*sqlite::query_text(db,
                                "SELECT group_concat(method||tendered_cents) FROM (SELECT * FROM local_payments "
                                "ORDER BY method)"),
            "cash1000,credit400,debit200,pix400");
}

// An operator who may sell but neither correct sales, keep orders nor read reports: the key of each
// action is tested before the commit sees the command.
TEST_F(PdvDriver, TheKeyFollowsTheAction) {
  const char* bia = "33333333-3333-4333-8333-333333333333";
  shop.add_operator(bia, "bia@loja.com", "senha-da-bia", "operator", {"sales.read", "sales.write"});
  json command = DriverStore::sale(sale, {{1, 1}}, {{"pix", 100, 100}});
  command["operator"] = bia;
  json quote_order = command;
  quote_order["operation"] = edit_op;
  quote_order["action"] = "quote_order";
  json unknown = quote_order;
  // An action with no known key is refused as invalid, not as a missing permission.
  unknown["action"] = "refund";
  json edit = quote_order;
  edit["action"] = "edit";
  edit["entity"] = sale;
  // Matches the revision the first request leaves, so the missing permission is the reason for
  // refusal and not a stale revision.
  edit["expected_revision"] = 1;
  auto result = run({DriverStore::commit(command).dump(), DriverStore::commit(quote_order).dump(),
                     DriverStore::commit(unknown).dump(), DriverStore::commit(edit).dump(),
                     request("pdv_audit", {{"store", driver_store}, {"entity", sale}}).dump(),
                     request("pdv_orders", {{"store", driver_store}}).dump(),
                     request("pdv_draft", {{"store", driver_store},
                                           {"key", "venda:1"},
                                           {"operator", driver_admin},
                                           {"document", "[]"},
                                           {"remove", false}})
                         .dump()},
                    DriverStore::sign_in("bia@loja.com", "senha-da-bia"));
  const auto replies = result.replies();
  EXPECT_EQ(replies[1]["ok"]["document"]["sale_operator_id"], bia);
  EXPECT_EQ(replies[2], err("Sem permissão: orders.manage"));
  EXPECT_EQ(replies[3], err("Ação inválida"));
  EXPECT_EQ(replies[4], err("Sem permissão: sales.edit"));
  EXPECT_EQ(replies[5], err("Sem permissão: reports.read"));
  EXPECT_EQ(replies[6], err("Sem permissão: orders.manage"));
  EXPECT_EQ(replies[7], err("Operador alterado durante salvamento"));
  // The rows of the one accepted sale. The third place is 0 because a plain sale puts its stock
  // row in local_stock_movements and none in pdv_stock_movements.
  EXPECT_EQ(footprint(), "1/1/0/1/1/1/1/1/2/1");
  EXPECT_EQ(count("pdv_drafts"), "0");
}

TEST_F(PdvDriver, WithoutAnOpenCashSessionASaleAsksForIt) {
  {
    // The inner block closes this connection before the driver starts and opens the same file.
    auto db = shop.open();
    db.exec("UPDATE cash_sessions SET status='closed'");
  }
  auto result = run({DriverStore::commit(DriverStore::sale(sale, {{1, 1}}, {{"pix", 100, 100}})).dump()});
  EXPECT_EQ(result.replies()[1], err("cash_closed"));
  EXPECT_EQ(count("pdv_operations"), "0");
}

}  // namespace
}  // namespace vexul::pdv_driver_test
