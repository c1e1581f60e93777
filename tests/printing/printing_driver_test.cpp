// The print commands end to end: requests through vexul-driver, the real assembly with its
// permission set, dispatcher, frame and printing modules, against a private CUPS scheduler whose
// raw queues capture every job's bytes.

#include "printing/receipt_frame.h"
#include "printing/thermal_layout.h"

#include "pdv/driver_store.h"
#include "printing/private_cups.h"

#include <gtest/gtest.h>

#include <regex>

namespace vexul::printing_driver_test {
namespace {

using nlohmann::json;
using testing::driver_admin;
using testing::driver_store;
using testing::DriverStore;
using testing::err;
using testing::ok;
using testing::request;

const std::string sale_id = "5a1e0000-0000-4000-8000-000000000001";
// The store name of the signed-in session, printed on the test page.
const std::string store_name = "Caixa Frente";
const std::string job_1 = "0b000000-0000-4000-8000-000000000001";
const std::string job_2 = "0b000000-0000-4000-8000-000000000002";
// Kept as text because parsed JSON objects compare equal in any key order, and one test checks the
// order in the raw reply.
const std::string defaults =
    R"({"printer_name":"","width_mm":80,"direct":true,"transport":"windows_driver","automatic_sale":true,)"
    R"("automatic_order":false,"automatic_quote":false,"auto_cut":false,"final_feed_lines":3})";

// Builds a full record with direct printing and automatic sale receipts on. Its transport defaults
// to esc_pos, unlike the program's own default of windows_driver, so tests that expect untouched
// defaults must name the transport.
json settings(const std::string& printer, int width, const std::string& transport = "esc_pos", bool cut = false,
              int feed = 3) {
  return {{"printer_name", printer},  {"width_mm", width},      {"direct", true},
          {"transport", transport},   {"automatic_sale", true}, {"automatic_order", false},
          {"automatic_quote", false}, {"auto_cut", cut},        {"final_feed_lines", feed}};
}

// Saving and reading are one command: a value is stored and returned, null only reads.
json save(const json& value) { return request("printer_settings", {{"store", driver_store}, {"value", value}}); }
json read() { return request("printer_settings", {{"store", driver_store}, {"value", nullptr}}); }
// Test pages share one kind and entity, so two of them in quick succession fall under the repeat
// guard even with different job ids.
json test_page(const std::string& job) {
  return request("document_print", {{"store", driver_store}, {"kind", "test"}, {"entity", "test"}, {"job", job}});
}

class PrintingDriver : public ::testing::Test {
 protected:
  DriverStore shop;
  testing::PrivateCups cups;

  void SetUp() override {
    cups.add_queue("Termica58");
    cups.add_queue("Termica80");
    // Gives a print with an empty printer name somewhere to go, as the second test page relies on.
    cups.set_default("Termica80");
    grant({"sales.read", "sales.write", "cash.manage", "settings.manage"}, "admin");
  }

  // Replaces the user's whole document, so keys from an earlier grant are gone unless listed
  // again. It is an UPDATE and needs the user row to exist already.
  void grant(std::initializer_list<const char*> keys, const char* role) {
    json permissions = json::object();
    for (const char* key : keys) permissions[key] = true;
    auto db = shop.open();
    db.prepare("UPDATE operational_records SET document=?2 WHERE kind='user' AND id=?1")
        .bind_all(
            driver_admin,
            json{{"name", "Ana"}, {"login", "ana"}, {"role", role}, {"active", true}, {"permissions", permissions}}
                .dump())
        .run();
  }

