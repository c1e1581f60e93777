#include "printing/print_helpers.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vexul::print_helpers {
namespace {

using nlohmann::json;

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

TEST(PrintHelpers, JsonArrayHasIdComparesTextIdsByteForByte) {
  struct Case {
    std::string name;
    json array;
    std::string id;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"empty array", json::array(), "v1", false},
      {"array of strings", json::array({"v1", "v2"}), "v1", false},
      {"a later object matches", json::array({{{"id", "v0"}}, 3, {{"id", "v1"}, {"total", 10}}}), "v1", true},
      {"numeric id is not its text", json::array({{{"id", 1}}}), "1", false},
      {"null id", json::array({{{"id", nullptr}}}), "", false},
      {"object without id", json::array({{{"sale", "v1"}}}), "v1", false},
      {"composed and decomposed accents differ", json::array({{{"id", "e\xCC\x81"}}}), "\xC3\xA9", false},
      {"empty text id", json::array({{{"id", ""}}}), "", true},
      {"an object is not an array", json{{"id", "v1"}}, "v1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(json_array_has_id(c.array, c.id), c.expected) << c.name;
}

}  // namespace
}  // namespace vexul::print_helpers
