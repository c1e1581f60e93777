/*
 * Compares the command table with expectations written out by hand: its size and order, how
 * commands run, which managed state they take, and the names and kinds of their arguments. Some
 * tests walk the rows of commands() and others look up chosen names with find(); the first test
 * ties the two together by finding every row under its own name. The last tests cover the rules
 * for argument kinds and the spelling of permission identifiers. Adding or removing a command
 * means changing the totals here too.
 */
#include "config/command_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace vexul::command_table {
namespace {

// Joins each key and kind with a space and the pairs with commas, so a whole signature compares as
// one string. A command without arguments gives an empty string.
std::string render_arguments(const Command& command) {
  std::string out;
  for (const auto& argument : command.arguments) {
    if (!out.empty()) out += ", ";
    out += std::string(argument.key) + " " + std::string(to_string(argument.kind));
  }
  return out;
}

TEST(CommandTable, NinetyTwoUniqueNamesInByteOrder) {
  const auto rows = commands();
  ASSERT_EQ(rows.size(), 92u);
  std::set<std::string_view> names;
  // Duplicates collapse in the set, so 92 rows with one repeated name would leave 91. The sort
  // check below would not notice, since it accepts equal neighbours.
  for (const auto& row : rows) names.insert(row.name);
  EXPECT_EQ(names.size(), 92u);
  // Lookup relies on the order.
  EXPECT_TRUE(
      std::is_sorted(rows.begin(), rows.end(), [](const Command& a, const Command& b) { return a.name < b.name; }));
  for (const auto& row : rows) {
    // This check is fatal, so a null result ends the test before the next line dereferences it.
    ASSERT_NE(find(row.name), nullptr) << row.name;
    EXPECT_EQ(find(row.name)->name, row.name);
  }
}

TEST(CommandTable, FiftySevenSyncAndThirtyFiveAsync) {
  const auto rows = commands();
  const auto async_count =
      std::count_if(rows.begin(), rows.end(), [](const Command& c) { return c.execution == Execution::async; });
  // The two totals add up to the 92 rows. Moving one command from sync to async would change them
  // to 56 and 36.
  EXPECT_EQ(rows.size() - async_count, 57u);
  EXPECT_EQ(async_count, 35);
  for (const char* name : {"cloud_request", "sync_cycle", "ux_save", "check_desktop_update", "product_admin_open",
                           "product_admin_read", "product_admin_save", "product_image_encode"})
    EXPECT_EQ(find(name)->execution, Execution::async) << name;
  for (const char* name : {"pdv_commit", "stores", "cash_read", "ux_customers", "desktop_update_status"})
    EXPECT_EQ(find(name)->execution, Execution::sync) << name;
}

// Near misses of pdv_commit, an empty name and a permission identifier must all come back null, so
// lookup may not trim, fold case or match by prefix.
TEST(CommandTable, LookupIsExact) {
  const char* names[] = {"Pdv_commit",  "PDV_COMMIT", "pdv_commit ",     " pdv_commit", "pdv-commit", "pdv_comm",
                         "pdv_commitx", "",           "allow-pdv-commit"};
  for (const char* name : names) EXPECT_EQ(find(name), nullptr) << "'" << name << "'";
}

TEST(CommandTable, ManagedStateTaken) {
  const std::set<std::string_view> stateless = {
      "auth_diagnostic",      "check_desktop_update",  "cloud_configuration",
      "cloud_request",        "cloud_session_storage", "desktop_update_status",
      "product_image_encode", "remember_access_read",  "remember_access_write"};
  for (const auto& row : commands()) {
    // Desktop state is the starting expectation, and the checks below replace it for the nine
    // stateless commands and the two update commands. A new command that takes no state must join
    // the set above.
    ManagedState expected = ManagedState::desktop_state;
    if (stateless.count(row.name)) expected = ManagedState::none;
    if (row.name == "download_desktop_update") expected = ManagedState::update_download;
    if (row.name == "install_desktop_update") expected = ManagedState::update_download_and_desktop_state;
    EXPECT_EQ(row.state, expected) << row.name;
  }
}

TEST(CommandTable, ArgumentsInReadingOrder) {
  struct Case {
    const char* command;
    const char* arguments;
  };
  // Order counts as well as content, because swapping two arguments in the table changes the
  // rendered string.
  const Case cases[] = {
      {"sale_products",
       "store text, secret text, term text, exact optional bool, product optional text, "
       "offset optional non-negative integer"},
      {"pdv_draft", "store text, key text, operator text, document optional text, remove bool"},
      {"product_admin_save",
       "store text, product text, operation text, expected integer, available integer, target integer, "
       "document JSON value"},
      {"create_offline_sale",
       "store text, secret text, operation text, lines list of records, method optional text, "
       "payments optional list of records, notes optional text, operator optional text"},
      {"printer_settings", "store text, value optional record"},
      {"cloud_session_storage", "key text, action text, value optional text"},
      {"remember_access_write", "document optional JSON value"},
      {"ux_read", "store text, compact optional bool, markup optional integer, markupHistory optional bool"},
      {"catalog_import_chunk", "store text, job text, offset non-negative integer"},
      {"export_file", "store text, name text, bytes byte array"},
      {"postal_code_lookup", "store text, code text"},
      {"exclude_offline_sales", "store text, secret text, token text, operations list of text, reason text"},
      {"cash_closing", "store text, token text, command JSON value"},
      {"stores", ""},
      {"install_desktop_update", ""},
  };
  for (const auto& c : cases) {
    ASSERT_NE(find(c.command), nullptr) << c.command;
    EXPECT_EQ(render_arguments(*find(c.command)), c.arguments) << c.command;
  }
}

TEST(CommandTable, RecordArgumentsNameTheirRecord) {
  struct Case {
    const char* command;
    const char* key;
    Record record;
  };
  // cash_closing also has an argument called command, but its kind is JSON value, so it has no row
  // here.
  const Case cases[] = {
      {"card_fees_commit", "command", Record::card_fee_command},
      {"card_fees_commit_batch", "commands", Record::card_fee_command},
      {"cash_commit", "command", Record::cash_command},
      {"cloud_request", "request", Record::cloud_request},
      {"create_offline_sale", "lines", Record::sale_line_input},
      {"create_offline_sale", "payments", Record::sale_payment_input},
      {"finance_commit", "command", Record::finance_command},
      {"order_advances_commit", "command", Record::order_advance_command},
      {"pdv_commit", "command", Record::pdv_command},
      {"printer_settings", "value", Record::printer_settings},
  };
  std::size_t record_arguments = 0;
  for (const auto& row : commands())
    for (const auto& argument : row.arguments) {
      // This holds both ways: a record kind must name its record, and every other kind must carry
      // Record::none.
      EXPECT_EQ(is_record_kind(argument.kind), argument.record != Record::none) << row.name << " " << argument.key;
      record_arguments += is_record_kind(argument.kind);
    }
  // The count makes the list complete: an eleventh record argument in the table would give 11
  // against 10, even with the ten listed ones correct.
  EXPECT_EQ(record_arguments, std::size(cases));
  for (const auto& c : cases) {
    const auto& arguments = find(c.command)->arguments;
    auto it = std::find_if(arguments.begin(), arguments.end(), [&](const Argument& a) { return a.key == c.key; });
    ASSERT_NE(it, arguments.end()) << c.command;
    EXPECT_EQ(it->record, c.record) << c.command;
  }
}

TEST(CommandTable, KindRulesForAbsentAndNull) {
  struct Case {
    ArgumentKind kind;
    WhenAbsent absent;
    WhenNull null;
  };
  using K = ArgumentKind;
  // Absent and null have the same outcome for every kind here except json_value, where a missing
  // argument fails but an explicit null is accepted as a value.
  const Case cases[] = {
      {K::text, WhenAbsent::fails, WhenNull::fails},
      {K::optional_text, WhenAbsent::none, WhenNull::none},
      {K::integer, WhenAbsent::fails, WhenNull::fails},
      {K::non_negative_integer, WhenAbsent::fails, WhenNull::fails},
      {K::optional_integer, WhenAbsent::none, WhenNull::none},
      {K::optional_non_negative_integer, WhenAbsent::none, WhenNull::none},
      {K::boolean, WhenAbsent::fails, WhenNull::fails},
      {K::optional_boolean, WhenAbsent::none, WhenNull::none},
      {K::json_value, WhenAbsent::fails, WhenNull::value_null},
      {K::optional_json_value, WhenAbsent::none, WhenNull::none},
      {K::byte_array, WhenAbsent::fails, WhenNull::fails},
      {K::text_list, WhenAbsent::fails, WhenNull::fails},
      {K::record, WhenAbsent::fails, WhenNull::fails},
      {K::record_list, WhenAbsent::fails, WhenNull::fails},
      {K::optional_record, WhenAbsent::none, WhenNull::none},
      {K::optional_record_list, WhenAbsent::none, WhenNull::none},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rule(c.kind).absent, c.absent) << to_string(c.kind);
    EXPECT_EQ(rule(c.kind).null, c.null) << to_string(c.kind);
    // A kind is optional exactly when leaving it out gives none. Null plays no part, so json_value
    // is not optional.
    EXPECT_EQ(is_optional(c.kind), c.absent == WhenAbsent::none) << to_string(c.kind);
  }
}

// The identifier is a prefix plus the command name with every underscore turned into a hyphen.
// Digits stay as they are, so patch30_save becomes deny-patch30-save.
TEST(CommandTable, PermissionIdentifiers) {
  EXPECT_EQ(allow_permission("pdv_commit"), "allow-pdv-commit");
  EXPECT_EQ(deny_permission("patch30_save"), "deny-patch30-save");
  EXPECT_EQ(allow_permission("card_fees_commit_batch"), "allow-card-fees-commit-batch");
  EXPECT_EQ(allow_permission("stores"), "allow-stores");
}

}  // namespace
}  // namespace vexul::command_table
