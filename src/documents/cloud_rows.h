#pragma once

// Rows that the cloud sends during synchronisation: document heads (pdv_page_v3), commercial
// number rows (vexul_document_numbers_page_v1) and stock receipts of accepted pushes. Read only
// from parsed values; the receiving step checks content and reports its own Portuguese text.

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

namespace vexul::cloud_rows {

using Json = nlohmann::json;

struct Head {
  std::optional<std::int64_t> commercial_number;
  std::optional<std::string> cash_session_id;
  bool cash_session_closed = false;
  std::string entity_kind;
  std::string entity_id;
  std::int64_t revision = 0;
  document::Document document;
  std::string sync_status;
  std::optional<std::string> sync_error;

  bool operator==(const Head&) const = default;
};

struct NumberRow {
  std::string id;
  std::int64_t number = 0;

  bool operator==(const NumberRow&) const = default;
};

struct StockProof {
  std::string product_id;
  std::int64_t version = 0;
  std::int64_t delta_milliunits = 0;

  bool operator==(const StockProof&) const = default;
};

constexpr auto json_record(std::type_identity<Head>) {
  using namespace json_read;
  // Written: the number and the cash session only when there is one, the closed mark only when
  // true; `sync_error` always (null when absent).
  return record<Head>("Head",
                      field<&Head::commercial_number>("commercial_number", Presence::optional, Write::omit_empty),
                      field<&Head::cash_session_id>("cash_session_id", Presence::optional, Write::omit_empty),
                      field<&Head::cash_session_closed>("cash_session_closed", Presence::defaulted, Write::omit_empty),
                      field<&Head::entity_kind>("entity_kind"), field<&Head::entity_id>("entity_id"),
                      field<&Head::revision>("revision"), field<&Head::document>("document"),
                      field<&Head::sync_status>("sync_status", Presence::defaulted),
                      field<&Head::sync_error>("sync_error", Presence::optional));
}

constexpr auto json_record(std::type_identity<NumberRow>) {
  using namespace json_read;
  return record<NumberRow>("NumberRow", field<&NumberRow::id>("id"), field<&NumberRow::number>("number"));
}

constexpr auto json_record(std::type_identity<StockProof>) {
  using namespace json_read;
  return record<StockProof>("StockProof", field<&StockProof::product_id>("product_id"),
                            field<&StockProof::version>("version"),
                            field<&StockProof::delta_milliunits>("delta_milliunits"));
}

// Position of the field named exactly `key`, or the field count (9, 2, 3) for any other key.
std::size_t head_field_from_name(std::string_view key);
std::size_t number_row_field_from_name(std::string_view key);
std::size_t stock_proof_field_from_name(std::string_view key);

// One row; throws json_messages::ReadError.
Head head_from_json_value(const Json& value);
NumberRow number_row_from_json_value(const Json& value);
StockProof stock_proof_from_json_value(const Json& value);

// One page: a JSON array ("a sequence" otherwise), rows in order, the first failing row
// failing the page.
std::vector<Head> heads_from_json_value(const Json& page);
std::vector<NumberRow> number_rows_from_json_value(const Json& page);
std::vector<StockProof> stock_proofs_from_json_value(const Json& page);

// Answered to the interface (pdv_head): compact, declaration order, `document` always there.
nlohmann::ordered_json head_to_json(const Head& head);
// The same head as compact text, invalid UTF-8 of a stored text replaced.
std::string head_to_text(const Head& head);
// Embedded in other answers: the same members, keys in byte order.
Json head_to_value(const Head& head);

StockProof stock_proof_from_owned_json_map(Json&& object);
StockProof stock_proof_from_owned_json_array(Json&& array);

}  // namespace vexul::cloud_rows
