/*
 * Compares document lines and sync states, and assembles JSON object text piece by piece. The two
 * comparisons of sync states both go through one numeric rank, where the smaller number wins. The
 * field writers build an ordered JSON value and pass it to ObjectText::member, which places the
 * commas, so their call order is the order of the members in the text.
 */
#include "documents/document_helpers.h"

#include "support/json_read.h"
#include "support/json_text.h"

namespace vexul::document_helpers {

bool find_previous_line_same_product(std::span<const document::Item> previous, std::string_view product_id,
                                     std::int64_t unit_price_cents, std::string_view unit) {
  for (const auto& line : previous) {
    if (line.product_id == product_id && line.unit_price_cents == unit_price_cents && line.unit == unit) return true;
  }
  return false;
}

// The pointer refers into `previous`, so it holds only while that storage stays alive and unmoved.
const document::Item* find_previous_line_same_id_and_product(std::span<const document::Item> previous,
                                                             std::string_view line_id, std::string_view product_id) {
  for (const auto& line : previous) {
    if (line.id == line_id && line.product_id == product_id) return &line;
  }
  return nullptr;
}

// An unknown or differently cased state falls to 4, the weakest rank.
int sync_state_rank(std::string_view state) {
  if (state == "excluded") return 0;
  if (state == "conflict") return 1;
  if (state == "error") return 2;
  if (state == "pending" || state == "syncing") return 3;
  return 4;
}

// Strict: "conflict" outranks "pending" (1 < 3), while "pending" and "syncing" tie at 3 and
// neither outranks the other.
bool sync_state_outranks(std::string_view a, std::string_view b) { return sync_state_rank(a) < sync_state_rank(b); }

bool sync_state_outranks_or_equal(std::string_view a, std::string_view b) {
  return sync_state_rank(a) <= sync_state_rank(b);
}

// Only the keys count, so an id with quantity 0 is added too.
void extend_id_set(std::set<std::string>& ids, const std::map<std::string, std::int64_t>& quantities) {
  for (const auto& [id, quantity] : quantities) ids.insert(id);
}

Json parse_json_from_owned_text(std::string&& text) {
  // Taking the text into a local frees it on return and also when the parse throws.
  const std::string owned = std::move(text);
  return json_text::parse(owned);
}

// Names are not checked for repeats: writing one twice leaves both in the text.
void ObjectText::member(std::string_view name, const nlohmann::ordered_json& value) {
  if (!first_) text_ += ',';
  first_ = false;
  // Dumping the name as a JSON string quotes and escapes it; `replace` turns invalid UTF-8 into
  // U+FFFD where the default handler would throw.
  text_ +=
      nlohmann::ordered_json(std::string(name)).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  text_ += ':';
  text_ += value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// An empty list is still written, as [], unlike in the stored Document, which omits it.
void write_custom_fields_field(ObjectText& out, std::span<const document::CustomField> fields) {
  auto list = nlohmann::ordered_json::array();
  for (const auto& f : fields) list.push_back(json_read::to_ordered_json(f));
  out.member("custom_fields", list);
}

void write_applied_operations_field(ObjectText& out, std::span<const AppliedOperation> operations) {
  auto list = nlohmann::ordered_json::array();
  for (const auto& op : operations) {
    nlohmann::ordered_json entry = nlohmann::ordered_json::object();
    entry["operation"] = op.operation;
    entry["version"] = op.version;
    entry["delta_milliunits"] = op.delta_milliunits;
    list.push_back(std::move(entry));
  }
  out.member("applied_operations", list);
}

void write_document_field(ObjectText& out, const document::Document& document) {
  out.member("document", document::document_to_json(document));
}

Failure quantity_invalid_error() { return Failure("Quantidade inválida"); }

}  // namespace vexul::document_helpers
