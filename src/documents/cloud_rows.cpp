/*
 * Gives the cloud's row types plain named functions over the json_read templates. Each call is
 * forwarded whole and keeps no state. Member names, their order and which may be missing are
 * settled by the json_record tables beside the structs, so a change of wire format is made there
 * and reaches readers and writers together.
 */
#include "documents/cloud_rows.h"

namespace vexul::cloud_rows {

std::size_t head_field_from_name(std::string_view key) { return json_read::spec_of<Head>.index_of(key); }
std::size_t number_row_field_from_name(std::string_view key) { return json_read::spec_of<NumberRow>.index_of(key); }
std::size_t stock_proof_field_from_name(std::string_view key) { return json_read::spec_of<StockProof>.index_of(key); }

Head head_from_json_value(const Json& value) { return json_read::from_value<Head>(value); }
NumberRow number_row_from_json_value(const Json& value) { return json_read::from_value<NumberRow>(value); }
StockProof stock_proof_from_json_value(const Json& value) { return json_read::from_value<StockProof>(value); }

std::vector<Head> heads_from_json_value(const Json& page) { return json_read::list_from_value<Head>(page); }
std::vector<NumberRow> number_rows_from_json_value(const Json& page) {
  return json_read::list_from_value<NumberRow>(page);
}
std::vector<StockProof> stock_proofs_from_json_value(const Json& page) {
  return json_read::list_from_value<StockProof>(page);
}

nlohmann::ordered_json head_to_json(const Head& head) { return json_read::to_ordered_json(head); }
std::string head_to_text(const Head& head) { return json_read::to_json_text(head); }
Json head_to_value(const Head& head) { return json_read::to_json_value(head); }

// Inside the body the named parameter is an lvalue, so it is passed on without a move.
StockProof stock_proof_from_owned_json_map(Json&& object) { return json_read::record_from_object<StockProof>(object); }
StockProof stock_proof_from_owned_json_array(Json&& array) { return json_read::record_from_array<StockProof>(array); }

}  // namespace vexul::cloud_rows
