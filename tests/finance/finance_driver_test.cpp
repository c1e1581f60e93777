// The finance and card-fee commands end to end: requests through vexul-driver (the real
// assembly with the permission set, the dispatcher, the frame and the finance module) on a real
// store file, with the events each success emits.

#include "access/offline_access.h"
#include "access/terminal_queries.h"
#include "storage/establishment_storage.h"

#include "common/driver.h"
#include "common/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <filesystem>

namespace vexul::finance_driver_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::err;
using testing::ok;
using testing::request;

constexpr const char* store = "0f5c7a52-9a43-4c1e-8f5e-0c6d2b1a9e01";
constexpr const char* admin_id = "11111111-1111-4111-8111-111111111111";
constexpr const char* session_id = "a1111111-1111-4111-8111-111111111111";
// The cash movement and the card settlement in the last test must name this same sale, or the
// settlement has nothing to refer to.
constexpr const char* sale_id = "5a1e0001-0000-4000-8000-000000000001";

// Builds a UUID-shaped id from an eight-character prefix and a number: id("7a000000", 1) gives
// 7a000000-0000-4000-8000-000000000001. The buffer holds those 36 characters and the closing null;
// snprintf would cut a longer prefix's result short instead of overrunning it.
std::string id(const char* kind, int n) {
  char text[37];
  std::snprintf(text, sizeof text, "%s-0000-4000-8000-%012d", kind, n);
  return text;
}
std::string op(int n) { return id("0f000000", n); }

// A title that passes the record checks as it stands, so a test changes just the member it is
// about.
json title(std::int64_t amount = 10'000) {
  return {{"name", "Aluguel"},
          {"party", "Imobiliária"},
          {"amount_cents", amount},
          {"due_on", "2026-05-10"},
          {"status", "open"}};
}

// Only builds the request; nothing runs until it is given to run(). Expected and document are
// json, not typed values, so a test can send a document that is a bare string.
json commit(const std::string& operation, const std::string& action, const std::string& kind, const std::string& record,
            json expected, json document) {
  return request("finance_commit", {{"store", store},
                                    {"command",
                                     {{"operation", operation},
                                      {"action", action},
                                      {"kind", kind},
                                      {"id", record},
                                      {"expected", std::move(expected)},
                                      {"document", std::move(document)}}}});
}

// Each test gets its own temporary folder and store file. The tests prepare and inspect that file
// directly, while the commands go through the driver, so both sides must agree on the paths below.
class FinanceDriver : public ::testing::Test {
 protected:
  testing::TempDir dir;
  fs::path data = dir.path() / testing::identifier_folder;
  fs::path legacy = data / "vexul.sqlite3";
  // Read from the store in SetUp, and needed later wherever an event or a cash row names this
  // computer.
  std::string terminal;

  // Opens a new connection on each call. Tests use it to put rows in place before a run and to
  // read what the run left behind.
  sqlite::Connection db() { return establishment_storage::open_establishment_database(legacy, store); }

  // A bound store with its catalogue pulled and an administrator holding the finance rights, who
  // signs in offline.
  void SetUp() override {
    fs::create_directories(data);
    auto conn = db();
    // The installation id is read first because the binding below has to carry the same value; the
    // store is bound to this very computer.
    terminal = terminal_queries::read_installation_id(conn);
    conn.prepare("INSERT INTO terminal_bindings(establishment_id,terminal_id,name) VALUES(?1,?2,'Caixa Frente')")
        .bind_all(store, terminal)
        .run();
    conn.prepare("INSERT INTO catalog_state(establishment_id,last_completed_at) VALUES(?1,'2026-12-01T10:00:00.000Z')")
        .bind_all(store)
        .run();
    // Role, active flag and the two finance rights together let this user past the permission
    // checks, so the refusals in the tests come from the commands themselves.
    const json user = {{"name", "Ana"},
                       {"login", "ana"},
                       {"role", "admin"},
                       {"active", true},
                       {"permissions", {{"cash.manage", true}, {"settings.manage", true}, {"reports.read", true}}}};
    conn.prepare(
            "INSERT INTO operational_records(establishment_id,kind,id,revision,document) VALUES(?1,'user',?2,1,?3)")
        .bind_all(store, admin_id, user.dump())
        .run();
    // The time is set a minute back, so that it lies before the moment at which the driver signs
    // the operator in.
    conn.prepare("INSERT INTO operational_policy_state VALUES(?1,?2,?3)")
        .bind_all(store, admin_id, static_cast<std::int64_t>(std::time(nullptr)) - 60)
        .run();
    offline_access::save_operator_offline_password(conn, store, admin_id, "ana@loja.com", "senha-da-ana");
  }

