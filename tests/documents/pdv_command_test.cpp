/*
 * Checks how JSON objects and positional arrays are read into commands, sale lines, payments and
 * refunds, and the exact refusal text for input that does not fit. Most checks are table rows of a
 * name, a JSON text and the expected refusal, where an empty refusal means the value is accepted.
 * Further tests cover the argument readers, which put the argument and command names in front of
 * the same refusals, and the documents built from payments and default settings.
 */
#include "documents/pdv_command.h"

#include <gtest/gtest.h>

#include "documents/document_shapes.h"
#include "read_cases.h"

namespace vexul::pdv_command {
namespace {

using test_cases::Case;
using test_cases::refusal;

// Holds the six members a command cannot do without, with no surrounding braces so that more
// members can be appended.
constexpr const char* kRequired =
    R"("operation":"o","action":"sale","entity":"e","expected_revision":0,"operator":"u","document":{})";

// The extra text must be empty or start with a comma, or the result is not valid JSON.
std::string command(const std::string& extra) { return std::string("{") + kRequired + extra + "}"; }

TEST(PdvCommandRead, Cases) {
  // A wrong type is reported as soon as that member is read, before missing members are looked
  // for, so {"action":5} complains about the integer and not about operation. In array form the
  // reported length is the index of the first absent element without a default: six elements let 6
  // and 7 default and stop at refund, index 8, hence "invalid length 8"; five elements stop at
  // document, index 5.
  const Case cases[] = {
      {"six required", command(""), ""},
      {"refund empty object", command(R"(,"refund":{})"), "missing field `method`"},
      {"refund string", command(R"(,"refund":"x")"), "invalid type: string \"x\", expected struct SaleRefund"},
      {"document string", R"({"document":"d"})", "invalid type: string \"d\", expected struct Document"},
      {"revision 3.0", R"({"expected_revision":3.0})", "invalid type: floating point `3.0`, expected i64"},
      {"revision null", R"({"expected_revision":null})", "invalid type: null, expected i64"},
      {"reason null", command(R"(,"reason":null)"), "invalid type: null, expected a string"},
      {"operator missing", R"({"operation":"o","action":"a","entity":"e","expected_revision":1,"document":{}})",
       "missing field `operator`"},
      {"action number, operation missing", R"({"action":5})", "invalid type: integer `5`, expected a string"},
      {"six elements", R"(["o","sale","e",0,"u",{}])", "invalid length 8, expected struct Command with 9 elements"},
      {"eight elements", R"(["o","sale","e",0,"u",{},"",null])",
       "invalid length 8, expected struct Command with 9 elements"},
      {"five elements", R"(["o","sale","e",0,"u"])", "invalid length 5, expected struct Command with 9 elements"},
      {"nine elements", R"(["o","sale","e",0,"u",{},"",null,null])", ""},
      {"ten elements", R"(["o","sale","e",0,"u",{},"",null,null,1])",
       "invalid length 10, expected fewer elements in array"},
      {"number", "1", "invalid type: integer `1`, expected struct Command"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(pdv_command_from_json_value, c.json), c.message) << c.name;

  const Command plain = pdv_command_from_json_value(nlohmann::json::parse(command("")));
  EXPECT_EQ(plain.operator_, "u");
  // An absent reason becomes empty text, although an explicit null is refused in the table above.
  EXPECT_EQ(plain.reason, "");
  EXPECT_FALSE(plain.advance_confirmation.has_value());
  EXPECT_FALSE(plain.refund.has_value());

  // Any value but null is a confirmation, false and 0 included.
  for (const char* confirmation : {"false", "0", "{\"a\":1}"}) {
    const auto c = pdv_command_from_json_value(
        nlohmann::json::parse(command(std::string(",\"advance_confirmation\":") + confirmation)));
    ASSERT_TRUE(c.advance_confirmation.has_value()) << confirmation;
    // Comparing the dump with the input works because the inputs are already in compact form,
    // without spaces.
    EXPECT_EQ(c.advance_confirmation->dump(), confirmation);
  }
  // A refund inside an object command may itself be a positional array, and a null confirmation
  // counts as none.
  const auto refunded = pdv_command_from_json_value(
      nlohmann::json::parse(command(R"(,"refund":["cash",500,true],"advance_confirmation":null)")));
  EXPECT_EQ(refunded.refund, (SaleRefund{"cash", 500, true}));
  EXPECT_FALSE(refunded.advance_confirmation.has_value());
  // The nine fields have indexes 0 to 8 and names match by exact case, so "Refund" gets 9, the
  // value for an unknown name.
  EXPECT_EQ(pdv_command_field_from_name("refund"), 8u);
  EXPECT_EQ(pdv_command_field_from_name("Refund"), 9u);
}

TEST(OfflineSaleInputs, Cases) {
  // The text "true" is not converted to a boolean, and a refund array needs all three elements.
  const Case refunds[] = {
      {"confirmed text", R"({"method":"cash","amount_cents":1,"confirmed":"true"})",
       "invalid type: string \"true\", expected a boolean"},
      {"two elements", R"(["cash",1])", "invalid length 2, expected struct SaleRefund with 3 elements"},
  };
  for (const auto& c : refunds) EXPECT_EQ(refusal(sale_refund_from_json_value, c.json), c.message) << c.name;

  // Only the first three elements are required. The last two may be left out, but a note that is
  // present must be text, so null is refused.
  const Case lines[] = {
      {"three elements", R"(["p",1000,250])", ""},
      {"null note", R"(["p",1000,250,0,null])", "invalid type: null, expected a string"},
      {"empty array", "[]", "invalid length 0, expected struct SaleLineInput with 5 elements"},
      {"six elements", R"(["p",1000,250,0,"n",1])", "invalid length 6, expected fewer elements in array"},
      {"object needs price", R"({"product_id":"p","quantity_milliunits":1})", "missing field `unit_price_cents`"},
      {"product_id capital", R"({"Product_id":"p","quantity_milliunits":1,"unit_price_cents":1})",
       "missing field `product_id`"},
  };
  for (const auto& c : lines) EXPECT_EQ(refusal(sale_line_input_from_json_value, c.json), c.message) << c.name;
  // Shows the defaults behind the accepted three-element array: 0 for the fourth element and an
  // empty note.
  EXPECT_EQ(sale_line_input_from_json_value(nlohmann::json::parse(R"(["p",1000,250])")),
            (SaleLineInput{"p", 1000, 250, 0, ""}));

  // Unlike a sale line, a payment has no default for its last element, so two elements are too
  // few.
  const Case payments[] = {
      {"two elements", R"(["cash",1])", "invalid length 2, expected struct SalePaymentInput with 3 elements"},
      {"object", R"({"method":"pix","amount_cents":1,"tendered_cents":1})", ""},
  };
  for (const auto& c : payments) EXPECT_EQ(refusal(sale_payment_input_from_json_value, c.json), c.message) << c.name;
}

// Takes a plain function pointer, so only lambdas without captures can be passed. Empty text means
// the reader accepted the arguments.
std::string argument_refusal(void (*read)(const nlohmann::json&), const char* args) {
  try {
    read(nlohmann::json::parse(args));
    return "";
  } catch (const Failure& f) {
    return f.message();
  }
}

TEST(PdvArguments, InvalidArgsMessages) {
  // The wrappers drop the results, which lets three readers with different return types share one
  // function pointer type.
  const auto lines = [](const nlohmann::json& a) { offline_sale_lines_argument(a); };
  const auto payments = [](const nlohmann::json& a) { offline_sale_payments_argument(a); };
  const auto commit = [](const nlohmann::json& a) { pdv_commit_command_argument(a); };
  EXPECT_EQ(
      argument_refusal(lines, "{}"),
      "invalid args `lines` for command `create_offline_sale`: command create_offline_sale missing required key lines");
  // An absent key and a value of the wrong type give different endings after the same prefix, and
  // null counts as a wrong type for lines.
  EXPECT_EQ(argument_refusal(lines, R"({"lines":{}})"),
            "invalid args `lines` for command `create_offline_sale`: invalid type: map, expected a sequence");
  EXPECT_EQ(argument_refusal(lines, R"({"lines":null})"),
            "invalid args `lines` for command `create_offline_sale`: invalid type: null, expected a sequence");
  // An empty list passes this reader; it checks the shape of the lines, not that there are any.
  EXPECT_EQ(argument_refusal(lines, R"({"lines":[]})"), "");
  // Payments are optional: null and an absent key both give an empty optional, where lines would
  // be refused.
  EXPECT_EQ(argument_refusal(payments, R"({"payments":null})"), "");
  EXPECT_FALSE(offline_sale_payments_argument(nlohmann::json::parse(R"({"payments":null})")).has_value());
  EXPECT_FALSE(offline_sale_payments_argument(nlohmann::json::object()).has_value());
  // A fault inside one element surfaces with the element reader's own text after the argument
  // prefix, without the position in the list.
  EXPECT_EQ(argument_refusal(payments, R"({"payments":[["cash",1]]})"),
            "invalid args `payments` for command `create_offline_sale`: invalid length 2, expected struct "
            "SalePaymentInput with 3 elements");
  EXPECT_EQ(argument_refusal(commit, R"({"command":{"document":"x"}})"),
            "invalid args `command` for command `pdv_commit`: invalid type: string \"x\", expected struct Document");
}

TEST(DocumentShapes, DefaultsAndPaymentsOnlyDocument) {
  // The order of the three fields comes from the defaults, while the order of keys within each
  // comes from the sorted dump.
  EXPECT_EQ(document_shapes::default_settings_document().dump(),
            R"({"fields":[{"key":"field1","kind":"text","label":"CAMPO EDITÁVEL 01"},)"
            R"({"key":"field2","kind":"text","label":"CAMPO EDITÁVEL 02"},)"
            R"({"key":"field3","kind":"phone","label":"Telefone"}]})");
  // The cash payment tenders 2000 for an amount of 1500. Both numbers are carried over as given,
  // and the difference of 500 is not written out.
  const std::vector<SalePaymentInput> sale = {{"pix", 500, 500}, {"cash", 1500, 2000}};
  EXPECT_EQ(document_shapes::sale_payments_to_json(sale).dump(),
            R"([{"amount_cents":500,"method":"pix","tendered_cents":500},)"
            R"({"amount_cents":1500,"method":"cash","tendered_cents":2000}])");
  document::Document expected;
  expected.payments = {{"pix", 500, 500}, {"cash", 1500, 2000}};
  // Compares against a default document with only payments set, in the same order as the sale.
  EXPECT_EQ(document_shapes::payments_only_document(sale), expected);
}

}  // namespace
}  // namespace vexul::pdv_command
