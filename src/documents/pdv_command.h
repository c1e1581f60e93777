#pragma once

// Argument records of the point of sale: the `command` of pdv_commit (with its SaleRefund) and
// the `lines` and `payments` of create_offline_sale. The operator is read as given; the commit
// checks it against the session.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "documents/document.h"
#include "support/json_read.h"

namespace vexul::pdv_command {

using Json = nlohmann::json;

struct SaleRefund {
  std::string method;
  std::int64_t amount_cents = 0;
  bool confirmed = false;

  bool operator==(const SaleRefund&) const = default;
};

struct Command {
  std::string operation;
  std::string action;
  std::string entity;
  std::int64_t expected_revision = 0;
  std::string operator_;  // key `operator`
  document::Document document;
  std::string reason;
  std::optional<Json> advance_confirmation;  // kept as received; false and 0 are confirmations
  std::optional<SaleRefund> refund;

  bool operator==(const Command&) const = default;
};

struct SaleLineInput {
  std::string product_id;
  std::int64_t quantity_milliunits = 0;
  std::int64_t unit_price_cents = 0;
  std::int64_t discount_cents = 0;
  std::string notes;

  bool operator==(const SaleLineInput&) const = default;
};

struct SalePaymentInput {
  std::string method;
  std::int64_t amount_cents = 0;
  std::int64_t tendered_cents = 0;

  bool operator==(const SalePaymentInput&) const = default;
};

constexpr auto json_record(std::type_identity<SaleRefund>) {
  using namespace json_read;
  return record<SaleRefund>("SaleRefund", field<&SaleRefund::method>("method"),
                            field<&SaleRefund::amount_cents>("amount_cents"),
                            field<&SaleRefund::confirmed>("confirmed"));
}

constexpr auto json_record(std::type_identity<Command>) {
  using namespace json_read;
  return record<Command>("Command", field<&Command::operation>("operation"), field<&Command::action>("action"),
                         field<&Command::entity>("entity"), field<&Command::expected_revision>("expected_revision"),
                         field<&Command::operator_>("operator"), field<&Command::document>("document"),
                         field<&Command::reason>("reason", Presence::defaulted),
                         field<&Command::advance_confirmation>("advance_confirmation", Presence::optional),
                         field<&Command::refund>("refund", Presence::nullable));
}

constexpr auto json_record(std::type_identity<SaleLineInput>) {
  using namespace json_read;
  return record<SaleLineInput>("SaleLineInput", field<&SaleLineInput::product_id>("product_id"),
                               field<&SaleLineInput::quantity_milliunits>("quantity_milliunits"),
                               field<&SaleLineInput::unit_price_cents>("unit_price_cents"),
                               field<&SaleLineInput::discount_cents>("discount_cents", Presence::defaulted),
                               field<&SaleLineInput::notes>("notes", Presence::defaulted));
}

constexpr auto json_record(std::type_identity<SalePaymentInput>) {
  using namespace json_read;
  return record<SalePaymentInput>("SalePaymentInput", field<&SalePaymentInput::method>("method"),
                                  field<&SalePaymentInput::amount_cents>("amount_cents"),
                                  field<&SalePaymentInput::tendered_cents>("tendered_cents"));
}

// Position of the Command field named exactly `key`, or 9 for any other key.
std::size_t pdv_command_field_from_name(std::string_view key);

// Throw json_messages::ReadError.
Command pdv_command_from_json_value(const Json& value);
SaleRefund sale_refund_from_json_value(const Json& value);

// The refund in its value form: `amount_cents`, `confirmed`, `method`.
Json sale_refund_to_json(const SaleRefund& refund);
SaleLineInput sale_line_input_from_json_value(const Json& value);
SalePaymentInput sale_payment_input_from_json_value(const Json& value);

// The arguments as the two commands take them; a refusal is the Failure
// "invalid args `{key}` for command `{command}`: {message}".
Command pdv_commit_command_argument(const Json& args);                                          // `command`, required
std::vector<SaleLineInput> offline_sale_lines_argument(const Json& args);                       // `lines`, required
std::optional<std::vector<SalePaymentInput>> offline_sale_payments_argument(const Json& args);  // `payments`

}  // namespace vexul::pdv_command
