// The permission an export's file name calls for.

#include "desktop_engine/export_bodies.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vexul::export_bodies_test {
namespace {

// Prefix and extension decide together, and both are compared with their case. A name that fits no
// rule, the empty one included, falls back to products.manage.
TEST(ExportPermission, TheFileNameChoosesTheKey) {
  struct Case {
    std::string name;
    std::string key;
  };
  // Near misses sit beside each match: "relatorio-vendedores-.pdf" is a sellers' report, but
  // without the last hyphen it is only a general report, and as .xlsx it gets the fallback. The
  // "taxas-maquininha-" name needs .xlsx instead.
  const std::vector<Case> cases = {
      {"documento-12.pdf", "sales.read"},
      {"documento-.pdf", "sales.read"},
      {"documento-12.PDF", "products.manage"},
      {"documento-12.xlsx", "products.manage"},
      {"relatorio-vendedores-2024.pdf", "sellers.manage"},
      {"relatorio-vendedores-.pdf", "sellers.manage"},
      {"relatorio-vendedores.pdf", "reports.read"},
      {"relatorio-vendas.pdf", "reports.read"},
      {"relatorio-vendas.xlsx", "products.manage"},
      {"relatorio-vendedores-2024.xlsx", "products.manage"},
      {"catalogo-produtos.xlsx", "products.manage"},
      {"lista-de-compra.pdf", "products.manage"},
      {"erros-importacao.csv", "products.manage"},
      {"taxas-maquininha-2026-12-14.xlsx", "cash.manage"},
      {"taxas-maquininha-2026-12-14.pdf", "products.manage"},
      {"Documento-1.pdf", "products.manage"},
      {"a.pdf", "products.manage"},
      {"", "products.manage"},
  };
  for (const auto& c : cases) EXPECT_EQ(export_bodies::export_permission(c.name), c.key) << c.name;
}

}  // namespace
}  // namespace vexul::export_bodies_test
