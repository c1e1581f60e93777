// The check vexul-driver makes of every success answer against the reply kind of its command's
// row: the answers the product's own writers give fit; a member missing, added or of another type,
// and a value of another kind, do not.

#include "driver/reply_kinds.h"

#include <gtest/gtest.h>

namespace vexul::testing {
namespace {

using command_table::Reply;
using nlohmann::json;

// Malformed text makes json::parse throw, so a slip in a literal below ends the test with an
// exception instead of passing as an odd answer.
json parsed(const std::string& text) { return json::parse(text); }

// Samples are built first, then every row of the table gives reply_misfit one kind and one answer.
// A refused row is mostly a fitting sample with a single change, so its refusal can be put down to
// that change.
TEST(ReplyKinds, WhatTheWritersAnswerFitsAndAnythingElseDoesNot) {
  // The writer's text is parsed back, so the check sees the members and types actually written. A
  // member the writer gained or lost without the check following would fail the fitting rows.
  const json session = parsed(local_session::to_json_text({"loja", "Loja", "op", true, 3}));
  const json summary = parsed(command_results::to_json_text(command_results::SyncSummary{1, 2, 3, 4, 5, 6}));
  const json outcome =
      parsed(command_results::to_json_text(command_results::OfflineSaleOutcome{true, "op", {}, false}));
  // Only the id, name and images are set; the other members go out as the row type initialises
  // them. The writer is given a list of one, so products is an array and products[0] the bare row,
  // which the list kind must refuse.
  engine_records::SaleProductRow product;
  product.id = "p1";
  product.name = "Café";
  product.images = {"a.png"};
  const json products = parsed(command_results::to_json_text(std::vector<engine_records::SaleProductRow>{product}));
  cloud_rows::Head head;
  head.entity_kind = "sale";
  head.entity_id = "s1";
  head.revision = 2;
  head.sync_status = "pending";
  const json written_head = json_read::to_json_value(head);
  // Written out by hand, with version and error null. The table also puts a number in version, so
  // the fitting and the refused row together show that null passes there and a number does not.
  const json update = parsed(R"({"configured":false,"checking":false,"blocked":false,"installing":false,)"
                             R"("version":null,"error":null,"active_session":false})");
  // The sample is taken by value, so the change stays in the copy and later rows still start from
  // the intact answer. Assigning through the key adds a missing member or replaces an existing
  // one, which lets one helper make both the "extra" row and the wrong-value rows.
  auto with = [](json value, const std::string& key, json member) {
    value[key] = std::move(member);
    return value;
  };
  // Erasing a key that is not there does nothing, so a misspelt name would leave a fitting answer
  // and its row, expecting a refusal, would fail.
  auto without = [](json value, const std::string& key) {
    value.erase(key);
    return value;
  };

  struct Case {
    Reply reply;
    json answer;
    bool fits;
  };
  // Near misses matter most here: 0 is not a boolean, -1 is a number but no valid generation or
  // delivered count, and 1.5 is no price in cents. Lists are judged element by element, so a good
  // head followed by 1 is refused.
  const Case cases[] = {
      {Reply::json_value, json::array({1, "x"}), true},
      {Reply::json_value_or_null, nullptr, true},
      {Reply::null, nullptr, true},
      {Reply::null, false, false},
      {Reply::true_value, true, true},
      {Reply::true_value, false, false},
      {Reply::boolean, false, true},
      {Reply::boolean, 0, false},
      {Reply::text, "x", true},
      {Reply::text, nullptr, false},
      {Reply::text_or_null, nullptr, true},
      {Reply::text_or_null, 1, false},
      {Reply::local_session, session, true},
      {Reply::local_session, nullptr, false},
      {Reply::local_session, with(session, "generation", -1), false},
      {Reply::local_session, with(session, "extra", 1), false},
      {Reply::local_session_or_null, nullptr, true},
      {Reply::local_session_or_null, session, true},
      {Reply::local_session_or_null, without(session, "admin"), false},
      {Reply::sync_summary, summary, true},
      {Reply::sync_summary, with(summary, "delivered", -1), false},
      {Reply::sync_summary, without(summary, "conflicts"), false},
      {Reply::sync_summary, json::array({1, 2, 3, 4, 5, 6}), false},  // the array form is an argument's only
      {Reply::offline_sale_outcome, outcome, true},
      {Reply::offline_sale_outcome, with(outcome, "committed", "yes"), false},
      {Reply::product_row_list, products, true},
      {Reply::product_row_list, json::array({with(products[0], "price_cents", 1.5)}), false},
      {Reply::product_row_list, products[0], false},
      {Reply::lookup_record, parsed(R"({"updated_at":null,"products":[]})"), true},
      {Reply::lookup_record, parsed(R"({"products":[]})"), false},
      {Reply::pdv_head, written_head, true},
      {Reply::pdv_head, with(written_head, "revision", "2"), false},
      {Reply::pdv_head_list, json::array({written_head, written_head}), true},
      {Reply::pdv_head_list, json::array({written_head, 1}), false},
      {Reply::update_status, update, true},
      {Reply::update_status, with(update, "version", 1), false},
      {Reply::update_status, without(update, "active_session"), false},
      {Reply::cloud_response, parsed(R"({"status":200,"body":"[]","headers":{"content-type":"json"}})"), true},
      {Reply::cloud_response, parsed(R"({"status":200,"body":"[]","headers":{"content-type":1}})"), false},
      {Reply::cloud_response, parsed(R"({"status":"200","body":"","headers":{}})"), false},
      {Reply::store_list, parsed(R"([["a","Loja A"],["b","Loja B"]])"), true},
      {Reply::store_list, parsed(R"([["a"]])"), false},
      {Reply::text_list, parsed(R"(["a","b"])"), true},
      {Reply::text_list, parsed(R"(["a",null])"), false},
      {Reply::json_value_list, parsed(R"([1,{}])"), true},
      {Reply::json_value_list, json::object(), false},
      {Reply::offline_sale_status_list, parsed(R"([{"operation":"x"}])"), true},
      {Reply::offline_sale_status_list, parsed(R"([[]])"), false},
      {Reply::printer_settings,
       parsed(R"({"printer_name":"P","width_mm":80,"direct":false,"transport":"spool","automatic_sale":true,)"
              R"("automatic_order":false,"automatic_quote":false,"auto_cut":true,"final_feed_lines":3})"),
       true},
      {Reply::printer_settings, parsed(R"({"printer_name":"P"})"), false},
  };
  for (const auto& c : cases) {
    // An empty result means the answer fits; otherwise it holds the text of the misfit. For the
    // store list [["a"]], whose inner array lacks its second text, a value comes back, has_value()
    // is true and the negation equals the row's false.
    const auto misfit = reply_misfit(c.reply, c.answer);
    // The kind is printed as its enum number beside the answer, and "fits" stands in for the
    // misfit text when a row was wrongly accepted.
    EXPECT_EQ(!misfit.has_value(), c.fits)
        << static_cast<int>(c.reply) << " " << c.answer.dump() << ": " << misfit.value_or("fits");
  }
}

}  // namespace
}  // namespace vexul::testing
