// The printer list, the raw spool path, the driver page and the dispatch between them, on the
// recording print system.

#include "printing/printer_settings.h"
#include "printing/receipt_frame.h"
#include "printing/receipt_printing.h"
#include "printing/thermal_layout.h"

#include "support/failure.h"

#include "printing/fake_print_system.h"

#include <gtest/gtest.h>

namespace vexul::receipt_transport_test {
namespace {

using namespace receipt_printing;
using printers::DefaultPrinter;
using Lines = std::vector<std::string>;

std::string refusal(const std::function<void()>& action) {
  try {
    action();
  } catch (const Failure& failure) {
    return failure.what();
  }
  return "";
}

class Transport : public ::testing::Test {
 protected:
  testing::UsingFakePrinters fake;
  testing::FakePrintSystem& system = *fake.system;
};

TEST_F(Transport, PrinterListAndDefault) {
  system.printers = {"b", "Termica", "a", "b", "", std::string(1024, 'x'), std::string(1023, 'y')};
  EXPECT_EQ(list_installed_printers(), (Lines{"", "Termica", "a", "b", std::string(1023, 'y')}));
  system.printers.clear();
  EXPECT_EQ(list_installed_printers(), Lines{});
  system.list_fails = true;
  EXPECT_EQ(refusal([] { list_installed_printers(); }), "Não foi possível listar impressoras");
  EXPECT_EQ(default_printer_name(), "Termica");
  system.fallback = {DefaultPrinter::State::none, ""};
  EXPECT_EQ(refusal([] { default_printer_name(); }), "Nenhuma impressora padrão configurada no Windows");
  system.fallback = {DefaultPrinter::State::found, std::string(1024, 'x')};
  EXPECT_EQ(refusal([] { default_printer_name(); }), "Nenhuma impressora padrão configurada no Windows");
  system.fallback = {DefaultPrinter::State::unavailable, ""};
  EXPECT_EQ(refusal([] { default_printer_name(); }), "Impressora padrão indisponível");
}

TEST_F(Transport, RawDocuments) {
  print_receipt_raw("", "abc");
  ASSERT_EQ(system.raw_jobs.size(), 1u);
  EXPECT_EQ(system.raw_jobs[0].printer, "Termica");
  EXPECT_EQ(system.raw_jobs[0].document_name, "VEXUL - Comprovante nao fiscal");
  EXPECT_EQ(system.raw_jobs[0].bytes, "abc");
  EXPECT_TRUE(system.raw_jobs[0].ended);

  system.write_piece = 2;
  const std::string limit(raw_stream_limit, 'z');
  print_receipt_raw("Termica", limit);
  EXPECT_EQ(system.raw_jobs[1].bytes, limit);
  EXPECT_EQ(system.raw_jobs[1].writes, static_cast<int>(raw_stream_limit / 2));
  EXPECT_EQ(refusal([&] { print_receipt_raw("Termica", limit + "z"); }), "Comprovante excede limite");
  EXPECT_EQ(system.raw_jobs.size(), 2u);

  print_receipt_raw("Termica", "");
  EXPECT_TRUE(system.raw_jobs[2].ended);
  EXPECT_EQ(system.raw_jobs[2].writes, 0);
}

TEST_F(Transport, RawRefusals) {
  EXPECT_EQ(refusal([] { print_receipt_raw("termica", "x"); }),
            "Impressora não encontrada: termica. A operação comercial está salva");
  system.fallback = {DefaultPrinter::State::found, "Outra"};
  EXPECT_EQ(refusal([] { print_receipt_raw("", "x"); }),
            "Impressora não encontrada: Outra. A operação comercial está salva");
  EXPECT_TRUE(system.raw_jobs.empty());
  system.open_fails = true;
  EXPECT_EQ(refusal([] { print_receipt_raw("Termica", "x"); }),
            "Impressora indisponível. Confira a conexão e a fila do Windows");
  system.open_fails = false;

  const struct {
    const char* name;
    std::function<void(testing::FakePrintSystem&)> arrange;
    const char* message;
  } cases[] = {
      {"document refused", [](auto& s) { s.start_document_fails = true; }, "Fila de impressão recusou o comprovante"},
      {"page refused", [](auto& s) { s.start_page_fails = true; }, "Não foi possível iniciar o comprovante"},
      {"write fails", [](auto& s) { s.write_fails_at = 2; },
       "Envio de impressão interrompido. Confira a fila antes de reimprimir"},
      {"write takes nothing", [](auto& s) { s.write_zero_at = 2; },
       "Envio de impressão interrompido. Confira a fila antes de reimprimir"},
      {"page end fails", [](auto& s) { s.end_page_fails = true; },
       "Resultado da impressão incerto. Confira a fila antes de reimprimir"},
      {"document end fails", [](auto& s) { s.end_document_fails = true; },
       "Resultado da impressão incerto. Confira a fila antes de reimprimir"},
  };
  for (const auto& c : cases) {
    testing::UsingFakePrinters fresh;
    fresh.system->write_piece = 1;
    c.arrange(*fresh.system);
    EXPECT_EQ(refusal([] { print_receipt_raw("Termica", "xyz"); }), c.message) << c.name;
    ASSERT_EQ(fresh.system->raw_jobs.size(), 1u) << c.name;
    EXPECT_TRUE(fresh.system->raw_jobs[0].aborted) << c.name;
    EXPECT_FALSE(fresh.system->raw_jobs[0].ended) << c.name;
  }
}

PrinterSettings driver_settings(std::uint16_t width = 58) {
  auto s = printer_settings::default_printer_settings();
  s.width_mm = width;
  return s;
}

// The worked example: 58 mm, 203 dpi, 384 pixels: character width 12, font 28, margin 23, usable
// 338, line height 42; 40 lines with 3 feed lines give a page of 2,318 tenths of a millimetre.
TEST_F(Transport, DriverPageOfTheWorkedExample) {
  Lines lines;
  for (int i = 1; i <= 40; ++i) lines.push_back("linha " + std::to_string(i));
  lines[0] = "VEXUL";
  print_receipt_gdi(driver_settings(), lines);
  ASSERT_EQ(system.pages.size(), 1u);
  const auto& page = system.pages[0];
  EXPECT_EQ(page.font_height, -28);
  EXPECT_EQ(page.font_width, 12);
  EXPECT_EQ(page.font_face, "Consolas");
  namespace pr = printers::paper_record;
  EXPECT_EQ(pr::read_u16(page.created_with, pr::paper_length_offset), 1000);
  EXPECT_EQ(pr::read_u16(page.reset_with, pr::paper_length_offset), 2318);
  EXPECT_EQ(pr::read_u16(page.reset_with, pr::paper_width_offset), 580);
  EXPECT_EQ(pr::read_u32(page.reset_with, pr::fields_offset) & pr::dm_formname, 0u);
  EXPECT_EQ(page.document_name, "VEXUL — Comprovante não fiscal");
  ASSERT_EQ(page.texts.size(), 41u);
  EXPECT_EQ(page.texts[0], (testing::DrawnText{23, 23, "VEXUL"}));
  EXPECT_EQ(page.texts[1], (testing::DrawnText{24, 23, "VEXUL"}));  // the bold stroke
  EXPECT_EQ(page.texts[40], (testing::DrawnText{23, 23 + 39 * 42, "linha 40"}));
  EXPECT_TRUE(page.ended);
}

TEST_F(Transport, DriverLayoutBreaksOrRefuses) {
  // A driver whose printable width passes the paper's: 19-pixel characters, 417 usable pixels,
  // so 21 characters a line. An order line of 28 is broken where the measure says.
  const std::string wide(28, 'w');
  system.device.horzres = 600;
  print_receipt_gdi(driver_settings(), Lines{"x", wide});
  ASSERT_EQ(system.pages.back().texts.size(), 3u);
  EXPECT_EQ(system.pages.back().texts[1].text, std::string(21, 'w'));
  EXPECT_EQ(system.pages.back().texts[2].text, std::string(7, 'w'));
  system.device.horzres = 384;

  // Blank lines at the ends do not print or lengthen the page; blank lines inside keep their place.
  print_receipt_gdi(driver_settings(), Lines{"", "a", "", "b", "", ""});
  const auto& page = system.pages.back();
  ASSERT_EQ(page.texts.size(), 2u);
  EXPECT_EQ(page.texts[1].y, 23 + 2 * 42);
  namespace pr = printers::paper_record;
  EXPECT_EQ(pr::read_u16(page.reset_with, pr::paper_length_offset), 373);  // (3 + 3) × 42 + 46 pixels
}

TEST_F(Transport, DriverRefusalsLeaveNothingInTheQueue) {
  const std::string heading = "COMPROVANTE VENDA 1";
  const struct {
    const char* name;
    std::function<void(testing::FakePrintSystem&)> arrange;
    Lines lines;
    const char* message;
    bool aborted;
  } cases[] = {
      {"not listed",
       [](auto& s) { s.printers = {"Outra"}; },
       {"a"},
       "Impressora configurada não encontrada: Termica",
       false},
      {"driver closed", [](auto& s) { s.driver_open_fails = true; }, {"a"}, "Driver da impressora indisponível", false},
      {"record too small",
       [](auto& s) { s.record_size = 83; },
       {"a"},
       "Driver não forneceu configuração de papel válida",
       false},
      {"record too big",
       [](auto& s) { s.record_size = 1048577; },
       {"a"},
       "Driver não forneceu configuração de papel válida",
       false},
      {"record refused",
       [](auto& s) { s.record_read_fails = true; },
       {"a"},
       "Não foi possível consultar o papel do driver",
       false},
      {"no context",
       [](auto& s) { s.context_fails = true; },
       {"a"},
       "Driver não aceitou o formato térmico. Confira o papel configurado ou use ESC/POS compatível",
       false},
      {"illegible",
       [](auto& s) { s.device.horzres = 200; },
       {"a"},
       "Área útil insuficiente para letras legíveis. Confira o formato do driver",
       false},
      {"no font", [](auto& s) { s.font_fails = true; }, {"a"}, "Fonte de impressão indisponível", false},
      {"no measure", [](auto& s) { s.measure_fails = true; }, {"a"}, "Não foi possível medir o comprovante", false},
      {"aligned line",
       [](auto& s) { s.device.horzres = 600; },
       {heading, std::string(28, 'w')},
       "O perfil do driver não comporta a linha alinhada; nada foi enviado. Confira largura útil e fonte da impressora",
       false},
      {"nothing to print", [](auto&) {}, {"", "  "}, "Medidas do comprovante inválidas", false},
      {"reset refused",
       [](auto& s) { s.reset_fails = true; },
       {"a"},
       "Driver não aceitou o comprimento do comprovante",
       false},
      {"narrower after reset",
       [](auto& s) { s.device.horzres_after_reset = 40; },
       {"a"},
       "O driver mudou a largura útil; nada foi enviado. Confira o formato da bobina",
       false},
      {"form kept",
       [](auto& s) { s.device.physical_height = 4000; },
       {"a"},
       "O driver ignorou o papel térmico ou o comprimento necessário. Ajuste o formato no driver ou selecione ESC/POS "
       "compatível; nada foi enviado",
       false},
      {"other width",
       [](auto& s) { s.device.physical_width = 500; },
       {"a"},
       "O driver ignorou o papel térmico ou o comprimento necessário. Ajuste o formato no driver ou selecione ESC/POS "
       "compatível; nada foi enviado",
       false},
      {"document refused",
       [](auto& s) { s.driver_start_fails = true; },
       {"a"},
       "Fila de impressão recusou o comprovante",
       false},
      {"page refused",
       [](auto& s) { s.driver_page_fails = true; },
       {"a"},
       "Não foi possível iniciar comprovante",
       true},
      {"text refused",
       [](auto& s) { s.text_out_fails_at = 1; },
       {"a"},
       "Envio do comprovante interrompido; confira a fila antes de reimprimir",
       true},
      {"bold stroke refused",
       [](auto& s) { s.text_out_fails_at = 2; },
       {"VEXUL"},
       "Impressão interrompida; confira a fila antes de reimprimir",
       true},
      {"end refused",
       [](auto& s) { s.end_doc_fails = true; },
       {"a"},
       "Resultado da fila incerto; confira antes de reimprimir",
       true},
  };
  for (const auto& c : cases) {
    testing::UsingFakePrinters fresh;
    c.arrange(*fresh.system);
    EXPECT_EQ(refusal([&] { print_receipt_gdi(driver_settings(), c.lines); }), c.message) << c.name;
    for (const auto& page : fresh.system->pages) {
      EXPECT_FALSE(page.ended) << c.name;
      EXPECT_EQ(page.aborted, c.aborted) << c.name;
    }
  }
}

TEST_F(Transport, DispatchByTransport) {
  auto settings = driver_settings(80);
  settings.transport = "esc_pos";
  settings.auto_cut = true;
  settings.final_feed_lines = 0;
  const Lines body = {"Corpo"};
  print_receipt_lines(settings, append_brand_footer(body, 42));  // an old footer is not doubled
  ASSERT_EQ(system.raw_jobs.size(), 1u);
  const std::string expected = thermal_layout::build_escpos_stream(append_brand_footer(body, 42), 42, 0, true);
  EXPECT_EQ(system.raw_jobs[0].bytes, expected);
  EXPECT_NE(expected.find(std::string("\x1b\x45\x01", 3) + std::string(18, ' ') + "VEXUL"), std::string::npos);

  settings.transport = "windows_driver";
  EXPECT_EQ(refusal([&] { print_receipt_lines(settings, body); }),
            "Corte exige impressora ESC/POS compatível e habilitada");
  settings.auto_cut = false;
  system.device.horzres = 576;  // 72 of the 80 mm printable
  print_receipt_lines(settings, body);
  ASSERT_EQ(system.pages.size(), 1u);
  const auto footer = append_brand_footer(body, 42);
  EXPECT_EQ(system.pages[0].texts.front().text, "Corpo");
  EXPECT_EQ(system.pages[0].texts.back().text, footer.back());
  EXPECT_EQ(system.pages[0].font_width, 12);
}

}  // namespace
}  // namespace vexul::receipt_transport_test
