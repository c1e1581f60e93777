// The file export on its own, with a dialog that answers as the test says: the size, name and
// content checks in their order and texts, what the dialog is asked, and how the chosen file is
// written or left alone.

#include "printing/export_file.h"
#include "support/failure.h"

#include "common/subprocess.h"
#include "common/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace vexul::export_file_test {
namespace {

namespace fs = std::filesystem;
using save_as::Outcome;

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

const auto pdf = bytes_of("%PDF-1.7\n");
const auto xlsx = bytes_of("PK\x03\x04");

// The answer of an export, or its refusal, with a dialog that chooses `chosen` (cancels when
// none) and counts how often it was asked.
struct Run {
  std::string answer;
  int dialogs = 0;
  save_as::Request asked;
};

Run run(std::string_view name, const std::vector<std::uint8_t>& bytes, std::optional<Outcome> chosen = std::nullopt) {
  Run result;
  try {
    const auto path = export_file::export_file(name, bytes, [&](const save_as::Request& request) {
      ++result.dialogs;
      result.asked = request;
      return chosen.value_or(Outcome{});
    });
    result.answer = path ? "path " + *path : "null";
  } catch (const Failure& refused) {
    result.answer = refused.what();
  }
  return result;
}

TEST(ExportFile, NamesContentAndSizeAreCheckedInThatOrderBeforeAnyDialog) {
  const std::string long_name = "documento-" + std::string(146, 'a') + ".pdf";  // 160 bytes
  ASSERT_EQ(long_name.size(), 160u);
  struct Case {
    std::string name;
    std::vector<std::uint8_t> bytes;
    std::string answer;  // "null" when it reached the dialog, which cancels here
  };
  const std::vector<Case> cases = {
      {"documento-3f2a.pdf", pdf, "null"},
      {"relatorio-vendas-por-periodo.pdf", pdf, "null"},
      {"relatorio-vendedores-2026.pdf", pdf, "null"},
      {long_name, pdf, "null"},
      {"lista-de-compra.pdf", pdf, "null"},
      {"lista-de-compra.xlsx", xlsx, "null"},
      {"conferir-estoque.xlsx", xlsx, "null"},
      {"catalogo-produtos.xlsx", xlsx, "null"},
      {"erros-importacao.csv", bytes_of("linha;erro\n1;Preço inválido\n"), "null"},
      {"taxas-maquininha-2026-12-14.xlsx", xlsx, "null"},
      // Names outside the list, whatever their content.
      {"Documento-1.pdf", pdf, "Tipo de exportação não autorizado"},
      {"relatorio-vendas.PDF", pdf, "Tipo de exportação não autorizado"},
      {"relatorio-vendas por periodo.pdf", pdf, "Tipo de exportação não autorizado"},
      {"relatorio-vendas-período.pdf", pdf, "Tipo de exportação não autorizado"},
      {"documento-../x.pdf", pdf, "Tipo de exportação não autorizado"},
      {"documento-" + std::string(147, 'a') + ".pdf", pdf, "Tipo de exportação não autorizado"},
      {"relatorio-vendas.xlsx", xlsx, "Tipo de exportação não autorizado"},
      // The card-fee workbook takes a whole date, of digits and dashes in their places.
      {"taxas-maquininha-2026-12-1.xlsx", xlsx, "Tipo de exportação não autorizado"},
      {"taxas-maquininha-2026-12-140.xlsx", xlsx, "Tipo de exportação não autorizado"},
      {"taxas-maquininha-2026/12/14.xlsx", xlsx, "Tipo de exportação não autorizado"},
      {"taxas-maquininha-2026-1a-14.xlsx", xlsx, "Tipo de exportação não autorizado"},
      {"taxas-maquininha-2026-12-14.pdf", pdf, "Tipo de exportação não autorizado"},
      {"taxas-maquininha-.xlsx", xlsx, "Tipo de exportação não autorizado"},
      {"taxas-maquininha-2026-12-14.xlsx", pdf, "Excel inválido"},
      {"documento.pdf", pdf, "Tipo de exportação não autorizado"},
      {"", pdf, "Tipo de exportação não autorizado"},
      {"catalogo-produtos.xlsx ", xlsx, "Tipo de exportação não autorizado"},
      // Content that is not what the name announces.
      {"lista-de-compra.xlsx", pdf, "Excel inválido"},
      {"lista-de-compra.pdf", bytes_of("%PDF"), "PDF inválido"},
      {"relatorio-caixa-sessoes.pdf", xlsx, "PDF inválido"},
      {"catalogo-produtos.xlsx", bytes_of("P"), "Excel inválido"},
      {"erros-importacao.csv", bytes_of("pre\xe7o"), "Relatório inválido"},
      {"erros-importacao.csv", bytes_of("\xed\xa0\x80"), "Relatório inválido"},  // a surrogate
      // Size comes first: an empty file is refused before its name is looked at.
      {"documento-3f2a.pdf", {}, "Arquivo vazio ou acima de 64 MB"},
      {"taxas-maquininha-2026-12-14.xlsx", {}, "Arquivo vazio ou acima de 64 MB"},
  };
  for (const auto& c : cases) {
    const auto result = run(c.name, c.bytes);
    EXPECT_EQ(result.answer, c.answer) << c.name;
    EXPECT_EQ(result.dialogs, c.answer == "null" ? 1 : 0) << c.name;
  }
}

TEST(ExportFile, SixtyFourMebibytesAreTheLimit) {
  std::vector<std::uint8_t> largest(export_file::max_bytes, 'x');
  std::copy(pdf.begin(), pdf.end(), largest.begin());
  EXPECT_EQ(run("relatorio-estoque-atual.pdf", largest).answer, "null");
  largest.push_back('x');
  EXPECT_EQ(run("relatorio-estoque-atual.pdf", largest).answer, "Arquivo vazio ou acima de 64 MB");
}

TEST(ExportFile, TheDialogIsAskedWithTheNameAndItsExtension) {
  EXPECT_EQ(run("conferir-estoque.xlsx", xlsx).asked.proposed_name, "conferir-estoque.xlsx");
  EXPECT_EQ(run("conferir-estoque.xlsx", xlsx).asked.extension, "xlsx");
  EXPECT_EQ(run("documento-3f2a.pdf", pdf).asked.extension, "pdf");
  EXPECT_EQ(run("erros-importacao.csv", bytes_of("a")).asked.extension, "csv");
  EXPECT_EQ(save_as::filter_name("pdf"), "Arquivo pdf");
  EXPECT_EQ(save_as::filter_pattern("pdf"), "*.pdf");
}

TEST(ExportFile, WhatTheDialogAnswersDecidesWhatIsWritten) {
  testing::TempDir dir;
  const fs::path target = dir / "relatorio.pdf";
  // Cancelled: null and nothing written.
  EXPECT_EQ(run("documento-1.pdf", pdf).answer, "null");
  EXPECT_TRUE(fs::is_empty(dir.path()));
  // The dialog's own failure, with its code.
  EXPECT_EQ(run("documento-1.pdf", pdf, Outcome{Outcome::Kind::failed, std::nullopt, 12}).answer,
            "Não foi possível abrir Salvar como (12)");
  // A choice with no local path, or with a path that is not UTF-8.
  EXPECT_EQ(run("documento-1.pdf", pdf, Outcome{Outcome::Kind::chosen, std::nullopt}).answer, "Destino inválido");
  EXPECT_EQ(run("documento-1.pdf", pdf, Outcome{Outcome::Kind::chosen, std::string("")}).answer, "Destino inválido");
  const std::string latin1 = (dir / "relat\xf3rio.pdf").string();
  EXPECT_EQ(run("documento-1.pdf", pdf, Outcome{Outcome::Kind::chosen, latin1}).answer, "Destino inválido");
  EXPECT_TRUE(fs::is_empty(dir.path()));

  // Chosen: the path is the answer and the file holds the bytes exactly.
  EXPECT_EQ(run("documento-1.pdf", pdf, Outcome{Outcome::Kind::chosen, target.string()}).answer,
            "path " + target.string());
  EXPECT_EQ(testing::read_text_file(target.string()), "%PDF-1.7\n");
  // An existing, longer file is replaced whole, and no temporary file stays beside it.
  { std::ofstream(target) << std::string(10000, 'z'); }
  const auto shorter = bytes_of("%PDF-2.0");
  EXPECT_EQ(run("documento-1.pdf", shorter, Outcome{Outcome::Kind::chosen, target.string()}).answer,
            "path " + target.string());
  EXPECT_EQ(testing::read_text_file(target.string()), "%PDF-2.0");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(ExportFile, AFailedWriteNamesTheErrorAndLeavesNoTemporaryFile) {
  testing::TempDir dir;
  // A folder that does not exist.
  EXPECT_EQ(run("documento-1.pdf", pdf, Outcome{Outcome::Kind::chosen, (dir / "falta" / "a.pdf").string()}).answer,
            "Não foi possível gravar o arquivo: No such file or directory");
  // A folder where the file should be: the rename fails after the bytes were written beside it.
  fs::create_directories(dir / "pasta.pdf" / "dentro");
  EXPECT_EQ(run("documento-1.pdf", pdf, Outcome{Outcome::Kind::chosen, (dir / "pasta.pdf").string()}).answer,
            "Não foi possível gravar o arquivo: Is a directory");
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir.path())) left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"pasta.pdf"});
  EXPECT_TRUE(fs::exists(dir / "pasta.pdf" / "dentro"));
}

}  // namespace
}  // namespace vexul::export_file_test
