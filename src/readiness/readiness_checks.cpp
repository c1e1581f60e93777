/*
 * Checks identifiers, reads JSON members without throwing on absent ones, and turns a finished
 * report into JSON. The judges parse stored text with parse_readiness_document, pick members with
 * member() and compare them with text_is, integer_of or same_value, so absence shows up as null or
 * an empty result. Unreadable text and failed proofs leave as Failure instead. The one state held
 * here is the shared null value that member() hands out.
 */
#include "readiness/readiness_checks.h"

#include "support/json_equal.h"
#include "support/json_messages.h"
#include "support/json_numbers.h"
#include "support/json_text.h"

namespace vexul::primary_choice {

using nlohmann::json;

ReadinessItem new_readiness_item(std::string_view queue, std::string_view operation, std::string_view code) {
  return {std::string(queue), std::string(operation), std::string(code)};
}

void readiness_proof_unavailable() { throw Failure(std::string(proof_unavailable)); }

bool is_canonical_uuid(std::string_view text) {
  if (text.size() != 36) return false;
  bool nonzero = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) {
      // Remembers whether a digit other than 0 was seen; a well-formed id made of zeros alone is
      // refused at the end.
      nonzero = nonzero || c != '0';
    } else {
      return false;
    }
  }
  return nonzero;
}

bool has_exact_keys(const json& value, std::initializer_list<std::string_view> keys) {
  // With equal sizes, finding each listed key proves there is no extra one. This holds only while
  // the caller lists no key twice.
  if (!value.is_object() || value.size() != keys.size()) return false;
  for (std::string_view key : keys) {
    if (value.find(key) == value.end()) return false;
  }
  return true;
}

json parse_readiness_document(std::string_view text) {
  // Both handlers are empty on purpose: control falls through to the one throw below, so either
  // kind of parse error ends as the same Failure.
  try {
    // Any depth is read: the value is built and freed on the heap, and only compared afterwards.
    return json_text::parse_unbounded(text);
  } catch (const json_messages::ReadError&) {
  } catch (const json::exception&) {
  }
  throw Failure(std::string(invalid_document));
}

const json& member(const json& value, std::string_view key) {
  // Static, so the returned reference stays valid after the call. A found member is a reference
  // into `value`, which must outlive it.
  static const json null;
  if (!value.is_object()) return null;
  const auto it = value.find(key);
  return it == value.end() ? null : *it;
}

bool text_is(const json& value, std::string_view text) {
  return value.is_string() && value.get_ref<const std::string&>() == text;
}

bool is_uuid_text(const json& value) {
  return value.is_string() && is_canonical_uuid(value.get_ref<const std::string&>());
}

bool same_value(const json& a, const json& b) {
  return json_equal::same_json(a, b, json_equal::Missing::counts_as_null);
}

std::optional<std::int64_t> integer_of(const json& value) { return json_numbers::json_int64(value); }

// The items keep the order of the report's lists.
json to_json(const ReadinessReport& report) {
  const auto items = [](const std::vector<ReadinessItem>& list) {
    json out = json::array();
    for (const auto& item : list) {
      out.push_back({{"code", item.code}, {"operation", item.operation}, {"queue", item.queue}});
    }
    return out;
  };
  return {{"blockers", items(report.blockers)},
          {"identity_reviewable", report.identity_reviewable},
          {"schema", report.schema},
          {"snapshot_hash", report.snapshot_hash},
          {"terminal_id", report.terminal_id},
          {"warnings", items(report.warnings)}};
}

}  // namespace vexul::primary_choice
