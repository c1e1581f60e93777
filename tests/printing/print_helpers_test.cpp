/*
 * Runs find_customer_line over a table of line lists and compares the zero-based index it returns,
 * or nullopt when no line qualifies.
 */
#include "printing/print_helpers.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vexul::print_helpers {
namespace {

TEST(PrintHelpers, FindCustomerLineMatchesTheUpperCaseFormOfEachLine) {
  struct Case {
    std::string name;
    std::vector<std::string> lines;
    std::optional<std::size_t> expected;
  };
  const std::vector<Case> cases = {
      {"lower-case word with colon", {"LOJA EXEMPLO", "Venda 12", "cliente: Maria", "CLIENTE: outra"}, 2},
      {"exactly the eight bytes", {"CLIENTE:"}, 0},
      {"colon missing", {"Cliente Maria", "CLIENTE"}, std::nullopt},
      {"leading blank", {" CLIENTE: Maria"}, std::nullopt},
      {"dotless i upper-cases to I", {"clıente: Maria"}, 0},
      {"accented letter is not the plain one", {"clíente: Maria"}, std::nullopt},
      {"invalid UTF-8 before the line", {std::string("\xFF\xFE", 2), "Cliente:João"}, 1},
      {"no lines", {}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(find_customer_line(c.lines), c.expected) << c.name;
}

}  // namespace
}  // namespace vexul::print_helpers
