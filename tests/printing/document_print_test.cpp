// Direct printing of documents and the automatic sale receipt, in process on the recording print
// system: the lines that reach the printer, the duplicate guard, the refusals in their order and
// a printer that works while the database gate is free.

#include "desktop_engine/print_bodies.h"
#include "printing/print_jobs.h"
#include "printing/printed_documents.h"
#include "printing/receipt_frame.h"
#include "printing/receipt_text.h"
#include "printing/thermal_layout.h"

#include "support/failure.h"

#include "printing/print_fixture.h"

#include <gtest/gtest.h>

#include <thread>

namespace vexul::document_print_test {
namespace {

using nlohmann::json;
using testing::print_sale;
using testing::store_a;
using Lines = std::vector<std::string>;

// Two request identifiers: repeating the first tests the same request, and the second is a new
// request for the same document.
const std::string job_1 = "0b000000-0000-4000-8000-000000000001";
const std::string job_2 = "0b000000-0000-4000-8000-000000000002";
// The answers are compared as text, which works because nlohmann::json keeps object keys sorted
// when it dumps them.
const std::string spooled = R"({"physical_output_confirmed":false,"state":"spooled"})";
const std::string already =
    "Esta solicitação de impressão já foi registrada. Confira a fila; para outra via use Reimprimir";
const std::string recent =
    "Há uma impressão recente ou em andamento deste documento. Confira a fila antes de solicitar outra via";

// The printed lines of a raw job: the stream after its 16 set-up bytes, cut at line feeds.
Lines stream_lines(const std::string& bytes) {
  Lines lines;
  // The stream must hold at least 16 bytes, as substr throws beyond the end. Whatever follows the
  // last line feed is not returned, so the last element is the last line that was fed.
  std::string rest = bytes.substr(16);
  std::size_t at = 0;
  while ((at = rest.find('\n')) != std::string::npos) {
    std::string line = rest.substr(0, at);
    // A bold line starts with the three bytes ESC E 1 and is taken to end with three more that
    // switch bold off. A line of 16 bytes therefore yields the 10 in between.
    if (line.rfind("\x1b\x45\x01", 0) == 0) line = line.substr(3, line.size() - 6);
    lines.push_back(line);
    rest = rest.substr(at + 1);
  }
  return lines;
}

class DocumentPrint : public testing::PrintFixture {
 protected:
  // Gives the answer or the refusal as one string, so a test can compare either with a single
  // EXPECT_EQ. Exceptions other than Failure pass through and fail the test.
  std::string print(const std::string& kind, const std::string& entity, const std::string& job) {
    try {
      return printed_documents::document_print(state, store_a, kind, entity, job).dump();
    } catch (const Failure& failure) {
      return failure.what();
    }
  }
  std::string receipt(const std::string& sale = print_sale) {
    try {
      return print_bodies::receipt_print(state, store_a, sale).dump();
    } catch (const Failure& failure) {
      return failure.what();
    }
  }
  std::string jobs() {
    // The table is created first, since a test whose requests were all refused may ask before any
    // job has been stored. Over no rows group_concat gives NULL, which coalesce turns into an
    // empty string.
    open().exec(print_jobs::create_table_sql);
    return text(
        "SELECT coalesce(group_concat(kind||':'||state||':'||coalesce(error,''),'|'),'') FROM "
        "local_document_print_jobs");
  }
  // Moves the jobs into the past instead of sleeping, so that the guard against recent prints lets
  // the next request through.
  void age_jobs(int seconds) {
    auto db = open();
    db.exec("UPDATE local_document_print_jobs SET created_at=created_at-" + std::to_string(seconds));
  }
  void esc_pos(std::uint16_t width) {
    settings([&](printer_settings::PrinterSettings& s) {
      s.transport = "esc_pos";
      s.width_mm = width;
    });
  }
};

TEST_F(DocumentPrint, TestPageOnBothRolls) {
  for (std::uint16_t width : {58, 80}) {
    esc_pos(width);
    const std::size_t columns = width == 58 ? 28 : 42;
    // This has to hold before going on, because back() on an empty list of jobs is undefined.
    ASSERT_EQ(print("test", "test", width == 58 ? job_1 : job_2), spooled);
    const Lines page = {"Loja",
                        "TESTE DE IMPRESSÃO",
                        "SEM VALOR DUZIVUZED",
                        "Bobina: " + std::to_string(width) + " mm",
                        "1234567890 1234567890 1234567890",
                        "Nenhuma operação financeira realizada"};
    // The expected bytes come from the same footer and layout functions as the print, so this
    // compares content, column count and options, not the layout itself. The row of digits is 32
    // characters, too long for 28 columns but not for 42.
    const auto footed = receipt_printing::append_brand_footer(page, columns);
    EXPECT_EQ(printer.raw_jobs.back().bytes, thermal_layout::build_escpos_stream(footed, columns, 3, false));
    EXPECT_EQ(printer.raw_jobs.back().bytes.substr(14, 2),
              width == 58 ? std::string("\x50\x01", 2) : std::string("\xf8\x01", 2));
    // Without this the second roll's page could meet the guard against recent prints.
    age_jobs(3);
  }
}

// Each step removes the cause of the previous refusal and so uncovers the next: kind, permission,
// direct printing, identifier, existence, then the state of the sale.
TEST_F(DocumentPrint, RefusalsInTheirOrder) {
  EXPECT_EQ(print("Sale", print_sale, job_1), "Tipo de impressão inválido");
  sign_in({"sales.read"});
  EXPECT_EQ(print("test", "test", job_1), "Sem permissão: settings.manage");
  // A sign-in replaces the earlier permissions, so sales.read is missing again here.
  sign_in({"settings.manage"});
  EXPECT_EQ(print("sale", print_sale, job_1), "Sem permissão: sales.read");
  sign_in({"sales.read", "settings.manage"});
  settings([](auto& s) { s.direct = false; });
  EXPECT_EQ(print("test", "test", job_1), "Impressão direta desabilitada neste terminal. Use a prévia ou A4");
  // The identifier is malformed as well, but the disabled direct printing is reported first.
  EXPECT_EQ(print("order", "not-a-uuid", job_1), "Impressão direta desabilitada neste terminal. Use a prévia ou A4");
  // An empty change is enough to allow direct printing again: settings() does not carry over what
  // the previous call set.
  settings([](auto&) {});
  EXPECT_EQ(print("order", "not-a-uuid", job_1), "Documento inválido");
  EXPECT_EQ(print("order", testing::print_order, job_1), "Pedido não encontrado");
  add_sale("pending");
  EXPECT_EQ(print("sale", print_sale, job_1), "Venda ainda não concluída; dados preservados");
  // The job identifier is malformed too, yet the answer is still about the sale, so its state is
  // checked first.
  EXPECT_EQ(print("sale", print_sale, "not-a-uuid"), "Venda ainda não concluída; dados preservados");
  EXPECT_EQ(jobs(), "");
  EXPECT_TRUE(printer.raw_jobs.empty() && printer.pages.empty());
  // This comes last because a poisoned gate makes the later database work fail. The unknown kind
  // is still refused as such, which shows that this check needs no database.
  state.database_gate->poison();
  EXPECT_EQ(print("sales", print_sale, job_1), "Tipo de impressão inválido");
  EXPECT_EQ(print("sale", print_sale, job_1), "Banco indisponível");
}

TEST_F(DocumentPrint, SaleReceiptLines) {
  esc_pos(58);
  add_sale("cancelled");
  number("sale", print_sale, 7);
  add_customer_address();
  ASSERT_EQ(print("sale", print_sale, job_1), spooled);
  const auto lines = stream_lines(printer.raw_jobs.at(0).bytes);
  ASSERT_GE(lines.size(), 8u);
  EXPECT_EQ(lines[0], receipt_printing::centre_text("Loja", 28));
  // 16 characters in 28 columns leave 12 blanks; centring puts 6 before the text and none after
  // it.
  EXPECT_EQ(lines[1].size(), 6u + 16u);  // the print time, centred
  EXPECT_EQ(lines[2], receipt_printing::centre_text("COMPROVANTE VENDA 7", 28));
  EXPECT_EQ(lines[3], std::string(28, '-'));
  const auto customer = std::find(lines.begin(), lines.end(), "CLIENTE: Maria");
  ASSERT_NE(customer, lines.end());
  EXPECT_EQ(*(customer + 1), "Rua Sete, 12");
  EXPECT_EQ(*(customer + 2), "Recife, PE");
  // A cancelled sale can be printed here and is marked as such, whereas the automatic receipt
  // refuses it.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "DOCUMENTO CANCELADO"), lines.end());
  EXPECT_EQ(lines.back(), receipt_printing::centre_text(receipt_printing::footer_texts()[2], 28));
  EXPECT_EQ(jobs(), "sale:spooled:");
}

TEST_F(DocumentPrint, OrderWithAdvancesAndNumber) {
  esc_pos(80);
  document::Document order;
  order.items = {item("Pneu", 1000, 1000)};
  order.total_cents = 1000;
  order.status = "open";
  add_head("order", testing::print_order, order);
  number("order", testing::print_order, 9);
  {
    auto db = open();
    db.prepare(
          "INSERT INTO order_advance_events(establishment_id,operation_id,order_id,action,document) "
          "VALUES(?1,?2,?3,'receive',?4)")
        .bind_all(store_a, "0e000000-0000-4000-8000-000000000001", testing::print_order,
                  json{{"kind", "receive"},
                       {"operation", "0e000000-0000-4000-8000-000000000001"},
                       {"expected_revision", 0},
                       {"document", {{"amount_cents", 1500}, {"method", "cash"}}}}
                      .dump())
        .run();
    // The name in the store profile takes the place of "Loja" at the head of the paper.
    db.prepare(
          "INSERT INTO ux_preferences(establishment_id,pref_key,revision,document) VALUES(?1,'store_profile',2,?2)")
        .bind_all(store_a, json{{"name", "Casa das Motos"}}.dump())
        .run();
  }
  ASSERT_EQ(print("order", testing::print_order, job_1), spooled);
  const auto lines = stream_lines(printer.raw_jobs.at(0).bytes);
  EXPECT_EQ(lines[0], receipt_printing::centre_text("Casa das Motos", 42));
  EXPECT_EQ(lines[3], "PEDIDO");
  EXPECT_EQ(lines[4], "Numero: 9");  // the stream's character table has no accents
  const auto received = std::find(lines.begin(), lines.end(), "TOTAL RECEBIDO: R$ 15,00");
  ASSERT_NE(received, lines.end());
  // The advance of 1500 exceeds the total of 1000; the balance stops at zero instead of showing
  // -5,00.
  EXPECT_EQ(*(received + 1), "SALDO A PAGAR: R$ 0,00");
}

TEST_F(DocumentPrint, TheSameRequestPrintsOnce) {
  esc_pos(58);
  add_sale();
  EXPECT_EQ(print("sale", print_sale, job_1), spooled);
  // The job is also recent at this point, so the repeated identifier is recognised before the
  // recency of the document.
  EXPECT_EQ(print("sale", print_sale, job_1), already);
  EXPECT_EQ(print("sale", print_sale, job_2), recent);
  EXPECT_EQ(printer.raw_jobs.size(), 1u);
  age_jobs(3);
  EXPECT_EQ(print("sale", print_sale, job_2), spooled);
  EXPECT_EQ(printer.raw_jobs.size(), 2u);
  // Another paper width is another document: the same request is refused as reused.
  esc_pos(80);
  // Aged again, so that recency cannot be the reason for the refusal that follows.
  age_jobs(3);
  EXPECT_EQ(print("sale", print_sale, job_2), "Identificador de impressão reutilizado com outro documento");
  EXPECT_EQ(printer.raw_jobs.size(), 2u);
}

TEST_F(DocumentPrint, PrinterFailureIsRecorded) {
  settings([](auto& s) {
    s.transport = "esc_pos";
    // The fake system lists only "Termica", so this printer cannot be found.
    s.printer_name = "Sumida";
  });
  EXPECT_EQ(print("test", "test", job_1), "Impressora não encontrada: Sumida. A operação comercial está salva");
  EXPECT_EQ(jobs(), "test:failed:Impressora não encontrada: Sumida. A operação comercial está salva");
}

TEST_F(DocumentPrint, PrintingHoldsNoGateAndAnUnrecordedPrintSaysSo) {
  esc_pos(58);
  // Set before the thread starts, otherwise the write could pass without being held.
  printer.hold_writes = true;
  std::string answer;
  std::thread printing([&] { answer = print("test", "test", job_1); });
  printer.wait_until_held();
  // While the printer works, another command takes the gate and reads the store.
  EXPECT_TRUE(state.database_gate->try_hold("x").has_value());
  // The claim is already visible to another connection while the printer is busy, so it was stored
  // before the first byte went out.
  EXPECT_EQ(text("SELECT state FROM local_document_print_jobs"), "claimed");
  // The gate is lost before the outcome is written: paper may be out, so no text invites a reprint.
  state.database_gate->poison();
  printer.release();
  // The thread writes answer, so it may be read only after the join.
  printing.join();
  EXPECT_EQ(answer, printed_documents::unconfirmed_record);
  EXPECT_EQ(text("SELECT state FROM local_document_print_jobs"), "claimed");
  EXPECT_EQ(printer.raw_jobs.size(), 1u);
}

TEST_F(DocumentPrint, ReceiptOfASalePrintsOnce) {
  EXPECT_EQ(receipt("nope"), "Venda inválida");
  esc_pos(58);
  auto sale = add_sale("cancelled");
  // A cancelled sale counts as not completed here.
  EXPECT_EQ(receipt(), "Venda não concluída");
  sale.status = "completed";
  add_head("sale", print_sale, sale);
  const std::string elsewhere = "5a1e0000-0000-4000-8000-000000000009";
  add_sale("completed", elsewhere, /*local=*/false);
  settings([](auto& s) { s.direct = false; });
  EXPECT_EQ(receipt(), "Impressão direta desabilitada. Use a impressão manual ou A4");
  EXPECT_EQ(text("SELECT count(*) FROM receipt_print_jobs"), "0");
  esc_pos(58);
  // The sale is completed, so the refusal comes only from its not being local to this terminal.
  EXPECT_EQ(receipt(elsewhere), "Venda não confirmada neste terminal");
  EXPECT_EQ(receipt(), R"({"duplicate":false,"physical_output_confirmed":false,"state":"spooled"})");
  // A repeated request succeeds and is reported as a duplicate, but sends nothing to the printer,
  // as the job count below shows.
  EXPECT_EQ(receipt(), R"({"duplicate":true,"state":"spooled"})");
  EXPECT_EQ(printer.raw_jobs.size(), 1u);
  EXPECT_EQ(text("SELECT state||printer_name FROM receipt_print_jobs"), "spooledTermica");
}

TEST_F(DocumentPrint, ReceiptAfterAFailedOrLostAttempt) {
  settings([](auto& s) {
    s.transport = "esc_pos";
    s.printer_name = "Sumida";
  });
  add_sale();
  EXPECT_EQ(receipt(), "Impressora não encontrada: Sumida. A operação comercial está salva");
  EXPECT_EQ(text("SELECT state||':'||error FROM receipt_print_jobs"),
            "failed:Impressora não encontrada: Sumida. A operação comercial está salva");
  const std::string registered =
      "Tentativa de impressão já registrada. Confira a fila e use reimpressão manual no Histórico.";
  esc_pos(58);
  // The printer is available now, yet the failed attempt is not repeated automatically.
  EXPECT_EQ(receipt(), registered);
  auto db = open();
  db.exec("UPDATE receipt_print_jobs SET state='claimed'");  // a crash while printing
  EXPECT_EQ(receipt(), registered);
  EXPECT_TRUE(printer.raw_jobs.empty());
}

}  // namespace
}  // namespace vexul::document_print_test
