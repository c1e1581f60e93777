// Argument reading by the command table: what each kind accepts, what an absent key and a null
// give, and the exact text of a refusal, as the page receives it.

#include "commands/command_args.h"
#include "config/command_table.h"
#include "support/failure.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

namespace vexul {
namespace {

using nlohmann::json;

struct Case {
  const char* command;
  json args;
  const char* refusal;  // "" when the arguments are read
};

std::string read(const char* command, const json& args) {
  const auto* entry = command_table::find(command);
  if (entry == nullptr) return "unknown command";
  try {
    command_args::read_arguments(*entry, args);
  } catch (const Failure& failure) {
    return failure.what();
  }
  return "";
}

const json sale_products = {{"store", "s"}, {"secret", ""}, {"term", ""}};
json with(json base, const char* key, json value) {
  base[key] = std::move(value);
  return base;
}
json without(json base, const char* key) {
  base.erase(key);
  return base;
}

const json admin_save = {{"store", "s"},   {"product", "p"}, {"operation", "o"},          {"expected", 0},
                         {"available", 0}, {"target", 0},    {"document", json::object()}};

TEST(CommandArguments, KindsAndRefusalTexts) {
  const Case cases[] = {
      // non-negative integer, optional: absent and null give none; -1 and a fraction are refused
      {"sale_products", sale_products, ""},
      {"sale_products", with(sale_products, "offset", nullptr), ""},
      {"sale_products", with(sale_products, "offset", 200), ""},
      {"sale_products", with(sale_products, "offset", -1),
       "invalid args `offset` for command `sale_products`: invalid value: integer `-1`, expected u64"},
      {"sale_products", with(sale_products, "offset", 1.5),
       "invalid args `offset` for command `sale_products`: invalid type: floating point `1.5`, expected u64"},
      // text: an empty string is a text, null and a number are not; the first failing key wins
      {"sale_products", with(sale_products, "term", nullptr),
       "invalid args `term` for command `sale_products`: invalid type: null, expected a string"},
      {"sale_products", with(with(sale_products, "store", 7), "term", nullptr),
       "invalid args `store` for command `sale_products`: invalid type: integer `7`, expected a string"},
      {"sale_products", without(sale_products, "term"),
       "invalid args `term` for command `sale_products`: command sale_products missing required key term"},
      {"sale_products", with(sale_products, "exact", "true"),
       "invalid args `exact` for command `sale_products`: invalid type: string \"true\", expected a boolean"},
      // a required bool beside an optional text
      {"pdv_draft", json{{"store", "s"}, {"key", "k"}, {"operator", "o"}},
       "invalid args `remove` for command `pdv_draft`: command pdv_draft missing required key remove"},
      {"pdv_draft", json{{"store", "s"}, {"key", "k"}, {"operator", "o"}, {"remove", false}}, ""},
      // signed integer
      {"product_admin_save", admin_save, ""},
      {"product_admin_save", with(admin_save, "expected", "3"),
       "invalid args `expected` for command `product_admin_save`: invalid type: string \"3\", expected i64"},
      {"product_admin_save", with(admin_save, "target", -99999999999000), ""},
      // arguments that are no object: every key is absent, and a command of optional keys only is
      // refused too rather than read as a call without them
      {"product_admin_save", json::array({"s", "p"}),
       "invalid args `store` for command `product_admin_save`: command product_admin_save missing required key store"},
      {"pdv_draft", 5, "invalid args `store` for command `pdv_draft`: command pdv_draft missing required key store"},
      {"remember_access_write", 5,
       "invalid args `document` for command `remember_access_write`: command remember_access_write missing required "
       "key document"},
      {"remember_access_write", "ana",
       "invalid args `document` for command `remember_access_write`: command remember_access_write missing required "
       "key document"},
      {"stores", json::array(), ""},
      // byte array
      {"export_file", json{{"store", "s"}, {"name", "a.pdf"}, {"bytes", json::array({0, 255})}}, ""},
      {"export_file", json{{"store", "s"}, {"name", "a.pdf"}, {"bytes", json::array({1, 256})}},
       "invalid args `bytes` for command `export_file`: invalid value: integer `256`, expected u8"},
      {"export_file", json{{"store", "s"}, {"name", "a.pdf"}, {"bytes", "AAEC"}},
       "invalid args `bytes` for command `export_file`: invalid type: string \"AAEC\", expected a sequence"},
      // optional JSON value, optional text, optional record
      {"remember_access_write", json{{"document", nullptr}}, ""},
      {"remember_access_write", json::object(), ""},
      {"cloud_session_storage", json{{"key", "sb-x-auth-token"}, {"action", "read"}}, ""},
      {"printer_settings", json{{"store", "s"}}, ""},
      {"printer_settings", json{{"store", "s"}, {"value", "x"}},
       "invalid args `value` for command `printer_settings`: invalid type: string \"x\", expected struct "
       "PrinterSettings"},
      // JSON value: null is a value, absence is not
      {"catalog_import_begin", json{{"store", "s"}, {"job", "j"}, {"plan", nullptr}}, ""},
      {"catalog_import_begin", json{{"store", "s"}, {"job", "j"}},
       "invalid args `plan` for command `catalog_import_begin`: command catalog_import_begin missing required key "
       "plan"},
      // list of text
      {"sync_offline_sales", json{{"store", "s"}, {"secret", ""}, {"token", "t"}, {"operations", json::array()}}, ""},
      {"sync_offline_sales", json{{"store", "s"}, {"secret", ""}, {"token", "t"}, {"operations", json::array({1})}},
       "invalid args `operations` for command `sync_offline_sales`: invalid type: integer `1`, expected a string"},
      // optional text as null; a required text as null
      {"enroll_operator_offline", json{{"store", "s"}, {"secret", "x"}, {"token", nullptr}}, ""},
      {"open_local_session", json{{"store", "s"}, {"token", nullptr}},
       "invalid args `token` for command `open_local_session`: invalid type: null, expected a string"},
      {"open_local_session", json{{"token", "t"}},
       "invalid args `store` for command `open_local_session`: command open_local_session missing required key "
       "store"},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.command, c.args), c.refusal) << c.command << " " << c.args.dump();
}

TEST(CommandArguments, RecordsByNameOrPositionAndOptionalValues) {
  const json line_object = {{"product_id", "p"},
                            {"quantity_milliunits", 1000},
                            {"unit_price_cents", 500},
                            {"discount_cents", 0},
                            {"notes", ""}};
  const json line_array = json::array({"p", 1000, 500, 0, ""});
  const json base = {{"store", "s"}, {"secret", ""}, {"operation", "o"}};
  EXPECT_EQ(read("create_offline_sale", with(base, "lines", json::array({line_object, line_array}))), "");
  const std::string bad =
      read("create_offline_sale", with(base, "lines", json::array({with(line_object, "unit_price_cents", "5")})));
  EXPECT_EQ(bad.rfind("invalid args `lines` for command `create_offline_sale`: ", 0), 0u) << bad;

  const auto* entry = command_table::find("sale_products");
  auto args = command_args::read_arguments(*entry, with(sale_products, "offset", nullptr));
  EXPECT_FALSE(args.optional_count("offset"));
  EXPECT_FALSE(args.optional_boolean("exact"));
  EXPECT_EQ(args.text("secret"), "");
  args = command_args::read_arguments(*entry, with(with(sale_products, "offset", 400), "ignored", 1));
  EXPECT_EQ(args.optional_count("offset"), 400u);

  // Records reach the function as the records their reader made, read once.
  const auto sale = command_args::read_arguments(*command_table::find("create_offline_sale"),
                                                 with(base, "lines", json::array({line_object, line_array})));
  const auto& lines = sale.record<std::vector<pdv_command::SaleLineInput>>("lines");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], lines[1]);
  EXPECT_EQ(lines[1].unit_price_cents, 500);
  EXPECT_FALSE(sale.optional_record<std::vector<pdv_command::SalePaymentInput>>("payments"));

  auto plan = command_args::read_arguments(*command_table::find("catalog_import_begin"),
                                           json{{"store", "s"}, {"job", "j"}, {"plan", nullptr}});
  ASSERT_TRUE(plan.has("plan"));
  EXPECT_TRUE(plan.value("plan").is_null());
}

