#pragma once

// Every named command the interface may call, as data: one row per command with its exact name,
// whether it runs on the main thread or as a task, the managed state it takes, its arguments by
// key and kind in reading order, and the shape of its success reply. The dispatcher, the
// permission set and their tests all read this one table, so the names cannot drift apart.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vexul::command_table {

enum class Execution {
  sync,   // inside the dispatcher on the main thread; one that takes the store on the worker of the
          // runtime's command order (one at a time, as the pages sent them)
  async,  // one detached task of the async runtime per call
};

// The managed states a command takes besides the calling window.
enum class ManagedState {
  none,
  desktop_state,
  update_download,                    // `UpdateDownload` alone
  update_download_and_desktop_state,  // `UpdateDownload`, then `DesktopState`
};

enum class ArgumentKind {
  text,
  optional_text,
  integer,  // signed 64-bit, no fraction or exponent
  optional_integer,
  non_negative_integer,  // unsigned 64-bit
  optional_non_negative_integer,
  boolean,
  optional_boolean,
  json_value,  // any value taken whole; null is the value null
  optional_json_value,
  byte_array,  // array of integers 0 to 255
  text_list,
  record,  // object by field name, or array in declared field order
  optional_record,
  record_list,
  optional_record_list,
};

// How a kind reads an absent key and a JSON null.
enum class WhenAbsent { fails, none };
enum class WhenNull { fails, none, value_null };
struct KindRule {
  WhenAbsent absent;
  WhenNull null;
};
KindRule rule(ArgumentKind kind);
bool is_optional(ArgumentKind kind);
bool is_record_kind(ArgumentKind kind);

// The records read as arguments.
enum class Record {
  none,
  pdv_command,
  cash_command,
  finance_command,
  card_fee_command,
  cloud_request,
  order_advance_command,
  sale_line_input,
  sale_payment_input,
  printer_settings,
};
// (The field names of each record, in the order its array form is read, come from the record's
// own reader: command_args::record_field_names.)

enum class Reply {
  json_value,
  null,
  true_value,  // always true on success
  boolean,     // true or false
  text,
  text_or_null,
  json_value_or_null,
  local_session,
  local_session_or_null,
  pdv_head,
  pdv_head_list,
  offline_sale_outcome,
  offline_sale_status_list,
  product_row_list,
  lookup_record,
  sync_summary,
  cloud_response,
  update_status,
  store_list,
  text_list,
  json_value_list,
  printer_settings,
};

struct Argument {
  std::string_view key;
  ArgumentKind kind;
  Record record = Record::none;  // for the record kinds only
};

struct Command {
  std::string_view name;
  Execution execution;
  ManagedState state;
  std::vector<Argument> arguments;  // in reading order
  Reply reply;
};

// All commands, in name order (byte order).
std::span<const Command> commands();

// The events the native half sends to the interface's windows.
std::span<const std::string_view> event_names();

// Exact, case-sensitive match; no trimming, prefix or alias. Null when the name is unknown.
const Command* find(std::string_view name);

// The application's own permission identifiers for a command: "allow-" / "deny-" followed by the
// name with every underscore turned into a hyphen.
std::string allow_permission(std::string_view command_name);
std::string deny_permission(std::string_view command_name);

std::string_view to_string(Execution execution);
std::string_view to_string(ArgumentKind kind);

}  // namespace vexul::command_table
