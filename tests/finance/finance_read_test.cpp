// The finance snapshot: its eleven keys, the orders of its lists, which deleted boletos an
// editor sees, the receipts of sales with their day, the suppliers and the sync state.

#include "finance/finance_read.h"

#include "finance/finance_fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace vexul::finance_read_test {
namespace {

using nlohmann::json;
using testing::account;
using testing::account_id;
using testing::failure_of;
using testing::op_id;
using testing::operator_1;
using testing::payable;
using testing::store_a;
using testing::title_id;
using testing::user_document;

// Reads the snapshot as the operator of the fixture's session. Tests fill the book in two ways:
// through save and commit, which also leave a row in the queue, or through put_record, which
// writes the table directly and leaves none.
class FinanceRead : public testing::FinanceFixture {
 protected:
  // Parsing forgets key order, spacing and the way numbers and escapes were written, so tests that
  // care about the exact bytes call text_read instead.
  json read() { return json::parse(text_read()); }
  std::string text_read() { return finance::read_finance(db, session_of()); }
  // Writes the document in the compact form of dump(). The overload below takes the text as it
  // stands, for documents that are not compact or that the reader must refuse.
  void put_record(const std::string& kind, const std::string& id, const json& document) {
    put_record(kind, id, document.dump());
  }
  // Goes past the checks of the save action, so a test can store a cancelled and deleted title at
  // once, or a text nested too deeply to read. The revision is fixed at 1, and the same kind and
  // id should be put once per test.
  void put_record(const std::string& kind, const std::string& id, const std::string& text) {
    db.prepare("INSERT INTO finance_records VALUES(?1,?2,?3,1,?4)").bind_all(store_a, kind, id, text).run();
  }
  // Reduces a list to "kind:id" in the order it came, so one comparison checks both which items
  // are there and how they are sorted.
  std::vector<std::string> ids(const json& items) {
    std::vector<std::string> out;
    for (const json& item : items) out.push_back(item["kind"].get<std::string>() + ":" + item["id"].get<std::string>());
    return out;
  }
};

TEST_F(FinanceRead, AnEmptyBookInItsCompactForm) {
  // Compared as text because the compact form itself is the point: keys in alphabetical order, no
  // spaces, empty lists written as [] and an absent error as null. With no row in
  // finance_sync_state the transport reads as pending and the scope as local.
  EXPECT_EQ(text_read(),
            R"({"audit":[],"can_edit":true,"card_settlements":[],"deleted_boletos":[],"entries":[],"records":[],)"
            R"("sales_receipts":[],"scope":"local_pending","suppliers":[],"sync_error":null,)"
            R"("transport":"pending_central"})");
}

TEST_F(FinanceRead, RecordsByKindAndIdWithWhatIsAllocated) {
  // Saved out of order on purpose of the check below: receivable before payable, and payable 3
  // before payable 1. A list in order of insertion would therefore fail.
  save("account", account_id(1), account());
  save("receivable", title_id(2), payable(5'000));
  save("payable", title_id(3), payable(5'000));
  save("payable", title_id(1), payable(5'000));
  save("category", testing::category_id(1), testing::category());
  // The one settlement, on payable 3 alone: 1,000 with no discount or charges, so the principal
  // allocated to the title is also 1,000.
  commit(op_id(1), "settle", "payable", title_id(3), 1,
         {{"account_id", account_id(1)},
          {"amount_cents", 1'000},
          {"discount_cents", 0},
          {"interest_cents", 0},
          {"fine_cents", 0},
          {"date", "2026-05-02"},
          {"method", "cash"}});
  // One snapshot serves every check below, so the lists are compared as parts of the same answer.
  const json snapshot = read();
  EXPECT_EQ(
      ids(snapshot["records"]),
      (std::vector<std::string>{"account:" + account_id(1), "category:" + testing::category_id(1),
                                "payable:" + title_id(1), "payable:" + title_id(3), "receivable:" + title_id(2)}));
  // Index 3 is payable 3 in the sorted list. Its revision is 2 because the settlement raised it
  // from 1, while the account at index 0 has nothing allocated to it even though the money went
  // through it.
  EXPECT_EQ(snapshot["records"][3]["allocated_cents"], 1'000);
  EXPECT_EQ(snapshot["records"][3]["revision"], 2);
  EXPECT_EQ(snapshot["records"][0]["allocated_cents"], 0);
  ASSERT_EQ(snapshot["entries"].size(), 1u);
  // The entry's own amount is -1,000, since paying a payable takes money out, while the document
  // inside keeps the 1,000 that was sent. The entry id equals the operation id, and `reverses` is
  // null for an entry that reverses nothing.
  EXPECT_EQ(snapshot["entries"][0], (json{{"account_id", account_id(1)},
                                          {"amount_cents", -1'000},
                                          {"date", "2026-05-02"},
                                          {"document",
                                           {{"account_id", account_id(1)},
                                            {"amount_cents", 1'000},
                                            {"date", "2026-05-02"},
                                            {"discount_cents", 0},
                                            {"fine_cents", 0},
                                            {"interest_cents", 0},
                                            {"method", "cash"}}},
                                          {"id", op_id(1)},
                                          {"operation", op_id(1)},
                                          {"principal_cents", 1'000},
                                          {"reverses", nullptr},
                                          {"title_id", title_id(3)},
                                          {"title_kind", "payable"}}));
  // The queue's history, newest first.
  ASSERT_EQ(snapshot["audit"].size(), 6u);
  // Five saves and one settlement make the six rows. The settlement was committed last and comes
  // first, though its operation id is lower than the 1001 to 1005 of the saves, so the order is
  // not that of the ids.
  EXPECT_EQ(snapshot["audit"][0]["operation"], op_id(1));
  EXPECT_EQ(snapshot["audit"][0]["state"], "pending");
  // A command not yet sent has no error, and the snapshot says so with null, not with an empty
  // text.
  EXPECT_EQ(snapshot["audit"][0]["error"], nullptr);
  EXPECT_EQ(snapshot["audit"][0]["event"]["protocol"], "finance_local_patch29");
}

TEST_F(FinanceRead, DeletedBoletosShowOnlyToAnEditorWhileThereIsSomethingToRestore) {
  // Both marks together are what hides a payable from the records; the rows below vary one
  // condition at a time around this document.
  const json cancelled = payable(100, {{"status", "cancelled"}, {"deleted", true}});
  // The barcode is what can be restored, so this is the one title that reaches deleted_boletos.
  put_record("payable", title_id(1), testing::with(cancelled, {{"boleto_barcode", testing::barcode_12345}}));
  // A line of blanks counts as no boleto. This title is in neither list: it is cancelled and
  // deleted, so it is no record, and it has nothing to restore.
  put_record("payable", title_id(2), testing::with(cancelled, {{"boleto_line", "   "}}));
  put_record("payable", title_id(3), payable(100, {{"deleted", true}}));                        // open: stays a record
  put_record("payable", title_id(4), payable(100, {{"status", "cancelled"}, {"deleted", 1}}));  // not a boolean
  // The same document under the receivable kind stays an ordinary record, as the rule concerns
  // payables only.
  put_record("receivable", title_id(5), cancelled);
  json snapshot = read();
  EXPECT_EQ(ids(snapshot["deleted_boletos"]), (std::vector<std::string>{"payable:" + title_id(1)}));
  // Titles 3, 4 and 5 each fail one condition of the rule: one is open, one has a deleted mark of
  // 1 instead of true, one is a receivable.
  EXPECT_EQ(ids(snapshot["records"]), (std::vector<std::string>{"payable:" + title_id(3), "payable:" + title_id(4),
                                                                "receivable:" + title_id(5)}));
  EXPECT_EQ(snapshot["deleted_boletos"][0]["allocated_cents"], 0);

  // Takes settings.manage away and keeps the other two rights, so the read itself is still allowed
  // but editing is not.
  put_user(operator_1, user_document("admin", {"reports.read", "cash.manage"}));
  snapshot = read();
  EXPECT_FALSE(snapshot["can_edit"].get<bool>());
  // The list is emptied, not left out, so its key is there for every reader.
  EXPECT_EQ(snapshot["deleted_boletos"], json::array());
  // The hidden boleto does not fall back into the records for a reader who may not edit; the same
  // three remain.
  EXPECT_EQ(snapshot["records"].size(), 3u);
}

TEST_F(FinanceRead, ReceiptsSuppliersAndTheSyncState) {
  // The movements below name session s1 and this terminal, so the session is put in place first.
  db.exec("INSERT INTO cash_sessions VALUES('" + std::string(store_a) + "','s1','" + terminal + "','open',1,'{}','')");
  // Three forms of a sale: a full time with readable components, a bare day with text that is not
  // JSON, and an empty time with an empty object.
  const char* movements[][3] = {
      {"m1", "2026-05-01T10:00:00Z", R"({"pix":500})"}, {"m2", "2026-05-01", "not json"}, {"m3", "", "{}"}};
  for (const auto& m : movements) {
    // Parameter 2, the movement's id, fills two columns. The time and the components are bound as
    // they stand, so the unreadable text reaches the table unchanged.
    db.prepare("INSERT INTO cash_movements VALUES(?1,?2,'s1',?2,?3,?4,'sale',?5,'',?6,'sale',0)")
        .bind_all(store_a, m[0], terminal, operator_1, m[1], m[2])
        .run();
  }
  // The first key has its prefix in capitals and still counts as a supplier, while brand:x does
  // not. One supplier has the text "yes" as its deleted mark and the other a true; each lacks one
  // of name and tax_id.
  db.exec("INSERT INTO ux_preferences VALUES('" + std::string(store_a) +
          "','SUPPLIER:b',1,'{\"name\":\"Beta\",\"deleted\":\"yes\"}'),('" + store_a +
          "','supplier:a',1,'{\"tax_id\":\"9\",\"deleted\":true}'),('" + store_a + "','brand:x',1,'{}')");
  // An active state together with an error, to show that the error does not turn the shared
  // transport off.
  db.exec("INSERT INTO finance_sync_state VALUES('" + std::string(store_a) + "',4,1,'finance_server_not_deployed')");
  const json snapshot = read();
  // The receipts follow the stored time as text: the empty one first, then "2026-05-01", then
  // "2026-05-01T10:00:00Z", which begins with the same ten characters and is longer. The date
  // shown is cut to the day. Components that cannot be read become null and do not refuse the
  // read.
  EXPECT_EQ(snapshot["sales_receipts"],
            (json::array({{{"components", json::object()}, {"confirmed", true}, {"date", ""}},
                          {{"components", nullptr}, {"confirmed", true}, {"date", "2026-05-01"}},
                          {{"components", {{"pix", 500}}}, {"confirmed", true}, {"date", "2026-05-01"}}})));
  // The prefix is gone from the ids, and b comes before a, which agrees with the byte order of the
  // keys, where capital S sorts ahead of small s. Only a true boolean marks a supplier as deleted,
  // so "yes" gives false, and members not stored come out as null.
  EXPECT_EQ(snapshot["suppliers"],
            (json::array({{{"deleted", false}, {"id", "b"}, {"name", "Beta"}, {"tax_id", nullptr}},
                          {{"deleted", true}, {"id", "a"}, {"name", nullptr}, {"tax_id", "9"}}})));
  // Transport and scope both change with the active state, and the stored error is passed on as it
  // was written.
  EXPECT_EQ(snapshot["transport"], "shared_authenticated");
  EXPECT_EQ(snapshot["scope"], "establishment");
  EXPECT_EQ(snapshot["sync_error"], "finance_server_not_deployed");

  // The row stays and only its active mark falls, so it is the mark that decides the transport and
  // not the presence of a row.
  db.exec("UPDATE finance_sync_state SET active=0,last_error=NULL");
  EXPECT_EQ(read()["transport"], "pending_central");
  // A supplier's document is treated more strictly than a sale's components: text that cannot be
  // parsed refuses the whole snapshot instead of giving nulls.
  db.exec("UPDATE ux_preferences SET document='x{' WHERE pref_key='supplier:a'");
  EXPECT_EQ(failure_of([&] { read(); }), "Fornecedor inválido");
}

// finance_read's answer for the book below, the terminal's id written {terminal}.
const std::string every_shape_answer =
    R"j({"audit":[{"error":"Recusado: \"limite\"\t\u0001","event":{"operation":"x"},)j"
    R"j("operation":"0f000000-0000-4000-8000-000000000022","state":"error"},)j"
    R"j({"error":null,"event":{"a":[-0.0,-0.5,0,-1],"z":1,"é":2},"operation":"0f000000-0000-4000-8000-000000000021",)j"
    R"j("state":"synced"},{"error":"Recusado: \"limite\"\t\u0001","event":{"operation":"x"},)j"
    R"j("operation":"0f000000-0000-4000-8000-000000000020","state":"error"},)j"
    R"j({"error":"Recusado: \"limite\"\t\u0001","event":-0.0,"operation":"0f000000-0000-4000-8000-000000000019",)j"
    R"j("state":"error"},{"error":null,"event":{"operation":"x"},"operation":"0f000000-0000-4000-8000-000000000018",)j"
    R"j("state":"synced"},{"error":"Recusado: \"limite\"\t\u0001","event":[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[)j"
    R"j([[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]])j"
    R"j(]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]])j"
    R"j(]]]]]]]]]]]]]]]]],"operation":"0f000000-0000-4000-8000-000000000017",)j"
    R"j("state":"error"},{"error":"Recusado: \"limite\"\t\u0001","event":{"operation":"x"},)j"
    R"j("operation":"0f000000-0000-4000-8000-000000000016","state":"error"},)j"
    R"j({"error":null,"event":{"big":18446744073709551615,"bigger":1.8446744073709552e+19,"low":-9223372036854775808,)j"
    R"j("lower":-9.223372036854776e+18},"operation":"0f000000-0000-4000-8000-000000000015",)j"
    R"j("state":"synced"},{"error":"Recusado: \"limite\"\t\u0001","event":{"operation":"x"},)j"
    R"j("operation":"0f000000-0000-4000-8000-000000000014","state":"error"},)j"
    R"j({"error":"Recusado: \"limite\"\t\u0001","event":{"exp":100.0,"half":1.5,"k":2,"neg":-0.0,"small":-0.0025,)j"
    R"j("zero":-0.0},"operation":"0f000000-0000-4000-8000-000000000013",)j"
    R"j("state":"error"},{"error":null,"event":{"operation":"x"},"operation":"0f000000-0000-4000-8000-000000000012",)j"
    R"j("state":"synced"},{"error":"Recusado: \"limite\"\t\u0001","event":{"a":[true,false,null],"b":1,"c":{"y":-7,)j"
    R"j("z":"x"}},"operation":"0f000000-0000-4000-8000-000000000011",)j"
    R"j("state":"error"},{"error":null,"event":{"before":{"active":true,"name":"Banco do Brasil","opening_cents":0},)j"
    R"j("captured_at":"2026-05-01T12:00:00Z","intent":{"command":{"action":"transfer","document":{"amount_cents":2500,)j"
    R"j("date":"2026-05-04","from_account":"ac000000-0000-4000-8000-000000000001","to_account":"ac000000-0000-4000-8000-000000000002"},)j"
    R"j("expected":1,"id":"ac000000-0000-4000-8000-000000000001","kind":"account","operation":"0f000000-0000-4000-8000-000000000004"},)j"
    R"j("operator":"11111111-1111-4111-8111-111111111111","terminal":"{terminal}"},"operation":"0f000000-0000-4000-8000-000000000004",)j"
    R"j("protocol":"finance_local_patch29","store":"0f5c7a52-9a43-4c1e-8f5e-0c6d2b1a9e01"},)j"
    R"j("operation":"0f000000-0000-4000-8000-000000000004","state":"pending"},)j"
    R"j({"error":null,"event":{"before":null,"captured_at":"2026-05-01T12:00:00Z","intent":{"command":{"action":"reverse",)j"
    R"j("document":{"date":"2026-05-03","reason":"Lançado em dobro"},"expected":2,"id":"0f000000-0000-4000-8000-000000000001",)j"
    R"j("kind":"payable","operation":"0f000000-0000-4000-8000-000000000003"},"operator":"11111111-1111-4111-8111-111111111111",)j"
    R"j("terminal":"{terminal}"},"operation":"0f000000-0000-4000-8000-000000000003","protocol":"finance_local_patch29",)j"
    R"j("store":"0f5c7a52-9a43-4c1e-8f5e-0c6d2b1a9e01"},"operation":"0f000000-0000-4000-8000-000000000003",)j"
    R"j("state":"pending"},{"error":null,"event":{"before":{"amount_cents":5000,"due_on":"2026-05-10","name":"Aluguel",)j"
    R"j("party":"Cliente Ñandú","status":"open"},"captured_at":"2026-05-01T12:00:00Z","intent":{"command":{"action":"settle",)j"
    R"j("document":{"account_id":"ac000000-0000-4000-8000-000000000001","amount_cents":1000,"date":"2026-05-02",)j"
    R"j("discount_cents":50,"fine_cents":10,"interest_cents":20,"method":"cash","notes":"baixa parcial"},"expected":1,)j"
    R"j("id":"7a000000-0000-4000-8000-000000000002","kind":"receivable","operation":"0f000000-0000-4000-8000-000000000002"},)j"
    R"j("operator":"11111111-1111-4111-8111-111111111111","terminal":"{terminal}"},"operation":"0f000000-0000-4000-8000-000000000002",)j"
    R"j("protocol":"finance_local_patch29","store":"0f5c7a52-9a43-4c1e-8f5e-0c6d2b1a9e01"},)j"
    R"j("operation":"0f000000-0000-4000-8000-000000000002","state":"pending"},)j"
    R"j({"error":null,"event":{"before":{"amount_cents":12345,"due_on":"2026-05-10","name":"Aluguel","notes":"Água e \"luz\"\n2º andar",)j"
    R"j("party":"Imobiliária","status":"open"},"captured_at":"2026-05-01T12:00:00Z","intent":{"command":{"action":"settle",)j"
    R"j("document":{"account_id":"ac000000-0000-4000-8000-000000000001","amount_cents":1000,"date":"2026-05-02",)j"
    R"j("discount_cents":50,"fine_cents":10,"interest_cents":20,"method":"pix","notes":"baixa parcial"},"expected":1,)j"
    R"j("id":"7a000000-0000-4000-8000-000000000001","kind":"payable","operation":"0f000000-0000-4000-8000-000000000001"},)j"
    R"j("operator":"11111111-1111-4111-8111-111111111111","terminal":"{terminal}"},"operation":"0f000000-0000-4000-8000-000000000001",)j"
    R"j("protocol":"finance_local_patch29","store":"0f5c7a52-9a43-4c1e-8f5e-0c6d2b1a9e01"},)j"
    R"j("operation":"0f000000-0000-4000-8000-000000000001","state":"pending"},)j"
    R"j({"error":null,"event":{"before":null,"captured_at":"2026-05-01T12:00:00Z","intent":{"command":{"action":"save",)j"
    R"j("document":{"amount_cents":5000,"due_on":"2026-05-10","name":"Aluguel","party":"Cliente Ñandú","status":"open"},)j"
    R"j("expected":0,"id":"7a000000-0000-4000-8000-000000000002","kind":"receivable","operation":"0f000000-0000-4000-8000-000000001005"},)j"
    R"j("operator":"11111111-1111-4111-8111-111111111111","terminal":"{terminal}"},"operation":"0f000000-0000-4000-8000-000000001005",)j"
    R"j("protocol":"finance_local_patch29","store":"0f5c7a52-9a43-4c1e-8f5e-0c6d2b1a9e01"},)j"
    R"j("operation":"0f000000-0000-4000-8000-000000001005","state":"pending"},)j"
    R"j({"error":null,"event":{"before":null,"captured_at":"2026-05-01T12:00:00Z","intent":{"command":{"action":"save",)j"
    R"j("document":{"amount_cents":12345,"due_on":"2026-05-10","name":"Aluguel","notes":"Água e \"luz\"\n2º andar",)j"
    R"j("party":"Imobiliária","status":"open"},"expected":0,"id":"7a000000-0000-4000-8000-000000000001","kind":"payable",)j"
    R"j("operation":"0f000000-0000-4000-8000-000000001004"},"operator":"11111111-1111-4111-8111-111111111111",)j"
    R"j("terminal":"{terminal}"},"operation":"0f000000-0000-4000-8000-000000001004","protocol":"finance_local_patch29",)j"
    R"j("store":"0f5c7a52-9a43-4c1e-8f5e-0c6d2b1a9e01"},"operation":"0f000000-0000-4000-8000-000000001004",)j"
    R"j("state":"pending"},{"error":null,"event":{"before":null,"captured_at":"2026-05-01T12:00:00Z","intent":{"command":{"action":"save",)j"
    R"j("document":{"active":true,"direction":"variable","name":"Despesas fixas"},"expected":0,"id":"ca000000-0000-4000-8000-000000000001",)j"
    R"j("kind":"category","operation":"0f000000-0000-4000-8000-000000001003"},"operator":"11111111-1111-4111-8111-111111111111",)j"
    R"j("terminal":"{terminal}"},"operation":"0f000000-0000-4000-8000-000000001003","protocol":"finance_local_patch29",)j"
    R"j("store":"0f5c7a52-9a43-4c1e-8f5e-0c6d2b1a9e01"},"operation":"0f000000-0000-4000-8000-000000001003",)j"
    R"j("state":"pending"},{"error":null,"event":{"before":null,"captured_at":"2026-05-01T12:00:00Z","intent":{"command":{"action":"save",)j"
    R"j("document":{"active":true,"name":"Banco do Brasil","opening_cents":-250},"expected":0,"id":"ac000000-0000-4000-8000-000000000002",)j"
    R"j("kind":"account","operation":"0f000000-0000-4000-8000-000000001002"},"operator":"11111111-1111-4111-8111-111111111111",)j"
    R"j("terminal":"{terminal}"},"operation":"0f000000-0000-4000-8000-000000001002","protocol":"finance_local_patch29",)j"
    R"j("store":"0f5c7a52-9a43-4c1e-8f5e-0c6d2b1a9e01"},"operation":"0f000000-0000-4000-8000-000000001002",)j"
    R"j("state":"pending"},{"error":null,"event":{"before":null,"captured_at":"2026-05-01T12:00:00Z","intent":{"command":{"action":"save",)j"
    R"j("document":{"active":true,"name":"Banco do Brasil","opening_cents":0},"expected":0,"id":"ac000000-0000-4000-8000-000000000001",)j"
    R"j("kind":"account","operation":"0f000000-0000-4000-8000-000000001001"},"operator":"11111111-1111-4111-8111-111111111111",)j"
    R"j("terminal":"{terminal}"},"operation":"0f000000-0000-4000-8000-000000001001","protocol":"finance_local_patch29",)j"
    R"j("store":"0f5c7a52-9a43-4c1e-8f5e-0c6d2b1a9e01"},"operation":"0f000000-0000-4000-8000-000000001001",)j"
    R"j("state":"pending"}],"can_edit":true,"card_settlements":[{"captured_at":"2026-05-03T09:00:00Z",)j"
    R"j("captured_terminal":"{terminal}","fee_cents":30,"gross_cents":1000,)j"
    R"j("id":"c1","method":"debit","net_cents":970,"operator":"11111111-1111-4111-8111-111111111111",)j"
    R"j("provider":"","received_on":"2026-05-03","reference":"Extrato",)j"
    R"j("sale":"m1","session":"s1","terminal":"{terminal}"}],"deleted_boletos":[{"allocated_cents":0,)j"
    R"j("document":{"amount_cents":12345,"boleto_barcode":"12396100000000123450000000000000000000000000","deleted":true,)j"
    R"j("due_on":"2026-05-10","name":"Aluguel","party":"Imobiliária","status":"cancelled"},)j"
    R"j("id":"7a000000-0000-4000-8000-000000000003","kind":"payable",)j"
    R"j("revision":1}],"entries":[{"account_id":"ac000000-0000-4000-8000-000000000001",)j"
    R"j("amount_cents":-1000,"date":"2026-05-02","document":{"account_id":"ac000000-0000-4000-8000-000000000001",)j"
    R"j("amount_cents":1000,"date":"2026-05-02","discount_cents":50,"fine_cents":10,"interest_cents":20,"method":"pix",)j"
    R"j("notes":"baixa parcial"},"id":"0f000000-0000-4000-8000-000000000001",)j"
    R"j("operation":"0f000000-0000-4000-8000-000000000001","principal_cents":1020,)j"
    R"j("reverses":null,"title_id":"7a000000-0000-4000-8000-000000000001",)j"
    R"j("title_kind":"payable"},{"account_id":"ac000000-0000-4000-8000-000000000001",)j"
    R"j("amount_cents":1000,"date":"2026-05-02","document":{"account_id":"ac000000-0000-4000-8000-000000000001",)j"
    R"j("amount_cents":1000,"date":"2026-05-02","discount_cents":50,"fine_cents":10,"interest_cents":20,"method":"cash",)j"
    R"j("notes":"baixa parcial"},"id":"0f000000-0000-4000-8000-000000000002",)j"
    R"j("operation":"0f000000-0000-4000-8000-000000000002","principal_cents":1020,)j"
    R"j("reverses":null,"title_id":"7a000000-0000-4000-8000-000000000002",)j"
    R"j("title_kind":"receivable"},{"account_id":"ac000000-0000-4000-8000-000000000001",)j"
    R"j("amount_cents":1000,"date":"2026-05-03","document":{"original":{"account_id":"ac000000-0000-4000-8000-000000000001",)j"
    R"j("amount_cents":1000,"date":"2026-05-02","discount_cents":50,"fine_cents":10,"interest_cents":20,"method":"pix",)j"
    R"j("notes":"baixa parcial"},"reason":"Lançado em dobro"},"id":"0f000000-0000-4000-8000-000000000003",)j"
    R"j("operation":"0f000000-0000-4000-8000-000000000003","principal_cents":-1020,)j"
    R"j("reverses":"0f000000-0000-4000-8000-000000000001","title_id":"7a000000-0000-4000-8000-000000000001",)j"
    R"j("title_kind":"payable"},{"account_id":"ac000000-0000-4000-8000-000000000001",)j"
    R"j("amount_cents":-2500,"date":"2026-05-04","document":{"amount_cents":2500,"date":"2026-05-04","from_account":"ac000000-0000-4000-8000-000000000001",)j"
    R"j("to_account":"ac000000-0000-4000-8000-000000000002"},"id":"60ad4c60-4b5d-53ae-b493-e3571aedcf4c",)j"
    R"j("operation":"0f000000-0000-4000-8000-000000000004","principal_cents":0,)j"
    R"j("reverses":null,"title_id":null,"title_kind":null},{"account_id":"ac000000-0000-4000-8000-000000000002",)j"
    R"j("amount_cents":2500,"date":"2026-05-04","document":{"amount_cents":2500,"date":"2026-05-04","from_account":"ac000000-0000-4000-8000-000000000001",)j"
    R"j("to_account":"ac000000-0000-4000-8000-000000000002"},"id":"a956b702-42c4-5275-8587-494b424880ec",)j"
    R"j("operation":"0f000000-0000-4000-8000-000000000004","principal_cents":0,)j"
    R"j("reverses":null,"title_id":null,"title_kind":null},{"account_id":"ac000000-0000-4000-8000-000000000001",)j"
    R"j("amount_cents":11,"date":"2026-05-09","document":{"a":[true,false,null],"b":1,"c":{"y":-7,"z":"x"}},)j"
    R"j("id":"0f000000-0000-4000-8000-000000000011","operation":"0f000000-0000-4000-8000-000000000011",)j"
    R"j("principal_cents":-11,"reverses":null,"title_id":"7a000000-0000-4000-8000-000000000001",)j"
    R"j("title_kind":"payable"},{"account_id":"ac000000-0000-4000-8000-000000000001",)j"
    R"j("amount_cents":12,"date":"2026-05-09","document":{"amount_cents":100,"notes":"com espaço"},)j"
    R"j("id":"0f000000-0000-4000-8000-000000000012\"\\\u0002","operation":"0f000000-0000-4000-8000-000000000012",)j"
    R"j("principal_cents":-12,"reverses":null,"title_id":"7a000000-0000-4000-8000-000000000001",)j"
    R"j("title_kind":"receivable"},{"account_id":"ac000000-0000-4000-8000-000000000002",)j"
    R"j("amount_cents":13,"date":"2026-05-09","document":{"exp":100.0,"half":1.5,"k":2,"neg":-0.0,"small":-0.0025,)j"
    R"j("zero":-0.0},"id":"0f000000-0000-4000-8000-000000000013","operation":"0f000000-0000-4000-8000-000000000013",)j"
    R"j("principal_cents":-13,"reverses":null,"title_id":"7a000000-0000-4000-8000-000000000001",)j"
    R"j("title_kind":"payable"},{"account_id":"ac000000-0000-4000-8000-000000000001",)j"
    "\"amount_cents\":14,\"date\":\"2026-05-09\",\"document\":{\"del\":\"\x7f"
    "\",\"emoji\":\"😀\",\"esc\":\"a/bé\\\"\\\\\\b\\f\\n\\r\\t\\u0001\\u001f\"},"
    R"j("id":"0f000000-0000-4000-8000-000000000014","operation":"0f000000-0000-4000-8000-000000000014",)j"
    R"j("principal_cents":-14,"reverses":null,"title_id":"7a000000-0000-4000-8000-000000000001",)j"
    R"j("title_kind":"receivable"},{"account_id":"ac000000-0000-4000-8000-000000000001",)j"
    R"j("amount_cents":15,"date":"2026-05-09","document":{"big":18446744073709551615,"bigger":1.8446744073709552e+19,)j"
    R"j("low":-9223372036854775808,"lower":-9.223372036854776e+18},"id":"0f000000-0000-4000-8000-000000000015",)j"
    R"j("operation":"0f000000-0000-4000-8000-000000000015","principal_cents":-15,)j"
    R"j("reverses":null,"title_id":"7a000000-0000-4000-8000-000000000001",)j"
    R"j("title_kind":"payable"},{"account_id":"ac000000-0000-4000-8000-000000000001",)j"
    R"j("amount_cents":16,"date":"2026-05-09","document":null,"id":"0f000000-0000-4000-8000-000000000016",)j"
    R"j("operation":"0f000000-0000-4000-8000-000000000016","principal_cents":-16,)j"
    R"j("reverses":null,"title_id":"7a000000-0000-4000-8000-000000000001",)j"
    R"j("title_kind":"receivable"},{"account_id":"ac000000-0000-4000-8000-000000000001",)j"
    R"j("amount_cents":17,"date":"2026-05-09","document":[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[)j"
    R"j([[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]])j"
    R"j(]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]])j"
    R"j(,"id":"0f000000-0000-4000-8000-000000000017","operation":"0f000000-0000-4000-8000-000000000017",)j"
    R"j("principal_cents":-17,"reverses":null,"title_id":"7a000000-0000-4000-8000-000000000001",)j"
    R"j("title_kind":"payable"},{"account_id":"ac000000-0000-4000-8000-000000000001",)j"
    R"j("amount_cents":18,"date":"2026-05-09","document":"só texto","id":"0f000000-0000-4000-8000-000000000018",)j"
    R"j("operation":"0f000000-0000-4000-8000-000000000018","principal_cents":-18,)j"
    R"j("reverses":null,"title_id":"7a000000-0000-4000-8000-000000000001",)j"
    R"j("title_kind":"receivable"},{"account_id":"ac000000-0000-4000-8000-000000000001",)j"
    R"j("amount_cents":19,"date":"2026-05-09","document":-0.0,"id":"0f000000-0000-4000-8000-000000000019",)j"
    R"j("operation":"0f000000-0000-4000-8000-000000000019","principal_cents":-19,)j"
    R"j("reverses":null,"title_id":"7a000000-0000-4000-8000-000000000001",)j"
    R"j("title_kind":"payable"},{"account_id":"ac000000-0000-4000-8000-000000000001",)j"
    R"j("amount_cents":20,"date":"2026-05-09","document":[],"id":"0f000000-0000-4000-8000-000000000020",)j"
    R"j("operation":"0f000000-0000-4000-8000-000000000020","principal_cents":-20,)j"
    R"j("reverses":null,"title_id":"7a000000-0000-4000-8000-000000000001",)j"
    R"j("title_kind":"receivable"},{"account_id":"ac000000-0000-4000-8000-000000000001",)j"
    R"j("amount_cents":21,"date":"2026-05-09","document":{"a":[-0.0,-0.5,0,-1],"z":1,"é":2},)j"
    R"j("id":"0f000000-0000-4000-8000-000000000021","operation":"0f000000-0000-4000-8000-000000000021",)j"
    R"j("principal_cents":-21,"reverses":null,"title_id":"7a000000-0000-4000-8000-000000000001",)j"
    R"j("title_kind":"payable"},{"account_id":"ac000000-0000-4000-8000-000000000001",)j"
    R"j("amount_cents":22,"date":"2026-05-09","document":{"a":"b","ab":"c","z":{},"é":[]},)j"
    R"j("id":"0f000000-0000-4000-8000-000000000022","operation":"0f000000-0000-4000-8000-000000000022",)j"
    R"j("principal_cents":-22,"reverses":null,"title_id":"7a000000-0000-4000-8000-000000000001",)j"
    R"j("title_kind":"receivable"}],"records":[{"allocated_cents":0,"document":{"active":true,"name":"Banco do Brasil",)j"
    R"j("opening_cents":0},"id":"ac000000-0000-4000-8000-000000000001",)j"
    R"j("kind":"account","revision":1},{"allocated_cents":0,"document":{"active":true,"name":"Banco do Brasil",)j"
    R"j("opening_cents":-250},"id":"ac000000-0000-4000-8000-000000000002",)j"
    R"j("kind":"account","revision":1},{"allocated_cents":0,"document":{"active":true,"direction":"variable",)j"
    R"j("name":"Despesas fixas"},"id":"ca000000-0000-4000-8000-000000000001",)j"
    R"j("kind":"category","revision":1},{"allocated_cents":-96,"document":{"amount_cents":12345,"due_on":"2026-05-10",)j"
    R"j("name":"Aluguel","notes":"Água e \"luz\"\n2º andar","party":"Imobiliária","status":"open"},)j"
    R"j("id":"7a000000-0000-4000-8000-000000000001","kind":"payable",)j"
    R"j("revision":3},{"allocated_cents":0,"document":{"amount_cents":-0.0,"name":"Gás","status":"open"},)j"
    R"j("id":"7a000000-0000-4000-8000-000000000005","kind":"payable",)j"
    R"j("revision":1},{"allocated_cents":1020,"document":{"amount_cents":5000,"due_on":"2026-05-10","name":"Aluguel",)j"
    R"j("party":"Cliente Ñandú","status":"open"},"id":"7a000000-0000-4000-8000-000000000002",)j"
    R"j("kind":"receivable","revision":2}],"sales_receipts":[{"components":{"debit":-0.0,"pix":500},)j"
    R"j("confirmed":true,"date":"2026-05-01"},{"components":{"credit":2500},)j"
    R"j("confirmed":true,"date":"2026-05-02"}],"scope":"establishment",)j"
    R"j("suppliers":[{"deleted":false,"id":"5b000000-0000-4000-8000-000000000001",)j"
    R"j("name":"Fornecedor 1","tax_id":"123"},{"deleted":true,"id":"5b000000-0000-4000-8000-000000000002",)j"
    R"j("name":"Fornecedor 2","tax_id":"123"}],"sync_error":"finance_server_not_deployed",)j"
    R"j("transport":"shared_authenticated"})j";

// The whole answer of a book holding every shape the snapshot meets, byte for byte: records of
// each kind, settlements, a reversal, a transfer, a deleted boleto, stored documents in forms
// other than the compact one (spaces, keys out of order or repeated, -0, fractions, exponents,
// escapes, numbers past 64 bits, nesting past the readers' budget),
// text columns needing escapes, the queue's states, receipts of sales, a card settlement,
// suppliers and the sync state.
TEST_F(FinanceRead, TheWholeAnswerOfABookOfEveryShape) {
  // These five saves take operations 1001 to 1005, which appear at the end of the expected audit.
  // Adding, removing or reordering a save changes the ids in every_shape_answer.
  save("account", account_id(1), account());
  save("account", account_id(2), account(true, -250));
  save("category", testing::category_id(1), testing::category("variable"));
  // Accents, quotes and a line break in one text: the answer must leave the accents as UTF-8 and
  // escape the quotes and the break.
  save("payable", title_id(1), payable(12'345, {{"notes", "Água e \"luz\"\n2º andar"}}));
  save("receivable", title_id(2), payable(5'000, {{"party", "Cliente Ñandú"}}));
  // Put directly, so it has no event in the audit; its barcode brings it into deleted_boletos at
  // revision 1.
  put_record("payable", title_id(3),
             payable(12'345, {{"status", "cancelled"}, {"deleted", true}, {"boleto_barcode", testing::barcode_12345}}));
  // Cancelled and deleted with no barcode or line: this title must appear nowhere in the answer,
  // neither as a record nor as a deleted boleto.
  put_record("payable", title_id(4), payable(100, {{"status", "cancelled"}, {"deleted", true}}));
  // Stored with spaces, unsorted keys, a repeated name and a negative zero. The answer sorts the
  // keys, keeps the last name, "Gás", and writes the amount as -0.0.
  put_record("payable", title_id(5),
             std::string(R"( {"status":"open", "amount_cents":-0,"name":"Luz","name":"Gás"} )"));
  // Principal of this settlement: 1,000 + 50 - 20 - 10 = 1,020, the figure the answer shows for
  // both titles' entries.
  const json settle = {{"account_id", account_id(1)},
                       {"amount_cents", 1'000},
                       {"discount_cents", 50},
                       {"interest_cents", 20},
                       {"fine_cents", 10},
                       {"date", "2026-05-02"},
                       {"method", "pix"},
                       {"notes", "baixa parcial"}};
  commit(op_id(1), "settle", "payable", title_id(1), 1, settle);
  // The receivable keeps its 1,020 allocated because nothing reverses it. Only the method differs
  // from the payable's document.
  commit(op_id(2), "settle", "receivable", title_id(2), 1, testing::with(settle, {{"method", "cash"}}));
  // Revision 2 is what the first settlement left on the payable; the reversal raises it to 3 and
  // brings its principal from 1,020 back to 0 before the entries put in below.
  commit(op_id(3), "reverse", "payable", op_id(1), 2, {{"reason", "Lançado em dobro"}, {"date", "2026-05-03"}});
  // One operation gives two entries without a title, -2,500 on account 1 and 2,500 on account 2,
  // with one row in the audit. Its event holds the account as it was before, while the reversal's
  // event has null there.
  commit(op_id(4), "transfer", "account", account_id(1), 1,
         {{"from_account", account_id(1)},
          {"to_account", account_id(2)},
          {"amount_cents", 2'500},
          {"date", "2026-05-04"}});

  // Entries and events as another version or a peer may have stored them.
  const std::string documents[] = {
      R"({"b":1,"a":[true,false,null],"c":{"z":"x","y":-7}})",
      R"( { "amount_cents" : 100 , "notes" : "com espaço" } )",
      R"({"k":1,"k":2,"zero":-0,"neg":-0.0,"half":1.50,"exp":1E2,"small":-2.5e-3})",
      R"({"esc":"a\/b\u00e9\"\\\b\f\n\r\t\u0001\u001f","emoji":"\ud83d\ude00","del":"\u007f"})",
      R"({"big":18446744073709551615,"bigger":18446744073709551616,"low":-9223372036854775808,"lower":-9223372036854775809})",
      std::string(128, '[') + std::string(128, ']'),
      std::string(127, '[') + std::string(127, ']'),
      R"("só texto")",
      R"(-0)",
      R"([])",
      R"({"a":[-0,-0.5,0,-1],"z":1,"é":2})",
      R"({"z":{},"é":[],"a":"b","ab":"c"})",
  };
  // The twelve documents are numbered 11 to 22, clear of operations 1 to 4 and of the saves from
  // 1001. The number decides each row's state, kind, amount and place in the lists, so a document
  // inserted in the middle shifts every one after it.
  int n = 10;
  for (const std::string& document : documents) {
    ++n;
    // Odd numbers store the document as the event too, even ones a plain event. Numbers divisible
    // by 3 are synced and the others carry an error with quotes, a tab and a control character.
    // Sequences 111 to 122 lie above those of the nine commands committed before, so these rows
    // lead the audit, 22 first.
    db.prepare(
          "INSERT INTO finance_outbox(operation,establishment_id,event,state,error,sequence) "
          "VALUES(?1,?2,?3,?4,?5,?6)")
        .bind_all(op_id(n), store_a, n % 2 ? document : R"({"operation":"x"})", n % 3 ? "error" : "synced",
                  n % 3 ? "Recusado: \"limite\"\t\x01" : "", 100 + n)
        .run();
    // Amount n and principal -n. The odd numbers fall on payable 1: -(11+13+15+17+19+21) = -96,
    // its allocated_cents in the answer. The even ones name receivable 1, which is not a record,
    // so their sum shows nowhere. Entry 12 gets an id that needs escaping and entry 13 the other
    // account. Document 16, nested 128 deep, comes out as null, while 17, nested 127 deep, is
    // written whole.
    db.prepare("INSERT INTO finance_entries VALUES(?1,?2,?3,?4,?5,?6,?7,?8,'2026-05-09',?9,NULL)")
        .bind_all(store_a, op_id(n) + (n == 12 ? "\"\\\x02" : ""), op_id(n), account_id(n == 13 ? 2 : 1),
                  n % 2 ? "payable" : "receivable", title_id(1), n, -n, document)
        .run();
  }
  // The loop binds an empty text for the synced rows; it becomes NULL here, and the answer then
  // writes their error as null.
  db.exec("UPDATE finance_outbox SET error=NULL WHERE error=''");

  // Session and movements as the receipts need them; the card settlement below refers to the same
  // session s1 and to sale m1.
  db.exec("INSERT INTO cash_sessions VALUES('" + std::string(store_a) + "','s1','" + terminal + "','open',1,'{}','')");
  // The first components hold a space and a -0, which the answer writes compactly and as -0.0.
  // Both times come out as days.
  const char* movements[][3] = {{"m1", "2026-05-01T10:00:00Z", R"({"pix":500, "debit":-0})"},
                                {"m2", "2026-05-02", R"({"credit":2500})"}};
  for (const auto& m : movements) {
    db.prepare("INSERT INTO cash_movements VALUES(?1,?2,'s1',?2,?3,?4,'sale',?5,'',?6,'sale',0)")
        .bind_all(store_a, m[0], terminal, operator_1, m[1], m[2])
        .run();
  }
  // Gross 1,000 less a fee of 30 gives the net of 970. Parameter 2 is used twice, so the terminal
  // appears both as the one that holds the sale and as the one that captured the settlement.
  db.prepare(
        "INSERT INTO card_settlements VALUES(?1,'c1','m1','s1',?2,'debit',1000,970,30,'2026-05-03','Extrato',"
        "'2026-05-03T09:00:00Z',?3,?2)")
      .bind_all(store_a, terminal, operator_1)
      .run();
  // The second supplier is marked deleted and is still listed, with its mark; unlike boletos,
  // deleted suppliers are not filtered out.
  add_supplier(1);
  add_supplier(2, true);
  // Makes the transport shared and the scope the establishment, and gives the answer an error
  // beside them.
  db.exec("INSERT INTO finance_sync_state VALUES('" + std::string(store_a) + "',4,1,'finance_server_not_deployed')");

  std::string answer = text_read();
  // The terminal's id belongs to the installation and cannot be written in the expected text, so
  // each occurrence is replaced by the placeholder. The search resumes at the same place, which
  // ends because the placeholder does not contain the id.
  for (auto at = answer.find(terminal); at != std::string::npos; at = answer.find(terminal, at))
    answer.replace(at, terminal.size(), "{terminal}");
  // Compared as bytes: parsed values would be equal in spite of a different key order, escape or
  // spacing.
  EXPECT_EQ(answer, every_shape_answer);

  // A column that is not UTF-8 refuses the whole read with the database layer's text.
  const struct {
    // The index in each message is the column's place in the ledger read, 2 for account_id and 8
    // for document. The byte position is counted from 0: "conta " takes bytes 0 to 5, so the bad
    // sequence starts at 6, and in the document eight bytes stand before the \xff.
    const char* column;
    const char* text;
    const char* message;
  } not_utf8[] = {{"account_id", "conta \xc3\x28",
                   "Conversion error from type Text at index: 2, invalid utf-8 sequence of 1 bytes from index 6"},
                  {"document", "{\"bad\":\"\xff\"}",
                   "Conversion error from type Text at index: 8, invalid utf-8 sequence of 1 bytes from index 8"}};
  for (const auto& c : not_utf8) {
    SCOPED_TRACE(c.column);
    // Keeps the damage to one case. Nothing commits the change, and the second case expects the
    // complaint about column 8, so the bad account_id of the first must be gone by then.
    sqlite::Transaction transaction(db);
    // Damages one entry among many; that is enough to lose the whole answer. The column name has
    // to be joined into the SQL, as a parameter can stand for a value but not for a name.
    db.prepare(std::string("UPDATE finance_entries SET ") + c.column + "=?1 WHERE id=?2")
        .bind_all(c.text, op_id(11))
        .run();
    std::string message;
    // Only the database layer's error is caught. A Failure would escape and fail the test, and a
    // read that succeeds leaves the message empty, which fails the comparison.
    try {
      read();
    } catch (const sqlite::Error& error) {
      message = error.what();
    }
    EXPECT_EQ(message, c.message);
  }
}

// What the database cannot sum for a title (past 64 bits, or not whole cents) refuses the read
// with the database layer's text only when that title is a record, and only once the records
// listed before it have been read.
TEST_F(FinanceRead, AllocationsTheDatabaseCannotSumRefuseOnlyTheirOwnRecord) {
  // This is 2^53 - 1. A sum of 1,024 of them is 2^63 - 1,024 and still fits a signed 64-bit
  // integer; one more passes the limit, which is why the cases put 1,025 entries.
  const char* const largest = "9007199254740991";
  // The text SQLite's own sum() gives when integers overflow.
  const char* const overflow = "integer overflow";
  // The first case overflows for a receivable that is no record, and the read answers. The next
  // has a fraction there, refused at column 6 of the entries. With an unreadable record at title
  // 2, an overflow on title 1 is met first, but one on title 3 is not, and the record's refusal
  // wins. The last fraction is on a real record, so the sum itself is refused, at column 0.
  const struct {
    const char* kind;
    int title;
    int count;
    const char* principal;
    bool invalid_second_record;
    const char* refusal;  // none: the read answers
  } cases[] = {
      {"receivable", 1, 1025, largest, false, nullptr},
      // Not whole cents: the title's sum passes, the ledger's own read then refuses it.
      {"receivable", 1, 1, "0.5", false, "Invalid column type Real at index: 6, name: principal_cents"},
      {"payable", 1, 1025, largest, false, overflow},
      {"payable", 1, 1025, largest, true, overflow},
      {"payable", 3, 1025, largest, true, "Cadastro inválido"},
      {"payable", 1, 1, "1.5", false, "Invalid column type Real at index: 0, name: COALESCE(SUM(principal_cents),0)"},
  };
  // Titles 1 and 3 leave room for the unreadable title 2 between them, which lets a case choose
  // whether the overflow comes before or after it.
  put_record("payable", title_id(1), payable(100));
  put_record("payable", title_id(3), payable(100));
  // One queue row whose operation every entry of this test carries.
  db.prepare("INSERT INTO finance_outbox(operation,establishment_id,event,sequence) VALUES(?1,?2,'{}',1)")
      .bind_all(op_id(1), store_a)
      .run();
  // The principal is written into the SQL as a literal, so 0.5 reaches the table as a real number
  // and the large value as an integer. The amount is always 1, which keeps the overflow to the
  // principal.
  const auto put_entry = [&](const std::string& id, const std::string& kind, const std::string& title,
                             const std::string& principal) {
    db.prepare("INSERT INTO finance_entries VALUES(?1,?2,?3,?4,?5,?6,1," + principal + ",'2026-05-09','{}',NULL)")
        .bind_all(store_a, id, op_id(1), account_id(1), kind, title)
        .run();
  };
  // Put outside the transactions, so it is there in every case. Its 300 shows that a title keeps
  // its own allocation while another key's sum overflows.
  put_entry("kept", "payable", title_id(3), "300");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + std::to_string(c.title) + " " + c.principal);
    // Each case starts from the same two records and the one kept entry: the cases reuse the entry
    // ids from e0 up, and two of them put title 2, so no case may leave its rows behind.
    sqlite::Transaction transaction(db);
    for (int n = 0; n < c.count; ++n) put_entry("e" + std::to_string(n), c.kind, title_id(c.title), c.principal);
    // Two hundred levels are past what the reader takes. In a record this refuses the read, unlike
    // an entry's document, which becomes null.
    if (c.invalid_second_record) put_record("payable", title_id(2), std::string(200, '[') + std::string(200, ']'));
    std::string refusal;
    std::string answer;
    // The two kinds of refusal come as different types: the program's own, such as "Cadastro
    // inválido", as Failure, and the database layer's as sqlite::Error. Both are reduced to text
    // so that one comparison serves every case.
    try {
      answer = text_read();
    } catch (const Failure& failure) {
      refusal = failure.what();
    } catch (const sqlite::Error& error) {
      refusal = error.what();
    }
    // A case without a refusal expects the empty text, so an unexpected error shows its message
    // here.
    EXPECT_EQ(refusal, c.refusal ? c.refusal : "");
    // A refused read gives no answer to parse; the checks below are for the case that answers.
    if (!refusal.empty()) continue;
    const json records = json::parse(answer)["records"];
    // Stops the test here on a wrong list, as the next lines index into it.
    ASSERT_EQ(ids(records), (std::vector<std::string>{"payable:" + title_id(1), "payable:" + title_id(3)}));
    // Payable 1 has nothing allocated although receivable 1, with the same id, has a sum too large
    // to hold: allocations are matched by kind and id together.
    EXPECT_EQ(records[0]["allocated_cents"], 0);
    EXPECT_EQ(records[1]["allocated_cents"], 300);
  }
}

TEST_F(FinanceRead, RefusalsOfTheWholeRead) {
  put_record("payable", title_id(1), payable(100));
  // Changes every record, which here is the single one just put. The text is balanced JSON, so it
  // is the depth that is refused.
  db.prepare("UPDATE finance_records SET document=?1").bind_all(std::string(200, '[') + std::string(200, ']')).run();
  EXPECT_EQ(failure_of([&] { read(); }), "Cadastro inválido");
  // Drops reports.read and keeps both managing rights, which do not stand in for it. The
  // unreadable record is still in the book, so getting the permission message shows that the right
  // is checked before the records are read.
  put_user(operator_1, user_document("admin", {"cash.manage", "settings.manage"}));
  EXPECT_EQ(failure_of([&] { read(); }), "Sem permissão: reports.read");
}

}  // namespace
}  // namespace vexul::finance_read_test
