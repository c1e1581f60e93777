// Writes the interface's half of the command contract, ui/src/native/commands.generated.ts, from
// the native command table: every command's argument keys with their TypeScript types, the
// argument records, the shape of the simple replies, one typed `invoke` signature and the event
// names. A renamed key in the table then breaks the interface's type check instead of a call at
// run time.
//
// usage: vexul_gen_command_contract <out.ts>          write the module (left alone when unchanged)
//        vexul_gen_command_contract --check <file.ts>  exit 1 when the file is not what would be written
//
// The table names the record fields; their JSON types are those of the records' readers
// (src/documents/ and src/cloud/cloud_proxy.h) and are kept below. A field the table has and this
// file does not, or the other way round, stops the tool, so the two are kept in step.
#include "commands/command_args.h"
#include "config/command_table.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;
namespace table = vexul::command_table;

namespace {

constexpr std::string_view regenerate_command = "cmake --build build/test --target vexul_command_contract";

// One member of a record in object form: its TypeScript type, and whether the key may be left
// out (a defaulted, optional or nullable member of the reader).
struct Member {
  std::string_view key;
  std::string_view type;
  bool may_be_absent = false;
};

struct RecordType {
  std::string_view name;
  std::vector<Member> members;
};

// Records nested inside the argument records, written before them.
const std::vector<RecordType>& nested_records() {
  static const std::vector<RecordType> records = {
      {"SaleRefund", {{"method", "string"}, {"amount_cents", "number"}, {"confirmed", "boolean"}}},
      {"DocumentItem",
       {{"no_stock_control", "boolean", true},
        {"stock_policy_version", "number", true},
        {"id", "string"},
        {"product_id", "string"},
        {"quantity_milliunits", "number"},
        {"unit_price_cents", "number"},
        {"discount_cents", "number"},
        {"notes", "string", true},
        {"name", "string", true},
        {"code", "string", true},
        {"unit", "string", true},
        {"storage_location", "string", true},
        {"brand", "string", true},
        {"discount_mode", "string", true},
        {"discount_percent", "string", true}}},
      {"DocumentPayment", {{"method", "string"}, {"amount_cents", "number"}, {"tendered_cents", "number"}}},
      {"DocumentCustomField", {{"key", "string"}, {"label", "string"}, {"kind", "string"}, {"value", "string"}}},
      // The sale, order or quote of a PDV command; every member has a default.
      {"CommercialDocument",
       {{"stock_commitment_version", "number", true},
        {"seller_id", "string | null", true},
        {"seller_name", "string", true},
        {"seller_commission_bps", "number", true},
        {"items", "DocumentItem[]", true},
        {"payments", "DocumentPayment[]", true},
        {"notes", "string", true},
        {"customer", "string", true},
        {"customer_id", "string | null", true},
        {"custom_fields", "DocumentCustomField[]", true},
        {"motorcycle", "string", true},
        {"plate", "string", true},
        {"status", "string", true},
        {"total_cents", "number", true},
        {"total_discount_cents", "number", true},
        {"occurred_at", "string", true},
        {"sale_operator_id", "string", true},
        {"converted_sale_id", "string | null", true},
        {"converted_order_id", "string | null", true},
        {"original_quote_id", "string | null", true},
        {"cancellation_reason", "string", true},
        {"cancelled_at", "string | null", true},
        {"cancelled_by", "string | null", true},
        {"cancelled_terminal", "string | null", true}}},
  };
  return records;
}

// The argument records of the table, by the table's record; members are looked up by the field
// names the table gives and written in the table's order.
RecordType argument_record(table::Record record) {
  using R = table::Record;
  switch (record) {
    case R::pdv_command:
      return {"PdvCommand",
              {{"operation", "string"},
               {"action", "string"},
               {"entity", "string"},
               {"expected_revision", "number"},
               {"operator", "string"},
               {"document", "CommercialDocument"},
               {"reason", "string", true},
               {"advance_confirmation", "unknown", true},
               {"refund", "SaleRefund | null", true}}};
    case R::cash_command:
      return {"CashCommand",
              {{"operation", "string"},
               {"action", "string"},
               {"session", "string | null", true},
               {"expected_revision", "number"},
               {"document", "unknown"}}};
    case R::finance_command:
      return {"FinanceCommand",
              {{"operation", "string"},
               {"action", "string"},
               {"kind", "string"},
               {"id", "string"},
               {"expected", "number"},
               {"document", "unknown"}}};
    case R::card_fee_command:
      return {"CardFeeCommand",
              {{"operation", "string"},
               {"sale", "string"},
               {"method", "string"},
               {"gross_cents", "number"},
               {"net_cents", "number"},
               {"received_on", "string"},
               {"reference", "string"},
               {"received", "boolean"},
               {"deduction_confirmed", "boolean"},
               {"provider", "string | null", true}}};
    case R::cloud_request:
      return {"CloudRequest",
              {{"base_url", "string"},
               {"path", "string"},
               {"method", "string"},
               {"token", "string | null", true},
               {"headers", "Record<string, string>", true},
               {"body", "string | null", true}}};
    case R::order_advance_command:
      return {"OrderAdvanceCommand",
              {{"operation", "string"},
               {"order", "string"},
               {"action", "string"},
               {"expected_revision", "number"},
               {"document", "unknown"}}};
    case R::sale_line_input:
      return {"SaleLineInput",
              {{"product_id", "string"},
               {"quantity_milliunits", "number"},
               {"unit_price_cents", "number"},
               {"discount_cents", "number", true},
               {"notes", "string", true}}};
    case R::sale_payment_input:
      return {"SalePaymentInput", {{"method", "string"}, {"amount_cents", "number"}, {"tendered_cents", "number"}}};
    case R::printer_settings:
      return {"PrinterSettings",
              {{"printer_name", "string"},
               {"width_mm", "number"},
               {"direct", "boolean"},
               {"transport", "string"},
               {"automatic_sale", "boolean"},
               {"automatic_order", "boolean"},
               {"automatic_quote", "boolean"},
               {"auto_cut", "boolean"},
               {"final_feed_lines", "number"}}};
    case R::none: break;
  }
  return {};
}

// The record in the table's field order; fails when the table and the types above disagree.
RecordType checked_record(table::Record record) {
  RecordType known = argument_record(record);
  const auto fields = vexul::command_args::record_field_names(record);
  if (known.name.empty() || fields.empty()) throw std::runtime_error("an argument names a record without fields");
  RecordType out{known.name, {}};
  for (std::string_view field : fields) {
    const Member* found = nullptr;
    for (const auto& member : known.members) {
      if (member.key == field) found = &member;
    }
    if (!found) {
      throw std::runtime_error("record " + std::string(known.name) + ": field `" + std::string(field) +
                               "` has no TypeScript type in tools/gen_command_contract.cpp");
    }
    out.members.push_back(*found);
  }
  if (out.members.size() != known.members.size()) {
    throw std::runtime_error("record " + std::string(known.name) +
                             ": tools/gen_command_contract.cpp types a field the table does not have");
  }
  return out;
}

struct ArgumentType {
  std::string type;
  bool may_be_absent = false;
};

ArgumentType argument_type(const table::Argument& argument) {
  using K = table::ArgumentKind;
  const std::string record =
      table::is_record_kind(argument.kind) ? std::string(checked_record(argument.record).name) : std::string();
  switch (argument.kind) {
    case K::text: return {"string"};
    case K::optional_text: return {"string | null", true};
    case K::integer:
    case K::non_negative_integer: return {"number"};
    case K::optional_integer:
    case K::optional_non_negative_integer: return {"number | null", true};
    case K::boolean: return {"boolean"};
    case K::optional_boolean: return {"boolean | null", true};
    case K::json_value: return {"unknown"};
    case K::optional_json_value: return {"unknown", true};  // null is already a value of unknown
    case K::byte_array: return {"number[]"};
    case K::text_list: return {"string[]"};
    case K::record: return {record};
    case K::optional_record: return {record + " | null", true};
    case K::record_list: return {record + "[]"};
    case K::optional_record_list: return {record + "[] | null", true};
  }
  throw std::runtime_error("unknown argument kind");
}

// Only the replies whose shape the table fixes get a type of their own; the typed records and
// generic JSON answers are `unknown` and checked where they are read.
std::string_view reply_type(table::Reply reply) {
  using Y = table::Reply;
  switch (reply) {
    case Y::null: return "null";
    case Y::true_value: return "true";
    case Y::boolean: return "boolean";
    case Y::text: return "string";
    case Y::text_or_null: return "string | null";
    case Y::text_list: return "string[]";
    case Y::json_value_list: return "unknown[]";
    default: return "unknown";
  }
}

// "vexul-card-fees-changed" -> "cardFeesChanged".
std::string event_constant(std::string_view event) {
  constexpr std::string_view prefix = "vexul-";
  bool well_formed = event.size() > prefix.size() && event.substr(0, prefix.size()) == prefix && event.back() != '-' &&
                     event.find("--") == std::string_view::npos;
  std::string out;
  bool upper = false;
  for (char c : event.substr(prefix.size())) {
    if (c == '-') {
      upper = true;
    } else if (c >= 'a' && c <= 'z') {
      out.push_back(upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c);
      upper = false;
    } else {
      well_formed = false;
    }
  }
  if (!well_formed || out.empty())
    throw std::runtime_error("event name `" + std::string(event) + "` is not vexul-words");
  return out;
}

std::string quoted(std::string_view text) {
  for (char c : text) {
    if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20) {
      throw std::runtime_error("name `" + std::string(text) + "` cannot be written as a plain string");
    }
  }
  return "\"" + std::string(text) + "\"";
}