// A command may take a JSON value out of its arguments: the value it read, null left behind; any
// other kind is still the programming error a wrong reader is.
TEST(CommandArgs, ATakenValueIsTheReadOneAndLeavesNull) {
  const json plan = {{"rows", json::array({{{"action", "skip"}, {"row", 2}}})}, {"file", "a.csv"}};
  auto read = command_args::read_arguments(*command_table::find("catalog_import_begin"),
                                           json{{"store", "s"}, {"job", "j"}, {"plan", plan}});
  EXPECT_EQ(read.take_value("plan"), plan);
  EXPECT_TRUE(read.value("plan").is_null());
  EXPECT_TRUE(read.take_value("plan").is_null());
  EXPECT_THROW(read.take_value("store"), std::logic_error);
  EXPECT_EQ(read.text("store"), "s");
}

// A free JSON value is taken out of the call's arguments instead of copied: whatever the copying
// reader answers, value or refusal, the taking one answers the same.
TEST(CommandArgs, AJsonValueIsTakenAsTheCopyWouldReadIt) {
  json deep = json::array();
  for (int n = 0; n < 200; ++n) deep = json::array({deep});
  const json plan = {{"rows", json::array({{{"action", "skip"}, {"row", 2}}})}, {"file", "a.csv"}};
  const std::vector<std::pair<const char*, json>> cases = {
      {"catalog_import_begin", {{"store", "s"}, {"job", "j"}, {"plan", plan}}},
      {"catalog_import_begin", {{"store", "s"}, {"job", "j"}, {"plan", nullptr}}},
      {"catalog_import_begin", {{"store", "s"}, {"job", "j"}}},
      {"catalog_import_begin", {{"store", "s"}, {"job", "j"}, {"plan", deep}}},
      {"catalog_import_begin", {{"store", 1}, {"job", "j"}, {"plan", plan}}},
      {"catalog_import_mapping", {{"store", "s"}, {"name", "n"}, {"document", {{"decimal", ","}}}}},
      {"catalog_import_mapping", {{"store", "s"}, {"document", nullptr}}},
      {"catalog_import_mapping", {{"store", "s"}}},
  };
  const auto outcome = [](const char* command, auto&& args) {
    try {
      const auto read = command_args::read_arguments(*command_table::find(command), std::forward<decltype(args)>(args));
      if (command == std::string("catalog_import_begin")) return json{{"plan", read.value("plan")}};
      return json{{"document", read.optional_value("document").value_or("none")}};
    } catch (const Failure& failure) {
      return json(failure.what());
    }
  };
  for (const auto& [command, args] : cases) {
    const json copied = outcome(command, args);
    json taken_from = args;
    EXPECT_EQ(outcome(command, std::move(taken_from)), copied) << args.dump().substr(0, 80);
  }
  EXPECT_EQ(outcome("catalog_import_begin", json(cases[0].second))["plan"], plan);
  EXPECT_TRUE(outcome("catalog_import_begin", json(cases[3].second)).is_string()) << "the deep value is refused";

  // A value kept as the text of its call nests as the value: the same refusal for the same depth.
  for (const json& value : {deep, plan}) {
    const std::string text = value.dump();
    const json by_value = outcome("catalog_import_begin", json{{"store", "s"}, {"job", "j"}, {"plan", value}});
    const json by_text = outcome(
        "catalog_import_begin",
        json{
            {"store", "s"}, {"job", "j"}, {"plan", json::binary(std::vector<std::uint8_t>(text.begin(), text.end()))}});
    if (by_value.is_string()) EXPECT_EQ(by_text, by_value);
    else EXPECT_TRUE(by_text["plan"].is_binary());
  }
}

}  // namespace
}  // namespace vexul
