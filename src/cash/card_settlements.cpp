#include "cash/card_settlements.h"

#include "cash/cash_records.h"
#include "support/failure.h"
#include "support/json_numbers.h"
#include "support/single_row.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vexul::card_settlements {

namespace {

using Json = nlohmann::json;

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
    const auto entry_gross = cash::whole_member(entry, "gross_cents");
    if (!entry_gross) throw Failure("Bruto inválido");
    const auto entry_fee = cash::whole_member(entry, "fee_cents");
    if (!entry_fee) throw Failure("Taxa inválida");
    const auto entry_net = cash::whole_member(entry, "net_cents");
    if (!entry_net) throw Failure("Líquido inválido");
    gross = add_total(gross, *entry_gross);
    fee = add_total(fee, *entry_fee);
    net = add_total(net, *entry_net);
    Json& slot = methods[method->get<std::string>()];
    if (!slot.is_object()) slot = zero_totals();
    slot["gross_cents"] = add_total(cash::whole_member(slot, "gross_cents").value_or(0), *entry_gross);
    slot["fee_cents"] = add_total(cash::whole_member(slot, "fee_cents").value_or(0), *entry_fee);
    slot["net_cents"] = add_total(cash::whole_member(slot, "net_cents").value_or(0), *entry_net);
  }
  for (const char* card : {"debit", "credit"}) {
    if (!methods.contains(card)) methods[card] = zero_totals();
  }
  return Json{{"gross_cents", gross}, {"fee_cents", fee}, {"net_cents", net}, {"methods", std::move(methods)}};
}

}  // namespace vexul::card_settlements
