/*
 * Builds a customer's address lines in one pass: the given id is resolved to its canonical
 * customer, that row's JSON document is read and parsed, and each member is collapsed before being
 * joined. A member that is missing or not a string becomes empty text, so an incomplete record
 * shortens the address and only unparsable JSON is refused.
 */
#include "printing/customer_block.h"

#include "customers/customer_data.h"
#include "printing/receipt_chars.h"
#include "support/failure.h"
#include "support/single_row.h"
#include "support/text.h"

namespace vexul::receipt_printing {

namespace {

inline constexpr sqlite::RowQuery<2, sqlite::TextOrNull> query_customer_document{
    "SELECT document FROM ux_customers WHERE establishment_id=?1 AND id=?2"};

}  // namespace

std::string normalized_text_field(const nlohmann::json& value, std::string_view member) {
  if (!value.is_object()) return {};
  const auto found = value.find(member);
  if (found == value.end() || !found->is_string()) return {};
  return receipt_chars::collapse(found->get<std::string>());
}

std::vector<std::string> customer_address_lines(sqlite::Connection& db, std::string_view store,
                                                const std::optional<std::string>& customer_id) {
  if (!customer_id || customer_id->empty()) return {};
  const std::string canonical = customer_data::resolve_customer_alias(db, store, *customer_id);
  const auto row = sqlite::read_optional_row(db, query_customer_document, store, canonical);
  // Two separate absences: the outer optional is empty when there is no row, the inner one when
  // the document column is NULL.
  if (!row || !*row) return {};
  nlohmann::json record;
  try {
    record = nlohmann::json::parse(**row);
  } catch (const nlohmann::json::exception&) {
    throw Failure("Cadastro do cliente inválido para impressão");
  }
  const auto part = [&](std::string_view member) { return normalized_text_field(record, member); };
  // The first group becomes the street part, the second the locality part; the postal code is
  // added after both.
  auto lines = text::join_address_parts(
      {{part("address"), part("address_number"), part("complement")}, {part("district"), part("city"), part("state")}});
  if (const std::string postal = part("postal_code"); !postal.empty()) lines.push_back("CEP: " + postal);
  return lines;
}

}  // namespace vexul::receipt_printing
