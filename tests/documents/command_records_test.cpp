/*
 * Checks the readers for command records, the cloud request and the printer settings, through
 * parsed values and, for the settings, through stored text as well. Tables pair an input with its
 * exact refusal, where an empty message means acceptance. The text entry adds what a parsed value
 * can no longer show: repeated keys, trailing characters and the line and column of the fault. The
 * last test covers the outer argument wrapper, which puts its own prefix in front of the reader's
 * message.
 */
#include "documents/command_records.h"

#include <gtest/gtest.h>

#include "read_cases.h"

namespace vexul::command_records {
namespace {

using test_cases::Case;
using test_cases::refusal;
using test_cases::text_refusal;

// All nine settings without the enclosing braces, so that tests can append members before the
// object is closed.
constexpr const char* kSettings =
    R"("printer_name":"P","width_mm":80,"direct":true,"transport":"esc_pos","automatic_sale":true,)"
    R"("automatic_order":false,"automatic_quote":false,"auto_cut":true,"final_feed_lines":4)";

// A non-empty `extra` has to begin with its own comma, as in `,"extra":1`.
std::string settings(const std::string& extra) { return std::string("{") + kSettings + extra + "}"; }

TEST(OtherCommandRecords, Cases) {
  // `document` holds any JSON value, so null counts as present and passes, while leaving the key
  // out is refused. Keep the null row first: the check after the loop reads `advances[0]`.
  const Case advances[] = {
      {"document null", R"({"operation":"o","order":"r","action":"a","expected_revision":1,"document":null})", ""},
      {"document missing", R"({"operation":"o","order":"r","action":"a","expected_revision":1})",
       "missing field `document`"},
      {"Operation capital", R"({"Operation":"o","order":"r","action":"a","expected_revision":1,"document":1})",
       "missing field `operation`"},
  };
  for (const auto& c : advances) EXPECT_EQ(refusal(order_advance_command_from_json_value, c.json), c.message) << c.name;
  EXPECT_TRUE(order_advance_command_from_json_value(nlohmann::json::parse(advances[0].json)).document.is_null());

  // In object form `session` may be absent or null, but an array has to hold its place with null,
  // since fields are matched by position. Hence four elements fail for want of the fifth,
  // `document`.
  const Case cash[] = {
      {"no session", R"({"operation":"o","action":"open","expected_revision":0,"document":{}})", ""},
      {"session null", R"({"operation":"o","action":"open","session":null,"expected_revision":0,"document":{}})", ""},
      {"session number", R"({"session":5})", "invalid type: integer `5`, expected a string"},
      {"array five", R"(["o","open",null,0,{}])", ""},
      {"array four", R"(["o","open",null,0])", "invalid length 4, expected struct Command with 5 elements"},
      {"array six", R"(["o","open",null,0,{},1])", "invalid length 6, expected fewer elements in array"},
      {"revision 2^63", R"({"expected_revision":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"string", "\"c\"", "invalid type: string \"c\", expected struct Command"},
  };
  for (const auto& c : cash) EXPECT_EQ(refusal(cash_command_from_json_value, c.json), c.message) << c.name;

  // The revision key of this record is `expected`. A key named `expected_revision` is skipped as
  // unknown, and the refusal then names the field that is still absent.
  const Case finance[] = {
      {"expected_revision is not expected",
       R"({"operation":"o","action":"a","kind":"k","id":"i","expected_revision":1,"document":1})",
       "missing field `expected`"},
      {"array six", R"(["o","a","k","i",3,null])", ""},
  };
  for (const auto& c : finance) EXPECT_EQ(refusal(finance_command_from_json_value, c.json), c.message) << c.name;

  // Only the tenth field may be left off an array, so nine elements pass and eight do not. A null
  // in the tenth place is also accepted.
  const Case fees[] = {
      {"array nine", R"(["o","s","credit",100,97,"2026-01-01","r",true,true])", ""},
      {"array ten null", R"(["o","s","credit",100,97,"2026-01-01","r",true,true,null])", ""},
      {"array eight", R"(["o","s","credit",100,97,"2026-01-01","r",true])",
       "invalid length 8, expected struct Command with 10 elements"},
      {"array eleven", R"(["o","s","credit",100,97,"2026-01-01","r",true,true,null,1])",
       "invalid length 11, expected fewer elements in array"},
      {"received 1", R"({"received":1})", "invalid type: integer `1`, expected a boolean"},
      {"lacks received",
       R"({"operation":"o","sale":"s","method":"m","gross_cents":1,"net_cents":1,"received_on":"d","reference":"r","deduction_confirmed":true})",
       "missing field `received`"},
  };
  for (const auto& c : fees) EXPECT_EQ(refusal(card_fee_command_from_json_value, c.json), c.message) << c.name;

  // The first element of the last row is a complete nine-element array, so the refusal can only
  // come from the second element, which stops at `sale`, the first absent field after `operation`.
  const Case batches[] = {
      {"object", "{}", "invalid type: map, expected a sequence"},
      {"empty", "[]", ""},
      {"second lacks sale", R"([["o","s","m",1,1,"d","r",true,true],{"operation":"o"}])", "missing field `sale`"},
  };
  for (const auto& c : batches) EXPECT_EQ(refusal(card_fee_commands_from_json_value, c.json), c.message) << c.name;

  // Object and array forms differ here. An object may leave out token, headers and body, but in an
  // array the token and body places must be filled, while headers fall back to a default. Four
  // elements therefore report length 5: the missing headers at position 4 are tolerated, and the
  // missing body at position 5 is not.
  const Case requests[] = {
      {"three keys", R"({"base_url":"b","path":"/p","method":"GET"})", ""},
      {"headers null", R"({"base_url":"b","path":"/p","method":"GET","headers":null})",
       "invalid type: null, expected a map"},
      {"header number", R"({"base_url":"b","path":"/p","method":"GET","headers":{"X-A":1}})",
       "invalid type: integer `1`, expected a string"},
      {"body object", R"({"base_url":"b","path":"/p","method":"GET","body":{}})",
       "invalid type: map, expected a string"},
      {"array four", R"(["b","/p","GET",null])", "invalid length 5, expected struct Request with 6 elements"},
      {"array five with headers", R"(["b","/p","GET",null,{}])",
       "invalid length 5, expected struct Request with 6 elements"},
      {"array three", R"(["b","/p","GET"])", "invalid length 3, expected struct Request with 6 elements"},
      {"array six", R"(["b","/p","POST","t",{"Prefer":"x"},"{}"])", ""},
  };
  for (const auto& c : requests) EXPECT_EQ(refusal(cloud_request_from_json_value, c.json), c.message) << c.name;
  // Absent optionals stay empty instead of becoming empty strings, and header names keep the case
  // in which they were sent.
  const auto request = cloud_request_from_json_value(
      nlohmann::json::parse(R"({"base_url":"b","path":"/p","method":"GET","headers":{"X-Case":"v"}})"));
  EXPECT_FALSE(request.token.has_value());
  EXPECT_FALSE(request.body.has_value());
  EXPECT_EQ(request.headers.at("X-Case"), "v");
}

TEST(PrinterSettingsRead, Cases) {
  // This record refuses unknown keys instead of skipping them, and the message lists the allowed
  // names in declaration order. Adding or renaming a setting changes this text.
  const std::string unknown =
      "unknown field `extra`, expected one of `printer_name`, `width_mm`, `direct`, `transport`, `automatic_sale`, "
      "`automatic_order`, `automatic_quote`, `auto_cut`, `final_feed_lines`";
  // Limits are probed with a single member: 65535 and 255 get past the number check, which shows
  // because the refusal moves on to the missing `printer_name`, while 70000 and 256 are refused as
  // values. Minus zero counts as a floating point number and so fails on type, not on range.
  const Case cases[] = {
      {"nine keys", settings(""), ""},
      {"one more key", settings(R"(,"extra":1)"), unknown},
      {"lacks width", R"({"printer_name":"P","direct":true})", "missing field `width_mm`"},
      {"width -1", R"({"width_mm":-1})", "invalid value: integer `-1`, expected u16"},
      {"width 70000 alone", R"({"width_mm":70000})", "invalid value: integer `70000`, expected u16"},
      {"width 65535", R"({"width_mm":65535})", "missing field `printer_name`"},
      {"width 80.0", R"({"width_mm":80.0})", "invalid type: floating point `80.0`, expected u16"},
      {"width -0", R"({"width_mm":-0})", "invalid type: floating point `-0.0`, expected u16"},
      {"feed -0", R"({"final_feed_lines":-0})", "invalid type: floating point `-0.0`, expected u8"},
      {"feed 256", R"({"final_feed_lines":256})", "invalid value: integer `256`, expected u8"},
      {"feed 255", R"({"final_feed_lines":255})", "missing field `printer_name`"},
      {"direct null", R"({"direct":null})", "invalid type: null, expected a boolean"},
      {"string", "\"s\"", "invalid type: string \"s\", expected struct PrinterSettings"},
      {"array nine", R"(["P",58,false,"windows_driver",false,false,false,false,0])", ""},
      {"array eight", R"(["P",58,false,"windows_driver",false,false,false,false])",
       "invalid length 8, expected struct PrinterSettings with 9 elements"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refusal(printer_settings_from_json_value, c.json), c.message) << c.name;
  }
}

TEST(PrinterSettingsText, StoredTextRoundTrip) {
  // Values are given in declaration order. The accent and the escaped quotes make the text longer
  // in bytes than in visible characters, which the column check below depends on.
  PrinterSettings s{"Térmica \"1\"", 58, true, "esc_pos", true, false, true, false, 255};
  const std::string text = printer_settings_to_json_text(s);
  EXPECT_EQ(
      text,
      R"({"printer_name":"Térmica \"1\"","width_mm":58,"direct":true,"transport":"esc_pos","automatic_sale":true,)"
      R"("automatic_order":false,"automatic_quote":true,"auto_cut":false,"final_feed_lines":255})");
  EXPECT_EQ(printer_settings_from_json_text(text), s);
  // Whitespace after the value, including a line ending, is allowed.
  EXPECT_EQ(printer_settings_from_json_text(text + "\r\n"), s);
  // Columns count bytes. The text is 192 bytes long, with two for the accented letter, so the
  // space is column 193 and the semicolon 194.
  EXPECT_EQ(text_refusal(printer_settings_from_json_text, text + " ;"), "trailing characters at line 1 column 194");
  // A repeated key is refused at its closing quote, before its value is read and before absent
  // fields are looked for. The first `direct` ends at column 9 and the second at column 23.
  EXPECT_EQ(text_refusal(printer_settings_from_json_text, "{\"direct\":true,\"direct\":true}"),
            "duplicate field `direct` at line 1 column 23");
  EXPECT_EQ(text_refusal(printer_settings_from_json_text, "{\"zzz\":1}"),
            "unknown field `zzz`, expected one of `printer_name`, `width_mm`, `direct`, `transport`, `automatic_sale`, "
            "`automatic_order`, `automatic_quote`, `auto_cut`, `final_feed_lines` at line 1 column 6");
}

// Returns the message as a string of its own, or an empty string when the argument is accepted, so
// that both outcomes can be compared in one expression.
std::string argument_refusal(const char* args) {
  try {
    parse_finance_command_arg(nlohmann::json::parse(args));
    return "";
  } catch (const Failure& f) {
    return f.message();
  }
}

TEST(FinanceCommandArgument, Forms) {
  // A wrong `command` value and a missing `command` key share the prefix and differ in what
  // follows: the reader's own message in one case, a sentence about the required key in the other.
  EXPECT_EQ(argument_refusal(R"({"command":"x"})"),
            "invalid args `command` for command `finance_commit`: invalid type: string \"x\", expected struct Command");
  EXPECT_EQ(argument_refusal(R"({"command":["o","a","k","i",1,{"v":2}]})"), "");
  EXPECT_EQ(argument_refusal("{}"),
            "invalid args `command` for command `finance_commit`: command finance_commit missing required key command");
  // This entry takes the bare array without the `command` wrapper. The fifth element lands in
  // `expected`.
  EXPECT_EQ(finance_command_from_json_array(nlohmann::json::parse(R"(["o","a","k","i",1,null])")).expected, 1);
}

}  // namespace
}  // namespace vexul::command_records
