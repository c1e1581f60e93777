#pragma once

// Reading the arguments of one command call: each argument is looked up by its key in the
// call's argument object and read by its record reader or kind. A refused argument becomes
// the Failure "invalid args `{key}` for command `{command}`: {message}", which is the reply the
// interface receives; the command then does not run.
//
//   auto command = json_args::required<pdv_command::Command>(args, "pdv_commit", "command");
//   auto store = json_args::required<std::string>(args, "pdv_commit", "store");
//   auto payments = json_args::optional<std::vector<pdv_command::SalePaymentInput>>(
//       args, "create_offline_sale", "payments");
//   auto value = json_args::required(args, "x", "y", &document::document_from_json_value);

#include <optional>
#include <string_view>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "support/failure.h"
#include "support/json_messages.h"
#include "support/json_read.h"

namespace vexul::json_args {

using Json = nlohmann::json;

// The argument's value, or null when the key is absent (or the arguments are no object).
const Json* find_argument(const Json& args, std::string_view key);

[[noreturn]] void fail_argument(std::string_view command, std::string_view key, std::string_view message);

// A required argument read with `read` (any callable taking const Json&). Missing: "command
// {command} missing required key {key}"; present, null included, it goes to the reader.
template <class Read>
auto required(const Json& args, std::string_view command, std::string_view key, Read&& read)
    -> std::invoke_result_t<Read, const Json&> {
  const Json* value = find_argument(args, key);
  if (value == nullptr) fail_argument(command, key, json_messages::missing_required_key(command, key));
  try {
    return read(*value);
  } catch (const json_messages::ReadError& e) {
    fail_argument(command, key, e.message());
  }
}

template <class T>
T required(const Json& args, std::string_view command, std::string_view key) {
  return required(args, command, key, [](const Json& v) { return json_read::from_value<T>(v); });
}

// An optional argument: missing or null gives no value and is not read.
template <class Read>
auto optional(const Json& args, std::string_view command, std::string_view key, Read&& read)
    -> std::optional<std::invoke_result_t<Read, const Json&>> {
  const Json* value = find_argument(args, key);
  if (value == nullptr || value->is_null()) return std::nullopt;
  try {
    return read(*value);
  } catch (const json_messages::ReadError& e) {
    fail_argument(command, key, e.message());
  }
}

template <class T>
std::optional<T> optional(const Json& args, std::string_view command, std::string_view key) {
  return optional(args, command, key, [](const Json& v) { return json_read::from_value<T>(v); });
}

}  // namespace vexul::json_args
