#include "finance/card_fees.h"

#include "support/failure.h"
#include "support/json_numbers.h"
#include "support/single_row.h"

#include <algorithm>
#include <array>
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
  using K = sqlite::ColumnKind;
  // Amounts are read as integers and every other column as text: a value of another class fails
  // the list with the database layer's invalid-column-type text, never a silent conversion.
  static constexpr std::array per_sale_columns = {K::text,    K::text,    K::text,    K::text, K::text,
                                                  K::integer, K::integer, K::integer, K::text, K::text,
                                                  K::text,    K::text,    K::text,    K::text};
  static constexpr std::array closing_columns = {K::text,    K::text, K::text, K::text, K::integer, K::integer,
                                                 K::integer, K::text, K::text, K::text, K::text};
  const auto text = [](std::vector<sqlite::ColumnValue>& row, std::size_t i) {
    return std::get<std::string>(std::move(row[i]));
  };
  const auto cents = [](const std::vector<sqlite::ColumnValue>& row, std::size_t i) {
    return std::get<std::int64_t>(row[i]);
  };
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
      auto row = sqlite::read_current_row(rows, per_sale_columns);
      list.push_back(Json{{"id", text(row, 0)},
                          {"sale", text(row, 1)},
                          {"session", text(row, 2)},
                          {"terminal", text(row, 3)},
                          {"method", text(row, 4)},
                          {"gross_cents", cents(row, 5)},
                          {"fee_cents", cents(row, 6)},
                          {"net_cents", cents(row, 7)},
                          {"received_on", text(row, 8)},
                          {"reference", text(row, 9)},
                          {"captured_at", text(row, 10)},
                          {"operator", text(row, 11)},
                          {"captured_terminal", text(row, 12)},
                          {"provider", text(row, 13)}});
    }
  }
  {
    auto rows = db.prepare(
        "SELECT id,source_session,source_terminal,method,gross_cents,fee_cents,net_cents,received_on,reference,"
        "captured_at,operator_id FROM card_closing_settlements WHERE establishment_id=?1 ORDER BY received_on "
        "DESC,id");
    rows.bind(1, store);
    while (rows.step()) {
      auto row = sqlite::read_current_row(rows, closing_columns);
      const std::string terminal = text(row, 2);
      const std::string captured_at = text(row, 9);
      list.push_back(Json{{"id", text(row, 0)},
                          {"sale", ""},
                          {"session", text(row, 1)},
                          {"terminal", terminal},
                          {"captured_terminal", terminal},
                          {"method", text(row, 3)},
                          {"gross_cents", cents(row, 4)},
                          {"fee_cents", cents(row, 5)},
                          {"net_cents", cents(row, 6)},
                          {"received_on", text(row, 7)},
                          {"reference", text(row, 8)},
                          {"captured_at", captured_at},
                          {"occurred_at", captured_at},
                          {"operator", text(row, 10)},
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