void write_members(std::ostream& out, const std::vector<Member>& members, std::string_view indent) {
  for (const auto& member : members) {
    out << indent << member.key << (member.may_be_absent ? "?: " : ": ") << member.type << ";\n";
  }
}

std::string render() {
  std::ostringstream out;
  out << "// Generated by tools/gen_command_contract.cpp from the native command table\n"
         "// (src/config/command_table.cpp); do not edit. Regenerate with\n"
         "//   "
      << regenerate_command
      << "\n"
         "// and commit the result: the CTest test `command_contract` fails while this file is stale.\n"
         "\n"
         "// Records nested in the argument records.\n";
  for (const auto& record : nested_records()) {
    out << "export interface " << record.name << " {\n";
    write_members(out, record.members, "  ");
    out << "}\n\n";
  }

  out << "// The argument records, in object form.\n";
  std::set<std::string_view> written;
  for (const auto& command : table::commands()) {
    for (const auto& argument : command.arguments) {
      if (!table::is_record_kind(argument.kind)) continue;
      const RecordType record = checked_record(argument.record);
      if (!written.insert(record.name).second) continue;
      out << "export interface " << record.name << " {\n";
      write_members(out, record.members, "  ");
      out << "}\n\n";
    }
  }

  out << "// A command without arguments takes none: any key is refused.\n"
         "export type NoArguments = Record<string, never>;\n"
         "\n"
         "// Every command's arguments by key. An optional argument may be left out or given as null.\n"
         "export interface CommandArguments {\n";
  for (const auto& command : table::commands()) {
    if (command.arguments.empty()) {
      out << "  " << command.name << ": NoArguments;\n";
      continue;
    }
    out << "  " << command.name << ": {\n";
    std::set<std::string_view> keys;
    for (const auto& argument : command.arguments) {
      if (!keys.insert(argument.key).second) {
        throw std::runtime_error(std::string(command.name) + ": argument `" + std::string(argument.key) +
                                 "` appears twice");
      }
      const ArgumentType type = argument_type(argument);
      out << "    " << argument.key << (type.may_be_absent ? "?: " : ": ") << type.type << ";\n";
    }
    out << "  };\n";
  }
  out << "}\n"
         "\n"
         "// What a command resolves with.\n"
         "export interface CommandReplies {\n";
  for (const auto& command : table::commands())
    out << "  " << command.name << ": " << reply_type(command.reply) << ";\n";
  out << "}\n"
         "\n"
         "export const COMMAND_NAMES = [\n";
  for (const auto& command : table::commands()) out << "  " << quoted(command.name) << ",\n";
  out << "] as const;\n"
         "\n"
         "export type CommandName = (typeof COMMAND_NAMES)[number];\n"
         "\n"
         "// The arguments of a call: they may be left out when the command needs none of its keys.\n"
         "export type CommandCallArgs<C extends CommandName> = {} extends CommandArguments[C]\n"
         "  ? [args?: CommandArguments[C]]\n"
         "  : [args: CommandArguments[C]];\n"
         "\n"
         "export type InvokeCommand = <C extends CommandName>(\n"
         "  command: C,\n"
         "  ...args: CommandCallArgs<C>\n"
         ") => Promise<CommandReplies[C]>;\n"
         "\n"
         "// The events the native half sends to the windows.\n"
         "export const EVENT_NAMES = [\n";
  std::set<std::string_view> events;
  for (std::string_view event : table::event_names()) {
    if (!events.insert(event).second) throw std::runtime_error("event `" + std::string(event) + "` appears twice");
    out << "  " << quoted(event) << ",\n";
  }
  out << "] as const;\n"
         "\n"
         "export type EventName = (typeof EVENT_NAMES)[number];\n"
         "\n"
         "export const NATIVE_EVENTS = {\n";
  for (std::string_view event : table::event_names()) {
    out << "  " << event_constant(event) << ": " << quoted(event) << ",\n";
  }
  out << "} as const;\n";
  return out.str();
}

bool read_file(const fs::path& path, std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  bytes = text.str();
  return true;
}

int run(int argc, char** argv) {
  const bool check = argc == 3 && std::string_view(argv[1]) == "--check";
  if (argc != 2 && !check) {
    std::cerr << "usage: vexul_gen_command_contract [--check] <commands.generated.ts>\n";
    return 2;
  }
  const fs::path path = argv[argc - 1];
  const std::string wanted = render();
  std::string present;
  const bool exists = read_file(path, present);
  if (check) {
    if (exists && present == wanted) return 0;
    std::cerr << path.string() << " is not what the command table gives now; regenerate it with\n  "
              << regenerate_command << "\nand commit it.\n";
    return 1;
  }
  if (exists && present == wanted) return 0;  // untouched, so the interface is not rebuilt for nothing
  const fs::path temporary = path.string() + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << wanted;
    out.close();
    if (!out) throw std::runtime_error("cannot write " + temporary.string());
  }
  fs::rename(temporary, path);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "vexul_gen_command_contract: " << e.what() << "\n";
    return 1;
  }
}