  // The sign-in, then the requests; every reply checked to have come. Raw reply lines kept too.
  testing::DriverRun run(std::vector<json> requests) {
    // The reply count below includes this sign-in, which is why it is compared with the list after
    // the insertion.
    requests.insert(requests.begin(), DriverStore::sign_in());
    auto result = testing::run_driver(shop.dir.path(), requests, cups.env());
    EXPECT_EQ(result.process.exit_code, 0) << result.process.err;
    EXPECT_EQ(result.replies().size(), requests.size()) << result.process.out;
    return result;
  }
  // Drops the sign-in reply, so that index i answers the i-th request the test itself passed.
  static std::vector<json> replies(const testing::DriverRun& run) {
    auto all = run.replies();
    all.erase(all.begin());
    return all;
  }
  std::string text(const std::string& sql) {
    auto db = shop.open();
    auto read = db.prepare(sql);
    return read.step() ? read.column_text(0) : std::string();
  }
};

TEST_F(PrintingDriver, SettingsReadMergeSaveAndRefusals) {
  {
    auto db = shop.open();
    db.prepare("INSERT INTO ux_preferences(establishment_id,pref_key,revision,document) VALUES(?1,'printing',1,?2)")
        .bind_all(driver_store, R"({"printer_name":"Termica58"})")
        .run();
    db.prepare(
          "INSERT INTO patch30_documents(establishment_id,scope,document_key,revision,document) "
          "VALUES(?1,'a4',?2,1,?3)")
        .bind_all(driver_store, shop.terminal, R"({"paper_width_mm":58})")
        .run();
  }
  // The name comes from the printing preference, 58 from this terminal's a4 document, and the rest
  // are defaults.
  auto merged = settings("Termica58", 58, "windows_driver");
  auto result =
      run({read(), save(settings("", 80, "windows_driver", true)), save(settings("", 80, "windows_driver", true, 13)),
           save(settings("x\ty", 70, "nenhum")), save(settings("Termica80", 80)), read()});
  auto r = replies(result);
  EXPECT_EQ(r[0], ok(merged));
  EXPECT_EQ(r[1], err("Corte exige impressora ESC/POS compatível e habilitada"));
  // This request also asks for a cut without esc_pos, but the feed of 13 is reported first.
  EXPECT_EQ(r[2], err("Avanço final deve ficar entre 0 e 12 linhas"));
  // Name, width and transport are all wrong in this request; the name is checked before the other
  // two.
  EXPECT_EQ(r[3], err("Nome de impressora inválido"));
  EXPECT_EQ(r[4], ok(settings("Termica80", 80)));
  EXPECT_EQ(r[5], ok(settings("Termica80", 80)));

  // Replaces the administrator's rights by sales.read alone, which is enough to read the settings
  // but not to save them.
  grant({"sales.read"}, "operator");
  result =
      run({read(), save(settings("Termica58", 58)), read(), request("receipt_printers", {{"store", driver_store}})});
  r = replies(result);
  EXPECT_EQ(r[0], ok(settings("Termica80", 80)));
  EXPECT_EQ(r[1], err("Sem permissão: settings.manage"));
  // Still the record from the first run, so the refused save changed nothing.
  EXPECT_EQ(r[2], ok(settings("Termica80", 80)));
}

TEST_F(PrintingDriver, DefaultsOnAFreshComputerAndThePrinterList) {
  auto result = run({read(), request("receipt_printers", {{"store", driver_store}})});
  // No settings were saved in this test, so the first reply shows what a new database yields.
  const auto r = replies(result);
  // The reply line as written: the nine keys in declaration order.
  EXPECT_NE(result.process.out.find("{\"ok\":" + defaults + "}\n"), std::string::npos) << result.process.out;
  EXPECT_EQ(r[1], ok(json::array({"Termica58", "Termica80"})));
}

TEST_F(PrintingDriver, TestPagesByteForByte) {
  // Feed 0 with a cut here, and feed 12 without one in the second run, cover both optional
  // commands at the end of the stream.
  auto first = run({save(settings("Termica58", 58, "esc_pos", true, 0)), test_page(job_1)});
  EXPECT_EQ(replies(first)[1], ok({{"physical_output_confirmed", false}, {"state", "spooled"}}));
  {
    auto db = shop.open();
    db.exec("UPDATE local_document_print_jobs SET created_at=created_at-3");  // past the repeat window
  }
  auto second = run({save(settings("", 80, "esc_pos", false, 12)), test_page(job_2)});
  EXPECT_EQ(replies(second)[1], ok({{"physical_output_confirmed", false}, {"state", "spooled"}}));
  const auto jobs = cups.captured(2);
  ASSERT_EQ(jobs.size(), 2u);
  // Built here from the tables: set-up with GS W 336 / 504, the lines, bold product word, feed, cut.
  const auto stream = [](const std::vector<std::string>& lines, std::uint16_t dots, std::uint8_t feed, bool cut) {
    // ESC @ resets the printer, ESC ! 0 selects plain text, ESC a 0 aligns left, GS L sets a left
    // margin of 24 dots and GS W starts the print width. The characters are listed one by one
    // because a plain string literal would end at the first zero byte.
    std::string s = {'\x1b', '@', '\x1b', '!', '\0', '\x1b', 'a', '\0', '\x1d', 'L', '\x18', '\0', '\x1d', 'W'};
    // The width goes low byte first: 336 is 0x0150, sent as 50 01, and 504 is 0x01F8, sent as F8
    // 01. At 12 dots a character these hold 28 and 42 columns.
    s.push_back(static_cast<char>(dots & 0xFF));
    s.push_back(static_cast<char>(dots >> 8));
    for (const auto& line : lines) {
      // Only a line that is exactly the product word after its leading blanks is bold. The blanks
      // are sent inside the bold pair, not before it.
      const bool bold =
          line.find_first_not_of(' ') != std::string::npos && line.substr(line.find_first_not_of(' ')) == "VEXUL";
      if (bold) s.append("\x1b\x45\x01", 3);
      s += line;
      // The length is given because the command ends in a zero byte, which append would otherwise
      // take as the end of the string.
      if (bold) s.append("\x1b\x45\x00", 3);
      s += '\n';
    }
    // A feed of 0 sends no command at all, not a command with a zero.
    if (feed > 0) s += std::string("\x1b\x64") + static_cast<char>(feed);
    if (cut) s.append("\x1d\x56\x00", 3);
    return s;
  };
  const std::string web = receipt_printing::footer_texts()[2];
  // Pads on the left only and rounds down: the 5 letters of VEXUL in 28 columns get 11 blanks, in
  // 42 they get 18. The text must not be longer than the width, since the subtraction is unsigned.
  const auto centred = [](const std::string& t, std::size_t c) { return std::string((c - t.size()) / 2, ' ') + t; };
  // At 28 columns, two groups of digits take 21 and a third would need 32, so it moves to the next
  // line. The sentence of 37 characters breaks after 27 in the same way. The 27-character footer
  // line is centred too, but (28 - 27) / 2 is 0, so it shows no blanks.
  const std::vector<std::string> narrow = {store_name,
                                           "TESTE DE IMPRESSAO",
                                           "SEM VALOR DUZIVUZED",
                                           "Bobina: 58 mm",
                                           "1234567890 1234567890",
                                           "1234567890",
                                           "Nenhuma operacao financeira",
                                           "realizada",
                                           "",
                                           "Sistema de Zaduza Duzivuzed",
                                           centred("VEXUL", 28),
                                           centred(web, 28)};
  EXPECT_EQ(jobs[0], stream(narrow, 336, 0, true));
  // With 42 columns the 32 digits and blanks and the 37-character sentence each fit on one line,
  // and the footer line now gets (42 - 27) / 2 = 7 blanks.
  const std::vector<std::string> wide = {store_name,
                                         "TESTE DE IMPRESSAO",
                                         "SEM VALOR DUZIVUZED",
                                         "Bobina: 80 mm",
                                         "1234567890 1234567890 1234567890",
                                         "Nenhuma operacao financeira realizada",
                                         "",
                                         centred("Sistema de Zaduza Duzivuzed", 42),
                                         centred("VEXUL", 42),
                                         centred(web, 42)};
  EXPECT_EQ(jobs[1], stream(wide, 504, 12, false));
}

TEST_F(PrintingDriver, ReceiptOfASaleOnceAndTheJobRecordsFingerprint) {
  // 500 is handed over for a total of 200, so the receipt has change to show, which the search for
  // "Troco:" below depends on.
  const json sale = DriverStore::sale(sale_id, {{1, 2}}, {{"cash", 200, 500}});
  auto result = run({save(settings("Termica58", 58)), DriverStore::commit(sale),
                     request("receipt_print", {{"store", driver_store}, {"sale", sale_id}}),
                     request("receipt_print", {{"store", driver_store}, {"sale", sale_id}})});
  auto r = replies(result);
  ASSERT_TRUE(r[1].contains("ok")) << r[1];
  EXPECT_EQ(r[2], ok({{"duplicate", false}, {"physical_output_confirmed", false}, {"state", "spooled"}}));
  // A repeated receipt request is answered as a duplicate and not as an error, unlike
  // document_print, which refuses a repeated job.
  EXPECT_EQ(r[3], ok({{"duplicate", true}, {"state", "spooled"}}));
  const auto jobs = cups.captured(1);
  // Both requests report spooled, but a single job reached the queue.
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_NE(jobs[0].find("COMPROVANTE VENDA"), std::string::npos);
  EXPECT_NE(jobs[0].find("TOTAL DA VENDA"), std::string::npos);
  EXPECT_NE(jobs[0].find("Troco:"), std::string::npos);
  EXPECT_EQ(text("SELECT state FROM receipt_print_jobs"), "spooled");
  // The job row's fingerprint is the SHA-256 of the payload of lines and settings; its lines are
  // the captured stream's before the footer.
  const std::string fingerprint = text("SELECT fingerprint FROM local_document_print_jobs");
  // One receipt leaves a row in both job tables. Only the shape of the fingerprint is checked
  // here: 64 lower-case hexadecimal digits.
  EXPECT_TRUE(std::regex_match(fingerprint, std::regex("[0-9a-f]{64}"))) << fingerprint;
}

TEST_F(PrintingDriver, DuplicateGuardAndAMissingPrinter) {
  const json sale = DriverStore::sale(sale_id, {{1, 1}}, {{"pix", 100, 100}});
  // Keeps the document fixed and varies only the job id, to separate a repeated request from a new
  // request for the same sale.
  const auto print = [&](const std::string& job) {
    return request("document_print", {{"store", driver_store}, {"kind", "sale"}, {"entity", sale_id}, {"job", job}});
  };
  auto result = run({save(settings("Termica80", 80)), DriverStore::commit(sale), print(job_1), print(job_1),
                     print(job_2), save(settings("Sumida", 80)), test_page("0b000000-0000-4000-8000-000000000003")});
  const auto r = replies(result);
  EXPECT_EQ(r[2], ok({{"physical_output_confirmed", false}, {"state", "spooled"}}));
  // The same job id is recognised first and gets its own message; a different id for the same sale
  // gets the recent-print message below.
  EXPECT_EQ(r[3],
            err("Esta solicitação de impressão já foi registrada. Confira a fila; para outra via use Reimprimir"));
  EXPECT_EQ(r[4],
            err("Há uma impressão recente ou em andamento deste documento. Confira a fila antes de solicitar outra "
                "via"));
  EXPECT_EQ(r[6], err("Impressora não encontrada: Sumida. A operação comercial está salva"));
  // Four print requests leave two rows. The two refused ones were not recorded, while the missing
  // printer was found out after the claim, so its job stays as failed with the message.
  EXPECT_EQ(text("SELECT group_concat(kind||':'||state||':'||coalesce(error,''),'|') FROM local_document_print_jobs"),
            "sale:spooled:|test:failed:Impressora não encontrada: Sumida. A operação comercial está salva");
  EXPECT_EQ(cups.captured(1).size(), 1u);
  // Later, once the two seconds have passed, a new request prints again.
  {
    auto db = shop.open();
    db.exec("UPDATE local_document_print_jobs SET created_at=created_at-3");
  }
  // The settings are saved again because the missing printer is still the stored one. job_2 can be
  // used now since its earlier refusal left no row.
  result = run({save(settings("Termica80", 80)), print(job_2)});
  EXPECT_EQ(replies(result)[1], ok({{"physical_output_confirmed", false}, {"state", "spooled"}}));
  EXPECT_EQ(cups.captured(2).size(), 2u);
}

TEST_F(PrintingDriver, DriverPageIsOnePdfOfTheRollSize) {
  auto result = run({save(settings("Termica58", 58, "windows_driver")), test_page(job_1)});
  EXPECT_EQ(replies(result)[1], ok({{"physical_output_confirmed", false}, {"state", "spooled"}}));
  const auto jobs = cups.captured(1);
  ASSERT_EQ(jobs.size(), 1u);
  // rfind with position 0 only tests the start of the data, so the job must begin with the PDF
  // signature.
  EXPECT_EQ(jobs[0].rfind("%PDF-", 0), 0u);
  std::smatch box;
  // Asserted and not just expected, because the captured numbers are read right after it.
  ASSERT_TRUE(std::regex_search(jobs[0], box, std::regex(R"(/MediaBox \[ ?0 0 ([0-9.]+) ([0-9.]+) ?\])")));
  // 58 mm wide (164.4 pt): the roll, not an A4 or Letter form; as long as the receipt.
  EXPECT_NEAR(std::stod(box[1]), 58 / 25.4 * 72, 1.0);
  EXPECT_GT(std::stod(box[2]), 100.0);
  // 842 points is about the height of an A4 sheet: 297 / 25.4 × 72 = 841.9.
  EXPECT_LT(std::stod(box[2]), 842.0);
  EXPECT_NE(jobs[0].find("/Type /Page"), std::string::npos);
}

TEST_F(PrintingDriver, PrintContextOfASaleAndAnOrder) {
  const json sale = DriverStore::sale(sale_id, {{1, 1}}, {{"cash", 100, 100}});
  auto result =
      run({DriverStore::commit(sale),
           request("print_context", {{"store", driver_store}, {"kind", "sale"}, {"entity", sale_id}}),
           request("print_context", {{"store", driver_store}, {"kind", "Sale"}, {"entity", sale_id}}),
           request("print_context",
                   {{"store", driver_store}, {"kind", "sale"}, {"entity", "5A1E0000-0000-4000-8000-000000000001"}}),
           request("print_context",
                   {{"store", driver_store}, {"kind", "quote"}, {"entity", "0d000000-0000-4000-8000-000000000001"}})});
  const auto r = replies(result);
  // Stops the test if the context was refused. The replies are const, and nlohmann::json requires
  // a key to exist when a const object is indexed.
  ASSERT_TRUE(r[1].contains("ok")) << r[1];
  const auto& context = r[1]["ok"];
  EXPECT_EQ(context["locations"], json::object());
  EXPECT_EQ(context["funding"], nullptr);
  EXPECT_EQ(context["customer_address"], json::array());
  // No settings were saved in this test, so the name is empty and the width is the default 80.
  EXPECT_EQ(context["printer_name"], "");
  EXPECT_EQ(context["local_printer_settings"]["width_mm"], 80);
  EXPECT_EQ(context["profile"]["rows"][0]["document"], json({{"name", store_name}}));
  EXPECT_EQ(context["settings"]["rows"], json::array());
  EXPECT_EQ(context["settings"]["terminal"], shop.terminal);
  // The kind must match in case. In the next request it is the id that differs only in case, and
  // the sale is not found.
  EXPECT_EQ(r[2], err("Documento inválido"));
  EXPECT_EQ(r[3], err("Venda não encontrada"));
  EXPECT_TRUE(r[4].contains("err")) << r[4];
}

// With direct printing on, `print_open` prints the document at once and opens no window; every call
// is a new print request, so a second call right away meets the recent-print guard instead of
// passing for the same request.
TEST_F(PrintingDriver, PrintOpenWithDirectPrintingPrintsWithoutAWindow) {
  const json sale = DriverStore::sale(sale_id, {{1, 2}}, {{"cash", 200, 500}});
  // The last request asks the driver itself for its windows, after both print calls, so a window
  // opened by either of them would be listed.
  auto result = run({save(settings("Termica80", 80)),
                     DriverStore::commit(sale),
                     request("print_open", {{"sale", sale_id}}),
                     request("print_open", {{"sale", sale_id}}),
                     {{"driver", "windows"}, {"window", "main"}}});
  const auto r = replies(result);
  ASSERT_TRUE(r[1].contains("ok")) << r[1];
  EXPECT_EQ(r[2], ok(nullptr));
  EXPECT_EQ(r[3],
            err("Há uma impressão recente ou em andamento deste documento. Confira a fila antes de solicitar outra "
                "via"));
  const auto jobs = cups.captured(1);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_NE(jobs[0].find("COMPROVANTE VENDA"), std::string::npos);
  // print_open takes no job id from the caller, yet it records an ordinary sale job. The refused
  // second call left no row, so the text has a single entry.
  EXPECT_EQ(text("SELECT group_concat(kind||':'||entity_id||':'||state,'|') FROM local_document_print_jobs"),
            "sale:" + sale_id + ":spooled");
  // The main window alone: no print window was made.
  ASSERT_EQ(r[4]["windows"].size(), 1u) << r[4];
  EXPECT_EQ(r[4]["windows"][0]["label"], "main");
}

}  // namespace
}  // namespace vexul::printing_driver_test