  // Puts the sign-in in front of the given requests, so reply 0 belongs to it and the caller's
  // first request is answered at index 1. The list is taken by value, which leaves the caller's
  // copy unchanged.
  testing::DriverRun run(std::vector<json> requests) {
    requests.insert(
        requests.begin(),
        request("open_operator_offline", {{"store", store}, {"login", "ana@loja.com"}, {"secret", "senha-da-ana"}}));
    auto result = testing::run_driver(dir.path(), requests);
    EXPECT_EQ(result.process.exit_code, 0) << result.process.err;
    // One reply per request is what makes the index arithmetic in the tests valid.
    EXPECT_EQ(result.replies().size(), requests.size()) << result.process.out;
    EXPECT_TRUE(result.replies().at(0).contains("ok")) << result.process.out;
    return result;
  }
};

// Sends all refusals in one session and reads the book at the end, so anything that one of them
// left behind would show there.
TEST_F(FinanceDriver, RefusalsInStepOrderLeaveTheBookAsItWas) {
  const std::string t = id("7a000000", 1);
  const std::string account = id("ac000000", 1);
  const std::string supplier = id("5b000000", 1);
  {
    auto conn = db();
    // The rows with a barcode name this supplier. It has to exist, so that they fail on the code
    // and not on the supplier.
    conn.prepare("INSERT INTO ux_preferences VALUES(?1,?2,1,'{\"name\":\"Fornecedor\"}')")
        .bind_all(store, "supplier:" + supplier)
        .run();
  }
  // The amount is passed apart from the code because the two are compared: the code in bank
  // carries 12345 cents, and the row with 12346 is refused.
  const auto with_barcode = [&](const std::string& code, std::int64_t amount) {
    json document = title(amount);
    document["boleto_barcode"] = code;
    document["supplier_id"] = supplier;
    return document;
  };
  // Lays the changes over a copy of the base. A null replaces the value but keeps the key, which
  // is how the row on the name makes a required field empty.
  const auto document = [](json base, json changes) {
    for (auto it = changes.begin(); it != changes.end(); ++it) base[it.key()] = *it;
    return base;
  };
  // The account is never created. The two settle rows stop earlier, at the kind and at the missing
  // title.
  const json payment = {{"account_id", account}, {"amount_cents", 1'000}, {"discount_cents", 0}, {"interest_cents", 0},
                        {"fine_cents", 0},       {"date", "2026-05-02"},  {"method", "pix"}};
  // 44 digits: the fifth is the check digit and the tenth to nineteenth are the amount,
  // 0000012345. With weights 2 to 9 from the right over the other 43 digits the sum is 170; 170
  // mod 11 is 5 and 11 - 5 gives 6. The "bank digit" row puts 7 there. In the collection row the
  // check digit is the fourth: modulo 10 gives a sum of 33 and so 7, while the code has 8.
  const std::string bank = "12396100000000123450000000000000000000000000";
  // Each row fails the first check the row before it passed.
  const struct {
    const char* name;
    json request;
    const char* message;
  } cases[] = {
      {"operation", commit("x", "save", "payable", "y", 0, title()), "UUID inválido"},
      {"id", commit(op(2), "save", "payable", "y", 0, title()), "UUID inválido"},
      {"expected above 2^53 - 2", commit(op(2), "save", "payable", t, 9'007'199'254'740'991, title()),
       "Operação inválida"},
      {"expected below 0", commit(op(2), "save", "payable", t, -1, title()), "Operação inválida"},
      {"document above 3,000,000 bytes", commit(op(2), "save", "payable", t, 0, {{"x", std::string(3'000'000, 'x')}}),
       "Operação inválida"},
      {"action", commit(op(2), "delete", "payable", t, 0, title()), "Ação financeira inválida"},
      {"revision", commit(op(2), "save", "payable", t, 1, title()), "Revisão alterada; atualize o cadastro"},
      {"not an object", commit(op(2), "save", "payable", t, 0, "x"), "Cadastro financeiro inválido"},
      {"name before the kind", commit(op(2), "save", "invoice", t, 0, document(title(), {{"name", nullptr}})),
       "Campo obrigatório: name"},
      {"kind", commit(op(2), "save", "invoice", t, 0, title()), "Tipo financeiro inválido"},
      {"amount", commit(op(2), "save", "payable", t, 0, title(0)), "Valor deve ser maior que zero"},
      {"43 digits", commit(op(2), "save", "payable", t, 0, with_barcode(bank.substr(1), 12'345)),
       "Código de boleto inválido"},
      {"segment 8", commit(op(2), "save", "payable", t, 0, with_barcode("8867" + std::string(40, '0'), 12'345)),
       "Arrecadação não suportada"},
      {"collection digit",
       commit(op(2), "save", "payable", t, 0,
              with_barcode("8268"
                           "00000012345" +
                               std::string(29, '0'),
                           12'345)),
       "Dígito de arrecadação inválido"},
      {"bank digit", commit(op(2), "save", "payable", t, 0, with_barcode("12397" + bank.substr(5), 12'345)),
       "Dígito de boleto inválido"},
      {"the code's amount", commit(op(2), "save", "payable", t, 0, with_barcode(bank, 12'346)),
       "Valor difere do código de boleto"},
      {"due date",
       commit(op(2), "save", "payable", t, 0, document(with_barcode(bank, 12'345), {{"due_on", "2024-02-30"}})),
       "Data inválida"},
      {"settle: kind", commit(op(2), "settle", "account", account, 1, payment), "Título inválido"},
      {"settle: no title", commit(op(2), "settle", "payable", t, 1, payment), "Título não encontrado nesta loja"},
      {"reverse: no entry", commit(op(2), "reverse", "payable", op(9), 1, {{"reason", "x"}, {"date", "2026-05-02"}}),
       "Baixa original não encontrada"},
      {"transfer: the same account",
       commit(op(2), "transfer", "account", account, 1,
              {{"from_account", account}, {"to_account", account}, {"amount_cents", 1}, {"date", "2026-05-02"}}),
       "Selecione contas diferentes"},
      {"installments", commit(op(2), "save_batch", "payable", t, 0, {{"installments", json::array()}}),
       "Parcelamento inválido"},
  };
  std::vector<json> requests;
  for (const auto& c : cases) requests.push_back(c.request);
  // Sent last in the same run, so it reads the book after all the refusals.
  requests.push_back(request("finance_read", {{"store", store}}));
  const auto result = run(requests);
  const auto replies = result.replies();
  const auto events = result.events();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    // Shifted by one because reply 0 is the sign-in.
    EXPECT_EQ(replies[i + 1], err(cases[i].message));
    // A refused command must announce nothing, since listeners would reload for a change that did
    // not happen.
    EXPECT_TRUE(events[i + 1].empty());
  }
  const json book = replies.back()["ok"];
  EXPECT_EQ(book["audit"], json::array());
  EXPECT_EQ(book["records"], json::array());
  // The eleven keys, in byte order.
  std::vector<std::string> keys;
  for (auto it = book.begin(); it != book.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"audit", "can_edit", "card_settlements", "deleted_boletos", "entries", "records",
                                      "sales_receipts", "scope", "suppliers", "sync_error", "transport"}));
  // nlohmann::json sorts the keys of an object when it parses, so the order actually sent is
  // checked on the raw output.
  EXPECT_NE(result.process.out.find(R"({"ok":{"audit":[],"can_edit":true,"card_settlements":[],)"), std::string::npos);
}

// Follows one operation id through the driver: stored, replayed, refused with another amount, then
// refused from another computer and for another operator.
TEST_F(FinanceDriver, TheEventTheReplayAndAReusedOperation) {
  const std::string t = id("7a000000", 1);
  const json save = commit(op(1), "save", "payable", t, 0, title());
  json changed = save;
  // One cent more under the same operation id is enough to make it a different intent.
  changed["args"]["command"]["document"]["amount_cents"] = 10'001;
  const auto result = run({save, save, changed});
  const auto replies = result.replies();
  const auto events = result.events();
  EXPECT_EQ(replies[1], ok({{"duplicate", false}, {"operation", op(1)}, {"state", "pending"}}));
  EXPECT_EQ(replies[2], ok({{"duplicate", true}, {"operation", op(1)}, {"state", "pending"}}));
  EXPECT_EQ(replies[3], err("UUID reutilizado com conteúdo diferente"));
  EXPECT_EQ(events[1], std::vector<std::string>{"vexul-finance-changed"});
  // The replay emits the event as well, although it writes nothing. A caller that missed the first
  // answer and repeats the command still causes a refresh.
  EXPECT_EQ(events[2], std::vector<std::string>{"vexul-finance-changed"});
  EXPECT_TRUE(events[3].empty());

  auto conn = db();
  auto row = conn.prepare("SELECT event,sequence FROM finance_outbox");
  ASSERT_TRUE(row.step());
  const std::string event = row.column_text(0);
  EXPECT_EQ(row.column_int64(1), 1);
  // Three requests, one row: neither the replay nor the refused command added to the outbox.
  EXPECT_FALSE(row.step());
  const json parsed = json::parse(event);
  EXPECT_EQ(parsed.dump(), event);  // compact, keys in byte order at every level
  std::vector<std::string> members;
  for (auto it = parsed.begin(); it != parsed.end(); ++it) members.push_back(it.key());
  EXPECT_EQ(members, (std::vector<std::string>{"before", "captured_at", "intent", "operation", "protocol", "store"}));
  EXPECT_NE(event.find(R"("intent":{"command":{"action":"save","document":{"amount_cents":10000,)"), std::string::npos);
  // Picks up the text after the document, so that the rest of the command and the operator and
  // terminal around it are checked in one piece.
  EXPECT_NE(event.find(R"(},"expected":0,"id":")" + t + R"(","kind":"payable","operation":")" + op(1) +
                       R"("},"operator":")" + admin_id + R"(","terminal":")" + terminal + R"("})"),
            std::string::npos);

  // The same command from another computer, or by another operator, is no replay.
  const char* elsewhere = "7e770000-0000-4000-8000-000000000001";
  // Changes the installation and its binding together. With only one of them changed, the store
  // would be bound to a different computer than the one running.
  const auto move_to = [&](const std::string& installation) {
    conn.prepare("UPDATE installation_identity SET installation_id=?1").bind_all(installation).run();
    conn.prepare("UPDATE terminal_bindings SET terminal_id=?1").bind_all(installation).run();
  };
  move_to(elsewhere);
  EXPECT_EQ(run({save}).replies()[1], err("UUID reutilizado com conteúdo diferente"));
  // Back to the first computer, so that in the next attempt the operator is the only difference.
  move_to(terminal);
  const char* operator_2 = "22222222-2222-4222-8222-222222222222";
  // Copies the administrator's record under a new id and login. The rights stay the same, so the
  // refusal below cannot come from a missing permission.
  conn.prepare(
          "INSERT INTO operational_records(establishment_id,kind,id,revision,document) SELECT establishment_id,kind,"
          "?1,revision,json_set(document,'$.login','bia') FROM operational_records WHERE id=?2")
      .bind_all(operator_2, admin_id)
      .run();
  conn.prepare("INSERT INTO operational_policy_state VALUES(?1,?2,?3)")
      .bind_all(store, operator_2, static_cast<std::int64_t>(std::time(nullptr)) - 60)
      .run();
  offline_access::save_operator_offline_password(conn, store, operator_2, "bia@loja.com", "senha-da-bia");
  // Calls the driver directly because run() would sign in the first operator.
  auto other = testing::run_driver(
      dir.path(),
      {request("open_operator_offline", {{"store", store}, {"login", "bia@loja.com"}, {"secret", "senha-da-bia"}}),
       save});
  // Stops the test here if a reply is missing, since the lines below index into the list.
  ASSERT_EQ(other.replies().size(), 2u) << other.process.out;
  EXPECT_TRUE(other.replies()[0].contains("ok")) << other.process.out;
  EXPECT_EQ(other.replies()[1], err("UUID reutilizado com conteúdo diferente"));
}

// Covers a batch at its limit of sixty, then a card settlement sent twice and the reading that
// follows it.
TEST_F(FinanceDriver, SixtyInstallmentsAreOneEventAndTheCardFeesEmitTheirThreeEvents) {
  json installments = json::array();
  for (int i = 1; i <= 60; ++i) {
    json document = title(100);
    document["name"] = "Parcela " + std::to_string(i) + "/60";
    installments.push_back({{"id", id("7a000000", i)}, {"document", document}});
  }
  {
    auto conn = db();
    // The settlement needs a real sale behind it: an open cash session on this terminal, and in it
    // a sale movement with 5000 cents paid by debit.
    conn.prepare("INSERT INTO cash_sessions VALUES(?1,?2,?3,'open',1,'{}','')")
        .bind_all(store, session_id, terminal)
        .run();
    conn.prepare(
            "INSERT INTO cash_movements VALUES(?1,'m1',?2,'m1',?3,?4,'sale','2026-05-01T10:00:00Z','',"
            "'{\"debit\":5000}',?5,0)")
        .bind_all(store, session_id, terminal, admin_id, sale_id)
        .run();
  }
  // Method and gross amount match the movement above. The fee is not sent; it is derived as gross
  // less net, 5000 - 4850 = 150.
  const json settlement = {{"operation", op(70)},      {"sale", sale_id},    {"method", "debit"},
                           {"gross_cents", 5'000},     {"net_cents", 4'850}, {"received_on", "2026-05-02"},
                           {"reference", "Extrato 1"}, {"received", true},   {"deduction_confirmed", true}};
  const auto result =
      run({commit(op(1), "save_batch", "payable", id("7a000000", 1), 0, {{"installments", installments}}),
           request("card_fees_commit", {{"store", store}, {"command", settlement}}),
           request("card_fees_commit", {{"store", store}, {"command", settlement}}),
           request("card_fees_read", {{"store", store}})});
  const auto replies = result.replies();
  const auto events = result.events();
  EXPECT_EQ(replies[1], ok({{"duplicate", false}, {"operation", op(1)}, {"state", "pending"}}));
  auto conn = db();
  // One event for the whole batch; the next line finds the sixty records, each at revision 1.
  EXPECT_EQ(*sqlite::query_int64(conn, "SELECT count(*) FROM finance_outbox"), 1);
  EXPECT_EQ(*sqlite::query_int64(conn, "SELECT count(*) FROM finance_records WHERE revision=1"), 60);

  const std::vector<std::string> three = {"vexul-card-fees-changed", "vexul-cash-changed", "vexul-finance-changed"};
  EXPECT_EQ(replies[2], ok({{"fee_cents", 150}, {"id", op(70)}, {"state", "pending"}, {"transport", "not_enabled"}}));
  EXPECT_EQ(events[2], three);
  // The answer to a repeat is shorter: it carries the duplicate flag, without the fee or the
  // transport.
  EXPECT_EQ(replies[3], ok({{"duplicate", true}, {"id", op(70)}, {"state", "pending"}}));
  // As with finance_commit, the repeat emits the same events as the first time.
  EXPECT_EQ(events[3], three);
  // The sale, now settled, is no longer offered as a candidate; it appears among the rows with its
  // fee.
  EXPECT_EQ(replies[4]["ok"]["candidates"], json::array());
  EXPECT_EQ(replies[4]["ok"]["rows"][0]["fee_cents"], 150);
  // Reading changes nothing and so emits no event.
  EXPECT_TRUE(events[4].empty());
}

}  // namespace
}  // namespace vexul::finance_driver_test
