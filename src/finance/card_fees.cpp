#include "finance/card_fees.h"

#include "support/failure.h"
#include "support/json_numbers.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace vexul::card_fees {

namespace {

using Json = nlohmann::json;

constexpr std::string_view closing_scope = "operator_confirmed_local_not_server_receipt";

// A JSON integer that fits in signed 64 bits; a number with a fraction or an exponent is none.
std::optional<std::int64_t> strict_integer(const Json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(std::string(key));
  if (it == object.end()) return std::nullopt;
  if (it->is_number_unsigned()) {
    const auto value = it->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(value);
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  return std::nullopt;
}

std::int64_t lenient_integer(const Json& object, std::string_view key) {
  return strict_integer(object, key).value_or(0);
}

std::int64_t add_total(std::int64_t a, std::int64_t b) {
  const auto sum = json_numbers::checked_add(a, b);
  if (!sum) throw Failure("Total acima do limite");
  return *sum;
}

Json zero_totals() { return Json{{"gross_cents", 0}, {"fee_cents", 0}, {"net_cents", 0}}; }

}  // namespace

Json list_card_settlements(sqlite::Connection& db, std::string_view store) {
  Json list = Json::array();
  {
    auto rows = db.prepare(
        "SELECT id,source_sale,source_session,source_terminal,method,gross_cents,fee_cents,net_cents,received_on,"
        "reference,captured_at,operator_id,captured_terminal,COALESCE((SELECT json_extract(o.intent,'$.command."
        "provider') FROM card_settlement_outbox o WHERE o.operation=card_settlements.id AND "
        "o.establishment_id=card_settlements.establishment_id),'') FROM card_settlements WHERE establishment_id=?1 "
        "ORDER BY received_on DESC,id");
    rows.bind(1, store);
    while (rows.step()) {
      list.push_back(Json{{"id", rows.column_text(0)},
                          {"sale", rows.column_text(1)},
                          {"session", rows.column_text(2)},
                          {"terminal", rows.column_text(3)},
                          {"method", rows.column_text(4)},
                          {"gross_cents", rows.column_int64(5)},
                          {"fee_cents", rows.column_int64(6)},
                          {"net_cents", rows.column_int64(7)},
                          {"received_on", rows.column_text(8)},
                          {"reference", rows.column_text(9)},
                          {"captured_at", rows.column_text(10)},
                          {"operator", rows.column_text(11)},
                          {"captured_terminal", rows.column_text(12)},
                          {"provider", rows.column_text(13)}});
    }
  }
  {
    auto rows = db.prepare(
        "SELECT id,source_session,source_terminal,method,gross_cents,fee_cents,net_cents,received_on,reference,"
        "captured_at,operator_id FROM card_closing_settlements WHERE establishment_id=?1 ORDER BY received_on "
        "DESC,id");
    rows.bind(1, store);
    while (rows.step()) {
      list.push_back(Json{{"id", rows.column_text(0)},
                          {"sale", ""},
                          {"session", rows.column_text(1)},
                          {"terminal", rows.column_text(2)},
                          {"captured_terminal", rows.column_text(2)},
                          {"method", rows.column_text(3)},
                          {"gross_cents", rows.column_int64(4)},
                          {"fee_cents", rows.column_int64(5)},
                          {"net_cents", rows.column_int64(6)},
                          {"received_on", rows.column_text(7)},
                          {"reference", rows.column_text(8)},
                          {"captured_at", rows.column_text(9)},
                          {"occurred_at", rows.column_text(9)},
                          {"operator", rows.column_text(10)},
                          {"provider", ""},
                          {"scope", closing_scope}});
    }
  }
  // Both kinds in one order: newest day first, then id descending (not the queries' ascending).
  auto& entries = list.get_ref<Json::array_t&>();
  std::stable_sort(entries.begin(), entries.end(), [](const Json& a, const Json& b) {
    const auto& day_a = a["received_on"].get_ref<const std::string&>();
    const auto& day_b = b["received_on"].get_ref<const std::string&>();
    if (day_a != day_b) return day_a > day_b;
    return a["id"].get_ref<const std::string&>() > b["id"].get_ref<const std::string&>();
  });
  return list;
}

Json card_settlement_totals(sqlite::Connection& db, std::string_view store, std::string_view session) {
  const Json list = list_card_settlements(db, store);
  std::int64_t gross = 0;
  std::int64_t fee = 0;
  std::int64_t net = 0;
  Json methods = Json::object();
  for (const Json& entry : list) {
    const auto found = entry.find("session");
    if (found == entry.end() || !found->is_string() || found->get_ref<const std::string&>() != session) continue;
    const auto method = entry.find("method");
    if (method == entry.end() || !method->is_string()) throw Failure("Modalidade inválida");
    const auto entry_gross = strict_integer(entry, "gross_cents");
    if (!entry_gross) throw Failure("Bruto inválido");
    const auto entry_fee = strict_integer(entry, "fee_cents");
    if (!entry_fee) throw Failure("Taxa inválida");
    const auto entry_net = strict_integer(entry, "net_cents");
    if (!entry_net) throw Failure("Líquido inválido");
    gross = add_total(gross, *entry_gross);
    fee = add_total(fee, *entry_fee);
    net = add_total(net, *entry_net);
    Json& slot = methods[method->get<std::string>()];
    if (!slot.is_object()) slot = zero_totals();
    slot["gross_cents"] = add_total(lenient_integer(slot, "gross_cents"), *entry_gross);
    slot["fee_cents"] = add_total(lenient_integer(slot, "fee_cents"), *entry_fee);
    slot["net_cents"] = add_total(lenient_integer(slot, "net_cents"), *entry_net);
  }
  for (const char* card : {"debit", "credit"}) {
    if (!methods.contains(card)) methods[card] = zero_totals();
  }
  return Json{{"gross_cents", gross}, {"fee_cents", fee}, {"net_cents", net}, {"methods", std::move(methods)}};
}

}  // namespace vexul::card_fees
